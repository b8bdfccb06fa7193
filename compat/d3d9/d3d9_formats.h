#pragma once
// Pixel formats of the software device: the one table of what each format
// is (its size, whether it carries alpha) and the one decoder of the 4x4
// DXT blocks. The D3DX stand-in converts DDS levels through the same
// functions, so a file gives the same texels whether its texture keeps the
// compressed format or not.
#include <cstdint>

#include "compat/d3d9/d3d9.h"

namespace d3d9sw {

enum class FormatKind : uint8_t { colour, block, depth, index, other };

struct FormatInfo {
  D3DFORMAT format;
  FormatKind kind;
  uint8_t bytes;       // per pixel, or per 4x4 block for block formats
  bool sampleable;     // a texture of it can be created and read
  bool render_target;  // can be drawn into
  bool alpha;          // carries an alpha channel
};

// The format's row of the table, or null for a format the device does not know.
const FormatInfo* format_info(D3DFORMAT format);
// Row pitch of a level in bytes (block formats: one row of 4x4 blocks).
UINT format_pitch(const FormatInfo& info, UINT width);
UINT format_rows(const FormatInfo& info, UINT height);
// Converts a rectangle of raw pixels to ARGB words.
void format_to_argb(const FormatInfo& info, const uint8_t* raw, UINT pitch, UINT x0, UINT y0, UINT x1,
                    UINT y1, uint32_t* argb, UINT argb_pitch_px);
bool format_has_alpha(D3DFORMAT format);

// The four ARGB colours of a DXT colour part (8 bytes: two R5G6B5 end
// points, then the indices). `dxt1` allows the three-colour mode with
// transparent black at index 3 that DXT1 takes when c0 <= c1. The thirds of
// the end points are rounded to nearest, the half of the three-colour mode
// is truncated, as the platform's formulas have them.
void dxt_colour_palette(const uint8_t* colour_part, bool dxt1, uint32_t palette[4]);
// The eight alphas interpolated between a0 and a1 (DXT4 and DXT5),
// rounded to nearest.
void dxt_alpha_palette(uint32_t a0, uint32_t a1, uint32_t palette[8]);
// One 4x4 block of DXT1 to DXT5 into 16 ARGB words, row by row.
void dxt_decode_block(D3DFORMAT format, const uint8_t* block, uint32_t out[16]);

}  // namespace d3d9sw
