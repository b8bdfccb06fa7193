#pragma once
// AVI files for the movie tests. Every frame carries its number as a colour
// code, so a test can tell from any decoded pixel which frame it shows:
// frame n is filled with the code colour of n, except a white block in its
// top-left quarter (to tell upright from flipped) and a black rightmost
// column (a row read with the wrong length shears it).
#include <cstdint>
#include <string>
#include <vector>

struct AviClipSpec {
  int width = 320;
  int height = 240;
  uint32_t rate = 30;  // frames per second = rate / scale
  uint32_t scale = 1;
  int frames = 30;
  // Bytes of the file kept (0: all): a truncated copy.
  size_t keep_bytes = 0;
  // Adds a moving texture over the code colour, as a real clip has (for
  // benchmarks: flat frames cost a codec nothing).
  bool textured = false;
};

// 0xRRGGBB of frame n's code (n below 512): each channel holds three bits of
// n in its top bits, at the middle of a step of 32.
uint32_t avi_code_colour(int n);
// The frame number a decoded code colour stands for, within +-15 a channel.
int avi_code_of(uint32_t rgb);
// The pixel (x, y) of frame n, top row 0, as 0xRRGGBB.
uint32_t avi_fixture_pixel(const AviClipSpec& spec, int n, int x, int y);

// An uncompressed AVI file (RIFF, hdrl with avih, strl with strh and a
// BITMAPINFOHEADER strf, movi with one 00db chunk per frame of bottom-up
// 24-bit rows padded to 4 bytes, idx1), written by hand.
std::vector<uint8_t> avi_build_uncompressed(const AviClipSpec& spec);
bool avi_write_uncompressed(const std::string& path, const AviClipSpec& spec);

// The same frames encoded through FFmpeg's libraries (MPEG-4 part 2, a key
// frame every key_interval frames, no B-frames) into an AVI file. False
// when the encoder or the file cannot be had. Decoded frames match the code
// colours within a tolerance.
bool avi_write_encoded(const std::string& path, const AviClipSpec& spec, int key_interval);
