/*
 * Lets jxrlib decode from a TStream: a set of C callbacks serves the library the bytes from the
 * stream's position at opening to its end, and a decoder object keeps the results. Open has to
 * succeed before Decode. It records the window, creates the library's decoder, checks the
 * container's directory by hand, lets the library parse the file and last compares the coded
 * image's header with the pixel format. The callbacks and the hand-made checks move the position
 * of the same stream. Decode sets the options for a full-size image and copies it into the
 * caller's buffer.
 */
#include "codecs/hdphoto/hdp_lib.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <JXRGlue.h>
}

namespace lumora::hdpdetail {

namespace {

// A read-only library stream over a TStream.
struct TStreamState {
  // Borrowed: the stream must outlive each library call that can reach the callbacks.
  TStream* stream = nullptr;
  // pos counts from base, not from the start of the stream, and stays within 0 to length.
  int64_t base = 0, length = 0, pos = 0;
};

TStreamState* State(struct WMPStream* me) { return static_cast<TStreamState*>(me->state.pvObj); }

// The stream belongs to us, not to the decoder that may try to close it.
ERR StreamClose(struct WMPStream**) { return WMP_errSuccess; }
Bool StreamEnd(struct WMPStream* me) { return State(me)->pos >= State(me)->length ? TRUE : FALSE; }
// The decoder reads whole packets, the last one past the end of the data:
// the missing bytes read as zeros (files whose image data the container puts
// past the end are refused before decoding).
ERR StreamRead(struct WMPStream* me, void* pv, size_t cb) {
  TStreamState* s = State(me);
  if (cb == 0) return WMP_errSuccess;
  // Only a read that starts inside the data is padded. With length 100 and pos 96, a read of 16
  // gets 4 bytes and 12 zeros and leaves pos at 100; the next one fails here.
  if (s->pos >= s->length) return WMP_errFileIO;
  const size_t left = size_t(s->length - s->pos);
  const size_t have = cb < left ? cb : left;
  // Seeks on each read, because the directory and header checks move the same stream behind the
  // library's back.
  if (!s->stream->SetPosition(s->base + s->pos) || !s->stream->ReadBuffer(pv, int64_t(have))) return WMP_errFileIO;
  if (have < cb) std::memset(static_cast<uint8_t*>(pv) + have, 0, cb - have);
  // Advances by the real bytes only, so pos cannot pass length and the subtraction above cannot go
  // negative.
  s->pos += int64_t(have);
  return WMP_errSuccess;
}
ERR StreamWrite(struct WMPStream*, const void*, size_t) { return WMP_errFileIO; }
ERR StreamSetPos(struct WMPStream* me, size_t offPos) {
  TStreamState* s = State(me);
  // A position equal to length is accepted: the end test is then true and a read of one byte or
  // more fails.
  if (offPos > size_t(s->length)) return WMP_errFileIO;
  s->pos = int64_t(offPos);
  return WMP_errSuccess;
}
ERR StreamGetPos(struct WMPStream* me, size_t* poffPos) {
  *poffPos = size_t(State(me)->pos);
  return WMP_errSuccess;
}

struct TFormatEntry {
  const GUID* guid;
  THdpLayout layout;
};
const TFormatEntry kFormats[] = {
    {&GUID_PKPixelFormat8bppGray, THdpLayout::Gray8},     {&GUID_PKPixelFormat16bppGray, THdpLayout::Gray16},
    {&GUID_PKPixelFormatBlackWhite, THdpLayout::BlackWhite}, {&GUID_PKPixelFormat24bppRGB, THdpLayout::RGB24},
    {&GUID_PKPixelFormat24bppBGR, THdpLayout::BGR24},     {&GUID_PKPixelFormat32bppBGR, THdpLayout::BGR32},
    {&GUID_PKPixelFormat32bppBGRA, THdpLayout::BGRA32},   {&GUID_PKPixelFormat32bppRGBA, THdpLayout::RGBA32},
    {&GUID_PKPixelFormat48bppRGB, THdpLayout::RGB48},     {&GUID_PKPixelFormat64bppRGBA, THdpLayout::RGBA64},
};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The library asserts on some values of the container's directory instead
// of failing: an image transformation (tag 0xBC02) of 8 or more. The first
// directory is checked before it reads it; empty when it is sound.
std::string CheckDirectory(TStream& stream, int64_t base, int64_t length, int64_t& imageOffset) {
  // -1 tells Open that no entry gave an image offset; if the tag repeats, the last entry wins.
  imageOffset = -1;
  uint8_t h[8];
  if (length < 8 || !stream.SetPosition(base) || !stream.ReadBuffer(h, 8)) return "truncated header";
  // Directory offsets count from base. One below 8 would overlap the header just read.
  const int64_t ifd = Le32(h + 4);
  uint8_t n[2];
  if (ifd < 8 || ifd + 2 > length || !stream.SetPosition(base + ifd) || !stream.ReadBuffer(n, 2))
    return "the directory lies outside the file";
  const int count = Le16(n);
  // Entries take 12 bytes each: 3 of them in a directory at offset 8 need 8 + 2 + 36 = 46 bytes.
  if (ifd + 2 + int64_t(count) * 12 > length) return "the directory runs past the end of the file";
  for (int i = 0; i < count; ++i) {
    uint8_t e[12];
    if (!stream.ReadBuffer(e, 12)) return "truncated directory";
    const uint16_t tag = Le16(e), type = Le16(e + 2);
    // Short values fill only the first bytes of the four-byte value field, so the type decides how
    // many are read: two for type 3, one for type 1, otherwise all four.
    const uint32_t value = type == 3 ? Le16(e + 8) : type == 1 ? e[8] : Le32(e + 8);
    if (tag == 0xBC02 && value >= 8) return "invalid image transformation " + std::to_string(value);
    if (tag == 0xBCC0) imageOffset = int64_t(value);  // the code stream
  }
  return std::string();
}

// The library asserts when the code stream's colour format disagrees with
// the container's pixel format on gray: the image header's output colour
// format (its 12th byte, high half) is 0 for gray, 1 to 8 for the others.
// Empty when they agree.
std::string CheckImageHeader(TStream& stream, int64_t at, int64_t end, THdpLayout layout) {
  uint8_t h[12];
  if (at < 0 || at + 12 > end || !stream.SetPosition(at) || !stream.ReadBuffer(h, 12))
    return "the image data lies outside the file";
  // Eight bytes are compared, so the zero that ends the literal has to be in the file too.
  if (std::memcmp(h, "WMPHOTO", 8) != 0) return "no image header at the image offset";
  const int colour = h[11] >> 4;
  // Neither layout is compared: ReadHdPhotoStream refuses an unsupported one itself, and black and
  // white goes on with whatever colour format it has.
  if (layout == THdpLayout::Unsupported || layout == THdpLayout::BlackWhite) return std::string();
  const bool gray = layout == THdpLayout::Gray8 || layout == THdpLayout::Gray16;
  if (gray ? colour != 0 : (colour == 0 || colour > 8))
    return "the image data's colour format (" + std::to_string(colour) + ") does not match the pixel format";
  return std::string();
}

}  // namespace

struct THdpDecoder::TImpl {
  struct WMPStream ws;
  TStreamState state;
  PKImageDecode* decoder = nullptr;
  // Runs before the members go, so ws and state still exist while the library releases its
  // decoder.
  ~TImpl() {
    if (decoder) decoder->Release(&decoder);
  }
};

THdpDecoder::THdpDecoder() : impl_(std::make_unique<TImpl>()) {
  std::memset(&impl_->ws, 0, sizeof impl_->ws);
  // The library gets a plain pointer into TImpl. It stays valid because TImpl sits on the heap and
  // is never moved.
  impl_->ws.state.pvObj = &impl_->state;
  impl_->ws.fMem = FALSE;
  impl_->ws.Close = &StreamClose;
  impl_->ws.EOS = &StreamEnd;
  impl_->ws.Read = &StreamRead;
  impl_->ws.Write = &StreamWrite;
  impl_->ws.SetPos = &StreamSetPos;
  impl_->ws.GetPos = &StreamGetPos;
}

THdpDecoder::~THdpDecoder() = default;

int64_t THdpDecoder::Length() const { return impl_->state.length; }

bool THdpDecoder::Open(TStream& stream, std::string& error) {
  TStreamState& s = impl_->state;
  s.stream = &stream;
  s.base = stream.Position();
  if (s.base < 0) s.base = 0;
  const int64_t total = stream.Size();
  s.length = total > s.base ? total - s.base : 0;
  if (s.length <= 0) {
    error = "empty file";
    return false;
  }
  if (Failed(PKImageDecode_Create_WMP(&impl_->decoder)) || !impl_->decoder) {
    error = "out of memory";
    return false;
  }
  PKImageDecode* d = impl_->decoder;
  int64_t imageOffset = -1;
  // Has to come before Initialize, which would assert on the values refused here. It leaves
  // state.pos at 0, so the library still starts at the header.
  if (std::string why = CheckDirectory(stream, s.base, s.length, imageOffset); !why.empty()) {
    error = why;
    return false;
  }
  if (Failed(d->Initialize(d, &impl_->ws))) {
    error = "not an HD Photo file the library can read";
    return false;
  }
  PKPixelFormatGUID guid;
  I32 w = 0, h = 0;
  if (Failed(d->GetPixelFormat(d, &guid)) || Failed(d->GetSize(d, &w, &h))) {
    error = "bad image header";
    return false;
  }
  Float rx = 0, ry = 0;
  // A missing resolution is no error: the zeros become the default dpi in the reader.
  if (Failed(d->GetResolution(d, &rx, &ry))) rx = ry = 0;
  width_ = int(w);
  height_ = int(h);
  resX_ = rx;
  resY_ = ry;
  // Adds in 64 bits, so large offsets cannot wrap. An offset of 200 with 900 bytes in a file of
  // 1000 is past the end when offStart is 0.
  const auto past = [&](Long offset, Long bytes) {
    return offset < 0 || bytes < 0 || int64_t(d->offStart) + int64_t(offset) + int64_t(bytes) > s.length;
  };
  cutShort_ = past(d->WMP.nOffImage, d->WMP.nCbImage) || (d->WMP.bHasAlpha && past(d->WMP.nOffAlpha, d->WMP.nCbAlpha));
  layout_ = THdpLayout::Unsupported;
  // A pixel format outside the table leaves the layout Unsupported and Open still succeeds; the
  // caller has to test for it.
  for (const TFormatEntry& f : kFormats)
    if (std::memcmp(f.guid, &guid, sizeof guid) == 0) layout_ = f.layout;
  // Not checked for a file cut short, whose header may itself be missing; the caller gets CutShort
  // instead and must not decode.
  if (!cutShort_ && imageOffset >= 0) {
    if (std::string why = CheckImageHeader(stream, s.base + imageOffset, s.base + s.length, layout_); !why.empty()) {
      error = why;
      return false;
    }
  }
  return true;
}

bool THdpDecoder::Decode(uint8_t* buffer, size_t stride, bool alpha, std::string& error) {
  PKImageDecode* d = impl_->decoder;
  if (!d) {
    error = "no image";
    return false;
  }
  // The whole image, full resolution, as stored, without post-processing.
  CWMImageInfo& info = d->WMP.wmiI;
  // A thumbnail as large as the image means no reduction in size.
  info.cThumbnailWidth = info.cWidth;
  info.cThumbnailHeight = info.cHeight;
  info.bSkipFlexbits = FALSE;
  info.cROILeftX = 0;
  info.cROITopY = 0;
  info.cROIWidth = info.cWidth;
  info.cROIHeight = info.cHeight;
  info.oOrientation = O_NONE;
  info.cPostProcStrength = 0;
  d->WMP.wmiSCP.bfBitstreamFormat = SPATIAL;
  d->WMP.wmiSCP.sbSubband = SB_ALL;
  d->WMP.bIgnoreOverlap = FALSE;
  // 2 decodes the alpha plane along with the colours, 0 the colours alone, also when alpha is
  // asked of a file without it.
  d->WMP.wmiSCP.uAlphaMode = alpha && d->WMP.bHasAlpha ? 2 : 0;
  PKRect rect = {0, 0, width_, height_};
  if (Failed(d->Copy(d, &rect, buffer, U32(stride)))) {
    error = "the image data cannot be decoded";
    return false;
  }
  return true;
}

}  // namespace lumora::hdpdetail
