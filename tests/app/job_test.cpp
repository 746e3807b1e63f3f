/*
 * Checks the conversion job module against fixed expectations: defaults, numeric limits, values
 * derived from row indexes, output naming, icon choice, text comparison and the Chinese and
 * English texts. Most tests hold a table of literals and walk it in step with the code's own
 * table, so the position of a row is part of what is tested: an index kept in a job must go on
 * selecting the same quality, format, color mode or filter. The naming tests build up from the
 * extension and base name to a full output path, with files created in a temporary folder to make
 * names taken. The tests share no state and can run in any order.
 */
#include "app/job/job.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/job/texts.h"
#include "image/ioparams.h"
#include "io/formats.h"
#include "tests/app/app_test_util.h"

namespace lumora {
namespace {

using apptest::TempFolder;
using apptest::WriteFile;

TEST(JobDefaults, FormDefaults) {
  ConversionJob j = ConversionJob::FormDefaults();
  // A plain ConversionJob compares equal to the form defaults, so the tests below that declare one
  // without a factory start from these values, for example with Filter at -1.
  EXPECT_EQ(j, ConversionJob());
  // Here -1 means that no row is chosen. Further down, format -1 gives an empty output extension
  // and no quality box.
  EXPECT_EQ(j.OutputFormat, -1);
  EXPECT_EQ(j.ColorMode, 0);
  EXPECT_FALSE(j.SetDpi);
  EXPECT_EQ(j.Dpi, 72);
  EXPECT_FALSE(j.IcoTransparent);
  EXPECT_EQ(j.IcoTransparencyRange, 0);
  EXPECT_TRUE(j.DestinationFolder.empty());
  EXPECT_FALSE(j.UseSourceFolder);
  EXPECT_EQ(j.FileExistsMode, kFileExistsAutoRename);
  EXPECT_FALSE(j.KeepExif);
  EXPECT_FALSE(j.Resize);
  EXPECT_TRUE(j.ResizeByScale);
  EXPECT_EQ(j.ScalePercent, 100);
  EXPECT_EQ(j.TargetWidth, 1);
  EXPECT_EQ(j.TargetHeight, 1);
  EXPECT_EQ(j.SizeMode, kSizeStretch);
  EXPECT_FALSE(j.FillAddedAreas);
  EXPECT_EQ(j.Filter, -1);
  EXPECT_FALSE(j.Rotate);
  EXPECT_EQ(j.RotateIndex, 0);
  EXPECT_EQ(j.BrightnessMode, kToneNoChange);
  EXPECT_EQ(j.BrightnessValue, 0);
  EXPECT_EQ(j.ContrastMode, kToneNoChange);
  EXPECT_EQ(j.ContrastValue, 0);
  EXPECT_FALSE(j.Watermark);
  EXPECT_EQ(j.WatermarkType, kWatermarkNone);
  EXPECT_TRUE(j.WatermarkFile.empty());
  EXPECT_EQ(j.WatermarkOpacity, 0);
  EXPECT_EQ(j.WatermarkScale, 100);
  // Positions count from 1 to 9, unlike the row indexes that start at 0, so 5 is the middle value
  // of the range.
  EXPECT_EQ(j.WatermarkPosition, 5);
  EXPECT_EQ(j.MarginHorizontal, 0);
  EXPECT_EQ(j.MarginVertical, 0);
  EXPECT_FALSE(j.Frame);
  EXPECT_EQ(j.FrameIndex, -1);
}

// The settings start from usable choices where the form has placeholders: filter 0 instead of -1,
// a target of 640 x 480 instead of 1 x 1, cutting instead of stretching, and opacity 255 instead
// of 0. The difference matters for resizing: with filter 0 the Resize switch takes effect as soon
// as it is set, while a form-default job also needs a filter.
TEST(JobDefaults, SettingsDefaults) {
  ConversionJob j = ConversionJob::SettingsDefaults();
  EXPECT_EQ(j.OutputFormat, 0);
  EXPECT_EQ(j.ColorMode, kColorTrue);
  // The job keeps the row index and derives the quality from it. The rows start at 10 and go up in
  // steps of 5, so index 16 stands for 10 + 16 * 5 = 90.
  EXPECT_EQ(j.JpegQualityIndex, 16);
  EXPECT_EQ(j.JpegQuality(), 90);
  EXPECT_EQ(j.PngCompressionIndex, 5);
  EXPECT_EQ(j.PngCompression(), 5);
  EXPECT_EQ(j.TiffCompressionIndex, 5);
  EXPECT_EQ(j.TiffCompression(), 5);  // TIFF_LZW
  EXPECT_FALSE(j.SetDpi);
  EXPECT_EQ(j.Dpi, 72);
  EXPECT_FALSE(j.IcoTransparent);
  EXPECT_EQ(j.IcoTransparencyRange, 0);
  EXPECT_FALSE(j.UseSourceFolder);
  EXPECT_EQ(j.FileExistsMode, kFileExistsAutoRename);
  EXPECT_FALSE(j.KeepExif);
  EXPECT_FALSE(j.Resize);
  EXPECT_TRUE(j.ResizeByScale);
  EXPECT_EQ(j.ScalePercent, 100);
  EXPECT_EQ(j.TargetWidth, 640);
  EXPECT_EQ(j.TargetHeight, 480);
  EXPECT_EQ(j.SizeMode, kSizeCut);
  EXPECT_FALSE(j.FillAddedAreas);
  EXPECT_EQ(j.Filter, 0);
  EXPECT_FALSE(j.Rotate);
  EXPECT_EQ(j.RotateIndex, 0);
  EXPECT_FALSE(j.Watermark);
  EXPECT_EQ(j.WatermarkType, kWatermarkImage);
  EXPECT_EQ(j.WatermarkOpacity, 255);
  EXPECT_EQ(j.WatermarkScale, 100);
  EXPECT_EQ(j.WatermarkPosition, 5);
  EXPECT_FALSE(j.Frame);
  EXPECT_EQ(j.FrameIndex, -1);
  // Never stored: the settings leave them at the window's values.
  EXPECT_EQ(j.BrightnessMode, kToneNoChange);
  EXPECT_EQ(j.ContrastMode, kToneNoChange);
}

TEST(JobRanges, Limits) {
  struct Case {
    TIntRange r;
    int min, max;
  } cases[] = {
      {kRangeOutputFormat, 0, 14},     {kRangeColorMode, 0, 6},          {kRangeJpegQualityIndex, 0, 18},
      {kRangePngCompressionIndex, 0, 9}, {kRangeTiffCompressionIndex, 0, 6}, {kRangeDpi, 10, 500},
      {kRangeIcoTransparencyRange, 0, 255}, {kRangeFileExistsMode, 0, 1}, {kRangeScalePercent, 1, 10000},
      {kRangeTargetSize, 1, 1000000},   {kRangeSizeMode, 0, 3},           {kRangeFilter, 0, 11},
      {kRangeRotateIndex, 0, 2},        {kRangeToneMode, 0, 2},           {kRangeToneValue, 0, 100},
      {kRangeWatermarkType, 0, 1},      {kRangeWatermarkOpacity, 0, 255}, {kRangeWatermarkScale, 10, 10000},
      {kRangeWatermarkPosition, 1, 9},  {kRangeMargin, 0, 1000},
  };
  // Both ends belong to a range and the values one step outside do not. Clamp moves an outside
  // value to the nearer end: for kRangeDpi, with 10 to 500, the probe 5 becomes 10 and 505 becomes
  // 500.
  for (const Case& c : cases) {
    EXPECT_EQ(c.r.Min, c.min);
    EXPECT_EQ(c.r.Max, c.max);
    EXPECT_TRUE(c.r.Contains(c.min) && c.r.Contains(c.max));
    EXPECT_FALSE(c.r.Contains(c.min - 1) || c.r.Contains(c.max + 1));
    EXPECT_EQ(c.r.Clamp(c.min - 5), c.min);
    EXPECT_EQ(c.r.Clamp(c.max + 5), c.max);
  }
  // The values for an empty field are separate from the defaults: the default DPI is 72, while the
  // value used here is 10, the lower limit. They must stay inside the matching ranges tested
  // above.
  EXPECT_EQ(kDpiWhenEmpty, 10);
  EXPECT_EQ(kIcoRangeWhenEmpty, 255);
  EXPECT_EQ(kWatermarkOpacityWhenEmpty, 255);
  EXPECT_EQ(kWatermarkScaleStep, 10);
}

// Derived values come from a lookup by index. An index outside the table gives -1 and is not
// clamped to the nearest row, so a caller must be ready for -1 as well as for a real value.
TEST(JobDerived, QualityAndCompressionValues) {
  ConversionJob j;
  j.JpegQualityIndex = 0;
  EXPECT_EQ(j.JpegQuality(), 10);
  j.JpegQualityIndex = 18;
  EXPECT_EQ(j.JpegQuality(), 100);
  j.JpegQualityIndex = 19;
  EXPECT_EQ(j.JpegQuality(), -1);
  j.JpegQualityIndex = -1;
  EXPECT_EQ(j.JpegQuality(), -1);
  j.PngCompressionIndex = 9;
  EXPECT_EQ(j.PngCompression(), 9);
  j.PngCompressionIndex = 10;
  EXPECT_EQ(j.PngCompression(), -1);
  // The first six TIFF codes equal their row index, but row 6 has code 8. The index therefore
  // cannot be passed on as the code; it has to go through TiffCompression().
  const int codes[] = {0, 1, 2, 3, 4, 5, 8};
  for (int i = 0; i < 7; ++i) {
    j.TiffCompressionIndex = i;
    EXPECT_EQ(j.TiffCompression(), codes[i]) << i;
  }
  EXPECT_STREQ(TiffCompressionTable()[6].ItemText, "TIFF_PACKBITS");
  j.TiffCompressionIndex = 7;
  EXPECT_EQ(j.TiffCompression(), -1);
}

// ResizeActive() needs both the Resize switch and a chosen filter. Rows 0 and 11 are the ends of
// the filter range, so the row named "None" still counts as a choice and resizes; only turning the
// switch off, or having no row, stops it.
TEST(JobDerived, ResizeNeedsAFilter) {
  ConversionJob j;
  j.Resize = true;
  EXPECT_FALSE(j.ResizeActive());  // filter -1: never resized
  j.Filter = 0;
  EXPECT_TRUE(j.ResizeActive());
  j.Filter = 11;
  EXPECT_TRUE(j.ResizeActive());
  j.Resize = false;
  EXPECT_FALSE(j.ResizeActive());
}

TEST(JobDerived, IcoTransparencyOnlyForIco) {
  ConversionJob j;
  j.IcoTransparent = true;
  // The transparency switch stays set while the format changes, and counts only when the format is
  // ICO. Starting at -1 also covers a job with no format chosen.
  for (int f = -1; f < kOutputFormatCount; ++f) {
    j.OutputFormat = f;
    EXPECT_EQ(j.IcoTransparencyActive(), f == kOutICO) << f;
  }
}

TEST(JobQualityBox, KindsLabelsItemsAndMemory) {
  for (int f = -1; f < kOutputFormatCount; ++f) {
    TQualityBoxKind k = QualityBoxKindOf(f);
    // The literal rows 3, 4 and 5 tie the box kinds to positions in the format table, so moving a
    // format to another row fails here. Every other row, and -1 for no choice, has no quality box.
    EXPECT_EQ(k, f == 3 ? qbJpeg : f == 4 ? qbPng : f == 5 ? qbTiff : qbNone) << f;
  }
  EXPECT_EQ(QualityBoxLabel(qbJpeg, lgChinese), "品质:");
  EXPECT_EQ(QualityBoxLabel(qbJpeg, lgEnglish), "Quality:");
  EXPECT_EQ(QualityBoxLabel(qbPng, lgChinese), "压缩:");
  EXPECT_EQ(QualityBoxLabel(qbTiff, lgEnglish), "Compression:");
  EXPECT_EQ(QualityBoxLabel(qbNone, lgEnglish), "");

  auto jpeg = QualityBoxItems(qbJpeg);
  // The 19 items match the index range 0 to 18, and each reads as the quality its index gives:
  // item 1 is 10 + 5 = 15 and item 16 is 90. If the list and JpegQuality() drifted apart, the user
  // would pick one number and the job would use another.
  ASSERT_EQ(jpeg.size(), 19u);
  EXPECT_EQ(jpeg.front(), "10");
  EXPECT_EQ(jpeg[1], "15");
  EXPECT_EQ(jpeg[16], "90");
  EXPECT_EQ(jpeg.back(), "100");
  auto png = QualityBoxItems(qbPng);
  ASSERT_EQ(png.size(), 10u);
  EXPECT_EQ(png.front(), "0");
  EXPECT_EQ(png.back(), "9");
  auto tif = QualityBoxItems(qbTiff);
  std::vector<std::string> tifExpected = {"TIFF_UNCOMPRESSED", "TIFF_CCITT1D", "TIFF_G3FAX1D", "TIFF_G3FAX2D",
                                          "TIFF_G4FAX",        "TIFF_LZW",     "TIFF_PACKBITS"};
  EXPECT_EQ(tif, tifExpected);
  EXPECT_TRUE(QualityBoxItems(qbNone).empty());

  // A JPEG choice survives a switch to PNG and back.
  ConversionJob j = ConversionJob::SettingsDefaults();
  // Each kind of box writes to its own index field, which is why storing 8 for PNG leaves the JPEG
  // choice at 3. That index still gives the quality 10 + 3 * 5 = 25, and TIFF, which nothing was
  // stored for, keeps its default row 5.
  StoreQualityIndex(j, qbJpeg, 3);
  StoreQualityIndex(j, qbPng, 8);
  EXPECT_EQ(RememberedQualityIndex(j, qbPng), 8);
  EXPECT_EQ(RememberedQualityIndex(j, qbJpeg), 3);
  EXPECT_EQ(j.JpegQuality(), 25);
  EXPECT_EQ(RememberedQualityIndex(j, qbTiff), 5);
  EXPECT_EQ(RememberedQualityIndex(j, qbNone), -1);
  StoreQualityIndex(j, qbNone, 2);  // nothing shown, nothing stored
  EXPECT_EQ(j.JpegQualityIndex, 3);
  EXPECT_EQ(j.PngCompressionIndex, 8);
  EXPECT_EQ(j.TiffCompressionIndex, 5);
}

TEST(JobOutputFormats, TableAndExtensions) {
  struct Row {
    const char* en;
    const char* ext;
    int type;
  } rows[] = {
      {"As Original", "", 0},          {"BMP (*.bmp)", ".bmp", ioBMP}, {"WBMP (*.bmp)", ".bmp", ioBMP},
      {"JPEG (*.jpg)", ".jpg", ioJPEG}, {"PNG (*.png)", ".png", ioPNG}, {"TIF (*.tif)", ".tif", ioTIFF},
      {"GIF (*.gif)", ".gif", ioGIF},  {"PCX (*.pcx)", ".pcx", ioPCX}, {"TGA (*.tga)", ".tga", ioTGA},
      {"ICO (*.ico)", ".ico", ioICO},  {"PSD (*.psd)", ".psd", ioPSD}, {"JP2 (*.jp2)", ".jp2", ioJP2},
      {"J2K (*.j2k)", ".j2k", ioJ2K},  {"DCX (*.dcx)", ".dcx", ioDCX}, {"PDF (*.pdf)", ".pdf", ioPDF},
  };
  ASSERT_EQ(OutputFormatTable().size(), 15u);
  // Row 0 is left out because its extension comes from the source file and its text differs
  // between the languages; it is checked after the loop.
  for (int i = 1; i < 15; ++i) {
    EXPECT_EQ(OutputFormatItemText(i, lgEnglish), rows[i].en);
    EXPECT_EQ(OutputFormatItemText(i, lgChinese), rows[i].en) << "rows 1..14 read the same in both";
    // The source name has a different extension from most rows on purpose: rows 1 to 14 must
    // ignore it and use their own.
    std::string ext = OutputExtension(i, "photo.JPG");
    EXPECT_EQ(ext, rows[i].ext) << i;
    // The extension also has to agree with the one cut out of the item text, so "PNG (*.png)" must
    // give ".png". Changing the visible text of a row can thus break the naming of output files.
    EXPECT_EQ(ext, ExtensionFromItemText(rows[i].en));
    // The file type is found from the extension and must equal the type held in the table. The two
    // rows that share ".bmp" therefore have to share a type too.
    EXPECT_EQ(OutputFileType(ext), rows[i].type) << i;
    EXPECT_EQ(OutputFormatTable()[i].FileType, rows[i].type);
  }
  EXPECT_EQ(OutputFormatItemText(0, lgChinese), "原始格式");
  EXPECT_EQ(OutputFormatItemText(0, lgEnglish), "As Original");
  EXPECT_EQ(OutputFormatItemText(15, lgEnglish), "");
  EXPECT_EQ(OutputFormatItemText(-1, lgEnglish), "");
  // WBMP row writes BMP files named ".bmp".
  EXPECT_EQ(OutputExtension(kOutWBMP, "a.png"), ".bmp");
  EXPECT_EQ(OutputFileType(OutputExtension(kOutWBMP, "a.png")), ioBMP);
  EXPECT_EQ(OutputExtension(-1, "a.png"), "");
  EXPECT_EQ(OutputExtension(15, "a.png"), "");
}

TEST(JobOutputFormats, AsOriginalKeepsTheSourceExtension) {
  struct Case {
    const char* name;
    const char* ext;
    int type;
  } cases[] = {
      {"photo.JPG", ".JPG", ioJPEG}, {"a.b.Png", ".Png", ioPNG}, {"scan.tiff", ".tiff", ioTIFF},
      {"noext", "", 0},              {"dir.d/noext", "", 0},     {"pic.eps", ".eps", ioPS},
      {"weird.xyz", ".xyz", 0},      {".hidden", ".hidden", 0},
  };
  for (const Case& c : cases) {
    // The extension is taken over with its letter case, while the type lookup ignores case:
    // "photo.JPG" keeps ".JPG" and is still JPEG. A dot in a folder name does not start an
    // extension, so "dir.d/noext" has none, but a leading dot in the file name does, so ".hidden"
    // is all extension. An unknown extension is kept and gets type 0.
    std::string ext = OutputExtension(kOutAsOriginal, c.name);
    EXPECT_EQ(ext, c.ext) << c.name;
    EXPECT_EQ(OutputFileType(ext), c.type) << c.name;
  }
}

TEST(JobOutputFormats, ExtensionCutRule) {
  // The result is what follows the first star, without the closing parenthesis. A text with no
  // star, or with nothing between the star and the parenthesis, gives an empty extension.
  EXPECT_EQ(ExtensionFromItemText("BMP (*.bmp)"), ".bmp");
  EXPECT_EQ(ExtensionFromItemText("X (*.a*b)"), ".a*b");  // after the first "*"
  EXPECT_EQ(ExtensionFromItemText("As Original"), "");
  EXPECT_EQ(ExtensionFromItemText("*"), "");
  EXPECT_EQ(ExtensionFromItemText("(*)"), "");
  EXPECT_EQ(ExtensionFromItemText(""), "");
}

TEST(JobColorModes, Table) {
  struct Row {
    const char* zh;
    const char* en;
    TColorProcessing proc;
    int bps, spp, ico, cs;
  } rows[] = {
      {"黑白", "Black & White", cpBWOrdered, 1, 1, 1, 2},
      {"16灰度渐变", "16 Shades of Gray", cpGrayThen16, 4, 1, 4, 2},
      {"256灰度渐变", "256 Shades of Gray", cpGrayThen256, 8, 1, 8, 1},
      {"16色", "16 Colors", cpColors16, 4, 1, 4, 2},
      {"256色", "256 Colors", cpColors256, 8, 1, 8, 2},
      {"真彩", "True Color", cpTo24Bit, 8, 3, 24, 2},
      {"32位真彩", "32 Bit", cpNone, 8, 4, 32, 2},
  };
  ASSERT_EQ(ColorModeTable().size(), 7u);
  // The fields of a row depend on one another: the ICO bit count equals bits per sample times
  // samples per pixel, as in 8 * 3 = 24 for true color and 8 * 4 = 32 for the last row. A change
  // to one of them needs a look at the others.
  for (int i = 0; i < 7; ++i) {
    const TColorModeRow& r = ColorModeTable()[i];
    EXPECT_EQ(ColorModeText(i, lgChinese), rows[i].zh);
    EXPECT_EQ(ColorModeText(i, lgEnglish), rows[i].en);
    EXPECT_EQ(r.Processing, rows[i].proc);
    EXPECT_EQ(r.BitsPerSample, rows[i].bps);
    EXPECT_EQ(r.SamplesPerPixel, rows[i].spp);
    EXPECT_EQ(r.IcoBitCount, rows[i].ico);
    EXPECT_EQ(r.JpegColorSpace, rows[i].cs);
  }
  EXPECT_EQ(ColorModeText(7, lgEnglish), "");
}

TEST(JobFilters, Table) {
  ASSERT_EQ(FilterTable().size(), 12u);
  EXPECT_EQ(FilterText(0, lgChinese), "None  (速度最快 质量最低)");
  EXPECT_EQ(FilterText(0, lgEnglish), "None  (fastest, lowest quality)");
  EXPECT_EQ(FilterText(8, lgChinese), "Linear (速度快 质量中)");
  EXPECT_EQ(FilterText(8, lgEnglish), "Linear (fast, good quality)");
  EXPECT_EQ(FilterText(9, lgEnglish), "FastLinear (fast, low quality)");
  EXPECT_EQ(FilterText(11, lgChinese), "Bicubic (速度慢 质量高)");
  EXPECT_EQ(FilterText(11, lgEnglish), "Bicubic (slow, best quality)");
  EXPECT_EQ(FilterText(-1, lgEnglish), "");
  const char* names[] = {"None", "Triangle", "Hermite", "Bell", "Spline", "Lanczos",
                         "Mitchell", "Nearest", "Linear", "FastLinear", "Bilinear", "Bicubic"};
  for (int i = 0; i < 12; ++i) {
    // Calling rfind with position 0 tests for a prefix, since a match can then start only at 0.
    // The filter names open the text in both languages, and the prefix test keeps "Linear" and
    // "FastLinear" apart although one contains the other.
    EXPECT_EQ(FilterText(i, lgEnglish).rfind(names[i], 0), 0u) << i;
    EXPECT_EQ(FilterText(i, lgChinese).rfind(names[i], 0), 0u) << i;
  }
}

TEST(JobNames, BaseNameAndChangeExtension) {
  EXPECT_EQ(BaseName("a.jpg"), "a");
  // Only the last extension is cut, so "a.b.jpg" keeps its inner dot.
  EXPECT_EQ(BaseName("a.b.jpg"), "a.b");
  EXPECT_EQ(BaseName("noext"), "noext");
  // The dot belongs to the folder, not to the file name. Cutting at the last dot of the whole path
  // would leave just "x".
  EXPECT_EQ(BaseName("x.d/noext"), "x.d/noext");
  EXPECT_EQ(ChangeExtension("a.JPG", ".png"), "a.png");
  EXPECT_EQ(ChangeExtension("noext", ".png"), "noext.png");
  EXPECT_EQ(WithTrailingSlash("/out"), "/out/");
  EXPECT_EQ(WithTrailingSlash("/out/"), "/out/");
  // An empty folder stays empty. Adding a slash would turn it into "/", the root of the file
  // system.
  EXPECT_EQ(WithTrailingSlash(""), "");
}

TEST(JobNames, MakeUniqueNameCountsUp) {
  TempFolder t;
  std::string d = t.Dir();
  // The plain name is tried first, and the suffixes _1, _2 and so on only once it is taken. The
  // test then creates the name it was just given, so that the next call has to move on by one.
  EXPECT_EQ(MakeUniqueName(d, "a", ".png"), d + "a.png");
  WriteFile(d + "a.png", "x");
  EXPECT_EQ(MakeUniqueName(d, "a", ".png"), d + "a_1.png");
  WriteFile(d + "a_1.png", "x");
  EXPECT_EQ(MakeUniqueName(d, "a", ".png"), d + "a_2.png");
  // A gap is filled: a_2 free even though a_3 exists.
  WriteFile(d + "a_3.png", "x");
  EXPECT_EQ(MakeUniqueName(d, "a", ".png"), d + "a_2.png");
  // Other extensions do not take the name.
  EXPECT_EQ(MakeUniqueName(d, "a", ".jpg"), d + "a.jpg");
  // A folder of that name takes it as well.
  std::filesystem::create_directory(d + "b.png");
  EXPECT_EQ(MakeUniqueName(d, "b", ".png"), d + "b_1.png");
  // No extension.
  WriteFile(d + "c", "x");
  EXPECT_EQ(MakeUniqueName(d, "c", ""), d + "c_1");
}

TEST(JobNames, MakeUniqueNameCaseFollowsTheFileSystem) {
  TempFolder t;
  std::string d = t.Dir();
  // The file is written in upper case and then looked up in lower case, which shows at run time
  // how the file system treats case. The expectation follows that answer, so the test holds on
  // both kinds of volume.
  WriteFile(d + "A.PNG", "x");
  // On a case-sensitive file system "a.png" is free; the name keeps its case.
  bool caseSensitive = !apptest::Exists(d + "a.png");
  EXPECT_EQ(MakeUniqueName(d, "a", ".png"), caseSensitive ? d + "a.png" : d + "a_1.png");
  EXPECT_EQ(MakeUniqueName(d, "A", ".PNG"), d + "A_1.PNG");
  // With a case-insensitive test (as on a case-insensitive volume).
  std::set<std::string> taken = {d + "photo.png", d + "photo_1.png"};
  // The fourth argument replaces the check on the disk and receives the full candidate path,
  // folder included. Here PHOTO.PNG meets photo.png and PHOTO_1.PNG meets photo_1.png, so
  // PHOTO_2.PNG is the first free name, with the case that was asked for.
  auto insensitive = [&](const std::string& p) {
    for (const std::string& k : taken)
      if (SameText(k, p)) return true;
    return false;
  };
  EXPECT_EQ(MakeUniqueName(d, "PHOTO", ".PNG", insensitive), d + "PHOTO_2.PNG");
}

TEST(JobNames, OutputPathReplaceVsAutoRename) {
  TempFolder t;
  std::string d = t.Dir();
  WriteFile(d + "a.png", "old");
  // Replace returns the plain path although the file exists, so writing to it overwrites the old
  // one. Auto rename goes on to a_1.png for the same input, and both modes agree when the name is
  // free, as with "noext".
  EXPECT_EQ(OutputPath(d, "a.jpg", ".png", kFileExistsReplace), d + "a.png");
  EXPECT_EQ(OutputPath(d, "a.jpg", ".png", kFileExistsAutoRename), d + "a_1.png");
  EXPECT_EQ(OutputPath(d, "noext", ".png", kFileExistsReplace), d + "noext.png");
  EXPECT_EQ(OutputPath(d, "noext", ".png", kFileExistsAutoRename), d + "noext.png");
  // Row 0 with an upper-case extension keeps it.
  EXPECT_EQ(OutputPath(d, "x.JPG", OutputExtension(kOutAsOriginal, "x.JPG"), kFileExistsReplace), d + "x.JPG");
}

TEST(JobIcons, PickIconIndex) {
  TIOParamsVals p;
  // The parameters are reused from case to case, so the helper first clears every slot. Without
  // that, widths left from a longer list would follow the new entries and be taken as icons. The
  // entries must fit the 16 slots.
  auto set = [&](std::vector<std::pair<int, int>> entries) {  // (width, bits)
    for (auto& s : p.IcoSizes) s = {0, 0};
    for (auto& b : p.IcoBitCounts) b = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      p.IcoSizes[i] = {entries[i].first, entries[i].first};
      p.IcoBitCounts[i] = entries[i].second;
    }
  };
  set({{16, 32}, {48, 8}});
  EXPECT_EQ(PickIconIndex(p), 1);  // the widest wins over the deeper
  set({{32, 8}, {32, 32}, {32, 4}});
  EXPECT_EQ(PickIconIndex(p), 1);  // equal width: larger bit count
  set({{32, 8}, {32, 8}});
  EXPECT_EQ(PickIconIndex(p), 0);  // ties: the first
  set({{16, 8}, {0, 0}, {64, 32}});
  // The 64 wide icon behind the zero width is not seen, so the 16 wide one at index 0 wins.
  EXPECT_EQ(PickIconIndex(p), 0);  // the list ends at the first width 0
  set({});
  // An empty list gives 0 as well, so the result alone does not tell whether there is an icon.
  EXPECT_EQ(PickIconIndex(p), 0);
  set(std::vector<std::pair<int, int>>(16, {8, 1}));
  // The last slot is made the widest of a list with no zero width in it. The scan has to reach
  // index 15 and then stop at the end of the array, as no end mark follows.
  p.IcoSizes[15] = {9, 9};
  EXPECT_EQ(PickIconIndex(p), 15);  // a full list of 16
}

TEST(JobText, CaseInsensitiveCompare) {
  // Case is folded beyond ASCII, for accented Latin and Cyrillic letters too. Chinese characters
  // have no case and must match exactly.
  EXPECT_TRUE(SameText("/Pics/A.JPG", "/pics/a.jpg"));
  EXPECT_TRUE(SameText("ÉTÉ.png", "été.PNG"));
  EXPECT_TRUE(SameText("ПРИВЕТ", "привет"));
  EXPECT_TRUE(SameText("图片.JPG", "图片.jpg"));
  EXPECT_FALSE(SameText("a.jpg", "a.jpeg"));
  EXPECT_FALSE(SameText("图片", "图像"));
  // The order is that of the folded text: by raw bytes "a" (97) would come after "B" (66). When
  // one text is the beginning of the other, the shorter one comes first, as "ab" before "ABC".
  EXPECT_LT(CompareText("apple", "Banana"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_LT(CompareText("ab", "ABC"), 0);
  EXPECT_EQ(CompareText("", ""), 0);
  // Invalid UTF-8 bytes compare as themselves and never crash.
  EXPECT_FALSE(SameText(std::string("\xFF"), std::string("\xFE")));
  // 0xC3 opens a two-byte UTF-8 sequence, and here the text ends right after it. The decoder must
  // not read a second byte that is not there.
  EXPECT_TRUE(SameText(std::string("\xC3"), std::string("\xC3")));
}

// ---------------------------------------------------------------- texts
TEST(JobTexts, BothSetsCaptionsAndMessages) {
  const TTextSet& zh = TextSet(lgChinese);
  const TTextSet& en = TextSet(lgEnglish);
  EXPECT_EQ(zh.Language, lgChinese);
  EXPECT_EQ(en.Language, lgEnglish);
  struct Pair {
    const char* zhGot;
    const char* zhWant;
    const char* enGot;
    const char* enWant;
  } pairs[] = {
      {zh.CaptionMessage, "提示", en.CaptionMessage, "Message"},
      {zh.CaptionConfirm, "确认", en.CaptionConfirm, "Confirm"},
      {zh.CaptionWarning, "警告", en.CaptionWarning, "Warning"},
      {zh.CaptionError, "错误", en.CaptionError, "Error"},
      {zh.NoSourceFiles, "请先添加需要转换的源文件", en.NoSourceFiles, "Please add source files"},
      {zh.NoFilesChecked, "请钩选需要转换的源文件", en.NoFilesChecked, "Please select files"},
      {zh.NotExists, "不存在！", en.NotExists, "not exists!"},
      {zh.ConvertQuestion, "将要进行文件转换，确实要这样执行吗？", en.ConvertQuestion, "Convert files, are you sure?"},
      {zh.StatusReady, "准备", en.StatusReady, "Ready"},
      {zh.StatusProcessing, "正在处理", en.StatusProcessing, "Processing"},
      {zh.RunSucceeded, "文件转换成功", en.RunSucceeded, "Files convert sucessfully"},
      {zh.RunFailed, "文件转换错误", en.RunFailed, "Error"},
      {zh.HideOptionsHint, "隐藏转换设置", en.HideOptionsHint, "Hide Options"},
      {zh.ShowOptionsHint, "显示转换设置", en.ShowOptionsHint, "Show Options"},
      {zh.QualityLabel, "品质:", en.QualityLabel, "Quality:"},
      {zh.CompressionLabel, "压缩:", en.CompressionLabel, "Compression:"},
      {zh.ColumnFile, "    文件", en.ColumnFile, "     File"},
      {zh.ColumnSize, "尺寸", en.ColumnSize, "Size"},
      {zh.ColumnPath, "路径", en.ColumnPath, "Path"},
      {zh.AddDialogTitle, "选择图片文件", en.AddDialogTitle, "Select image files"},
      {zh.FilterAllSupported, "所有支持的图片文件", en.FilterAllSupported, "All supported image files"},
      {zh.FilterAllFiles, "所有文件", en.FilterAllFiles, "All files"},
      {zh.RemoveCheckedQuestion, "移除选择的源文件，确定吗？", en.RemoveCheckedQuestion,
       "Remove selected files, are you sure?"},
      {zh.RemoveAllQuestion, "移除所有源文件，确定吗？", en.RemoveAllQuestion, "Remove all files, are you sure?"},
      {zh.DeleteFilesBox, "同时删除文件", en.DeleteFilesBox, "Delete files"},
      {zh.ChooseCriterion, "请选择条件", en.ChooseCriterion, "请选择条件"},
      {zh.MenuAddFiles, "添加图片源文件(&A)", en.MenuAddFiles, "&Add Source Files"},
      {zh.ToolAddFiles, "添加图片源文件", en.ToolAddFiles, "Add Source Files"},
      {zh.MenuSelectAll, "全部选择(&Y)", en.MenuSelectAll, "Select &All"},
      {zh.MenuSelectNone, "全部不选择(&N)", en.MenuSelectNone, "&Clear Selection"},
      {zh.MenuInvertSelection, "反向选择(&E)", en.MenuInvertSelection, "&Invert Selection"},
      {zh.MenuSelectWider, "选择宽度大的源文件(&W)", en.MenuSelectWider, "Select &Wider"},
      {zh.PopupSelectWider, "选择宽度大的(&W)", en.PopupSelectWider, "Select &Wider"},
      {zh.MenuSelectHigher, "选择高度大的源文件(&H)", en.MenuSelectHigher, "Select &Higher"},
      {zh.PopupSelectHigher, "选择高度大的(&H)", en.PopupSelectHigher, "Select &Higher"},
      {zh.MenuCustomSelection, "自定义选择(&C)", en.MenuCustomSelection, "C&ustom Selection"},
      {zh.MenuRemoveChecked, "移除选择的源文件(&S)", en.MenuRemoveChecked, "Remove &Selection"},
      {zh.PopupRemoveChecked, "移除选择(&S)", en.PopupRemoveChecked, "Remove &Selection"},
      {zh.MenuRemoveAll, "移除所有源文件(&D)", en.MenuRemoveAll, "&Remove All"},
      {zh.PopupRemoveAll, "移除所有(&D)", en.PopupRemoveAll, "&Remove All"},
      {zh.MenuConvert, "  操作(&C) ", en.MenuConvert, "  &Convert  "},
      {zh.MenuStartConvert, "开始转换(&S)", en.MenuStartConvert, "S&tart Convert"},
      {zh.SaveTemplateHint, "当前设置保存为模板", en.SaveTemplateHint, "Save as template"},
      {zh.LoadTemplateHint, "加载模板", en.LoadTemplateHint, "Load template"},
      {zh.SaveTemplateTitle, "保存为模板", en.SaveTemplateTitle, "Save as template"},
      {zh.SaveTemplateFilter, "(*.ecv)|*.ecv", en.SaveTemplateFilter, "(*.ecv)|*.ecv"},
      {zh.OpenTemplateTitle, "打开模板文件", en.OpenTemplateTitle, "Open template"},
      {zh.OpenTemplateFilter, "模板文件(*.ecv)|*.ecv", en.OpenTemplateFilter, "模板文件(*.ecv)|*.ecv"},
      {zh.Destination, "转换文件保存到:", en.Destination, "Destination:"},
      {zh.SourceFolder, "源文件所在路径", en.SourceFolder, "Source folder"},
      {zh.FileExistsGroup, "文件重名", en.FileExistsGroup, "File Exists"},
      {zh.FileExistsReplace, "覆盖  ", en.FileExistsReplace, "Replace"},
      {zh.FileExistsAutoRename, "自动重命名", en.FileExistsAutoRename, "Auto Rename"},
      {zh.KeepExif, "保留EXIF(JPEG)", en.KeepExif, "Keep Exif(JPEG)"},
      {zh.Format, "转换格式:", en.Format, "Format:"},
      {zh.Color, "颜色:", en.Color, "Color:"},
      {zh.Transparent, "透明", en.Transparent, "Transparent"},
      {zh.Range, "色差:", en.Range, "Range:"},
      {zh.Dpi, "DPI:", en.Dpi, "DPI:"},
      {zh.RangeHint, "0 - 255", en.RangeHint, "0 - 255"},
      {zh.ResizeSwitch, "调整大小", en.ResizeSwitch, "Resize"},
      {zh.ResizeByScale, "按比例  ", en.ResizeByScale, "Scale"},
      {zh.ResizeInputValue, "指定尺寸", en.ResizeInputValue, "Input Value"},
      {zh.SizeStretch, "拉伸 ", en.SizeStretch, "Stretch  "},
      {zh.SizeStretchAndCut, "拉伸剪切 ", en.SizeStretchAndCut, "Stretch && Cut  "},
      {zh.SizeCut, "剪切 ", en.SizeCut, "Cut  "},
      {zh.SizeFit, "适合", en.SizeFit, "Fit  "},
      {zh.FillAddedAreas, "填充空白", en.FillAddedAreas, "Fill added areas"},
      {zh.RotateSwitch, "旋转", en.RotateSwitch, "Rotate"},
      {zh.Rotate90, "逆时针90°", en.Rotate90, "90"},
      {zh.RotateMinus90, "顺时针90°", en.RotateMinus90, "- 90"},
      {zh.Rotate180, "180°", en.Rotate180, "180"},
      {zh.Brightness, "亮度", en.Brightness, "Brightness"},
      {zh.Contrast, "对比度", en.Contrast, "Contrast"},
      {zh.ToneIncrease, "增大", en.ToneIncrease, "Increase"},
      {zh.ToneDecrease, "减小", en.ToneDecrease, "Decrease"},
      {zh.ToneNoChange, "无变化", en.ToneNoChange, "No Change"},
      {zh.ToneValue, "值:", en.ToneValue, "Value:"},
      {zh.WatermarkSwitch, "添加水印", en.WatermarkSwitch, "Action"},
      {zh.WatermarkTypeLabel, "类型:", en.WatermarkTypeLabel, "Type:"},
      {zh.WatermarkImage, "图片水印", en.WatermarkImage, "Image"},
      {zh.WatermarkText, "文字水印", en.WatermarkText, "Text"},
      {zh.WatermarkTransparency, "透明度:", en.WatermarkTransparency, "Transparency:"},
      {zh.WatermarkScale, "比例:", en.WatermarkScale, "Scale:"},
      {zh.Percent, "%", en.Percent, "%"},
      {zh.PositionGroup, "位置", en.PositionGroup, "Position"},
      {zh.SpacingGroup, "边距", en.SpacingGroup, "Spacing"},
      {zh.Horizontal, "水平:", en.Horizontal, "Horizontal:"},
      {zh.Vertical, "垂直:", en.Vertical, "Vertical:"},
      {zh.FrameSwitch, "添加边框", en.FrameSwitch, "Action"},
  };
  // EXPECT_STREQ compares the characters, where EXPECT_EQ on two char pointers would compare
  // addresses. The match is exact, so the padding spaces and the & marks of the captions are part
  // of the expected text.
  for (const Pair& p : pairs) {
    EXPECT_STREQ(p.zhGot, p.zhWant);
    EXPECT_STREQ(p.enGot, p.enWant);
  }
  EXPECT_STREQ(en.OverwriteWarning, "");
  EXPECT_STREQ(zh.OverwriteWarning,
               "文件重名处理方式是“覆盖”，原文件有可能被覆盖！\r\n如果希望保留原文件请点击按钮“否”，然后在常规选项卡中选择“自动重命名”。");
}

TEST(JobTexts, AddDialogPatterns) {
  // The two literals join into one string, so the semicolon that ends the first is the separator
  // between "*.dcx" and "*.crw".
  EXPECT_STREQ(kAllSupportedPatterns,
               "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;"
               "*.crw;*.psd");
  EXPECT_STREQ(kAllFilesPattern, "*.*");
}

TEST(JobTexts, ComposedMessages) {
  // The folder is put in quotes before the NotExists text. English needs a space between them and
  // Chinese does not; the text itself holds no space, so the composing function has to add it by
  // language.
  EXPECT_EQ(FolderMissingMessage(lgEnglish, "/out/x"), "\"/out/x\" not exists!");
  EXPECT_EQ(FolderMissingMessage(lgChinese, "/out/x"), "\"/out/x\"不存在！");
  EXPECT_EQ(ConvertQuestionMessage(lgEnglish, kFileExistsReplace), "Convert files, are you sure?");
  EXPECT_EQ(ConvertQuestionMessage(lgEnglish, kFileExistsAutoRename), "Convert files, are you sure?");
  EXPECT_EQ(ConvertQuestionMessage(lgChinese, kFileExistsAutoRename), "将要进行文件转换，确实要这样执行吗？");
  // Only the Chinese text with Replace gets the overwrite warning, set off from the question by an
  // empty line. The mode makes no difference to the English message.
  EXPECT_EQ(ConvertQuestionMessage(lgChinese, kFileExistsReplace),
            std::string(TextSet(lgChinese).OverwriteWarning) + "\r\n\r\n将要进行文件转换，确实要这样执行吗？");
  EXPECT_EQ(ProcessingStatus(lgEnglish, "a.jpg"), "Processing... a.jpg");
  EXPECT_EQ(ProcessingStatus(lgChinese, "a.jpg"), "正在处理... a.jpg");
  // The list of failed files brings a line break before each path, so the message adds only a
  // colon after the RunFailed text. A break added here as well would leave an empty line.
  EXPECT_EQ(RunFailedMessage(lgEnglish, "\r\n/a.jpg\r\n/b.jpg"), "Error:\r\n/a.jpg\r\n/b.jpg");
  EXPECT_EQ(RunFailedMessage(lgChinese, "\r\n/a.jpg"), "文件转换错误:\r\n/a.jpg");
}

// The position of an item is the index the job stores, so order and count must fit the ranges
// tested above: 15 formats for 0 to 14, 12 filters for 0 to 11, 3 rotations for 0 to 2. Reordering
// a list would change the meaning of stored settings.
TEST(JobTexts, ListItems) {
  EXPECT_EQ(OutputFormatItems(lgChinese).size(), 15u);
  EXPECT_EQ(OutputFormatItems(lgChinese)[0], "原始格式");
  EXPECT_EQ(OutputFormatItems(lgEnglish)[14], "PDF (*.pdf)");
  EXPECT_EQ(ColorModeItems(lgEnglish)[6], "32 Bit");
  EXPECT_EQ(FilterItems(lgChinese).size(), 12u);
  EXPECT_EQ(SizeModeItems(lgEnglish), (std::vector<std::string>{"Stretch  ", "Stretch && Cut  ", "Cut  ", "Fit  "}));
  EXPECT_EQ(SizeModeItems(lgChinese), (std::vector<std::string>{"拉伸 ", "拉伸剪切 ", "剪切 ", "适合"}));
  EXPECT_EQ(RotateItems(lgEnglish), (std::vector<std::string>{"90", "- 90", "180"}));
  EXPECT_EQ(RotateItems(lgChinese), (std::vector<std::string>{"逆时针90°", "顺时针90°", "180°"}));
  EXPECT_EQ(ToneModeItems(lgChinese), (std::vector<std::string>{"增大", "减小", "无变化"}));
  EXPECT_EQ(WatermarkTypeItems(lgEnglish), (std::vector<std::string>{"Image", "Text"}));
  EXPECT_EQ(FileExistsItems(lgChinese), (std::vector<std::string>{"覆盖  ", "自动重命名"}));
}

}  // namespace
}  // namespace lumora
