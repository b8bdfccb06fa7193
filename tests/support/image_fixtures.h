#pragma once
// Writers of small image files for tests: each builds the file's bytes in
// memory from a picture of ARGB words (top row first); fixture_write puts
// bytes on disk.
#include <cstdint>
#include <string>
#include <vector>

struct FixtureImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> argb;  // 0xAARRGGBB, width * height

  uint32_t at(uint32_t x, uint32_t y) const { return argb[size_t(y) * width + x]; }
};

// A w x h picture whose every pixel is `argb`.
FixtureImage fixture_solid(uint32_t w, uint32_t h, uint32_t argb);
// A picture cycling through `colours` pixel by pixel (row-major), so every
// position is easy to predict.
FixtureImage fixture_cycle(uint32_t w, uint32_t h, const std::vector<uint32_t>& colours);
// A smooth photograph-like picture (gradients and soft rings), opaque.
FixtureImage fixture_photo(uint32_t w, uint32_t h);

struct BmpOptions {
  int bpp = 24;            // 1, 4, 8 (palette), 16, 24, 32
  bool top_down = false;   // negative height
  bool rle = false;        // RLE8 for 8 bits, RLE4 for 4 bits
  bool bitfields = false;  // 16 bits: 5-6-5 masks; 32 bits: masks with alpha
  int header = 40;         // 12, 40, 108 or 124
};
// Palette pictures take their colours from the picture (at most 2^bpp).
std::vector<uint8_t> fixture_bmp(const FixtureImage& img, const BmpOptions& opt = {});

struct TgaOptions {
  int kind = 2;       // 1 colour-mapped, 2 true colour, 3 grey
  int bpp = 24;       // true colour 16, 24, 32; grey 8 or 16 (with alpha); mapped 8
  int map_bits = 24;  // colour-map entry size for kind 1: 24 or 32
  bool rle = false;
  bool top_origin = false;
  bool right_to_left = false;
};
std::vector<uint8_t> fixture_tga(const FixtureImage& img, const TgaOptions& opt = {});

struct PngOptions {
  enum Colour { rgb, rgba, grey, grey_alpha, palette } colour = rgba;
  int depth = 8;  // 8 or 16 (rgb, rgba, grey, grey_alpha); 1, 2, 4, 8 (grey, palette)
  bool interlaced = false;
  bool trns = false;  // palette: alpha from a tRNS chunk
};
// Grey pictures take the green channel; low depths keep the top bits.
std::vector<uint8_t> fixture_png(const FixtureImage& img, const PngOptions& opt = {});

// Baseline JPEG; `grey` writes one channel (green).
std::vector<uint8_t> fixture_jpeg(const FixtureImage& img, int quality = 90, bool grey = false);

// A DDS file: the header for `format` (a device format code: 20-26, 28, 30,
// 50, 51, or a DXT four-character code) and `levels` mip levels, followed by
// the raw level bytes exactly as given.
std::vector<uint8_t> fixture_dds(uint32_t width, uint32_t height, uint32_t format, uint32_t levels,
                                 const std::vector<uint8_t>& payload);

// Writes the bytes to the path; false when the file cannot be written.
bool fixture_write(const std::string& path, const std::vector<uint8_t>& bytes);
