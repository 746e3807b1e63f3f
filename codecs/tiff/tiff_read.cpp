// TIFF reader: directory selection, the page's tags, strip and tile decoding
// and the conversion of the samples into the buffer's pixel formats.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_dir.h"
#include "codecs/tiff/tiff_internal.h"
#include "codecs/tiffcoders/coders.h"
#include "image/colorspace.h"
#include "image/limits.h"
#include "image/ioparams.h"

namespace lumora {

using namespace tiffdetail;

// Turns one page of a TIFF stream into a bitmap and fills in the parameter block. ReadTiffStream
// builds a Reader for a single call; its Run checks the header, walks the directory chain and
// loads the wanted directory, then ParsePage copies the tags into p_, SetParams reports them and
// Decode produces the pixels. Decode needs the results of ParsePage, and Analyse has to settle
// kind_ and the alpha positions before ChooseFormat and the row converters use them. Chunks are
// decoded into buffers, PrepareRow puts each row in order, and ConvertRow writes it to the bitmap.
// A failure is reported through the progress record, and rows converted before it stay in the
// bitmap.
const char* TiffCompressionName(int c) {
  static const char* const kNames[] = {"TIFF_UNCOMPRESSED", "TIFF_CCITT1D", "TIFF_G3FAX1D", "TIFF_G3FAX2D",
                                       "TIFF_G4FAX",        "TIFF_LZW",     "TIFF_OLDJPEG", "TIFF_JPEG",
                                       "TIFF_PACKBITS",     "TIFF_ZIP",     "TIFF_DEFLATE", "TIFF_UNKNOWN"};
  // The value is itself the index, so the table has to stay in the numeric order of the
  // compression constants. Negative values and values above 11 get the last name.
  return c >= 0 && c <= 11 ? kNames[c] : kNames[11];
}

// The T4Options value matters for tag 3 alone. TIFF_UNKNOWN does not mean that the page cannot be
// read: DecodeChunk works from the raw tag and also handles values such as 50000, 34925 and 50001,
// which have no constant here.
int TiffCompressionFromTag(uint32_t tag, uint32_t t4Options) {
  switch (tag) {
    case 1: return TIFF_UNCOMPRESSED;
    case 2: return TIFF_CCITT1D;
    // Bit 0 of T4Options marks two-dimensional coding: options of 5 give TIFF_G3FAX2D, options of
    // 4 give TIFF_G3FAX1D.
    case 3: return (t4Options & 1) ? TIFF_G3FAX2D : TIFF_G3FAX1D;
    case 4: return TIFF_G4FAX;
    case 5: return TIFF_LZW;
    case 6: return TIFF_OLDJPEG;
    case 7: return TIFF_JPEG;
    case 32773: return TIFF_PACKBITS;
    // 32946 and 8 get different constants so that the stored tag can be told apart, although
    // DecodeChunk sends both to the same inflate routine.
    case 32946: return TIFF_ZIP;
    case 8: return TIFF_DEFLATE;
    default: return TIFF_UNKNOWN;
  }
}

namespace {

// Decoded data never needs more than this many bytes per byte of the stream
// (the best ratios the coders can reach, with room to spare); a page claiming
// more cannot be real. Small pages always pass.
constexpr int64_t kSlackBytes = int64_t(4) << 20;
// Decode multiplies the stored bytes by this to get the largest page it will allocate for. A new
// coder needs its own case here: under the default of 1, a page that really compresses would be
// refused once it is larger than both the file and the slack.
int64_t MaxRatio(uint32_t compression) {
  switch (compression) {
    case 1: return 1;
    case 32773: return 130;
    case 5: return 2048;
    case 8: case 32946: return 2048;
    case 2: case 3: case 4: return 16384;
    case 6: case 7: return 4096;
    // A Zstandard or .xz stream describes long runs in a few bytes, a WebP
    // picture of one colour in a few dozen.
    case 50000: case 34925: return 65536;
    case 50001: return 1 << 20;
    case 34676: return 260;
    default: return 1;
  }
}

// A Compression tag value for messages: the number, and the name of the
// kinds that have one.
std::string CompressionLabel(uint32_t c) {
  // Stays null for numbers without a known name, which is what makes the label below fall back to
  // the bare number.
  const char* name = nullptr;
  switch (c) {
    case 32809: name = "ThunderScan"; break;
    case 32908: case 32909: name = "Pixar"; break;
    case 34661: name = "JBIG"; break;
    case 34676: name = "SGILog"; break;
    case 34677: name = "SGILog24"; break;
    case 34712: name = "JPEG 2000"; break;
    case 34887: name = "LERC"; break;
    case 34892: name = "lossy JPEG"; break;
    case 32895: case 32896: case 32897: case 32898: name = "IT8"; break;
    default: break;
  }
  // 34887 gives "34887 (LERC)", while a value not in the switch, such as 99, gives just "99".
  return std::to_string(c) + (name ? std::string(" (") + name + ")" : std::string());
}

// The sample layout of a page.
enum class Kind { Bilevel, Gray, Palette, RGB, CMYK, Lab, YCbCr, LogL, LogLuv, Unsupported };

// What ParsePage made of the directory, with the defaults already put in for missing tags. Values
// are tidied but not yet judged: unsupported combinations stay as they are, so that SetParams can
// report them, and are refused later by Decode.
struct Page {
  int width = 0, height = 0;  // full page
  int bps = 1, spp = 1;
  uint32_t compression = 1;
  int photometric = 2;  // tag value after the bilevel rule
  int planar = 1;
  int fillOrder = 1;
  // ParsePage replaces 0, 0xFFFFFFFF and values above the height by the height, so this is at
  // least 1 on a page that has a height. Decode divides by it after checking the height.
  int rowsPerStrip = 0;
  int predictor = 1;
  // Set when either tile dimension is present, so one of them can still be 0 here; Decode refuses
  // that before it divides by the tile size.
  bool tiled = false;
  int tileWidth = 0, tileHeight = 0;
  uint32_t t4 = 0;
  // Entry i describes sample colorSamples_ + i, the samples behind the colours. Analyse looks for
  // 1 (associated alpha) and 2 (unassociated alpha).
  std::vector<uint64_t> extraSamples;
  int subH = 2, subV = 2;
  std::vector<uint16_t> colorMap;  // 3 x n: reds, greens, blues
  int jpegProc = 0;
  bool hasJpegIF = false;
  uint32_t jpegIF = 0, jpegIFLength = 0;
  // Tables shared by the strips of a JPEG page. Empty means that no table stream is handed to the
  // JPEG reader and each strip has to bring its own.
  std::vector<uint8_t> jpegTables;
  // Makes ConvertRow shift wide gray samples right by 4 instead of 8 for 24-bit output, which
  // suits 12-bit values held in 16-bit words: 4095 becomes 255 rather than 15.
  bool lookMolli = false;
  int sampleFormat = 1;  // 1 unsigned, 2 signed, 3 IEEE floating point
  // ParsePage replaces the defaults only by a finite pair with sMax above sMin, because Unpack
  // divides by their difference.
  double sMin = 0, sMax = 1;  // range of floating-point samples
  int restartInterval = 0;
  std::vector<uint64_t> qTables, dcTables, acTables;  // old-style JPEG tables
};

// Whole-byte samples wider than 16 bits, and floating-point samples, are read
// as 16-bit values.
bool WideSample(int bps) { return bps == 24 || bps == 32 || bps == 64; }
// The widths that FloatFromBits has a form for. Floating-point samples of another size, such as 8
// or 12 bits, are refused by Decode and by Analyse.
bool FloatSample(int bps) { return bps == 16 || bps == 24 || bps == 32 || bps == 64; }

// A floating-point value of 2, 3, 4 or 8 bytes from its bits: IEEE half,
// single and double precision, and the 24-bit form of DNG and Photoshop
// files (a sign bit, a 7-bit exponent biased by 64, 16 bits of fraction).
double FloatFromBits(uint64_t v, int bytes) {
  // Set for the 2- and 3-byte forms only, which are assembled by hand below; the 4- and 8-byte
  // forms match the native types and return from inside the switch.
  int expBits = 0, fracBits = 0;
  switch (bytes) {
    case 2: expBits = 5, fracBits = 10; break;
    case 3: expBits = 7, fracBits = 16; break;
    case 4: {
      float f;
      const uint32_t u = uint32_t(v);
      // Copying the bytes reinterprets the bit pattern without breaking the aliasing rules, which
      // a pointer cast would do.
      std::memcpy(&f, &u, 4);
      return double(f);
    }
    default: {
      double d;
      std::memcpy(&d, &v, 8);
      return d;
    }
  }
  // The sign lies directly above the exponent: bit 15 of a half, bit 23 of the 24-bit form.
  const bool negative = (v >> (expBits + fracBits)) & 1;
  const int e = int((v >> fracBits) & ((1u << expBits) - 1));
  // The fraction as a number from 0 up to but not including 1; the hidden leading 1 is added below
  // for normal values only.
  const double frac = double(v & ((uint64_t(1) << fracBits) - 1)) / double(uint64_t(1) << fracBits);
  // A half gets (1 << 4) - 1 = 15. The same formula would give 63 for a 7-bit exponent, so the
  // 24-bit form needs its 64 spelled out: there 0x400000 has exponent 64 and no fraction and reads
  // as 1.0.
  const int bias = bytes == 3 ? 64 : (1 << (expBits - 1)) - 1;
  double r;
  // Exponent 0 holds zero and the subnormal values, which have no hidden 1; an exponent of all
  // ones holds infinity or NaN. As halves, 0x0001 is 1/1024 * 2^-14 = 2^-24, and 0xC500 has
  // exponent 17 and fraction 0.25, so it is -(1.25 * 2^2) = -5.
  if (e == 0)
    r = std::ldexp(frac, 1 - bias);
  else if (e == (1 << expBits) - 1)
    r = frac == 0 ? HUGE_VAL : NAN;
  else
    r = std::ldexp(1.0 + frac, e - bias);
  return negative ? -r : r;
}

// Works for one Run call: the members collect state as the stages pass and are not reset between
// pages. The bitmap, stream, progress record, parameters and mask belong to the caller and have to
// outlive the object.
class Reader {
 public:
  Reader(TIEBitmap* bitmap, TStream& stream, TProgressRec& progress, TIOParamsVals* params, bool thumbnail,
         bool ignoreAlpha, TIEMask* mask)
      : bmp_(bitmap), s_(stream), pr_(progress), params_(params), thumbnail_(thumbnail), ignoreAlpha_(ignoreAlpha),
        mask_(mask) {}

  void Run(bool relativeOffsets, bool parametersOnly, int* pageCount);

 private:
  // Set by WalkChain when the chain goes on past the page limit. It is a flag and not a failure
  // there, so that Run can hand out the page count first.
  bool tooManyPages_ = false;
  // Returns false so that methods returning bool can report and leave in one statement; the void
  // methods call it and then return by themselves.
  bool Fail(const std::string& why) {
    pr_.Abort("TIFF: " + why);
    return false;
  }
  int WalkChain(uint64_t first, int wanted, TTIFFVars* out);
  bool ParsePage(const TTIFFVars& d);
  void SetParams(const TTIFFVars& d, int pages);
  void Decode(const TTIFFVars& d);
  bool DecodeOldJpeg(const TTIFFVars& d);
  TIEPixelFormat ChooseFormat() const;
  bool Analyse();
  // Strip or tile decoding.
  bool ReadChunk(uint32_t index, std::vector<uint8_t>& data, bool& clipped);
  int DecodeChunk(uint32_t index, int pixelWidth, int rowBytes, int rows, uint8_t* out, bool& fatal);
  bool DecodeJpegChunk(uint32_t index, int x0, int y0, int rows);
  bool BuildOldJpegTables();
  bool DecodePlanes(int64_t chunk, int64_t chunksPerPlane, int chunkW, int rows, int x0, int y0, bool jpeg);
  bool DecodeJpegPlane(uint32_t index, TIEBitmap& block);
  bool OldJpegStrip(const std::vector<uint8_t>& strip, int rows, std::vector<uint8_t>& stream);
  void PrepareRow(uint8_t* row, int pixelWidth, int samplesInRow);
  void ConvertRow(const uint8_t* const* planes, int count, int x0, int y);
  void ConvertLogLuvRow(const uint8_t* src, int count, uint8_t* dst, int x0);
  void ConvertYCbCrBlockRow(const uint8_t* data, int chunkWidth, int x0, int y0, int rowsLeft);
  void Unpack(const uint8_t* const* planes, int count);

  // Null when the caller wants just the page count or the parameters; Run returns before any pixel
  // work in that case.
  TIEBitmap* bmp_;
  TStream& s_;
  TProgressRec& pr_;
  // May be null, so each use outside SetParams is guarded. Run calls SetParams only when it is
  // set.
  TIOParamsVals* params_;
  bool thumbnail_, ignoreAlpha_;
  TIEMask* mask_;

  // base_ is the stream position of the TIFF header, to which the offsets in the file relate.
  // size_ is the end of the whole stream and not a length counted from base_, so the bytes
  // available to the TIFF are size_ - base_.
  int64_t base_ = 0, size_ = 0;
  bool le_ = true;
  bool big_ = false;  // BigTIFF (version 43)
  Page p_;
  // With separate planes the tables run plane by plane: all chunks of plane 0, then all of plane
  // 1. Chunk c of plane p is therefore entry p * chunks per plane + c.
  std::vector<uint64_t> offsets_, counts_;
  // False when the page has no byte counts. ReadChunk then takes everything from the strip's
  // offset to the end of the stream and leaves it to the coder to stop.
  bool haveCounts_ = false;

  // Analysis
  Kind kind_ = Kind::Unsupported;
  int colorSamples_ = 1;
  // The sample that goes into the mask, -1 when there is none. It is independent of assocIndex_:
  // both may name the same sample, and the colours are divided by associated alpha even when the
  // caller ignores alpha.
  int alphaIndex_ = -1;
  int assocIndex_ = -1;  // sample of associated alpha, -1 when none
  bool wide_ = false;  // samples normalised to 16 bits
  TIEPixelFormat format_ = ie24RGB;
  // Differs from 0 only when a single tile is read, where the bitmap starts at that tile's corner
  // of the page.
  int outX_ = 0, outY_ = 0;  // page position of the bitmap's (0, 0)
  int outW_ = 0, outH_ = 0;
  bool invertBits_ = false;
  std::vector<TRGB> palette_;  // colour map as B, G, R (8 bits)
  std::vector<uint16_t> S_;    // unpacked samples of one row
  // Scratch shared by PrepareRow, ConvertRow, ConvertYCbCrBlockRow and DecodePlanes. Each of them
  // overwrites it, so nothing in it may be relied on across a call to another.
  std::vector<uint8_t> tmp_;   // conversion buffer
  // jpegChecked_ makes DecodeJpegChunk probe just the first chunk it meets; the two results then
  // hold for every later chunk of the page.
  bool jpegChecked_ = false, jpegKeepRaw_ = false, jpegInvertCMYK_ = false;
  // Old-style JPEG of the tables-and-strips form: the start of the stream
  // rebuilt from JPEGQTables, JPEGDCTables and JPEGACTables (start of image,
  // quantization and Huffman tables, restart interval), and the table of
  // each component.
  bool oldJpegTables_ = false;
  // Built once by BuildOldJpegTables and copied to the front of each strip's stream by
  // OldJpegStrip.
  std::vector<uint8_t> oldJpegHead_;
  // For each component, the position of its table among the distinct ones, which is also the table
  // number written into the rebuilt stream.
  std::vector<int> oldJpegQ_, oldJpegDC_, oldJpegAC_;
};

// Follows the links from directory to directory and returns how many it passed, loading the one
// numbered wanted into out on the way. A wanted of -1 matches none, so the chain is just counted.
// A damaged link ends the chain quietly, and the pages before it remain readable.
int Reader::WalkChain(uint64_t first, int wanted, TTIFFVars* out) {
  TTIFFVars probe;
  probe.stream = &s_;
  probe.littleEndian = le_;
  probe.big = big_;
  probe.base = base_;
  probe.size = size_;
  // Offsets already visited. A link back to an earlier directory would otherwise keep the walk
  // going round until the page limit.
  std::set<uint64_t> seen;
  uint64_t off = first;
  int n = 0;
  while (true) {
    // The regular end of the chain is a link of 0, which falls under this test too, since no
    // directory can start inside the header (8 bytes, 16 for BigTIFF).
    if (off < (big_ ? 16u : 8u) || off >= uint64_t(size_) || base_ + int64_t(off) >= size_) break;
    if (!seen.insert(off).second) break;
    uint8_t b[8];
    if (!probe.ReadAt(off, b, size_t(probe.CountSize()))) break;
    const uint64_t count = big_ ? probe.U64(b) : probe.U16(b);
    if (count == 0) break;
    // Tested before the directory is counted, so the return value stops at the limit and Run can
    // tell from the flag that there was one more.
    if (n >= IELimits().Frames) {
      // One directory more than the page limit allows.
      tooManyPages_ = true;
      break;
    }
    // The result of Load is not looked at here; Run recognises a directory that could not be
    // loaded by its empty entry list.
    if (n == wanted && out) {
      out->stream = &s_;
      out->littleEndian = le_;
      out->big = big_;
      out->base = base_;
      out->size = size_;
      out->Load(off);
    }
    ++n;
    // The next link lies behind the entries; a count that puts it outside
    // the stream ends the chain.
    if (count > uint64_t(size_) / uint64_t(probe.EntrySize())) break;
    // In a classic TIFF the link follows a 2-byte count and 12-byte entries: a directory at offset
    // 8 with 10 entries has it at 8 + 2 + 120 = 130. The check above also keeps this product from
    // overflowing with a 64-bit count.
    uint8_t nb[8];
    if (!probe.ReadAt(off + uint64_t(probe.CountSize()) + count * uint64_t(probe.EntrySize()), nb,
                      size_t(probe.ValueSize())))
      break;
    off = probe.Offset(nb);
  }
  return n;
}

// Checks the header, finds the page and runs the stages in order. What happens depends on the
// pointers given: with neither parameters nor bitmap it stops after counting, with parametersOnly
// or no bitmap it stops after SetParams.
void Reader::Run(bool relativeOffsets, bool parametersOnly, int* pageCount) {
  if (pageCount) *pageCount = 0;
  // With relative offsets the header is expected at the current position, as for a TIFF block
  // embedded in something larger; otherwise it is at the start of the stream whatever the
  // position.
  base_ = relativeOffsets ? s_.Position() : 0;
  if (base_ < 0) base_ = 0;
  size_ = s_.Size();
  uint8_t h[8];
  if (size_ - base_ < 8 || !s_.SetPosition(base_) || !s_.ReadBuffer(h, 8)) {
    Fail("the file is too short");
    return;
  }
  if (h[0] == 'I' && h[1] == 'I') {
    le_ = true;
  } else if (h[0] == 'M' && h[1] == 'M') {
    le_ = false;
  } else {
    Fail("bad byte order mark");
    return;
  }
  // Has no stream attached and serves only to decode the header bytes in the file's byte order.
  TTIFFVars hv;
  hv.littleEndian = le_;
  // Read in the classic layout before the version is known; the BigTIFF branch replaces it by the
  // 8-byte offset that follows.
  uint64_t first = hv.U32(h + 4);
  const uint16_t version = hv.U16(h + 2);
  if (version == 43) {
    // BigTIFF: the size of an offset (8), a zero, and an 8-byte offset.
    uint8_t x[8];
    if (hv.U16(h + 4) != 8 || hv.U16(h + 6) != 0) {
      Fail("BigTIFF file with offsets of " + std::to_string(hv.U16(h + 4)) + " bytes is not supported");
      return;
    }
    // Continues right behind the first 8 bytes, because the read above left the stream there; no
    // other stream access may come in between.
    if (size_ - base_ < 16 || !s_.ReadBuffer(x, 8)) {
      Fail("the file is too short");
      return;
    }
    big_ = true;
    hv.big = true;
    first = hv.U64(x);
  }

  // A negative page index is read as the first page.
  const int wanted = params_ ? std::max(0, params_->TiffPageIndex) : 0;
  TTIFFVars dir;
  const int pages = WalkChain(first, (params_ || bmp_) ? wanted : -1, &dir);
  // Stored before the limit check, so the caller learns the number of pages walked even when the
  // read then fails.
  if (pageCount) *pageCount = pages;
  if (tooManyPages_) {
    // One more than was counted, since the walk stopped at the directory that went over the limit.
    Fail(IECheckFrameCount(int64_t(pages) + 1));
    return;
  }
  if (!params_ && !bmp_) return;
  // No entries means that the chain was empty, that it ended before the wanted page, or that the
  // directory could not be loaded. The first case gets its own message.
  if (dir.entries.empty()) {
    Fail(pages == 0 ? "no image directory" : "page " + std::to_string(wanted) + " not found");
    return;
  }

  // A sub-image of the page.
  if (params_ && params_->TiffSubImageIndex >= 0) {
    const int sub = params_->TiffSubImageIndex;
    const TTiffEntry* e = dir.Find(kTagSubIFDs);
    const double off = e ? dir.NumberAt(*e, uint32_t(sub), -1) : -1;
    // A copy, for two reasons: it brings the stream, byte order and base that Load needs, and dir
    // stays untouched while e still points into its entries.
    TTIFFVars subDir = dir;
    if (!e || uint32_t(sub) >= e->count || off < 8 || off >= double(size_) || !subDir.Load(uint64_t(off))) {
      Fail("sub-image " + std::to_string(sub) + " not found");
      return;
    }
    dir = subDir;
  }

  if (!ParsePage(dir)) return;
  // Comes before any check on whether the page can be decoded, so the parameters describe a page
  // with unsupported data as well.
  if (params_) SetParams(dir, pages);
  if (parametersOnly || !bmp_) return;
  Decode(dir);
}

// Reads the tags into p_, putting defaults in for missing ones. It fails only when BitsPerSample
// differs between the samples, since the rest of the reader works with a single depth; other odd
// values are left for Decode to refuse.
bool Reader::ParsePage(const TTIFFVars& d) {
  // Tag values are 32-bit unsigned, so they are capped at the largest int before the conversion;
  // otherwise a huge width would turn negative.
  p_.width = int(std::min<uint32_t>(d.Int(kTagImageWidth, 0), 0x7FFFFFFF));
  p_.height = int(std::min<uint32_t>(d.Int(kTagImageLength, 0), 0x7FFFFFFF));
  if (const TTiffEntry* e = d.Find(kTagBitsPerSample)) {
    // At most 64 values are compared, which keeps a made-up count from turning into a long loop.
    // Decode allows no more than 32 samples anyway.
    const uint32_t n = std::min<uint32_t>(e->count, 64);
    const double first = d.NumberAt(*e, 0, 1);
    for (uint32_t i = 1; i < n; ++i)
      if (d.NumberAt(*e, i, first) != first) return Fail("the BitsPerSample values differ");
    p_.bps = int(std::clamp(first, 0.0, 1e6));
  }
  p_.compression = d.Int(kTagCompression, 1);
  p_.spp = int(std::min<uint32_t>(d.Int(kTagSamplesPerPixel, 1), 0xFFFF));
  p_.photometric = int(std::min<uint32_t>(d.Int(kTagPhotometric, 2), 0xFFFF));
  // A missing photometric tag reads as 2 (RGB), which cannot be right for one sample of one bit.
  // With compressions 1 to 4 such a page is taken as 0, where zero bits are white, as fax data is.
  if (p_.spp == 1 && p_.bps == 1 && p_.compression >= 1 && p_.compression <= 4 && p_.photometric == 2)
    p_.photometric = 0;
  p_.fillOrder = int(d.Int(kTagFillOrder, 1));
  if (p_.fillOrder != 1 && p_.fillOrder != 2) p_.fillOrder = 1;
  uint32_t rps = d.Int(kTagRowsPerStrip, uint32_t(p_.height));
  // 0xFFFFFFFF is the tag's own default and means a single strip. On a page of 100 rows, this
  // value, 0 and 500 all become 100.
  if (rps == 0 || rps == 0xFFFFFFFFu || rps > uint32_t(p_.height)) rps = uint32_t(p_.height);
  p_.rowsPerStrip = int(rps);
  p_.planar = int(d.Int(kTagPlanarConfig, 1));
  p_.predictor = int(d.Int(kTagPredictor, 1));
  p_.t4 = d.Int(kTagT4Options, 0);
  const uint32_t tw = d.Int(kTagTileWidth, 0), th = d.Int(kTagTileLength, 0);
  p_.tiled = tw > 0 || th > 0;
  p_.tileWidth = int(std::min<uint32_t>(tw, 0x7FFFFFFF));
  p_.tileHeight = int(std::min<uint32_t>(th, 0x7FFFFFFF));
  d.Ints(kTagExtraSamples, p_.extraSamples, 10);
  if (d.Has(kTagYCbCrSubSampling)) {
    p_.subH = int(d.Int(kTagYCbCrSubSampling, 2, 0));
    p_.subV = int(d.Int(kTagYCbCrSubSampling, 2, 1));
  }
  // A stored 0 is replaced as well, because both factors are used as divisors when rows and blocks
  // are counted.
  if (p_.subH == 0) p_.subH = 2;
  if (p_.subV == 0) p_.subV = 2;
  p_.jpegProc = int(d.Int(kTagJPEGProc, 0));
  p_.hasJpegIF = d.Has(kTagJPEGInterchangeFormat);
  p_.jpegIF = d.Int(kTagJPEGInterchangeFormat, 0);
  p_.jpegIFLength = d.Int(kTagJPEGInterchangeFormatLength, 0);
  p_.jpegTables = d.Raw(kTagJPEGTables);
  // rfind with position 0 can match at the start only, so this is a prefix test and later versions
  // of the text with something appended also pass.
  p_.lookMolli = d.Ascii(kTagSoftware).rfind("Look@Molli v1.1", 0) == 0;
  p_.sampleFormat = int(d.Int(kTagSampleFormat, 1));
  if (p_.sampleFormat == 3) {
    // SMinSampleValue and SMaxSampleValue give the range of the values, when
    // they give one; otherwise 0..1.
    const double lo = d.Number(kTagSMinSampleValue, 0), hi = d.Number(kTagSMaxSampleValue, 1);
    // Both conditions matter to Unpack: infinite limits or an empty range would make its scale
    // factor zero, infinite or negative. Pages that fail them keep 0..1.
    if (std::isfinite(lo) && std::isfinite(hi) && hi > lo) p_.sMin = lo, p_.sMax = hi;
  }
  p_.restartInterval = int(std::min<uint32_t>(d.Int(kTagJPEGRestartInterval, 0), 0xFFFF));
  d.Ints(kTagJPEGQTables, p_.qTables, 4);
  d.Ints(kTagJPEGDCTables, p_.dcTables, 4);
  d.Ints(kTagJPEGACTables, p_.acTables, 4);
  // The colour map: 2^bits entries per channel (what the file holds of them).
  if (const TTiffEntry* e = d.Find(kTagColorMap); e && p_.bps >= 1 && p_.bps <= 16) {
    std::vector<uint64_t> v;
    const uint64_t entries = uint64_t(1) << p_.bps;
    if (d.Ints(kTagColorMap, v, entries * 3) && v.size() >= 3) {
      // A short map is divided evenly among the channels: 300 values on an 8-bit page give 100
      // entries each instead of 256. Pixels with an index beyond the map come out black.
      const size_t n = std::min<size_t>(v.size() / 3, size_t(entries));
      p_.colorMap.resize(n * 3);
      const size_t per = v.size() / 3;  // entries per channel in the file
      for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < n; ++i) p_.colorMap[c * n + i] = uint16_t(v[c * per + i]);
    }
  }
  return true;
}

// Copies what the page says into the caller's parameters and reads the metadata blocks. It runs
// before decoding, so Decode can rely on the orientation set here and may later overwrite Width
// and Height with the size it really delivers.
void Reader::SetParams(const TTIFFVars& d, int pages) {
  TIOParamsVals& pa = *params_;
  pa.BitsPerSample = p_.bps;
  pa.SamplesPerPixel = p_.spp;
  int w = p_.width, h = p_.height;
  // When a single tile is asked for, Width and Height describe the tile, while StoredWidth and
  // StoredHeight keep the size of the page.
  if (pa.TiffTileIndex != -1 && p_.tiled) w = p_.tileWidth, h = p_.tileHeight;
  pa.Width = w;
  pa.Height = h;
  pa.StoredWidth = p_.width;
  pa.StoredHeight = p_.height;
  pa.TiffByteOrder = le_ ? 1 : 0;
  pa.SetImageCount(pages);
  pa.TiffCompression = uint8_t(TiffCompressionFromTag(p_.compression, p_.t4));
  // The parameter has its own numbering above 6: tag value 8 (CIELab) is stored as 7. Other tag
  // values leave the parameter as it was.
  if (p_.photometric <= 6)
    pa.TiffPhotometric = uint8_t(p_.photometric);
  else if (p_.photometric == 8)
    pa.TiffPhotometric = 7;
  pa.TiffPlanarConfig = p_.planar;
  pa.TiffFillOrder = p_.fillOrder;

  pa.TiffDocumentName = d.Ascii(kTagDocumentName);
  pa.TiffImageDescription = d.Ascii(kTagImageDescription);
  pa.TiffPageName = d.Ascii(kTagPageName);
  // The tag holds two numbers, the page and the total. -1 in both marks a page without it, as 0 is
  // a valid page number.
  if (d.Has(kTagPageNumber)) {
    pa.TiffPageNumber = int(d.Int(kTagPageNumber, 0, 0));
    pa.TiffPageCount = int(d.Int(kTagPageNumber, 0, 1));
  } else {
    pa.TiffPageNumber = pa.TiffPageCount = -1;
  }

  // Resolution.
  const int unit = int(d.Int(kTagResolutionUnit, 2));
  // Unit 3 is pixels per centimetre, turned into pixels per inch: 118.11 * 2.54 rounds to 300.
  // Other units are taken as inches.
  const double f = unit == 3 ? 2.54 : 1.0;
  const double xr = d.Number(kTagXResolution, 300), yr = d.Number(kTagYResolution, 300);
  auto dpi = [&](double r) {
    const double v = std::round(r * f);
    // Zero, negative, NaN and oversized results fall back to 300; the comparison is written so
    // that NaN fails it.
    return v >= 1 && v < 2147483647.0 ? int(v) : 300;
  };
  pa.SetDpiX(dpi(xr));
  pa.SetDpiY(dpi(yr));
  // The position is stored in resolution units, so multiplying by pixels per unit gives pixels: 2
  // inches at 300 is 600. The raw xr is right here even for centimetres, since both values share
  // the unit and need no factor.
  pa.TiffXPosition = int(std::clamp(std::round(d.Number(kTagXPosition, 0) * xr), -2147483648.0, 2147483647.0));
  pa.TiffYPosition = int(std::clamp(std::round(d.Number(kTagYPosition, 0) * yr), -2147483648.0, 2147483647.0));

  // Colour map as B, G, R bytes.
  pa.FreeColorMap();
  if (p_.photometric == 3 && !p_.colorMap.empty()) {
    const size_t n = p_.colorMap.size() / 3;
    // The map is meant to hold 16-bit values, but some files store bytes in it. When no value
    // exceeds 255 the entries are used as they are; taking the high byte would turn the whole map
    // black.
    const bool wide = *std::max_element(p_.colorMap.begin(), p_.colorMap.end()) > 255;
    pa.ColorMap.resize(n);
    for (size_t i = 0; i < n; ++i) {
      auto c = [&](size_t ch) { return uint8_t(wide ? p_.colorMap[ch * n + i] >> 8 : p_.colorMap[ch * n + i]); };
      pa.ColorMap[i] = TRGB{c(2), c(1), c(0)};
    }
  }

  // Metadata blocks.
  if (const TTiffEntry* e = d.Find(kTagXMP); e && (e->type == kByte || e->type == kUndefined)) {
    const std::vector<uint8_t> x = d.Raw(kTagXMP);
    pa.XmpPacket.assign(x.begin(), x.end());
  }
  if (d.Has(kTagAnnotations)) pa.ImagingAnnotations = d.Raw(kTagAnnotations);
  // Cleared even when the page has no IPTC tag, so records from an earlier read into the same
  // parameters do not survive.
  pa.IptcRecords.Clear();
  if (d.Has(kTagIPTC)) {
    const std::vector<uint8_t> b = d.Raw(kTagIPTC);
    if (!b.empty()) pa.IptcRecords.LoadFromBlock(b.data(), b.size());
  }
  if (d.Has(kTagICCProfile)) {
    const std::vector<uint8_t> b = d.Raw(kTagICCProfile);
    if (!b.empty()) pa.EmbeddedIccProfile().LoadFromBuffer(b.data(), b.size());
  }

  // EXIF and GPS directories.
  TTIFFVars exif, gps;
  bool haveExif = false, haveGps = false;
  // Both sub-directories go through the same steps: a copy of the page directory brings the stream
  // settings, and Load then replaces its entries. haveExif and haveGps become true only when that
  // worked.
  for (auto [tag, dir, have] : {std::tuple<int, TTIFFVars*, bool*>{kTagExifIFD, &exif, &haveExif},
                                std::tuple<int, TTIFFVars*, bool*>{kTagGPSIFD, &gps, &haveGps}}) {
    const TTiffEntry* e = d.Find(tag);
    if (!e) continue;
    // An offset equal to the page's own directory is refused below, since the page's tags would
    // then be read as EXIF values. A missing number reads as 0 and fails the lower limit.
    const double off = d.NumberAt(*e, 0, 0);
    *dir = d;
    *have = off >= 8 && off < double(size_) && int64_t(off) != d.offset && dir->Load(uint64_t(off));
  }
  ReadExifFields(d, haveExif ? &exif : nullptr, haveGps ? &gps : nullptr, pa);
  if (haveExif) pa.ExifPresent = true;
  // The exact resolution, in the file's unit, for the EXIF values.
  pa.ExifXResolution = d.Has(kTagXResolution) ? xr : 0;
  // Zero records that the tag is missing, unlike the dots per inch above, where a missing tag
  // counts as 300.
  pa.ExifYResolution = d.Has(kTagYResolution) ? yr : 0;
  pa.ExifResolutionUnit = unit;
  pa.SetOrientation(int(d.Int(kTagOrientation, 1)));
}

// Derives from p_ what the samples mean: kind, number of colour samples, position of alpha and the
// palette. Returns false when no converter fits. The old-style JPEG path calls it before the
// checks on depth and sample count, so it has to cope with any values.
bool Reader::Analyse() {
  const int pi = p_.photometric;
  const int spp = p_.spp, bps = p_.bps;
  // Decides whether Unpack scales to 0..65535 or 0..255, so 12-bit, 16-bit and floating-point
  // samples all arrive as 16-bit values.
  wide_ = bps > 8 || p_.sampleFormat == 3;
  switch (pi) {
    case 0: case 1: case 4:
      // One bit alone stays packed as a bilevel row; one bit with extra samples is treated as gray
      // and unpacked. Photometric 4, a transparency mask, is accepted in the packed form only.
      kind_ = (bps == 1 && spp == 1) ? Kind::Bilevel : Kind::Gray;
      colorSamples_ = 1;
      if (pi == 4 && kind_ != Kind::Bilevel) kind_ = Kind::Unsupported;
      break;
    case 2: kind_ = Kind::RGB, colorSamples_ = 3; break;
    case 3: kind_ = Kind::Palette, colorSamples_ = 1; break;
    case 5: kind_ = Kind::CMYK, colorSamples_ = 4; break;
    case 6: kind_ = Kind::YCbCr, colorSamples_ = 3; break;
    case 8: kind_ = Kind::Lab, colorSamples_ = 3; break;
    // Log luminance, alone or with u' and v'; only as SGILog data.
    case 32844: kind_ = Kind::LogL, colorSamples_ = 1; break;
    case 32845: kind_ = Kind::LogLuv, colorSamples_ = 3; break;
    default: kind_ = Kind::Unsupported; break;
  }
  const bool logLuv = kind_ == Kind::LogL || kind_ == Kind::LogLuv;
  // The log photometrics and compression 34676 have to come together: the coder delivers its own
  // pixel values, which no other converter reads, and the log converter reads nothing else.
  if (logLuv != (p_.compression == 34676)) kind_ = Kind::Unsupported;
  if (logLuv && kind_ != Kind::Unsupported) {
    wide_ = true;
    alphaIndex_ = assocIndex_ = -1;
    return true;
  }
  if (spp < colorSamples_) kind_ = Kind::Unsupported;
  if (kind_ == Kind::Palette && bps > 16) kind_ = Kind::Unsupported;
  // With compression 7 the JPEG reader delivers the colours itself; the other routes handle the Y,
  // Cb and Cr samples as single bytes.
  if (kind_ == Kind::YCbCr && p_.compression != 7 && bps != 8) kind_ = Kind::Unsupported;
  if (p_.sampleFormat == 3 && (!FloatSample(bps) || kind_ == Kind::Palette || kind_ == Kind::YCbCr))
    kind_ = Kind::Unsupported;
  if (bps > 16 && (kind_ == Kind::Bilevel || kind_ == Kind::YCbCr)) kind_ = Kind::Unsupported;
  // Alpha.
  alphaIndex_ = -1;
  if (!ignoreAlpha_ && kind_ != Kind::Bilevel) {
    // Alpha is accepted from the ExtraSamples tag, and also without it for two 8-bit samples and
    // for four samples of an RGB page. The test below then wants a sample behind the colours: RGB
    // with four samples gives index 3, while CMYK with four gives none, whatever the tag says.
    const bool has = (spp == 4 && !p_.extraSamples.empty() && p_.extraSamples[0] == 2) ||
                     (spp > colorSamples_ && !p_.extraSamples.empty()) || (spp == 2 && bps == 8) ||
                     (spp == 4 && pi == 2);
    if (has && spp > colorSamples_) alphaIndex_ = colorSamples_;
  }
  // Associated (premultiplied) alpha: the colours are divided by it on
  // reading, so that the buffer holds the colours themselves.
  assocIndex_ = -1;
  // Takes the first extra sample marked 1 that the page really has: RGB with five samples and
  // extra samples 0, 1 gives sample 4. This does not depend on ignoreAlpha_, as the colours need
  // the division even when the alpha itself is not wanted.
  if (kind_ == Kind::Gray || kind_ == Kind::RGB)
    for (size_t i = 0; i < p_.extraSamples.size(); ++i)
      if (p_.extraSamples[i] == 1 && colorSamples_ + int(i) < spp) {
        assocIndex_ = colorSamples_ + int(i);
        break;
      }
  if (kind_ == Kind::Palette) {
    const size_t n = p_.colorMap.size() / 3;
    // The same rule as in SetParams: 16-bit entries give their high byte, a map without any value
    // above 255 is taken as bytes.
    const bool wide = !p_.colorMap.empty() && *std::max_element(p_.colorMap.begin(), p_.colorMap.end()) > 255;
    palette_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      auto c = [&](size_t ch) { return uint8_t(wide ? p_.colorMap[ch * n + i] >> 8 : p_.colorMap[ch * n + i]); };
      palette_[i] = TRGB{c(2), c(1), c(0)};
    }
  }
  return kind_ != Kind::Unsupported;
}

// Picks the bitmap format; needs the results of Analyse and the final value of oldJpegTables_.
// Each format returned for a kind has to have a branch in the converter of that kind, so the two
// must be changed together.
TIEPixelFormat Reader::ChooseFormat() const {
  const bool native = params_ && params_->NativePixelFormat;
  // Bilevel pages stay at one bit per pixel even when native formats were not asked for, because
  // ConvertRow has no other output for them.
  if (kind_ == Kind::Bilevel) return ie1g;
  if (!native) return ie24RGB;
  if (kind_ == Kind::LogL) return ie16g;
  if (kind_ == Kind::LogLuv) return ieRGB48;
  const bool jpeg = p_.compression == 7 || oldJpegTables_;
  switch (kind_) {
    // A palette page of fewer bits, say 4, is expanded to colours instead of getting an indexed
    // bitmap.
    case Kind::Palette: return p_.bps == 8 && p_.spp == 1 && !jpeg ? ie8p : ie24RGB;
    case Kind::Gray:
      // Gray with extra samples goes to 24 bits, even in native mode.
      if (p_.spp != 1) return ie24RGB;
      if (p_.bps == 8) return ie8g;
      if (p_.bps > 8 && !jpeg) return ie16g;
      return ie24RGB;
    case Kind::CMYK:
      if (p_.bps == 8 && p_.spp >= 4) return ieCMYK;
      // Deeper CMYK shares the 4-byte format; ConvertRow keeps the high byte of each sample.
      if (wide_ && p_.spp == 4 && !jpeg) return ieCMYK;
      return ie24RGB;
    case Kind::RGB: return wide_ && p_.spp == 3 && !jpeg ? ieRGB48 : ie24RGB;
    default: return ie24RGB;
  }
}

// ---------------------------------------------------------------- chunks

bool Reader::ReadChunk(uint32_t index, std::vector<uint8_t>& data, bool& clipped) {
  clipped = false;
  data.clear();
  if (index >= offsets_.size()) return Fail((p_.tiled ? "tile " : "strip ") + std::to_string(index) + " missing");
  const uint64_t off = offsets_[index];
  // The offset is capped before the addition, so a huge BigTIFF value cannot overflow; the capped
  // start still lies behind the end of the stream and is refused by the next test.
  const int64_t start = base_ + int64_t(std::min<uint64_t>(off, uint64_t(INT64_MAX / 4)));
  if (start >= size_ || off == 0)
    return Fail((p_.tiled ? "tile " : "strip ") + std::to_string(index) + " lies outside the file");
  const uint64_t avail = uint64_t(size_ - start);
  // Without a byte count for this chunk, everything up to the end of the stream is taken.
  uint64_t count = haveCounts_ && index < counts_.size() ? counts_[index] : avail;
  // A chunk that runs past the end is shortened and marked, not refused, so the callers can decode
  // the rows that are there before they report the loss.
  if (count > avail) {
    clipped = true;
    count = avail;
  }
  data.resize(size_t(count));
  if (count > 0 && (!s_.SetPosition(start) || !s_.ReadBuffer(data.data(), int64_t(count))))
    return Fail("read error");
  return true;
}

// Decodes one chunk into out and returns the number of whole rows written. fatal means that the
// failure has already been reported and the page must end, yet the returned rows are still good,
// and Decode converts them. Bytes behind those rows may be uninitialised.
int Reader::DecodeChunk(uint32_t index, int pixelWidth, int rowBytes, int rows, uint8_t* out, bool& fatal) {
  fatal = false;
  const std::string what = (p_.tiled ? "tile " : "strip ") + std::to_string(index);
  const int64_t need = int64_t(rowBytes) * rows;
  std::vector<uint8_t> data;
  bool clipped = false;
  // Read straight into out without an intermediate copy. The size comes from the rows and not from
  // the byte count table.
  if (p_.compression == 1) {
    // Uncompressed: a byte count below the chunk's size is read as the full
    // size when the file holds it.
    if (index >= offsets_.size() || offsets_[index] == 0 || base_ + int64_t(offsets_[index]) >= size_ ||
        offsets_[index] > uint64_t(INT64_MAX / 4)) {
      fatal = true;
      Fail(what + (index >= offsets_.size() ? " missing" : " lies outside the file"));
      return 0;
    }
    const int64_t start = base_ + int64_t(offsets_[index]);
    const int64_t avail = size_ - start;
    const int64_t n = std::min(need, avail);
    if (n > 0 && (!s_.SetPosition(start) || !s_.ReadBuffer(out, n))) {
      fatal = true;
      Fail("read error");
      return 0;
    }
    if (p_.fillOrder == 2) ReverseBitsInPlace(out, size_t(n));
    if (n < need) {
      fatal = true;
      Fail(what + " ends beyond the end of the file");
      // Just complete rows are counted: 250 bytes with 100 bytes per row make 2.
      return int(n / rowBytes);
    }
    return rows;
  }
  if (!ReadChunk(index, data, clipped)) {
    fatal = true;
    return 0;
  }
  TStripDecodeResult r;
  switch (p_.compression) {
    case 5: {
      // The caller can put in its own LZW routine through the parameters; otherwise the
      // library-wide default is used, which may be unset as well.
      TTiffLzwDecompressProc proc =
          params_ && params_->TiffLzwDecompress ? params_->TiffLzwDecompress : IEDefTiffLzwDecompress;
      if (!proc) {
        fatal = true;
        Fail("LZW data without a decompression routine");
        return 0;
      }
      r = TiffLzwDecodeStrip(data.data(), int64_t(data.size()), rowBytes, rows, out, rowBytes, p_.fillOrder, proc);
      break;
    }
    case 32773:
      r = PackBitsDecodeStrip(data.data(), int64_t(data.size()), rowBytes, rows, out, rowBytes, p_.fillOrder);
      break;
    case 8: case 32946:
      // Fill order 2 reverses the bits of the stored bytes, whatever the coder.
      if (p_.fillOrder == 2) ReverseBitsInPlace(data.data(), data.size());
      r = DeflateDecodeStrip(data.data(), int64_t(data.size()), rowBytes, rows, out, rowBytes);
      break;
    case 50000:
      r = ZstdDecodeStrip(data.data(), int64_t(data.size()), rowBytes, rows, out, rowBytes);
      break;
    case 34925:
      r = LzmaDecodeStrip(data.data(), int64_t(data.size()), rowBytes, rows, out, rowBytes);
      break;
    case 34676:
      // Bytes per pixel, 4 for LogLuv and 2 for LogL, must agree with rowBytesOf in Decode and
      // with the steps in ConvertLogLuvRow.
      r = SgiLogDecodeStrip(data.data(), int64_t(data.size()), pixelWidth, kind_ == Kind::LogLuv ? 4 : 2, rows, out,
                            rowBytes);
      break;
    case 50001:
      r = WebpDecodeStrip(data.data(), int64_t(data.size()), pixelWidth, p_.spp, rows, out, rowBytes);
      break;
    case 2: case 3: case 4: {
      TCcittMode mode;
      CcittModeForTiff(int(p_.compression), p_.t4, mode);
      r = CcittDecodeStrip(mode, data.data(), int64_t(data.size()), p_.fillOrder, pixelWidth, rows, out, rowBytes);
      // The decoders give 1 = white runs; back to the file's own bit sense.
      for (int64_t i = 0; i < need; ++i) out[i] = uint8_t(~out[i]);
      // Comes after the inversion above, which runs over the whole buffer; bad arguments are the
      // one decoder status that discards the strip.
      if (r.Status == TCoderStatus::BadArgs) {
        fatal = true;
        Fail(what + ": " + r.Reason);
        return 0;
      }
      if (clipped) {
        fatal = true;
        Fail(what + " ends beyond the end of the file");
      }
      return rows;  // every row is written, missing data gives white
    }
    // An unknown compression is noticed here, when the first chunk is decoded, and so after the
    // parameters were reported and the bitmap was allocated.
    default:
      fatal = true;
      Fail("unsupported compression " + CompressionLabel(p_.compression));
      return 0;
  }
  if (r.Failed()) {
    fatal = true;
    Fail(what + ": " + (r.Reason && *r.Reason ? r.Reason : "bad data"));
    // Rows decoded before the damage are passed on and shown.
    return r.Rows;
  }
  // A shortened strip is accepted when the coder still got all its rows from it, for example when
  // the stated byte count was merely too large.
  if (clipped && r.Rows < rows) {
    fatal = true;
    Fail(what + " ends beyond the end of the file");
  }
  return r.Rows;
}

// Byte order of samples of 16 bits and more, and the predictors, in place:
// afterwards such samples are little-endian.
void Reader::PrepareRow(uint8_t* row, int pixelWidth, int samplesPerPixel) {
  if (kind_ == Kind::LogL || kind_ == Kind::LogLuv) return;  // the coder's own values
  const int bps = p_.bps;
  const int spp = samplesPerPixel;
  const size_t n = size_t(pixelWidth) * size_t(spp);  // samples in the row
  // The predictor tag is honoured for LZW, Deflate, Zstandard and xz data and ignored for the
  // other compressions.
  const bool predicted = p_.compression == 5 || p_.compression == 8 || p_.compression == 32946 ||
                         p_.compression == 50000 || p_.compression == 34925;
  // 2, 3, 4 or 8 for whole-byte samples from 16 bits on, and 0 for the rest, such as 8 or 12 bits,
  // which have no byte order to undo.
  const int B = bps >= 16 && bps % 8 == 0 ? bps / 8 : 0;  // bytes per sample
  if (predicted && p_.predictor == 3 && B > 0) {
    // Floating-point prediction: the row holds the samples' bytes as planes,
    // most significant bytes first, each byte the difference to the byte
    // one pixel to its left.
    const size_t bytes = n * size_t(B);
    // The step is spp bytes and not spp samples, because the bytes of one significance lie side by
    // side at this point.
    for (size_t i = size_t(spp); i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - size_t(spp)]);
    // The planes are interleaved from a copy, as the reordering would overwrite bytes still
    // needed. Three 2-byte samples stored as h0 h1 h2 l0 l1 l2 become l0 h0 l1 h1 l2 h2.
    tmp_.assign(row, row + bytes);
    for (size_t k = 0; k < n; ++k)
      for (int j = 0; j < B; ++j) row[size_t(B) * k + size_t(B - 1 - j)] = tmp_[size_t(j) * n + k];
    // Returns before the byte swap below: the planes have the same order in files of either byte
    // order, and the result is little-endian already.
    return;
  }
  // The swap has to come before the horizontal predictor, whose sums are formed on little-endian
  // values.
  if (B > 0 && !le_)
    for (size_t i = 0; i < n; ++i) std::reverse(row + size_t(B) * i, row + size_t(B) * (i + 1));
  if (p_.predictor != 2 || !predicted) return;
  if (bps == 8) {
    // Sums wrap at 256, as the encoder's differences did: stored bytes 250, 10 become 250, 4. The
    // first pixel is stored plainly, so the loop starts behind it.
    for (size_t i = size_t(spp); i < n; ++i) row[i] = uint8_t(row[i] + row[i - size_t(spp)]);
  } else if (bps == 16) {
    for (size_t i = size_t(spp); i < n; ++i) {
      const size_t j = i - size_t(spp);
      const uint16_t prev = uint16_t(row[2 * j] | (row[2 * j + 1] << 8));
      const uint16_t cur = uint16_t(uint16_t(row[2 * i] | (row[2 * i + 1] << 8)) + prev);
      row[2 * i] = uint8_t(cur);
      row[2 * i + 1] = uint8_t(cur >> 8);
    }
  } else if (B > 2) {
    // Wider integers: the same sum, carried through the sample's bytes.
    for (size_t i = size_t(spp); i < n; ++i) {
      uint8_t* cur = row + size_t(B) * i;
      const uint8_t* prev = cur - size_t(B) * size_t(spp);
      // The bytes are added from the lowest up. A carry out of the top byte is dropped, which
      // gives the wrap-around the differences rely on.
      unsigned carry = 0;
      for (int k = 0; k < B; ++k) {
        const unsigned t = unsigned(cur[k]) + unsigned(prev[k]) + carry;
        cur[k] = uint8_t(t);
        carry = t >> 8;
      }
    }
  }
}

// Unpacks count pixels into S_ (spp samples each), scaled to 8 bits (or 16
// bits for deeper samples) except palette indices.
void Reader::Unpack(const uint8_t* const* planes, int count) {
  // Brings every layout to one form, spp values per pixel in S_, so the converters need not know
  // depth, sign or planes. Multi-byte samples must have gone through PrepareRow, because fetch
  // reads them as little-endian.
  const int spp = p_.spp, bps = p_.bps;
  const bool planar = p_.planar == 2 && spp > 1;
  S_.resize(size_t(count) * size_t(spp));
  const bool scale = kind_ != Kind::Palette;
  const uint32_t maxv = bps < 16 ? (uint32_t(1) << bps) - 1 : 65535;
  // White is 65535 or 255 depending on wide_; the converters bring it back to the bitmap's depth.
  const uint32_t target = wide_ ? 65535 : 255;
  const int B = bps / 8;
  const bool isFloat = p_.sampleFormat == 3;
  const bool isSigned = p_.sampleFormat == 2 && bps >= 8 && bps % 8 == 0 &&
                        (kind_ == Kind::Gray || kind_ == Kind::RGB || kind_ == Kind::CMYK);
  // Signed samples are shifted by half their range (the most negative value
  // is black, 0 the middle); floating-point samples map sMin..sMax onto
  // 0..65535, NaN and values outside clamped.
  const double fScale = 65535.0 / (p_.sMax - p_.sMin);
  auto fetch = [&](const uint8_t* row, size_t i) -> uint32_t {
    if (isFloat || bps > 16) {
      const uint8_t* q = row + size_t(B) * i;
      uint64_t v = 0;
      for (int k = B - 1; k >= 0; --k) v = (v << 8) | q[k];
      if (isFloat) {
        const double x = (FloatFromBits(v, B) - p_.sMin) * fScale;
        if (!(x > 0)) return 0;  // also NaN
        if (x >= 65535) return 65535;
        return uint32_t(x + 0.5);
      }
      // Flipping the top bit moves the signed range to unsigned: in 8 bits, -128 becomes 0, 0
      // becomes 128 and 127 becomes 255.
      if (isSigned) v ^= uint64_t(1) << (bps - 1);
      // Keeps the upper 16 bits, so the 32-bit value 0x12345678 gives 0x1234.
      return uint32_t(v >> (bps - 16));
    }
    if (bps == 8) return isSigned ? uint32_t(row[i] ^ 0x80) : row[i];
    if (bps == 16) {
      const uint32_t v = uint32_t(row[2 * i] | (row[2 * i + 1] << 8));
      return isSigned ? v ^ 0x8000 : v;
    }
    const uint64_t bit = uint64_t(i) * uint64_t(bps);
    // Counts from the top of the byte: with 4 bits, sample 1 starts at bit 4, is shifted by 8 - 4
    // - 4 = 0 and gives the low half.
    if (bps == 1 || bps == 2 || bps == 4)  // within one byte
      return uint32_t(row[bit >> 3] >> (8 - bps - int(bit & 7))) & ((1u << bps) - 1);
    uint32_t v = 0;
    // Goes bit by bit because such samples can cross bytes: the second 12-bit sample covers bits
    // 12 to 23, half of byte 1 and all of byte 2.
    for (int k = 0; k < bps; ++k) {
      const uint64_t b = bit + uint64_t(k);
      v = (v << 1) | ((row[b >> 3] >> (7 - (b & 7))) & 1);
    }
    return v;
  };
  for (int x = 0; x < count; ++x)
    for (int c = 0; c < spp; ++c) {
      // A planar row is indexed by pixel, a contiguous one by pixel times spp plus the sample
      // number.
      uint32_t v = planar ? fetch(planes[c], size_t(x)) : fetch(planes[0], size_t(x) * size_t(spp) + size_t(c));
      // Scales with rounding so that the largest value hits the target exactly: in 4 bits, 7 gives
      // (7 * 255 + 7) / 15 = 119 and 15 gives 255. Palette indices are left out, since scaling
      // would make them name other colours.
      if (scale && bps < 16 && bps != 8) v = (v * target + maxv / 2) / maxv;
      S_[size_t(x) * size_t(spp) + size_t(c)] = uint16_t(v);
    }
}

// Writes count pixels at column x0 of bitmap row y. planes holds one pointer per plane, or a
// single one for contiguous data. The caller has cut count to the bitmap's width; the common 8-bit
// layouts are copied directly and the rest goes through Unpack.
void Reader::ConvertRow(const uint8_t* const* planes, int count, int x0, int y) {
  if (count <= 0) return;
  uint8_t* dst = bmp_->Row(y);
  if (!dst) return;
  const int pi = p_.photometric;
  if (kind_ == Kind::Bilevel) {
    const uint8_t* src = planes[0];
    const int bytes = (count + 7) / 8;
    // On a byte boundary whole bytes can be copied; tiles whose width is not a multiple of 8 end
    // up in the bit loop.
    if (x0 % 8 == 0) {
      uint8_t* d = dst + x0 / 8;
      for (int i = 0; i < bytes; ++i) {
        uint8_t v = invertBits_ ? uint8_t(~src[i]) : src[i];
        // The last byte may be shared with pixels to the right of this run, so its remaining bits
        // are kept: with count 10, keep is 0x3F and just the top two bits change.
        if (i == bytes - 1 && (count & 7)) {
          const uint8_t keep = uint8_t(0xFF >> (count & 7));
          v = uint8_t((v & ~keep) | (d[i] & keep));
        }
        d[i] = v;
      }
    } else {
      for (int x = 0; x < count; ++x) {
        bool bit = (src[x >> 3] >> (7 - (x & 7))) & 1;
        if (invertBits_) bit = !bit;
        const int X = x0 + x;
        if (bit)
          dst[X >> 3] |= uint8_t(0x80 >> (X & 7));
        else
          dst[X >> 3] &= uint8_t(~(0x80 >> (X & 7)));
      }
    }
    return;
  }

  if (kind_ == Kind::LogL || kind_ == Kind::LogLuv) {
    ConvertLogLuvRow(planes[0], count, dst, x0);
    return;
  }
  const int spp = p_.spp;
  // Fast paths of the common 8-bit contiguous layouts.
  const bool contiguous8 = p_.bps == 8 && p_.sampleFormat != 2 && (p_.planar != 2 || spp == 1);
  // Null when there is no alpha, when the caller passed no mask, or when the mask could not be
  // allocated; the colours are converted all the same.
  uint8_t* alphaRow = (alphaIndex_ >= 0 && mask_ && !mask_->IsEmpty()) ? mask_->ScanLine(y) + x0 : nullptr;
  // Associated alpha is excluded because the colours have to be divided first, which happens on
  // the unpacked samples.
  if (contiguous8 && kind_ == Kind::RGB && format_ == ie24RGB && assocIndex_ < 0) {
    const uint8_t* s = planes[0];
    uint8_t* d = dst + size_t(x0) * 3;
    for (int x = 0; x < count; ++x, s += spp, d += 3) {
      // The file has R, G, B and the bitmap B, G, R.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
    if (alphaRow) {
      s = planes[0] + alphaIndex_;
      for (int x = 0; x < count; ++x, s += spp) alphaRow[x] = *s;
    }
    return;
  }
  if (contiguous8 && kind_ == Kind::Gray && spp == 1) {
    const uint8_t* s = planes[0];
    if (format_ == ie8g) {
      uint8_t* d = dst + x0;
      // Photometric 0 counts from white, so the values are turned round; the other gray pages are
      // copied.
      if (pi == 0)
        for (int x = 0; x < count; ++x) d[x] = uint8_t(255 - s[x]);
      else
        std::memcpy(d, s, size_t(count));
    } else {
      uint8_t* d = dst + size_t(x0) * 3;
      for (int x = 0; x < count; ++x, d += 3) d[0] = d[1] = d[2] = pi == 0 ? uint8_t(255 - s[x]) : s[x];
    }
    return;
  }

  Unpack(planes, count);
  if (assocIndex_ >= 0) {
    const uint32_t full = wide_ ? 65535 : 255;
    for (int x = 0; x < count; ++x) {
      uint16_t* px = S_.data() + size_t(x) * size_t(spp);
      const uint32_t a = px[assocIndex_];
      // Full alpha needs no division and zero alpha allows none; those colours stay as stored.
      if (a == 0 || a >= full) continue;
      // Rounded division, for instance (64 * 255 + 64) / 128 = 128 for a colour of 64 under alpha
      // 128. The cap catches colours greater than their alpha. The largest 16-bit sum, 65535 *
      // 65535 + 32767, still fits 32 bits.
      for (int c = 0; c < colorSamples_; ++c) px[c] = uint16_t(std::min<uint32_t>(full, (px[c] * full + a / 2) / a));
    }
  }
  const uint16_t* S = S_.data();
  auto at = [&](int x, int c) -> uint32_t { return S[size_t(x) * size_t(spp) + size_t(c)]; };
  auto byte = [&](uint32_t v) -> uint8_t { return wide_ ? uint8_t(v >> 8) : uint8_t(v); };
  if (alphaRow)
    for (int x = 0; x < count; ++x) alphaRow[x] = byte(at(x, alphaIndex_));

  switch (kind_) {
    case Kind::Gray: {
      if (format_ == ie16g) {
        uint8_t* d = dst + size_t(x0) * 2;
        for (int x = 0; x < count; ++x) {
          uint32_t v = at(x, 0);
          // 255 * 257 = 65535, so full white stays full white in 16 bits.
          if (!wide_) v *= 257;
          if (pi == 0) v = 65535 - v;
          d[2 * x] = uint8_t(v);
          d[2 * x + 1] = uint8_t(v >> 8);
        }
      } else if (format_ == ie8g) {
        for (int x = 0; x < count; ++x) {
          const uint8_t v = byte(at(x, 0));
          dst[x0 + x] = pi == 0 ? uint8_t(255 - v) : v;
        }
      } else {
        const int shift = p_.lookMolli ? 4 : 8;
        uint8_t* d = dst + size_t(x0) * 3;
        for (int x = 0; x < count; ++x, d += 3) {
          uint32_t v = at(x, 0);
          uint8_t g;
          if (wide_)
            g = uint8_t(((pi == 0 ? 65535 - v : v) >> shift) & 0xFF);
          else
            g = pi == 0 ? uint8_t(255 - v) : uint8_t(v);
          d[0] = d[1] = d[2] = g;
        }
      }
      break;
    }
    case Kind::Palette: {
      if (format_ == ie8p) {
        for (int x = 0; x < count; ++x) dst[x0 + x] = uint8_t(at(x, 0));
      } else {
        uint8_t* d = dst + size_t(x0) * 3;
        for (int x = 0; x < count; ++x, d += 3) {
          const uint32_t i = at(x, 0);
          // An index beyond the colour map gives black instead of reading past the palette.
          const TRGB c = i < palette_.size() ? palette_[i] : TRGB{0, 0, 0};
          d[0] = c.b, d[1] = c.g, d[2] = c.r;
        }
      }
      break;
    }
    case Kind::RGB: {
      if (format_ == ieRGB48) {
        uint8_t* d = dst + size_t(x0) * 6;
        for (int x = 0; x < count; ++x)
          for (int c = 0; c < 3; ++c) {
            uint32_t v = at(x, c);
            if (!wide_) v *= 257;
            d[6 * x + 2 * c] = uint8_t(v);
            d[6 * x + 2 * c + 1] = uint8_t(v >> 8);
          }
      } else {
        uint8_t* d = dst + size_t(x0) * 3;
        for (int x = 0; x < count; ++x, d += 3) {
          d[0] = byte(at(x, 2));
          d[1] = byte(at(x, 1));
          d[2] = byte(at(x, 0));
        }
      }
      break;
    }
    case Kind::CMYK: {
      // With a CMYK bitmap the inks go directly into the row; otherwise they are gathered in tmp_
      // and converted to colours in one call.
      uint8_t* d = format_ == ieCMYK ? dst + size_t(x0) * 4 : nullptr;
      if (!d) {
        tmp_.resize(size_t(count) * 4);
        d = tmp_.data();
      }
      // The file counts ink, 255 being full, while the buffer and the colour conversion use the
      // inverse.
      for (int x = 0; x < count; ++x)
        for (int c = 0; c < 4; ++c) d[4 * x + c] = uint8_t(255 - byte(at(x, c)));
      if (format_ != ieCMYK) ConvertColors(tmp_.data(), iecsCMYK, dst + size_t(x0) * 3, iecsBGR, count, params_);
      break;
    }
    case Kind::Lab:
    case Kind::YCbCr: {
      tmp_.resize(size_t(count) * 3);
      for (int x = 0; x < count; ++x)
        for (int c = 0; c < 3; ++c) tmp_[3 * size_t(x) + size_t(c)] = byte(at(x, c));
      ConvertColors(tmp_.data(), kind_ == Kind::Lab ? iecsCIELab : iecsYCbCr, dst + size_t(x0) * 3, iecsBGR, count,
                    params_);
      break;
    }
    default: break;
  }
}

// LogLuv and LogL pixels: CIE XYZ (D65) to linear sRGB, clipped to 0..1,
// then the sRGB transfer curve; luminance above 1 is white.
namespace {
uint16_t SrgbEncode16(double v) {
  // Written as a negation so that NaN also gives 0. Negative values occur for colours outside the
  // sRGB range.
  if (!(v > 0)) return 0;
  if (v >= 1) return 65535;
  // The curve is linear near black: 0.001 gives 0.01292 and, rounded to 16 bits, 847.
  const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return uint16_t(e * 65535 + 0.5);
}
}  // namespace

// Converts the coder's own pixel values, which is why PrepareRow leaves these rows alone. The
// switch covers the formats ChooseFormat can return for the log kinds.
void Reader::ConvertLogLuvRow(const uint8_t* src, int count, uint8_t* dst, int x0) {
  const bool luv = kind_ == Kind::LogLuv;
  for (int x = 0; x < count; ++x) {
    uint16_t rgb[3];
    if (luv) {
      const uint8_t* q = src + 4 * size_t(x);
      // The coder's output is taken as little-endian whatever the byte order of the file.
      const uint32_t v = uint32_t(q[0]) | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16) | (uint32_t(q[3]) << 24);
      double xyz[3];
      LogLuvToXyz(v, xyz);
      // The rows of the matrix from XYZ to linear sRGB; out-of-range results are clipped by
      // SrgbEncode16.
      rgb[0] = SrgbEncode16(3.2406 * xyz[0] - 1.5372 * xyz[1] - 0.4986 * xyz[2]);
      rgb[1] = SrgbEncode16(-0.9689 * xyz[0] + 1.8758 * xyz[1] + 0.0415 * xyz[2]);
      rgb[2] = SrgbEncode16(0.0557 * xyz[0] - 0.2040 * xyz[1] + 1.0570 * xyz[2]);
    } else {
      const uint8_t* q = src + 2 * size_t(x);
      rgb[0] = rgb[1] = rgb[2] = SrgbEncode16(LogLToLuminance(uint32_t(q[0]) | (uint32_t(q[1]) << 8)));
    }
    switch (format_) {
      case ie16g: {
        uint8_t* d = dst + 2 * size_t(x0 + x);
        d[0] = uint8_t(rgb[0]), d[1] = uint8_t(rgb[0] >> 8);
        break;
      }
      case ieRGB48: {
        uint8_t* d = dst + 6 * size_t(x0 + x);
        for (int c = 0; c < 3; ++c) d[2 * c] = uint8_t(rgb[c]), d[2 * c + 1] = uint8_t(rgb[c] >> 8);
        break;
      }
      default: {
        uint8_t* d = dst + 3 * size_t(x0 + x);
        d[0] = uint8_t(rgb[2] >> 8), d[1] = uint8_t(rgb[1] >> 8), d[2] = uint8_t(rgb[0] >> 8);
        break;
      }
    }
  }
}

// One block row of subsampled YCbCr data: blocks of subH x subV luma samples
// followed by Cb and Cr.
void Reader::ConvertYCbCrBlockRow(const uint8_t* data, int chunkWidth, int x0, int y0, int rowsLeft) {
  const int h = p_.subH, v = p_.subV;
  // Rounded up, as the last block is stored whole even when the row ends inside it: 5 pixels with
  // h = 2 take 3 blocks.
  const int blocks = int((int64_t(chunkWidth) + h - 1) / h);
  const int count = std::min(chunkWidth, outW_ - x0);
  if (count <= 0) return;
  tmp_.resize(size_t(count) * 3);
  std::vector<uint8_t> out(size_t(count) * 3);
  // The last block row can reach below the strip, so the rows are limited by what is left of it as
  // well as by v.
  for (int r = 0; r < v && r < rowsLeft; ++r) {
    const int y = y0 + r;
    if (y < 0 || y >= outH_) continue;
    for (int b = 0; b < blocks; ++b) {
      // A block is h * v + 2 bytes: for 2 x 2, four luma values row by row, then Cb and Cr, 6
      // bytes in all. rowBytesOf in Decode counts in the same unit.
      const uint8_t* blk = data + size_t(b) * size_t(h * v + 2);
      const uint8_t cb = blk[h * v], cr = blk[h * v + 1];
      for (int i = 0; i < h; ++i) {
        const int x = b * h + i;
        if (x >= count) break;
        tmp_[3 * size_t(x)] = blk[r * h + i];
        tmp_[3 * size_t(x) + 1] = cb;
        tmp_[3 * size_t(x) + 2] = cr;
      }
    }
    ConvertColors(tmp_.data(), iecsYCbCr, out.data(), iecsBGR, count, params_);
    uint8_t* dst = bmp_->Row(y);
    if (dst) std::memcpy(dst + size_t(x0) * 3, out.data(), out.size());
  }
}

// ---------------------------------------------------------------- planes

// One-component JPEG data of a plane, decoded as gray.
bool Reader::DecodeJpegPlane(uint32_t index, TIEBitmap& block) {
  std::vector<uint8_t> data;
  bool clipped = false;
  if (!ReadChunk(index, data, clipped)) return false;
  TBorrowedMemoryStream in(data.data(), data.size());
  TBorrowedMemoryStream tables(p_.jpegTables.data(), p_.jpegTables.size());
  bool abort = false;
  std::string reason;
  // A separate progress record keeps the JPEG reader's failure away from the page's, so it can be
  // looked at here and passed on with the TIFF prefix.
  TProgressRec local;
  local.abortFlag = &abort;
  local.abortReason = &reason;
  // Receives the parameters of the JPEG stream, which must not replace those of the page.
  TIOParamsVals scratch;
  ReadJpegStream(in, p_.jpegTables.empty() ? nullptr : &tables, &block, scratch, local, true, -1, false, false,
                 false, true, false);
  if (block.IsEmpty()) {
    pr_.Abort(reason.empty() ? "TIFF: JPEG data of a plane could not be read" : "TIFF: " + reason);
    return false;
  }
  // DecodePlanes copies one byte per pixel from the block, so any other format would be misread.
  if (block.PixelFormat() != ie8g) return Fail("JPEG data of a plane holds more than one component");
  if (abort) {
    pr_.Abort("TIFF: " + reason);
    return false;
  }
  if (clipped) return Fail("JPEG data of a plane ends beyond the end of the file");
  return true;
}

// The same strip (or tile) of every plane, each into its own buffer, then
// the rows put together. Cb and Cr planes of YCbCr pages are subsampled:
// ceil(width / h) x ceil(rows / v) samples, each shared by an h x v block.
bool Reader::DecodePlanes(int64_t chunk, int64_t chunksPerPlane, int chunkW, int rows, int x0, int y0, bool jpeg) {
  const int planes = p_.spp;
  const bool ycbcr = kind_ == Kind::YCbCr;
  struct Plane {
    std::vector<uint8_t> data;
    int width = 0, rows = 0;  // what was decoded
  };
  std::vector<Plane> pl(static_cast<size_t>(planes));
  for (int i = 0; i < planes; ++i) {
    const uint64_t index = uint64_t(i) * uint64_t(chunksPerPlane) + uint64_t(chunk);
    // Chunk numbers are passed on as 32-bit values; a larger product would silently name another
    // strip.
    if (index > 0xFFFFFFFFu) return Fail("too many strips");
    const bool chroma = ycbcr && (i == 1 || i == 2);
    // The chroma planes are rounded up, so an odd edge pixel has its sample too: width 5 with subH
    // 2 gives 3.
    const int w = chroma ? (chunkW + p_.subH - 1) / p_.subH : chunkW;
    const int h = chroma ? (rows + p_.subV - 1) / p_.subV : rows;
    Plane& P = pl[size_t(i)];
    if (jpeg) {
      TIEBitmap block;
      if (!DecodeJpegPlane(uint32_t(index), block)) return false;
      // The JPEG picture may be smaller or larger than the strip; the smaller of the two sizes is
      // kept, and the rows are packed without the bitmap's padding.
      P.width = std::min(block.Width(), w);
      P.rows = std::min(block.Height(), h);
      P.data.resize(size_t(P.width) * size_t(P.rows));
      for (int y = 0; y < P.rows; ++y) std::memcpy(&P.data[size_t(y) * size_t(P.width)], block.Row(y), size_t(P.width));
    } else {
      P.width = w;
      P.data.resize(size_t(w) * size_t(h));
      bool fatal = false;
      // The width doubles as the row size in bytes, which holds because Decode admits just 8-bit
      // samples to this path. Each plane is a one-sample picture, hence the 1 for PrepareRow.
      P.rows = DecodeChunk(uint32_t(index), w, w, h, P.data.data(), fatal);
      if (fatal) return false;
      for (int y = 0; y < P.rows; ++y) PrepareRow(&P.data[size_t(y) * size_t(w)], w, 1);
    }
    if (P.width <= 0 || P.rows <= 0) return Fail("a plane of strip " + std::to_string(chunk) + " is empty");
  }
  const int count = std::min(chunkW, outW_ - x0);
  if (count <= 0) return true;
  std::vector<const uint8_t*> rowPtrs(static_cast<size_t>(planes));
  std::vector<uint8_t> out(ycbcr ? size_t(count) * 3 : 0);
  for (int r = 0; r < rows; ++r) {
    const int y = y0 + r;
    if (y < 0 || y >= outH_) continue;
    if (!ycbcr) {
      bool have = true;
      for (int i = 0; i < planes; ++i) {
        const Plane& P = pl[size_t(i)];
        // Every plane has to hold this row in full width. Once one does not, the remaining
        // pointers are null and the strip ends here.
        if (r >= P.rows || P.width < count) have = false;
        rowPtrs[size_t(i)] = have ? &P.data[size_t(r) * size_t(P.width)] : nullptr;
      }
      if (!have) break;  // the rest of the strip is missing
      ConvertRow(rowPtrs.data(), count, x0, y);
      continue;
    }
    const Plane &Y = pl[0], &Cb = pl[1], &Cr = pl[2];
    if (r >= Y.rows) break;
    tmp_.resize(size_t(count) * 3);
    // Rows beyond the chroma data repeat its last row. The index cannot become negative, as empty
    // planes were refused above.
    const int cy = std::min(r / p_.subV, std::min(Cb.rows, Cr.rows) - 1);
    for (int x = 0; x < count; ++x) {
      const int cx = x / p_.subH;
      tmp_[3 * size_t(x)] = x < Y.width ? Y.data[size_t(r) * size_t(Y.width) + size_t(x)] : 0;
      // 128 is the neutral chroma value, so columns without chroma data come out gray.
      tmp_[3 * size_t(x) + 1] = cx < Cb.width ? Cb.data[size_t(cy) * size_t(Cb.width) + size_t(cx)] : 128;
      tmp_[3 * size_t(x) + 2] = cx < Cr.width ? Cr.data[size_t(cy) * size_t(Cr.width) + size_t(cx)] : 128;
    }
    uint8_t* dst = bmp_->Row(y);
    if (!dst) continue;
    ConvertColors(tmp_.data(), iecsYCbCr, out.data(), iecsBGR, count, params_);
    std::memcpy(dst + size_t(x0) * 3, out.data(), out.size());
  }
  return true;
}

// ---------------------------------------------------------------- JPEG

bool Reader::DecodeJpegChunk(uint32_t index, int x0, int y0, int rows) {
  // Decodes one strip or tile as a JPEG stream of its own and copies it to column x0, row y0 of
  // the bitmap. Damaged data still gives the rows that the JPEG reader delivered before false is
  // returned.
  std::vector<uint8_t> data;
  bool clipped = false;
  if (!ReadChunk(index, data, clipped)) return false;
  if (oldJpegTables_) {
    std::vector<uint8_t> stream;
    if (!OldJpegStrip(data, rows, stream)) return false;
    data.swap(stream);
  }
  TBorrowedMemoryStream in(data.data(), data.size());
  TBorrowedMemoryStream tables(p_.jpegTables.data(), p_.jpegTables.size());
  TStream* tablesStream = p_.jpegTables.empty() ? nullptr : &tables;
  bool abort = false;
  std::string reason;
  TProgressRec local;
  local.abortFlag = &abort;
  local.abortReason = &reason;
  if (!jpegChecked_) {
    // What the JPEG data says about its colour space decides whether the
    // library's own colour conversion and CMYK sense apply.
    jpegChecked_ = true;
    TIOParamsVals probe;
    TIEBitmap none;
    ReadJpegStream(in, tablesStream, &none, probe, local, false, -1, false, false, false, false, true);
    // The probe has consumed both streams, so they are rewound for the real decoding.
    in.SetPosition(0);
    tables.SetPosition(0);
    // 0xEE is the APP14 marker in which Adobe software records its colour handling; CMYK data
    // without it is treated as plain ink values.
    const bool adobe = probe.JpegMarkers.FindSegment(0xEE) >= 0;
    jpegKeepRaw_ = kind_ == Kind::RGB && probe.JpegColorSpace == 2;
    jpegInvertCMYK_ = kind_ == Kind::CMYK && !adobe;
    // Whatever went wrong in the probe is forgotten here; the decoding below meets it again and
    // reports it.
    abort = false;
    reason.clear();
  }
  TIOParamsVals scratch;
  TIEBitmap block;
  const bool native = format_ == ie8g || format_ == ieCMYK;
  ReadJpegStream(in, tablesStream, &block, scratch, local, native, -1, false, jpegInvertCMYK_, false, jpegKeepRaw_,
                 false);
  if (block.IsEmpty()) {
    pr_.Abort(reason.empty() ? "TIFF: JPEG data of a strip could not be read" : "TIFF: " + reason);
    return false;
  }
  if (block.PixelFormat() != format_) block.ConvertTo(format_);
  if (block.PixelFormat() != format_) return Fail("JPEG data of an unexpected kind");
  const int bpp = IEBitsPerPixel[format_] / 8;
  // Cut to the strip's rows and the bitmap's edge, since JPEG pictures are often coded larger than
  // the last strip or tile needs.
  const int n = std::min({block.Height(), rows, outH_ - y0});
  const int count = std::min(block.Width(), outW_ - x0);
  for (int r = 0; r < n && count > 0; ++r) {
    uint8_t* s = block.Row(r);
    uint8_t* d = bmp_->Row(y0 + r);
    if (!s || !d) continue;
    d += size_t(x0) * size_t(bpp);
    // Undoes the inverse sense of the plain ink values; data with the Adobe marker is copied
    // unchanged.
    if (format_ == ieCMYK && jpegInvertCMYK_) {
      for (int i = 0; i < count * 4; ++i) d[i] = uint8_t(255 - s[i]);
    } else if (jpegKeepRaw_ && format_ == ie24RGB) {
      // Unconverted samples come in the order R, G, B and are swapped for the bitmap.
      for (int x = 0; x < count; ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
      }
    } else {
      std::memcpy(d, s, size_t(count) * size_t(bpp));
    }
  }
  // Checked after the copy, so the part decoded before the error is already in the bitmap.
  if (abort) {
    pr_.Abort("TIFF: " + reason);
    return false;
  }
  if (clipped) return Fail("JPEG data of a strip ends beyond the end of the file");
  return true;
}

// Old-style JPEG, tables and strips: each strip holds the entropy-coded data
// of its rows, coded on its own; the tables lie elsewhere in the file. The
// stream libjpeg reads is rebuilt around each strip.
bool Reader::BuildOldJpegTables() {
  // Collects the tables from their places in the file into oldJpegHead_ and notes which table each
  // component uses. Must run before the first OldJpegStrip, and fails when a table is missing,
  // lies outside the file or has an impossible size.
  const int comps = p_.spp;
  if (comps != 1 && comps != 3 && comps != 4)
    return Fail("old-style JPEG with " + std::to_string(comps) + " components is not supported");
  if (p_.qTables.size() < size_t(comps) || p_.dcTables.size() < size_t(comps) || p_.acTables.size() < size_t(comps))
    return Fail("old-style JPEG tables are missing for some components");
  auto put16 = [](std::vector<uint8_t>& v, size_t n) {
    v.push_back(uint8_t(n >> 8));
    v.push_back(uint8_t(n));
  };
  std::vector<uint8_t>& h = oldJpegHead_;
  h = {0xFF, 0xD8};
  // The same offset for several components names one table.
  auto assign = [&](const std::vector<uint64_t>& offs, std::vector<int>& ids, std::vector<uint64_t>& unique) {
    // Offsets 100, 200, 200 give ids 0, 1, 1 and two distinct tables, so a shared table is written
    // once.
    ids.assign(size_t(comps), 0);
    for (int c = 0; c < comps; ++c) {
      auto it = std::find(unique.begin(), unique.end(), offs[size_t(c)]);
      if (it == unique.end()) {
        unique.push_back(offs[size_t(c)]);
        it = unique.end() - 1;
      }
      ids[size_t(c)] = int(it - unique.begin());
    }
    // A JPEG stream has four table slots of each kind.
    return unique.size() <= 4;
  };
  std::vector<uint64_t> qs, dcs, acs;
  if (!assign(p_.qTables, oldJpegQ_, qs) || !assign(p_.dcTables, oldJpegDC_, dcs) ||
      !assign(p_.acTables, oldJpegAC_, acs))
    return Fail("old-style JPEG with more than four tables of a kind is not supported");
  TTIFFVars at;  // reads relative to the TIFF header
  at.stream = &s_;
  at.littleEndian = le_;
  at.base = base_;
  at.size = size_;
  for (size_t i = 0; i < qs.size(); ++i) {
    uint8_t q[64];
    if (qs[i] == 0 || !at.ReadAt(qs[i], q, 64))
      return Fail("old-style JPEG quantization table " + std::to_string(i) + " lies outside the file");
    h.insert(h.end(), {0xFF, 0xDB});
    // The segment length counts itself, the table number and the 64 values, 67 in all, but not the
    // two marker bytes.
    put16(h, 2 + 65);
    h.push_back(uint8_t(i));
    h.insert(h.end(), q, q + 64);
  }
  for (int cls = 0; cls < 2; ++cls) {
    const std::vector<uint64_t>& offs = cls == 0 ? dcs : acs;
    for (size_t i = 0; i < offs.size(); ++i) {
      const char* kind = cls == 0 ? "DC" : "AC";
      uint8_t counts[16];
      if (offs[i] == 0 || !at.ReadAt(offs[i], counts, 16))
        return Fail(std::string("old-style JPEG ") + kind + " table " + std::to_string(i) + " lies outside the file");
      int total = 0;
      for (uint8_t c : counts) total += c;
      // The 16 counts add up to the number of values that follow. The limit is that of JPEG for
      // each kind, and it also keeps the read below within the 256-byte array.
      if (total == 0 || total > (cls == 0 ? 16 : 256))
        return Fail(std::string("old-style JPEG ") + kind + " table " + std::to_string(i) + " holds " +
                    std::to_string(total) + " codes");
      uint8_t values[256];
      if (!at.ReadAt(offs[i] + 16, values, size_t(total)))
        return Fail(std::string("old-style JPEG ") + kind + " table " + std::to_string(i) + " lies outside the file");
      h.insert(h.end(), {0xFF, 0xC4});
      put16(h, 2 + 1 + 16 + size_t(total));
      // Class in the high half, table number in the low half: the second AC table gives 0x11.
      h.push_back(uint8_t((cls << 4) | int(i)));
      h.insert(h.end(), counts, counts + 16);
      h.insert(h.end(), values, values + total);
    }
  }
  if (p_.restartInterval > 0) {
    // The restart interval segment has the fixed length 4: two bytes for the length and two for
    // the interval.
    h.insert(h.end(), {0xFF, 0xDD, 0x00, 0x04});
    put16(h, size_t(p_.restartInterval));
  }
  return true;
}

// Wraps one strip into a complete JPEG stream: the shared head, a frame header for this strip's
// size, a scan header, the strip's data and the end marker.
bool Reader::OldJpegStrip(const std::vector<uint8_t>& strip, int rows, std::vector<uint8_t>& out) {
  // A strip that is a whole stream of its own is read as it is.
  if (strip.size() >= 2 && strip[0] == 0xFF && strip[1] == 0xD8) {
    out = strip;
    return true;
  }
  const int comps = p_.spp;
  const bool ycbcr = p_.photometric == 6 && comps == 3;
  // JPEG sampling factors go up to 4.
  if (ycbcr && (p_.subH > 4 || p_.subV > 4)) return Fail("unsupported old-style JPEG subsampling");
  out.reserve(oldJpegHead_.size() + 32 + strip.size());
  out = oldJpegHead_;
  auto put16 = [&](size_t n) {
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
  };
  // Frame header: baseline, 8 bits, the strip's rows. Component ids 1, 2, 3
  // make libjpeg take three components as YCbCr; 'R', 'G', 'B' as RGB.
  const bool rgb = p_.photometric == 2 && comps == 3;
  out.insert(out.end(), {0xFF, 0xC0});
  // 8 fixed bytes and 3 for each component, 17 for three components.
  put16(8 + 3 * size_t(comps));
  out.push_back(8);
  // Height and width are 16-bit fields in the frame header, hence the cap at 65535.
  put16(size_t(std::min(rows, 65535)));
  put16(size_t(std::min(p_.tiled ? p_.tileWidth : p_.width, 65535)));
  out.push_back(uint8_t(comps));
  static const uint8_t kRgbIds[3] = {'R', 'G', 'B'};
  for (int c = 0; c < comps; ++c) {
    out.push_back(rgb ? kRgbIds[c] : uint8_t(c + 1));
    // Horizontal factor in the high half, vertical in the low half: 2 x 2 gives 0x22 for luma. The
    // other components have 0x11, so they are the subsampled ones.
    const int hv = ycbcr && c == 0 ? (p_.subH << 4) | p_.subV : 0x11;
    out.push_back(uint8_t(hv));
    out.push_back(uint8_t(oldJpegQ_[size_t(c)]));
  }
  // Scan header: every component, its Huffman tables.
  out.insert(out.end(), {0xFF, 0xDA});
  put16(6 + 2 * size_t(comps));
  out.push_back(uint8_t(comps));
  for (int c = 0; c < comps; ++c) {
    out.push_back(rgb ? kRgbIds[c] : uint8_t(c + 1));
    // DC table in the high half, AC table in the low half, numbered as BuildOldJpegTables wrote
    // them.
    out.push_back(uint8_t((oldJpegDC_[size_t(c)] << 4) | oldJpegAC_[size_t(c)]));
  }
  // Coefficients 0 to 63 without successive approximation, the values a baseline scan has to
  // carry.
  out.insert(out.end(), {0x00, 0x3F, 0x00});
  out.insert(out.end(), strip.begin(), strip.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return true;
}

// True when a JPEG stream holds a frame header (it is a whole picture, not
// only tables).
bool JpegHasFrame(const std::vector<uint8_t>& d) {
  // Starts behind the two bytes of the start marker and steps from segment to segment.
  size_t i = 2;
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  while (i + 4 <= d.size()) {
    if (d[i] != 0xFF) return false;
    const uint8_t m = d[i + 1];
    // A second 0xFF is a fill byte, which may stand before any marker.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    // Frame headers use C0 to CF except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditions).
    if ((m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)) return true;
    if (m == 0xD9 || m == 0xDA) return false;
    // The stored length includes its own two bytes, so 2 more for the marker lead to the next
    // segment: length 67 at position 2 continues at 71. Running out of data before a frame counts
    // as no frame.
    i += 2 + ((size_t(d[i + 2]) << 8) | d[i + 3]);
  }
  return false;
}

// Decodes a page whose picture is one complete JPEG stream. Size and layout come from that stream,
// so this works even when the page's own size tags are missing.
bool Reader::DecodeOldJpeg(const TTIFFVars& d) {
  // JPEGInterchangeFormat takes precedence; without it the first strip is taken as the start of
  // the stream.
  uint64_t off = p_.hasJpegIF ? p_.jpegIF : (offsets_.empty() ? 0 : offsets_[0]);
  if (off == 0 || base_ + int64_t(std::min<uint64_t>(off, uint64_t(INT64_MAX / 4))) >= size_)
    return Fail("old-style JPEG data lies outside the file");
  if (p_.jpegProc >= 2) return Fail("lossless old-style JPEG is not supported");
  bool abort = false;
  std::string reason;
  TProgressRec local;
  local.abortFlag = &abort;
  local.abortReason = &reason;
  // The caller's progress callback is passed on, as the whole page is decoded in one call here.
  local.callback = pr_.callback;
  const int64_t start = base_ + int64_t(off);
  // Without a length the data runs to the end of the file; a stated length is cut there.
  const int64_t length = p_.jpegIFLength > 0 ? std::min<int64_t>(p_.jpegIFLength, size_ - start) : size_ - start;
  std::vector<uint8_t> data(static_cast<size_t>(length));
  if (!s_.SetPosition(start) || !s_.ReadBuffer(data.data(), length)) return Fail("read error");
  TBorrowedMemoryStream in(data.data(), data.size());
  // CMYK data with an Adobe segment is stored inverted; without one, as ink.
  bool invertCMYK = false;
  if (kind_ == Kind::CMYK) {
    TIOParamsVals probe;
    TIEBitmap none;
    ReadJpegStream(in, nullptr, &none, probe, local, false, -1, false, false, false, false, true);
    in.SetPosition(0);
    invertCMYK = probe.JpegMarkers.FindSegment(0xEE) < 0;
    abort = false;
    reason.clear();
  }
  TIOParamsVals scratch;
  const bool native = params_ && params_->NativePixelFormat;
  TIEBitmap decoded;
  ReadJpegStream(in, nullptr, &decoded, scratch, local, native, -1, false, invertCMYK, false, false, false);
  if (native && decoded.PixelFormat() == ieCMYK && invertCMYK)
    for (int y = 0; y < decoded.Height(); ++y) {
      uint8_t* r = decoded.Row(y);
      for (int i = 0; r && i < decoded.Width() * 4; ++i) r[i] = uint8_t(255 - r[i]);
    }
  if (decoded.IsEmpty()) {
    pr_.Abort(reason.empty() ? "TIFF: old-style JPEG data could not be read" : "TIFF: " + reason);
    return false;
  }
  // The limit is tested again on the decoded size, because the size tags Decode looked at may be
  // missing or wrong.
  if (thumbnail_ && (decoded.Width() > 400 || decoded.Height() > 400)) return Fail("the thumbnail is too large");
  bmp_->Assign(&decoded);
  if (params_) {
    params_->Width = bmp_->Width();
    params_->Height = bmp_->Height();
    // A page without size tags gets its stored size from the JPEG data.
    if (p_.width == 0 || p_.height == 0) {
      params_->StoredWidth = bmp_->Width();
      params_->StoredHeight = bmp_->Height();
    }
  }
  // The bitmap has been handed over by now, so a partial picture remains, but the false result
  // keeps Decode from turning it.
  if (abort) {
    pr_.Abort("TIFF: " + reason);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- decoding

void Reader::Decode(const TTIFFVars& d) {
  // Strip or tile tables.
  int offsetsTag = kTagStripOffsets, countsTag = kTagStripByteCounts;
  // A tiled page without the tile tables is read through the strip tables, where some files keep
  // their tile offsets.
  if (p_.tiled && d.Has(kTagTileOffsets)) offsetsTag = kTagTileOffsets, countsTag = kTagTileByteCounts;
  d.Ints(offsetsTag, offsets_);
  haveCounts_ = d.Ints(countsTag, counts_);

  // Compressions whose strips are decoded by this reader. For these a JPEGInterchangeFormat tag is
  // ignored; for an unlisted compression its presence is enough to take the page as old-style
  // JPEG.
  static const uint32_t kOwnData[] = {1, 2, 3, 4, 5, 7, 8, 32773, 32946, 50000, 34925, 50001};
  bool oldJpeg = p_.compression == 6 ||
                 (p_.hasJpegIF && std::find(std::begin(kOwnData), std::end(kOwnData), p_.compression) ==
                                      std::end(kOwnData));
  if (thumbnail_ && (p_.width > 400 || p_.height > 400)) {
    Fail("the thumbnail is too large");
    return;
  }
  if (oldJpeg && p_.compression == 6 && p_.jpegProc < 2 && !p_.qTables.empty() && !offsets_.empty()) {
    // Tables and strips, unless JPEGInterchangeFormat points at a whole
    // picture.
    bool whole = false;
    if (p_.hasJpegIF && p_.jpegIF > 0 && base_ + int64_t(std::min<uint64_t>(p_.jpegIF, uint64_t(size_))) < size_) {
      TTIFFVars at;
      at.stream = &s_;
      at.base = base_;
      at.size = size_;
      // How much of the stream to search for a frame header: the stated length or 64 KiB, never
      // more than the file holds or 1 MiB.
      const int64_t n = std::min<int64_t>({p_.jpegIFLength ? int64_t(p_.jpegIFLength) : int64_t(1) << 16,
                                           size_ - base_ - int64_t(p_.jpegIF), int64_t(1) << 20});
      std::vector<uint8_t> head(size_t(std::max<int64_t>(n, 0)));
      whole = !head.empty() && at.ReadAt(p_.jpegIF, head.data(), head.size()) && JpegHasFrame(head);
    }
    if (!whole) {
      // From here on the page follows the ordinary strip path, in which each strip gets the
      // rebuilt tables in front.
      oldJpeg = false;
      oldJpegTables_ = true;
    }
  }
  if (oldJpeg) {
    Analyse();
    // The result of Analyse does not matter on this route, since the JPEG stream describes itself;
    // an unknown layout is simply taken as the usual YCbCr.
    if (kind_ == Kind::Unsupported) kind_ = Kind::YCbCr;
    if (DecodeOldJpeg(d) && params_ && params_->TiffAutoOrient && params_->TiffOrientation != 1) {
      if (TiffOrientBitmap(*bmp_, params_->TiffOrientation)) {
        // The pixels are upright now, so the orientation is reset; a caller applying the old value
        // would turn the picture twice. Width and height may have changed places.
        params_->SetOrientation(1);
        params_->Width = bmp_->Width();
        params_->Height = bmp_->Height();
      }
    }
    return;
  }
  // Stands behind the old-style JPEG route, which can do without the size tags. In thumbnail mode
  // a page without size ends quietly, with no failure reported.
  if (p_.width == 0 || p_.height == 0) {
    if (!thumbnail_) Fail("the page has no size");
    return;
  }
  if (p_.sampleFormat == 3 && !FloatSample(p_.bps)) {
    Fail("unsupported floating-point samples of " + std::to_string(p_.bps) + " bits");
    return;
  }
  if (p_.bps < 1 || (p_.bps > 16 && !WideSample(p_.bps))) {
    Fail("unsupported bits per sample " + std::to_string(p_.bps));
    return;
  }
  if (p_.spp < 1 || p_.spp > 32) {
    Fail("unsupported samples per pixel " + std::to_string(p_.spp));
    return;
  }
  const bool logPhotometric = p_.photometric == 32844 || p_.photometric == 32845;
  if ((logPhotometric || p_.compression == 34676 || p_.compression == 34677) &&
      !(logPhotometric && p_.compression == 34676)) {
    Fail("unsupported SGILog (LogLuv) data (photometric " + std::to_string(p_.photometric) + ", compression " +
         CompressionLabel(p_.compression) + ")");
    return;
  }
  if (!Analyse()) {
    Fail("unsupported sample layout (photometric " + std::to_string(p_.photometric) + ", " +
         std::to_string(p_.spp) + " samples of " + std::to_string(p_.bps) + " bits)");
    return;
  }
  if (offsets_.empty()) {
    Fail(p_.tiled ? "no tile offsets" : "no strip offsets");
    return;
  }
  // Done before the bitmap is allocated, so missing tables are reported without a blank picture
  // being left.
  if (oldJpegTables_ && !BuildOldJpegTables()) return;
  const bool jpeg = p_.compression == 7 || oldJpegTables_;
  const bool planar = p_.planar == 2 && p_.spp > 1;
  const bool subsampled = kind_ == Kind::YCbCr && (p_.subH != 1 || p_.subV != 1);
  // Uncompressed or losslessly packed YCbCr with subsampling is stored in blocks, so one coded row
  // stands for subV image rows and goes to ConvertYCbCrBlockRow.
  const bool ycbcrBlocks = subsampled && !jpeg && !planar;
  // Separate planes decoded plane by plane into their own buffers: JPEG
  // planes (each plane's strips are one-component JPEG streams) and YCbCr
  // planes whose Cb and Cr planes are subsampled.
  const bool planeBuffers = planar && ((jpeg && !oldJpegTables_) || (subsampled && p_.bps == 8));
  // Contiguous JPEG is exempt, because the JPEG reader undoes the subsampling itself. Elsewhere
  // the factors may be 1, 2 or 4.
  if (subsampled && !(jpeg && !planar) &&
      (!(p_.subH == 1 || p_.subH == 2 || p_.subH == 4) || !(p_.subV == 1 || p_.subV == 2 || p_.subV == 4))) {
    Fail("unsupported YCbCr subsampling " + std::to_string(p_.subH) + " x " + std::to_string(p_.subV));
    return;
  }
  if (planar && subsampled && !planeBuffers) {
    Fail("unsupported YCbCr layout");
    return;
  }
  // DecodePlanes keeps one byte per sample and, for YCbCr, addresses exactly three planes.
  if (planeBuffers && (p_.bps != 8 || (kind_ == Kind::YCbCr && p_.spp != 3))) {
    Fail("separate planes of " + std::to_string(p_.spp) + " samples of " + std::to_string(p_.bps) +
         " bits are not supported with this compression");
    return;
  }
  if (p_.tiled && (p_.tileWidth <= 0 || p_.tileHeight <= 0)) {
    Fail("bad tile size");
    return;
  }
  if (oldJpegTables_ && planar) {
    Fail("old-style JPEG data in separate planes is not supported");
    return;
  }
  if (p_.compression == 50001 && (planar || p_.bps != 8 || (p_.spp != 3 && p_.spp != 4))) {
    Fail("WebP data of " + std::to_string(p_.spp) + " samples of " + std::to_string(p_.bps) +
         " bits is not supported");
    return;
  }

  // What the page's data can justify.
  const int planes = planar ? p_.spp : 1;
  const int sppPerPlane = planar ? 1 : p_.spp;
  // Bytes of one coded row: 10 RGB pixels of 8 bits take 30, 10 pixels of one bit take 2, and 5
  // pixels in 2 x 2 blocks take 3 * 6 = 18. Computed in 64 bits, as the width can be anything up
  // to the largest int.
  auto rowBytesOf = [&](int w) -> int64_t {
    if (ycbcrBlocks) return (int64_t(w) + p_.subH - 1) / p_.subH * (p_.subH * p_.subV + 2);
    if (kind_ == Kind::LogL || kind_ == Kind::LogLuv) return int64_t(w) * (kind_ == Kind::LogLuv ? 4 : 2);
    return (int64_t(w) * sppPerPlane * p_.bps + 7) / 8;
  };
  const int64_t avail = size_ - base_;
  // Two-dimensional fax coding can give a whole blank row for one bit, so
  // its ratio grows with the row: at most 8 rows per stored byte.
  int64_t ratio = MaxRatio(p_.compression);
  // This exceeds the fixed 16384 once a row has more than 2048 bytes, that is above 16384 pixels
  // of one bit.
  if (p_.compression == 3 || p_.compression == 4) ratio = std::max<int64_t>(ratio, 8 * rowBytesOf(p_.width));
  // The limit is at least 4 MiB, and the product is replaced by the maximum where it might
  // overflow.
  const int64_t bound = std::max<int64_t>(kSlackBytes, avail > INT64_MAX / std::max<int64_t>(ratio, 16384)
                                                           ? INT64_MAX
                                                           : avail * ratio);
  const int64_t pageBytes = rowBytesOf(p_.width) * int64_t(p_.height) * planes;
  // Dividing the product back shows whether the multiplication overflowed. Row sizes are also held
  // below half the int range, since the decoders receive them as int. All this comes before the
  // allocation, so a false size in a small file costs no memory.
  if (pageBytes / std::max(1, p_.height) / planes != rowBytesOf(p_.width) || pageBytes > bound ||
      rowBytesOf(p_.width) > INT32_MAX / 2) {
    Fail("the page claims " + std::to_string(p_.width) + " x " + std::to_string(p_.height) +
         " pixels, more than the file's data can hold");
    return;
  }
  if (p_.tiled) {
    // Tiles need their own check: a small page may name an enormous tile, and the chunk buffer is
    // sized by the tile.
    const int64_t tileBytes = rowBytesOf(p_.tileWidth) * int64_t(p_.tileHeight);
    if (rowBytesOf(p_.tileWidth) > INT32_MAX / 2 || tileBytes > bound ||
        tileBytes / std::max(1, p_.tileHeight) != rowBytesOf(p_.tileWidth)) {
      Fail("the tile size is more than the file's data can hold");
      return;
    }
  }

  // The area read.
  const int tileIndex = params_ ? params_->TiffTileIndex : -1;
  int tilesAcross = 1, tilesDown = 1;
  if (p_.tiled) {
    // Rounded up to include the tiles that stick out over the edge: width 1000 with tiles of 256
    // gives 4.
    tilesAcross = int((int64_t(p_.width) + p_.tileWidth - 1) / p_.tileWidth);
    tilesDown = int((int64_t(p_.height) + p_.tileHeight - 1) / p_.tileHeight);
  }
  const int64_t tilesPerPlane = int64_t(tilesAcross) * tilesDown;
  outW_ = p_.width, outH_ = p_.height;
  if (p_.tiled && tileIndex != -1) {
    if (tileIndex < 0 || int64_t(tileIndex) >= tilesPerPlane) {
      Fail("tile " + std::to_string(tileIndex) + " not found");
      return;
    }
    outW_ = p_.tileWidth, outH_ = p_.tileHeight;
    // Tile 5 of a page with 4 tiles of 256 x 256 across lies in column 1, row 1, so the bitmap
    // starts at 256, 256 of the page.
    outX_ = (tileIndex % tilesAcross) * p_.tileWidth;
    outY_ = (tileIndex / tilesAcross) * p_.tileHeight;
  }

  format_ = ChooseFormat();
  // The size is compared as well as the result, because everything below writes by outW_ and
  // outH_.
  if (!bmp_->Allocate(outW_, outH_, format_) || bmp_->Width() != outW_ || bmp_->Height() != outH_) {
    Fail("not enough memory for " + std::to_string(outW_) + " x " + std::to_string(outH_) + " pixels");
    return;
  }
  if (format_ == ie8p) {
    // All 256 entries are set, since a pixel can hold an index beyond a short colour map.
    for (size_t i = 0; i < 256; ++i) bmp_->SetPaletteEntry(int(i), i < palette_.size() ? palette_[i] : TRGB{0, 0, 0});
  }
  if (params_) {
    params_->Width = outW_;
    params_->Height = outH_;
  }
  if (alphaIndex_ >= 0 && mask_) {
    if (mask_->Allocate(outW_, outH_, 8)) {
      // The mask starts fully opaque, so pixels whose data is missing are not made transparent.
      for (int y = 0; y < outH_; ++y) std::memset(mask_->ScanLine(y), 255, size_t(outW_));
    }
  }
  invertBits_ = kind_ == Kind::Bilevel && p_.photometric == 0;

  // Chunks.
  const int chunkW = p_.tiled ? p_.tileWidth : p_.width;
  // Tiles at the right edge are stored in full width, so the row size follows the tile and not the
  // visible part.
  const int64_t rowBytes = rowBytesOf(chunkW);
  const int unitRows = ycbcrBlocks ? p_.subV : 1;  // image rows per coded row
  // One chunk of decoded rows per plane. Only the rows a coder reports as
  // decoded are used, so the buffers need no clearing.
  std::vector<std::unique_ptr<uint8_t[]>> buffers(static_cast<size_t>(planes));
  // Bytes held by each plane's buffer. It is reused for the following chunks and replaced only
  // when a larger one is needed.
  std::vector<size_t> capacity(static_cast<size_t>(planes), 0);
  std::vector<const uint8_t*> rowPtrs(static_cast<size_t>(planes));
  // Rounded up for a shorter last strip: 100 rows in strips of 30 make 4.
  int64_t stripsPerPlane = p_.tiled ? tilesPerPlane : (int64_t(p_.height) + p_.rowsPerStrip - 1) / p_.rowsPerStrip;
  const int64_t chunkCount = stripsPerPlane;
  int64_t done = 0;
  const int64_t total = p_.tiled ? (tileIndex != -1 ? 1 : tilesPerPlane) : p_.height;
  pr_.per = total > 0 ? 100.0 / double(total) : 0;

  for (int64_t c = 0; c < chunkCount; ++c) {
    if (pr_.Aborted()) return;
    int cx = 0, cy = 0, rows = 0;
    if (p_.tiled) {
      if (tileIndex != -1 && c != tileIndex) continue;
      cx = int(c % tilesAcross) * p_.tileWidth;
      cy = int(c / tilesAcross) * p_.tileHeight;
      rows = p_.tileHeight;
      // A tile table that is too short ends the loop without a failure, leaving the rest of the
      // bitmap as allocated. A missing strip, in contrast, is reported when it is decoded.
      if (uint64_t(c) >= offsets_.size()) break;
    } else {
      cy = int(c * p_.rowsPerStrip);
      // The last strip holds just the remaining rows.
      rows = std::min(p_.rowsPerStrip, p_.height - cy);
    }
    // Position of the chunk in the bitmap.
    const int bx = cx - outX_, by = cy - outY_;
    if (planeBuffers) {
      if (!DecodePlanes(c, stripsPerPlane, chunkW, rows, bx, by, jpeg)) return;
      if (!p_.tiled) pr_.Report(cy + rows, p_.height);
    } else if (jpeg) {
      if (!DecodeJpegChunk(uint32_t(c), bx, by, rows)) return;
    } else {
      // A strip whose height is not a multiple of subV still stores its last block row whole: 5
      // rows with subV 2 are 3 coded rows.
      const int codedRows = (rows + unitRows - 1) / unitRows;
      // Lowered to the smallest count among the planes, because a pixel needs its samples from all
      // of them.
      int decoded = codedRows;
      bool fatal = false;
      for (int pl = 0; pl < planes; ++pl) {
        const size_t bytes = size_t(rowBytes) * size_t(codedRows);
        // Allocated without exceptions so that a lack of memory ends in a reported failure.
        if (capacity[size_t(pl)] < bytes) {
          buffers[size_t(pl)].reset(new (std::nothrow) uint8_t[bytes]);
          capacity[size_t(pl)] = buffers[size_t(pl)] ? bytes : 0;
          if (!buffers[size_t(pl)]) {
            Fail("not enough memory for a strip");
            return;
          }
        }
        uint8_t* buf = buffers[size_t(pl)].get();
        const uint64_t index = uint64_t(pl) * uint64_t(stripsPerPlane) + uint64_t(c);
        if (index > 0xFFFFFFFFu) {
          Fail("too many strips");
          return;
        }
        const int n = DecodeChunk(uint32_t(index), chunkW, int(rowBytes), codedRows, buf, fatal);
        decoded = std::min(decoded, n);
        if (fatal) {
          // After a failure in the last plane the rows common to all planes are still shown; after
          // an earlier one the others were not read at all.
          if (pl + 1 < planes) decoded = 0;  // the later planes have no data
          break;
        }
      }
      // Cuts off the part of a tile that sticks out over the right edge.
      const int count = std::min(chunkW, outW_ - bx);
      for (int r = 0; r < decoded; ++r) {
        if (ycbcrBlocks) {
          ConvertYCbCrBlockRow(buffers[0].get() + size_t(r) * size_t(rowBytes), chunkW, bx, by + r * unitRows,
                               rows - r * unitRows);
          continue;
        }
        const int y = by + r;
        // Tiles in the last row of tiles may reach below the page.
        if (y < 0 || y >= outH_) continue;
        for (int pl = 0; pl < planes; ++pl) {
          uint8_t* row = buffers[size_t(pl)].get() + size_t(r) * size_t(rowBytes);
          // Works in place and must run exactly once for each decoded row, as a second pass would
          // apply the predictor again.
          PrepareRow(row, chunkW, sppPerPlane);
          rowPtrs[size_t(pl)] = row;
        }
        ConvertRow(rowPtrs.data(), count, bx, y);
        if (!p_.tiled) pr_.Report(cy + r + 1, p_.height);
      }
      // Tested after the conversion loop, so the rows decoded before the failure are in the
      // bitmap.
      if (fatal) return;
    }
    if (p_.tiled) pr_.Report(++done, total);
  }

  if (params_ && params_->TiffAutoOrient && params_->TiffOrientation >= 2 && params_->TiffOrientation <= 8) {
    // The mask is moved into the bitmap's alpha first, so that it is turned together with the
    // pixels; the separate mask would no longer match and is emptied.
    if (mask_ && !mask_->IsEmpty()) {
      mask_->CopyToAlpha(bmp_);
      mask_->Free();
    }
    if (TiffOrientBitmap(*bmp_, params_->TiffOrientation)) {
      // As on the old-style JPEG route, the parameters must describe the turned picture.
      params_->SetOrientation(1);
      params_->Width = bmp_->Width();
      params_->Height = bmp_->Height();
    }
  }
}

}  // namespace

// Entry point for reading a page. Either of bitmap and params may be null: without both, just
// pageCount is filled. Errors are not returned but left in progress.
void ReadTiffStream(TIEBitmap* bitmap, TStream& stream, int* pageCount, bool thumbnailMode, bool ignoreAlpha,
                    bool relativeOffsets, TIEMask* alphaMask, bool parametersOnly, TProgressRec& progress,
                    TIOParamsVals* params) {
  Reader reader(bitmap, stream, progress, params, thumbnailMode, ignoreAlpha, alphaMask);
  reader.Run(relativeOffsets, parametersOnly, pageCount);
}

// Counts the pages from the current position by running the reader without bitmap and parameters,
// which stops after the directory walk. A stream that is no TIFF, or one with more pages than the
// limit, gives 0. The position is restored.
int CountTiffPages(TStream& stream) {
  const int64_t pos = stream.Position();
  bool abort = false;
  TProgressRec local;
  local.abortFlag = &abort;
  int pages = 0;
  ReadTiffStream(nullptr, stream, &pages, false, true, true, nullptr, true, local, nullptr);
  stream.SetPosition(pos);
  return abort ? 0 : pages;
}

// The size is tested first, so the signature check runs only when more than 8 bytes follow the
// current position. The position is restored either way.
bool IsTiffStream(TStream& stream) {
  const int64_t pos = stream.Position();
  const bool yes = stream.Size() - pos > 8 && IETestTiff(stream);
  stream.SetPosition(pos);
  return yes;
}

}  // namespace lumora
