#pragma once
// AVIFile stand-in: opening AVI files, their streams and stream headers, and
// decoding video frames into packed DIBs, over libavformat, libavcodec and
// libswscale.
//
// Files are read only. Paths go through the compat path mapping (win_map_path).
// Stream information (rate, scale, length, frame rectangle) is the file's
// own stream header as written, whatever the decoder makes of it, so a
// caller sees a rate or scale of 0 and must refuse it itself.
//
// AVIStreamGetFrame answers a packed DIB: a 40-byte BITMAPINFOHEADER
// (positive height, so the rows are bottom-up; BI_RGB) followed by the
// pixels, each row padded to a multiple of 4 bytes. It is 24 bits per pixel
// unless the wanted format asks for 32. The next frame after the one last
// answered is decoded forward; any other is reached by seeking to the key
// frame at or before it and decoding up to it. The buffer stays valid until
// the next call on the same frame decompressor or its close. A frame that
// cannot be had (past the end, past the data of a truncated file, a decode
// error) answers null.
//
// Failures answer the AVIERR codes below and never touch the caller's
// memory beyond the out parameter, which is set to null.
#include "compat/win32/windows.h"

using FOURCC = DWORD;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<uint8_t>(a)) | static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8 |
         static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16 |
         static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24;
}

constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');

// File open modes (OpenFile's flags).
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_CREATE = 0x1000;

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT make_avierr(int n) {
  return static_cast<HRESULT>(0x80040000u | static_cast<uint32_t>(0x4000 + n));
}
constexpr HRESULT AVIERR_UNSUPPORTED = make_avierr(101);
constexpr HRESULT AVIERR_BADFORMAT = make_avierr(102);
constexpr HRESULT AVIERR_MEMORY = make_avierr(103);
constexpr HRESULT AVIERR_INTERNAL = make_avierr(104);
constexpr HRESULT AVIERR_BADFLAGS = make_avierr(105);
constexpr HRESULT AVIERR_BADPARAM = make_avierr(106);
constexpr HRESULT AVIERR_BADSIZE = make_avierr(107);
constexpr HRESULT AVIERR_BADHANDLE = make_avierr(108);
constexpr HRESULT AVIERR_FILEREAD = make_avierr(109);
constexpr HRESULT AVIERR_FILEWRITE = make_avierr(110);
constexpr HRESULT AVIERR_FILEOPEN = make_avierr(111);
constexpr HRESULT AVIERR_COMPRESSOR = make_avierr(112);
constexpr HRESULT AVIERR_NOCOMPRESSOR = make_avierr(113);
constexpr HRESULT AVIERR_READONLY = make_avierr(114);
constexpr HRESULT AVIERR_NODATA = make_avierr(115);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = make_avierr(116);
constexpr HRESULT AVIERR_CANTCOMPRESS = make_avierr(117);
constexpr HRESULT AVIERR_USERABORT = make_avierr(198);
constexpr HRESULT AVIERR_ERROR = make_avierr(199);

constexpr DWORD BI_RGB = 0;

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

// The wanted format of AVIStreamGetFrameOpen: the best one for the display.
inline LPBITMAPINFOHEADER const AVIGETFRAMEF_BESTDISPLAYFMT = reinterpret_cast<LPBITMAPINFOHEADER>(1);

struct AVISTREAMINFOA {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;
  DWORD dwRate;  // dwRate / dwScale = samples (frames) per second
  DWORD dwStart;
  DWORD dwLength;  // in frames for video
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  char szName[64];
};
using LPAVISTREAMINFOA = AVISTREAMINFOA*;

struct IAVIFile;
struct IAVIStream;
struct IGetFrame;
using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;
using PGETFRAME = IGetFrame*;
struct CLSID;

// Init and Exit count; the calls work between them (and, here, outside them).
void AVIFileInit();
void AVIFileExit();

// uMode: OF_READ or OF_SHARE_DENY_WRITE; a write mode answers AVIERR_READONLY.
// A missing file answers AVIERR_FILEOPEN, one cut short in its headers
// AVIERR_FILEREAD, one that is not an AVI file AVIERR_BADFORMAT.
HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, CLSID* handler);
// Answers the references left; streams hold one on their file.
ULONG AVIFileRelease(PAVIFILE file);
// The index-th stream of type fcc_type (0: of any type); AVIERR_NODATA when
// there is none.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fcc_type, LONG index);
ULONG AVIStreamRelease(PAVISTREAM stream);
// Copies up to size bytes of the stream's information.
HRESULT AVIStreamInfoA(PAVISTREAM stream, LPAVISTREAMINFOA info, LONG size);

// Null for a stream that is not video, a codec that has no decoder, a
// wanted format other than null, AVIGETFRAMEF_BESTDISPLAYFMT or a BI_RGB
// 24- or 32-bit header of the stream's size (0 width and height: the
// stream's), or a file that cannot be read.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, LPBITMAPINFOHEADER wanted);
LPVOID AVIStreamGetFrame(PGETFRAME frames, LONG position);
HRESULT AVIStreamGetFrameClose(PGETFRAME frames);
