/*
 * Assembles PNG and DXT1 files byte by byte in memory and puts files into scratch folders. A PNG
 * is built from raw rows, packed with zlib and wrapped in checksummed chunks. The one-colour PNG
 * passes its colour to the pixel callback through a file-level variable, so two threads must not
 * build one at once. Scratch folders are noted as they are made and removed when the program ends.
 */
#include "support/resset_builder.h"

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace fixture {

namespace {

// PNG stores numbers high byte first: 0x00000102 becomes 00 00 01 02.
void put_be32(resset::Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length counts the data alone, while the checksum covers type and data; start is taken after
// the length to leave it out. An empty IEND has length 0 and a checksum over its four letters.
void png_chunk(resset::Bytes& out, const char* type, const resset::Bytes& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put_be32(out, static_cast<uint32_t>(crc));
}

// The callback is a plain function pointer and can't carry a colour, so png_solid leaves it here
// first.
uint32_t solid_colour;

// Scratch folders go when the test program ends.
struct ScratchFolders {
  std::vector<std::filesystem::path> made;
  ~ScratchFolders() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of a destructor.
    for (const auto& p : made) std::filesystem::remove_all(p, ec);
  }
};
ScratchFolders scratch_folders;
uint32_t solid(int, int) { return solid_colour; }

}  // namespace

uint32_t data_key() { return resset::key_from_text(DATA_KEY_TEXT); }

resset::Bytes png_image(int w, int h, uint32_t (*argb)(int x, int y)) {
  resset::Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < w; ++x) {
      // PNG wants R, G, B, A: 0x80FF4020 is written as FF 40 20 80.
      uint32_t c = argb(x, y);
      raw.push_back(static_cast<uint8_t>(c >> 16));
      raw.push_back(static_cast<uint8_t>(c >> 8));
      raw.push_back(static_cast<uint8_t>(c));
      raw.push_back(static_cast<uint8_t>(c >> 24));
    }
  }
  // compressBound gives the worst case; compress then overwrites packed_size with the real length,
  // to which the buffer is cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  resset::Bytes packed(packed_size);
  compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);

  resset::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  resset::Bytes ihdr;
  put_be32(ihdr, static_cast<uint32_t>(w));
  put_be32(ihdr, static_cast<uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", {});
  return png;
}

resset::Bytes png_solid(int w, int h, uint32_t argb) {
  solid_colour = argb;
  return png_image(w, h, solid);
}

resset::Bytes dds_solid(int w, int h, uint32_t argb) {
  resset::Bytes d = {'D', 'D', 'S', ' '};
  auto u32 = [&](uint32_t v) { resset::put_u32(d, v); };
  // Partial blocks count as whole ones: 5 x 4 pixels take 2 blocks, 16 bytes.
  int blocks = ((w + 3) / 4) * ((h + 3) / 4);
  u32(124);                                // header size
  u32(0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
  u32(static_cast<uint32_t>(h));
  u32(static_cast<uint32_t>(w));
  u32(static_cast<uint32_t>(blocks * 8));  // linear size
  u32(0);                                  // depth
  u32(0);                                  // mip count
  for (int i = 0; i < 11; ++i) u32(0);
  u32(32);   // pixel format size
  u32(0x4);  // FourCC
  d.insert(d.end(), {'D', 'X', 'T', '1'});
  for (int i = 0; i < 5; ++i) u32(0);
  u32(0x1000);  // texture
  for (int i = 0; i < 4; ++i) u32(0);
  // One colour: both block colours the same, every index 0.
  uint16_t c565 = static_cast<uint16_t>(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x001F));
  for (int i = 0; i < blocks; ++i) {
    // Low byte first: 0xFFFF8000 packs to 0xFC00, written 00 FC twice. Alpha is dropped.
    for (int k = 0; k < 2; ++k) {
      d.push_back(static_cast<uint8_t>(c565));
      d.push_back(static_cast<uint8_t>(c565 >> 8));
    }
    u32(0);
  }
  return d;
}

std::string scratch_dir(const std::string& tag) {
  static std::atomic<int> serial{0};
  namespace fs = std::filesystem;
  // The process id separates test programs running side by side, the serial repeated calls within
  // one. A folder left by an earlier process with the same id is emptied below.
  fs::path dir = fs::temp_directory_path() /
                 ("resfix_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  scratch_folders.made.push_back(dir);
  return dir.string() + "/";
}

void write_file(const std::string& path, const resset::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace fixture
