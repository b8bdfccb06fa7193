// Image file writers for tests. They are written independently of the
// readers under test: plain byte layouts, libpng and libjpeg for PNG and JPEG.
#include "support/image_fixtures.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace {

// Low byte first, as BMP, TGA and DDS files store their numbers; bits above the sixteenth are
// dropped.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

// Colours are listed in order of first appearance and compared with their alpha, so two pixels
// that differ only in alpha take two entries. Too many colours throw, because their indices would
// not fit the pixel size.
std::vector<uint32_t> palette_of(const FixtureImage& img, size_t max) {
  std::vector<uint32_t> pal;
  for (uint32_t c : img.argb)
    if (std::find(pal.begin(), pal.end(), c) == pal.end()) pal.push_back(c);
  if (pal.size() > max) throw std::runtime_error("fixture picture has too many colours for its palette");
  return pal;
}

// The colour must come from the picture the palette was built from; an absent one would give
// pal.size(), one past the last entry.
uint32_t index_of(const std::vector<uint32_t>& pal, uint32_t c) {
  return uint32_t(std::find(pal.begin(), pal.end(), c) - pal.begin());
}

// RLE8 or RLE4 coding of one row of palette indices: runs of equal pixels,
// ending with the end-of-line code.
void rle_row(std::vector<uint8_t>& out, const std::vector<uint32_t>& idx, bool four) {
  // Each pass codes the pixels from x on and moves x past them. In RLE8 the row 5 5 7 becomes 2 5,
  // 1 7 and the closing 0 0.
  size_t x = 0;
  while (x < idx.size()) {
    size_t n = 1;
    if (four) {
      // Runs alternate two values; pairs of equal pixels keep it simple.
      while (x + n < idx.size() && n < 255 && idx[x + n] == idx[x]) ++n;
      // The count fits one byte because runs stop at 255. Both nibbles carry the same index, so
      // four pixels of index 3 give 04 33.
      out.push_back(uint8_t(n));
      out.push_back(uint8_t(idx[x] << 4 | idx[x]));
    } else {
      while (x + n < idx.size() && n < 255 && idx[x + n] == idx[x]) ++n;
      // A literal needs three pixels or more, since a zero followed by 0, 1 or 2 means end of
      // line, end of bitmap or a move. Single pixels that cannot start a literal are coded as runs
      // of one.
      if (n == 1 && x + 3 <= idx.size() && idx[x + 1] != idx[x] && idx[x + 2] != idx[x + 1]) {
        // A literal run of three or more differing pixels.
        size_t m = 3;
        while (x + m < idx.size() && m < 255 && idx[x + m] != idx[x + m - 1]) ++m;
        out.push_back(0);
        out.push_back(uint8_t(m));
        for (size_t i = 0; i < m; ++i) out.push_back(uint8_t(idx[x + i]));
        // Literals are padded to an even length and the pad is not counted: 1 2 3 becomes 0 3 1 2
        // 3 0.
        if (m & 1) out.push_back(0);
        x += m;
        continue;
      }
      out.push_back(uint8_t(n));
      out.push_back(uint8_t(idx[x]));
    }
    x += n;
  }
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

FixtureImage fixture_solid(uint32_t w, uint32_t h, uint32_t argb) {
  return FixtureImage{w, h, std::vector<uint32_t>(size_t(w) * h, argb)};
}

FixtureImage fixture_cycle(uint32_t w, uint32_t h, const std::vector<uint32_t>& colours) {
  FixtureImage img{w, h, std::vector<uint32_t>(size_t(w) * h)};
  // The list must not be empty. The cycle runs on across row ends: with two colours and a width of
  // 3, the second row starts with the second colour.
  for (size_t i = 0; i < img.argb.size(); ++i) img.argb[i] = colours[i % colours.size()];
  return img;
}

FixtureImage fixture_photo(uint32_t w, uint32_t h) {
  FixtureImage img{w, h, std::vector<uint32_t>(size_t(w) * h)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      double fx = double(x) / w, fy = double(y) / h;
      // The sine is shifted into 0 to 1, so blue stays within a byte. Red and green are smooth
      // ramps, and blue forms rings around a point left of and below the centre.
      double ring = 0.5 + 0.5 * std::sin(((fx - 0.4) * (fx - 0.4) + (fy - 0.6) * (fy - 0.6)) * 60.0);
      uint32_t r = uint32_t(255 * fx), g = uint32_t(255 * fy), b = uint32_t(255 * ring);
      img.argb[size_t(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return img;
}

std::vector<uint8_t> fixture_bmp(const FixtureImage& img, const BmpOptions& opt) {
  const int bpp = opt.bpp;
  // The 12-byte header is the old core form, with 16-bit dimensions, three-byte palette entries
  // and no compression field.
  const bool core = opt.header == 12;
  std::vector<uint32_t> pal;
  if (bpp <= 8) pal = palette_of(img, size_t(1) << bpp);
  // A 40-byte header has no room for the channel masks, so they follow it and push the palette and
  // pixels back by 12 bytes.
  const bool masks_after = opt.bitfields && opt.header == 40;
  const uint32_t entry = core ? 3 : 4;
  const uint32_t pal_bytes = uint32_t(pal.size()) * entry;
  const uint32_t mask_bytes = masks_after ? 12 : 0;
  // Offset of the pixels from the start of the file: 8-bit pixels with three colours under a
  // 40-byte header start at 14 + 40 + 12 = 66.
  const uint32_t off = 14 + uint32_t(opt.header) + mask_bytes + pal_bytes;

  std::vector<uint8_t> pixels;
  // Rows are padded to four bytes. Five pixels of 24 bits are 120 bits; (120 + 31) / 32 is 4, so
  // the row takes 16 bytes.
  const uint32_t stride = (img.width * uint32_t(bpp) + 31) / 32 * 4;
  for (uint32_t fy = 0; fy < img.height; ++fy) {
    // The first stored row is the bottom one unless top_down is set.
    uint32_t y = opt.top_down ? fy : img.height - 1 - fy;
    if (opt.rle) {
      std::vector<uint32_t> idx(img.width);
      // Coded rows vary in length and end with their own code, so they bypass the stride and its
      // padding.
      for (uint32_t x = 0; x < img.width; ++x) idx[x] = index_of(pal, img.at(x, y));
      rle_row(pixels, idx, bpp == 4);
      continue;
    }
    std::vector<uint8_t> row(stride, 0);
    for (uint32_t x = 0; x < img.width; ++x) {
      uint32_t c = img.at(x, y);
      uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF, a = c >> 24;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          uint32_t i = index_of(pal, c);
          uint32_t per = 8 / uint32_t(bpp);
          // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
          // 0.
          row[x / per] |= uint8_t(i << (8 - bpp * int(x % per + 1)));
          break;
        }
        case 16: {
          // Masks select 5-6-5, where full red is 0xF800; without them the layout is 5-5-5, where
          // full red is 0x7C00.
          uint32_t v = opt.bitfields ? (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3) : (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
          row[x * 2] = uint8_t(v);
          row[x * 2 + 1] = uint8_t(v >> 8);
          break;
        }
        case 24:
          row[x * 3] = uint8_t(b);
          row[x * 3 + 1] = uint8_t(g);
          row[x * 3 + 2] = uint8_t(r);
          break;
        case 32:
          row[x * 4] = uint8_t(b);
          row[x * 4 + 1] = uint8_t(g);
          row[x * 4 + 2] = uint8_t(r);
          row[x * 4 + 3] = uint8_t(a);
          break;
      }
    }
    pixels.insert(pixels.end(), row.begin(), row.end());
  }
  if (opt.rle) {
    // Zero and one form the end-of-bitmap code, after the last row's end-of-line code.
    pixels.push_back(0);
    pixels.push_back(1);
  }

  std::vector<uint8_t> f;
  f.push_back('B');
  f.push_back('M');
  put32(f, off + uint32_t(pixels.size()));
  put32(f, 0);
  put32(f, off);
  put32(f, uint32_t(opt.header));
  if (core) {
    put16(f, img.width);
    put16(f, img.height);
    put16(f, 1);
    put16(f, uint32_t(bpp));
  } else {
    // The compression codes are 1 for RLE8, 2 for RLE4, 3 for channel masks and 0 for plain
    // pixels.
    uint32_t compression = opt.rle ? (bpp == 8 ? 1 : 2) : opt.bitfields ? 3 : 0;
    put32(f, img.width);
    // A negative height marks rows stored from the top down.
    put32(f, opt.top_down ? uint32_t(-int32_t(img.height)) : img.height);
    put16(f, 1);
    put16(f, uint32_t(bpp));
    put32(f, compression);
    put32(f, uint32_t(pixels.size()));
    put32(f, 2835);
    put32(f, 2835);
    // The true number of entries is written, because zero would make a reader expect a full
    // palette of 2^bpp entries.
    put32(f, uint32_t(pal.size()));
    put32(f, 0);
    std::vector<uint8_t> masks;
    if (bpp == 16) {
      put32(masks, 0xF800);
      put32(masks, 0x07E0);
      put32(masks, 0x001F);
      put32(masks, 0);
    } else {
      put32(masks, 0x00FF0000);
      put32(masks, 0x0000FF00);
      put32(masks, 0x000000FF);
      put32(masks, 0xFF000000);
    }
    if (masks_after) {
      // Just the three colour masks go here; the alpha mask at the end of the list is left out.
      f.insert(f.end(), masks.begin(), masks.begin() + mask_bytes);
    } else if (opt.header > 40) {
      // Longer headers continue past byte 40 with the masks, alpha included; the remaining fields
      // stay zero.
      std::vector<uint8_t> rest(size_t(opt.header) - 40, 0);
      if (opt.bitfields) std::copy(masks.begin(), masks.end(), rest.begin());
      f.insert(f.end(), rest.begin(), rest.end());
    }
  }
  for (uint32_t c : pal) {
    f.push_back(uint8_t(c));
    f.push_back(uint8_t(c >> 8));
    f.push_back(uint8_t(c >> 16));
    if (!core) f.push_back(0);
  }
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

std::vector<uint8_t> fixture_tga(const FixtureImage& img, const TgaOptions& opt) {
  std::vector<uint32_t> pal;
  if (opt.kind == 1) pal = palette_of(img, 256);
  const uint32_t map_entry = uint32_t(opt.map_bits) / 8;
  std::vector<uint8_t> f;
  f.push_back(0);                               // no image id
  f.push_back(opt.kind == 1 ? 1 : 0);           // colour map present
  // Kind 1 is colour-mapped, 2 true colour and 3 grey; adding 8 marks run-length packets, so coded
  // true colour is type 10.
  f.push_back(uint8_t(opt.kind + (opt.rle ? 8 : 0)));
  put16(f, 0);                                  // first map entry
  put16(f, uint32_t(pal.size()));
  f.push_back(opt.kind == 1 ? uint8_t(opt.map_bits) : 0);
  put16(f, 0);
  put16(f, 0);
  put16(f, img.width);
  put16(f, img.height);
  f.push_back(uint8_t(opt.bpp));
  uint32_t alpha_bits = (opt.kind == 2 && opt.bpp == 32) ? 8 : (opt.kind == 2 && opt.bpp == 16) ? 1
                        : (opt.kind == 3 && opt.bpp == 16)                         ? 8
                        : (opt.kind == 1 && opt.map_bits == 32)                    ? 8
                                                                                   : 0;
  // The low four bits count the alpha bits per pixel; the two flags above them give the corner
  // where storage starts.
  f.push_back(uint8_t(alpha_bits | (opt.right_to_left ? 0x10 : 0) | (opt.top_origin ? 0x20 : 0)));
  for (uint32_t c : pal) {
    f.push_back(uint8_t(c));
    f.push_back(uint8_t(c >> 8));
    f.push_back(uint8_t(c >> 16));
    if (map_entry == 4) f.push_back(uint8_t(c >> 24));
  }
  auto encode = [&](uint32_t c, std::vector<uint8_t>& out) {
    uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF, a = c >> 24;
    if (opt.kind == 1) {
      out.push_back(uint8_t(index_of(pal, c)));
    } else if (opt.kind == 3) {
      // Green stands for grey, so pictures meant for this kind should have equal channels.
      out.push_back(uint8_t(g));
      if (opt.bpp == 16) out.push_back(uint8_t(a));
    } else if (opt.bpp == 16) {
      // The single alpha bit is set from 128 upwards.
      put16(out, (a >= 128 ? 0x8000 : 0) | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    } else {
      out.push_back(uint8_t(b));
      out.push_back(uint8_t(g));
      out.push_back(uint8_t(r));
      if (opt.bpp == 32) out.push_back(uint8_t(a));
    }
  };
  // Pixels in stored order.
  std::vector<uint32_t> order;
  for (uint32_t sy = 0; sy < img.height; ++sy) {
    uint32_t y = opt.top_origin ? sy : img.height - 1 - sy;
    // Flattening the picture in stored order first lets packets run across row ends.
    for (uint32_t sx = 0; sx < img.width; ++sx) order.push_back(img.at(opt.right_to_left ? img.width - 1 - sx : sx, y));
  }
  size_t i = 0;
  while (i < order.size()) {
    if (!opt.rle) {
      encode(order[i++], f);
      continue;
    }
    size_t n = 1;
    while (i + n < order.size() && n < 128 && order[i + n] == order[i]) ++n;
    if (n >= 2) {
      // The count is stored less one in seven bits, hence the limit of 128: three equal pixels
      // give 0x82 and one pixel value.
      f.push_back(uint8_t(0x80 | (n - 1)));
      encode(order[i], f);
    } else {
      // A raw packet up to the next repeat.
      n = 1;
      while (i + n < order.size() && n < 128 && !(i + n + 1 < order.size() && order[i + n] == order[i + n + 1])) ++n;
      // A raw packet stops before the next pair of equal pixels, so A B C C becomes 01 A B, then
      // 81 C.
      f.push_back(uint8_t(n - 1));
      for (size_t k = 0; k < n; ++k) encode(order[i + k], f);
    }
    i += n;
  }
  return f;
}

namespace {

void png_write_fn(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Nothing is buffered here, but a function is still needed: given null, libpng would use its own
// flush, which treats the io pointer as a FILE.
void png_flush_fn(png_structp) {}

}  // namespace

std::vector<uint8_t> fixture_png(const FixtureImage& img, const PngOptions& opt) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where it is turned into an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png fixture failed");
  }
  png_set_write_fn(png, &out, png_write_fn, png_flush_fn);
  int type = opt.colour == PngOptions::rgb          ? PNG_COLOR_TYPE_RGB
             : opt.colour == PngOptions::rgba       ? PNG_COLOR_TYPE_RGB_ALPHA
             : opt.colour == PngOptions::grey       ? PNG_COLOR_TYPE_GRAY
             : opt.colour == PngOptions::grey_alpha ? PNG_COLOR_TYPE_GRAY_ALPHA
                                                    : PNG_COLOR_TYPE_PALETTE;
  png_set_IHDR(png, info, img.width, img.height, opt.depth, type,
               opt.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<uint32_t> pal;
  if (opt.colour == PngOptions::palette) {
    pal = palette_of(img, size_t(1) << opt.depth);
    std::vector<png_color> colours;
    std::vector<png_byte> alphas;
    for (uint32_t c : pal) {
      colours.push_back(png_color{png_byte(c >> 16), png_byte(c >> 8), png_byte(c)});
      alphas.push_back(png_byte(c >> 24));
    }
    png_set_PLTE(png, info, colours.data(), int(colours.size()));
    // Without this chunk the palette's alpha values are not stored and the entries read as opaque.
    if (opt.trns) png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
  }
  png_write_info(png, info);
  // Rows below hold one byte per sample at depths under 8; this makes libpng pack them into bits.
  if (opt.depth < 8) png_set_packing(png);

  const int channels = opt.colour == PngOptions::rgb    ? 3
                       : opt.colour == PngOptions::rgba ? 4
                       : opt.colour == PngOptions::grey_alpha ? 2
                                                              : 1;
  const int bytes = opt.depth == 16 ? 2 : 1;
  std::vector<std::vector<png_byte>> rows(img.height, std::vector<png_byte>(size_t(img.width) * channels * bytes));
  for (uint32_t y = 0; y < img.height; ++y) {
    png_byte* p = rows[y].data();
    for (uint32_t x = 0; x < img.width; ++x) {
      uint32_t c = img.at(x, y);
      uint32_t ch[4] = {c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, c >> 24};
      std::vector<uint32_t> vals;
      switch (opt.colour) {
        case PngOptions::rgb:
          vals = {ch[0], ch[1], ch[2]};
          break;
        case PngOptions::rgba:
          vals = {ch[0], ch[1], ch[2], ch[3]};
          break;
        case PngOptions::grey:
          // Shallow grey keeps the top bits of green: at depth 2, 0xFF becomes 3 and 0x80 becomes
          // 2.
          vals = {opt.depth < 8 ? ch[1] >> (8 - opt.depth) : ch[1]};
          break;
        case PngOptions::grey_alpha:
          vals = {ch[1], ch[3]};
          break;
        case PngOptions::palette:
          vals = {index_of(pal, c)};
          break;
      }
      for (uint32_t v : vals) {
        if (bytes == 2) {
          *p++ = png_byte(v);  // 16-bit samples repeat the byte: v * 257
          *p++ = png_byte(v);
        } else {
          *p++ = png_byte(v);
        }
      }
    }
  }
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  // The whole picture is handed over at once because libpng goes over the rows several times when
  // interlacing.
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> fixture_jpeg(const FixtureImage& img, int quality, bool grey) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The standard handler ends the process on a fatal error, so no failure comes back to the
  // caller.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  // The library allocates this buffer, and the caller must free it.
  jpeg_mem_dest(&cinfo, &mem, &mem_size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space, which must therefore be set before this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(img.width) * 3);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    uint32_t y = cinfo.next_scanline;
    for (uint32_t x = 0; x < img.width; ++x) {
      uint32_t c = img.at(x, y);
      if (grey) {
        row[x] = uint8_t(c >> 8);
      } else {
        row[x * 3] = uint8_t(c >> 16);
        row[x * 3 + 1] = uint8_t(c >> 8);
        row[x * 3 + 2] = uint8_t(c);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The pointer and size are final only once compression has finished, so the copy waits until
  // here.
  std::vector<uint8_t> out(mem, mem + mem_size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

std::vector<uint8_t> fixture_dds(uint32_t width, uint32_t height, uint32_t format, uint32_t levels,
                                 const std::vector<uint8_t>& payload) {
  struct Pf {
    uint32_t format, flags, fourcc, bits, r, g, b, a;
  };
  constexpr uint32_t kAlphaPixels = 1, kAlpha = 2, kFourCC = 4, kRgb = 0x40, kLum = 0x20000;
  static const Pf table[] = {
      {21, kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
      {22, kRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
      {20, kRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0},
      {23, kRgb, 0, 16, 0xF800, 0x7E0, 0x1F, 0},
      {24, kRgb, 0, 16, 0x7C00, 0x3E0, 0x1F, 0},
      {25, kRgb | kAlphaPixels, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
      {26, kRgb | kAlphaPixels, 0, 16, 0xF00, 0xF0, 0xF, 0xF000},
      {30, kRgb, 0, 16, 0xF00, 0xF0, 0xF, 0},
      {28, kAlpha, 0, 8, 0, 0, 0, 0xFF},
      {50, kLum, 0, 8, 0xFF, 0, 0, 0},
      {51, kLum | kAlphaPixels, 0, 16, 0xFF, 0, 0, 0xFF00},
  };
  // A format outside the table is written as a FourCC whose code is the format value itself; a
  // matching row replaces this default.
  Pf pf{format, kFourCC, format, 0, 0, 0, 0, 0};
  for (const Pf& row : table)
    if (row.format == format) pf = row;
  std::vector<uint8_t> f;
  put32(f, 0x20534444);  // "DDS "
  put32(f, 124);
  // The flags declare caps, height, width and pixel format, and the level count when there is more
  // than one level.
  put32(f, 0x1 | 0x2 | 0x4 | 0x1000 | (levels > 1 ? 0x20000 : 0));
  put32(f, height);
  put32(f, width);
  put32(f, 0);
  put32(f, 0);
  put32(f, levels);
  for (int i = 0; i < 11; ++i) put32(f, 0);
  put32(f, 32);
  put32(f, pf.flags);
  put32(f, pf.fourcc);
  put32(f, pf.bits);
  put32(f, pf.r);
  put32(f, pf.g);
  put32(f, pf.b);
  put32(f, pf.a);
  // Marks a texture, and with several levels also a complex surface with mipmaps.
  put32(f, 0x1000 | (levels > 1 ? 0x400008 : 0));
  for (int i = 0; i < 4; ++i) put32(f, 0);
  // The payload is appended unchanged, so the caller must supply data that fits the format, size
  // and levels in the header.
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

bool fixture_write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a short write, and a failed close counts as failure because
  // buffered bytes may be written only then.
  return std::fclose(f) == 0 && ok;
}
