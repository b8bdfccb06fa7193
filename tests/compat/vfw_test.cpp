// AVIFile over FFmpeg: headers as written, frames as bottom-up DIBs, sequential
// and random access, and every way a file can be bad.
#include "compat/vfw/vfw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/avi_fixtures.h"
#include "support/temp_dir.h"

namespace {

// A view into a frame, not a copy: both pointers aim into the block the decompressor handed out,
// so a Dib is good only as long as that block is.
struct Dib {
  const BITMAPINFOHEADER* header;
  const uint8_t* pixels;
  int stride;
};

Dib dib_of(const void* frame) {
  auto* h = static_cast<const BITMAPINFOHEADER*>(frame);
  // The pixels start straight after the header, with no palette between them. Rows are padded up
  // to a multiple of four bytes: 37 pixels of 24 bits make 111 bytes, and (111 + 3) & ~3 gives a
  // stride of 112. The frame is read without a null check, so callers assert on it first.
  return {h, static_cast<const uint8_t*>(frame) + sizeof(BITMAPINFOHEADER),
          ((h->biWidth * h->biBitCount / 8) + 3) & ~3};
}

// Pixel (x, y), y counted from the top of the picture, as 0xRRGGBB.
uint32_t pixel(const Dib& d, int x, int y) {
  const int bpp = d.header->biBitCount / 8;
  // Rows are stored bottom row first, so the top row of a picture 240 high is stored row 239. This
  // counts on biHeight being positive.
  const uint8_t* p = d.pixels + static_cast<size_t>(d.header->biHeight - 1 - y) * d.stride + x * bpp;
  // Bytes lie in the order blue, green, red. In a 32-bit picture the fourth byte is ignored, so
  // one reader serves both depths.
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

bool near(uint32_t a, uint32_t b, int tolerance) {
  // Each 8-bit channel is compared by itself, at shifts 0, 8 and 16. With a tolerance of 12,
  // 0x100000 and 0x040000 still match, as red differs by exactly 12. The casts to int keep a
  // negative difference from wrapping around.
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// Every pixel and every padding byte of frame n as the writer made it.
void expect_exact_frame(const void* frame, const AviClipSpec& spec, int n) {
  // A failed ASSERT leaves only this helper, so the calling test goes on with its next frame. That
  // is why the frame number is part of the messages.
  ASSERT_NE(frame, nullptr) << "frame " << n;
  Dib d = dib_of(frame);
  ASSERT_EQ(d.header->biWidth, spec.width);
  ASSERT_EQ(d.header->biHeight, spec.height);
  for (int y = 0; y < spec.height; ++y) {
    for (int x = 0; x < spec.width; ++x)
      ASSERT_EQ(pixel(d, x, y), avi_fixture_pixel(spec, n, x, y)) << "frame " << n << " at " << x << "," << y;
    // Here y counts stored rows, which is fine as every row gets visited. At width 37 the loop
    // checks the single byte 111; at width 320 the stride is 960 and there is nothing to check.
    for (int pad = spec.width * 3; pad < d.stride; ++pad)
      ASSERT_EQ(d.pixels[static_cast<size_t>(y) * d.stride + pad], 0) << "row padding";
  }
}

// Holds whatever open_clip managed to obtain and gives it back at the end of the scope. Hand it on
// by pointer: a copy would release the same handles a second time.
struct Clip {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  PGETFRAME frames = nullptr;
  AVISTREAMINFOA info{};
  ~Clip() {
    // Released in the reverse order of opening. The null checks matter because an open that failed
    // halfway leaves the later members null.
    if (frames) AVIStreamGetFrameClose(frames);
    if (stream) AVIStreamRelease(stream);
    if (file) AVIFileRelease(file);
  }
};

// Opens path the way the movie player does; false at the first failure.
bool open_clip(const std::string& path, Clip* c) {
  // Handles go straight into *c, so after a failure the ones already obtained are still there for
  // the destructor to release and for a test to look at.
  if (AVIFileOpenA(&c->file, path.c_str(), OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) return false;
  if (AVIFileGetStream(c->file, &c->stream, streamtypeVIDEO, 0) != AVIERR_OK) return false;
  if (AVIStreamInfoA(c->stream, &c->info, sizeof c->info) != AVIERR_OK) return false;
  // This step reports failure by a null pointer instead of a code. A stream whose compression has
  // no decoder gets this far and stops here.
  c->frames = AVIStreamGetFrameOpen(c->stream, AVIGETFRAMEF_BESTDISPLAYFMT);
  return c->frames != nullptr;
}

class Vfw : public ::testing::Test {
 protected:
  // Every test body runs between AVIFileInit and AVIFileExit. A Clip local to the body is
  // destroyed before TearDown, so its handles are released while the library is still initialised.
  void SetUp() override { AVIFileInit(); }
  void TearDown() override { AVIFileExit(); }
  std::string write(const std::string& name, const AviClipSpec& spec) {
    std::string path = tmp.file(name);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(avi_write_uncompressed(path, spec));
    return path;
  }
  TempDir tmp;
};

}  // namespace

TEST_F(Vfw, StreamHeaderComesFromTheFileAndStreamsKeepTheirFile) {
  const std::string path = write("clip.avi", AviClipSpec{});
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_SHARE_DENY_WRITE, nullptr), AVIERR_OK);
  PAVISTREAM stream = nullptr;
  // The clip has no audio, so the answer is "no data" and the output pointer stays null. The next
  // call shows that the index counts from zero: the only video stream is number 0, and 1 is
  // already past the end.
  EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeAUDIO, 0), AVIERR_NODATA);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 1), AVIERR_NODATA);
  ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
  EXPECT_EQ(AVIFileRelease(file), 1u);  // the stream holds the file

  AVISTREAMINFOA info{};
  ASSERT_EQ(AVIStreamInfoA(stream, &info, sizeof info), AVIERR_OK);
  EXPECT_EQ(info.fccType, streamtypeVIDEO);
  EXPECT_EQ(info.fccHandler, mmioFOURCC('D', 'I', 'B', ' '));
  EXPECT_EQ(info.dwRate, 30u);
  EXPECT_EQ(info.dwScale, 1u);
  EXPECT_EQ(info.dwLength, 30u);
  EXPECT_EQ(info.rcFrame.right, 320);
  EXPECT_EQ(info.rcFrame.bottom, 240);
  // A short size copies only the head of the record.
  AVISTREAMINFOA part{};
  // Eight bytes cover just the two leading four-byte codes, fccType and fccHandler. dwRate lies
  // beyond them and keeps the zero it was initialised with.
  ASSERT_EQ(AVIStreamInfoA(stream, &part, 8), AVIERR_OK);
  EXPECT_EQ(part.fccHandler, info.fccHandler);
  EXPECT_EQ(part.dwRate, 0u);
  EXPECT_EQ(AVIStreamInfoA(nullptr, &info, sizeof info), AVIERR_BADHANDLE);

  PGETFRAME frames = AVIStreamGetFrameOpen(stream, AVIGETFRAMEF_BESTDISPLAYFMT);
  ASSERT_NE(frames, nullptr);
  // Release returns the references left. The test gives up its own here, so the stream handle must
  // not be used below this line.
  EXPECT_EQ(AVIStreamRelease(stream), 1u);  // the decompressor holds the stream
  const void* f0 = AVIStreamGetFrame(frames, 0);
  ASSERT_NE(f0, nullptr);
  const Dib d = dib_of(f0);
  EXPECT_EQ(d.header->biSize, 40u);
  EXPECT_EQ(d.header->biBitCount, 24);
  EXPECT_EQ(d.header->biCompression, BI_RGB);
  // 320 pixels of three bytes make 960, already a multiple of four, so the size is 960 * 240 =
  // 230400 bytes with no padding.
  EXPECT_EQ(d.header->biSizeImage, 960u * 240u);
  EXPECT_EQ(AVIStreamGetFrameClose(frames), AVIERR_OK);  // frees stream and file with it
  EXPECT_EQ(AVIStreamGetFrameClose(nullptr), AVIERR_BADHANDLE);
}

TEST_F(Vfw, BadFilesAndBadCallsAnswerErrorCodes) {
  const std::string good = write("good.avi", AviClipSpec{});
  std::vector<uint8_t> bytes = avi_build_uncompressed(AviClipSpec{});
  const std::string text = tmp.file("notes.avi"), empty = tmp.file("empty.avi"), cut = tmp.file("cut.avi"),
                    wave = tmp.file("sound.avi");
  write_file_bytes(text, "this is not a movie at all");
  write_file_bytes(empty, "");
  write_file_bytes(cut, std::string(bytes.begin(), bytes.begin() + 100));  // inside the header list
  std::string riff_wave(bytes.begin(), bytes.begin() + 64);
  // A RIFF file starts with a four-byte tag and a four-byte size, so the form type sits at offset
  // 8. Only that is changed: the container is still RIFF, but no longer an AVI.
  std::memcpy(riff_wave.data() + 8, "WAVE", 4);
  write_file_bytes(wave, riff_wave);
  struct Case {
    std::string path;
    UINT mode;
    HRESULT answer;
  } cases[] = {
      {tmp.file("missing.avi"), OF_SHARE_DENY_WRITE, AVIERR_FILEOPEN},
      {text, OF_SHARE_DENY_WRITE, AVIERR_BADFORMAT},
      {wave, OF_SHARE_DENY_WRITE, AVIERR_BADFORMAT},
      {empty, OF_SHARE_DENY_WRITE, AVIERR_FILEREAD},
      {cut, OF_SHARE_DENY_WRITE, AVIERR_FILEREAD},
      {tmp.path().string(), OF_SHARE_DENY_WRITE, AVIERR_FILEREAD},  // a folder
      {good, OF_WRITE, AVIERR_READONLY},
      {good, OF_CREATE | OF_READWRITE, AVIERR_READONLY},
      {"", OF_READ, AVIERR_BADPARAM},
  };
  for (const Case& c : cases) {
    // Starts as a non-null junk value, so the check for null below proves that a failed open
    // clears the output. The value is never followed as a pointer.
    PAVIFILE file = reinterpret_cast<PAVIFILE>(8);
    EXPECT_EQ(AVIFileOpenA(&file, c.path.c_str(), c.mode, nullptr), c.answer) << c.path;
    EXPECT_EQ(file, nullptr) << c.path;
  }
  EXPECT_EQ(AVIFileOpenA(nullptr, good.c_str(), OF_READ, nullptr), AVIERR_BADPARAM);
  PAVISTREAM stream = nullptr;
  EXPECT_EQ(AVIFileGetStream(nullptr, &stream, streamtypeVIDEO, 0), AVIERR_BADHANDLE);
  // Calls that return a pointer answer a null handle with null, and the release calls answer it
  // with a count of 0.
  EXPECT_EQ(AVIStreamGetFrameOpen(nullptr, nullptr), nullptr);
  EXPECT_EQ(AVIStreamGetFrame(nullptr, 0), nullptr);
  EXPECT_EQ(AVIFileRelease(nullptr), 0u);
  EXPECT_EQ(AVIStreamRelease(nullptr), 0u);

  // Paths go through the compat mapping: Windows separators work.
  Clip c;
  // The same existing file with every slash turned round, so that only the separator mapping
  // decides whether it opens.
  std::string windows_path = good;
  for (char& ch : windows_path)
    if (ch == '/') ch = '\\';
  EXPECT_TRUE(open_clip(windows_path, &c));
}

TEST_F(Vfw, SequentialAndRandomFramesAreTheWrittenPicturesUpright) {
  const AviClipSpec spec;
  const std::string path = write("clip.avi", spec);
  Clip c;
  ASSERT_TRUE(open_clip(path, &c));
  for (int n = 0; n < spec.frames; ++n) expect_exact_frame(AVIStreamGetFrame(c.frames, n), spec, n);
  // The order covers a long jump back (29 to 3), a step of one, the same frame twice, a return to
  // the start and the last frame again.
  for (int n : {29, 3, 4, 4, 17, 0, 28, 29}) expect_exact_frame(AVIStreamGetFrame(c.frames, n), spec, n);
  // Valid frames are 0 to 29, so 30 and -1 are the nearest refusals on each side.
  EXPECT_EQ(AVIStreamGetFrame(c.frames, 30), nullptr);
  EXPECT_EQ(AVIStreamGetFrame(c.frames, -1), nullptr);
  expect_exact_frame(AVIStreamGetFrame(c.frames, 12), spec, 12);  // still usable after a refusal

  // A 32-bit format when asked for.
  BITMAPINFOHEADER wanted{};
  wanted.biSize = 40;
  wanted.biBitCount = 32;
  // A second decompressor on a stream that already has one open. Clip does not know about it, so
  // it is closed by hand below.
  PGETFRAME wide = AVIStreamGetFrameOpen(c.stream, &wanted);
  ASSERT_NE(wide, nullptr);
  const void* f = AVIStreamGetFrame(wide, 7);
  ASSERT_NE(f, nullptr);
  const Dib d = dib_of(f);
  EXPECT_EQ(d.header->biBitCount, 32);
  // The middle of the picture carries the frame number as a colour, so a frame delivered under the
  // wrong number is noticed. The corner is plain white.
  EXPECT_EQ(pixel(d, 160, 120), avi_code_colour(7));
  EXPECT_EQ(pixel(d, 0, 0), 0xFFFFFFu);
  AVIStreamGetFrameClose(wide);
  wanted.biBitCount = 16;
  EXPECT_EQ(AVIStreamGetFrameOpen(c.stream, &wanted), nullptr);
  wanted.biBitCount = 24;
  // 24 bits alone would be fine; it is the width of 100 against the clip's 320 that gets the
  // request refused.
  wanted.biWidth = 100;
  EXPECT_EQ(AVIStreamGetFrameOpen(c.stream, &wanted), nullptr);
}

TEST_F(Vfw, OddWidthOneFrameAndZeroRateClipsDecode) {
  struct Case {
    const char* name;
    AviClipSpec spec;
  } cases[] = {
      {"odd.avi", {37, 21, 30, 1, 5}},   // rows of 111 bytes padded to 112
      {"one.avi", {64, 32, 30, 1, 1}},   // a single frame
      {"rate0.avi", {48, 16, 0, 1, 3}},  // the header's rate as written
      {"scale0.avi", {48, 16, 30, 0, 3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clip c;
    ASSERT_TRUE(open_clip(write(k.name, k.spec), &c));
    // Zero is passed on as it stands and not replaced, so code that divides rate by scale has to
    // check for it first.
    EXPECT_EQ(c.info.dwRate, k.spec.rate);
    EXPECT_EQ(c.info.dwScale, k.spec.scale);
    EXPECT_EQ(c.info.dwLength, static_cast<DWORD>(k.spec.frames));
    // Runs from the last frame to the first, so after the first request each one is a step back.
    for (int n = k.spec.frames - 1; n >= 0; --n)
      expect_exact_frame(AVIStreamGetFrame(c.frames, n), k.spec, n);
    EXPECT_EQ(AVIStreamGetFrame(c.frames, k.spec.frames), nullptr);
  }
}

TEST_F(Vfw, TruncatedAndCodecLessFilesFailWithoutHarm) {
  AviClipSpec spec{64, 32, 30, 1, 20};
  const size_t whole = avi_build_uncompressed(spec).size();
  // A frame takes 64 * 3 * 32 = 6144 bytes, so half of the twenty end near the tenth. Frames 0, 5
  // and 2 are still in the file, while 15 and 16 are gone.
  spec.keep_bytes = whole / 2;  // movi cut in the middle, no index
  Clip cut;
  ASSERT_TRUE(open_clip(write("cut.avi", spec), &cut));
  EXPECT_EQ(cut.info.dwLength, 20u);  // the header still says 20
  expect_exact_frame(AVIStreamGetFrame(cut.frames, 0), spec, 0);
  expect_exact_frame(AVIStreamGetFrame(cut.frames, 5), spec, 5);
  EXPECT_EQ(AVIStreamGetFrame(cut.frames, 15), nullptr);
  EXPECT_EQ(AVIStreamGetFrame(cut.frames, 16), nullptr);
  // Reading an early frame again shows that the two failed reads did not spoil the decompressor.
  expect_exact_frame(AVIStreamGetFrame(cut.frames, 2), spec, 2);

  // A compression nobody decodes: the file opens, its frames do not.
  std::vector<uint8_t> bytes = avi_build_uncompressed(AviClipSpec{32, 16, 30, 1, 2});
  const std::string needle = "strf";
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) - bytes.begin();
  // From the start of the "strf" tag, 8 bytes skip the tag and the chunk size, and 16 more skip
  // the header fields before biCompression.
  std::memcpy(&bytes[static_cast<size_t>(at) + 8 + 16], "ZQ9X", 4);  // biCompression
  const std::string odd = tmp.file("codec.avi");
  write_file_bytes(odd, std::string(bytes.begin(), bytes.end()));
  Clip codec;
  EXPECT_FALSE(open_clip(odd, &codec));
  // A stream without frames shows that the failure came at the last step of open_clip and not when
  // the file was opened.
  EXPECT_NE(codec.stream, nullptr);
  EXPECT_EQ(codec.frames, nullptr);
}

TEST_F(Vfw, CompressedClipWithSparseKeyFramesDecodesInAnyOrder) {
  AviClipSpec spec{320, 240, 30, 1, 45};
  const std::string path = tmp.file("mpeg4.avi");
  ASSERT_TRUE(avi_write_encoded(path, spec, 10));
  Clip c;
  ASSERT_TRUE(open_clip(path, &c));
  // Only the quotient is checked, since a writer may store the same speed as another pair, such as
  // 60 over 2.
  EXPECT_EQ(c.info.dwRate / c.info.dwScale, 30u);
  EXPECT_EQ(c.info.dwLength, 45u);
  EXPECT_NE(c.info.fccHandler, mmioFOURCC('D', 'I', 'B', ' '));
  auto check = [&](int n) {
    const void* f = AVIStreamGetFrame(c.frames, n);
    ASSERT_NE(f, nullptr) << n;
    const Dib d = dib_of(f);
    // The number must come back exactly, although the compression changes colours a little; the
    // sample points below allow 12 per channel.
    EXPECT_EQ(avi_code_of(pixel(d, 200, 150)), n);
    for (auto [x, y] : {std::pair{10, 10}, {200, 150}, {160, 230}, {300, 20}})
      EXPECT_TRUE(near(pixel(d, x, y), avi_fixture_pixel(spec, n, x, y), 12)) << n << " at " << x << "," << y;
  };
  for (int n = 0; n < spec.frames; ++n) check(n);
  // Jumps in both directions, mixed with steps of one such as 13 to 14 and 29 to 30. A compressed
  // frame may build on earlier ones, so a jump must not decode against whatever picture came last.
  for (int n : {44, 13, 14, 5, 0, 29, 30, 9, 10}) check(n);
  EXPECT_EQ(AVIStreamGetFrame(c.frames, 45), nullptr);
}
