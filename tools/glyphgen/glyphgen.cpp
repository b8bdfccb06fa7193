// Build-time generator of the built-in glyph sheet: characters 32 to 95 in
// one row of 64 cells of 8 x 16 pixels, written as a 512 x 16 RGBA PNG and as
// a C++ header that embeds those PNG bytes in the program.
//
// The glyphs are our own 5 x 7 dot-matrix designs. Each dot becomes a 1 x 2
// block, so a glyph covers columns 1-5 and rows 1-14 of its cell. Inked
// pixels are opaque white and the rest transparent white, so that the text
// colour comes from the vertex colour alone and filtering never darkens edges.
//
// The output is the same byte for byte on every run: fixed zlib settings, no
// time or text chunks.
//
// Usage: glyphgen <out.png> <out.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The sheet comes to 512 x 16. The comment that header_text() writes spells those numbers out, so
// it has to change along with these.
constexpr int kCells = 64;
constexpr int kCellW = 8;
constexpr int kCellH = 16;
constexpr int kSheetW = kCells * kCellW;
constexpr int kSheetH = kCellH;
constexpr int kDotRows = 7;
constexpr int kDotCols = 5;

// One glyph: seven rows of five dots, '#' inked, '.' blank. Index = code - 32.
struct Glyph {
  // The code serves the compile-time check alone; render_sheet() places a glyph by its index in
  // the table.
  char code;
  const char* rows[kDotRows];
};

constexpr Glyph kGlyphs[kCells] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'"', {".#.#.", ".#.#.", ".#.#.", ".....", ".....", ".....", "....."}},
    {'#', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
    {'$', {"..#..", ".####", "#.#..", ".###.", "..#.#", "####.", "..#.."}},
    {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
    {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
    {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
    {'*', {".....", "..#..", "#.#.#", ".###.", "#.#.#", "..#..", "....."}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {';', {".....", ".##..", ".##..", ".....", ".##..", "..#..", ".#..."}},
    {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
    {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
    {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'@', {".###.", "#...#", "....#", ".##.#", "#.#.#", "#.#.#", ".###."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", "#...#", ".#.#.", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'[', {".###.", ".#...", ".#...", ".#...", ".#...", ".#...", ".###."}},
    {'\\', {".....", "#....", ".#...", "..#..", "...#.", "....#", "....."}},
    {']', {".###.", "...#.", "...#.", "...#.", "...#.", "...#.", ".###."}},
    {'^', {"..#..", ".#.#.", "#...#", ".....", ".....", ".....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
};

// The table must hold exactly the codes 32..95 in order, each row five dots.
constexpr bool table_is_complete() {
  // Runs in the compiler. Entry i has to hold code 32 + i, so 'A', code 65, must sit at index 33;
  // an entry out of order would put a wrong picture in the cell.
  for (int i = 0; i < kCells; ++i) {
    if (kGlyphs[i].code != static_cast<char>(32 + i)) return false;
    for (const char* row : kGlyphs[i].rows) {
      // A row that is too short fails at its terminator, which is neither '#' nor '.', before
      // anything past its end is read.
      for (int c = 0; c < kDotCols; ++c)
        if (row[c] != '#' && row[c] != '.') return false;
      // The character after the fifth dot has to be the terminator, which rejects a row that is
      // too long.
      if (row[kDotCols] != '\0') return false;
    }
  }
  return true;
}
// A bad table stops the build, so render_sheet() can index the rows without checks.
static_assert(table_is_complete(), "glyph table must cover codes 32..95 with 5-dot rows");

// RGBA pixels of the whole sheet, rows top to bottom.
std::vector<uint8_t> render_sheet() {
  // Four bytes per pixel make 512 * 16 * 4 = 32768 bytes, all zero at first.
  std::vector<uint8_t> px(static_cast<size_t>(kSheetW) * kSheetH * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = px[i + 1] = px[i + 2] = 0xFF;  // white; alpha stays 0
  }
  for (int g = 0; g < kCells; ++g) {
    for (int r = 0; r < kDotRows; ++r) {
      for (int c = 0; c < kDotCols; ++c) {
        if (kGlyphs[g].rows[r][c] != '#') continue;
        // The extra 1 leaves a blank column on the left of the cell. 'A' is glyph 33, so its dots
        // cover columns 265 to 269 of the sheet, and columns 264, 270 and 271 stay clear, which
        // keeps neighbouring letters apart.
        const int x = g * kCellW + 1 + c;
        for (int dy = 0; dy < 2; ++dy) {
          // Each dot row becomes two pixel rows: row 0 fills 1 and 2, row 6 fills 13 and 14. Rows
          // 0 and 15 of the cell stay transparent.
          const int y = 1 + r * 2 + dy;
          // Offset 3 is the alpha byte; the colour is already white.
          px[(static_cast<size_t>(y) * kSheetW + x) * 4 + 3] = 0xFF;
        }
      }
    }
  }
  return px;
}

// PNG stores its integers with the most significant byte first, whatever the machine's own order:
// 512 becomes 00 00 02 00.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Appends length, type, data and CRC. The length counts the data alone, while the CRC covers the
// type and the data but not the length. An empty chunk such as IEND therefore has length 0 and a
// CRC over its four type letters.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The address is taken after both inserts, since growing the vector may move its bytes. type_at
  // is kept as an index for the same reason.
  const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4 + data.size()));
  put_be32(out, static_cast<uint32_t>(crc));
}

// px must hold the whole sheet as render_sheet() returns it, because the row copies below do not
// check its size. Old contents of png are replaced. On false, png holds just the signature and the
// header chunk, so the caller must not write it out.
bool encode_png(const std::vector<uint8_t>& px, std::vector<uint8_t>& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.assign(kSignature, kSignature + 8);

  std::vector<uint8_t> ihdr;
  put_be32(ihdr, kSheetW);
  put_be32(ihdr, kSheetH);
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(6);  // colour type: RGBA
  ihdr.push_back(0);  // deflate
  ihdr.push_back(0);  // adaptive filtering method
  ihdr.push_back(0);  // not interlaced
  put_chunk(png, "IHDR", ihdr);

  // Every scanline uses filter type 0 (none), so the encoding depends only on
  // the pixels and the fixed deflate settings below.
  const size_t stride = static_cast<size_t>(kSheetW) * 4;
  std::vector<uint8_t> raw;
  raw.reserve((stride + 1) * kSheetH);
  for (int y = 0; y < kSheetH; ++y) {
    // Each scanline is led by its filter byte, making 1 + 2048 = 2049 bytes a row and 32784 for
    // the sheet.
    raw.push_back(0);
    raw.insert(raw.end(), px.begin() + y * stride, px.begin() + (y + 1) * stride);
  }
  // compressBound gives the largest size the result can need. compress2 reads zlen as the room
  // available and overwrites it with the length used, so z has to be cut to that length before
  // put_chunk() takes its size; otherwise the chunk would carry stray zero bytes.
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(zlen);
  if (compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  z.resize(zlen);
  put_chunk(png, "IDAT", z);
  put_chunk(png, "IEND", {});
  return true;
}

// Binary mode keeps newline bytes untranslated, which the PNG depends on and which keeps the
// header identical across platforms.
bool write_file(const char* path, const std::string& bytes) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, as buffered bytes may fail to reach the disk only at this point.
  return std::fclose(f) == 0 && ok;
}

// Turns the PNG bytes into a C++ array, sixteen to a line. The size constant is written as a
// sizeof, so it follows the array without a second number to keep in step.
std::string header_text(const std::vector<uint8_t>& png) {
  std::string s =
      "// Generated by tools/glyphgen: the built-in glyph sheet (512 x 16 RGBA PNG).\n"
      "#pragma once\n"
      "#include <cstddef>\n\n"
      "inline constexpr unsigned char kGlyphSheetPng[] = {";
  char buf[8];
  for (size_t i = 0; i < png.size(); ++i) {
    // The three spaces here and the one that leads each value indent the line by four.
    if (i % 16 == 0) s += "\n   ";
    // One value such as " 0x89," takes six characters and a terminator, which fits the eight bytes
    // of buf.
    std::snprintf(buf, sizeof buf, " 0x%02x,", png[i]);
    s += buf;
  }
  // The comma left after the last value is allowed in a C++ initialiser list.
  s += "\n};\ninline constexpr std::size_t kGlyphSheetPngSize = sizeof(kGlyphSheetPng);\n";
  return s;
}

}  // namespace

// Exits with 2 for wrong arguments and 1 when compressing or writing fails, so a build step can
// stop on either.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: glyphgen <out.png> <out.h>\n");
    return 2;
  }
  std::vector<uint8_t> png;
  if (!encode_png(render_sheet(), png)) {
    std::fprintf(stderr, "glyphgen: compression failed\n");
    return 1;
  }
  // Both files are made from the same bytes, so the embedded sheet matches the PNG. If the PNG
  // cannot be written the header is not attempted; if the header fails, the PNG is already on
  // disk.
  if (!write_file(argv[1], std::string(png.begin(), png.end())) || !write_file(argv[2], header_text(png))) {
    std::fprintf(stderr, "glyphgen: cannot write output\n");
    return 1;
  }
  return 0;
}
