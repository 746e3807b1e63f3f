// Camera RAW files developed by LibRaw: the metadata into the parameters,
// then the embedded preview, a half-size or a full development into the
// bitmap.
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "codecs/jpeg/jpeg.h"
#include "codecs/raw/raw.h"
#include "codecs/raw/raw_stream.h"
#include "image/ioparams.h"
#include "proc/rotate.h"

namespace lumora {

namespace {

using rawdetail::TRawDataStream;

// Develops a camera RAW file with LibRaw and delivers the image upright. ReadRawStream opens the
// file, checks the declared sizes, fills the parameters and stops there when no pixels are wanted.
// Otherwise it may try the embedded preview, and falls back to unpacking, processing and copying
// the result into the bitmap. One LibRaw object carries the state from step to step, so their
// order matters. Errors of the development go to progress.Abort, while a preview that fails is
// dropped silently.
std::string Reason(const std::string& text) { return "camera RAW: " + text; }
std::string LibraryReason(int code) { return Reason(libraw_strerror(code)); }

// What the library's callbacks see.
struct TRawSession {
  TProgressRec* progress = nullptr;
  int dataErrors = 0;
};

// LibRaw calls this as its stages advance, so a cancel takes effect at the next call, not at once.
int OnProgress(void* data, enum LibRaw_progress stage, int /*iteration*/, int /*expected*/) {
  auto* session = static_cast<TRawSession*>(data);
  TProgressRec& progress = *session->progress;
  if (progress.Aborted()) return 1;  // the library stops with LIBRAW_CANCELLED_BY_CALLBACK
  // The stages are single bits in processing order.
  int index = 0;
  // The position of the stage's bit is the measure: stage 1 << 12 gives index 12 and 12 * 100 / 24
  // = 50 percent. Bits from 24 up would reach 100 or more, so the cap at 99 leaves the final 100
  // to the end of ReadRawStream.
  for (unsigned v = unsigned(stage); v > 1; v >>= 1) ++index;
  progress.ReportPercent(std::min(99, index * 100 / 24));
  return 0;
}

void OnDataError(void* data, const char* /*file*/, const int /*offset*/) {
  ++static_cast<TRawSession*>(data)->dataErrors;
}

// LibRaw's flip codes 5 and 6 are the quarter turns; 3 is a half turn and keeps the sides as they
// are.
bool FlipSwapsSides(int flip) { return flip == 5 || flip == 6; }

// The developed size, upright: the output size corrected for non-square
// pixels, sides swapped for a quarter turn.
void DevelopedSize(const libraw_data_t& d, int& width, int& height) {
  double w = d.sizes.width, h = d.sizes.height;
  const double aspect = d.sizes.pixel_aspect;
  // One side is stretched and the other kept, so no samples are lost: 4000 x 1500 with aspect 0.5
  // becomes 4000 x 3000. An aspect of zero or less counts as square.
  if (aspect > 0 && std::fabs(aspect - 1.0) > 1e-6) {
    if (aspect < 1)
      h = h / aspect;
    else
      w = w * aspect;
  }
  width = int(w + 0.5);
  height = int(h + 0.5);
  // Swapped last, because the aspect refers to the sensor's own axes.
  if (FlipSwapsSides(d.sizes.flip)) std::swap(width, height);
}

// strnlen stops at the capacity, so an array filled without a closing zero is not read past its
// end.
std::string Trimmed(const char* text, size_t capacity) {
  std::string s(text, strnlen(text, capacity));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

std::string ExifDateText(time_t stamp) {
  // A stamp of zero or less counts as no date and gives an empty text.
  if (stamp <= 0) return std::string();
  struct tm t;
  // The library made the stamp from the file's local date and time.
  if (!localtime_r(&stamp, &t)) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

void FillParams(const libraw_data_t& d, TIOParamsVals& params) {
  int width = 0, height = 0;
  DevelopedSize(d, width, height);
  // Both pairs start at the full size. A preview or half-size load later replaces Width and Height
  // alone, which keeps the full size in the stored pair.
  params.Width = params.StoredWidth = width;
  params.Height = params.StoredHeight = height;
  params.BitsPerSample = params.NativePixelFormat ? 16 : 8;
  params.SamplesPerPixel = 3;
  params.SetDpiX(IEDefaultDpiX);
  params.SetDpiY(IEDefaultDpiY);
  params.SetImageCount(int(d.idata.raw_count > 0 ? d.idata.raw_count : 1));
  params.FreeColorMap();

  const std::string make = Trimmed(d.idata.make, sizeof d.idata.make);
  const std::string model = Trimmed(d.idata.model, sizeof d.idata.model);
  params.RawCamera = make.empty() ? model : model.empty() ? make : make + " " + model;

  params.ExifPresent = true;
  params.ExifMake = make;
  params.ExifModel = model;
  // The pixels are delivered upright.
  params.SetOrientation(1);
  params.ExifImageDescription = Trimmed(d.other.desc, sizeof d.other.desc);
  params.ExifArtist = Trimmed(d.other.artist, sizeof d.other.artist);
  params.ExifSoftware = Trimmed(d.idata.software, sizeof d.idata.software);
  const std::string date = ExifDateText(d.other.timestamp);
  params.ExifDateTime = params.ExifDateTimeOriginal = date;
  // Zero here means the value is not known; the setter is then skipped and the parameter keeps
  // what it held.
  if (d.other.shutter > 0) params.SetExifExposureTime(d.other.shutter);
  if (d.other.aperture > 0) params.SetExifFNumber(d.other.aperture);
  if (d.other.focal_len > 0) params.SetExifFocalLength(d.other.focal_len);
  // The upper bound keeps the speed within the 16 bits of EXIF's ISO field; a fraction is cut off.
  if (d.other.iso_speed > 0 && d.other.iso_speed < 65536) params.ExifISOSpeedRatings[0] = int(d.other.iso_speed);
  params.SetExifPixelXDimension(width);
  params.SetExifPixelYDimension(height);
}

// The library's settings for a development.
void SetDevelopment(LibRaw& raw, const TIOParamsVals& params, bool halfSize) {
  libraw_output_params_t& o = raw.imgdata.params;
  o.output_color = 1;  // sRGB primaries
  // LibRaw takes the inverse of the power first and then the slope of the linear part near black.
  o.gamm[0] = 1 / 2.4;  // and the sRGB curve
  o.gamm[1] = 12.92;
  o.output_bps = params.NativePixelFormat ? 16 : 8;
  o.half_size = halfSize ? 1 : 0;
  o.user_qual = params.RawQuickInterpolate ? 0 : 3;
  o.four_color_rgb = params.RawFourColorRGB ? 1 : 0;
  // The library's switch turns the adjustment off, hence the reversed values.
  o.no_auto_bright = params.RawAutoAdjustColors ? 0 : 1;
  o.use_auto_wb = params.RawUseAutoWB ? 1 : 0;
  o.use_camera_wb = params.RawUseCameraWB ? 1 : 0;
  // A brightness that is not finite or not above zero leaves the library's own setting in place.
  if (std::isfinite(params.RawBrightness) && params.RawBrightness > 0)
    o.bright = float(std::min(params.RawBrightness, 16.0));
  // Red and blue scales on the chosen multipliers (a computed balance has
  // none yet and is left alone).
  const double red = params.RawRedScale, blue = params.RawBlueScale;
  // The two factors are accepted or ignored as a pair: red 1.2 with blue 0 counts as not scaled.
  const bool scaled = std::isfinite(red) && std::isfinite(blue) && red > 0 && blue > 0 && red <= 16 && blue <= 16 &&
                      (red != 1.0 || blue != 1.0);
  if (scaled && !params.RawUseAutoWB) {
    const libraw_colordata_t& c = raw.imgdata.color;
    const bool camera = params.RawUseCameraWB && c.cam_mul[0] > 0 && c.cam_mul[1] > 0 && c.cam_mul[2] > 0;
    const float* base = camera ? c.cam_mul : c.pre_mul;
    if (base[0] > 0 && base[1] > 0 && base[2] > 0) {
      o.user_mul[0] = float(base[0] * red);
      o.user_mul[1] = base[1];
      o.user_mul[2] = float(base[2] * blue);
      o.user_mul[3] = base[3] > 0 ? base[3] : base[1];
    }
  }
  const int shot = params.ImageIndex();
  if (shot > 0 && unsigned(shot) < raw.imgdata.idata.raw_count) o.shot_select = unsigned(shot);
}

// Images made by LibRaw must be released by its own function, so this serves as the deleter of
// TProcessedImage.
void FreeImage(libraw_processed_image_t* image) {
  if (image) LibRaw::dcraw_clear_mem(image);
}
using TProcessedImage = std::unique_ptr<libraw_processed_image_t, decltype(&FreeImage)>;

// Copies a developed bitmap (8 or 16 bits, 1 or 3 colours, red first) into
// bitmap as ie24RGB or ieRGB48.
bool CopyDeveloped(const libraw_processed_image_t& image, TIEBitmap& bitmap, bool native, TProgressRec& progress) {
  const int w = image.width, h = image.height, colors = image.colors, bits = image.bits;
  // The loops below handle just these layouts; another colour count or depth would make them
  // misread the rows.
  if (w <= 0 || h <= 0 || (colors != 1 && colors != 3) || (bits != 8 && bits != 16)) {
    progress.Abort(Reason("unexpected developed image"));
    return false;
  }
  const TIEPixelFormat format = native ? ieRGB48 : ie24RGB;
  if (!bitmap.Allocate(w, h, format)) {
    progress.Abort(Reason("out of memory"));
    return false;
  }
  // LibRaw's rows follow each other without padding, so the stride is the plain product: 100
  // pixels of 3 colours at 16 bits take 600 bytes.
  const size_t rowBytes = size_t(w) * size_t(colors) * size_t(bits / 8);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = image.data + size_t(y) * rowBytes;
    uint8_t* dst = bitmap.Row(y);
    if (bits == 8) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = src + size_t(x) * size_t(colors);
        // A single-colour image repeats its one sample in all three channels.
        const uint8_t r = s[0], g = colors == 3 ? s[1] : s[0], b = colors == 3 ? s[2] : s[0];
        if (native) {
          uint16_t* d = reinterpret_cast<uint16_t*>(dst) + size_t(x) * 3;
          // The factor 257 spreads 8 bits over the whole 16-bit range: 255 * 257 = 65535, where a
          // shift by 8 would end at 65280.
          d[0] = uint16_t(r * 257);
          d[1] = uint16_t(g * 257);
          d[2] = uint16_t(b * 257);
        } else {
          uint8_t* d = dst + size_t(x) * 3;
          // ie24RGB rows hold blue first, while ieRGB48 rows hold red first.
          d[0] = b;
          d[1] = g;
          d[2] = r;
        }
      }
    } else {
      const uint16_t* s16 = reinterpret_cast<const uint16_t*>(src);
      for (int x = 0; x < w; ++x) {
        const uint16_t* s = s16 + size_t(x) * size_t(colors);
        const uint16_t r = s[0], g = colors == 3 ? s[1] : s[0], b = colors == 3 ? s[2] : s[0];
        if (native) {
          uint16_t* d = reinterpret_cast<uint16_t*>(dst) + size_t(x) * 3;
          d[0] = r;
          d[1] = g;
          d[2] = b;
        } else {
          uint8_t* d = dst + size_t(x) * 3;
          // Keeps the high byte without rounding: 65535 becomes 255 and 511 becomes 1.
          d[0] = uint8_t(b >> 8);
          d[1] = uint8_t(g >> 8);
          d[2] = uint8_t(r >> 8);
        }
      }
    }
  }
  return true;
}

// Decodes the embedded preview into bitmap, reduced by the JPEG decoder as
// far as the hint allows, and turns it upright. False (nothing reported)
// when there is no usable preview.
bool LoadPreview(LibRaw& raw, TIEBitmap& bitmap, const TIOParamsVals& params, int minWidth, int minHeight) {
  // The preview has to be unpacked before dcraw_make_mem_thumb can build an image from it.
  if (raw.unpack_thumb() != LIBRAW_SUCCESS) return false;
  int rc = 0;
  TProcessedImage thumb(raw.dcraw_make_mem_thumb(&rc), &FreeImage);
  if (!thumb || rc != LIBRAW_SUCCESS) return false;
  const int flip = raw.imgdata.sizes.flip;
  // The hint in the preview's own (sensor) orientation.
  const int wantW = FlipSwapsSides(flip) ? minHeight : minWidth;
  // With flip 6, a hint of 800 x 1200 upright asks for 1200 x 800 here.
  const int wantH = FlipSwapsSides(flip) ? minWidth : minHeight;
  bool ok = false;
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    TBorrowedMemoryStream stream(thumb->data, thumb->data_size);
    TIOParamsVals jp;
    // A parameter set of its own carries the wanted size to the JPEG codec, so the caller's params
    // stay untouched.
    jp.JpegLoadScale = 0;
    jp.Width = wantW;
    jp.Height = wantH;
    bool failed = false;
    std::string why;
    TProgressRec sub;
    // Failures land in local variables, not in the caller's progress, so a broken preview leads to
    // a development instead of an aborted load.
    sub.abortFlag = &failed;
    sub.abortReason = &why;
    try {
      ReadJpegStream(stream, nullptr, &bitmap, jp, sub, false, -1, /*readIcc=*/false, /*invertCMYK=*/false,
                     /*readMetadata=*/false, /*keepYCbCr=*/false, /*headerOnly=*/false);
    } catch (...) {
      failed = true;
    }
    ok = !failed && !bitmap.IsEmpty();
  } else if (thumb->type == LIBRAW_IMAGE_BITMAP) {
    TProgressRec quiet;
    bool failed = false;
    quiet.abortFlag = &failed;
    ok = CopyDeveloped(*thumb, bitmap, false, quiet);
  }
  // The decoded size can differ from the announced one, so it is checked again, still in sensor
  // orientation.
  if (!ok || bitmap.Width() < wantW || bitmap.Height() < wantH) return false;
  if (params.NativePixelFormat) bitmap.ConvertTo(ieRGB48);
  // The turn comes after the size check, which relies on unturned sides. Codes 5 and 6 are quarter
  // turns in opposite directions.
  switch (flip) {
    case 3: IERotate(&bitmap, 180); break;
    case 5: IERotate(&bitmap, 90); break;
    case 6: IERotate(&bitmap, -90); break;
    default: break;
  }
  return true;
}

// True when the preview the file announces is at least the hint's size and
// has the shape of the developed image (within 2 %).
bool PreviewFits(const libraw_data_t& d, int minWidth, int minHeight) {
  // The kind of preview is only known once it is unpacked.
  const libraw_thumbnail_t& t = d.thumbnail;
  int tw = t.twidth, th = t.theight;
  if (tw <= 0 || th <= 0) return false;
  if (FlipSwapsSides(d.sizes.flip)) std::swap(tw, th);
  if (tw < minWidth || th < minHeight) return false;
  int w = 0, h = 0;
  DevelopedSize(d, w, h);
  if (w <= 0 || h <= 0) return false;
  const double a = double(tw) / th, b = double(w) / h;
  // For a 6000 x 4000 image (1.5), a 1620 x 1080 preview passes, while 1600 x 1200 (1.333) differs
  // by more than 0.03 and fails.
  return std::fabs(a - b) <= 0.02 * b;
}

}  // namespace

void ReadRawStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress) {
  // The two options keep LibRaw from installing its default handlers, which print to stderr.
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
  TRawSession session;
  session.progress = &progress;
  raw->set_progress_handler(&OnProgress, &session);
  raw->set_dataerror_handler(&OnDataError, &session);
  raw->imgdata.params.max_raw_memory_mb = kRawMaxMemoryMB;
  raw->imgdata.params.use_camera_wb = params.RawUseCameraWB ? 1 : 0;

  TRawDataStream data(stream);
  if (data.size() <= 0) {
    progress.Abort(Reason("empty file"));
    return;
  }
  int rc = raw->open_datastream(&data);
  if (rc != LIBRAW_SUCCESS) {
    progress.Abort(LibraryReason(rc));
    return;
  }
  const libraw_data_t& d = raw->imgdata;
  // Widened before multiplying, since the product of two 16-bit sides can exceed an int.
  const int64_t rawPixels = int64_t(d.sizes.raw_width) * d.sizes.raw_height;
  int width = 0, height = 0;
  DevelopedSize(d, width, height);
  if (rawPixels <= 0 || width <= 0 || height <= 0) {
    progress.Abort(Reason("no image in the file"));
    return;
  }
  if (rawPixels > kRawMaxPixels || int64_t(width) * height > kRawMaxPixels) {
    progress.Abort(Reason("image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")"));
    return;
  }
  // An image of 24,000,000 pixels needs at least 1,500,000 bytes of file. Small images skip the
  // test, as strong compression can be genuine there.
  if (rawPixels > kRawFreePixels && rawPixels > data.size() * kRawMaxPixelsPerByte) {
    progress.Abort(Reason("the file is too short for the image it declares"));
    return;
  }
  // Comes after the checks, so a refused file leaves params unchanged.
  FillParams(d, params);
  if (parametersOnly || !bitmap) return;

  const int minWidth = params.LoadMinWidth, minHeight = params.LoadMinHeight;
  const bool hinted = minWidth > 0 && minHeight > 0;
  if (hinted && PreviewFits(d, minWidth, minHeight)) {
    if (LoadPreview(*raw, *bitmap, params, minWidth, minHeight)) {
      params.Width = bitmap->Width();
      params.Height = bitmap->Height();
      return;
    }
    // LoadPreview may fail after it has put pixels into the bitmap; they must not remain if the
    // development fails too.
    bitmap->FreeImage();
  }
  // For a 6000 x 4000 image, a hint of 2000 x 2000 allows half size (3000 x 2000), but 2000 x 2001
  // needs the full development. Integer division rounds odd sides down, which errs towards full
  // size.
  const bool half = hinted && params.RawHalfSize && width / 2 >= minWidth && height / 2 >= minHeight;
  SetDevelopment(*raw, params, half);

  rc = raw->unpack();
  if (rc != LIBRAW_SUCCESS) {
    progress.Abort(LibraryReason(rc));
    return;
  }
  // Catches a cancel that came after the last callback, before the costly processing starts.
  if (progress.Aborted()) return;
  rc = raw->dcraw_process();
  if (rc != LIBRAW_SUCCESS) {
    progress.Abort(LibraryReason(rc));
    return;
  }
  TProcessedImage image(raw->dcraw_make_mem_image(&rc), &FreeImage);
  if (!image || rc != LIBRAW_SUCCESS) {
    // A null image with a success code would give a meaningless message, so it is reported as lack
    // of memory.
    progress.Abort(LibraryReason(rc != LIBRAW_SUCCESS ? rc : LIBRAW_UNSUFFICIENT_MEMORY));
    return;
  }
  // The memory image is a separate allocation and survives this call, but d must not be read
  // afterwards because the library's data is reset.
  raw->recycle();  // the library's working buffers go before the copy is made
  if (!CopyDeveloped(*image, *bitmap, params.NativePixelFormat, progress)) return;
  params.Width = bitmap->Width();
  params.Height = bitmap->Height();
  // The full development's real size replaces the size predicted by DevelopedSize; a half-size
  // result must not, or the full size would be lost.
  if (!half) {
    params.StoredWidth = params.Width;
    params.StoredHeight = params.Height;
  }
  progress.ReportPercent(100);
}

}  // namespace lumora
