// EXIF and GPS directories: reading their values into the parameters,
// writing them, and the EXIF blocks of JPEG files (a TIFF stream whose first
// directory carries the values and whose second directory, when present, is a
// JPEG thumbnail).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_dir.h"
#include "codecs/tiff/tiff_internal.h"
#include "image/ioparams.h"
#include "proc/rotate.h"

namespace lumora {
namespace tiffdetail {

namespace {

// EXIF sub-directory tags.
enum : uint16_t {
  // These numbers are the tag values stored in files, so they must not change. A tag that gains a
  // field here also belongs in the table of HasExifField.
  kExposureTime = 33434,
  kFNumber = 33437,
  kExposureProgram = 34850,
  kISOSpeedRatings = 34855,
  kExifVersion = 36864,
  kDateTimeOriginal = 36867,
  kDateTimeDigitized = 36868,
  kCompressedBitsPerPixel = 37122,
  kShutterSpeedValue = 37377,
  kApertureValue = 37378,
  kBrightnessValue = 37379,
  kExposureBiasValue = 37380,
  kMaxApertureValue = 37381,
  kSubjectDistance = 37382,
  kMeteringMode = 37383,
  kLightSource = 37384,
  kFlash = 37385,
  kFocalLength = 37386,
  kMakerNote = 37500,
  kUserComment = 37510,
  kSubsecTime = 37520,
  kSubsecTimeOriginal = 37521,
  kSubsecTimeDigitized = 37522,
  kFlashpixVersion = 40960,
  kColorSpace = 40961,
  kPixelXDimension = 40962,
  kPixelYDimension = 40963,
  kRelatedSoundFile = 40964,
  kFocalPlaneXResolution = 41486,
  kFocalPlaneYResolution = 41487,
  kFocalPlaneResolutionUnit = 41488,
  kExposureIndex = 41493,
  kSensingMethod = 41495,
  kFileSource = 41728,
  kSceneType = 41729,
  kExposureMode = 41986,
  kWhiteBalance = 41987,
  kDigitalZoomRatio = 41988,
  kFocalLengthIn35mmFilm = 41989,
  kSceneCaptureType = 41990,
  kGainControl = 41991,
  kContrast = 41992,
  kSaturation = 41993,
  kSharpness = 41994,
  kSubjectDistanceRange = 41996,
  kImageUniqueID = 42016,
};

// A missing directory or tag gives -1, and the clamp folds every negative value into it. An
// unsigned 4294967295 becomes 2147483647 instead of wrapping round to -1 and passing for missing.
int IntOf(const TTIFFVars* d, int tag) {
  if (!d) return -1;
  const int64_t v = d->IntOrMissing(tag, -1);
  return int(std::clamp<int64_t>(v, -1, INT32_MAX));
}

// Gives -1 for a missing directory, a missing tag, an index past the entry's count, or a number
// that cannot be read. A stored -1 looks the same, so callers for whom that matters must ask Has
// first.
double RealOf(const TTIFFVars* d, int tag, uint32_t i = 0) {
  if (!d) return -1;
  const TTiffEntry* e = d->Find(tag);
  if (!e || i >= e->count) return -1;
  return d->NumberAt(*e, i, -1);
}

// Each element is looked up by itself, so a short entry fills the front and leaves -1 behind it:
// two stored values read into an array of three give {a, b, -1}.
template <size_t N>
void RealsOf(const TTIFFVars* d, int tag, std::array<double, N>& out) {
  for (size_t i = 0; i < N; ++i) out[i] = RealOf(d, tag, uint32_t(i));
}

std::string TextOf(const TTIFFVars* d, int tag) { return d ? d->Ascii(tag) : std::string(); }

// The explicit length keeps the trailing zero bytes in the string. Without it the text would end
// after seven characters, and the writer, which insists on a code of exactly eight, would leave
// the user comment out.
const std::string kUnicodeCode("UNICODE\0", 8);
const std::string kAsciiCode("ASCII\0\0\0", 8);

// The value of this tag is the offset of another directory, which means nothing in a new file. It
// therefore counts as a known tag and is never kept raw; the writer stores a new offset instead.
constexpr uint16_t kInteropIFD = 40965;
// The largest value kept whole from an entry without a field (one JPEG
// segment holds less).
constexpr uint64_t kMaxKeptValue = 65536;
// Directory entries kept whole, at most.
constexpr size_t kMaxKeptEntries = 256;

// The EXIF sub-directory tags that have a field (or are written from one).
bool HasExifField(uint16_t tag) {
  // A tag that has a field but is not listed here would also land in ExifOtherEntries. Once its
  // field was cleared, the kept copy would still be written.
  static const uint16_t kTags[] = {
      kExposureTime, kFNumber, kExposureProgram, kISOSpeedRatings, kExifVersion, kDateTimeOriginal,
      kDateTimeDigitized, kCompressedBitsPerPixel, kShutterSpeedValue, kApertureValue, kBrightnessValue,
      kExposureBiasValue, kMaxApertureValue, kSubjectDistance, kMeteringMode, kLightSource, kFlash, kFocalLength,
      kMakerNote, kUserComment, kSubsecTime, kSubsecTimeOriginal, kSubsecTimeDigitized, kFlashpixVersion,
      kColorSpace, kPixelXDimension, kPixelYDimension, kRelatedSoundFile, kFocalPlaneXResolution,
      kFocalPlaneYResolution, kFocalPlaneResolutionUnit, kExposureIndex, kSensingMethod, kFileSource, kSceneType,
      kExposureMode, kWhiteBalance, kDigitalZoomRatio, kFocalLengthIn35mmFilm, kSceneCaptureType, kGainControl,
      kContrast, kSaturation, kSharpness, kSubjectDistanceRange, kImageUniqueID, kInteropIFD};
  for (uint16_t t : kTags)
    if (t == tag) return true;
  return false;
}

// Covers the tags that ReadExifFields takes from the GPS directory. Tags 27, 28 and those from 30
// up have no field and are kept whole.
bool HasGpsField(uint16_t tag) { return tag <= 26 || tag == 29; }

// An entry's whole value, in little-endian order; false when the value is
// cut by the end of the block, points outside it, is of an unknown type or
// is an offset to another directory.
bool WholeEntry(const TTIFFVars& d, const TTiffEntry& e, TIEExifEntry& out) {
  // All checks come before the first assignment to out, so a refused entry leaves it untouched.
  const int ts = TypeSize(e.type);
  if (ts == 0 || e.count == 0 || e.type == kIfd) return false;
  // The product is formed in 64 bits because a count near 2^32 times an 8-byte type would overflow
  // 32 bits and could slip under the limit below.
  const uint64_t total = uint64_t(e.count) * uint64_t(ts);
  if (total > kMaxKeptValue) return false;
  std::vector<uint8_t> b;
  if (!d.ValueBytes(e, b) || b.size() != total) return false;
  if (!d.littleEndian) {
    // Rationals are two 32-bit numbers.
    const size_t unit = (e.type == kRational || e.type == 10) ? 4 : size_t(ts);
    // Swapping works number by number: the big-endian rational 00 00 00 01 00 00 00 02 becomes 01
    // 00 00 00 02 00 00 00, still 1/2. Reversing all eight bytes at once would exchange numerator
    // and denominator. One-byte types need no swap.
    if (unit > 1)
      for (size_t i = 0; i + unit <= b.size(); i += unit) std::reverse(b.begin() + i, b.begin() + i + unit);
  }
  out.Tag = e.tag;
  out.Type = e.type;
  out.Count = e.count;
  out.Data = std::move(b);
  return true;
}

// The entries of a directory that have no field, kept whole (broken ones
// left out).
void KeepOtherEntries(const TTIFFVars& d, bool (*hasField)(uint16_t), std::vector<TIEExifEntry>& out) {
  out.clear();
  for (const TTiffEntry& e : d.entries) {
    // The limit counts entries kept, not entries visited, so known or broken ones do not use it
    // up.
    if (out.size() >= kMaxKeptEntries) break;
    // A null hasField keeps every readable entry, as the Interoperability directory needs, since
    // none of its tags has a field.
    if (hasField && hasField(e.tag)) continue;
    TIEExifEntry x;
    if (WholeEntry(d, e, x)) out.push_back(std::move(x));
  }
}

}  // namespace

// Fills params from up to three directories: page must exist, while exif and gps may be null,
// which skips their part. Absent values end up as -1 or empty text for most fields, and the
// writers further down treat just those as "no entry".
void ReadExifFields(const TTIFFVars& page, const TTIFFVars* exif, const TTIFFVars* gps, TIOParamsVals& params) {
  {
    // The EXIF values are first set back to those of a new object, so that nothing from a
    // previously read image survives where this one has no tag.
    TIOParamsVals fresh;
    params.AssignExifValues(fresh.ExifValues());
  }
  TIOParamsVals& p = params;
  const TTIFFVars* d = &page;
  p.ExifImageDescription = TextOf(d, kTagImageDescription);
  p.ExifMake = TextOf(d, kTagMake);
  p.ExifModel = TextOf(d, kTagModel);
  p.ExifSoftware = TextOf(d, kTagSoftware);
  p.ExifDateTime = TextOf(d, kTagDateTime);
  p.ExifArtist = TextOf(d, kTagArtist);
  p.ExifCopyright = TextOf(d, kTagCopyright);
  RealsOf(d, kTagWhitePoint, p.ExifWhitePoint);
  RealsOf(d, kTagPrimaryChromaticities, p.ExifPrimaryChromaticities);
  RealsOf(d, kTagYCbCrCoefficients, p.ExifYCbCrCoefficients);
  p.ExifYCbCrPositioning = IntOf(d, kTagYCbCrPositioning);
  RealsOf(d, kTagReferenceBlackWhite, p.ExifReferenceBlackWhite);
  p.ExifRating = IntOf(d, kTagRating);
  p.ExifXPTitle = d->Utf16Text(kTagXPTitle);
  p.ExifXPComment = d->Utf16Text(kTagXPComment);
  p.ExifXPAuthor = d->Utf16Text(kTagXPAuthor);
  p.ExifXPKeywords = d->Utf16Text(kTagXPKeywords);
  p.ExifXPSubject = d->Utf16Text(kTagXPSubject);
  // An absent orientation reads as 1, the upright position, rather than -1, so that code which
  // turns the image has nothing to do.
  p.ExifOrientation = int(page.Int(kTagOrientation, 1));

  if (exif) {
    const TTIFFVars* e = exif;
    // The setter runs only for a tag that is present, which keeps presence apart from value: an
    // exposure bias of -1 is a real value here, though RealOf also uses -1 for missing.
    auto tracked = [&](int tag, auto setter) {
      if (e->Has(tag)) setter(RealOf(e, tag));
    };
    tracked(kExposureTime, [&](double v) { p.SetExifExposureTime(v); });
    tracked(kFNumber, [&](double v) { p.SetExifFNumber(v); });
    tracked(kExposureProgram, [&](double v) { p.SetExifExposureProgram(int(v)); });
    tracked(kCompressedBitsPerPixel, [&](double v) { p.SetExifCompressedBitsPerPixel(v); });
    tracked(kShutterSpeedValue, [&](double v) { p.SetExifShutterSpeedValue(v); });
    tracked(kApertureValue, [&](double v) { p.SetExifApertureValue(v); });
    tracked(kBrightnessValue, [&](double v) { p.SetExifBrightnessValue(v); });
    tracked(kExposureBiasValue, [&](double v) { p.SetExifExposureBiasValue(v); });
    tracked(kMaxApertureValue, [&](double v) { p.SetExifMaxApertureValue(v); });
    tracked(kSubjectDistance, [&](double v) { p.SetExifSubjectDistance(v); });
    tracked(kMeteringMode, [&](double v) { p.SetExifMeteringMode(int(v)); });
    tracked(kLightSource, [&](double v) { p.SetExifLightSource(int(v)); });
    tracked(kFlash, [&](double v) { p.SetExifFlash(int(v)); });
    tracked(kFocalLength, [&](double v) { p.SetExifFocalLength(v); });
    tracked(kColorSpace, [&](double v) { p.SetExifColorSpace(int(v)); });
    // The limit comes before the cast because a LONG can hold up to 4294967295, and converting a
    // double beyond the range of int is undefined.
    tracked(kPixelXDimension, [&](double v) { p.SetExifPixelXDimension(int(std::min(v, 2147483647.0))); });
    tracked(kPixelYDimension, [&](double v) { p.SetExifPixelYDimension(int(std::min(v, 2147483647.0))); });
    tracked(kFocalPlaneXResolution, [&](double v) { p.SetExifFocalPlaneXResolution(v); });
    tracked(kFocalPlaneYResolution, [&](double v) { p.SetExifFocalPlaneYResolution(v); });
    tracked(kFocalPlaneResolutionUnit, [&](double v) { p.SetExifFocalPlaneResolutionUnit(int(v)); });
    tracked(kExposureIndex, [&](double v) { p.SetExifExposureIndex(v); });
    tracked(kSensingMethod, [&](double v) { p.SetExifSensingMethod(int(v)); });
    tracked(kFileSource, [&](double v) { p.SetExifFileSource(int(v)); });
    tracked(kSceneType, [&](double v) { p.SetExifSceneType(int(v)); });

    // A missing second value falls back to 0 and negative ones are raised to 0. A single 400 gives
    // {400, 0}, which the writer turns back into one SHORT.
    if (const TTiffEntry* iso = e->Find(kISOSpeedRatings)) {
      p.ExifISOSpeedRatings[0] = int(std::max(0.0, e->NumberAt(*iso, 0, 0)));
      p.ExifISOSpeedRatings[1] = int(std::max(0.0, e->NumberAt(*iso, 1, 0)));
    }
    p.ExifVersion = TextOf(e, kExifVersion);
    p.ExifDateTimeOriginal = TextOf(e, kDateTimeOriginal);
    p.ExifDateTimeDigitized = TextOf(e, kDateTimeDigitized);
    p.ExifSubsecTime = TextOf(e, kSubsecTime);
    p.ExifSubsecTimeOriginal = TextOf(e, kSubsecTimeOriginal);
    p.ExifSubsecTimeDigitized = TextOf(e, kSubsecTimeDigitized);
    p.ExifFlashpixVersion = TextOf(e, kFlashpixVersion);
    p.ExifRelatedSoundFile = TextOf(e, kRelatedSoundFile);
    // The fields from here on have no presence test of their own: -1 stands for a missing tag, and
    // AddUnsigned skips it when writing.
    p.ExifExposureMode = IntOf(e, kExposureMode);
    p.ExifWhiteBalance = IntOf(e, kWhiteBalance);
    p.ExifDigitalZoomRatio = RealOf(e, kDigitalZoomRatio);
    p.ExifFocalLengthIn35mmFilm = IntOf(e, kFocalLengthIn35mmFilm);
    p.ExifSceneCaptureType = IntOf(e, kSceneCaptureType);
    p.ExifGainControl = IntOf(e, kGainControl);
    p.ExifContrast = IntOf(e, kContrast);
    p.ExifSaturation = IntOf(e, kSaturation);
    p.ExifSharpness = IntOf(e, kSharpness);
    p.ExifSubjectDistanceRange = IntOf(e, kSubjectDistanceRange);
    p.ExifImageUniqueID = TextOf(e, kImageUniqueID);

    if (e->Has(kUserComment)) {
      const std::vector<uint8_t> c = e->Raw(kUserComment);
      // The first eight bytes name the character code, so a value of eight bytes or fewer holds no
      // text. It leaves an empty comment with the Unicode code set.
      if (c.size() <= 8) {
        p.ExifUserCommentCode = kUnicodeCode;
        p.ExifUserComment.clear();
      } else {
        p.ExifUserCommentCode.assign(c.begin(), c.begin() + 8);
        // Seven letters are compared, so the eighth byte of the code does not matter. The text
        // after it follows the byte order of the directory.
        if (std::memcmp(c.data(), "UNICODE", 7) == 0) {
          p.ExifUserComment = Utf16ToUtf8(c.data() + 8, c.size() - 8, e->littleEndian);
        } else {
          // Other codes end at the first zero byte, or at the end of the value when there is none:
          // "ASCII" with three zeros, then "Hi" and two zeros, gives "Hi".
          const auto zero = std::find(c.begin() + 8, c.end(), uint8_t(0));
          p.ExifUserComment.assign(c.begin() + 8, zero);
        }
      }
    }
    if (const TTiffEntry* m = e->Find(kMakerNote)) {
      // Only a whole maker note is kept: one cut by the end of the block is
      // left out (its own offsets would point at nothing).
      std::vector<uint8_t> bytes;
      const uint64_t total = uint64_t(m->count) * uint64_t(TypeSize(m->type));
      if (e->ValueBytes(*m, bytes) && bytes.size() == total) {
        p.ExifMakerNote.Data = std::move(bytes);
        // Offset 0 marks a note small enough to sit inside the directory entry itself. A larger
        // one records where its bytes stood, because offsets inside a maker note may depend on
        // that position.
        p.ExifMakerNote.OriginalOffset = total <= uint64_t(e->ValueSize()) ? 0 : e->Offset(m->value);
        p.ExifMakerNote.LittleEndian = e->littleEndian;
      } else if (total > 0) {
        // ExifDropped tells the caller what was lost. An unreadable entry with a total of 0 bytes
        // had nothing to lose and is not reported.
        p.ExifDropped = "the maker note";
      }
    }
    KeepOtherEntries(*e, &HasExifField, p.ExifOtherEntries);
    if (const TTiffEntry* io = e->Find(kInteropIFD)) {
      const int64_t off = int64_t(e->NumberAt(*io, 0, 0));
      // The directory is loaded into a copy, so the EXIF directory keeps its own entries and
      // offset.
      TTIFFVars interop = *e;
      // The TIFF header takes the first 8 bytes, so no directory can start before that. The two
      // comparisons stop a file from passing off the EXIF directory or the page itself as its
      // Interoperability directory.
      if (off >= 8 && off != e->offset && off != page.offset && interop.Load(uint32_t(off)))
        KeepOtherEntries(interop, nullptr, p.ExifInteropEntries);
      else
        p.ExifDropped = p.ExifDropped.empty() ? "the Interoperability directory"
                                              : p.ExifDropped + " and the Interoperability directory";
    }
  }

  if (gps) {
    const TTIFFVars* g = gps;
    if (const TTiffEntry* v = g->Find(0); v && v->count >= 1) {
      std::string s;
      for (uint32_t i = 0; i < std::min<uint32_t>(v->count, 4); ++i) {
        if (i) s += '.';
        s += std::to_string(int(g->NumberAt(*v, i, 0)));
      }
      p.GpsVersionID = s;
    }
    p.GpsLatitudeRef = TextOf(g, 1);
    RealsOf(g, 2, p.GpsLatitude);
    p.GpsLongitudeRef = TextOf(g, 3);
    RealsOf(g, 4, p.GpsLongitude);
    // The reference is a number in the file but text in the field. An absent tag leaves the text
    // alone, so a stored 0 ("0") stays distinct from no reference.
    if (g->Has(5)) p.GpsAltitudeRef = std::to_string(g->Int(5, 0));
    p.GpsAltitude = RealOf(g, 6);
    RealsOf(g, 7, p.GpsTimeStamp);
    p.GpsSatellites = TextOf(g, 8);
    p.GpsStatus = TextOf(g, 9);
    p.GpsMeasureMode = TextOf(g, 10);
    p.GpsDOP = RealOf(g, 11);
    p.GpsSpeedRef = TextOf(g, 12);
    p.GpsSpeed = RealOf(g, 13);
    p.GpsTrackRef = TextOf(g, 14);
    p.GpsTrack = RealOf(g, 15);
    p.GpsImgDirectionRef = TextOf(g, 16);
    p.GpsImgDirection = RealOf(g, 17);
    p.GpsMapDatum = TextOf(g, 18);
    p.GpsDestLatitudeRef = TextOf(g, 19);
    RealsOf(g, 20, p.GpsDestLatitude);
    p.GpsDestLongitudeRef = TextOf(g, 21);
    RealsOf(g, 22, p.GpsDestLongitude);
    p.GpsDestBearingRef = TextOf(g, 23);
    p.GpsDestBearing = RealOf(g, 24);
    p.GpsDestDistanceRef = TextOf(g, 25);
    p.GpsDestDistance = RealOf(g, 26);
    p.GpsDateStamp = TextOf(g, 29);
    KeepOtherEntries(*g, &HasGpsField, p.GpsOtherEntries);
  }
}

// Returns the resolution per inch, or 0 when it is zero, negative, infinite or not a number;
// writing !(v > 0) catches the last case too. With unit 3, a value of 100 and a DPI of 254, the
// two differ, so 100 * 2.54 = 254 is returned. A value of 300 beside a DPI of 300 is taken as
// inches already and stays 300.
double ExifResolutionInInches(const TIOParamsVals& params, bool vertical) {
  const double v = vertical ? params.ExifYResolution : params.ExifXResolution;
  const int dpi = vertical ? params.DpiY() : params.DpiX();
  if (!(v > 0) || !std::isfinite(v)) return 0;
  // The DPI setters store the resolution in inches; a value that does not
  // match them and is marked as centimetres came from a file in centimetres.
  if (params.ExifResolutionUnit == 3 && std::trunc(v) != double(dpi)) return v * 2.54;
  return v;
}

namespace {

void AddText(TTiffDirWriter& w, uint16_t tag, const std::string& s) {
  if (!s.empty()) w.AddAscii(tag, s);
}

// Windows' XP tags hold UTF-16 under the byte type, so the terminator takes two zero bytes: "Hi"
// is written as 48 00 69 00 00 00, with a count of 6.
void AddUtf16(TTiffDirWriter& w, uint16_t tag, const std::string& s) {
  if (s.empty()) return;
  std::vector<uint8_t> b = Utf8ToUtf16LE(s);
  b.push_back(0);
  b.push_back(0);
  w.AddBytes(tag, kByte, b.data(), b.size());
}

// Writes nothing when all elements are -1. Otherwise the entry keeps its full count and negative
// elements become 0: {0.3127, -1} is stored as 0.3127 and 0.
template <size_t N>
void AddReals(TTiffDirWriter& w, uint16_t tag, const std::array<double, N>& v) {
  bool any = false;
  for (double x : v) any = any || x != -1;
  if (!any) return;
  std::vector<double> out(v.begin(), v.end());
  for (double& x : out)
    if (x < 0) x = 0;
  w.AddRationals(tag, out);
}

// SHORT, or LONG for values above 65535.
void AddUnsigned(TTiffDirWriter& w, uint16_t tag, int v) {
  // Negative means missing, so callers can pass a field straight from IntOf without a test.
  if (v < 0) return;
  if (v > 65535)
    w.AddLong(tag, uint32_t(v));
  else
    w.AddShort(tag, uint16_t(v));
}

// A version is exactly four characters without a terminator: "23" is filled up to "2300", and
// "02300" is cut to "0230".
void AddVersion(TTiffDirWriter& w, uint16_t tag, std::string v) {
  if (v.size() > 4) v.resize(4);
  while (v.size() < 4) v += '0';
  w.AddBytes(tag, kUndefined, reinterpret_cast<const uint8_t*>(v.data()), 4);
}

// Entries kept whole, each unless the directory already has its tag.
void AddKeptEntries(TTiffDirWriter& w, const std::vector<TIEExifEntry>& entries) {
  // The directory's own entries win over kept ones, so this must run after all fields have been
  // added. Called earlier, it would put an old raw value beside the edited field.
  for (const TIEExifEntry& x : entries)
    if (!w.Has(x.Tag) && !x.Data.empty()) w.AddRaw(x.Tag, x.Type, x.Count, x.Data.data(), x.Data.size());
}

// Writes the EXIF directory and returns its offset for the parent's pointer entry. Fields with a
// presence set are asked through HasExifTag; the others count as missing when empty or negative. A
// failure sets failed, which is never set back to false, so one flag can serve several
// directories.
uint32_t WriteExifSubDirectory(TStream& stream, int64_t base, TIOParamsVals& p, uint32_t makerNoteAt,
                               bool& failed) {
  TTiffDirWriter w(stream, base);
  auto inSet = [&](int tag) { return p.HasExifTag(tag); };
  // isSigned is for values that may lie below zero, such as an exposure bias of -0.5. Here the
  // presence set alone decides, not the sign.
  auto rational = [&](uint16_t tag, double v, bool isSigned = false) {
    if (inSet(tag)) w.AddRationals(tag, {v}, isSigned);
  };
  // Presence is not enough here: AddUnsigned still drops a tag whose value is negative.
  auto shortInSet = [&](uint16_t tag, int v) {
    if (inSet(tag)) AddUnsigned(w, tag, v);
  };
  rational(kExposureTime, p.ExifExposureTime());
  rational(kFNumber, p.ExifFNumber());
  shortInSet(kExposureProgram, p.ExifExposureProgram());
  {
    // A SHORT ends at 65535, so 102400 is stored as 65535. {400, 200} writes two values, {400, 0}
    // one and {0, 0} none; {0, 200} keeps the leading 0 so that 200 stays in second place.
    const int a = std::clamp(p.ExifISOSpeedRatings[0], 0, 65535), b = std::clamp(p.ExifISOSpeedRatings[1], 0, 65535);
    if (b != 0)
      w.AddShorts(kISOSpeedRatings, {uint16_t(a), uint16_t(b)});
    else if (a != 0)
      w.AddShort(kISOSpeedRatings, uint16_t(a));
  }
  // The version is written even when the field is empty, as "0220", so the directory always has
  // this entry. The Flashpix version below has no such default.
  AddVersion(w, kExifVersion, p.ExifVersion.empty() ? "0220" : p.ExifVersion);
  AddText(w, kDateTimeOriginal, p.ExifDateTimeOriginal);
  AddText(w, kDateTimeDigitized, p.ExifDateTimeDigitized);
  rational(kCompressedBitsPerPixel, p.ExifCompressedBitsPerPixel());
  rational(kShutterSpeedValue, p.ExifShutterSpeedValue(), true);
  rational(kApertureValue, p.ExifApertureValue());
  rational(kBrightnessValue, p.ExifBrightnessValue(), true);
  rational(kExposureBiasValue, p.ExifExposureBiasValue(), true);
  rational(kMaxApertureValue, p.ExifMaxApertureValue());
  rational(kSubjectDistance, p.ExifSubjectDistance());
  shortInSet(kMeteringMode, p.ExifMeteringMode());
  shortInSet(kLightSource, p.ExifLightSource());
  shortInSet(kFlash, p.ExifFlash());
  rational(kFocalLength, p.ExifFocalLength());
  AddText(w, kSubsecTime, p.ExifSubsecTime);
  AddText(w, kSubsecTimeOriginal, p.ExifSubsecTimeOriginal);
  AddText(w, kSubsecTimeDigitized, p.ExifSubsecTimeDigitized);
  if (!p.ExifFlashpixVersion.empty()) AddVersion(w, kFlashpixVersion, p.ExifFlashpixVersion);
  shortInSet(kColorSpace, p.ExifColorSpace());
  shortInSet(kPixelXDimension, p.ExifPixelXDimension());
  shortInSet(kPixelYDimension, p.ExifPixelYDimension());
  AddText(w, kRelatedSoundFile, p.ExifRelatedSoundFile);
  rational(kFocalPlaneXResolution, p.ExifFocalPlaneXResolution());
  rational(kFocalPlaneYResolution, p.ExifFocalPlaneYResolution());
  shortInSet(kFocalPlaneResolutionUnit, p.ExifFocalPlaneResolutionUnit());
  rational(kExposureIndex, p.ExifExposureIndex());
  shortInSet(kSensingMethod, p.ExifSensingMethod());
  // File source and scene type are single bytes of type UNDEFINED in EXIF, so they cannot go
  // through shortInSet.
  if (inSet(kFileSource)) {
    const uint8_t b = uint8_t(p.ExifFileSource());
    w.AddBytes(kFileSource, kUndefined, &b, 1);
  }
  if (inSet(kSceneType)) {
    const uint8_t b = uint8_t(p.ExifSceneType());
    w.AddBytes(kSceneType, kUndefined, &b, 1);
  }
  AddUnsigned(w, kExposureMode, p.ExifExposureMode);
  AddUnsigned(w, kWhiteBalance, p.ExifWhiteBalance);
  if (p.ExifDigitalZoomRatio != -1 && p.ExifDigitalZoomRatio >= 0)
    w.AddRational(kDigitalZoomRatio, p.ExifDigitalZoomRatio);
  AddUnsigned(w, kFocalLengthIn35mmFilm, p.ExifFocalLengthIn35mmFilm);
  AddUnsigned(w, kSceneCaptureType, p.ExifSceneCaptureType);
  AddUnsigned(w, kGainControl, p.ExifGainControl);
  AddUnsigned(w, kContrast, p.ExifContrast);
  AddUnsigned(w, kSaturation, p.ExifSaturation);
  AddUnsigned(w, kSharpness, p.ExifSharpness);
  AddUnsigned(w, kSubjectDistanceRange, p.ExifSubjectDistanceRange);
  AddText(w, kImageUniqueID, p.ExifImageUniqueID);
  // The code must have exactly eight bytes because the text starts right behind it; another length
  // would shift the text for every reader. It also guarantees the comparison below seven bytes to
  // look at.
  if (!p.ExifUserComment.empty() && p.ExifUserCommentCode.size() == 8) {
    std::vector<uint8_t> b(p.ExifUserCommentCode.begin(), p.ExifUserCommentCode.end());
    if (std::memcmp(b.data(), "UNICODE", 7) == 0) {
      const std::vector<uint8_t> u = Utf8ToUtf16LE(p.ExifUserComment);
      b.insert(b.end(), u.begin(), u.end());
      b.push_back(0);
      b.push_back(0);
    } else {
      b.insert(b.end(), p.ExifUserComment.begin(), p.ExifUserComment.end());
      b.push_back(0);
    }
    w.AddBytes(kUserComment, kUndefined, b.data(), b.size());
  }
  if (p.ExifMakerNote.Size() > 12) {
    // With a position given, the entry merely points there and no bytes are passed on: the caller
    // has to place the note at makerNoteAt. Otherwise the writer gets the data and chooses the
    // place.
    if (makerNoteAt > 0)
      w.AddEntryAt(kMakerNote, kUndefined, uint32_t(p.ExifMakerNote.Data.size()), makerNoteAt);
    else
      w.AddBytes(kMakerNote, kUndefined, p.ExifMakerNote.Data.data(), p.ExifMakerNote.Data.size());
  }
  AddKeptEntries(w, p.ExifOtherEntries);
  if (!p.ExifInteropEntries.empty()) {
    TTiffDirWriter interop(stream, base);
    AddKeptEntries(interop, p.ExifInteropEntries);
    // The inner directory is written first because its offset is the value of the entry added to
    // the outer one, which must be complete before its own WriteDirectory.
    const uint32_t interopAt = interop.WriteDirectory(0);
    if (interop.Failed()) failed = true;
    w.AddLong(kInteropIFD, interopAt);
  }
  const uint32_t at = w.WriteDirectory(0);
  if (w.Failed()) failed = true;
  return at;
}

// Splits at the dots; missing or non-numeric parts count as 0, large ones are limited to 255 and
// parts after the fourth are ignored: "2.3" gives 2, 3, 0, 0 and "2.300" gives 2, 255, 0, 0.
bool ParseGpsVersion(const std::string& s, uint8_t out[4]) {
  int parts[4] = {0, 0, 0, 0};
  int n = 0;
  std::string cur;
  // The loop runs one step past the end so that the last part, which has no dot after it, is
  // stored too.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      if (n < 4) parts[n] = cur.empty() ? 0 : std::clamp(std::atoi(cur.c_str()), 0, 255);
      ++n;
      cur.clear();
    } else {
      cur += s[i];
    }
  }
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(parts[i]);
  return n > 0;
}

// Writes the GPS directory and returns its offset. There is no presence set for these fields:
// empty text and negative numbers mean missing.
uint32_t WriteGpsDirectory(TStream& stream, int64_t base, TIOParamsVals& p, bool& failed) {
  TTiffDirWriter w(stream, base);
  uint8_t ver[4];
  // A GPS block without its version is still a GPS block: 2.2.0.0.
  ParseGpsVersion(p.GpsVersionID.empty() ? std::string("2.2.0.0") : p.GpsVersionID, ver);
  w.AddBytes(0, kByte, ver, 4);
  auto ref = [&](uint16_t tag, const std::string& s) { AddText(w, tag, s); };
  // One known part is enough to write all three, with the missing ones as 0: {48, 30.5, -1} is
  // stored as 48, 30.5, 0, while {-1, -1, -1} writes no entry.
  auto triple = [&](uint16_t tag, const std::array<double, 3>& v) {
    if (v[0] >= 0 || v[1] >= 0 || v[2] >= 0)
      w.AddRationals(tag, {std::max(0.0, v[0]), std::max(0.0, v[1]), std::max(0.0, v[2])});
  };
  // Negative numbers are never stored. A height below sea level is expressed by GpsAltitudeRef 1
  // with a positive altitude.
  auto real = [&](uint16_t tag, double v) {
    if (v >= 0) w.AddRational(tag, v);
  };
  ref(1, p.GpsLatitudeRef);
  triple(2, p.GpsLatitude);
  ref(3, p.GpsLongitudeRef);
  triple(4, p.GpsLongitude);
  if (!p.GpsAltitudeRef.empty()) {
    const uint8_t b = uint8_t(std::clamp(std::atoi(p.GpsAltitudeRef.c_str()), 0, 255));
    w.AddBytes(5, kByte, &b, 1);
  }
  real(6, p.GpsAltitude);
  triple(7, p.GpsTimeStamp);
  AddText(w, 8, p.GpsSatellites);
  ref(9, p.GpsStatus);
  ref(10, p.GpsMeasureMode);
  real(11, p.GpsDOP);
  ref(12, p.GpsSpeedRef);
  real(13, p.GpsSpeed);
  ref(14, p.GpsTrackRef);
  real(15, p.GpsTrack);
  ref(16, p.GpsImgDirectionRef);
  real(17, p.GpsImgDirection);
  AddText(w, 18, p.GpsMapDatum);
  ref(19, p.GpsDestLatitudeRef);
  triple(20, p.GpsDestLatitude);
  ref(21, p.GpsDestLongitudeRef);
  triple(22, p.GpsDestLongitude);
  ref(23, p.GpsDestBearingRef);
  real(24, p.GpsDestBearing);
  ref(25, p.GpsDestDistanceRef);
  real(26, p.GpsDestDistance);
  AddText(w, 29, p.GpsDateStamp);
  AddKeptEntries(w, p.GpsOtherEntries);
  const uint32_t at = w.WriteDirectory(0);
  if (w.Failed()) failed = true;
  return at;
}

}  // namespace

// Adds the main directory's entries to w and writes the EXIF and GPS directories to the same
// stream and base, so their offsets fit. The directory of w itself is not written here; the caller
// does that afterwards.
void WriteExifDirectories(TTiffDirWriter& w, TIOParamsVals& p, uint32_t makerNoteAt) {
  // The description of the TIFF parameters stands in when the EXIF one is empty.
  const std::string& description = p.ExifImageDescription.empty() ? p.TiffImageDescription : p.ExifImageDescription;
  AddText(w, kTagImageDescription, description);
  const double xr = ExifResolutionInInches(p, false), yr = ExifResolutionInInches(p, true);
  if (xr > 0) w.AddRational(kTagXResolution, xr);
  if (yr > 0) w.AddRational(kTagYResolution, yr);
  // Only 1 to 8 are defined, so an unset 0 or -1 is written as 1.
  w.AddShort(kTagOrientation, uint16_t(std::clamp(p.ExifOrientation, 1, 8)));
  // Unit 2 is the inch. It is fixed because ExifResolutionInInches has already converted both
  // values; passing on a stored unit 3 would apply the centimetre twice.
  w.AddShort(kTagResolutionUnit, 2);
  AddText(w, kTagSoftware, p.ExifSoftware);
  if (p.ExifRating >= 0) w.AddShort(kTagRating, uint16_t(std::min(p.ExifRating, 65535)));
  AddUtf16(w, kTagXPTitle, p.ExifXPTitle);
  AddUtf16(w, kTagXPComment, p.ExifXPComment);
  AddUtf16(w, kTagXPAuthor, p.ExifXPAuthor);
  AddUtf16(w, kTagXPKeywords, p.ExifXPKeywords);
  AddUtf16(w, kTagXPSubject, p.ExifXPSubject);
  AddText(w, kTagArtist, p.ExifArtist);
  AddText(w, kTagMake, p.ExifMake);
  AddText(w, kTagModel, p.ExifModel);
  AddText(w, kTagDateTime, p.ExifDateTime);
  if (p.ExifWhitePoint[0] != -1 || p.ExifWhitePoint[1] != -1) AddReals(w, kTagWhitePoint, p.ExifWhitePoint);
  // 0 is skipped as well as -1, since the defined positions start at 1.
  if (p.ExifYCbCrPositioning > 0) AddUnsigned(w, kTagYCbCrPositioning, p.ExifYCbCrPositioning);
  AddReals(w, kTagPrimaryChromaticities, p.ExifPrimaryChromaticities);
  AddReals(w, kTagYCbCrCoefficients, p.ExifYCbCrCoefficients);
  AddReals(w, kTagReferenceBlackWhite, p.ExifReferenceBlackWhite);
  AddText(w, kTagCopyright, p.ExifCopyright);

  // The sub-directories come right after their values.
  bool failed = false;
  // The pointer entries can only be added once the sub-directories are written, because their
  // offsets are not known before. EXIF is always written, GPS only when it has values.
  const uint32_t exifAt = WriteExifSubDirectory(w.Stream(), w.Base(), p, makerNoteAt, failed);
  w.AddLong(kTagExifIFD, exifAt);
  if (IEHasGpsValues(p)) w.AddLong(kTagGPSIFD, WriteGpsDirectory(w.Stream(), w.Base(), p, failed));
  // Passes a failure of a sub-directory on to w, so the caller has one writer to ask.
  if (failed) w.SetFailed();
}

}  // namespace tiffdetail

using namespace tiffdetail;

// Reads the block as a TIFF stream into scratch parameters and copies just the EXIF values over.
// When the first directory cannot be read, params is unchanged and the result is false. The bytes
// at tiff are only needed during the call.
bool TiffReadExifBlock(const uint8_t* tiff, size_t size, TIOParamsVals& params) {
  if (!tiff || size < 8) return false;
  TBorrowedMemoryStream s(tiff, size);
  bool abort = false;
  std::string reason;
  // A progress record of its own keeps a broken EXIF block from setting the abort flag of the
  // image being loaded around it.
  TProgressRec local;
  local.abortFlag = &abort;
  local.abortReason = &reason;
  TIOParamsVals scratch;
  scratch.TiffPageIndex = 0;
  int pages = 0;
  ReadTiffStream(nullptr, s, &pages, false, true, false, nullptr, true, local, &scratch);
  if (abort) return false;
  params.AssignExifValues(scratch.ExifValues());
  params.ExifPresent = true;
  // The old thumbnail goes before the new one is tried, so a block without a readable thumbnail
  // does not keep the previous image's.
  params.ExifThumbnail.reset();
  if (pages > 1) {
    TIOParamsVals thumbParams;
    thumbParams.TiffPageIndex = 1;
    auto thumb = std::make_unique<TIEBitmap>();
    abort = false;
    // The first pass has moved the position, and the second one must start at the TIFF header
    // again.
    s.SetPosition(0);
    ReadTiffStream(thumb.get(), s, nullptr, true, true, false, nullptr, false, local, &thumbParams);
    // A thumbnail that cannot be read is not an error: the values are already in place and the
    // function still returns true.
    if (!abort && !thumb->IsEmpty()) {
      TiffOrientBitmap(*thumb, thumbParams.TiffOrientation);
      params.ExifThumbnail.reset(thumb.release());
    }
  }
  return true;
}

// Tries up to four layouts and takes the first that fits: note in place with and without
// thumbnail, then note anywhere with and without. When none fits, the result is false and tiff
// stays empty.
bool TiffBuildExifBlock(TIOParamsVals& params, std::vector<uint8_t>& tiff) {
  tiff.clear();
  // One JPEG segment holds at most 65,533 bytes, six of them "Exif\0\0".
  constexpr size_t kMaxBlock = 65533 - 6;
  // The maker note at its original offset is worth more than the thumbnail:
  // its own offsets only hold there.
  for (bool makerNoteInPlace : {true, false})
    for (bool withThumbnail : {true, false}) {
      if (withThumbnail && params.ExifThumbnail.IsEmpty()) continue;
      TMemoryStream m;
      bool abort = false;
      std::string reason;
      TProgressRec local;
      local.abortFlag = &abort;
      local.abortReason = &reason;
      // The last argument is the size limit when the maker note should keep its offset, and 0 when
      // it may be moved.
      WriteExifOnlyStream(m, params, withThumbnail, local, makerNoteInPlace ? kMaxBlock : 0);
      if (abort) continue;
      // Each attempt is built completely and measured afterwards, with a fresh stream and abort
      // flag, so a failed one leaves no trace in the next.
      if (m.Data().size() > kMaxBlock) continue;
      tiff = m.Data();
      return true;
    }
  return false;
}

// Turns the stored pixels upright and returns true only when the bitmap was changed. Orientation
// 1, values outside 2 to 8 and an empty bitmap give false.
bool TiffOrientBitmap(TIEBitmap& bitmap, int orientation) {
  if (bitmap.IsEmpty() || orientation < 2 || orientation > 8) return false;
  switch (orientation) {
    case 2: FlipBitmap(&bitmap, 0); return true;
    // Mirroring in both directions equals a half turn, so no rotation that might fail is needed.
    case 3: FlipBitmap(&bitmap, 1); FlipBitmap(&bitmap, 0); return true;
    case 4: FlipBitmap(&bitmap, 1); return true;
    // 5 is a transpose and 7 a transverse: the mirror comes before the
    // turn (turning first gives the other one of the two).
    case 5:
    case 7:
      // For 5, a pixel at (x, y) in a bitmap of width W goes to (W-1-x, y) by the mirror and to
      // (y, x) by the turn of 90, which is the transpose. Positive angles turn counterclockwise.
      FlipBitmap(&bitmap, 0);
      if (IERotate(&bitmap, orientation == 5 ? 90 : -90)) return true;
      FlipBitmap(&bitmap, 0);  // not turned: left as stored
      return false;
    case 6: return IERotate(&bitmap, -90);
    case 8: return IERotate(&bitmap, 90);
    default: return false;
  }
}
}  // namespace lumora
