// Pixel processing: the attributes interpolated at each covered pixel, the
// pixel's colour from the texture stages (the seam a pixel program takes:
// pixel_colour), then fog, the alpha test, depth and stencil, blending and
// the write mask (shade). The fast 2D spans (d3d9_fast.cpp) do the same
// work for the draws they accept and give the same bytes.
#include "compat/d3d9/d3d9_pixel.h"
#include "compat/d3d9/d3d9_program.h"

#include <cmath>
#include <cstring>

namespace d3d9sw {
namespace {

// The colour of one pixel before fog: the texture stages over the
// interpolated colours, and the specular colour added.
inline C4 pixel_colour(const DrawSetup& ds, const Fragment& f) {
  C4 diffuse{to_byte(f.a[kAttrDiffuse]), to_byte(f.a[kAttrDiffuse + 1]), to_byte(f.a[kAttrDiffuse + 2]),
             to_byte(f.a[kAttrDiffuse + 3])};
  C4 specular{to_byte(f.a[kAttrSpecular]), to_byte(f.a[kAttrSpecular + 1]), to_byte(f.a[kAttrSpecular + 2]),
              to_byte(f.a[kAttrSpecular + 3])};
  uint32_t tex[D3D9_STAGE_COUNT];
  for (int i = 0; i < ds.stage_count; ++i) {
    const StageSetup& st = ds.stages[i];
    tex[i] = st.coord_set < 0
                 ? 0xFFFFFFFFu
                 : sample_at(st.sampler, f.tex[2 * st.coord_set], f.tex[2 * st.coord_set + 1], f.lod[i]);
  }
  C4 c = ds.stage_count ? combine_stages(ds, diffuse, specular, tex) : diffuse;
  if (ds.specular_add) {
    c.r = clamp255(c.r + specular.r), c.g = clamp255(c.g + specular.g), c.b = clamp255(c.b + specular.b);
  }
  return c;
}

// The general pixel stage for one pixel at (x, y).
inline void shade(const DrawSetup& ds, int x, int y, const Fragment& f, bool ccw, bool depth_done) {
  finish_pixel(ds, x, y, pixel_colour(ds, f), f.a[kAttrFog], f.eye, f.z, ccw, depth_done);
}

float footprint_lod(float dudx, float dvdx, float dudy, float dvdy) {
  float a = dudx * dudx + dvdx * dvdx, b = dudy * dudy + dvdy * dvdy;
  float m = a > b ? a : b;
  if (!(m > 0.0f)) return -100.0f;
  return 0.5f * std::log2(m);
}

}  // namespace

// The general span: pixels [xs, xe) of row y.
void span_general(const DrawSetup& ds, const Planes& p, int y, int xs, int xe, bool ccw) {
  if (ds.pixel_program) return span_program(ds, p, y, xs, xe, ccw);
  double dy = y - p.oy;
  auto row = [&](float q0, float qx, float qy) { return static_cast<float>(q0 + qy * dy - qx * p.ox); };
  float zr = row(p.z0, p.zx, p.zy), rr = row(p.r0, p.rx, p.ry), er = row(p.e0, p.ex, p.ey);
  float ar[kMaxAttrs];
  for (int i = 0; i < ds.attr_count; ++i) ar[i] = row(p.a0[i], p.ax[i], p.ay[i]);
  double tr[2 * D3D9_STAGE_COUNT];
  int tex_count = ds.attr_count - kAttrTex;
  for (int i = 0; i < tex_count; ++i) {
    int k = kAttrTex + i;
    tr[i] = static_cast<double>(p.a0[k]) + p.ay[k] * dy - p.ax[k] * p.ox;
  }
  bool any_lod = false;
  for (int i = 0; i < ds.stage_count; ++i) any_lod |= p.need_lod[i];
  // Without an alpha test the depth and stencil outcome does not depend on
  // the colour, so failing pixels skip shading.
  bool early = !ds.alpha_test && (ds.depth_test || ds.stencil);
  Fragment f;
  for (int i = 0; i < ds.stage_count; ++i) f.lod[i] = 0.0f;
  for (int x = xs; x < xe; ++x) {
    float fx = static_cast<float>(x);
    f.z = zr + p.zx * fx;
    if (early) {
      size_t index = static_cast<size_t>(y) * ds.target->width + static_cast<size_t>(x);
      if (!depth_stencil(ds, index, f.z, ccw)) continue;
    }
    float w = 1.0f;
    float rhw = rr + p.rx * fx;
    if (p.perspective) w = 1.0f / rhw;
    f.eye = (er + p.ex * fx) * w;
    for (int i = 0; i < kAttrTex; ++i) f.a[i] = (ar[i] + p.ax[i] * fx) * w;
    for (int i = 0; i < tex_count; ++i) {
      double q = tr[i] + static_cast<double>(p.ax[kAttrTex + i]) * x;
      f.tex[i] = p.perspective ? q * w : q;
      f.a[kAttrTex + i] = static_cast<float>(f.tex[i]);
    }
    if (any_lod) {
      for (int i = 0; i < ds.stage_count; ++i) {
        if (!p.need_lod[i]) continue;
        int k = kAttrTex + 2 * ds.stages[i].coord_set;
        float u = f.a[k], v = f.a[k + 1];
        float dudx = p.ax[k], dvdx = p.ax[k + 1], dudy = p.ay[k], dvdy = p.ay[k + 1];
        if (p.perspective) {
          dudx = (dudx - u * p.rx) * w, dvdx = (dvdx - v * p.rx) * w;
          dudy = (dudy - u * p.ry) * w, dvdy = (dvdy - v * p.ry) * w;
        }
        f.lod[i] = footprint_lod(dudx * p.tex_w[i], dvdx * p.tex_h[i], dudy * p.tex_w[i], dvdy * p.tex_h[i]);
      }
    }
    shade(ds, x, y, f, ccw, early);
  }
}

void shade_interpolated(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, float t, int x,
                        int y) {
  if (ds.pixel_program) return shade_program_interpolated(ds, a, b, t, x, y);
  Fragment f;
  float ra = a.rhw, rb = b.rhw;
  float rhw = ra + (rb - ra) * t;
  float w = rhw != 0.0f ? 1.0f / rhw : 1.0f;
  f.z = a.z + (b.z - a.z) * t;
  f.eye = (a.eye_depth * ra + (b.eye_depth * rb - a.eye_depth * ra) * t) * w;
  for (int i = 0; i < ds.attr_count; ++i) f.a[i] = (a.a[i] * ra + (b.a[i] * rb - a.a[i] * ra) * t) * w;
  for (int i = 0; i < ds.attr_count - kAttrTex; ++i) f.tex[i] = f.a[kAttrTex + i];
  for (int i = 0; i < ds.stage_count; ++i) f.lod[i] = 0.0f;
  shade(ds, x, y, f, false, false);
}

}  // namespace d3d9sw
