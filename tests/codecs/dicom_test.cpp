// DICOM reader: files built by dcmtk (dump2dcm from a data set dump, img2dcm
// from a JPEG, dcmcrle / dcmcjpeg / dcmcjls for the compressed transfer
// syntaxes) read as dcmtk's dcm2pnm renders them (VOI window, min-max range,
// frames, MONOCHROME1 with a rescale, colour), the 16 bits kept, the header
// of a parameter read, the load bracket and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/dicom/dicom.h"
#include "image/ioparams.h"
#include "io/detect.h"
#include "io/formats.h"
#include "io/imageio.h"
#include "tests/codecs/png_jpeg_test_util.h"

namespace lumora {
namespace {

using codectest::Bytes;
using codectest::Progress;
using codectest::Quote;
using codectest::ReadFile;
using codectest::RunTool;
using codectest::WriteFile;

// Checks the DICOM reader against dcmtk, which both writes the input files and renders the
// reference pictures. A test describes an image as a TDataSet, MakeDicom turns it into a raw
// sample file and a text dump for dump2dcm, Read decodes the result into a Loaded, and
// DifferenceFromDcm2Pnm compares the bitmap with dcm2pnm's output. The frame index and the native
// format flag go into Loaded.params before the read. A refused file is reported through the
// progress record, so tests look at that before they touch pixels.
#define DICOM_NEED_DCMTK()      \
  LUMORA_NEED_TOOL("dump2dcm"); \
  LUMORA_NEED_TOOL("dcm2pnm")

// Inputs and results of one read. Tests take a fresh one for each file, so an abort flag or a
// frame index never carries over from an earlier case.
struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params;
  Progress progress;
};

// The stream borrows the bytes, so data must outlive the call, which a temporary from ReadFile
// does. Nothing is returned: success or failure shows in l.progress.
void Read(const Bytes& data, Loaded& l, bool parametersOnly = false) {
  TBorrowedMemoryStream in(data.data(), data.size());
  ReadDicomStream(in, &l.bitmap, l.params, parametersOnly, l.progress.rec);
}

// The image part of a data set, written by dump2dcm in explicit VR little
// endian with the samples given.
struct TDataSet {
  // These defaults give 24 * 16 * 2 = 768 bytes of pixel data in one gray frame; the truncation
  // tests rely on that being longer than the bytes they cut off.
  int width = 24, height = 16, frames = 1, samples = 1, bitsAllocated = 16, bitsStored = 12;
  bool isSigned = false;
  int planar = 0;
  std::string photometric = "MONOCHROME2";
  // Pasted into the dump just before the pixel data line, so each line needs its own newline at
  // the end.
  std::string extra;  // further dump lines
  // Sample c of pixel (x, y) of frame f, as stored.
  std::function<int(int f, int x, int y, int c)> value = [](int f, int x, int y, int) {
    // Frame 0 peaks at 23 * 150 + 15 * 37 = 4005; later frames pass 4095 and wrap, so the modulo
    // keeps each sample within the 12 stored bits.
    return (x * 150 + y * 37 + f * 500) % 4096;
  };
};

// Lays the samples out as the pixel data element stores them, frame after frame.
Bytes PixelBytes(const TDataSet& d) {
  Bytes out;
  const int bytes = d.bitsAllocated / 8;
  auto put = [&](int v) {
    // Low byte first, as the little endian transfer syntax needs: 0x0ABC becomes BC 0A. The cast
    // to unsigned keeps the shift well defined for a negative value.
    for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(unsigned(v) >> (8 * b)));
  };
  for (int f = 0; f < d.frames; ++f) {
    // Planar data holds a whole plane per channel inside each frame (RR.. GG.. BB..); otherwise
    // the channel loop is innermost and the bytes run RGBRGB.
    if (d.planar)
      for (int c = 0; c < d.samples; ++c)
        for (int y = 0; y < d.height; ++y)
          for (int x = 0; x < d.width; ++x) put(d.value(f, x, y, c));
    else
      for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
          for (int c = 0; c < d.samples; ++c) put(d.value(f, x, y, c));
  }
  // DICOM values have an even length, so an odd count, possible with 8-bit samples, gets one zero
  // byte of padding.
  if (out.size() % 2) out.push_back(0);
  return out;
}

// Writes the data set as dir/name and returns the file name ("" on failure).
std::string MakeDicom(const codectest::TempDir& dir, const std::string& name, const TDataSet& d) {
  // The dump names the raw file by path, so both must be on disk before dump2dcm runs. Calling
  // again with the same name overwrites all three files.
  const std::string raw = dir.File(name + ".raw"), dump = dir.File(name + ".dump"), out = dir.File(name);
  WriteFile(raw, PixelBytes(d));
  std::string text =
      "(0002,0010) UI =LittleEndianExplicit\n"
      "(0008,0016) UI =SecondaryCaptureImageStorage\n"
      "(0008,0018) UI 1.2.826.0.1.3680043.2.1125.7\n"
      "(0010,0010) PN Doe^John\n"
      "(0028,0002) US " + std::to_string(d.samples) + "\n"
      "(0028,0004) CS " + d.photometric + "\n";
  // Planar configuration has a meaning just for several samples per pixel, and a single-frame file
  // carries no frame count.
  if (d.samples > 1) text += "(0028,0006) US " + std::to_string(d.planar) + "\n";
  if (d.frames > 1) text += "(0028,0008) IS " + std::to_string(d.frames) + "\n";
  // The doubled backslash in C++ is one in the dump, where it separates two values: 0.5 between
  // rows, then 0.25 between columns. The high bit is one below the stored bits, 11 for 12-bit
  // samples.
  text += "(0028,0010) US " + std::to_string(d.height) + "\n" + "(0028,0011) US " + std::to_string(d.width) + "\n" +
          "(0028,0030) DS 0.5\\0.25\n" + "(0028,0100) US " + std::to_string(d.bitsAllocated) + "\n" +
          "(0028,0101) US " + std::to_string(d.bitsStored) + "\n" + "(0028,0102) US " +
          std::to_string(d.bitsStored - 1) + "\n" + "(0028,0103) US " + (d.isSigned ? "1" : "0") + "\n" + d.extra +
          "(7fe0,0010) " + (d.bitsAllocated > 8 ? "OW" : "OB") + " =" + raw + "\n";
  WriteFile(dump, Bytes(text.begin(), text.end()));
  if (RunTool("dump2dcm +te " + Quote(dump) + " " + Quote(out)) != 0) return std::string();
  return out;
}

// dcm2pnm's rendering of a file as 8-bit samples (PGM or PPM).
bool Dcm2Pnm(const std::string& file, const std::string& options, int& width, int& height, int& channels,
             Bytes& samples) {
  // With +op, dcm2pnm writes binary PGM or PPM with 8-bit samples.
  const std::string out = file + ".pnm";
  if (RunTool("dcm2pnm +op " + options + " " + Quote(file) + " " + Quote(out)) != 0) return false;
  const Bytes pnm = ReadFile(out);
  if (pnm.size() < 3) return false;
  size_t i = 0;
  std::string f[4];
  // Collects four tokens separated by white space: magic, width, height and maximum value. The
  // header is expected to hold no comment lines.
  for (int k = 0; k < 4; ++k) {
    while (i < pnm.size() && std::isspace(pnm[i])) ++i;
    while (i < pnm.size() && !std::isspace(pnm[i])) f[k] += char(pnm[i++]);
  }
  // Exactly one white space byte ends the header. Skipping more would swallow leading samples
  // whose value happens to be 10 or 32.
  ++i;
  channels = f[0] == "P5" ? 1 : 3;
  width = std::stoi(f[1]);
  height = std::stoi(f[2]);
  samples.assign(pnm.begin() + long(i), pnm.end());
  // A count that doesn't match the header, such as anything but 384 for 24 x 16 gray, makes the
  // rendering unusable.
  return samples.size() == size_t(width) * size_t(height) * size_t(channels);
}

// Largest difference between the bitmap (ie8g or ie24RGB) and dcm2pnm.
int DifferenceFromDcm2Pnm(TIEBitmap& b, const std::string& file, const std::string& options) {
  int w = 0, h = 0, channels = 0;
  Bytes ref;
  if (!Dcm2Pnm(file, options, w, h, channels, ref)) return -1;
  // 8-bit samples differ by 255 at most, so 1000 can't be mistaken for a pixel difference and
  // exceeds the limit of each caller.
  if (w != b.Width() || h != b.Height()) return 1000;
  // The reference decides the layout: one channel is gathered row by row through GetPixel8, three
  // go through RgbOf, so both sides have the same sample order.
  const Bytes ours = channels == 1 ? [&] {
    Bytes g;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) g.push_back(b.GetPixel8(x, y));
    return g;
  }()
                                   : codectest::RgbOf(b);
  return codectest::Compare(ours, ref).max;
}

// ---------------------------------------------------------------- gray

TEST(DicomRead, GrayAsDcm2PnmRendersIt) {
  DICOM_NEED_DCMTK();
  codectest::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(TDataSet&)> setup;
    int frame;
    const char* options;
  };
  // The options must ask dcm2pnm for what the reader does by itself: +Wi 1 applies the first
  // window stored in the file, +Wm stretches the minimum and maximum. dcm2pnm counts frames from 1
  // and the reader from 0, hence +F 2 beside index 1.
  const Case cases[] = {
      {"12 of 16 bits, VOI window", [](TDataSet& d) { d.extra = "(0028,1050) DS 1500\\900\n(0028,1051) DS 2000\\50\n"; },
       0, "+Wi 1"},
      {"12 of 16 bits, no window: min-max", [](TDataSet&) {}, 0, "+Wm"},
      {"second frame", [](TDataSet& d) { d.frames = 3; d.extra = "(0028,1050) DS 2000\n(0028,1051) DS 3000\n"; }, 1,
       "+Wi 1 +F 2"},
      {"signed CT values, rescale, MONOCHROME1",
       [](TDataSet& d) {
         d.isSigned = true;
         d.bitsStored = 16;
         d.photometric = "MONOCHROME1";
         // The values run from -6500 to 7200, within signed 16 bits. The mask keeps the two's
         // complement pattern, so -2000 is stored as 0xF830.
         d.value = [](int, int x, int y, int) { return (x * 400 - y * 300 - 2000) & 0xFFFF; };
         // The window applies after the rescale: a stored 1064 becomes 1064 * 1 - 1024 = 40, the
         // window's centre. MONOCHROME1 then shows low values bright.
         d.extra = "(0028,1050) DS 40\n(0028,1051) DS 400\n(0028,1052) DS -1024\n(0028,1053) DS 1\n";
       },
       0, "+Wi 1"},
      {"8 bits, no window", [](TDataSet& d) {
         d.bitsAllocated = d.bitsStored = 8;
         // The largest sum is 23 * 9 + 15 * 5 = 282, which the mask wraps to 26.
         d.value = [](int, int x, int y, int) { return (x * 9 + y * 5) & 255; };
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDataSet d;
    c.setup(d);
    const std::string file = MakeDicom(dir, "g.dcm", d);
    ASSERT_FALSE(file.empty());
    Loaded l;
    l.params.SetImageIndex(c.frame);
    Read(ReadFile(file), l);
    ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
    EXPECT_EQ(l.bitmap.PixelFormat(), ie8g);
    EXPECT_EQ(l.params.ImageCount(), d.frames);
    // One gray level of slack allows the two programs to round the window differently.
    EXPECT_LE(DifferenceFromDcm2Pnm(l.bitmap, file, c.options), 1);
  }
}

TEST(DicomRead, SixteenBitsKeptWhenAsked) {
  DICOM_NEED_DCMTK();
  codectest::TempDir dir;
  TDataSet d;
  // The frames differ by 500 at the same pixel, so decoding frame 0 in place of frame 1 would show
  // at (0, 0): 0 against 500.
  d.frames = 2;
  const std::string file = MakeDicom(dir, "n.dcm", d);
  ASSERT_FALSE(file.empty());
  Loaded l;
  l.params.NativePixelFormat = true;
  l.params.SetImageIndex(1);
  Read(ReadFile(file), l);
  ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
  ASSERT_EQ(l.bitmap.PixelFormat(), ie16g);
  // The grid includes (21, 15), where 3150 + 555 + 500 = 4205 has wrapped to 109.
  for (int y = 0; y < d.height; y += 5)
    for (int x = 0; x < d.width; x += 7) EXPECT_EQ(l.bitmap.GetPixel16(x, y), d.value(1, x, y, 0));
}

// The compressed transfer syntaxes decode to the same pixels.
TEST(DicomRead, CompressedTransferSyntaxes) {
  DICOM_NEED_DCMTK();
  codectest::TempDir dir;
  TDataSet d;
  d.extra = "(0028,1050) DS 2048\n(0028,1051) DS 4096\n";
  const std::string plain = MakeDicom(dir, "p.dcm", d);
  ASSERT_FALSE(plain.empty());
  Loaded reference;
  reference.params.NativePixelFormat = true;
  Read(ReadFile(plain), reference);
  ASSERT_FALSE(reference.progress.aborted) << reference.progress.reason;
  struct Tool {
    const char* tool;
    const char* options;
  };
  // All three encoders run losslessly here (+e1 picks lossless JPEG), which is why no difference
  // at all is accepted below.
  for (const Tool& t : {Tool{"dcmcrle", ""}, Tool{"dcmcjpeg", "+e1"}, Tool{"dcmcjls", ""}}) {
    SCOPED_TRACE(t.tool);
    // A missing encoder drops its own case and leaves the others running.
    if (!codectest::HaveTool(t.tool)) continue;
    const std::string packed = dir.File(std::string(t.tool) + ".dcm");
    ASSERT_EQ(RunTool(std::string(t.tool) + " " + t.options + " " + Quote(plain) + " " + Quote(packed)), 0);
    Loaded l;
    l.params.NativePixelFormat = true;
    Read(ReadFile(packed), l);
    ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
    ASSERT_EQ(l.bitmap.PixelFormat(), ie16g);
    // Keeping the worst difference gives one failure per encoder, not one per pixel.
    int worst = 0;
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x)
        worst = std::max(worst, std::abs(l.bitmap.GetPixel16(x, y) - reference.bitmap.GetPixel16(x, y)));
    EXPECT_EQ(worst, 0);
  }
}

// ---------------------------------------------------------------- colour

TEST(DicomRead, ColourAsDcm2PnmRendersIt) {
  DICOM_NEED_DCMTK();
  codectest::TempDir dir;
  // The channels peak at 230, 225 and 255, so nothing wraps in 8 bits, and they vary differently,
  // so swapped channels or axes show.
  auto rgb = [](int, int x, int y, int c) { return c == 0 ? x * 10 : c == 1 ? y * 15 : 255 - x * 5; };
  for (int planar : {0, 1}) {
    SCOPED_TRACE(planar ? "planar" : "interleaved");
    TDataSet d;
    d.samples = 3;
    d.bitsAllocated = d.bitsStored = 8;
    d.photometric = "RGB";
    d.planar = planar;
    d.value = rgb;
    const std::string file = MakeDicom(dir, "c.dcm", d);
    ASSERT_FALSE(file.empty());
    Loaded l;
    Read(ReadFile(file), l);
    ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
    ASSERT_EQ(l.bitmap.PixelFormat(), ie24RGB);
    // x * 10 = 50, y * 15 = 105 and 255 - x * 5 = 230, the same for both sample layouts.
    EXPECT_EQ(l.bitmap.GetPixel24(5, 7), MakeRGB(50, 105, 230));
    EXPECT_EQ(DifferenceFromDcm2Pnm(l.bitmap, file, ""), 0);
  }
  // A JPEG wrapped by img2dcm (YBR_FULL_422 in a JPEG transfer syntax).
  if (!codectest::HaveTool("img2dcm") || !codectest::HaveTool("cjpeg")) return;
  Bytes samples;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      samples.push_back(uint8_t(x * 5));
      samples.push_back(uint8_t(y * 7));
      samples.push_back(uint8_t(200 - x * 2));
    }
  WriteFile(dir.File("in.ppm"), codectest::Pnm(48, 32, 3, samples));
  ASSERT_EQ(RunTool("cjpeg -quality 95 " + Quote(dir.File("in.ppm")) + " > " + Quote(dir.File("in.jpg"))), 0);
  ASSERT_EQ(RunTool("img2dcm " + Quote(dir.File("in.jpg")) + " " + Quote(dir.File("jpeg.dcm"))), 0);
  Loaded l;
  Read(ReadFile(dir.File("jpeg.dcm")), l);
  ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
  ASSERT_EQ(l.bitmap.PixelFormat(), ie24RGB);
  // img2dcm wraps the JPEG data without encoding it again, so two decoders work on the same
  // stream; the slack covers their rounding in the inverse transform and colour conversion.
  EXPECT_LE(DifferenceFromDcm2Pnm(l.bitmap, dir.File("jpeg.dcm"), ""), 3);
}

// ---------------------------------------------------------------- parameters

TEST(DicomParams, HeaderOnly) {
  DICOM_NEED_DCMTK();
  codectest::TempDir dir;
  TDataSet d;
  d.frames = 4;
  const std::string file = MakeDicom(dir, "h.dcm", d);
  ASSERT_FALSE(file.empty());
  Loaded l;
  Read(ReadFile(file), l, true);
  ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
  EXPECT_TRUE(l.bitmap.IsEmpty());
  EXPECT_EQ(l.params.Width, 24);
  EXPECT_EQ(l.params.Height, 16);
  // The stored bits are reported, not the 16 allocated.
  EXPECT_EQ(l.params.BitsPerSample, 12);
  EXPECT_EQ(l.params.SamplesPerPixel, 1);
  EXPECT_EQ(l.params.ImageCount(), 4);
  // Pixel spacing 0.5 mm down, 0.25 mm across.
  EXPECT_EQ(l.params.DpiX(), 102);
  // The first spacing value is the distance between rows: 25.4 / 0.5 = 50.8 rounds to 51. Across,
  // 25.4 / 0.25 = 101.6 rounds to 102.
  EXPECT_EQ(l.params.DpiY(), 51);
  bool name = false, pixelData = false;
  for (const TIEDicomTag& t : l.params.DicomTags) {
    if (t.Group == 0x0010 && t.Element == 0x0010) {
      name = true;
      EXPECT_EQ(t.VR, "PN");
      EXPECT_EQ(std::string(t.Data.begin(), t.Data.end()), "Doe^John");
    }
    if (t.Group == 0x7fe0) pixelData = true;
  }
  EXPECT_TRUE(name);
  EXPECT_FALSE(pixelData);
}

TEST(DicomLoad, DetectionFileLoadAndPng) {
  DICOM_NEED_DCMTK();
  codectest::TempDir dir;
  const std::string file = MakeDicom(dir, "scan.dcm", TDataSet{});
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(DetectFileFormat(file, true), ioDICOM);
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  io.ReadParams(file);
  EXPECT_EQ(io.Params().FileType, ioDICOM);
  io.LoadFromFile(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(bitmap.Width(), 24);
  io.SaveToFile(dir.File("scan.png"));
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
}

// ---------------------------------------------------------------- bad input

TEST(DicomBadInput, RefusedWithAReason) {
  DICOM_NEED_DCMTK();
  codectest::TempDir dir;
  const Bytes good = ReadFile(MakeDicom(dir, "good.dcm", TDataSet{}));
  ASSERT_FALSE(good.empty());
  // A small image whose declared size is patched to 65535 x 65535.
  TDataSet small;
  const Bytes smallFile = ReadFile(MakeDicom(dir, "small.dcm", small));
  Bytes lying = smallFile;
  // Rows (0028,0010) US 16 and Columns (0028,0011) US 24 in explicit VR.
  for (size_t i = 0; i + 10 <= lying.size(); ++i) {
    // Matches an explicit VR element header: group 0028 and element 0010 or 0011, both little
    // endian, then the VR. Two length bytes follow, so the value sits at offsets 8 and 9, which
    // the loop bound keeps inside the file.
    if (lying[i] == 0x28 && lying[i + 1] == 0 && (lying[i + 2] == 0x10 || lying[i + 2] == 0x11) && lying[i + 3] == 0 &&
        lying[i + 4] == 'U' && lying[i + 5] == 'S') {
      lying[i + 8] = 0xFF;
      lying[i + 9] = 0xFF;
    }
  }
  Bytes notDicom(200, 0);
  // A DICOM file starts with 128 free bytes and then this mark, so the data looks right up to byte
  // 132 and holds just zeros after it.
  std::memcpy(notDicom.data() + 128, "DICM", 4);
  struct Case {
    const char* name;
    Bytes data;
    int frame;
  };
  // The cut takes 300 of the 768 bytes at the end of the file, so it falls inside the pixel data.
  // Index 3 asks a single-frame file for a fourth frame.
  const Case cases[] = {
      {"lying size", lying, 0},
      {"cut in the pixel data", Bytes(good.begin(), good.end() - 300), 0},
      {"only a preamble", notDicom, 0},
      {"frame past the end", good, 3},
      {"empty", Bytes(), 0},
  };
  for (const Case& c : cases) {
    Loaded l;
    l.params.SetImageIndex(c.frame);
    Read(c.data, l);
    EXPECT_TRUE(l.progress.aborted) << c.name;
    // rfind with position 0 can match just at the start, so this tests for a prefix.
    EXPECT_EQ(l.progress.reason.rfind("DICOM: ", 0), 0u) << c.name << ": " << l.progress.reason;
  }
}

// The library asserts on data that ends inside the file meta information,
// right after it, inside an element header or inside encapsulated pixel
// data; the reader refuses such files before the library sees them. Every
// cut of a plain and of a compressed file fails with a reason, in both the
// header read and the full read.
TEST(DicomBadInput, EveryTruncationRefusedWithAReason) {
  DICOM_NEED_DCMTK();
  LUMORA_NEED_TOOL("dcmcrle");
  codectest::TempDir dir;
  const std::string plain = MakeDicom(dir, "plain.dcm", TDataSet{});
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(RunTool("dcmcrle " + Quote(plain) + " " + Quote(dir.File("rle.dcm"))), 0);
  for (const std::string& file : {plain, dir.File("rle.dcm")}) {
    const Bytes whole = ReadFile(file);
    ASSERT_GT(whole.size(), 200u);
    // Starts with an empty file and stops one byte short of the whole one.
    for (size_t n = 0; n < whole.size(); ++n) {
      const Bytes cut(whole.begin(), whole.begin() + long(n));
      for (const bool header : {true, false}) {
        Loaded l;
        Read(cut, l, header);
        // A header read may succeed once the cut lies beyond what it needs. The full read gets no
        // such exception and must fail at each length.
        if (header && l.progress.aborted == false) continue;  // the header may be whole
        EXPECT_TRUE(l.progress.aborted) << file << " cut at " << n;
        EXPECT_EQ(l.progress.reason.rfind("DICOM: ", 0), 0u) << n << ": " << l.progress.reason;
      }
    }
    // The uncut file has to load, which shows that the refusals above come from the cuts and not
    // from the file itself.
    Loaded l;
    Read(whole, l);
    EXPECT_FALSE(l.progress.aborted) << l.progress.reason;
  }
  // The reason names the element that runs past the end.
  const Bytes whole = ReadFile(plain);
  Loaded l;
  // The pixel data is the last element, so 758 of its 768 bytes remain and the declared length
  // overruns.
  Read(Bytes(whole.begin(), whole.end() - 10), l);
  EXPECT_NE(l.progress.reason.find("(7FE0,0010)"), std::string::npos) << l.progress.reason;
}

}  // namespace
}  // namespace lumora
