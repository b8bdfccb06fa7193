#include "render/capture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "platform/shell.h"
#include "platform/shell_internal.h"  // reaches into g_shell
#include "support/d3d9_fixtures.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Starts at the highest byte, so the byte at the given offset ends up lowest. The cast keeps
  // bytes from 0x80 up from being sign-extended over the others.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// A device whose back buffer is the window of the capture, client size
// width x height.
class CaptureTest : public ::testing::Test {
 protected:
  void open(UINT width, UINT height) {
    // The window size is also the step between tiles: with a width of 1024, tile 1 begins at
    // picture column 1024, however wide that tile itself is.
    g_shell.client_width = static_cast<int32_t>(width);
    g_shell.client_height = static_cast<int32_t>(height);
    dev_.reset(d3d9_test_create_device(width, height));
    ASSERT_NE(dev_, nullptr);
    ASSERT_EQ(dev_->GetRenderTarget(0, back_.out()), D3D_OK);
  }
  // Closes a picture that a failed assertion left open, so it cannot reach the next case. With
  // none open the call just returns false.
  void TearDown() override { gfx_bmp_end(); }
  // Fills the back buffer with colour and paints rects over it.
  void paint(D3DCOLOR colour, std::vector<std::pair<D3DRECT, D3DCOLOR>> rects = {}) {
    // The whole surface is cleared first and the rects follow in order, so a later one covers an
    // earlier one. Their right and bottom edges are exclusive: 0, 0, 1, 1 is a single pixel.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
    for (auto& [r, c] : rects) dev_->Clear(1, &r, D3DCLEAR_TARGET, c, 1.0f, 0);
  }
  std::vector<uint32_t> back_pixels() {
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9_test_read_surface(back_, &px, &w, &h));
    return px;
  }
  void capture(int tx, int ty, int tw, int th) {
    // Keeps the order of a real capture: the request makes it pending, the tile is copied, and
    // only then is it marked done.
    gfx_request_capture(tx, ty, tw, th);
    EXPECT_EQ(gfx_capture_request()->pending, 1);
    gfx_capture_tile(back_, tx, ty);
    gfx_capture_done();
  }
  // The picture's pixel (x, y counted from the top) as 0x00RRGGBB.
  static uint32_t bmp_pixel(const std::string& file, int width, int height, int x, int y) {
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
    const size_t stride = static_cast<size_t>((3 * width + 3) / 4 * 4);
    // The pixels follow 54 bytes of headers and are stored bottom row first, so y = 0 is the last
    // row in the file.
    const size_t at = 54 + stride * static_cast<size_t>(height - 1 - y) + 3 * static_cast<size_t>(x);
    // The three bytes of a pixel are blue, green and red, in that order.
    return static_cast<uint32_t>(static_cast<uint8_t>(file[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(file[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(file[at + 2])) << 16;
  }

  TempDir dir_;
  D3dRef<IDirect3DDevice9> dev_;
  D3dRef<IDirect3DSurface9> back_;
};

TEST_F(CaptureTest, OneTileOfTheWindowMatchesTheBackBuffer) {
  open(1024, 768);
  // Single pixels in two opposite corners show a flipped or shifted picture at once.
  paint(0xFF102030u, {{{0, 0, 1, 1}, 0xFFFF0000u},
                      {{1023, 767, 1024, 768}, 0xFF00FF00u},
                      {{100, 200, 612, 300}, 0xFF0000FFu}});
  const std::string path = dir_.file("shot.bmp");
  ASSERT_NE(gfx_bmp_begin(path.c_str(), 1024, 768), nullptr);
  capture(0, 0, 1024, 768);
  gfx_bmp_end();

  const std::string bmp = read_file_bytes(path);
  // 1024 pixels make 3072 bytes a row with no padding; 768 rows and 54 header bytes give 2359350.
  ASSERT_EQ(bmp.size(), 2359350u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le32(bmp, 2), 2359350u);
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(le32(bmp, 18), 1024u);
  EXPECT_EQ(le32(bmp, 22), 768u);
  EXPECT_EQ(le32(bmp, 26), 1u | 24u << 16);  // planes, bits per pixel
  EXPECT_EQ(le32(bmp, 30), 0u);
  // The resolution fields, in pixels per metre: about 300 dots per inch each way.
  EXPECT_EQ(le32(bmp, 38), 11800u);
  EXPECT_EQ(le32(bmp, 42), 11800u);

  const std::vector<uint32_t> px = back_pixels();
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x)
      ASSERT_EQ(bmp_pixel(bmp, 1024, 768, x, y), px[static_cast<size_t>(y) * 1024 + x] & 0xFFFFFFu)
          << x << "," << y;
  EXPECT_EQ(bmp_pixel(bmp, 1024, 768, 0, 0), 0xFF0000u);
  EXPECT_EQ(bmp_pixel(bmp, 1024, 768, 1023, 767), 0x00FF00u);
}

TEST_F(CaptureTest, WideScreenInTwoTilesSideBySide) {
  open(1024, 768);
  const std::string path = dir_.file("wide.bmp");
  ASSERT_NE(gfx_bmp_begin(path.c_str(), 2000, 768), nullptr);
  paint(0xFF111111u, {{{0, 0, 1, 768}, 0xFFAA0000u}});
  capture(0, 0, 1024, 768);
  // Column 975 is the last that belongs to the 976-wide tile. The white from 976 on must not
  // appear in the picture.
  paint(0xFF222222u, {{{975, 0, 976, 768}, 0xFF00BB00u}, {{976, 0, 1024, 768}, 0xFFFFFFFFu}});
  capture(1, 0, 976, 768);
  gfx_bmp_end();

  const std::string bmp = read_file_bytes(path);
  ASSERT_EQ(bmp.size(), 6000u * 768 + 54);
  for (int y : {0, 400, 767}) {
    EXPECT_EQ(bmp_pixel(bmp, 2000, 768, 0, y), 0xAA0000u);
    EXPECT_EQ(bmp_pixel(bmp, 2000, 768, 1023, y), 0x111111u);
    EXPECT_EQ(bmp_pixel(bmp, 2000, 768, 1024, y), 0x222222u);
    // The second tile is 976 wide: its last column is the surface's 976th.
    EXPECT_EQ(bmp_pixel(bmp, 2000, 768, 1999, y), 0x00BB00u);
  }
}

// Tiles are requested row by row from the top-left; the first row of tiles
// must end up at the top of the picture, and a shorter last row takes the
// top of the window.
TEST_F(CaptureTest, TileRowsCountFromTheTop) {
  open(8, 6);
  const std::string path = dir_.file("tall.bmp");
  ASSERT_NE(gfx_bmp_begin(path.c_str(), 8, 10), nullptr);
  paint(0xFF0000AAu, {{{0, 0, 8, 1}, 0xFF0000FFu}});  // top row marked
  capture(0, 0, 8, 6);
  // Row 0 of this tile lands on picture row 6, below the six rows of the first. Only four rows are
  // requested, so the red rows 4 and 5 are past its end.
  paint(0xFF00AA00u, {{{0, 0, 8, 1}, 0xFF00FF00u}, {{0, 4, 8, 6}, 0xFFFF0000u}});
  capture(0, 1, 8, 4);
  gfx_bmp_end();

  const std::string bmp = read_file_bytes(path);
  ASSERT_EQ(bmp.size(), 54u + 24 * 10);
  EXPECT_EQ(bmp_pixel(bmp, 8, 10, 3, 0), 0x0000FFu);
  EXPECT_EQ(bmp_pixel(bmp, 8, 10, 3, 5), 0x0000AAu);
  EXPECT_EQ(bmp_pixel(bmp, 8, 10, 3, 6), 0x00FF00u);
  EXPECT_EQ(bmp_pixel(bmp, 8, 10, 3, 9), 0x00AA00u);  // the red rows stay out
}

TEST_F(CaptureTest, UncoveredCanvasIsBlackAndTilesStayInside) {
  open(8, 6);
  const std::string path = dir_.file("part.bmp");
  // Neither side is a multiple of the 8 x 6 window. The first tile is cut to five columns and
  // fills rows 0 to 5; rows 6 to 8 get no tile and stay black.
  ASSERT_NE(gfx_bmp_begin(path.c_str(), 5, 9), nullptr);
  paint(0xFFFFFFFFu);
  capture(0, 0, 8, 6);  // larger than the picture's width: clipped
  // Tile 3, 3 would begin at column 24 and row 18 of a 5 x 9 picture.
  capture(3, 3, 8, 6);  // wholly outside
  capture(-1, 0, 8, 6);
  gfx_bmp_end();

  const std::string bmp = read_file_bytes(path);
  const size_t stride = 16;  // 15 pixel bytes and one spare
  ASSERT_EQ(bmp.size(), 54 + stride * 9);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(bmp_pixel(bmp, 5, 9, x, y), y < 6 ? 0xFFFFFFu : 0u) << x << "," << y;
    EXPECT_EQ(bmp[54 + stride * static_cast<size_t>(y) + 15], 0) << y;
  }
}

TEST_F(CaptureTest, WithoutAFileNothingIsWritten) {
  open(8, 6);
  const std::string path = dir_.file("missing/folder/x.bmp");
  // The parent folder does not exist, so there is no picture. The request, tile and end that
  // follow run without one.
  EXPECT_EQ(gfx_bmp_begin(path.c_str(), 8, 6), nullptr);
  paint(0xFFFFFFFFu);
  capture(0, 0, 8, 6);
  gfx_bmp_end();
  EXPECT_EQ(gfx_bmp_begin(path.c_str(), 0, 6), nullptr);
  gfx_capture_tile(nullptr, 0, 0);
}

TEST_F(CaptureTest, OnlyThirtyTwoBitSurfacesAreCopied) {
  open(8, 6);
  D3dRef<IDirect3DTexture9> target;
  ASSERT_EQ(dev_->CreateTexture(8, 6, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, target.out(), nullptr), D3D_OK);
  D3dRef<IDirect3DSurface9> surface;
  ASSERT_EQ(target->GetSurfaceLevel(0, surface.out()), D3D_OK);
  const std::string path = dir_.file("depth.bmp");
  // Wide enough for tile 1, which begins at column 8, so a black result means the surface was
  // refused and not that the tile fell outside.
  ASSERT_NE(gfx_bmp_begin(path.c_str(), 16, 6), nullptr);
  gfx_request_capture(1, 0, 8, 6);
  gfx_capture_tile(surface, 1, 0);  // not the first tile: no message either
  gfx_bmp_end();
  const std::string bmp = read_file_bytes(path);
  ASSERT_EQ(bmp.size(), 54u + 48 * 6);
  // No byte after the headers is set: nothing was copied, yet the file still has its full size.
  EXPECT_EQ(bmp.find_first_not_of('\0', 54), std::string::npos);
}

// The names in a folder, hidden ones included.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

// Over an existing picture: the old bytes stay in place while the capture
// runs, and a save that cannot finish leaves them and nothing else.
TEST_F(CaptureTest, ASaveThatCannotFinishKeepsTheOldPictureAndLeavesNoFile) {
  open(64, 48);
  enum class Fault { none, disk_full, folder_gone };
  for (Fault fault : {Fault::none, Fault::disk_full, Fault::folder_gone}) {
    const std::filesystem::path folder = dir_.path() / ("f" + std::to_string(static_cast<int>(fault)));
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "picture.bmp").string();
    write_file_bytes(path, "old picture");
    ASSERT_NE(gfx_bmp_begin(path.c_str(), 64, 48), nullptr);
    paint(0xFF405060u);
    capture(0, 0, 64, 48);
    EXPECT_EQ(read_file_bytes(path), "old picture") << "not truncated while the capture runs";
    bool saved = false;
    if (fault == Fault::disk_full) {
      FileSizeLimit limit(4096);  // the picture needs 9270 bytes
      saved = gfx_bmp_end();
    } else {
      if (fault == Fault::folder_gone) std::filesystem::remove_all(folder);
      saved = gfx_bmp_end();
    }
    switch (fault) {
      case Fault::none:
        EXPECT_TRUE(saved);
        EXPECT_EQ(names_in(folder), std::set<std::string>{"picture.bmp"});
        EXPECT_EQ(read_file_bytes(path).size(), 54u + 192 * 48);
        EXPECT_EQ(bmp_pixel(read_file_bytes(path), 64, 48, 10, 10), 0x405060u);
        break;
      case Fault::disk_full:
        EXPECT_FALSE(saved);
        EXPECT_STREQ(gfx_bmp_failure(), "File too large");
        EXPECT_EQ(names_in(folder), std::set<std::string>{"picture.bmp"}) << "the unfinished file is removed";
        EXPECT_EQ(read_file_bytes(path), "old picture");
        break;
      case Fault::folder_gone:
        EXPECT_FALSE(saved);
        EXPECT_STREQ(gfx_bmp_failure(), "No such file or directory");
        EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing is made in its place";
        break;
    }
  }
}

// Temporaries carry the number of the process writing them: the next save
// of the same name removes those whose process is gone (and those bearing
// this process's number that it does not have open, left by an earlier
// process of that number), and keeps those of running processes and of
// other names.
TEST_F(CaptureTest, TheNextSaveRemovesTemporariesThatEndedProcessesLeft) {
  open(8, 6);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::string me = std::to_string(getpid()), gone = std::to_string(ended);
  const std::string running = std::to_string(getppid());
  for (const std::string& name :
       {".p.bmp." + gone + ".a1b2c3", ".p.bmp." + me + ".d4e5f6", ".p.bmp." + running + ".g7h8i9",
        ".q.bmp." + gone + ".j1k2l3", std::string(".p.bmp.x.m4n5o6")})
    write_file_bytes(dir_.file(name), "left over");
  ASSERT_NE(gfx_bmp_begin(dir_.file("p.bmp").c_str(), 8, 6), nullptr);
  std::set<std::string> left = names_in(dir_.path());
  std::erase_if(left, [&](const std::string& n) { return n.rfind(".p.bmp." + me + ".", 0) == 0; });
  EXPECT_EQ(left, (std::set<std::string>{".p.bmp." + running + ".g7h8i9", ".q.bmp." + gone + ".j1k2l3",
                                         ".p.bmp.x.m4n5o6"}));
  EXPECT_EQ(names_in(dir_.path()).size(), left.size() + 1) << "only the save's own temporary besides";
  EXPECT_TRUE(gfx_bmp_end());
  EXPECT_EQ(names_in(dir_.path()).count("p.bmp"), 1u);
  EXPECT_STREQ(gfx_bmp_failure(), "");
}

TEST_F(CaptureTest, ACaptureCancelledMidwayLeavesTheFolderAsItWas) {
  open(8, 6);
  const std::string path = dir_.file("kept.bmp");
  write_file_bytes(path, "old");
  ASSERT_NE(gfx_bmp_begin(path.c_str(), 8, 6), nullptr);
  // The working file exists from the begin on, before any tile is captured, so cancelling has
  // something to remove.
  EXPECT_EQ(names_in(dir_.path()).size(), 2u) << "the picture is written beside the old one";
  gfx_bmp_cancel();
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"kept.bmp"});
  EXPECT_EQ(read_file_bytes(path), "old");
  EXPECT_FALSE(gfx_bmp_end()) << "nothing left to save";
}

#if !defined(__SANITIZE_ADDRESS__)
// A canvas that cannot be allocated ends the save before any file exists.
// Run in a child whose address space is capped just above what it uses.
TEST_F(CaptureTest, ACanvasThatCannotBeAllocatedMakesNoFile) {
  const std::string path = dir_.file("big.bmp");
  // The memory cap cannot be raised again, so it is set in a child and the test process keeps its
  // own.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long pages = 0;
    // The first number in statm is the size of the address space in pages.
    std::ifstream("/proc/self/statm") >> pages;
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
    setrlimit(RLIMIT_AS, &cap);
    const bool refused = gfx_bmp_begin(path.c_str(), 16000, 16000) == nullptr;
    const bool saved = gfx_bmp_end();
    // Leaves without running destructors, so the fixture and its directory remain the parent's to
    // clean up.
    _exit(refused && !saved ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Tells a child killed by a signal from one that ran to its end and reported a wrong result.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(names_in(dir_.path()).empty());
}
#endif

}  // namespace
