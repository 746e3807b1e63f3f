#include "codecs/hdphoto/hdp_lib.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <JXRGlue.h>
}

namespace lumora::hdpdetail {

namespace {

// A read-only library stream over a TStream.
struct TStreamState {
  TStream* stream = nullptr;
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
  if (s->pos >= s->length) return WMP_errFileIO;
  const size_t left = size_t(s->length - s->pos);
  const size_t have = cb < left ? cb : left;
  if (!s->stream->SetPosition(s->base + s->pos) || !s->stream->ReadBuffer(pv, int64_t(have))) return WMP_errFileIO;
  if (have < cb) std::memset(static_cast<uint8_t*>(pv) + have, 0, cb - have);
  s->pos += int64_t(have);
  return WMP_errSuccess;
}
ERR StreamWrite(struct WMPStream*, const void*, size_t) { return WMP_errFileIO; }
ERR StreamSetPos(struct WMPStream* me, size_t offPos) {
  TStreamState* s = State(me);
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

}  // namespace

struct THdpDecoder::TImpl {
  struct WMPStream ws;
  TStreamState state;
  PKImageDecode* decoder = nullptr;
  ~TImpl() {
    if (decoder) decoder->Release(&decoder);
  }
};

THdpDecoder::THdpDecoder() : impl_(std::make_unique<TImpl>()) {
  std::memset(&impl_->ws, 0, sizeof impl_->ws);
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
  if (Failed(d->GetResolution(d, &rx, &ry))) rx = ry = 0;
  width_ = int(w);
  height_ = int(h);
  resX_ = rx;
  resY_ = ry;
  const auto past = [&](Long offset, Long bytes) {
    return offset < 0 || bytes < 0 || int64_t(d->offStart) + int64_t(offset) + int64_t(bytes) > s.length;
  };
  cutShort_ = past(d->WMP.nOffImage, d->WMP.nCbImage) || (d->WMP.bHasAlpha && past(d->WMP.nOffAlpha, d->WMP.nCbAlpha));
  layout_ = THdpLayout::Unsupported;
  for (const TFormatEntry& f : kFormats)
    if (std::memcmp(f.guid, &guid, sizeof guid) == 0) layout_ = f.layout;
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
  d->WMP.wmiSCP.uAlphaMode = alpha && d->WMP.bHasAlpha ? 2 : 0;
  PKRect rect = {0, 0, width_, height_};
  if (Failed(d->Copy(d, &rect, buffer, U32(stride)))) {
    error = "the image data cannot be decoded";
    return false;
  }
  return true;
}

}  // namespace lumora::hdpdetail
