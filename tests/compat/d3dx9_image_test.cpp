// The image readers: every format decodes to the expected pixels, and broken
// files of every kind fail cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "compat/d3dx9/image.h"
#include "support/image_fixtures.h"

namespace {

// Colours whose channels survive every format's quantisation exactly.
const std::vector<uint32_t> kExact = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFFFF00FF};
// Nine opaque colours that need all 8 bits per channel, for formats that store whole bytes or a
// palette. Nine entries still fit a 4-bit palette's sixteen.
const std::vector<uint32_t> kRich = {0xFF102030, 0xFFC0B0A0, 0xFF7F8081, 0xFF010203, 0xFFFEFDFC,
                                     0xFF00FF80, 0xFF123456, 0xFFABCDEF, 0xFF3C5A78};

::testing::AssertionResult same_pixels(const DxImage& got, const FixtureImage& want, uint32_t or_mask = 0) {
  // Sizes are compared before any pixel, because the loop indexes got.argb with the wanted width
  // and height and would run past a smaller picture.
  if (got.width != want.width || got.height != want.height)
    return ::testing::AssertionFailure()
           << "size " << got.width << "x" << got.height << ", want " << want.width << "x" << want.height;
  for (uint32_t y = 0; y < want.height; ++y)
    for (uint32_t x = 0; x < want.width; ++x) {
      // or_mask touches only the wanted side. With 0xFF000000, a source pixel 0x00112233 is
      // expected to decode as 0xFF112233.
      uint32_t g = got.argb[size_t(y) * want.width + x], w = want.at(x, y) | or_mask;
      if (g != w)
        return ::testing::AssertionFailure()
               << "pixel (" << x << "," << y << ") " << std::hex << g << ", want " << w;
    }
  return ::testing::AssertionSuccess();
}

// The image is returned even when decoding failed, so a caller can check both the status and that
// no pixels were left behind. st and kind may be omitted.
DxImage decode(const std::vector<uint8_t>& bytes, DxImgStatus* st = nullptr, DxImgFile* kind = nullptr) {
  DxImage img;
  DxImgStatus s = dximg_decode_any(bytes.data(), bytes.size(), &img, kind);
  if (st) *st = s;
  return img;
}

// The BmpOptions braces are positional. As the case names show, they give the bit depth, top-down
// order, RLE, channel masks and then the header size, so reordering that struct would silently
// change what the cases test.
TEST(D3dxImageBmp, EveryLayoutDecodesToThePicture) {
  struct Case {
    const char* name;
    BmpOptions opt;
    const std::vector<uint32_t>* colours;
    // Keeps the palette within the depth: 1 bit allows two colours, 4 bits sixteen.
    size_t count;  // colours used from the list
    bool alpha;
  };
  // The cases hold pointers to these vectors, not copies, so they must outlive the loop below.
  const std::vector<uint32_t> two = {0xFF000000, 0xFFFFFFFF};
  const std::vector<uint32_t> with_alpha = {0x80FF0000, 0x00000000, 0xFF00FF00, 0x40102030};
  const Case cases[] = {
      {"1 bit", {1}, &two, 2, false},
      {"4 bits", {4}, &kRich, 9, false},
      {"8 bits", {8}, &kRich, 9, false},
      {"8 bits top-down", {8, true}, &kRich, 9, false},
      {"16 bits 5-5-5", {16}, &kExact, 6, false},
      {"16 bits 5-6-5 masks", {16, false, false, true}, &kExact, 6, false},
      {"24 bits", {24}, &kRich, 9, false},
      {"24 bits top-down", {24, true}, &kRich, 9, false},
      {"32 bits", {32}, &kRich, 9, false},
      {"32 bits with alpha mask", {32, false, false, true, 108}, &with_alpha, 4, true},
      {"32 bits masks after header", {32, false, false, true, 40}, &kRich, 9, false},
      {"RLE8", {8, false, true}, &kRich, 3, false},
      {"RLE4", {4, false, true}, &kRich, 5, false},
      {"old 12-byte header", {8, false, false, false, 12}, &kRich, 9, false},
      {"124-byte header", {24, false, false, false, 124}, &kRich, 9, false},
  };
  // The picture is 7 pixels wide so that BMP's padding to 4 bytes matters: a row takes 7 bytes
  // padded to 8 at 8 bits, and 21 padded to 24 at 24 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> colours(c.colours->begin(), c.colours->begin() + c.count);
    // Runs of equal pixels for the RLE cases, single pixels otherwise.
    FixtureImage img = fixture_cycle(7, 5, colours);
    // Pixel i takes colour i / 3, counted across row ends. With three colours row 0 is 0 0 0 1 1 1
    // 2 and row 1 is 2 2 0 0 0 1 1, so the rows mix runs with a single pixel.
    if (c.opt.rle)
      for (size_t i = 0; i < img.argb.size(); ++i) img.argb[i] = colours[(i / 3) % colours.size()];
    DxImgStatus st;
    DxImgFile kind;
    DxImage out = decode(fixture_bmp(img, c.opt), &st, &kind);
    // Stops the test here, since kind and pixels mean nothing after a failed decode.
    ASSERT_EQ(st, DxImgStatus::ok);
    EXPECT_EQ(kind, DxImgFile::bmp);
    EXPECT_EQ(out.alpha, c.alpha);
    EXPECT_TRUE(same_pixels(out, img));
  }
}

// The fourth bytes are 0x00 and 0x7F, neither of them opaque, so a reader that took them for alpha
// would fail both checks. The mask turns the expected alpha into 0xFF.
TEST(D3dxImageBmp, ThirtyTwoBitsWithoutMasksIgnoresTheFourthByte) {
  FixtureImage img = fixture_cycle(3, 2, {0x00112233, 0x7F445566});
  DxImage out = decode(fixture_bmp(img, {32}));
  EXPECT_FALSE(out.alpha);
  EXPECT_TRUE(same_pixels(out, img, 0xFF000000));
}

// The TgaOptions braces are positional too: image type (1 mapped, 2 true colour, 3 grey), pixel
// bits, map entry bits, RLE, top-down, right to left.
TEST(D3dxImageTga, EveryLayoutDecodesToThePicture) {
  struct Case {
    const char* name;
    TgaOptions opt;
    std::vector<uint32_t> colours;
    bool alpha;
  };
  // Red, green and blue are equal in each entry, so one grey byte can carry the colour without
  // loss.
  const std::vector<uint32_t> grey = {0xFF000000, 0xFF808080, 0xFFFFFFFF, 0xFF202020};
  const std::vector<uint32_t> grey_alpha = {0x10000000, 0x80808080, 0xFFFFFFFF};
  const std::vector<uint32_t> alpha = {0x80FF0000, 0x00000000, 0xFF00FF00, 0x40102030};
  // 16-bit pixels have 5 bits per channel and one of alpha, so only channel values 0 and 255 and
  // alpha 0x00 or 0xFF are used, which come back exactly.
  const std::vector<uint32_t> one_bit_alpha = {0xFFFF0000, 0x00000000, 0xFF0000FF};
  const Case cases[] = {
      {"24 bits bottom-up", {2, 24}, kRich, false},
      {"24 bits top-down", {2, 24, 24, false, true}, kRich, false},
      {"24 bits right to left", {2, 24, 24, false, false, true}, kRich, false},
      {"32 bits", {2, 32}, alpha, true},
      {"32 bits RLE", {2, 32, 24, true}, alpha, true},
      {"16 bits", {2, 16}, one_bit_alpha, true},
      {"24 bits RLE top-down", {2, 24, 24, true, true}, kRich, false},
      {"grey", {3, 8}, grey, false},
      {"grey RLE", {3, 8, 24, true}, grey, false},
      {"grey with alpha", {3, 16}, grey_alpha, true},
      {"colour-mapped", {1, 8, 24}, kRich, false},
      {"colour-mapped with alpha RLE", {1, 8, 32, true}, alpha, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Of the 20 pixels, 6 to 13 become one colour. That stretch starts in row 1, column 1 and ends
    // in row 2, column 3, so it also spans a row boundary.
    FixtureImage img = fixture_cycle(5, 4, c.colours);
    // A long run in the middle exercises run packets.
    for (size_t i = 6; i < 14; ++i) img.argb[i] = c.colours[0];
    DxImgStatus st;
    DxImgFile kind;
    DxImage out = decode(fixture_tga(img, c.opt), &st, &kind);
    ASSERT_EQ(st, DxImgStatus::ok);
    EXPECT_EQ(kind, DxImgFile::tga);
    EXPECT_EQ(out.alpha, c.alpha);
    EXPECT_TRUE(same_pixels(out, img));
  }
}

TEST(D3dxImageTga, RunPacketsMayCrossRows) {
  // A 3x2 true-colour picture stored as one run of 6 pixels.
  std::vector<uint8_t> f(18, 0);
  // Type 10 is run-length true colour, and 12 and 14 are the low bytes of width and height.
  // Descriptor 0x20 puts the first row at the top.
  f[2] = 10;
  f[12] = 3;
  f[14] = 2;
  f[16] = 24;
  f[17] = 0x20;
  // In 0x85 the high bit marks a run and the low seven bits hold the count less one, so 5 + 1 = 6
  // pixels. The colour follows as blue, green, red, which gives 0xFF102030.
  for (uint8_t b : {uint8_t(0x85), uint8_t(0x30), uint8_t(0x20), uint8_t(0x10)}) f.push_back(b);
  DxImage out = decode(f);
  // Without this size check the loop below would pass on an empty picture.
  ASSERT_EQ(out.argb.size(), 6u);
  for (uint32_t px : out.argb) EXPECT_EQ(px, 0xFF102030u);
}

// The PngOptions braces give colour type, bit depth, interlacing and palette transparency, in that
// order.
TEST(D3dxImagePng, EveryLayoutDecodesToThePicture) {
  struct Case {
    const char* name;
    PngOptions opt;
    std::vector<uint32_t> colours;
    bool alpha;
  };
  const std::vector<uint32_t> alpha = {0x80FF0000, 0x00000000, 0xFF00FF00, 0x40102030, 0xC0ABCDEF};
  const std::vector<uint32_t> grey = {0xFF000000, 0xFF7F7F7F, 0xFFFFFFFF, 0xFF202020};
  const std::vector<uint32_t> grey1 = {0xFF000000, 0xFFFFFFFF};
  // A 2-bit sample is scaled by 255 / 3 = 85, so only 0x00, 0x55, 0xAA and 0xFF can occur. The
  // 4-bit list below uses multiples of 17: samples 1 and 8 become 0x11 and 0x88.
  const std::vector<uint32_t> grey2 = {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF};
  const std::vector<uint32_t> grey4 = {0xFF000000, 0xFF111111, 0xFF888888, 0xFFFFFFFF};
  const std::vector<uint32_t> grey_alpha = {0x10000000, 0x80808080, 0xFFFFFFFF};
  const Case cases[] = {
      {"rgb 8", {PngOptions::rgb, 8}, kRich, false},
      {"rgba 8", {PngOptions::rgba, 8}, alpha, true},
      {"rgb 16", {PngOptions::rgb, 16}, kRich, false},
      {"rgba 16", {PngOptions::rgba, 16}, alpha, true},
      {"grey 1", {PngOptions::grey, 1}, grey1, false},
      {"grey 2", {PngOptions::grey, 2}, grey2, false},
      {"grey 4", {PngOptions::grey, 4}, grey4, false},
      {"grey 8", {PngOptions::grey, 8}, grey, false},
      {"grey 16", {PngOptions::grey, 16}, grey, false},
      {"grey alpha 8", {PngOptions::grey_alpha, 8}, grey_alpha, true},
      {"palette 4", {PngOptions::palette, 4}, kRich, false},
      {"palette 8 with transparency", {PngOptions::palette, 8, false, true}, alpha, true},
      {"interlaced rgba", {PngOptions::rgba, 8, true}, alpha, true},
      {"interlaced palette", {PngOptions::palette, 8, true}, kRich, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eleven pixels leave the last byte of a row partly used at depths 1, 2 and 4. Being over 8
    // both ways, the picture also covers more than one 8x8 tile of the interlace pattern.
    FixtureImage img = fixture_cycle(11, 9, c.colours);
    DxImgStatus st;
    DxImgFile kind;
    DxImage out = decode(fixture_png(img, c.opt), &st, &kind);
    ASSERT_EQ(st, DxImgStatus::ok);
    EXPECT_EQ(kind, DxImgFile::png);
    EXPECT_EQ(out.alpha, c.alpha);
    EXPECT_TRUE(same_pixels(out, img));
  }
}

// Mean absolute channel difference between a decoded JPEG and its source.
double mean_error(const DxImage& got, const FixtureImage& want) {
  // The sum needs 64 bits: 4000 x 3000 pixels with three channels at up to 255 can reach about 9.2
  // billion. Alpha is left out, and got must be at least as large as want, so callers check the
  // size first.
  uint64_t sum = 0;
  for (size_t i = 0; i < want.argb.size(); ++i)
    for (int s = 0; s < 24; s += 8)
      sum += uint64_t(std::abs(int(got.argb[i] >> s & 0xFF) - int(want.argb[i] >> s & 0xFF)));
  // Divides by channels, not pixels: one pixel that is off by 3 in red alone gives 1.0.
  return double(sum) / (want.argb.size() * 3.0);
}

// JPEG is lossy, so this compares an average error where the other formats require equal pixels.
// Size, opacity and file kind must still be exact.
TEST(D3dxImageJpeg, PhotographSizedPictureDecodesClosely) {
  FixtureImage img = fixture_photo(4000, 3000);
  DxImgStatus st;
  DxImgFile kind;
  DxImage out = decode(fixture_jpeg(img, 92), &st, &kind);
  ASSERT_EQ(st, DxImgStatus::ok);
  EXPECT_EQ(kind, DxImgFile::jpg);
  // The size has to be settled before mean_error, which indexes the decoded pixels by the source's
  // count.
  ASSERT_EQ(out.width, 4000u);
  ASSERT_EQ(out.height, 3000u);
  EXPECT_FALSE(out.alpha);
  EXPECT_LT(mean_error(out, img), 2.0);
  for (uint32_t px : out.argb)
    if ((px >> 24) != 0xFF) FAIL() << "every pixel is opaque";
}

TEST(D3dxImageJpeg, GreyPictureComesOutAsGreyRgb) {
  FixtureImage img = fixture_cycle(16, 8, {0xFF404040, 0xFF404040, 0xFFC0C0C0, 0xFFC0C0C0});
  DxImage out = decode(fixture_jpeg(img, 100, true));
  ASSERT_EQ(out.argb.size(), img.argb.size());
  // Levels may drift with compression, but the three channels of a pixel must match exactly,
  // because they come from a single grey sample.
  for (uint32_t px : out.argb) {
    EXPECT_EQ(px >> 24, 0xFFu);
    EXPECT_EQ(px >> 16 & 0xFF, px & 0xFF);
    EXPECT_EQ(px >> 8 & 0xFF, px & 0xFF);
  }
  EXPECT_LT(mean_error(out, img), 8.0);
}

// Lets the tables write byte vectors inside nested braces. Each int is cut to its low 8 bits.
std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

TEST(D3dxImageDds, UncompressedFormatsDecodeToArgb) {
  struct Case {
    const char* name;
    uint32_t format;
    std::vector<uint8_t> pixels;  // two pixels
    uint32_t want[2];
  };
  // Pixels are stored little-endian and short channels are widened to 8 bits. In X1R5G5B5 the
  // bytes 0x10 0x42 form 0x4210, where each channel is 16 of 31, and that widens to 0x84. In
  // A4R4G4B4 0x8321 becomes 0x88332211, each nibble being repeated. X formats read as opaque, and
  // A8 has no colour, so it reads as white.
  const Case cases[] = {
      {"A8R8G8B8", dxfmt::a8r8g8b8, bytes({0x30, 0x20, 0x10, 0x80, 1, 2, 3, 4}), {0x80102030, 0x04030201}},
      {"X8R8G8B8", dxfmt::x8r8g8b8, bytes({0x30, 0x20, 0x10, 0x00, 1, 2, 3, 4}), {0xFF102030, 0xFF030201}},
      {"R8G8B8", dxfmt::r8g8b8, bytes({0x30, 0x20, 0x10, 1, 2, 3}), {0xFF102030, 0xFF030201}},
      {"R5G6B5", dxfmt::r5g6b5, bytes({0x00, 0xF8, 0xE0, 0x07}), {0xFFFF0000, 0xFF00FF00}},
      {"A1R5G5B5", dxfmt::a1r5g5b5, bytes({0x1F, 0x80, 0xE0, 0x03}), {0xFF0000FF, 0x0000FF00}},
      {"X1R5G5B5", dxfmt::x1r5g5b5, bytes({0x00, 0x7C, 0x10, 0x42}), {0xFFFF0000, 0xFF848484}},
      {"A4R4G4B4", dxfmt::a4r4g4b4, bytes({0x21, 0x83, 0xFF, 0x0F}), {0x88332211, 0x00FFFFFF}},
      {"L8", dxfmt::l8, bytes({0x40, 0xFF}), {0xFF404040, 0xFFFFFFFF}},
      {"A8", dxfmt::a8, bytes({0x40, 0xFF}), {0x40FFFFFF, 0xFFFFFFFF}},
      {"A8L8", dxfmt::a8l8, bytes({0x40, 0x80, 0xFF, 0x00}), {0x80404040, 0x00FFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> f = fixture_dds(2, 1, c.format, 1, c.pixels);
    DxDdsImage dds;
    ASSERT_EQ(dximg_parse_dds(f.data(), f.size(), &dds), DxImgStatus::ok);
    EXPECT_EQ(dds.format, c.format);
    DxImage out;
    // Decoding takes two steps: the parse fills dds with the format and the place of each level,
    // then this call reads the pixels from the same file bytes. f must therefore stay unchanged
    // between them.
    ASSERT_EQ(dximg_dds_level_argb(dds, f.data(), 0, &out), DxImgStatus::ok);
    EXPECT_EQ(out.argb[0], c.want[0]);
    EXPECT_EQ(out.argb[1], c.want[1]);
  }
}

TEST(D3dxImageDds, BlockFormatsDecode) {
  // Colour end points pure red (0xF800) and pure blue (0x001F); index rows
  // 0, 1, 2, 3 select c0, c1 and the two blends.
  const std::vector<uint8_t> colour = bytes({0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF});
  // c0 is greater than c1 as a number, which selects the four-colour mode. Index 2 is (2 * c0 +
  // c1) / 3, so red is 170 (0xAA) and blue 85 (0x55); index 3 is the mirror of it.
  const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF, third = 0xFFAA0055, two_thirds = 0xFF5500AA;

  std::vector<uint8_t> f = fixture_dds(4, 4, dxfmt::dxt1, 1, colour);
  DxImage out = decode(f);
  ASSERT_EQ(out.argb.size(), 16u);
  // Each index byte covers one row of four pixels, so pixels 0, 4, 8 and 12 show indices 0 to 3.
  EXPECT_EQ(out.argb[0], red);
  EXPECT_EQ(out.argb[4], blue);
  EXPECT_EQ(out.argb[8], third);
  EXPECT_EQ(out.argb[12], two_thirds);

  // c0 <= c1 selects three colours and transparent black; the half of red
  // and blue (127.5) is truncated.
  f = fixture_dds(4, 4, dxfmt::dxt1, 1, bytes({0x1F, 0x00, 0x00, 0xF8, 0x00, 0x55, 0xAA, 0xFF}));
  out = decode(f);
  EXPECT_EQ(out.argb[8], 0xFF7F007Fu);
  EXPECT_EQ(out.argb[12], 0u);

  // Explicit 4-bit alpha: pixel i takes nibble i.
  std::vector<uint8_t> dxt3 = bytes({0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE});
  // The 8 alpha bytes come before the 8 colour bytes in a block. The low nibble of a byte is the
  // earlier pixel, and a nibble n widens to n * 17, so 15 gives 255.
  dxt3.insert(dxt3.end(), colour.begin(), colour.end());
  out = decode(fixture_dds(4, 4, dxfmt::dxt3, 1, dxt3));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(out.argb[i] >> 24, i * 17) << i;

  // Interpolated alpha: a0 255, a1 0, first pixel index 0, second index 1,
  // third index 2 (6/7 of the way to a0).
  std::vector<uint8_t> dxt5 = bytes({0xFF, 0x00, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00});
  // Indices are 3 bits each, from the lowest bit up. 0x88 is 10001000 in binary: pixel 0 takes
  // 000, pixel 1 takes 001, and pixel 2 takes the top two bits plus the next byte's lowest, 010.
  dxt5.insert(dxt5.end(), colour.begin(), colour.end());
  out = decode(fixture_dds(4, 4, dxfmt::dxt5, 1, dxt5));
  EXPECT_EQ(out.argb[0] >> 24, 255u);
  EXPECT_EQ(out.argb[1] >> 24, 0u);
  // 6 * 255 / 7 is 218.57, so this blend is rounded to nearest, unlike the truncated colour half
  // above.
  EXPECT_EQ(out.argb[2] >> 24, 219u);
  EXPECT_EQ(out.argb[0] & 0xFFFFFF, red & 0xFFFFFF);
}

TEST(D3dxImageDds, MipChainLevelsAreLocated) {
  // 8x4 A8: levels 8x4, 4x2, 2x1, 1x1.
  std::vector<uint8_t> payload(32 + 8 + 2 + 1);
  // Every payload byte holds its own index, so a decoded value tells which byte was read.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i);
  std::vector<uint8_t> f = fixture_dds(8, 4, dxfmt::a8, 4, payload);
  DxDdsImage dds;
  ASSERT_EQ(dximg_parse_dds(f.data(), f.size(), &dds), DxImgStatus::ok);
  ASSERT_EQ(dds.levels, 4u);
  // Offsets count from the start of the file: 4 bytes of magic and a 124-byte header give 128,
  // then each level adds its size: 128 + 32 = 160, + 8 = 168, + 2 = 170.
  const uint32_t w[] = {8, 4, 2, 1}, h[] = {4, 2, 1, 1}, at[] = {128, 160, 168, 170};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dds.level[i].width, w[i]);
    EXPECT_EQ(dds.level[i].height, h[i]);
    EXPECT_EQ(dds.level[i].offset, at[i]);
  }
  DxImage top;
  ASSERT_EQ(dximg_dds_level_argb(dds, f.data(), 2, &top), DxImgStatus::ok);
  // Level 2 starts at 168, which is payload byte 40, so its second pixel is 41.
  EXPECT_EQ(top.argb[1] >> 24, 41u);
  // One byte short of the last level, or more levels than the picture has.
  f.pop_back();
  EXPECT_EQ(dximg_parse_dds(f.data(), f.size(), &dds), DxImgStatus::invalid_data);
  // The payload now has 44 bytes, enough for a fifth 1x1 level. The file is therefore refused for
  // its level count, since 8x4 reaches 1x1 after four, and not for missing data.
  payload.push_back(0);
  f = fixture_dds(8, 4, dxfmt::a8, 5, payload);
  EXPECT_EQ(dximg_parse_dds(f.data(), f.size(), &dds), DxImgStatus::invalid_data);
}

// One valid small file of each kind, for the failure tests.
struct Sample {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t ok_cut;  // truncating this many bytes from the end may still decode (0: none)
};

// Each entry must decode whole, and must fail at every cut longer than its ok_cut; a new sample
// has to keep both properties.
std::vector<Sample> samples() {
  // Rows of 8 pixels need no padding, so every byte of the files matters.
  FixtureImage img = fixture_cycle(8, 7, kRich);
  // Two equal pixels and then a different one give the run-length encoders both runs and single
  // pixels.
  FixtureImage runs = fixture_cycle(8, 7, {0xFF102030, 0xFF102030, 0xFF405060});
  // A 16x16 DXT1 picture is 4 x 4 blocks of 8 bytes each.
  std::vector<uint8_t> dxt(4 * 4 * 8);
  return {
      {"bmp 24", fixture_bmp(img, {24}), 0},
      {"bmp 8", fixture_bmp(img, {8}), 0},
      {"bmp rle8", fixture_bmp(runs, {8, false, true}), 2},  // only the end-of-picture code
      {"bmp rle4", fixture_bmp(runs, {4, false, true}), 2},
      {"tga", fixture_tga(img, {2, 24}), 0},
      {"tga rle mapped", fixture_tga(runs, {1, 8, 24, true}), 0},
      {"png", fixture_png(img, {PngOptions::rgba}), 0},
      {"png interlaced", fixture_png(img, {PngOptions::palette, 8, true}), 0},
      {"jpeg", fixture_jpeg(fixture_photo(40, 30)), 0},
      {"dds dxt1", fixture_dds(16, 16, dxfmt::dxt1, 1, dxt), 0},
      {"dds mips", fixture_dds(4, 4, dxfmt::a8r8g8b8, 3, std::vector<uint8_t>(64 + 16 + 4)), 0},
  };
}

TEST(D3dxImageFailures, TruncatedFilesOfEveryKindFail) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    // The whole file must decode first, or the failures below would prove nothing about the cuts.
    DxImgStatus st;
    decode(s.bytes, &st);
    ASSERT_EQ(st, DxImgStatus::ok);
    // The bound is a sum so that no unsigned subtraction can wrap. With ok_cut 2 the longest cut
    // tried is three bytes short; with 0 it is one byte short.
    for (size_t len = 0; len + s.ok_cut < s.bytes.size(); ++len) {
      // A vector of exactly len bytes ends where the data ends, so a memory checker can notice a
      // read past the cut.
      std::vector<uint8_t> cut(s.bytes.begin(), s.bytes.begin() + len);
      DxImage out = decode(cut, &st);
      ASSERT_NE(st, DxImgStatus::ok) << "cut to " << len << " bytes";
      EXPECT_TRUE(out.argb.empty());
    }
  }
}

// Little-endian, as BMP, TGA and DDS headers are. The write is not bounds-checked, so at + 1 must
// lie inside the file.
void set16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  set16(v, at, x & 0xFFFF);
  set16(v, at + 2, x >> 16);
}
// PNG stores its numbers with the high byte first, so its headers need this one.
void set32be(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (24 - 8 * i));
}

// Finds a JPEG marker's segment start.
size_t jpeg_marker(const std::vector<uint8_t>& f, uint8_t m) {
  // Starts after the two-byte start-of-image marker, which leaves 0 free to mean that nothing was
  // found.
  for (size_t i = 2; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == m) return i;
  return 0;
}

// Each case damages one aspect of a valid file and names the exact status wanted: invalid_data for
// a malformed file, too_large for a well-formed size beyond the limit.
TEST(D3dxImageFailures, CorruptHeadersFail) {
  FixtureImage img = fixture_cycle(9, 7, kRich);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    DxImgStatus want;
  };
  std::vector<Case> cases;
  auto bmp = fixture_bmp(img, {8});
  // f is taken by value, so each edit works on its own copy and the base file stays valid for the
  // next case.
  auto edit = [&](const char* name, std::vector<uint8_t> f, auto fn, DxImgStatus want) {
    fn(f);
    cases.push_back({name, f, want});
  };
  using V = std::vector<uint8_t>&;
  // BMP offsets here include the 14-byte file header: 10 is the pixel offset, 14 the header size,
  // 18 the width, 22 the height, 28 the bit depth, 30 the compression and 46 the palette count.
  edit(
      "bmp 7 bits", bmp, [](V f) { set16(f, 28, 7); }, DxImgStatus::invalid_data);
  edit(
      "bmp zero width", bmp, [](V f) { set32(f, 18, 0); }, DxImgStatus::invalid_data);
  edit(
      "bmp negative width", bmp, [](V f) { set32(f, 18, uint32_t(-5)); }, DxImgStatus::invalid_data);
  edit(
      "bmp pixel offset past end", bmp, [](V f) { set32(f, 10, 100000); }, DxImgStatus::invalid_data);
  edit(
      "bmp header size past end", bmp, [](V f) { set32(f, 14, 0x7FFFFFF0); }, DxImgStatus::invalid_data);
  // The file is also far too short for 100000 x 100000 pixels, so the wanted status requires the
  // size limit to be tested before the data length.
  edit(
      "bmp huge", bmp, [](V f) { set32(f, 18, 100000), set32(f, 22, 100000); }, DxImgStatus::too_large);
  // At 4 bytes an entry this count overflows 32 bits. The cut to 60 bytes leaves only 6 after the
  // 54 bytes of headers, too few for even two entries.
  edit(
      "bmp palette count past end", bmp, [](V f) { set32(f, 46, 0xFFFFFFFF), f.resize(60); },
      DxImgStatus::invalid_data);
  edit(
      "bmp unknown compression", bmp, [](V f) { set32(f, 30, 4); }, DxImgStatus::invalid_data);
  // Rows of 1000 pixels need 3000 bytes each, while the file holds seven rows of 28.
  edit(
      "bmp wide rows short data", fixture_bmp(img, {24}), [](V f) { set32(f, 18, 1000); },
      DxImgStatus::invalid_data);

  // In a TGA header byte 2 is the image type, 5 the colour map length, 12 the width, 14 the height
  // and 16 the pixel depth.
  auto tga = fixture_tga(img, {2, 24});
  edit(
      "tga type 5", tga, [](V f) { f[2] = 5; }, DxImgStatus::invalid_data);
  edit(
      "tga depth 13", tga, [](V f) { f[16] = 13; }, DxImgStatus::invalid_data);
  edit(
      "tga zero height", tga, [](V f) { set16(f, 14, 0); }, DxImgStatus::invalid_data);
  edit(
      "tga mapped without map", tga, [](V f) { f[2] = 1, f[16] = 8; }, DxImgStatus::invalid_data);
  edit(
      "tga map past end", fixture_tga(img, {1, 8, 24}), [](V f) { set16(f, 5, 60000); },
      DxImgStatus::invalid_data);
  // The length of run-length data does not reveal the picture's size, so the pixel limit has to
  // stop this one. Its 65535 x 65535 pixels at 4 bytes each overflow 32 bits.
  edit(
      "tga huge rle", fixture_tga(img, {2, 24, 24, true}),
      [](V f) { set16(f, 12, 65535), set16(f, 14, 65535); }, DxImgStatus::too_large);

  // DDS offsets include the 4-byte magic: 4 is the header size, 8 the flags, 12 the height, 16 the
  // width, 28 the mip count, 80 the pixel format flags, 84 the four-cc and 112 the cube map bits.
  auto dds = fixture_dds(4, 4, dxfmt::a8r8g8b8, 1, std::vector<uint8_t>(64));
  edit(
      "dds header size", dds, [](V f) { set32(f, 4, 100); }, DxImgStatus::invalid_data);
  edit(
      "dds unknown four-cc", dds, [](V f) { set32(f, 80, 4), set32(f, 84, 0x30315844); },
      DxImgStatus::invalid_data);
  edit(
      "dds cube map", dds, [](V f) { set32(f, 112, 0x200); }, DxImgStatus::invalid_data);
  edit(
      "dds huge", dds, [](V f) { set32(f, 12, 1u << 20), set32(f, 16, 1u << 20); }, DxImgStatus::too_large);
  // Flag 0x20000 says that the mip count field is in use. Adding one to 0xFFFFFFFF in 32 bits
  // would wrap to 0.
  edit(
      "dds mip count wraps", dds, [](V f) { set32(f, 8, 0x20000), set32(f, 28, 0xFFFFFFFF); },
      DxImgStatus::invalid_data);

  auto png = fixture_png(img, {PngOptions::rgb});
  // Byte 29 begins the header chunk's checksum, after 8 signature bytes, 4 of length, 4 of type
  // and 13 of data.
  edit(
      "png bad crc", png, [](V f) { f[29] ^= 0xFF; }, DxImgStatus::invalid_data);
  edit(
      "png huge", png,
      [](V f) {
        set32be(f, 16, 30000), set32be(f, 20, 30000);
        // The checksum covers type and data, 4 + 13 = 17 bytes from offset 12. It is redone after
        // the edit; otherwise the file would fail as invalid_data before its size counted.
        set32be(f, 29, uint32_t(crc32(0, f.data() + 12, 17)));
      },
      DxImgStatus::too_large);  // too many pixels to hold whole; a streamed load takes it
  edit(
      "png broken image data", png,
      [](V f) {
        // The header chunk ends at 33 and the next chunk's length and type take 8 bytes, so its
        // data begins at 41. The checksum is left stale here.
        for (size_t i = 41; i < 60 && i < f.size(); ++i) f[i] ^= 0x5A;
      },
      DxImgStatus::invalid_data);

  auto jpeg = fixture_jpeg(fixture_photo(40, 30));
  size_t sof = jpeg_marker(jpeg, 0xC0);
  // 0 means the marker was not found, and the edits below would then overwrite the start of the
  // file.
  ASSERT_NE(sof, 0u);
  // From the marker, height is at 5 and width at 7, both high byte first, and the component count
  // is at 9. 0x9000 is 36864 on each side.
  edit(
      "jpeg huge", jpeg,
      [&](V f) { f[sof + 5] = 0x90, f[sof + 6] = 0x00, f[sof + 7] = 0x90, f[sof + 8] = 0x00; },
      DxImgStatus::too_large);
  edit(
      "jpeg zero width", jpeg, [&](V f) { f[sof + 7] = 0, f[sof + 8] = 0; }, DxImgStatus::invalid_data);
  edit(
      "jpeg 12 components", jpeg, [&](V f) { f[sof + 9] = 12; }, DxImgStatus::invalid_data);
  edit(
      "jpeg no frame", jpeg, [&](V f) { f[sof + 1] = 0xCF; }, DxImgStatus::invalid_data);

  // Plain EXPECTs let the remaining cases run after one has failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DxImgStatus st;
    DxImage out = decode(c.bytes, &st);
    EXPECT_EQ(st, c.want);
    EXPECT_TRUE(out.argb.empty());
  }
}

TEST(D3dxImageFailures, RandomDamageNeverBreaksTheReaders) {
  // Under the sanitizer build this catches any read or write outside the
  // data; here it checks that every answer is a whole picture or nothing.
  std::mt19937 rng(1234);
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    // One fixed-seed generator serves all the samples, so a failure repeats from run to run, but
    // adding or reordering samples changes the damage that later ones get.
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> f = s.bytes;
      int hits = 1 + int(rng() % 6);
      for (int i = 0; i < hits; ++i) f[rng() % f.size()] = uint8_t(rng());
      DxImgStatus st;
      DxImage out = decode(f, &st);
      // Success is allowed, because damage can land in pixel data or write back the byte that was
      // there. The product is taken in size_t so that it cannot wrap at 32 bits.
      if (st == DxImgStatus::ok)
        EXPECT_EQ(out.argb.size(), size_t(out.width) * out.height);
      else
        EXPECT_TRUE(out.argb.empty());
    }
  }
}

TEST(D3dxImageFailures, EmptyAndUnknownInputFail) {
  DxImage out;
  EXPECT_NE(dximg_decode_any(nullptr, 0, &out, nullptr), DxImgStatus::ok);
  // Twenty bytes are more than a TGA header's 18, so length alone does not rule that format out,
  // and TGA has no leading signature. Byte 2 is 'l', 108, which is no TGA image type.
  const uint8_t junk[] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(dximg_decode_any(junk, sizeof junk, &out, nullptr), DxImgStatus::ok);
}

// The linear stretch, whichever vector width does it, gives exactly the
// texel-centre formula worked one texel at a time: sample (i + 0.5) * src /
// dst - 0.5 in 16.16, weights in 1/256, each channel rounded. Random texels
// reach every byte value; the sides are up, down, odd, a single texel and
// not multiples of the vector widths. Strips of columns from any multiple of
// four give the same texels as the whole row, and so do rows written with
// streaming stores.
TEST(D3dxStretch, LinearStretchIsTheTexelCentreFormulaExactly) {
  // The two neighbouring source texels and the weight of i1 out of 256; i0 gets the rest.
  struct Tap {
    uint32_t i0, i1, f;
  };
  auto tap = [](uint32_t i, uint32_t src, uint32_t dst) {
    // For src 2 and dst 4, i = 1 gives 49152 - 32768 = 16384, a quarter of a texel: i0 = 0, f =
    // 64. 64 bits are needed, since the 3001 to 4096 case passes 2^40 before the division.
    int64_t pos = ((2 * int64_t(i) + 1) * src << 16) / (2 * int64_t(dst)) - 32768;
    // The first samples of an enlargement fall left of the first texel's centre; with the sizes
    // above, i = 0 gives -16384. They clamp to the edge before the cast to unsigned.
    if (pos < 0) pos = 0;
    Tap t{uint32_t(pos >> 16), 0, uint32_t(pos >> 8 & 0xFF)};
    // At or past the last texel the weight drops to 0 and both taps name that texel, so nothing
    // beyond the row is read. A single-texel side always ends here.
    if (t.i0 >= src - 1) t.i0 = src - 1, t.f = 0;
    t.i1 = std::min(t.i0 + 1, src - 1);
    return t;
  };
  // The weights add up to 256 and 128 rounds to nearest. The largest sum, 255 * 256 + 128, still
  // shifts down to 255, so no channel spills into the next.
  auto mix = [](uint32_t a, uint32_t b, uint32_t f) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8)
      out |= (((a >> s & 0xFF) * (256 - f) + (b >> s & 0xFF) * f + 128) >> 8) << s;
    return out;
  };
  std::mt19937 rng(7);
  const uint32_t sides[][4] = {{37, 5, 64, 9}, {100, 60, 64, 32}, {1, 3, 17, 4},        {203, 101, 256, 128},
                               {19, 7, 19, 7}, {2, 2, 45, 45},    {1000, 30, 1021, 31}, {3001, 11, 4096, 16}};
  for (const auto& sd : sides) {
    const uint32_t sw = sd[0], sh = sd[1], dw = sd[2], dh = sd[3];
    SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
    std::vector<uint32_t> src(size_t(sw) * sh);
    for (uint32_t& p : src) p = rng();
    std::vector<uint32_t> want(size_t(dw) * dh), got(size_t(dw) * dh, 0);
    for (uint32_t y = 0; y < dh; ++y) {
      const Tap ty = tap(y, sh, dh);
      for (uint32_t x = 0; x < dw; ++x) {
        const Tap tx = tap(x, sw, dw);
        // Blends along one source row; the two results are then blended vertically. Each mix
        // rounds, so doing the vertical step first could change the last bit.
        auto h = [&](uint32_t r) {
          return mix(src[size_t(r) * sw + tx.i0], src[size_t(r) * sw + tx.i1], tx.f);
        };
        want[size_t(y) * dw + x] = mix(h(ty.i0), h(ty.i1), ty.f);
      }
    }
    // The pitch argument is in bytes, hence the 4 per pixel.
    dximg_stretch(src.data(), sw, sh, got.data(), dw, dh, size_t(dw) * 4, DxFilter::linear);
    EXPECT_TRUE(got == want);

    DxStretchPlan plan;
    dximg_stretch_plan(&plan, sw, sh, dw, dh);
    // A strip of the last row, as the streaming load's strips write it.
    const uint32_t x0 = (dw / 3) & ~3u;
    // The strip and its two-row cache are only dw - x0 wide. For dw 64, x0 is 20 and the strip
    // holds 44 texels.
    std::vector<uint32_t> strip(dw - x0), strip_cache(size_t(dw - x0) * 2);
    // -1 matches no source row, so the fresh cache cannot be mistaken for a filled one.
    int64_t strip_have[2] = {-1, -1};
    dximg_stretch_out_row(plan, src.data(), sh, strip_cache.data(), strip_have, x0, dw, dh - 1, strip.data(),
                          false);
    EXPECT_TRUE(std::equal(strip.begin(), strip.end(), want.begin() + size_t(dh - 1) * dw + x0));

    // Rows written around the caches (with streaming stores), at every word
    // alignment, hold the same texels.
    std::vector<uint32_t> cache(size_t(dw) * 2), row(dw + 8);
    // Unlike the strip's, this cache and its row record carry over from one output row to the
    // next, so reuse of cached rows is tested as well.
    int64_t have[2] = {-1, -1};
    bool same = true;
    for (uint32_t y = 0; y < dh; ++y) {
      // The start moves by 0 to 7 texels, which is why row has 8 spare entries.
      uint32_t* out = row.data() + y % 8;
      dximg_stretch_out_row(plan, src.data(), sh, cache.data(), have, 0, dw, y, out, true);
      same = same && std::equal(out, out + dw, want.begin() + size_t(y) * dw);
    }
    EXPECT_TRUE(same);
  }
}

}  // namespace
