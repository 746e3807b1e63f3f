// DICOM files through GDCM: the header elements into the parameters, one
// frame of the decoded pixel data into the bitmap.
#include <gdcmAttribute.h>
#include <gdcmByteValue.h>
#include <gdcmDataElement.h>
#include <gdcmDataSet.h>
#include <gdcmDataSetHelper.h>
#include <gdcmImage.h>
#include <gdcmImageApplyLookupTable.h>
#include <gdcmImageReader.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "codecs/dicom/dicom.h"
#include "codecs/dicom/dicom_stream.h"
#include "codecs/dicom/dicom_walk.h"
#include "image/ioparams.h"

namespace lumora {

namespace {

using dicomdetail::TStreamBuffer;

std::string Reason(const std::string& text) { return "DICOM: " + text; }

// The library writes its warnings and errors to the terminal unless told not
// to.
void QuietLibrary() {
  // The trace switches are global to the library, so they are set once per process, even when
  // several threads load at the same time.
  static std::once_flag once;
  std::call_once(once, [] {
    gdcm::Trace::SetDebug(false);
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
  });
}

constexpr uint16_t kGroupImage = 0x0028;
const gdcm::Tag kPixelData(0x7fe0, 0x0010);

// The text of an element (string VRs), without the padding blank or zero.
std::string ElementText(const gdcm::DataSet& ds, uint16_t group, uint16_t element) {
  const gdcm::Tag tag(group, element);
  if (!ds.FindDataElement(tag)) return std::string();
  // There is no byte value when the element holds something other than plain bytes, such as a
  // sequence; that reads as empty text, just like a missing element.
  const gdcm::ByteValue* bv = ds.GetDataElement(tag).GetByteValue();
  if (!bv || bv->GetLength() == 0) return std::string();
  // The length comes from the file, so the copy is capped at 1024 bytes.
  std::string s(bv->GetPointer(), std::min<size_t>(bv->GetLength(), 1024));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The numbers of a multi-valued decimal or integer string ("1.5\2").
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  size_t start = 0;
  // Using <= lets an empty item at the end of the text be visited too; the pass ends because start
  // moves beyond the size. At most 16 numbers are collected, whatever the length of the text.
  while (start <= text.size() && out.size() < 16) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    char* stop = nullptr;
    const double v = std::strtod(item.c_str(), &stop);
    // Items that are not numbers, and infinities or NaN, are dropped without a placeholder, so an
    // index into the result counts valid numbers and not positions in the text.
    if (stop != item.c_str() && std::isfinite(v)) out.push_back(v);
    start = end + 1;
  }
  return out;
}

// Returns the element's first value, or `missing` when the element is absent or empty. The
// presence test comes first so that the caller's default is used instead of whatever an unset
// attribute holds.
template <uint16_t Group, uint16_t Element>
int UnsignedShort(const gdcm::DataSet& ds, int missing) {
  gdcm::Attribute<Group, Element> a;
  const gdcm::Tag tag(Group, Element);
  if (!ds.FindDataElement(tag) || ds.GetDataElement(tag).IsEmpty()) return missing;
  a.SetFromDataSet(ds);
  return int(a.GetValue());
}

// What the header says about the image.
struct THeader {
  int width = 0, height = 0, frames = 1, samples = 1, bitsAllocated = 0, bitsStored = 0;
  std::vector<double> spacing, centres, widths;
};

THeader ReadHeader(const gdcm::DataSet& ds) {
  THeader h;
  h.height = UnsignedShort<kGroupImage, 0x0010>(ds, 0);
  h.width = UnsignedShort<kGroupImage, 0x0011>(ds, 0);
  h.samples = UnsignedShort<kGroupImage, 0x0002>(ds, 1);
  h.bitsAllocated = UnsignedShort<kGroupImage, 0x0100>(ds, 0);
  // Without a bits stored element, all allocated bits are taken as used.
  h.bitsStored = UnsignedShort<kGroupImage, 0x0101>(ds, h.bitsAllocated);
  const std::vector<double> frames = Numbers(ElementText(ds, kGroupImage, 0x0008));
  // The frame count is a decimal text, not a binary number. The upper bound keeps the cast to int
  // within range; an absent or unusable count leaves the default of one frame.
  if (!frames.empty() && frames[0] >= 1 && frames[0] < 1e9) h.frames = int(frames[0]);
  h.spacing = Numbers(ElementText(ds, kGroupImage, 0x0030));
  h.centres = Numbers(ElementText(ds, kGroupImage, 0x1050));
  h.widths = Numbers(ElementText(ds, kGroupImage, 0x1051));
  return h;
}

void FillParams(const THeader& h, const gdcm::File& file, TIOParamsVals& params) {
  params.Width = params.StoredWidth = h.width;
  params.Height = params.StoredHeight = h.height;
  params.BitsPerSample = h.bitsStored;
  params.SamplesPerPixel = h.samples;
  params.SetImageCount(h.frames);
  params.FreeColorMap();
  // Pixel spacing: row spacing (vertical), column spacing (horizontal), mm.
  if (h.spacing.size() >= 2 && h.spacing[0] > 0 && h.spacing[1] > 0) {
    // 25.4 mm per inch divided by the spacing gives dots per inch: 0.254 mm is 100 dpi. The cap of
    // 1e6 keeps tiny spacings within the range of int. The horizontal resolution takes the second
    // number because the first is the distance between rows.
    params.SetDpiX(int(std::lround(std::min(1e6, 25.4 / h.spacing[1]))));
    params.SetDpiY(int(std::lround(std::min(1e6, 25.4 / h.spacing[0]))));
  } else {
    params.SetDpiX(IEDefaultDpiX);
    params.SetDpiY(IEDefaultDpiY);
  }
  // Tags from an earlier read into the same params would otherwise remain in front of the new
  // ones.
  params.DicomTags.clear();
  const gdcm::DataSet& ds = file.GetDataSet();
  for (const gdcm::DataElement& de : ds.GetDES()) {
    const gdcm::Tag& tag = de.GetTag();
    if (tag == kPixelData) continue;
    gdcm::VR vr = de.GetVR();
    // Files with implicit value representations do not store the type of an element, so it is
    // looked up from the tag and its data set.
    if (vr == gdcm::VR::INVALID) vr = gdcm::DataSetHelper::ComputeVR(file, ds, tag);
    if (vr & gdcm::VR::SQ) continue;
    const gdcm::ByteValue* bv = de.GetByteValue();
    if (bv && bv->GetLength() > 65536) continue;
    TIEDicomTag t;
    t.Group = tag.GetGroup();
    t.Element = tag.GetElement();
    const char* name = gdcm::VR::GetVRString(vr);
    // A type without a two-letter name is recorded as UN. An element without bytes is still
    // listed, with empty data.
    t.VR = name && std::char_traits<char>::length(name) == 2 ? name : "UN";
    if (bv) t.Data.assign(bv->GetPointer(), bv->GetPointer() + bv->GetLength());
    params.DicomTags.push_back(std::move(t));
  }
}

// Refusals from the header before anything is decoded.
bool CheckLimits(const THeader& h, int64_t fileBytes, TProgressRec& progress) {
  if (h.width <= 0 || h.height <= 0) {
    progress.Abort(Reason("no image size in the file"));
    return false;
  }
  const int64_t pixels = int64_t(h.width) * h.height;
  // Allocated bits are rounded up to whole bytes, so 12 bits count as 2. The max calls keep a zero
  // sample count or depth from turning the product into 0 and passing the limits.
  const int64_t bytes = pixels * h.frames * std::max(1, h.samples) * std::max(1, (h.bitsAllocated + 7) / 8);
  if (pixels > kDicomMaxPixels || bytes > kDicomMaxBytes) {
    progress.Abort(Reason("image too large (" + std::to_string(h.width) + " x " + std::to_string(h.height) + " x " +
                          std::to_string(h.frames) + ")"));
    return false;
  }
  // Small images skip the ratio test, because a very uniform picture may compress strongly. Above
  // 64 MiB, a file of 100,000 bytes may declare at most 102,400,000 decoded bytes.
  if (bytes > kDicomFreeBytes && bytes > fileBytes * kDicomMaxBytesPerByte) {
    progress.Abort(Reason("the file is too short for the image it declares"));
    return false;
  }
  return true;
}

// One stored sample of a gray frame as an integer: the bits stored, taken
// below the high bit, sign-extended for signed data.
struct TSampleReader {
  const uint8_t* data = nullptr;
  int bytes = 1;  // 1, 2 or 4
  int shift = 0;
  int bits = 8;
  bool isSigned = false;
  int64_t operator()(size_t i) const {
    uint32_t v;
    // The sample is put together byte by byte, low byte first, so the data needs no alignment.
    if (bytes == 1)
      v = data[i];
    else if (bytes == 2)
      v = uint32_t(data[2 * i]) | (uint32_t(data[2 * i + 1]) << 8);
    else
      v = uint32_t(data[4 * i]) | (uint32_t(data[4 * i + 1]) << 8) | (uint32_t(data[4 * i + 2]) << 16) |
          (uint32_t(data[4 * i + 3]) << 24);
    v >>= shift;
    // Shifting a 32-bit number by 32 is undefined, hence the separate case for a full-width mask.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    v &= mask;
    // If the top stored bit is set, the value is moved down by one full range: with 12 bits, 0xFFF
    // becomes 4095 - 4096 = -1.
    if (isSigned && bits < 64 && (v >> (bits - 1)) & 1) return int64_t(v) - (int64_t(1) << bits);
    return int64_t(v);
  }
};

bool HostIsLittleEndian() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t*>(&one) == 1;
}

// Turns one gray frame into ie16g with the stored values, or into ie8g through rescale and a
// display mapping. DecodePixels has already checked that the frame is complete and that samples
// take 8, 16 or 32 bits.
void DecodeGray(const uint8_t* frame, const THeader& h, const gdcm::PixelFormat& pf, const gdcm::Image& image,
                bool monochrome1, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TSampleReader read;
  read.data = frame;
  read.bytes = pf.GetBitsAllocated() <= 8 ? 1 : pf.GetBitsAllocated() <= 16 ? 2 : 4;
  read.bits = std::clamp(int(pf.GetBitsStored()), 1, read.bytes * 8);
  const int highBit = int(pf.GetHighBit());
  // The shift drops the bits below the stored ones: 12 bits with high bit 11 need none, with high
  // bit 15 they need 4. The clamp keeps a contradictory high bit from shifting past the sample.
  read.shift = std::clamp(highBit + 1 - read.bits, 0, read.bytes * 8 - read.bits);
  read.isSigned = pf.GetPixelRepresentation() == 1;
  const size_t count = size_t(h.width) * size_t(h.height);
  const int w = h.width;

  if (params.NativePixelFormat) {
    if (!bitmap.Allocate(h.width, h.height, ie16g)) {
      progress.Abort(Reason("out of memory"));
      return;
    }
    // For signed 12-bit data the offset is 2048, so -2048..2047 becomes 0..4095, and MONOCHROME1
    // then mirrors that range through 4095 - v. Samples of up to 16 bits are not stretched; deeper
    // ones lose their low bits through `down`.
    const int64_t offset = read.isSigned ? (int64_t(1) << (read.bits - 1)) : 0;
    const int64_t top = (int64_t(1) << read.bits) - 1;
    const int down = std::max(0, read.bits - 16);
    for (int y = 0; y < h.height; ++y) {
      uint16_t* row = reinterpret_cast<uint16_t*>(bitmap.Row(y));
      for (int x = 0; x < w; ++x) {
        int64_t v = read(size_t(y) * size_t(w) + size_t(x)) + offset;
        if (monochrome1) v = top - v;
        row[x] = uint16_t(std::clamp<int64_t>(v >> down, 0, 65535));
      }
      progress.Report(y + 1, h.height);
    }
    return;
  }

  // A slope of zero would flatten the whole image to a single value, so it is treated like an
  // unusable one and replaced with 1.
  const double slope = std::isfinite(image.GetSlope()) && image.GetSlope() != 0 ? image.GetSlope() : 1.0;
  const double intercept = std::isfinite(image.GetIntercept()) ? image.GetIntercept() : 0.0;
  // The display mapping: a VOI window, the frame's range, or none.
  double centre = 0, width = 0;
  // Only the first window counts, and only with a width of at least 1, since the mapping divides
  // by width - 1.
  bool window = !h.centres.empty() && !h.widths.empty() && h.widths[0] >= 1;
  bool identity = false;
  if (window) {
    centre = h.centres[0];
    width = h.widths[0];
  } else if (read.bits <= 8 && slope == 1.0 && intercept == 0.0) {
    identity = true;
  } else {
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (size_t i = 0; i < count; ++i) {
      // The range is measured after the rescale, because the window is applied to rescaled values
      // as well.
      const double m = double(read(i)) * slope + intercept;
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
    // The range as a window whose linear function reaches 0 at the lowest
    // and 255 at the highest value.
    centre = (lo + hi) / 2 + 0.5;
    width = std::max(1.0, hi - lo + 1);
    window = true;
  }
  if (!bitmap.Allocate(h.width, h.height, ie8g)) {
    progress.Abort(Reason("out of memory"));
    return;
  }
  // Centre 40 and width 400 give low = -160 and high = 239. A value of 40 in between comes out as
  // (0.5 / 399 + 0.5) * 255, rounded to 128.
  const double low = centre - 0.5 - (width - 1) / 2, high = centre - 0.5 + (width - 1) / 2;
  for (int y = 0; y < h.height; ++y) {
    uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < w; ++x) {
      const int64_t v = read(size_t(y) * size_t(w) + size_t(x));
      int out;
      if (identity) {
        // Signed 8-bit samples move up by 128, so -128 becomes 0 and 127 becomes 255.
        out = int(read.isSigned ? v + 128 : v);
      } else {
        const double m = double(v) * slope + intercept;
        if (m <= low)
          out = 0;
        else if (m > high)
          out = 255;
        else
          out = width <= 1 ? 255 : int(std::lround(((m - (centre - 0.5)) / (width - 1) + 0.5) * 255));
      }
      out = std::clamp(out, 0, 255);
      row[x] = uint8_t(monochrome1 ? 255 - out : out);
    }
    progress.Report(y + 1, h.height);
  }
}

void DecodeColour(const uint8_t* frame, const THeader& h, const gdcm::PixelFormat& pf, bool planar, bool ybr,
                  TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  // The caller admits only 8 or 16 allocated bits here, so a wide sample takes two bytes.
  // NativePixelFormat has no effect on 8-bit colour, which stays ie24RGB.
  const bool wide = pf.GetBitsAllocated() > 8;
  const bool native = params.NativePixelFormat && wide;
  if (!bitmap.Allocate(h.width, h.height, native ? ieRGB48 : ie24RGB)) {
    progress.Abort(Reason("out of memory"));
    return;
  }
  const size_t plane = size_t(h.width) * size_t(h.height);
  const int bits = std::clamp(int(pf.GetBitsStored()), 1, wide ? 16 : 8);
  const int down = std::max(0, bits - 8);
  // `half` is the zero point of the two colour difference channels and `top` the largest sample:
  // 128 and 255 for 8 bits.
  const double half = double(1 << (bits - 1)), top = double((1 << bits) - 1);
  auto sample = [&](size_t pixel, int c) -> int {
    // Planar data stores each component as a full image, one after the other. With 100 pixels,
    // component 1 of pixel 5 is sample 105 there and sample 16 when interleaved.
    const size_t i = planar ? size_t(c) * plane + pixel : pixel * 3 + size_t(c);
    return wide ? int(frame[2 * i] | (frame[2 * i + 1] << 8)) : int(frame[i]);
  };
  for (int y = 0; y < h.height; ++y) {
    uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < h.width; ++x) {
      const size_t p = size_t(y) * size_t(h.width) + size_t(x);
      double r = sample(p, 0), g = sample(p, 1), b = sample(p, 2);
      if (ybr) {
        const double Y = r, cb = g - half, cr = b - half;
        // With 8 bits, Y = 100, cb = 128 and cr = 228 give centred differences of 0 and 100, so
        // red is 240, green 29 and blue 100 after rounding. Results can leave the sample range,
        // which the clamps below correct.
        r = Y + 1.402 * cr;
        g = Y - 0.344136 * cb - 0.714136 * cr;
        b = Y + 1.772 * cb;
      }
      const int R = int(std::clamp(std::lround(r), 0L, long(top)));
      const int G = int(std::clamp(std::lround(g), 0L, long(top)));
      const int B = int(std::clamp(std::lround(b), 0L, long(top)));
      if (native) {
        uint16_t* d = reinterpret_cast<uint16_t*>(row) + size_t(x) * 3;
        // Samples are moved to the top of the 16 bits, so 12-bit 4095 becomes 65520. This layout
        // is red first, while the 24-bit one below is blue first.
        d[0] = uint16_t(R << (16 - bits));
        d[1] = uint16_t(G << (16 - bits));
        d[2] = uint16_t(B << (16 - bits));
      } else {
        // Deeper samples keep their top 8 bits: with 12 bits, 4095 >> 4 is 255.
        row[3 * x] = uint8_t(B >> down);
        row[3 * x + 1] = uint8_t(G >> down);
        row[3 * x + 2] = uint8_t(R >> down);
      }
    }
    progress.Report(y + 1, h.height);
  }
}

// Transfer syntaxes whose decoder hands back RGB for YBR data.
bool CodecGivesRgb(const gdcm::TransferSyntax& ts) {
  // RLE is encapsulated but only packs bytes and does no colour conversion, so its YBR data still
  // has to be converted in DecodeColour.
  return ts.IsEncapsulated() && ts != gdcm::TransferSyntax::RLELossless;
}

void DecodePixels(gdcm::ImageReader& reader, const THeader& header, int64_t fileBytes, TIEBitmap& bitmap,
                  TIOParamsVals& params, TProgressRec& progress) {
  const gdcm::Image* image = &reader.GetImage();
  // The lookup filter owns the image it produces, and `image` may point to it until the end, so it
  // is declared for the whole function and not inside the palette branch.
  gdcm::ImageApplyLookupTable lut;
  gdcm::PhotometricInterpretation pi = image->GetPhotometricInterpretation();
  if (pi == gdcm::PhotometricInterpretation::PALETTE_COLOR) {
    lut.SetInput(*image);
    if (!lut.Apply()) {
      progress.Abort(Reason("bad palette"));
      return;
    }
    image = &lut.GetOutput();
    // After the palette is applied the pixels are no longer indices, so the interpretation must be
    // read again from the output.
    pi = image->GetPhotometricInterpretation();
  }
  const unsigned int* dims = image->GetDimensions();
  // Size, frames, samples and depth are now taken from the library's image, as the buffer follows
  // that layout; a palette image, for instance, has gained samples per pixel. The limits are
  // therefore checked a second time.
  THeader h = header;
  h.width = int(dims[0]);
  h.height = int(dims[1]);
  h.frames = image->GetNumberOfDimensions() >= 3 ? int(std::max(1u, dims[2])) : 1;
  const gdcm::PixelFormat& pf = image->GetPixelFormat();
  h.samples = pf.GetSamplesPerPixel();
  h.bitsAllocated = pf.GetBitsAllocated();
  if (!CheckLimits(h, fileBytes, progress)) return;
  const bool gray = h.samples == 1;
  if (!(gray && (h.bitsAllocated == 8 || h.bitsAllocated == 16 || h.bitsAllocated == 32)) &&
      !(h.samples == 3 && (h.bitsAllocated == 8 || h.bitsAllocated == 16))) {
    progress.Abort(Reason("unsupported pixel layout (" + std::to_string(h.samples) + " samples of " +
                          std::to_string(h.bitsAllocated) + " bits)"));
    return;
  }
  // Samples are assembled low byte first by the decoders, which matches the library's buffer only
  // on a little-endian machine.
  if (!HostIsLittleEndian()) {
    progress.Abort(Reason("unsupported machine byte order"));
    return;
  }
  const size_t frameBytes = size_t(h.width) * size_t(h.height) * size_t(h.samples) * size_t(h.bitsAllocated / 8);
  const size_t length = image->GetBufferLength();
  // This guarantees that every frame up to h.frames lies inside the buffer, so the frame offset
  // computed below stays in bounds once the index has been checked.
  if (length < frameBytes * size_t(h.frames)) {
    progress.Abort(Reason("pixel data shorter than the image"));
    return;
  }
  const int index = params.ImageIndex();
  if (index < 0 || index >= h.frames) {
    progress.Abort(Reason("frame " + std::to_string(index) + " does not exist (" + std::to_string(h.frames) +
                          " frames)"));
    return;
  }
  // The library delivers all frames at once. The buffer holds them all, although just one is
  // converted, which is why the limits count the bytes of every frame.
  std::vector<char> buffer(length);
  if (!image->GetBuffer(buffer.data())) {
    progress.Abort(Reason("the pixel data cannot be decoded"));
    return;
  }
  const uint8_t* frame = reinterpret_cast<const uint8_t*>(buffer.data()) + frameBytes * size_t(index);
  // The size of the decoded image replaces the one FillParams took from the header.
  params.Width = h.width;
  params.Height = h.height;
  if (gray) {
    DecodeGray(frame, h, pf, *image, pi == gdcm::PhotometricInterpretation::MONOCHROME1, bitmap, params, progress);
  } else {
    const bool ybr = (pi == gdcm::PhotometricInterpretation::YBR_FULL ||
                      pi == gdcm::PhotometricInterpretation::YBR_FULL_422) &&
                     !CodecGivesRgb(image->GetTransferSyntax());
    DecodeColour(frame, h, pf, image->GetPlanarConfiguration() == 1, ybr, bitmap, params, progress);
  }
}

}  // namespace

void ReadDicomStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                     TProgressRec& progress) {
  QuietLibrary();
  {
    const int64_t start = stream.Position(), total = stream.Size();
    // The library asserts on elements that run past the end of the file;
    // such files are refused here, before it sees them.
    const std::string why =
        dicomdetail::CheckDataSetStructure(stream, total > start ? total - start : 0, parametersOnly || !bitmap);
    if (!why.empty()) {
      progress.Abort(Reason(why));
      return;
    }
  }
  TStreamBuffer buffer(stream);
  const int64_t fileBytes = buffer.Length();
  std::istream in(&buffer);
  try {
    // A missing bitmap is treated as a parameter read. This path stops at the pixel data, so
    // nothing is decoded, and the limits still apply before params are filled.
    if (parametersOnly || !bitmap) {
      gdcm::Reader reader;
      reader.SetStream(in);
      if (!reader.ReadUpToTag(kPixelData)) {
        progress.Abort(Reason("not a DICOM file the library can read"));
        return;
      }
      const THeader h = ReadHeader(reader.GetFile().GetDataSet());
      if (!CheckLimits(h, fileBytes, progress)) return;
      FillParams(h, reader.GetFile(), params);
      return;
    }
    gdcm::ImageReader reader;
    reader.SetStream(in);
    // A header check before the library reads (and decodes) the pixel data.
    {
      // This separate reader consumes the same stream as `reader`, so an oversized image is
      // refused before Read loads its pixels.
      gdcm::Reader head;
      head.SetStream(in);
      if (!head.ReadUpToTag(kPixelData)) {
        progress.Abort(Reason("not a DICOM file the library can read"));
        return;
      }
      if (!CheckLimits(ReadHeader(head.GetFile().GetDataSet()), fileBytes, progress)) return;
    }
    // The header pass has moved the stream and may have left it in an end-of-file state. The state
    // is cleared before the seek, since a failed stream ignores it, and Read then starts at the
    // beginning.
    in.clear();
    in.seekg(0);
    if (!reader.Read()) {
      progress.Abort(Reason("not a DICOM image the library can read"));
      return;
    }
    const THeader h = ReadHeader(reader.GetFile().GetDataSet());
    FillParams(h, reader.GetFile(), params);
    DecodePixels(reader, h, fileBytes, *bitmap, params, progress);
    // The library fills pixel data that the file cuts short with zeros; the
    // rows decoded stay, and the load fails.
    if (!progress.Aborted() && buffer.CutShort()) progress.Abort(Reason("the file is cut short"));
  } catch (const std::bad_alloc&) {
    progress.Abort(Reason("out of memory"));
  } catch (const std::exception& e) {
    progress.Abort(Reason(e.what()));
  } catch (...) {
    progress.Abort(Reason("the library failed"));
  }
}

}  // namespace lumora
