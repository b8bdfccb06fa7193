/*
 * Turns a pixel's interpolated colours and texture samples into a finished write to the colour,
 * depth and stencil buffers. A general pixel goes through combine_stages for its colour and then
 * finish_pixel, which applies fog, the alpha test, depth_stencil and write_colour in that order.
 * Colours travel as C4 between the steps and as packed 32-bit words at the texture and target
 * ends. The functions keep no state of their own: settings come from DrawSetup, and the buffers
 * changed are those behind its target and depth pointers. depth_stencil may also run before the
 * colour is computed, in which case finish_pixel must be told so through depth_done.
 */
#pragma once
// The per-pixel stages after interpolation: texture-stage combiner, fog,
// alpha test, stencil and depth, blending and the masked write. Colours
// are bytes per channel; products round to nearest.
#include <algorithm>

#include "compat/d3d9/d3d9_pipeline.h"

namespace d3d9sw {

// Channels are int rather than bytes so that sums and differences can leave 0..255 before they are
// clamped.
struct C4 {
  int r, g, b, a;
};

// The packed layout is alpha in the top byte, then red, green and blue: 0x80FF0010 gives a=128,
// r=255, g=0, b=16.
inline C4 unpack(uint32_t c) {
  return {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF),
          static_cast<int>(c >> 24)};
}
// Channels must already be in 0..255. Nothing is masked here, so a larger or negative value would
// spill into its neighbours.
inline uint32_t pack(const C4& c) {
  return (static_cast<uint32_t>(c.a) << 24) | (static_cast<uint32_t>(c.r) << 16) |
         (static_cast<uint32_t>(c.g) << 8) | static_cast<uint32_t>(c.b);
}
inline int clamp255(int v) {
  return v < 0 ? 0 : v > 255 ? 255 : v;
}
// The negated test also sends NaN to 0, which keeps it away from the integer cast. In range the
// value rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
inline int to_byte(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 255;
  return static_cast<int>(f * 255.0f + 0.5f);
}
// Treats 255 as one, so mul(255, x) is x, and mul(128, 128) is 16384 / 255, which rounds to 64.
inline int mul(int a, int b) {
  return static_cast<int>(mul255(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
}

// round((a * k + b * (255 - k)) / 255)
inline int lerp255(int a, int b, int k) {
  // k weights a, so k = 255 returns a and k = 0 returns b. With byte inputs the sum is at most 255
  // * 255 = 65025 and cannot go negative, so the unsigned cast is sound.
  return static_cast<int>(div255(static_cast<uint32_t>(a * k + b * (255 - k))));
}

// The order of the operands matters: value stands to the left of the operator. Depth and alpha
// tests pass the incoming pixel's value first, and the stencil test passes the reference first.
// Any function not listed passes, which covers D3DCMP_ALWAYS.
inline bool compare(DWORD func, uint32_t value, uint32_t ref) {
  switch (func) {
    case D3DCMP_NEVER:
      return false;
    case D3DCMP_LESS:
      return value < ref;
    case D3DCMP_EQUAL:
      return value == ref;
    case D3DCMP_LESSEQUAL:
      return value <= ref;
    case D3DCMP_GREATER:
      return value > ref;
    case D3DCMP_NOTEQUAL:
      return value != ref;
    case D3DCMP_GREATEREQUAL:
      return value >= ref;
    default:
      return true;
  }
}

// One channel of a texture-stage operation. a1, a2, a0 are the channel's
// arguments; the alphas are those the blend ops weigh with.
inline int stage_op(DWORD op, int a1, int a2, int a0, int diffuse_a, int texture_a, int factor_a,
                    int current_a, int arg1_a) {
  switch (op) {
    case D3DTOP_SELECTARG1:
      return a1;
    case D3DTOP_SELECTARG2:
      return a2;
    case D3DTOP_MODULATE:
      return mul(a1, a2);
    // The product is rounded before it is scaled. For 100 and 200, mul gives 78 and the result is
    // 156; scaling first would change the bytes produced.
    case D3DTOP_MODULATE2X:
      return clamp255(mul(a1, a2) * 2);
    case D3DTOP_MODULATE4X:
      return clamp255(mul(a1, a2) * 4);
    case D3DTOP_ADD:
      return clamp255(a1 + a2);
    // 128 acts as zero, so an argument above it brightens and one below it darkens: 200 and 100
    // give 172.
    case D3DTOP_ADDSIGNED:
      return clamp255(a1 + a2 - 128);
    case D3DTOP_ADDSIGNED2X:
      return clamp255((a1 + a2 - 128) * 2);
    case D3DTOP_SUBTRACT:
      return clamp255(a1 - a2);
    // Subtracting the product makes the sum approach 255 without passing it abruptly: 128 and 128
    // give 256 - 64 = 192.
    case D3DTOP_ADDSMOOTH:
      return clamp255(a1 + a2 - mul(a1, a2));
    case D3DTOP_BLENDDIFFUSEALPHA:
      return lerp255(a1, a2, diffuse_a);
    case D3DTOP_BLENDTEXTUREALPHA:
      return lerp255(a1, a2, texture_a);
    case D3DTOP_BLENDFACTORALPHA:
      return lerp255(a1, a2, factor_a);
    // The first argument is taken as already multiplied by the texture alpha, so only the second
    // is weighted.
    case D3DTOP_BLENDTEXTUREALPHAPM:
      return clamp255(a1 + mul(a2, 255 - texture_a));
    case D3DTOP_BLENDCURRENTALPHA:
      return lerp255(a1, a2, current_a);
    // In this op and the three after it, arg1_a is the alpha of argument 1 after its modifiers,
    // even when a colour channel is being computed.
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
      return clamp255(a1 + mul(arg1_a, a2));
    case D3DTOP_MODULATECOLOR_ADDALPHA:
      return clamp255(mul(a1, a2) + arg1_a);
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      return clamp255(mul(255 - arg1_a, a2) + a1);
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      return clamp255(mul(255 - a1, a2) + arg1_a);
    case D3DTOP_MULTIPLYADD:
      return clamp255(a0 + mul(a1, a2));
    case D3DTOP_LERP:
      return lerp255(a1, a2, a0);
    default:
      return a1;  // bump mapping and premodulation act as the first argument here
  }
}

// diffuse, specular and tfactor stay fixed for the whole pixel, texture and constant are reloaded
// for each stage, and current and temp carry results from one stage to the next.
struct StageInputs {
  C4 diffuse, specular, current, temp, texture, tfactor, constant;
};

inline C4 select_arg(DWORD arg, const StageInputs& in) {
  C4 v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
      v = in.diffuse;
      break;
    case D3DTA_CURRENT:
      v = in.current;
      break;
    case D3DTA_TEXTURE:
      v = in.texture;
      break;
    case D3DTA_TFACTOR:
      v = in.tfactor;
      break;
    case D3DTA_SPECULAR:
      v = in.specular;
      break;
    case D3DTA_TEMP:
      v = in.temp;
      break;
    case D3DTA_CONSTANT:
      v = in.constant;
      break;
    default:
      v = in.current;
      break;
  }
  // The modifiers can be combined: an alpha of 64 with both set becomes 191 in all four channels.
  if (arg & D3DTA_COMPLEMENT) v = {255 - v.r, 255 - v.g, 255 - v.b, 255 - v.a};
  if (arg & D3DTA_ALPHAREPLICATE) v = {v.a, v.a, v.a, v.a};
  return v;
}

// Runs the enabled stages; textures[i] is stage i's sample (white when
// unbound).
inline C4 combine_stages(const DrawSetup& ds, const C4& diffuse, const C4& specular,
                         const uint32_t* textures) {
  StageInputs in;
  in.diffuse = diffuse;
  in.specular = specular;
  // Starting from the diffuse colour lets the first stage read D3DTA_CURRENT before any stage has
  // written it.
  in.current = diffuse;
  in.temp = {0, 0, 0, 0};
  in.tfactor = unpack(ds.tfactor);
  for (int i = 0; i < ds.stage_count; ++i) {
    const StageSetup& st = ds.stages[i];
    in.texture = unpack(textures[i]);
    in.constant = unpack(st.constant);
    C4 c1 = select_arg(st.colour_arg[1], in), c2 = select_arg(st.colour_arg[2], in),
       c0 = select_arg(st.colour_arg[0], in);
    C4 out;
    // Channels are read as signed values around 128, and the clamped result fills alpha too, so
    // the stage's alpha op is not consulted. For (255, 128, 128) against itself, 127 * 127 * 4 /
    // 255 truncates to 253.
    if (st.colour_op == D3DTOP_DOTPRODUCT3) {
      int d =
          ((c1.r - 128) * (c2.r - 128) + (c1.g - 128) * (c2.g - 128) + (c1.b - 128) * (c2.b - 128)) * 4 / 255;
      d = clamp255(d);
      out = {d, d, d, d};
    } else {
      int fa = in.tfactor.a;
      out.r = stage_op(st.colour_op, c1.r, c2.r, c0.r, in.diffuse.a, in.texture.a, fa, in.current.a, c1.a);
      out.g = stage_op(st.colour_op, c1.g, c2.g, c0.g, in.diffuse.a, in.texture.a, fa, in.current.a, c1.a);
      out.b = stage_op(st.colour_op, c1.b, c2.b, c0.b, in.diffuse.a, in.texture.a, fa, in.current.a, c1.a);
      // With the alpha op disabled, the alpha of current passes through, also when the result goes
      // to temp.
      if (st.alpha_op == D3DTOP_DISABLE) {
        out.a = in.current.a;
      } else {
        int x1 = select_arg(st.alpha_arg[1], in).a, x2 = select_arg(st.alpha_arg[2], in).a,
            x0 = select_arg(st.alpha_arg[0], in).a;
        out.a = stage_op(st.alpha_op, x1, x2, x0, in.diffuse.a, in.texture.a, fa, in.current.a, x1);
      }
    }
    // The write comes after all four channels are computed, so each of them sees the previous
    // stage's current and temp. A result sent to temp affects the pixel only if a later stage
    // reads it, since current is what is returned.
    if ((st.result_arg & D3DTA_SELECTMASK) == D3DTA_TEMP)
      in.temp = out;
    else
      in.current = out;
  }
  return in.current;
}

inline uint8_t stencil_apply(DWORD op, uint8_t value, uint8_t ref) {
  switch (op) {
    case D3DSTENCILOP_ZERO:
      return 0;
    case D3DSTENCILOP_REPLACE:
      return ref;
    case D3DSTENCILOP_INCRSAT:
      return value == 255 ? 255 : static_cast<uint8_t>(value + 1);
    case D3DSTENCILOP_DECRSAT:
      return value == 0 ? 0 : static_cast<uint8_t>(value - 1);
    case D3DSTENCILOP_INVERT:
      return static_cast<uint8_t>(~value);
    // INCR and DECR wrap through the byte cast, 255 to 0 and 0 to 255, unlike the saturating forms
    // above.
    case D3DSTENCILOP_INCR:
      return static_cast<uint8_t>(value + 1);
    case D3DSTENCILOP_DECR:
      return static_cast<uint8_t>(value - 1);
    default:
      return value;
  }
}

// A blend factor for one channel: s and d are the channel's source and
// destination values, sa and da the alphas, f the blend-factor channel.
inline int blend_factor(DWORD factor, int s, int d, int sa, int da, int f, bool alpha_channel) {
  switch (factor) {
    case D3DBLEND_ZERO:
      return 0;
    case D3DBLEND_ONE:
      return 255;
    case D3DBLEND_SRCCOLOR:
      return s;
    case D3DBLEND_INVSRCCOLOR:
      return 255 - s;
    case D3DBLEND_SRCALPHA:
      return sa;
    case D3DBLEND_INVSRCALPHA:
      return 255 - sa;
    case D3DBLEND_DESTALPHA:
      return da;
    case D3DBLEND_INVDESTALPHA:
      return 255 - da;
    case D3DBLEND_DESTCOLOR:
      return d;
    case D3DBLEND_INVDESTCOLOR:
      return 255 - d;
    case D3DBLEND_SRCALPHASAT:
      // The colour factor is limited by the room left in destination alpha: sa = 200 and da = 100
      // give min(200, 155) = 155.
      return alpha_channel ? 255 : std::min(sa, 255 - da);
    case D3DBLEND_BLENDFACTOR:
      return f;
    case D3DBLEND_INVBLENDFACTOR:
      return 255 - f;
    default:
      return 255;
  }
}

// round((s * fs +/- d * fd) / 255), clamped to a byte.
inline int blend_channel(DWORD op, int s, int fs, int d, int fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: {
      int x = s * fs - d * fd;
      // Negative differences must be caught before the unsigned cast, which would turn them into
      // huge values.
      return x <= 0 ? 0 : static_cast<int>(div255(static_cast<uint32_t>(x)));
    }
    case D3DBLENDOP_REVSUBTRACT: {
      int x = d * fd - s * fs;
      return x <= 0 ? 0 : static_cast<int>(div255(static_cast<uint32_t>(x)));
    }
    // MIN and MAX compare the raw channels and ignore both factors.
    case D3DBLENDOP_MIN:
      return std::min(s, d);
    case D3DBLENDOP_MAX:
      return std::max(s, d);
    default: {
      int x = s * fs + d * fd;
      // 65025 is 255 * 255, the sum that already means full intensity; two full products would
      // reach 130050. Below it, s = 200, fs = 128, d = 100, fd = 127 gives 38300 / 255, which
      // rounds to 150.
      return x >= 65025 ? 255 : static_cast<int>(div255(static_cast<uint32_t>(x)));
    }
  }
}

inline uint32_t blend_pixel(const DrawSetup& ds, uint32_t src, uint32_t dst) {
  C4 s = unpack(src), d = unpack(dst);
  // The unused byte of such a target counts as opaque, so the destination-alpha factors see 255
  // whatever is stored there.
  if (ds.target_x8) d.a = 255;
  C4 f = unpack(ds.blend_factor);
  C4 o;
  o.r = blend_channel(ds.blend_op, s.r, blend_factor(ds.src_blend, s.r, d.r, s.a, d.a, f.r, false), d.r,
                      blend_factor(ds.dst_blend, s.r, d.r, s.a, d.a, f.r, false));
  o.g = blend_channel(ds.blend_op, s.g, blend_factor(ds.src_blend, s.g, d.g, s.a, d.a, f.g, false), d.g,
                      blend_factor(ds.dst_blend, s.g, d.g, s.a, d.a, f.g, false));
  o.b = blend_channel(ds.blend_op, s.b, blend_factor(ds.src_blend, s.b, d.b, s.a, d.a, f.b, false), d.b,
                      blend_factor(ds.dst_blend, s.b, d.b, s.a, d.a, f.b, false));
  // Alpha has its own op and factors. Passing the alphas as s and d makes the colour factors act
  // on alpha here.
  o.a = blend_channel(ds.blend_op_a, s.a, blend_factor(ds.src_blend_a, s.a, d.a, s.a, d.a, f.a, true), d.a,
                      blend_factor(ds.dst_blend_a, s.a, d.a, s.a, d.a, f.a, true));
  return pack(o);
}

// Applies fog factor f (byte, 255 = no fog) to the colour channels.
inline C4 apply_fog(const C4& c, int f, uint32_t fog_colour) {
  C4 fc = unpack(fog_colour);
  // The weights sum to 255: a channel of 200 with fog 100 and f = 64 gives 31900 / 255, or 125.
  // Alpha is left alone, so the alpha test and blending see it unfogged.
  int g = 255 - f;
  return {static_cast<int>(div255(static_cast<uint32_t>(c.r * f + fc.r * g))),
          static_cast<int>(div255(static_cast<uint32_t>(c.g * f + fc.g * g))),
          static_cast<int>(div255(static_cast<uint32_t>(c.b * f + fc.b * g))), c.a};
}

// Writes one pixel's colour through the mask and blend; returns nothing.
inline void write_colour(const DrawSetup& ds, uint32_t* p, uint32_t colour) {
  uint32_t dst = *p;
  // When blend_keeps_opaque is set, a source with alpha 255 replaces the destination without going
  // through blend_pixel.
  uint32_t v =
      ds.blend && !(ds.blend_keeps_opaque && colour >= 0xFF000000u) ? blend_pixel(ds, colour, dst) : colour;
  if (ds.target_x8) v |= 0xFF000000u;
  *p = (v & ds.write_mask) | (dst & ~ds.write_mask);
}

// Stencil and depth for one pixel; true when the colour is to be written.
inline bool depth_stencil(const DrawSetup& ds, size_t index, float z, bool ccw) {
  // ds.depth must be valid even when only the stencil is enabled. finish_pixel calls this only if
  // one of the two tests is on.
  Pixels& dp = *ds.depth;
  uint32_t* dz = &dp.depth[index];
  bool stencil_ok = true;
  // Only the function and the three ops differ by side; the reference and both masks are shared.
  int side = (ds.two_sided && ccw) ? 1 : 0;
  uint8_t* sp = ds.stencil ? &dp.stencil[index] : nullptr;
  if (sp)
    stencil_ok = compare(ds.stencil_func[side], ds.stencil_ref & ds.stencil_mask, *sp & ds.stencil_mask);
  auto write_stencil = [&](DWORD op) {
    uint8_t nv = stencil_apply(op, *sp, static_cast<uint8_t>(ds.stencil_ref));
    *sp = static_cast<uint8_t>((nv & ds.stencil_write) | (*sp & ~ds.stencil_write));
  };
  // A stencil failure still updates the stencil, but ends before depth is compared or written.
  if (!stencil_ok) {
    write_stencil(ds.stencil_fail[side]);
    return false;
  }
  bool depth_ok = true;
  uint32_t zq = 0;
  if (ds.depth_test) {
    // Clamping keeps the scaled value within 0..depth_max. The scaling is done in double because
    // float has too few bits for large depth ranges; with a depth_max of 65535, z = 0.5 is stored
    // as 32768.
    float zc = z < 0.0f ? 0.0f : z > 1.0f ? 1.0f : z;
    zq = static_cast<uint32_t>(static_cast<double>(zc) * dp.depth_max + 0.5);
    depth_ok = compare(ds.depth_func, zq, *dz);
  }
  if (!depth_ok) {
    if (sp) write_stencil(ds.stencil_zfail[side]);
    return false;
  }
  if (sp) write_stencil(ds.stencil_pass[side]);
  // Depth is written only after both tests pass, and not at all while the depth test is off, even
  // if depth_write is set.
  if (ds.depth_test && ds.depth_write) *dz = zq;
  return true;
}

// The fixed-function tail after a pixel's colour c: fog (fog the
// interpolated vertex factor, eye the view depth), the alpha test, depth
// and stencil at depth z unless done before, and the write.
inline void finish_pixel(const DrawSetup& ds, int x, int y, C4 c, float fog, float eye, float z, bool ccw,
                         bool depth_done) {
  if (ds.fog == FogSource::vertex)
    c = apply_fog(c, to_byte(fog), ds.fog_colour);
  else if (ds.fog == FogSource::table)
    c = apply_fog(c, to_byte(fog_factor(ds.fog_table_mode, eye, ds.fog_start, ds.fog_end, ds.fog_density)),
                  ds.fog_colour);
  // This has to precede depth and stencil, so that a pixel rejected by alpha leaves both buffers
  // untouched.
  if (ds.alpha_test && !compare(ds.alpha_func, static_cast<uint32_t>(c.a), ds.alpha_ref)) return;
  size_t index = static_cast<size_t>(y) * ds.target->width + static_cast<size_t>(x);
  // Running the tests twice would be wrong: an INCR op would count the pixel twice, and a LESS
  // test would fail against the depth the pixel itself had just stored.
  if (!depth_done && (ds.depth_test || ds.stencil)) {
    if (!depth_stencil(ds, index, z, ccw)) return;
  }
  // pitch counts bytes, so the row is found in the raw bytes before the cast, while the depth and
  // stencil index counts pixels by the target's width.
  auto* row = reinterpret_cast<uint32_t*>(ds.target->raw.data() + static_cast<size_t>(y) * ds.target->pitch);
  write_colour(ds, row + x, pack(c));
}

}  // namespace d3d9sw
