#include "app/driver/steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/iccprofile.h"
#include "image/ioparams.h"
#include "image/limits.h"
#include "io/formats.h"
#include "proc/reduce.h"
#include "proc/resample.h"

namespace lumora {

// ---------------------------------------------------------------- icon sizes
int IcoSizeLimit(int limit) {
  for (int s : {256, 128, 64, 48, 32})
    if (limit >= s) return s;
  return 16;
}

void FillIcoSizeList(TIOParamsVals& params, int w, int h) {
  int limit;
  if (w > 0 && h > 0)
    limit = std::min(w, h);
  else if (w > 0)
    limit = w;
  else if (h > 0)
    limit = h;
  else
    limit = 16;
  limit = IcoSizeLimit(limit);
  const int bits = params.IcoBitCounts[0];
  size_t n = 0;
  for (int s : {16, 32, 48, 64, 128, 256}) {
    if (s > limit) break;
    params.IcoSizes[n] = TIEIconSize{s, s};
    params.IcoBitCounts[n] = bits;
    ++n;
  }
  for (; n < params.IcoSizes.size(); ++n) {
    params.IcoSizes[n] = TIEIconSize{0, 0};
    params.IcoBitCounts[n] = 0;
  }
}

// ---------------------------------------------------------------- shrink-on-load
bool ResampleSourceNeed(const ConversionJob& job, int w, int h, int& needW, int& needH) {
  if (!job.ResizeActive() || w <= 0 || h <= 0) return false;
  // The rotation step comes before the resize: the sizes of the request are
  // those of the turned picture.
  const bool quarter = job.Rotate && (job.RotateIndex == kRotate90 || job.RotateIndex == kRotateMinus90);
  if (quarter) std::swap(w, h);
  int rw = 0, rh = 0;
  if (job.ResizeByScale) {
    // Each side by the percentage, at least 1 (as the resize step does).
    const double sw = std::max(1.0, std::nearbyint(double(w) * job.ScalePercent / 100.0));
    const double sh = std::max(1.0, std::nearbyint(double(h) * job.ScalePercent / 100.0));
    if (sw > double(w) || sh > double(h)) return false;
    rw = int(sw);
    rh = int(sh);
  } else {
    const int tw = job.TargetWidth, th = job.TargetHeight;
    if (tw <= 0 || th <= 0) return false;
    const bool taller = double(w) / double(h) < double(tw) / double(th);
    switch (job.SizeMode) {
      case kSizeStretch: ResampleTargetSize(w, h, tw, th, rw, rh); break;
      case kSizeStretchAndCut: ResampleTargetSize(w, h, taller ? tw : -1, taller ? -1 : th, rw, rh); break;
      case kSizeFit: ResampleTargetSize(w, h, taller ? -1 : tw, taller ? th : -1, rw, rh); break;
      default: return false;
    }
  }
  if (quarter) std::swap(rw, rh);
  needW = std::max(1, rw);
  needH = std::max(1, rh);
  return true;
}

// ---------------------------------------------------------------- steps
void TImageSteps::RunBeforeComposition() {
  ColorProfile();
  IcoTransparency();
  ColorMode();
  FormatParameters();
  TargetSize();
  Rotation();
  Resize();
  IcoSizeList();
  Brightness();
  Contrast();
}

void TImageSteps::RunAfterComposition() {
  TIOParamsVals& params = Params();
  if (!state_.Profile.empty())
    params.EmbeddedIccProfile().Raw = state_.Profile;
  else if (params.HasEmbeddedIccProfile())
    params.EmbeddedIccProfile().Clear();
  FlattenAlpha();
  Resolution();
  DitherPalette();
  PdfOutput();
}

namespace {
bool HoldsProfile(int outputType) {
  switch (outputType) {
    case ioJPEG:
    case ioPNG:
    case ioTIFF:
    case ioPSD:
    case ioJP2:
    case ioPDF: return true;
    default: return false;
  }
}
}  // namespace

void TImageSteps::ColorProfile() {
  state_.Profile.clear();
  // The working parameters outlive the file: no profile of an earlier one.
  TIOParamsVals& params = Params();
  if (params.HasEmbeddedIccProfile()) params.EmbeddedIccProfile().Clear();
  TIOParamsVals& source = images_.SourceIO.Params();
  if (!source.HasEmbeddedIccProfile() || source.EmbeddedIccProfile().Raw.empty()) return;
  const TIEICC& profile = source.EmbeddedIccProfile();
  const TIccInfo info = IEInspectIccProfile(profile);
  if (info.Space == icsNone) {
    state_.Notes.push_back(info.Problem + "; it was left out");
    return;
  }
  TIEBitmap* bmp = images_.WorkingBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  const TIEPixelFormat format = bmp->PixelFormat();
  // A gray file its reader expanded to RGB.
  const bool grayAsRgb = info.Space == icsGray && format == ie24RGB;
  // A profile that does not describe the pixels any more (a CMYK file its
  // reader turned into RGB) is not carried.
  if (!IEIccFitsFormat(info.Space, format) && !grayAsRgb) return;
  // The colour space the colour mode leaves: gray for black and white and
  // the gray modes, colour for the others.
  const int mode = job_.ColorMode;
  const bool grayResult = mode == kColorBW || mode == kColorGray16 || mode == kColorGray256;
  bool keep = !job_.ToSRGB && HoldsProfile(state_.OutputType);
  if (info.Space == icsRGB) keep = keep && !grayResult;
  else if (info.Space == icsGray) keep = keep && grayResult;
  else keep = keep && mode == kColor32;  // CMYK pixels stay CMYK only there
  if (keep) {
    state_.Profile = profile.Raw;
    return;
  }
  if (info.Space == icsCMYK || info.Space == icsOther) return;
  if (!IEConvertToSRGB(*bmp, profile)) state_.Notes.push_back("the colour profile could not be applied");
}

void TImageSteps::IcoTransparency() {
  if (!job_.IcoTransparencyActive()) return;
  TIEBitmap* bmp = images_.WorkingBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  // The reference is the pixel at column 0 of the last row.
  const TRGB ref = bmp->GetPixelAs24(0, bmp->Height() - 1);
  const int range = job_.IcoTransparencyRange;
  auto lo = [range](uint8_t c) { return uint8_t(std::clamp(int(c) - range, 0, 255)); };
  auto hi = [range](uint8_t c) { return uint8_t(std::clamp(int(c) + range, 0, 255)); };
  const TRGB low = MakeRGB(lo(ref.r), lo(ref.g), lo(ref.b));
  const TRGB high = MakeRGB(hi(ref.r), hi(ref.g), hi(ref.b));
  Proc().SetTransparentColors(PackRGB(low), PackRGB(high), 0);
  // Pixels of exactly the reference colour turn silver (24-bit images only).
  bmp = images_.WorkingBitmap();
  if (!bmp || bmp->IsEmpty() || bmp->PixelFormat() != ie24RGB) return;
  const TRGB silver = MakeRGB(192, 192, 192);
  const int w = bmp->Width(), h = bmp->Height();
  for (int y = 0; y < h; ++y) {
    TRGB* row = static_cast<TRGB*>(bmp->ScanLine(y));
    if (!row) return;
    for (int x = 0; x < w; ++x)
      if (row[x] == ref) row[x] = silver;
  }
}

void TImageSteps::ColorMode() {
  const int mode = job_.ColorMode;
  if (!kRangeColorMode.Contains(mode)) return;
  const TColorModeRow& row = ColorModeTable()[size_t(mode)];
  TImageProc& proc = Proc();
  switch (row.Processing) {
    case cpBWOrdered: proc.ConvertToBWOrdered(); break;
    case cpGrayThen16:
      proc.ConvertToGray();
      Reduce(16);
      break;
    case cpGrayThen256:
      proc.ConvertToGray();
      Reduce(256);
      break;
    case cpColors16: Reduce(16); break;
    case cpColors256: Reduce(256); break;
    case cpTo24Bit:
      if (!Keep16Bits()) proc.ConvertTo24Bit();
      break;
    case cpNone: Keep16Bits(); break;
  }
  TIOParamsVals& params = Params();
  params.BitsPerSample = row.BitsPerSample;
  params.SamplesPerPixel = row.SamplesPerPixel;
  if (TIEBitmap* bmp = images_.WorkingBitmap(); bmp && bmp->PixelFormat() == ieRGB48) params.BitsPerSample = 16;
  if (state_.OutputType == ioICO) params.IcoBitCounts[0] = row.IcoBitCount;
  if (state_.OutputType == ioJPEG) params.JpegColorSpace = uint8_t(row.JpegColorSpace);
  if (mode == kColor32 && state_.OutputType == ioBMP) {
    TIEBitmap* bmp = images_.WorkingBitmap();
    if (bmp && !bmp->IsEmpty()) {
      if (bmp->HasAlphaChannel()) bmp->RemoveAlphaChannel(true, images_.Working.Background);
      // A new, fully opaque alpha channel not marked Full makes the BMP
      // writer store 32 bits per pixel.
      TIEBitmap* alpha = bmp->AlphaChannel();
      if (alpha) alpha->SetFull(false);
    }
    state_.FlattenAlpha = false;
  }
}

bool TImageSteps::Keep16Bits() {
  TIEBitmap* bmp = images_.WorkingBitmap();
  if (!state_.Keep16 || !bmp || bmp->IsEmpty()) return false;
  const TIEPixelFormat f = bmp->PixelFormat();
  if (f != ie16g && f != ieRGB48) return false;
  // Colour modes that keep the colour keep it as 16-bit RGB (an 8-bit gray
  // picture also becomes RGB in them).
  if (f == ie16g) bmp->ConvertTo(ieRGB48);
  return bmp->PixelFormat() == ieRGB48;
}

void TImageSteps::Reduce(int n) {
  if (job_.Dither)
    Proc().ConvertToDithered(n);
  else
    Proc().ConvertTo(n, false);
}

void TImageSteps::FormatParameters() {
  TIOParamsVals& params = Params();
  switch (QualityBoxKindOf(job_.OutputFormat)) {
    case qbTiff:
      if (int code = job_.TiffCompression(); code >= 0) params.TiffCompression = uint8_t(code);
      break;
    case qbPng:
      if (int level = job_.PngCompression(); level >= 0) params.PngCompression = level;
      break;
    case qbJpeg:
      if (int q = job_.JpegQuality(); q >= 0) params.JpegQuality = q;
      break;
    case qbNone: break;
  }
  OutputOptions();
}

void TImageSteps::OutputOptions() {
  TIOParamsVals& params = Params();
  // The working parameters outlive a run: every value is set, the defaults
  // being those of the writers.
  if (state_.OutputType == ioJPEG) {
    // "auto" follows the quality the writer is given.
    const int q = params.JpegQuality;
    switch (job_.JpegSubsampling) {
      case kSubsampling422: params.JpegChromaSubsampling = 0; break;
      case kSubsampling444: params.JpegChromaSubsampling = 2; break;
      case kSubsamplingAuto: params.JpegChromaSubsampling = q >= kAutoSubsamplingQuality ? 2 : 1; break;
      default: params.JpegChromaSubsampling = 1; break;
    }
    params.JpegOptimizeHuffman = job_.JpegOptimize;
    params.JpegProgressive = job_.JpegProgressive;
  } else {
    params.JpegChromaSubsampling = 1;
    params.JpegOptimizeHuffman = false;
    params.JpegProgressive = false;
  }
  params.PngFilter = uint8_t(kRangePngFilter.Contains(job_.PngFilter) ? job_.PngFilter : kPngFilterNone);
  params.PngStrategy = uint8_t(kRangePngStrategy.Contains(job_.PngStrategy) ? job_.PngStrategy : 0);
}

void TImageSteps::TargetSize() {
  state_.TargetW = state_.W0;
  state_.TargetH = state_.H0;
}

void TImageSteps::Rotation() {
  if (!job_.Rotate) return;
  TIEBitmap* before = images_.WorkingBitmap();
  const int w0 = before ? before->Width() : 0, h0 = before ? before->Height() : 0;
  // A quarter turn that could not make its result leaves the image as it
  // was: the file fails rather than being saved unturned.
  struct TTurnCheck {
    TImageSteps& steps;
    int w0, h0;
    bool quarter = false;
    ~TTurnCheck() {
      TIEBitmap* b = steps.images_.WorkingBitmap();
      if (!quarter || w0 == h0 || !b || b->IsEmpty()) return;
      if ((b->Width() != h0 || b->Height() != w0) && steps.state_.FailReason.empty())
        steps.state_.FailReason = "the rotation could not be made (out of memory)";
    }
  } check{*this, w0, h0};
  check.quarter = job_.RotateIndex == kRotate90 || job_.RotateIndex == kRotateMinus90;
  switch (job_.RotateIndex) {
    case kRotate90:
      Proc().Rotate(90.0, false, 0, -1);
      std::swap(state_.TargetW, state_.TargetH);
      break;
    case kRotateMinus90:
      Proc().Rotate(-90.0, false, 0, -1);
      std::swap(state_.TargetW, state_.TargetH);
      break;
    case kRotate180: Proc().Rotate(180.0, false, 0, -1); break;
    default: break;
  }
}

bool TImageSteps::Allowed(int64_t width, int64_t height) {
  TIEBitmap* bmp = images_.WorkingBitmap();
  const int64_t now = bmp ? int64_t(bmp->Width()) * bmp->Height() : 0;
  const std::string why = IECheckImageSize(width, height);
  if (why.empty() || (width > 0 && height > 0 && width <= INT64_MAX / height && width * height <= now))
    return true;
  state_.TooLarge = true;
  if (state_.FailReason.empty()) state_.FailReason = "the resized image: " + why;
  return false;
}

namespace {
std::string SizeText(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }
}  // namespace

bool TImageSteps::Resample(int w, int h, TResampleFilter f) {
  TIEBitmap* bmp = images_.WorkingBitmap();
  if (!bmp || bmp->IsEmpty()) return true;
  int rw = 0, rh = 0;
  bool sized;
  if (state_.ScaledLoad && state_.TargetW > 0 && state_.TargetH > 0) {
    // Decoded smaller than stored: the output size follows from the stored
    // size, as it would have without shrink-on-load.
    sized = ResampleTargetSize(state_.TargetW, state_.TargetH, w, h, rw, rh);
    w = rw;
    h = rh;
  } else {
    sized = ResampleTargetSize(bmp->Width(), bmp->Height(), w, h, rw, rh);
  }
  if (sized && !Allowed(rw, rh)) return false;
  Proc().Resample(w, h, f);
  // The operation leaves the image as it was when it cannot make the new
  // one (memory): that is a failure of the file, not a quiet success.
  bmp = images_.WorkingBitmap();
  if (sized && (!bmp || bmp->Width() != rw || bmp->Height() != rh)) {
    if (state_.FailReason.empty())
      state_.FailReason = "resampling to " + SizeText(rw, rh) + " pixels failed (out of memory)";
    return false;
  }
  return true;
}

bool TImageSteps::ImageResize(int w, int h) {
  if (!Allowed(w, h)) return false;
  const int centre = 1;
  TIEBitmap* bmp = images_.WorkingBitmap();
  if (!bmp || bmp->IsEmpty()) return true;
  Proc().ImageResize(w, h, centre, centre, 0);
  bmp = images_.WorkingBitmap();
  if (w > 0 && h > 0 && (!bmp || bmp->Width() != w || bmp->Height() != h)) {
    if (state_.FailReason.empty())
      state_.FailReason = "resizing the canvas to " + SizeText(w, h) + " pixels failed (out of memory)";
    return false;
  }
  return true;
}

void TImageSteps::Resize() {
  if (!job_.ResizeActive()) return;
  const TResampleFilter f = TResampleFilter(job_.Filter);
  int& w = state_.TargetW;
  int& h = state_.TargetH;
  if (job_.ResizeByScale) {
    // Each side by the percentage, rounded half to even, at least 1: the
    // height is not derived from the rounded width, which on a narrow image
    // would distort it (15 x 1000 at 10 % is 2 x 100, not 2 x 133) or read a
    // width rounded to 0 as "keep the size".
    if (w <= 0 || h <= 0) {
      TIEBitmap* bmp = images_.WorkingBitmap();
      if (!bmp || bmp->IsEmpty()) return;
      w = bmp->Width();
      h = bmp->Height();
    }
    const double sw = std::max(1.0, std::nearbyint(double(w) * job_.ScalePercent / 100.0));
    const double sh = std::max(1.0, std::nearbyint(double(h) * job_.ScalePercent / 100.0));
    if (sw > double(INT32_MAX) || sh > double(INT32_MAX)) {
      state_.TooLarge = true;
      state_.FailReason = "the resized image: " + IECheckImageSize(int64_t(INT32_MAX) + 1, 1);
      return;
    }
    const int nw = int(sw), nh = int(sh);
    Resample(nw, nh, f);
    // The icon size list goes by the width, as with a height that follows
    // from the aspect ratio.
    w = nw;
    h = -1;
    return;
  }
  const int tw = job_.TargetWidth, th = job_.TargetHeight;
  if (tw <= 0 || th <= 0) return;
  // A size the header did not give is taken from the image itself.
  if (w <= 0 || h <= 0) {
    TIEBitmap* bmp = images_.WorkingBitmap();
    if (!bmp || bmp->IsEmpty()) return;
    w = bmp->Width();
    h = bmp->Height();
  }
  const bool taller = double(w) / double(h) < double(tw) / double(th);
  switch (job_.SizeMode) {
    case kSizeStretch:
      Resample(tw, th, f);
      w = tw;
      h = th;
      break;
    case kSizeStretchAndCut:
      if (taller) {
        Resample(tw, -1, f);
        w = tw;
        h = -1;
      } else {
        Resample(-1, th, f);
        w = -1;
        h = th;
      }
      if (!state_.TooLarge) ImageResize(tw, th);
      break;
    case kSizeCut: {
      int cw = tw, ch = th;
      if (!job_.FillAddedAreas) {
        TIEBitmap* bmp = images_.WorkingBitmap();
        if (!bmp || bmp->IsEmpty()) return;
        cw = std::min(tw, bmp->Width());
        ch = std::min(th, bmp->Height());
      }
      ImageResize(cw, ch);
      break;
    }
    case kSizeFit:
      if (taller) {
        Resample(-1, th, f);
        w = -1;
        h = th;
      } else {
        Resample(tw, -1, f);
        w = tw;
        h = -1;
      }
      if (job_.FillAddedAreas && !state_.TooLarge) ImageResize(tw, th);
      break;
    default: break;
  }
}

void TImageSteps::IcoSizeList() {
  if (state_.OutputType != ioICO) return;
  FillIcoSizeList(Params(), state_.TargetW, state_.TargetH);
}

void TImageSteps::Brightness() {
  const int v = job_.BrightnessValue;
  if (job_.BrightnessMode == kToneIncrease)
    Proc().IntensityRGBall(v, v, v);
  else if (job_.BrightnessMode == kToneDecrease)
    Proc().IntensityRGBall(-v, -v, -v);
}

void TImageSteps::Contrast() {
  const double v = job_.ContrastValue;
  if (job_.ContrastMode == kToneIncrease)
    Proc().Contrast(v);
  else if (job_.ContrastMode == kToneDecrease)
    Proc().Contrast(-v);
}

namespace {
// Blends the partly transparent pixels of a 24-bit image with alpha onto
// the background colour and leaves the alpha as it is: what a GIF, whose
// transparency is all or nothing, shows of soft edges and shadows.
void MatPartialAlpha(TIEBitmap& bmp, TColor background) {
  TIEBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
  if (!alpha || alpha->IsEmpty()) return;
  const int w = bmp.Width(), h = bmp.Height();
  bool partial = false;
  for (int y = 0; y < h && !partial; ++y) {
    const uint8_t* a = alpha->Row(y);
    for (int x = 0; x < w && a; ++x)
      if (a[x] != 0 && a[x] != 255) {
        partial = true;
        break;
      }
  }
  if (!partial) return;
  if (bmp.PixelFormat() != ie24RGB) bmp.ConvertTo(ie24RGB);
  if (bmp.PixelFormat() != ie24RGB) return;
  const uint32_t br = uint32_t(background) & 0xFF, bg = (uint32_t(background) >> 8) & 0xFF,
                 bb = (uint32_t(background) >> 16) & 0xFF;
  std::vector<uint8_t> a(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const uint8_t* ar = alpha->Row(y);
    if (!ar) return;
    std::copy(ar, ar + w, a.begin());
    TRGB* row = reinterpret_cast<TRGB*>(bmp.Row(y));
    if (!row) return;
    for (int x = 0; x < w; ++x) {
      const uint32_t al = a[size_t(x)];
      if (al == 0 || al == 255) continue;
      auto mix = [al](uint32_t c, uint32_t b) { return uint8_t((c * al + b * (255 - al) + 127) / 255); };
      row[x] = TRGB{mix(row[x].b, bb), mix(row[x].g, bg), mix(row[x].r, br)};
    }
  }
}
}  // namespace

void TImageSteps::FlattenAlpha() {
  if (!state_.FlattenAlpha || !state_.SourceHasAlpha) return;
  switch (state_.OutputType) {
    case ioGIF:
      if (TIEBitmap* bmp = images_.WorkingBitmap()) MatPartialAlpha(*bmp, images_.Working.Background);
      return;
    case ioTIFF:
    case ioICO:
    case ioCUR:
    case ioPNG:
    case ioTGA:
    case ioPSD: return;
    default: break;
  }
  TIEBitmap* bmp = images_.WorkingBitmap();
  if (bmp) bmp->RemoveAlphaChannel(true, images_.Working.Background);
}

int TImageSteps::PaletteColours() {
  TIEBitmap* bmp = images_.WorkingBitmap();
  const bool gif = state_.OutputType == ioGIF;
  const bool alpha = bmp && bmp->HasAlphaChannel() && (gif || !bmp->AlphaChannel()->Full());
  const TIOParamsVals& params = images_.WorkingIO.Params();
  int n = 0;
  if (gif) {
    n = 1 << std::clamp(params.BitsPerSample, 1, 8);
  } else if (kRangeColorMode.Contains(job_.ColorMode)) {
    switch (ColorModeTable()[size_t(job_.ColorMode)].Processing) {
      case cpGrayThen16:
      case cpColors16: n = 16; break;
      case cpGrayThen256:
      case cpColors256: n = 256; break;
      default: break;
    }
  }
  // A transparent pixel takes a palette entry of its own.
  if (alpha && n > 2) --n;
  return n < 3 ? 0 : n;
}

void TImageSteps::DitherPalette() {
  // What the writer will reduce to a palette (a GIF, or a palette mode
  // whose colours resizing or composition added to) is reduced here, with
  // the error diffused, so that the writer finds every colour in its table.
  if (!job_.Dither) return;
  const int n = PaletteColours();
  TIEBitmap* bmp = images_.WorkingBitmap();
  if (n == 0 || !bmp || bmp->IsEmpty() || bmp->PixelFormat() != ie24RGB) return;
  if (IECountColoursUpTo(bmp, n) <= n) return;
  // The pixels change in place; the alpha channel stays as it is.
  IEReduceColors(bmp, n, nullptr, {}, true);
}

void TImageSteps::Resolution() {
  if (!job_.SetDpi) return;
  Params().SetDpiX(job_.Dpi);
  Params().SetDpiY(job_.Dpi);
}

}  // namespace lumora

namespace lumora {

// PDF writer codes (PdfCompression): 0 none, 2 CCITT Group 4 for one-bit
// pages (colour pages uncompressed), 4 JPEG for colour pages (CCITT Group 3
// for one-bit ones), 5 LZW.
namespace {
constexpr uint8_t kPdfCodeNone = 0;
constexpr uint8_t kPdfCodeG4 = 2;
constexpr uint8_t kPdfCodeJpeg = 4;
constexpr uint8_t kPdfCodeLzw = 5;
constexpr int kPointsPerInch = 72;

// Whether the source was coded as a photograph (lossy), so that JPEG loses
// nothing a user kept.
bool PhotoSource(int sourceType) {
  switch (sourceType) {
    case ioJPEG:
    case ioJP2:
    case ioJ2K:
    case ioRAW:
    case ioHDP: return true;
    default: return false;
  }
}

int PointsOf(int pixels, int dpi) {
  if (dpi < 1) dpi = 300;
  const double pt = std::nearbyint(double(pixels) * kPointsPerInch / dpi);
  return int(std::clamp(pt, 1.0, 14400.0));  // the largest page a PDF viewer must show: 200 inches
}
}  // namespace

void TImageSteps::PdfOutput() {
  if (state_.OutputType != ioPDF) return;
  TIOParamsVals& p = Params();
  TIEBitmap* bmp = images_.WorkingBitmap();
  const bool oneBit = bmp && bmp->PixelFormat() == ie1g;
  switch (job_.PdfPage) {
    case kPdfPageA4:
      p.PdfPaperWidth = 595;
      p.PdfPaperHeight = 842;
      break;
    case kPdfPageLetter:
      p.PdfPaperWidth = 612;
      p.PdfPaperHeight = 792;
      break;
    case kPdfPageImage:
      if (bmp && !bmp->IsEmpty()) {
        p.PdfPaperWidth = PointsOf(bmp->Width(), p.DpiX());
        p.PdfPaperHeight = PointsOf(bmp->Height(), p.DpiY());
      }
      break;
    default: break;
  }
  const bool palette = job_.ColorMode == kColorGray16 || job_.ColorMode == kColor16 || job_.ColorMode == kColor256;
  int coding = job_.PdfCompressionIndex;
  if (coding == kPdfCompressionAuto)
    coding = oneBit ? kPdfCompressionG4
                    : (PhotoSource(state_.SourceType) && !palette ? kPdfCompressionJpeg : kPdfCompressionLzw);
  switch (coding) {
    case kPdfCompressionNone: p.PdfCompression = kPdfCodeNone; break;
    case kPdfCompressionJpeg:
      p.PdfCompression = kPdfCodeJpeg;
      if (int q = job_.JpegQuality(); q >= 0) p.JpegQuality = q;
      p.JpegColorSpace = job_.ColorMode == kColorGray256 ? 1 : 2;
      break;
    case kPdfCompressionLzw: p.PdfCompression = kPdfCodeLzw; break;
    case kPdfCompressionG4: p.PdfCompression = kPdfCodeG4; break;
    default: break;
  }
}

}  // namespace lumora
