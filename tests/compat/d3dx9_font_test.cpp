// Fonts drawn into the software device's back buffer with the engine's
// default face, and the shader-compiler hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/d3dx9.h"
#include "support/d3d9_fixtures.h"

namespace {

constexpr const char* kEngineFace = "ＭＳ　Ｐゴシック";

class D3dxFont : public ::testing::Test {
 protected:
  void SetUp() override {
    device.reset(d3d9_test_create_device(256, 128));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->GetRenderTarget(0, target.out()), D3D_OK);
    // The engine's row 0 font: 16 pixels high, 8 wide, anti-aliased.
    ASSERT_EQ(make(32, 16, ANTIALIASED_QUALITY, kEngineFace, font.out()), D3D_OK);
  }
  HRESULT make(int height, unsigned width, DWORD quality, const char* face, LPD3DXFONT* out) {
    return D3DXCreateFontA(device, height, width, FW_NORMAL, 0, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                           quality, FIXED_PITCH | FF_SCRIPT, face, out);
  }

  void clear(D3DCOLOR c) { ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.0f, 0), D3D_OK); }

  std::vector<uint32_t> pixels() {
    std::vector<uint32_t> px;
    UINT w, h;
    EXPECT_TRUE(d3d9_test_read_surface(target, &px, &w, &h));
    return px;
  }

  // Bounds of the pixels that differ from `background`.
  struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int count = 0;
  };
  Box ink(const std::vector<uint32_t>& px, uint32_t background) {
    Box b;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 256; ++x)
        if (px[size_t(y) * 256 + x] != background) {
          b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
          b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
          ++b.count;
        }
    return b;
  }

  D3dRef<IDirect3DDevice9> device;
  D3dRef<IDirect3DSurface9> target;
  D3dRef<ID3DXFont> font;
};

TEST_F(D3dxFont, DefaultFaceDrawsTextInTheGivenColour) {
  clear(0xFF000000);
  RECT r{20, 30, 256, 128};
  INT h = font->DrawTextA(nullptr, "HELLO", -1, &r, DT_NOCLIP, 0xFFFF8000);
  EXPECT_GE(h, 30);
  EXPECT_LE(h, 34);
  std::vector<uint32_t> px = pixels();
  Box b = ink(px, 0xFF000000);
  ASSERT_GT(b.count, 100);
  // Inside the line box that starts at the rectangle's corner.
  EXPECT_GE(b.x0, 20);
  EXPECT_LE(b.x0, 24);
  EXPECT_GE(b.y0, 30);
  EXPECT_LE(b.y1, 30 + h);
  EXPECT_LT(b.x1, 20 + 5 * 20);
  int solid = 0;
  for (uint32_t c : px) {
    if (c == 0xFF000000) continue;
    // Every touched pixel is the colour scaled by its coverage.
    int r8 = int(c >> 16 & 0xFF), g8 = int(c >> 8 & 0xFF), b8 = int(c & 0xFF);
    EXPECT_EQ(b8, 0);
    EXPECT_NEAR(g8 * 2, r8, 2);
    if (c == 0xFFFF8000) ++solid;
  }
  EXPECT_GT(solid, 40) << "stems are fully covered";
}

TEST_F(D3dxFont, JapaneseTextHasRealGlyphs) {
  // Missing glyphs would all draw the same box.
  std::vector<std::vector<uint32_t>> shots;
  for (const char* text : {"日", "本", "語"}) {
    clear(0xFF000000);
    RECT r{0, 0, 256, 128};
    font->DrawTextA(nullptr, text, -1, &r, DT_NOCLIP, 0xFFFFFFFF);
    shots.push_back(pixels());
    EXPECT_GT(ink(shots.back(), 0xFF000000).count, 30) << text;
  }
  EXPECT_NE(shots[0], shots[1]);
  EXPECT_NE(shots[1], shots[2]);
}

TEST_F(D3dxFont, LineBreaksAlignmentAndMeasuring) {
  RECT m{0, 0, 200, 0};
  INT one = font->DrawTextA(nullptr, "AB", -1, &m, DT_CALCRECT, 0xFFFFFFFF);
  const int line_w = m.right;
  EXPECT_GT(line_w, 10);
  EXPECT_EQ(m.bottom, one);
  RECT m2{0, 0, 200, 0};
  EXPECT_EQ(font->DrawTextA(nullptr, "AB\r\nAB\nAB", -1, &m2, DT_CALCRECT, 0xFFFFFFFF), 3 * one);
  EXPECT_EQ(m2.right, line_w);
  RECT m3{0, 0, 200, 0};
  EXPECT_EQ(font->DrawTextA(nullptr, "AB\nAB", -1, &m3, DT_CALCRECT | DT_SINGLELINE, 0xFFFFFFFF), one);

  // Two lines: the second starts one line height lower.
  clear(0xFF000000);
  RECT r{10, 10, 256, 128};
  font->DrawTextA(nullptr, "I\nI", -1, &r, DT_NOCLIP, 0xFFFFFFFF);
  Box two = ink(pixels(), 0xFF000000);
  EXPECT_GE(two.y1 - two.y0, one);

  // Right and centre alignment within the rectangle.
  clear(0xFF000000);
  RECT right{0, 0, 200, 60};
  font->DrawTextA(nullptr, "AB", -1, &right, DT_RIGHT, 0xFFFFFFFF);
  Box b = ink(pixels(), 0xFF000000);
  EXPECT_LE(b.x1, 199);
  EXPECT_GE(b.x0, 200 - line_w - 1);
  clear(0xFF000000);
  RECT centre{0, 0, 200, 60};
  font->DrawTextA(nullptr, "AB", -1, &centre, DT_CENTER, 0xFFFFFFFF);
  b = ink(pixels(), 0xFF000000);
  EXPECT_NEAR((b.x0 + b.x1) / 2, 100, 6);
  // A count shorter than the text draws only that many bytes.
  RECT m4{0, 0, 200, 0};
  font->DrawTextA(nullptr, "ABAB", 2, &m4, DT_CALCRECT, 0xFFFFFFFF);
  EXPECT_EQ(m4.right, line_w);
}

TEST_F(D3dxFont, WordBreakWrapsAtSpacesAndBetweenWideCharacters) {
  RECT word{0, 0, 400, 0};
  const INT one = font->DrawTextA(nullptr, "AAAA", -1, &word, DT_CALCRECT, 0);
  const int word_w = word.right;
  // Room for one word and a half: each word gets its own line, and the
  // space at the break takes no room.
  RECT r{0, 0, word_w * 3 / 2, 0};
  EXPECT_EQ(font->DrawTextA(nullptr, "AAAA AAAA AAAA", -1, &r, DT_CALCRECT | DT_WORDBREAK, 0), 3 * one);
  EXPECT_EQ(r.right, word_w);
  // Japanese text has no spaces; it breaks between characters.
  RECT wide{0, 0, 400, 0};
  font->DrawTextA(nullptr, "日本", -1, &wide, DT_CALCRECT, 0);
  RECT narrow{0, 0, wide.right - 1, 0};
  EXPECT_EQ(font->DrawTextA(nullptr, "日本", -1, &narrow, DT_CALCRECT | DT_WORDBREAK, 0), 2 * one);
  // A word longer than the line is cut where it overflows.
  RECT tight{0, 0, word_w / 2, 0};
  EXPECT_GE(font->DrawTextA(nullptr, "AAAA", -1, &tight, DT_CALCRECT | DT_WORDBREAK, 0), 2 * one);
}

TEST_F(D3dxFont, ClippingFollowsTheRectangleUnlessNoClip) {
  clear(0xFF000000);
  RECT small{20, 20, 30, 30};
  font->DrawTextA(nullptr, "WWWW", -1, &small, 0, 0xFFFFFFFF);
  Box b = ink(pixels(), 0xFF000000);
  ASSERT_GT(b.count, 0);
  EXPECT_GE(b.x0, 20);
  EXPECT_LE(b.x1, 29);
  EXPECT_LE(b.y1, 29);
  clear(0xFF000000);
  font->DrawTextA(nullptr, "WWWW", -1, &small, DT_NOCLIP, 0xFFFFFFFF);
  b = ink(pixels(), 0xFF000000);
  EXPECT_GT(b.x1, 60);
  // Text running off the surface is cut at its edge.
  RECT edge{240, 110, 400, 300};
  font->DrawTextA(nullptr, "WWWW", -1, &edge, DT_NOCLIP, 0xFFFFFFFF);
}

TEST_F(D3dxFont, TranslucentColourBlendsOverTheTarget) {
  clear(0xFF0000FF);
  RECT r{10, 10, 256, 128};
  font->DrawTextA(nullptr, "HELLO", -1, &r, DT_NOCLIP, 0x80FF0000);
  int half = 0;
  for (uint32_t c : pixels()) {
    if (c == 0xFF0000FF) continue;
    EXPECT_LE(int(c >> 16 & 0xFF), 129);  // at most half red
    if (std::abs(int(c >> 16 & 0xFF) - 128) <= 1 && std::abs(int(c & 0xFF) - 127) <= 1) ++half;
  }
  EXPECT_GT(half, 20);
}

TEST_F(D3dxFont, DrawingLeavesDeviceStateAlone) {
  d3d9_test_record_calls(device, true);
  RECT r{0, 0, 256, 128};
  font->DrawTextA(nullptr, "state", -1, &r, DT_NOCLIP, 0xFFFFFFFF);
  EXPECT_TRUE(d3d9_test_calls(device).empty());
  d3d9_test_record_calls(device, false);
  // Losing and resetting the device keeps the font usable.
  EXPECT_EQ(font->OnLostDevice(), D3D_OK);
  EXPECT_EQ(font->OnResetDevice(), D3D_OK);
  clear(0xFF000000);
  font->DrawTextA(nullptr, "A", -1, &r, DT_NOCLIP, 0xFFFFFFFF);
  EXPECT_GT(ink(pixels(), 0xFF000000).count, 10);
}

TEST_F(D3dxFont, FaceNamesAndSizes) {
  D3dRef<ID3DXFont> f;
  // A face name read from a file in code page 932 ("ＭＳ　Ｐゴシック"),
  // one with a trailing newline, and none at all.
  const char sjis[] = "\x82\x6c\x82\x72\x81\x40\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";
  for (const char* face : {sjis, "IPAGothic\n", "", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(make(16, 8, ANTIALIASED_QUALITY, face, f.out()), D3D_OK);
    RECT m{0, 0, 256, 0};
    EXPECT_NEAR(f->DrawTextA(nullptr, "x", -1, &m, DT_CALCRECT, 0xFFFFFFFF), 16, 1);
  }
  // A wider width asks for wider glyphs.
  RECT narrow{0, 0, 256, 0}, wide{0, 0, 256, 0};
  font->DrawTextA(nullptr, "ABCD", -1, &narrow, DT_CALCRECT, 0);
  ASSERT_EQ(make(32, 32, NONANTIALIASED_QUALITY, kEngineFace, f.out()), D3D_OK);
  f->DrawTextA(nullptr, "ABCD", -1, &wide, DT_CALCRECT, 0);
  EXPECT_GT(wide.right, narrow.right * 3 / 2);
  // Without anti-aliasing every touched pixel is the full colour.
  clear(0xFF000000);
  RECT r{0, 0, 256, 128};
  f->DrawTextA(nullptr, "AB", -1, &r, DT_NOCLIP, 0xFF00FF00);
  for (uint32_t c : pixels()) EXPECT_TRUE(c == 0xFF000000 || c == 0xFF00FF00) << std::hex << c;

  EXPECT_EQ(make(0, 0, ANTIALIASED_QUALITY, kEngineFace, f.out()), D3DERR_INVALIDCALL);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(D3DXCreateFontA(nullptr, 16, 8, 400, 0, FALSE, 128, 0, 4, 65, kEngineFace, f.out()),
            D3DERR_INVALIDCALL);
}

HRESULT fake_compile(const char*, const D3DXMACRO*, LPD3DXINCLUDE, const char*, const char*, DWORD,
                     LPD3DXBUFFER* shader, LPD3DXBUFFER*, LPD3DXCONSTANTTABLE*) {
  return D3DXCreateBuffer(16, shader);
}

TEST(D3dxShader, HookTakesTheCallAndBuffersStartZeroed) {
  d3dx_set_compile_shader_hook(fake_compile);
  LPD3DXBUFFER code = nullptr;
  EXPECT_EQ(D3DXCompileShaderFromFileA("x", nullptr, nullptr, "VM", "vs_1_1", 0, &code, nullptr, nullptr),
            D3D_OK);
  d3dx_set_compile_shader_hook(nullptr);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->GetBufferSize(), 16u);
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(code->GetBufferPointer(), zero, 16), 0);
  code->AddRef();
  EXPECT_EQ(code->Release(), 1u);
  EXPECT_EQ(code->Release(), 0u);
}

}  // namespace
