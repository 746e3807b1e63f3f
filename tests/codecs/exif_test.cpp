// EXIF blocks: every EXIF and GPS field written and read back, the rational
// form of real values, the thumbnail directory, EXIF in TIFF pages and in JPEG
// files (checked with exiftool when it is installed).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "image/ioparams.h"
#include "io/imageio.h"
#include "tests/codecs/tiff_test_util.h"

namespace lumora {
namespace {

using namespace tifftest;

// Gives one set of values that serves both as what is written and as what must come back. The
// exiftool test repeats many of them as literals, so a value changed here has to be changed there
// too. No thumbnail is set; tests that need one add it themselves.
void FillAll(TIOParamsVals& p) {
  p.ExifPresent = true;
  p.ExifImageDescription = "A description";
  p.ExifMake = "Maker";
  p.ExifModel = "Model 7";
  p.SetOrientation(6);
  // A half makes the rational form visible: 72.5 needs the denominator 2, where a whole number
  // would pass even if fractions were dropped.
  p.ExifXResolution = 72.5;
  p.ExifYResolution = 72.5;
  p.ExifResolutionUnit = 2;
  p.ExifSoftware = "Lumora";
  p.ExifDateTime = "2024:01:02 03:04:05";
  p.ExifArtist = "Some One";
  p.ExifWhitePoint = {0.3127, 0.329};
  p.ExifPrimaryChromaticities = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
  p.ExifYCbCrCoefficients = {0.299, 0.587, 0.114};
  p.ExifYCbCrPositioning = 2;
  p.ExifReferenceBlackWhite = {0, 255, 128, 255, 128, 255};
  p.ExifCopyright = "(c) Some One";
  p.ExifRating = 4;
  // Held as UTF-8 with a two-byte and a three-byte character. The euro sign lies outside Latin-1,
  // so a path that squeezes characters into single bytes would lose it.
  p.ExifXPTitle = "Titel \xC3\xA4\xE2\x82\xAC";  // with a-umlaut and the euro sign
  p.ExifXPComment = "C";
  p.ExifXPAuthor = "Author";
  p.ExifXPKeywords = "one;two";
  p.ExifXPSubject = "Subject";
  p.SetExifExposureTime(1.0 / 250);
  p.SetExifFNumber(5.6);
  p.SetExifExposureProgram(2);
  p.ExifISOSpeedRatings = {400, 0};
  p.ExifVersion = "0231";
  p.ExifDateTimeOriginal = "2024:01:02 03:04:05";
  p.ExifDateTimeDigitized = "2024:01:02 03:04:06";
  p.SetExifCompressedBitsPerPixel(4);
  // This and the aperture value below are the APEX forms of the exposure time and f-number above:
  // log2(250) = 7.965784 and 2 * log2(5.6) = 4.970854.
  p.SetExifShutterSpeedValue(7.965784);
  p.SetExifApertureValue(4.970854);
  p.SetExifBrightnessValue(-1.25);
  // Negative, so it needs a signed rational, and a third has no exact binary form, so it can only
  // be compared within a tolerance.
  p.SetExifExposureBiasValue(-1.0 / 3);
  p.SetExifMaxApertureValue(3.5);
  p.SetExifSubjectDistance(2.75);
  p.SetExifMeteringMode(5);
  p.SetExifLightSource(1);
  p.SetExifFlash(16);
  p.SetExifFocalLength(35);
  p.ExifSubsecTime = "12";
  p.ExifSubsecTimeOriginal = "34";
  p.ExifSubsecTimeDigitized = "56";
  p.ExifFlashpixVersion = "0100";
  p.SetExifColorSpace(1);
  p.SetExifPixelXDimension(640);
  // Above 65535 on purpose: the height does not fit a 16-bit entry and would come back as 4464 if
  // it were cut to one.
  p.SetExifPixelYDimension(70000);
  p.ExifRelatedSoundFile = "SND00001.WAV";
  p.SetExifFocalPlaneXResolution(4000.5);
  p.SetExifFocalPlaneYResolution(4000.25);
  p.SetExifFocalPlaneResolutionUnit(2);
  p.SetExifExposureIndex(400);
  p.SetExifSensingMethod(2);
  p.SetExifFileSource(3);
  p.SetExifSceneType(1);
  p.ExifExposureMode = 0;
  p.ExifWhiteBalance = 1;
  p.ExifDigitalZoomRatio = 1.5;
  p.ExifFocalLengthIn35mmFilm = 52;
  p.ExifSceneCaptureType = 0;
  p.ExifGainControl = 1;
  p.ExifContrast = 2;
  p.ExifSaturation = 0;
  p.ExifSharpness = 1;
  p.ExifSubjectDistanceRange = 3;
  p.ExifImageUniqueID = "0123456789ABCDEF";
  // The length is given because a string built from the bare literal would end at the NUL. The
  // character code is eight bytes: seven letters and the NUL.
  p.ExifUserCommentCode = std::string("UNICODE\0", 8);
  // The literal is split because a hex escape takes in every hex digit that follows; joined up,
  // the letter e would become part of \x9F.
  p.ExifUserComment = "Gr\xC3\xBC\xC3\x9F" "e";
  p.ExifMakerNote.Data.assign(40, 0x5A);
  p.GpsVersionID = "2.2.0.0";
  p.GpsLatitudeRef = "N";
  p.GpsLatitude = {48, 8, 12.5};
  p.GpsLongitudeRef = "E";
  p.GpsLongitude = {11, 34, 30.25};
  p.GpsAltitudeRef = "1";
  p.GpsAltitude = 12.5;
  p.GpsTimeStamp = {13, 45, 10};
  p.GpsSatellites = "7";
  p.GpsStatus = "A";
  p.GpsMeasureMode = "3";
  p.GpsDOP = 1.25;
  p.GpsSpeedRef = "K";
  p.GpsSpeed = 42;
  p.GpsTrackRef = "T";
  p.GpsTrack = 90.5;
  p.GpsImgDirectionRef = "M";
  p.GpsImgDirection = 180.25;
  p.GpsMapDatum = "WGS-84";
  p.GpsDestLatitudeRef = "S";
  p.GpsDestLatitude = {1, 2, 3};
  p.GpsDestLongitudeRef = "W";
  p.GpsDestLongitude = {4, 5, 6};
  p.GpsDestBearingRef = "T";
  p.GpsDestBearing = 45;
  p.GpsDestDistanceRef = "K";
  p.GpsDestDistance = 3.5;
  p.GpsDateStamp = "2024:01:02";
}

// Uses EXPECT checks throughout, so one run lists every field that differs instead of stopping at
// the first. The first argument is the reference: it sets the tolerance and the array lengths.
void ExpectSameExif(const TIOParamsVals& a, const TIOParamsVals& b) {
  // The tolerance is relative above 1 and absolute below it: 4000.5 may be off by about 0.004,
  // while 0.004 may be off by 0.000001. Real values pass through fractions of integers, so exact
  // equality cannot be asked of them.
  auto near = [](double x, double y) { return std::fabs(x - y) < 1e-6 * std::max(1.0, std::fabs(x)); };
// The macros take a, b and near from this function by name, and print the field's own text with
// #f. They are undefined at the end so that such short names do not leak into the rest of the
// file.
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
#define NEAR(f) EXPECT_TRUE(near(a.f, b.f)) << #f << " " << a.f << " " << b.f
// For values read through an accessor call; NEAR is for plain members.
#define NEARF(f) EXPECT_TRUE(near(a.f(), b.f())) << #f << " " << a.f() << " " << b.f()
#define NEARA(f)                                                               \
  for (size_t i = 0; i < a.f.size(); ++i) EXPECT_TRUE(near(a.f[i], b.f[i])) << #f << "[" << i << "]"
  SAME(ExifImageDescription); SAME(ExifMake); SAME(ExifModel); SAME(ExifOrientation);
  NEAR(ExifXResolution); NEAR(ExifYResolution); SAME(ExifSoftware); SAME(ExifDateTime); SAME(ExifArtist);
  NEARA(ExifWhitePoint); NEARA(ExifPrimaryChromaticities); NEARA(ExifYCbCrCoefficients);
  SAME(ExifYCbCrPositioning); NEARA(ExifReferenceBlackWhite); SAME(ExifCopyright); SAME(ExifRating);
  SAME(ExifXPTitle); SAME(ExifXPComment); SAME(ExifXPAuthor); SAME(ExifXPKeywords); SAME(ExifXPSubject);
  NEARF(ExifExposureTime); NEARF(ExifFNumber); SAME(ExifExposureProgram()); SAME(ExifISOSpeedRatings);
  SAME(ExifVersion); SAME(ExifDateTimeOriginal); SAME(ExifDateTimeDigitized);
  NEARF(ExifCompressedBitsPerPixel); NEARF(ExifShutterSpeedValue); NEARF(ExifApertureValue);
  NEARF(ExifBrightnessValue); NEARF(ExifExposureBiasValue); NEARF(ExifMaxApertureValue);
  NEARF(ExifSubjectDistance); SAME(ExifMeteringMode()); SAME(ExifLightSource()); SAME(ExifFlash());
  NEARF(ExifFocalLength); SAME(ExifSubsecTime); SAME(ExifSubsecTimeOriginal); SAME(ExifSubsecTimeDigitized);
  SAME(ExifFlashpixVersion); SAME(ExifColorSpace()); SAME(ExifPixelXDimension()); SAME(ExifPixelYDimension());
  SAME(ExifRelatedSoundFile); NEARF(ExifFocalPlaneXResolution); NEARF(ExifFocalPlaneYResolution);
  SAME(ExifFocalPlaneResolutionUnit()); NEARF(ExifExposureIndex); SAME(ExifSensingMethod());
  SAME(ExifFileSource()); SAME(ExifSceneType()); SAME(ExifExposureMode); SAME(ExifWhiteBalance);
  NEAR(ExifDigitalZoomRatio); SAME(ExifFocalLengthIn35mmFilm); SAME(ExifSceneCaptureType);
  SAME(ExifGainControl); SAME(ExifContrast); SAME(ExifSaturation); SAME(ExifSharpness);
  SAME(ExifSubjectDistanceRange); SAME(ExifImageUniqueID); SAME(ExifUserCommentCode); SAME(ExifUserComment);
  // ExifTags() is compared besides the values themselves; it is empty after reading a block in
  // which nothing was set.
  SAME(ExifMakerNote.Data); SAME(ExifTags());
  SAME(GpsVersionID); SAME(GpsLatitudeRef); NEARA(GpsLatitude); SAME(GpsLongitudeRef); NEARA(GpsLongitude);
  SAME(GpsAltitudeRef); NEAR(GpsAltitude); NEARA(GpsTimeStamp); SAME(GpsSatellites); SAME(GpsStatus);
  SAME(GpsMeasureMode); NEAR(GpsDOP); SAME(GpsSpeedRef); NEAR(GpsSpeed); SAME(GpsTrackRef); NEAR(GpsTrack);
  SAME(GpsImgDirectionRef); NEAR(GpsImgDirection); SAME(GpsMapDatum); SAME(GpsDestLatitudeRef);
  NEARA(GpsDestLatitude); SAME(GpsDestLongitudeRef); NEARA(GpsDestLongitude); SAME(GpsDestBearingRef);
  NEAR(GpsDestBearing); SAME(GpsDestDistanceRef); NEAR(GpsDestDistance); SAME(GpsDateStamp);
#undef SAME
#undef NEAR
#undef NEARF
#undef NEARA
}

TEST(TiffExif, EveryFieldRoundTrips) {
  TIOParamsVals src;
  FillAll(src);
  std::vector<uint8_t> block;
  ASSERT_TRUE(TiffBuildExifBlock(src, block));
  TIOParamsVals back;
  ASSERT_TRUE(TiffReadExifBlock(block.data(), block.size(), back));
  EXPECT_TRUE(back.ExifPresent);
  ExpectSameExif(src, back);
  // The ASCII form of the user comment.
  src.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
  src.ExifUserComment = "plain text";
  // The same vector is used again, so the builder has to replace its contents. Were the new block
  // appended, the reader would start at the old header and find the UNICODE comment.
  ASSERT_TRUE(TiffBuildExifBlock(src, block));
  // A fresh object, so nothing left from the first reading can satisfy the checks.
  TIOParamsVals ascii;
  ASSERT_TRUE(TiffReadExifBlock(block.data(), block.size(), ascii));
  EXPECT_EQ(ascii.ExifUserCommentCode, src.ExifUserCommentCode);
  EXPECT_EQ(ascii.ExifUserComment, "plain text");
}

TEST(TiffExif, AbsentValuesStayAbsent) {
  TIOParamsVals src;
  src.ExifPresent = true;
  std::vector<uint8_t> block;
  ASSERT_TRUE(TiffBuildExifBlock(src, block));
  TIOParamsVals back;
  ASSERT_TRUE(TiffReadExifBlock(block.data(), block.size(), back));
  EXPECT_TRUE(back.ExifTags().empty());
  // For numbers -1 means absent, for strings the empty string does. A reader that turned missing
  // entries into 0 would fail here.
  EXPECT_EQ(back.ExifExposureTime(), -1);
  EXPECT_EQ(back.ExifRating, -1);
  EXPECT_EQ(back.ExifWhitePoint[0], -1);
  EXPECT_EQ(back.GpsVersionID, "");
  EXPECT_EQ(back.ExifMake, "");
  // Orientation and version have real defaults instead of a marker for absence, so these two
  // checks hold whether or not the entries were written.
  EXPECT_EQ(back.ExifOrientation, 1);
  EXPECT_EQ(back.ExifVersion, "0220");
}

TEST(TiffExif, RationalsAndDirectories) {
  TIOParamsVals p;
  p.ExifPresent = true;
  p.ExifXResolution = 72.5;
  p.ExifYResolution = 300;
  p.SetExifExposureBiasValue(-2.0 / 3);
  std::vector<uint8_t> block;
  ASSERT_TRUE(TiffBuildExifBlock(p, block));
  // A rational takes eight bytes and does not fit the entry's four-byte value field, so x.value is
  // the offset of the numerator, with the denominator four bytes on. The type is asserted first
  // because the offset means nothing for another type. 72.5 must be stored as 145/2.
  const EntryInfo x = FindEntry(block, 282);
  ASSERT_EQ(x.type, 5);
  EXPECT_EQ(Le32(block, x.value), 145u);
  EXPECT_EQ(Le32(block, x.value + 4), 2u);
  const EntryInfo y = FindEntry(block, 283);
  EXPECT_EQ(Le32(block, y.value), 300u);
  EXPECT_EQ(Le32(block, y.value + 4), 1u);
  // Without a thumbnail: one directory.
  const uint32_t ifd0 = Le32(block, 4);
  // A directory is a two-byte count, twelve bytes per entry, then the offset of the next
  // directory. With 3 entries at offset 8 that offset sits at 8 + 2 + 36 = 46. Zero ends the
  // chain.
  EXPECT_EQ(Le32(block, ifd0 + 2 + Le16(block, ifd0) * 12), 0u);
  // The signed exposure bias is a signed rational in the EXIF directory.
  const EntryInfo exifIfd = FindEntry(block, 34665);
  // The value of entry 34665 is the offset of the EXIF directory, so the search for the bias
  // starts there and not in the first directory.
  const EntryInfo bias = FindEntry(block, 37380, exifIfd.value);
  EXPECT_EQ(bias.type, 10);
  // The sign is carried by the numerator, hence the cast. -2.0 / 3 is not exact as a double, yet
  // the builder has to find the small fraction -2/3.
  EXPECT_EQ(int32_t(Le32(block, bias.value)), -2);
  EXPECT_EQ(Le32(block, bias.value + 4), 3u);

  // With a thumbnail: a second directory with compression 6.
  p.ExifThumbnail.reset(TestPicture(64, 48).release());
  ASSERT_TRUE(TiffBuildExifBlock(p, block));
  const uint32_t first = Le32(block, 4);
  const uint32_t second = Le32(block, first + 2 + Le16(block, first) * 12);
  ASSERT_NE(second, 0u);
  // Compression is a 16-bit value in a four-byte field; in little-endian order it fills the low
  // half, which the mask picks out.
  EXPECT_EQ(FindEntry(block, 259, second).value & 0xFFFF, 6u);
  // Entry 514 is the byte length of the thumbnail's JPEG data; the bound shows that a real stream
  // was stored.
  EXPECT_GT(FindEntry(block, 514, second).value, 100u);
  TIOParamsVals back;
  ASSERT_TRUE(TiffReadExifBlock(block.data(), block.size(), back));
  ASSERT_FALSE(back.ExifThumbnail.IsEmpty());
  EXPECT_EQ(back.ExifThumbnail->Width(), 64);
  EXPECT_EQ(back.ExifThumbnail->Height(), 48);
  const double d = MeanDiff(BitmapRgb(*back.ExifThumbnail), BitmapRgb(*p.ExifThumbnail));
  // JPEG is lossy, so the thumbnail may differ by up to 8 on average; a negative result fails as
  // well.
  EXPECT_GE(d, 0);
  EXPECT_LE(d, 8);
}

TEST(TiffExif, ExifInATiffPage) {
  TIOParamsVals src;
  FillAll(src);
  auto pic = TestPicture(16, 8);
  TMemoryStream m;
  bool aborted = false;
  std::string why;
  TProgressRec pr;
  pr.abortFlag = &aborted;
  pr.abortReason = &why;
  ASSERT_EQ(WriteTiffStream(m, false, pic.get(), pr, src), 1) << why;
  Loaded r = ReadTiff(m.Data());
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_TRUE(r.params->ExifPresent);
  ExpectSameExif(src, *r.params);
  EXPECT_EQ(r.params->DpiX(), 73);  // 72.5 rounded
  // FillAll sets orientation 6, but the pixels must equal the unrotated source: the orientation
  // travels as data and is not applied to the loaded bitmap.
  EXPECT_EQ(MaxDiff(BitmapRgb(*r.bitmap), BitmapRgb(*pic)), 0);
}

TEST(TiffExif, TheJpegCodecUsesTheTiffCodec) {
  IEFindCodec(1);  // registers the built-in codecs and with them the hooks
  // The JPEG code reaches EXIF through these two function pointers, so comparing addresses proves
  // which implementation is in place before the file test relies on it.
  EXPECT_EQ(JpegExifParser, &TiffReadExifBlock);
  EXPECT_EQ(JpegExifBuilder, &TiffBuildExifBlock);
  iotest::TempDir dir;
  auto pic = TestPicture(80, 60);
  TImageIO io(pic.get());
  FillAll(io.Params());
  // release() hands the bitmap over to ExifThumbnail.
  io.Params().ExifThumbnail.reset(TestPicture(40, 30).release());
  io.SaveToFile(dir.File("e.jpg"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  TIEBitmap back;
  TImageIO in(&back);
  in.LoadFromFile(dir.File("e.jpg"));
  ASSERT_FALSE(in.AbortFlag) << in.AbortReason;
  // Filled anew instead of comparing with io.Params(), so a change that saving made to the source
  // parameters cannot hide a difference.
  TIOParamsVals want;
  FillAll(want);
  ExpectSameExif(want, in.Params());
  ASSERT_FALSE(in.Params().ExifThumbnail.IsEmpty());
  // Half the width of the main picture, so the main image taken for the thumbnail would be
  // noticed.
  EXPECT_EQ(in.Params().ExifThumbnail->Width(), 40);
}

// exiftool's reading of a file: tag name -> value (numbers as numbers).
std::map<std::string, std::string> ExifTool(const std::string& file) {
  std::string out;
  std::map<std::string, std::string> m;
  // -n prints raw numbers, -s tag names, -G0 the group in brackets and -a duplicates too. A failed
  // run gives an empty map, which the caller has to check for.
  if (RunCommand("exiftool -s -n -G0 -a '" + file + "'", &out) != 0) return m;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // In "[EXIF] ModifyDate : 2024:01:02 03:04:05" the first colon after the bracket ends the key,
    // so the colons of the date stay in the value.
    const size_t close = line.find(']'), colon = line.find(':', close == std::string::npos ? 0 : close);
    if (close == std::string::npos || colon == std::string::npos) continue;
    std::string group = line.substr(1, close - 1);
    std::string key = line.substr(close + 1, colon - close - 1);
    // Skips the colon and the blank after it; the length check keeps substr from throwing on a
    // line that ends at the colon.
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      while (!s.empty() && s.front() == ' ') s.erase(s.begin());
      return s;
    };
    group = trim(group);
    key = trim(key);
    // Other groups repeat some names, such as a GPSLatitude computed by exiftool, so only EXIF
    // counts. The first of several equal names wins, which keeps a later directory from replacing
    // a value.
    if (group == "EXIF" && !m.count(key)) m[key] = trim(value);
  }
  return m;
}

TEST(TiffExif, ExiftoolReadsTheSameValues) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  iotest::TempDir dir;
  auto pic = TestPicture(80, 60);
  for (const char* name : {"e.jpg", "e.tif"}) {
    SCOPED_TRACE(name);
    TImageIO io(pic.get());
    FillAll(io.Params());
    io.SaveToFile(dir.File(name));
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    std::string warnings;
    RunCommand("exiftool -validate -warning -a '" + dir.File(name) + "'", &warnings);
    std::map<std::string, std::string> t = ExifTool(dir.File(name));
    ASSERT_FALSE(t.empty());
    // A missing tag gives -12345, which no check below expects, so it fails instead of passing for
    // a zero.
    auto num = [&](const char* key) { return t.count(key) ? std::atof(t[key].c_str()) : -12345.0; };
    EXPECT_EQ(t["Make"], "Maker");
    EXPECT_EQ(t["Model"], "Model 7");
    EXPECT_EQ(t["Artist"], "Some One");
    EXPECT_EQ(t["Copyright"], "(c) Some One");
    EXPECT_EQ(t["Software"], "Lumora");
    EXPECT_EQ(t["ImageDescription"], "A description");
    EXPECT_EQ(t["Orientation"], "6");
    EXPECT_DOUBLE_EQ(num("XResolution"), 72.5);
    EXPECT_EQ(t["ResolutionUnit"], "2");
    // exiftool has its own names for some tags: ModifyDate is DateTime, and CreateDate is
    // DateTimeDigitized.
    EXPECT_EQ(t["ModifyDate"], "2024:01:02 03:04:05");
    EXPECT_EQ(t["DateTimeOriginal"], "2024:01:02 03:04:05");
    EXPECT_EQ(t["CreateDate"], "2024:01:02 03:04:06");
    EXPECT_NEAR(num("ExposureTime"), 0.004, 1e-9);
    EXPECT_NEAR(num("FNumber"), 5.6, 1e-9);
    EXPECT_EQ(t["ExposureProgram"], "2");
    EXPECT_EQ(t["ISO"], "400");
    EXPECT_EQ(t["ExifVersion"], "0231");
    EXPECT_NEAR(num("ExposureCompensation"), -1.0 / 3, 1e-6);
    EXPECT_NEAR(num("BrightnessValue"), -1.25, 1e-9);
    EXPECT_NEAR(num("FocalLength"), 35, 1e-9);
    EXPECT_EQ(t["Flash"], "16");
    EXPECT_EQ(t["MeteringMode"], "5");
    // These are the values from FillAll, not the 80 x 60 of the saved picture.
    EXPECT_EQ(t["ExifImageWidth"], "640");
    EXPECT_EQ(t["ExifImageHeight"], "70000");
    EXPECT_EQ(t["FocalLengthIn35mmFormat"], "52");
    EXPECT_NEAR(num("DigitalZoomRatio"), 1.5, 1e-9);
    EXPECT_EQ(t["UserComment"], "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(t["XPTitle"], "Titel \xC3\xA4\xE2\x82\xAC");
    EXPECT_EQ(t["Rating"], "4");
    EXPECT_EQ(t["ImageUniqueID"], "0123456789ABCDEF");
    EXPECT_EQ(t["SubSecTimeOriginal"], "34");
    EXPECT_EQ(t["FileSource"], "3");
    EXPECT_EQ(t["SceneType"], "1");
    EXPECT_EQ(t["GPSVersionID"], "2 2 0 0");
    EXPECT_EQ(t["GPSLatitudeRef"], "N");
    // exiftool joins degrees, minutes and seconds into one number: 48 + 0.133333 + 0.003472 =
    // 48.136806.
    EXPECT_NEAR(num("GPSLatitude"), 48 + 8 / 60.0 + 12.5 / 3600, 1e-6);
    EXPECT_NEAR(num("GPSLongitude"), 11 + 34 / 60.0 + 30.25 / 3600, 1e-6);
    EXPECT_EQ(t["GPSAltitudeRef"], "1");
    EXPECT_NEAR(num("GPSAltitude"), 12.5, 1e-9);
    EXPECT_EQ(t["GPSMapDatum"], "WGS-84");
    EXPECT_EQ(t["GPSDateStamp"], "2024:01:02");
    EXPECT_EQ(t["GPSTimeStamp"], "13:45:10");
    // Plain warnings from the validation are tolerated; only a report containing "Error" fails,
    // and the whole text is then printed.
    EXPECT_EQ(warnings.find("Error"), std::string::npos) << warnings;
  }
}

}  // namespace
}  // namespace lumora
