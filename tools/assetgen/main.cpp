// Draws the picture tool's own pictures: the menu icon sheet and the
// template pictures (frames, text overlays, thumbnails). Everything is drawn
// from code, so the data folder holds nothing that cannot be rebuilt, and
// the output is the same byte for byte on every run.
//
//   assetgen icons <icons.png>
//   assetgen templates <folder> <width> <height>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/glyphgen/font5x7.h"

namespace {

// Pixels run row by row from the top. at() does no bounds check, so code that may reach past an
// edge has to go through blend(), which clips. The default fill of 0 is fully transparent.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> px;  // 0xAARRGGBB
  Image(int w, int h, uint32_t fill = 0) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
  uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
};

// The cast keeps the low eight bits after the shift: ch(0xFF506070, 16) is 0x50.
uint8_t ch(uint32_t c, int shift) { return static_cast<uint8_t>(c >> shift); }

// Clamping keeps an out-of-range channel from spilling into its neighbour; 300 is stored as 255
// and -5 as 0.
uint32_t argb(int a, int r, int g, int b) {
  auto c = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

// Source-over blend of c onto the pixel.
void blend(Image& img, int x, int y, uint32_t c) {
  // Clipping here lets the shape and text routines run over an edge without checks of their own.
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  uint32_t& d = img.at(x, y);
  int sa = ch(c, 24);
  if (sa == 255) {
    d = c;
    return;
  }
  if (sa == 0) return;
  int da = ch(d, 24);
  // Alpha is not premultiplied, so the weighted colours are divided by the combined alpha. Black
  // at alpha 192 over an opaque channel of 100 gives oa = 192 + 63 = 255 and (0 + 100 * 63) / 255
  // = 24. Over a fully transparent pixel the source colour comes through unchanged.
  int oa = sa + da * (255 - sa) / 255;
  if (oa == 0) {
    d = 0;
    return;
  }
  auto mix = [&](int shift) {
    int s = ch(c, shift), t = ch(d, shift);
    return (s * sa + t * da * (255 - sa) / 255) / oa;
  };
  d = argb(oa, mix(16), mix(8), mix(0));
}

void fill_rect(Image& img, int x0, int y0, int w, int h, uint32_t c) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) blend(img, x, y, c);
}

void fill_circle(Image& img, float cx, float cy, float r, uint32_t c) {
  for (int y = static_cast<int>(cy - r - 1); y <= static_cast<int>(cy + r + 1); ++y)
    for (int x = static_cast<int>(cx - r - 1); x <= static_cast<int>(cx + r + 1); ++x) {
      // Distance is measured from the pixel's centre. The loops scan a box one pixel larger than
      // the circle, so rounding to whole pixels cuts nothing off.
      float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      if (dx * dx + dy * dy <= r * r) blend(img, x, y, c);
    }
}

// A character advances six columns, five dots and a gap, and the gap after the last one is taken
// off: "LOAD" at scale 2 is 4 * 12 - 2 = 46 pixels wide.
int text_width(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale - scale; }

void draw_text(Image& img, const std::string& text, int x, int y, int scale, uint32_t colour) {
  for (char c : text) {
    // A character without a glyph draws nothing but still takes its six columns, which keeps
    // text_width() right.
    if (const Glyph5x7* g = font5x7_glyph(c)) {
      for (int r = 0; r < 7; ++r)
        for (int k = 0; k < 5; ++k)
          if (g->rows[r][k] == '#') fill_rect(img, x + k * scale, y + r * scale, scale, scale, colour);
    }
    x += 6 * scale;
  }
}

// Text with a dark outline, centred on cx.
void draw_label(Image& img, const std::string& text, int cx, int y, int scale, uint32_t colour, uint32_t outline) {
  int x = cx - text_width(text, scale) / 2;
  // The offsets step through -o, 0 and o, giving eight outline copies around the centre. o is at
  // least 1, since a step of 0 would never end the loops. The text itself goes on last so that it
  // covers the outline.
  int o = std::max(1, scale / 2);
  for (int dy = -o; dy <= o; dy += o)
    for (int dx = -o; dx <= o; dx += o)
      if (dx || dy) draw_text(img, text, x + dx, y + dy, scale, outline);
  draw_text(img, text, x, y, scale, colour);
}

bool write_png(const std::string& path, const Image& img) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point with a nonzero value, so a failure in
  // the calls below ends here, where the structures and the file are released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(img.width) * 4);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      uint32_t c = img.px[static_cast<size_t>(y) * img.width + x];
      // PNG wants the bytes in the order R, G, B, A, while the pixel is packed with alpha on top.
      // Taking channels by shift gives the same file whatever the machine's byte order.
      row[x * 4 + 0] = ch(c, 16);
      row[x * 4 + 1] = ch(c, 8);
      row[x * 4 + 2] = ch(c, 0);
      row[x * 4 + 3] = ch(c, 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the last buffered bytes, so a full disk may show up only here and has to count
  // as a failed write.
  return std::fclose(f) == 0;
}

// ---- icons ------------------------------------------------------------------

struct IconSpec {
  // The name goes into the crop list; the label is the text drawn on the icon.
  const char* name;
  const char* label;
  uint32_t top, bottom;  // background gradient
};

// The order is the sheet's slot order, 64 x 32 pixels each.
constexpr IconSpec kIcons[] = {
    {"iloaddata", "LOAD", 0xFF506070, 0xFF303A44}, {"iloadbase", "CG1", 0xFF2F7FD0, 0xFF1A4A80},
    {"istring", "TEXT", 0xFF3FA060, 0xFF226038},   {"isavecg", "SAVE", 0xFFD08A2F, 0xFF80501A},
    {"imenuon", "HIDE", 0xFF8050C0, 0xFF4A2E70},   {"imenuoff", "SHOW", 0xFF8050C0, 0xFF4A2E70},
    {"ihelp", "HELP", 0xFFC04050, 0xFF70252E},
};

// The channels promote to int before subtracting, so a falling gradient works as well as a rising
// one. t = 0 gives a and t = 1 gives b.
uint32_t lerp_colour(uint32_t a, uint32_t b, float t) {
  auto l = [&](int shift) { return static_cast<int>(ch(a, shift) + (ch(b, shift) - ch(a, shift)) * t); };
  return argb(l(24), l(16), l(8), l(0));
}

// Leaves a transparent one-pixel margin round the slot and cuts a 2 x 2 block from each corner.
// Rows 1 to 30 carry the gradient, with t running from 0 / 29 to 29 / 29. Pixels are set directly,
// so the slot must lie inside the sheet.
void draw_icon(Image& sheet, int slot, const IconSpec& spec) {
  const int y0 = slot * 32;
  for (int y = 1; y < 31; ++y) {
    uint32_t c = lerp_colour(spec.top, spec.bottom, (y - 1) / 29.0f);
    for (int x = 1; x < 63; ++x) {
      bool corner = (x < 3 || x > 60) && (y < 3 || y > 28);
      if (!corner) sheet.at(x, y0 + y) = c;
    }
  }
  // A light rim on the top and left, a dark one on the bottom and right.
  for (int x = 3; x < 61; ++x) {
    sheet.at(x, y0 + 1) = 0xFFE8F0F8;
    sheet.at(x, y0 + 30) = 0xFF101418;
  }
  for (int y = 3; y < 29; ++y) {
    sheet.at(1, y0 + y) = 0xFFE8F0F8;
    sheet.at(62, y0 + y) = 0xFF101418;
  }
  // At scale 2 the label is 14 rows high, so starting at row 9 leaves nine rows above and nine
  // below it in the 32-row slot.
  draw_label(sheet, spec.label, 32, y0 + 9, 2, 0xFFFFFFFF, 0xC0000000);
}

int make_icons(const std::string& path) {
  Image sheet(64, 256);
  for (int i = 0; i < 7; ++i) draw_icon(sheet, i, kIcons[i]);
  if (!write_png(path, sheet)) return 1;
  // The crop list beside the sheet, for the resource-set packer: the
  // texture, then each icon's rectangle in pixels.
  std::string list = path.substr(0, path.size() - 4) + ".crop";
  FILE* f = std::fopen(list.c_str(), "w");
  if (!f) return 1;
  // The texture line holds the bare file name, without the folder part of the path.
  const size_t slash = path.find_last_of('/');
  std::fprintf(f, "texture %s\n", slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
  for (int i = 0; i < 7; ++i) std::fprintf(f, "crop %s 0 %d 64 32\n", kIcons[i].name, i * 32);
  return std::fclose(f) == 0 ? 0 : 1;
}

// ---- templates --------------------------------------------------------------

// Frame 1: a gilded border with a bevel and corner diamonds.
void frame_gilded(Image& img) {
  const int W = img.width, H = img.height, b = std::max(8, std::min(W, H) / 16);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // d is the distance to the nearest edge, 0 on the outermost pixels. From d = b inwards the
      // picture stays transparent; at 640 x 480 the border is 480 / 16 = 30 pixels wide.
      int d = std::min({x, y, W - 1 - x, H - 1 - y});
      if (d >= b) continue;
      float t = static_cast<float>(d) / b;
      // The sine lifts the brightness from 0.5 at the rims to 1 halfway, so red goes from 195 up
      // to 240 and back, which reads as a rounded bevel.
      float wave = 0.5f + 0.5f * std::sin(t * 3.14159265f);
      int r = 150 + static_cast<int>(90 * wave), g = 110 + static_cast<int>(70 * wave), bl = 30 + static_cast<int>(30 * wave);
      if (d == b - 1 || d == 0) r = g = bl = 60;
      img.at(x, y) = argb(255, r, g, bl);
    }
  const float cs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto& c : cs) {
    float cx = c[0] ? W - b * 1.0f : b * 1.0f, cy = c[1] ? H - b * 1.0f : b * 1.0f;
    // |x| + |y| bounds a diamond. With b = 30 it reaches 24 pixels from its centre, and the part
    // beyond 18 is drawn dark as an edge.
    for (int y = -b; y <= b; ++y)
      for (int x = -b; x <= b; ++x)
        if (std::abs(x) + std::abs(y) <= b * 0.8f)
          blend(img, static_cast<int>(cx) + x, static_cast<int>(cy) + y,
                std::abs(x) + std::abs(y) > b * 0.6f ? 0xFF603810u : 0xFFF0D070u);
  }
}

// Frame 2: a pink border of dots.
void frame_dots(Image& img) {
  const int W = img.width, H = img.height, b = std::max(8, std::min(W, H) / 12);
  fill_rect(img, 0, 0, W, b, 0xFFF4B8C8);
  fill_rect(img, 0, H - b, W, b, 0xFFF4B8C8);
  // The side strips start below the top one and stop above the bottom one, so no corner is filled
  // twice.
  fill_rect(img, 0, b, b, H - 2 * b, 0xFFF4B8C8);
  fill_rect(img, W - b, b, b, H - 2 * b, 0xFFF4B8C8);
  const float r = b * 0.28f;
  for (float x = b * 0.5f; x < W; x += b * 0.9f) {
    fill_circle(img, x, b * 0.5f, r, 0xFFFFFFFF);
    fill_circle(img, x, H - b * 0.5f, r, 0xFFFFFFFF);
  }
  // Starts at 1.4b, one step of 0.9b past the corner dot at 0.5b that the horizontal rows have
  // already drawn.
  for (float y = b * 1.4f; y < H - b; y += b * 0.9f) {
    fill_circle(img, b * 0.5f, y, r, 0xFFFFFFFF);
    fill_circle(img, W - b * 0.5f, y, r, 0xFFFFFFFF);
  }
  // Scans the opening plus three pixels on each side and colours just the part that lies on the
  // border, leaving a three-pixel line around the opening.
  for (int y = b - 3; y < H - b + 3; ++y)
    for (int x = b - 3; x < W - b + 3; ++x)
      if (x < b || y < b || x >= W - b || y >= H - b) img.at(x, y) = 0xFFC05070;
}

// Frame 3: a film strip, dark bands with sprocket holes above and below.
void frame_film(Image& img) {
  const int W = img.width, H = img.height, b = std::max(10, H / 9);
  fill_rect(img, 0, 0, W, b, 0xFF181818);
  fill_rect(img, 0, H - b, W, b, 0xFF181818);
  const int hole_w = b / 2, hole_h = b / 3;
  // Holes repeat at twice their width, so hole and gap are equal. At H = 480, b is 53 and a hole
  // is 26 x 17 pixels, the first one starting at x = 13.
  for (int x = hole_w / 2; x + hole_w <= W; x += hole_w * 2) {
    for (int y = b / 3; y < b / 3 + hole_h; ++y)
      for (int k = x; k < x + hole_w; ++k) {
        // The pixel is overwritten because blending a fully transparent colour would leave the
        // dark band as it is.
        img.at(k, y) = 0;
        img.at(k, H - 1 - y) = 0;
      }
  }
}

// The frame function draws on a transparent image of the full size. Each text becomes an overlay
// picture of its own, and an empty list makes none.
struct TemplateSpec {
  void (*frame)(Image&);
  std::vector<std::string> texts;
  uint32_t text_colour;
};

// Downscales an image by averaging, onto a grey card.
Image thumbnail_of(const Image& frame, int tw, int th) {
  Image out(tw, th, 0xFF808890);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      // Neighbouring boxes share their bounds, so each source pixel is counted once: 640 pixels to
      // 128 gives boxes five wide. If the frame is smaller than the thumbnail, some boxes are
      // empty and keep the card's grey, which also avoids dividing by zero.
      int x0 = x * frame.width / tw, x1 = (x + 1) * frame.width / tw;
      int y0 = y * frame.height / th, y1 = (y + 1) * frame.height / th;
      long long sum[4] = {0, 0, 0, 0};
      int n = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx, ++n) {
          uint32_t c = frame.px[static_cast<size_t>(yy) * frame.width + xx];
          for (int k = 0; k < 4; ++k) sum[k] += ch(c, 24 - 8 * k);
        }
      if (n == 0) continue;
      blend(out, x, y, argb(static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
                            static_cast<int>(sum[2] / n), static_cast<int>(sum[3] / n)));
    }
  return out;
}

int make_templates(const std::string& folder, int W, int H) {
  const TemplateSpec specs[] = {
      {frame_gilded, {"HAPPY BIRTHDAY", "BEST WISHES", "WITH LOVE"}, 0xFFFFE080},
      {frame_dots, {"HELLO!"}, 0xFFFFFFFF},
      {frame_film, {}, 0xFFFFFFFF},
  };
  for (int n = 0; n < 3; ++n) {
    const TemplateSpec& spec = specs[n];
    char name[64];
    Image frame(W, H);
    spec.frame(frame);
    // The first template gives pv01g.png for the frame, pv01t.png for the thumbnail and pv01t1.png
    // onwards for the texts.
    std::snprintf(name, sizeof name, "/pv%02dg.png", n + 1);
    if (!write_png(folder + name, frame)) return 1;
    std::snprintf(name, sizeof name, "/pv%02dt.png", n + 1);
    if (!write_png(folder + name, thumbnail_of(frame, 128, 96))) return 1;
    for (size_t v = 0; v < spec.texts.size(); ++v) {
      Image text(W, H);
      // Wide text is shrunk a step at a time until it fits nine tenths of the width or reaches
      // scale 1. At W = 100, "HAPPY BIRTHDAY" is 166 pixels wide at scale 2, over the limit of 90,
      // and 83 at scale 1.
      int scale = std::max(2, W / 170);
      int width = text_width(spec.texts[v], scale);
      while (width > W * 9 / 10 && scale > 1) width = text_width(spec.texts[v], --scale);
      // Centres the text on a line one fifth up from the bottom: with H = 480 and scale 3 it
      // starts at 480 - 96 - 10 = 374.
      draw_label(text, spec.texts[v], W / 2, H - H / 5 - 7 * scale / 2, scale, spec.text_colour, 0xFF202020);
      std::snprintf(name, sizeof name, "/pv%02dt%d.png", n + 1, static_cast<int>(v) + 1);
      if (!write_png(folder + name, text)) return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "icons") == 0) return make_icons(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "templates") == 0) {
    int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    // atoi gives 0 for text that is not a number, so the lower limit turns that away too. At 16
    // the opposite 8-pixel borders of the first two frames just meet.
    if (w < 16 || h < 16 || w > 16384 || h > 16384) {
      std::fprintf(stderr, "assetgen: size out of range\n");
      return 2;
    }
    return make_templates(argv[2], w, h);
  }
  std::fprintf(stderr,
               "usage: assetgen icons <icons.png>\n"
               "       assetgen templates <folder> <width> <height>\n");
  return 2;
}
