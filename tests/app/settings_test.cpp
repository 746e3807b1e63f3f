/*
 * Checks how the converter's settings survive being read, written and read again, from single INI
 * values up to a whole load and save. The tests climb in layers: the INI parser first, then the
 * main settings file and the templates that both store a ConversionJob through it, then the
 * plain-text history and frame lists, and at the end all of them together behind a pair of data
 * folders. Round trips start from a job filled with non-default values and compare whole jobs, and
 * a shared key list fixes the order in which keys are written.
 */
#include "app/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings/inifile.h"
#include "tests/app/app_test_util.h"

namespace lumora {
namespace {

using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;

// Every key of Convert.ini in the order it is written.
const std::vector<std::string> kAllKeys = {
    "MBPath",    "OrPath",   "CurPath",     "SYPath",      "Prev",      "Type",      "Color",
    "DPI",       "DPIvalue", "ICOTRAN",     "ICOTRAND",    "Resize",    "Scale",     "UseScale",
    "ResizeCut", "Width",    "Height",      "Fill",        "Filter",    "JPEG_Com",  "PNG_Com",
    "Tiff_Com",  "FileExists", "Rotate90",  "RotateIdx",   "ShuiYin",   "ShuiYinType", "ShuiYinFile",
    "ShuiYinLR", "ShuiYinTB", "ShuiYinTrans", "ShuiYinScale", "ShuiYinPos", "Frame",  "FrameIdx",
    "Exif",      "Jobs",     "Isolation",   "FastLoad",  "AutoOrient", "PDF_Com",  "PDF_Page", "ToSRGB",
    "JPEG_Subsampling", "JPEG_Optimize", "JPEG_Progressive", "PNG_Filter", "PNG_Strategy", "Dither", "Threads",
};

// Filters the full key list in its own order, because the template test compares vectors and so
// checks the sequence too. The three folder keys and Jobs, Isolation and Threads are left out,
// since a template does not carry them.
std::vector<std::string> TemplateKeys() {
  std::vector<std::string> keys;
  for (const std::string& k : kAllKeys)
    if (k != "MBPath" && k != "CurPath" && k != "SYPath" && k != "Jobs" && k != "Isolation" &&
        k != "Threads")
      keys.push_back(k);
  return keys;
}

// A job with every stored field away from its default.
TConvertSettings Changed(const std::string& watermarkFile) {
  TConvertSettings s;
  // Fields without a key, such as brightness, keep these defaults, so the round trip can still
  // compare them.
  s.Job = ConversionJob::SettingsDefaults();
  ConversionJob& j = s.Job;
  // ICO is needed here: the reader switches IcoTransparent off for other formats, and the round
  // trip would then lose the flag set below.
  j.OutputFormat = kOutICO;
  j.ColorMode = kColor256;
  j.JpegQualityIndex = 3;
  j.PngCompressionIndex = 9;
  j.TiffCompressionIndex = 6;
  j.SetDpi = true;
  // The numbers from here on must stay inside the ranges the reader accepts. A DPI of 5000, for
  // instance, would come back as 500 and the comparison of the whole job would fail.
  j.Dpi = 150;
  j.IcoTransparent = true;
  j.IcoTransparencyRange = 40;
  j.UseSourceFolder = true;
  j.FileExistsMode = kFileExistsReplace;
  j.KeepExif = true;
  j.FastLoad = true;
  j.ToSRGB = true;
  j.Resize = true;
  j.ResizeByScale = false;
  j.ScalePercent = 250;
  j.TargetWidth = 800;
  j.TargetHeight = 600;
  j.SizeMode = kSizeFit;
  j.FillAddedAreas = true;
  j.Filter = 11;
  j.Rotate = true;
  j.RotateIndex = kRotate180;
  j.Watermark = true;
  j.WatermarkType = kWatermarkText;
  // The reader takes a stored watermark path only when it is absolute and names an existing file,
  // so a round trip has to pass in a file it has really created.
  j.WatermarkFile = watermarkFile;
  j.WatermarkOpacity = 128;
  j.WatermarkScale = 70;
  j.WatermarkPosition = 9;
  j.MarginHorizontal = 12;
  j.MarginVertical = 34;
  j.Frame = true;
  // Row 1 is valid only if the reader is told that there are at least two frames. The callers pass
  // 2 or 3.
  j.FrameIndex = 1;
  j.AutoOrient = false;
  j.PdfCompressionIndex = kPdfCompressionAuto;
  j.PdfPage = kPdfPageImage;
  j.JpegSubsampling = kSubsamplingAuto;
  j.JpegOptimize = true;
  j.JpegProgressive = true;
  j.PngFilter = kPngFilterAdaptive;
  j.PngStrategy = 4;
  j.Dither = true;
  j.Threads = 3;
  s.PreviewMode = kPreviewEffect;
  s.TemplateFolder = "/home/u/templates/";
  s.AddFolder = "/home/u/pics/";
  s.WatermarkFolder = "/home/u/marks/";
  return s;
}

// ---------------------------------------------------------------- INI file
TEST(SettingsIni, ReadsValuesCaseInsensitively) {
  TIniFile ini;
  // The text combines a byte order mark, a comment line, CRLF line ends, blanks around names and
  // values, quotes and a lower-case section header. The lookups fail if the parser keeps any of
  // that as part of a name or a value. Type stands in two sections, so the parser must also keep
  // the sections apart.
  ini.Parse(
      "\xEF\xBB\xBF; comment\r\n[Other]\r\nType=9\r\n[convert]\r\n  type = 4 \r\nName= \"quoted value\" \r\n"
      "Neg=-12\r\nBad=12abc\r\nBig=99999999999\r\nEmpty=\r\nPlus=+7\r\n");
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Type", 0), 4);
  EXPECT_EQ(ini.ReadInteger("Other", "TYPE", 0), 9);
  EXPECT_EQ(ini.ReadString("CONVERT", "name", ""), "quoted value");
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Neg", 0), -12);
  // A number is taken whole or not at all: 12abc does not become 12, and 99999999999, too large
  // for 32 bits, is not cut down. Both give the caller's default of 5, just like an empty value or
  // a missing key.
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Bad", 5), 5);
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Big", 5), 5);
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Empty", 5), 5);
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Plus", 5), 7);
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Missing", 5), 5);
  EXPECT_EQ(ini.ReadString("CONVERT", "Missing", "d"), "d");
  EXPECT_EQ(ini.ReadString("Nowhere", "Type", "d"), "d");
}

// Booleans are read as numbers, so -3 and 2 count as true. D is read twice with opposite defaults
// to show that the answer for "yes" comes from the default and not from the text. Writing uses
// just 1 and 0.
TEST(SettingsIni, BooleansAreAnyNonZeroNumber) {
  TIniFile ini;
  ini.Parse("[S]\nA=1\nB=0\nC=-3\nD=yes\nE=2\n");
  EXPECT_TRUE(ini.ReadBool("S", "A", false));
  EXPECT_FALSE(ini.ReadBool("S", "B", true));
  EXPECT_TRUE(ini.ReadBool("S", "C", false));
  EXPECT_TRUE(ini.ReadBool("S", "D", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("S", "D", false));
  EXPECT_TRUE(ini.ReadBool("S", "E", false));
  ini.WriteBool("S", "F", true);
  ini.WriteBool("S", "G", false);
  EXPECT_EQ(ini.ReadString("S", "F", ""), "1");
  EXPECT_EQ(ini.ReadString("S", "G", ""), "0");
}

TEST(SettingsIni, WritesInPlaceAndKeepsOtherLines) {
  TIniFile ini;
  ini.Parse("[A]\nx=1\n; note\n\n[B]\ny=2\n");
  ini.WriteInteger("A", "x", 5);
  ini.WriteString("A", "z", "new");
  ini.WriteString("C", "w", "line\nbreak");
  // The old key changes on its own line and the comment below it stays. The new key z goes after
  // the last non-blank line of its section, ahead of the blank line that separates it from [B].
  // The unknown section is added at the end, and the line break inside the value is removed,
  // because it would otherwise split the value over two lines.
  EXPECT_EQ(ini.Text(), "[A]\nx=5\n; note\nz=new\n\n[B]\ny=2\n[C]\nw=linebreak\n");
  EXPECT_EQ(ini.Keys("A"), (std::vector<std::string>{"x", "z"}));
  ini.EraseSection("b");
  EXPECT_FALSE(ini.HasKey("B", "y"));
}

TEST(SettingsIni, SaveAndLoadFiles) {
  TempFolder t;
  TIniFile ini;
  ini.WriteString("CONVERT", "ShuiYinFile", "/pics/水印.png");
  ASSERT_TRUE(ini.Save(t.File("a.ini")));
  // After a successful save no file with the .tmp ending may be left beside the real one.
  EXPECT_FALSE(Exists(t.File("a.ini.tmp")));
  // A second object does the reading, so the value has to come from the disk and not from memory.
  TIniFile back;
  ASSERT_TRUE(back.Load(t.File("a.ini")));
  EXPECT_EQ(back.ReadString("CONVERT", "ShuiYinFile", ""), "/pics/水印.png");
  EXPECT_FALSE(back.Load(t.File("missing.ini")));
  // Save does not create missing folders, it only reports failure. Whoever saves into a new folder
  // must create it first.
  EXPECT_FALSE(ini.Save(t.File("no/such/folder/a.ini")));
  // A folder is not a file.
  EXPECT_FALSE(back.Load(t.Dir()));
}

// ---------------------------------------------------------------- Convert.ini
TEST(SettingsConvertIni, MissingFileGivesSettingsDefaults) {
  TempFolder t;
  TConvertSettings s;  // window defaults
  // Tone values are set before the read so that the test can tell "left alone" from "reset to the
  // default".
  s.Job.BrightnessMode = kToneIncrease;
  s.Job.BrightnessValue = 30;
  // The result is false because there is no file, yet the settings are still filled with usable
  // defaults. The number is the count of known frames, and the last argument is the folder that
  // replaces an empty watermark folder.
  EXPECT_FALSE(ReadConvertIni(t.File("Convert.ini"), s, 3, t.Dir()));
  ConversionJob want = ConversionJob::SettingsDefaults();
  want.BrightnessMode = kToneIncrease;  // never stored, left alone
  want.BrightnessValue = 30;
  EXPECT_EQ(s.Job, want);
  EXPECT_EQ(s.PreviewMode, kPreviewSource);
  EXPECT_EQ(s.TemplateFolder, "");
  EXPECT_EQ(s.AddFolder, "");
  EXPECT_EQ(s.WatermarkFolder, t.Dir());  // empty means the program's data folder
  // A fresh installation: row 0, True Color, Auto Rename, quality "90", PNG 5,
  // TIFF_LZW, 640 x 480 with Cut, scale 100, filter None, opacity 255, scale
  // 100, position 5, no frame.
  EXPECT_EQ(s.Job.OutputFormat, 0);
  EXPECT_EQ(s.Job.ColorMode, kColorTrue);
  EXPECT_EQ(s.Job.FileExistsMode, kFileExistsAutoRename);
  // JpegQuality() and TiffCompression() translate the selected list row into the value meant for
  // the encoder, so the expected numbers are a quality of 90 and the TIFF code for LZW, not row
  // numbers.
  EXPECT_EQ(s.Job.JpegQuality(), 90);
  EXPECT_EQ(s.Job.TiffCompression(), 5);
  EXPECT_EQ(s.Job.Filter, 0);
  EXPECT_EQ(s.Job.FrameIndex, -1);
}

TEST(SettingsConvertIni, RoundTripWritesEveryKeyInOrder) {
  TempFolder t;
  std::string mark = t.File("mark.png");
  // The content does not matter, the reader only wants the file to exist. Without it the stored
  // path would be ignored and the comparison of the jobs would fail.
  WriteFile(mark, "png");
  TConvertSettings s = Changed(mark);
  ASSERT_TRUE(WriteConvertIni(t.File("Convert.ini"), s));

  TIniFile ini;
  ASSERT_TRUE(ini.Load(t.File("Convert.ini")));
  // Comparing the vectors catches a missing key, an extra key and a changed order at once.
  EXPECT_EQ(ini.Keys("CONVERT"), kAllKeys);
  std::string text = ReadFile(t.File("Convert.ini"));
  // Searching backwards from position 0 can only match at the very start, so this asks whether the
  // file begins with these lines.
  EXPECT_EQ(text.rfind("[CONVERT]\nMBPath=/home/u/templates/\nOrPath=1\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nICOTRAN=1\nICOTRAND=40\n"), std::string::npos);
  EXPECT_NE(text.find("\nShuiYinPos=9\n"), std::string::npos);
  EXPECT_NE(text.find("\nTiff_Com=6\n"), std::string::npos);

  TConvertSettings back;
  // The folder is set before the read and expected afterwards, which shows that reading
  // Convert.ini does not clear it.
  back.Job.DestinationFolder = "/dest/";  // not stored in Convert.ini
  ASSERT_TRUE(ReadConvertIni(t.File("Convert.ini"), back, 2, t.Dir()));
  ConversionJob want = s.Job;
  want.DestinationFolder = "/dest/";
  EXPECT_EQ(back.Job, want);
  EXPECT_EQ(back.PreviewMode, kPreviewEffect);
  EXPECT_EQ(back.TemplateFolder, s.TemplateFolder);
  EXPECT_EQ(back.AddFolder, s.AddFolder);
  EXPECT_EQ(back.WatermarkFolder, s.WatermarkFolder);
}

// Writing the main settings file updates the known keys in the existing text, so foreign keys and
// sections survive. A template save behaves differently and replaces the whole file.
TEST(SettingsConvertIni, WriteKeepsUnknownContent) {
  TempFolder t;
  WriteFile(t.File("Convert.ini"), "[CONVERT]\nType=3\nMine=keep\n[Extra]\nA=1\n");
  TConvertSettings s;
  s.Job = ConversionJob::SettingsDefaults();
  ASSERT_TRUE(WriteConvertIni(t.File("Convert.ini"), s));
  TIniFile ini;
  ASSERT_TRUE(ini.Load(t.File("Convert.ini")));
  // The fallback -5 is a value that was never written, so a missing Type key cannot pass for the
  // expected row 0.
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Type", -5), 0);
  EXPECT_EQ(ini.ReadString("CONVERT", "Mine", ""), "keep");
  EXPECT_EQ(ini.ReadInteger("Extra", "A", 0), 1);
}

// Bad values are handled in three ways. Numbers with a range are clamped to its nearer end: Scale
// 0 becomes 1 and Width 2000000 becomes 1000000. Rows outside a list become -1, which means no
// selection, as for Type 20. Text that is no number, and modes such as ResizeCut 7 or FileExists
// 3, fall back to the default.
TEST(SettingsConvertIni, HandWrittenFileWithBadValues) {
  TempFolder t;
  WriteFile(t.File("Convert.ini"),
            "[CONVERT]\r\n"
            "Type=20\r\n"         // outside the list: no selection
            "Color=abc\r\n"       // not a number: default 5
            "JPEG_Com=19\r\n"     // outside: no selection
            "PNG_Com=-1\r\n"
            "Tiff_Com=6\r\n"
            "DPIvalue=5000\r\n"   // clamped
            "ICOTRAN=1\r\n"       // format is not ICO: off
            "ICOTRAND=-4\r\n"
            "Scale=0\r\n"
            "Width=2000000\r\n"
            "Height=\r\n"         // empty: default
            "ResizeCut=7\r\n"     // not a size mode: default
            "Filter=12\r\n"
            "FileExists=3\r\n"    // not a mode: Auto Rename
            "RotateIdx=3\r\n"
            "ShuiYinType=2\r\n"
            "ShuiYinFile=/no/such/file.png\r\n"
            "ShuiYinLR=5000\r\n"
            "ShuiYinTrans=300\r\n"
            "ShuiYinScale=5\r\n"
            "ShuiYinPos=0\r\n"
            "FrameIdx=4\r\n"      // only 2 frames
            "Prev=9\r\n"
            "Exif=x\r\n"
            "UseScale=0\r\n");
  TConvertSettings s;
  s.Job.WatermarkFile = "/kept.png";
  ReadConvertIni(t.File("Convert.ini"), s, 2, t.Dir());
  const ConversionJob& j = s.Job;
  EXPECT_EQ(j.OutputFormat, -1);
  EXPECT_EQ(j.ColorMode, 5);
  EXPECT_EQ(j.JpegQualityIndex, -1);
  EXPECT_EQ(j.PngCompressionIndex, -1);
  EXPECT_EQ(j.TiffCompressionIndex, 6);
  EXPECT_EQ(j.Dpi, 500);
  EXPECT_FALSE(j.IcoTransparent);
  EXPECT_EQ(j.IcoTransparencyRange, 0);
  EXPECT_EQ(j.ScalePercent, 1);
  EXPECT_EQ(j.TargetWidth, 1000000);
  EXPECT_EQ(j.TargetHeight, 480);
  EXPECT_EQ(j.SizeMode, kSizeCut);
  EXPECT_EQ(j.Filter, -1);
  EXPECT_EQ(j.FileExistsMode, kFileExistsAutoRename);
  EXPECT_EQ(j.RotateIndex, -1);
  EXPECT_EQ(j.WatermarkType, -1);
  // Only the stored path is checked. The path already held stays, although no file is behind it
  // either.
  EXPECT_EQ(j.WatermarkFile, "/kept.png");
  EXPECT_EQ(j.MarginHorizontal, 1000);
  EXPECT_EQ(j.WatermarkOpacity, 255);
  EXPECT_EQ(j.WatermarkScale, 10);
  EXPECT_EQ(j.WatermarkPosition, -1);
  EXPECT_EQ(j.FrameIndex, -1);
  EXPECT_EQ(s.PreviewMode, -1);
  EXPECT_FALSE(j.KeepExif);
  EXPECT_FALSE(j.ResizeByScale);
}

TEST(SettingsConvertIni, IcoTransparencyOnlyWithIcoFormat) {
  TIniFile ini;
  ini.Parse("[CONVERT]\nType=9\nICOTRAN=1\n");
  TConvertSettings s;
  ReadSettingsKeys(ini, s, 0, false, "/u/");
  EXPECT_TRUE(s.Job.IcoTransparent);
  // The same settings object is read into again, so this read has to clear a flag that the first
  // one set. Leaving the field untouched for other formats would not be enough.
  ini.Parse("[CONVERT]\nType=4\nICOTRAN=1\n");
  ReadSettingsKeys(ini, s, 0, false, "/u/");
  EXPECT_FALSE(s.Job.IcoTransparent);
}

TEST(SettingsConvertIni, WatermarkFileMustExistAndBeAbsolute) {
  TempFolder t;
  std::string mark = t.File("mark.png");
  WriteFile(mark, "png");
  // A folder with an image extension shows that existing is not enough, the path has to name a
  // file.
  std::filesystem::create_directory(t.File("dir.png"));
  struct Case {
    std::string stored;
    std::string want;
  } cases[] = {
      {mark, mark},
      {"mark.png", "/before.png"},             // relative: not taken
      {t.File("gone.png"), "/before.png"},     // missing
      {t.File("dir.png"), "/before.png"},      // a folder
      {"C:\\pics\\mark.png", "/before.png"},   // a foreign path
      {"", "/before.png"},
  };
  // Each case starts with fresh settings holding "/before.png", so a refused path shows up as that
  // value and nothing carries over from the case before.
  for (const Case& c : cases) {
    TIniFile ini;
    ini.WriteString("CONVERT", "ShuiYinFile", c.stored);
    TConvertSettings s;
    s.Job.WatermarkFile = "/before.png";
    ReadSettingsKeys(ini, s, 0, false, t.Dir());
    EXPECT_EQ(s.Job.WatermarkFile, c.want) << c.stored;
  }
}

// No position must be written out as -1. If the key were left out, the next read would take it as
// missing and choose the default position instead.
TEST(SettingsConvertIni, NoPositionIsWrittenAsMinusOne) {
  TConvertSettings s;
  s.Job.WatermarkPosition = -1;
  TIniFile ini;
  WriteSettingsKeys(ini, s, false);
  EXPECT_EQ(ini.ReadString("CONVERT", "ShuiYinPos", ""), "-1");
  TConvertSettings back;
  ReadSettingsKeys(ini, back, 0, false, "/u/");
  EXPECT_EQ(back.Job.WatermarkPosition, -1);
}

TEST(SettingsConvertIni, OutputOptionKeysOutsideTheirChoicesTakeTheDefaults) {
  struct Case {
    const char* text;
    int subsampling, filter, strategy, threads;
    bool optimize, progressive, dither;
  };
  // Subsampling, filter and strategy are choices, so a value outside the list gives the default:
  // subsampling 4 reads as 4:2:0 and strategy 9 as 0. Threads is a range and is clamped instead,
  // 999 to the maximum and -4 to 0. Any non-zero number switches a flag on, as JPEG_Progressive=7
  // shows.
  const Case cases[] = {
      {"", kSubsampling420, kPngFilterNone, 0, 0, false, false, false},
      {"JPEG_Subsampling=3\nPNG_Filter=5\nPNG_Strategy=5\nThreads=8\nJPEG_Optimize=1\nJPEG_Progressive=7\nDither=1\n",
       kSubsamplingAuto, kPngFilterAdaptive, 5, 8, true, true, true},
      {"JPEG_Subsampling=4\nPNG_Filter=-1\nPNG_Strategy=9\nThreads=999\nJPEG_Optimize=x\nDither=0\n",
       kSubsampling420, kPngFilterNone, 0, kRangeThreads.Max, false, false, false},
      {"JPEG_Subsampling=2\nPNG_Filter=3\nThreads=-4\n", kSubsampling444, kPngFilterUp, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    TIniFile ini;
    ini.Parse(std::string("[CONVERT]\n") + c.text);
    TConvertSettings s;
    ReadSettingsKeys(ini, s, 0, false, "/u/");
    EXPECT_EQ(s.Job.JpegSubsampling, c.subsampling) << c.text;
    EXPECT_EQ(s.Job.PngFilter, c.filter) << c.text;
    EXPECT_EQ(s.Job.PngStrategy, c.strategy) << c.text;
    EXPECT_EQ(s.Job.Threads, c.threads) << c.text;
    EXPECT_EQ(s.Job.JpegOptimize, c.optimize) << c.text;
    EXPECT_EQ(s.Job.JpegProgressive, c.progressive) << c.text;
    EXPECT_EQ(s.Job.Dither, c.dither) << c.text;
  }
  // A template leaves the thread count as it is.
  TIniFile ini;
  ini.Parse("[CONVERT]\nThreads=5\n");
  TConvertSettings s;
  s.Job.Threads = 2;
  ReadSettingsKeys(ini, s, 0, true, "");
  EXPECT_EQ(s.Job.Threads, 2);
}

// ---------------------------------------------------------------- templates
TEST(SettingsTemplates, SaveAndLoadRestoreEveryTemplateKey) {
  TempFolder t;
  std::string mark = t.File("mark.png");
  WriteFile(mark, "png");
  TConvertSettings s = Changed(mark);
  std::string file = t.File("sub dir/my.ecv");
  std::filesystem::create_directory(t.File("sub dir"));
  ASSERT_TRUE(SaveTemplate(file, s));
  // SaveTemplate also changes the settings passed to it: it remembers the folder of the file, with
  // a trailing slash. LoadTemplate does the same further down.
  EXPECT_EQ(s.TemplateFolder, t.File("sub dir/"));

  TIniFile ini;
  ASSERT_TRUE(ini.Load(file));
  EXPECT_EQ(ini.Keys("CONVERT"), TemplateKeys());

  TConvertSettings back;
  // These values have no key in a template. They are set to something other than the default, so a
  // load that resets them would be noticed.
  back.Job.DestinationFolder = "/dest/";
  back.Job.BrightnessMode = kToneDecrease;
  back.Job.BrightnessValue = 20;
  back.Job.ContrastMode = kToneIncrease;
  back.Job.ContrastValue = 7;
  back.AddFolder = "/add/";
  back.WatermarkFolder = "/wm/";
  ASSERT_TRUE(LoadTemplate(file, back, 3));
  ConversionJob want = s.Job;
  want.DestinationFolder = "/dest/";
  want.BrightnessMode = kToneDecrease;
  want.BrightnessValue = 20;
  want.ContrastMode = kToneIncrease;
  want.ContrastValue = 7;
  want.Threads = 0;  // a setting of the machine, not of the template
  EXPECT_EQ(back.Job, want);
  EXPECT_EQ(back.PreviewMode, kPreviewEffect);
  EXPECT_EQ(back.AddFolder, "/add/");  // remembered folders are not in templates
  EXPECT_EQ(back.WatermarkFolder, "/wm/");
  EXPECT_EQ(back.TemplateFolder, t.File("sub dir/"));
}

// A template is written from scratch. Old keys and whole sections disappear, where WriteConvertIni
// would have kept them.
TEST(SettingsTemplates, SavingOverAnOldFileDropsItsKeys) {
  TempFolder t;
  std::string file = t.File("old.ecv");
  WriteFile(file, "[CONVERT]\nOldKey=1\nType=3\n[Other]\nX=1\n");
  TConvertSettings s;
  s.Job = ConversionJob::SettingsDefaults();
  ASSERT_TRUE(SaveTemplate(file, s));
  TIniFile ini;
  ASSERT_TRUE(ini.Load(file));
  EXPECT_FALSE(ini.HasKey("CONVERT", "OldKey"));
  EXPECT_FALSE(ini.HasKey("Other", "X"));
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Type", -5), 0);
}

TEST(SettingsTemplates, LoadMissingKeysTakeDefaultsAndWatermarkFileStays) {
  TempFolder t;
  std::string file = t.File("partial.ecv");
  WriteFile(file, "[CONVERT]\nType=3\nShuiYinFile=/gone.png\n");
  // Starting from changed values shows that a key missing from the template is reset to its
  // default and does not keep the current value. The watermark path stays because /gone.png does
  // not exist.
  TConvertSettings s = Changed("/current.png");
  ASSERT_TRUE(LoadTemplate(file, s, 3));
  ConversionJob want = ConversionJob::SettingsDefaults();
  want.OutputFormat = kOutJPEG;
  want.WatermarkFile = "/current.png";
  want.Threads = 3;  // not in templates: stays
  EXPECT_EQ(s.Job, want);
  EXPECT_FALSE(LoadTemplate(t.File("missing.ecv"), s, 3));
}

// The folder last used for templates wins. Only while it is empty does the dialog start in
// Templates below the user folder, the first of the two folders given here.
TEST(SettingsTemplates, DialogFolder) {
  TConvertSettings s;
  TDataFolders f{"/home/u/.config/lumora/", "/usr/share/lumora/"};
  EXPECT_EQ(TemplateDialogFolder(s, f), "/home/u/.config/lumora/Templates/");
  s.TemplateFolder = "/mine/";
  EXPECT_EQ(TemplateDialogFolder(s, f), "/mine/");
}

// ---------------------------------------------------------------- DPath.his
TEST(SettingsDestinations, RecordRules) {
  std::vector<std::string> h = {"/a/", "/b/", "/c/"};
  EXPECT_EQ(RecordDestination(h, "/a/"), "/a/");
  EXPECT_EQ(h, (std::vector<std::string>{"/a/", "/b/", "/c/"}));
  EXPECT_EQ(RecordDestination(h, "/c/"), "/c/");
  EXPECT_EQ(h, (std::vector<std::string>{"/c/", "/a/", "/b/"}));
  EXPECT_EQ(RecordDestination(h, "/new/"), "/new/");
  EXPECT_EQ(h, (std::vector<std::string>{"/new/", "/c/", "/a/", "/b/"}));
  EXPECT_EQ(RecordDestination(h, ""), "/new/");  // an empty box is not recorded
  EXPECT_EQ(h.size(), 4u);

  std::vector<std::string> full;
  // Ten entries fill the history. The new one goes to the front and /d10/ drops off the end, which
  // leaves /d9/ as the last.
  for (int i = 1; i <= 10; ++i) full.push_back("/d" + std::to_string(i) + "/");
  RecordDestination(full, "/eleventh/");
  ASSERT_EQ(full.size(), 10u);
  EXPECT_EQ(full.front(), "/eleventh/");
  EXPECT_EQ(full.back(), "/d9/");  // the oldest is pushed out

  std::vector<std::string> empty;
  EXPECT_EQ(RecordDestination(empty, "/x/"), "/x/");
  EXPECT_EQ(empty, (std::vector<std::string>{"/x/"}));
}

TEST(SettingsDestinations, ReadAndWrite) {
  TempFolder t;
  std::string file = t.File("DPath.his");
  EXPECT_TRUE(ReadDestinationHistory(file).empty());
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "/out/" + std::to_string(i) + "/\r\n";
  // The blank first line is skipped and the CRLF ends are stripped. Of the twelve folders the
  // first ten are kept, the most recent ones, since the file lists the latest first.
  WriteFile(file, "\n" + text);
  auto h = ReadDestinationHistory(file);
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h.front(), "/out/1/");
  EXPECT_EQ(h.back(), "/out/10/");

  // An entry with a line break is dropped whole. Written as it is, it would read back as two
  // folders, and without the break it would name a different one.
  ASSERT_TRUE(WriteDestinationHistory(file, {"/x/", "/图片/", "bad\nline", "/y/"}));
  EXPECT_EQ(ReadFile(file), "/x/\n/图片/\n/y/\n");
  EXPECT_EQ(ReadDestinationHistory(file), (std::vector<std::string>{"/x/", "/图片/", "/y/"}));
  EXPECT_FALSE(WriteDestinationHistory(t.File("no/dir/DPath.his"), {"/x/"}));
  // A folder in its place reads as no history.
  EXPECT_TRUE(ReadDestinationHistory(t.Dir()).empty());
}

// ---------------------------------------------------------------- Frames.lis
TEST(SettingsFrames, ParseRules) {
  TempFolder t;
  std::string frames = t.Dir() + "Frame/";
  std::filesystem::create_directory(frames);
  WriteFile(frames + "wood.png", "x");
  WriteFile(frames + "gold.jpg", "x");
  // This file really exists, so the Escape and Abs lines cannot be dropped merely because their
  // target is missing. A built-in frame has to be a plain file name inside the frame folder.
  WriteFile(t.File("outside.png"), "x");
  std::string text =
      "Wood|wood.png\r\n"
      "no bar here\r\n"
      "Missing|missing.png\r\n"
      "Escape|../outside.png\r\n"
      "Abs|" + t.File("outside.png") + "\n"
      "Dot|..\n"
      "Custom|/home/u/my frame.png\n"
      "Gold|gold.jpg|extra\n"
      "Gold2|gold.jpg";
  auto entries = ParseFrameList(text, frames);
  // Of nine lines, two built-in frames and the custom one remain. The custom path is not checked
  // for existence, and the last line counts although it has no line end.
  ASSERT_EQ(entries.size(), 2u + 1u);
  EXPECT_EQ(entries[0].Name, "Wood");
  EXPECT_EQ(entries[0].Path, frames + "wood.png");
  EXPECT_EQ(entries[1].Name, "Custom");
  EXPECT_EQ(entries[1].Path, "/home/u/my frame.png");  // taken as it is
  EXPECT_EQ(entries[2].Name, "Gold2");
  EXPECT_EQ(entries[2].Path, frames + "gold.jpg");
  // "Gold|gold.jpg|extra": the file part "gold.jpg|extra" does not exist.
}

// A built-in frame is stored by file name only, so the list still works when the frame folder lies
// elsewhere. Here it is written with paths below /usr/share and read back against the temporary
// folder. The custom frame keeps its full path.
TEST(SettingsFrames, WriteDropsFoldersOfBuiltInFrames) {
  std::vector<TFrameEntry> entries = {
      {"Wood", "/usr/share/lumora/Frame/wood.png"},
      {"Custom", "/home/u/mine.png"},
  };
  EXPECT_EQ(FormatFrameList(entries), "Wood|wood.png\nCustom|/home/u/mine.png\n");
  TempFolder t;
  ASSERT_TRUE(WriteFrameList(t.File("Frames.lis"), entries));
  std::filesystem::create_directory(t.Dir() + "Frame");
  WriteFile(t.Dir() + "Frame/wood.png", "x");
  auto back = ReadFrameList(t.File("Frames.lis"), t.Dir() + "Frame/");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Path, t.Dir() + "Frame/wood.png");
  EXPECT_EQ(back[1].Path, "/home/u/mine.png");
  EXPECT_TRUE(ReadFrameList(t.File("none.lis"), t.Dir()).empty());
}

// Without a Custom entry there is nowhere to put the path, so the call returns false and Changed
// stays false. That flag decides whether SaveSettings writes the frame list.
TEST(SettingsFrames, CustomPathMarksTheListChanged) {
  TFrameList list;
  list.Entries = {{"Wood", "/f/wood.png"}};
  EXPECT_EQ(list.CustomIndex(), -1);
  EXPECT_FALSE(list.SetCustomPath("/x.png"));
  EXPECT_FALSE(list.Changed);
  list.Entries.push_back({"Custom", ""});
  EXPECT_EQ(list.CustomIndex(), 1);
  EXPECT_TRUE(list.SetCustomPath("/x.png"));
  EXPECT_TRUE(list.Changed);
  EXPECT_EQ(list.Entries[1].Path, "/x.png");
}

// ---------------------------------------------------------------- all together
TEST(SettingsState, LoadAndSaveThroughTheDataFolders) {
  TempFolder t;
  TDataFolders f{t.Dir() + "user/", t.Dir() + "share/"};
  std::filesystem::create_directories(f.ShareFolder + "Frame");
  WriteFile(f.ShareFolder + "Frame/wood.png", "x");
  WriteFile(f.ShareFolder + "Frames.lis", "Wood|wood.png\nCustom|\n");

  // First start: no user folder at all.
  TSettingsState st;
  // With no user copy, the frame list comes from the share folder. The Custom line has an empty
  // path but still counts as an entry.
  LoadSettings(f, st);
  ASSERT_EQ(st.Frames.Count(), 2);
  EXPECT_FALSE(st.Frames.Changed);
  EXPECT_EQ(st.Settings.Job.OutputFormat, 0);
  EXPECT_EQ(st.Settings.Job.DestinationFolder, "");
  EXPECT_EQ(st.Settings.WatermarkFolder, f.UserFolder);

  // Change things and close.
  st.Settings.Job.OutputFormat = kOutPNG;
  st.Settings.Job.Frame = true;
  // Row 1 survives the next load only if the frame count is known when Convert.ini is read, so the
  // frame list has to be loaded before it.
  st.Settings.Job.FrameIndex = 1;
  RecordDestination(st.DestinationHistory, "/out/");
  // The user folder does not exist yet, so this call also has to create it.
  ASSERT_TRUE(SaveSettings(f, st));
  EXPECT_TRUE(Exists(f.UserFolder + "Convert.ini"));
  EXPECT_TRUE(Exists(f.UserFolder + "DPath.his"));
  EXPECT_FALSE(Exists(f.UserFolder + "Frames.lis"));  // unchanged frame list is not written

  // The custom frame changes: the user's copy is written and read next time.
  st.Frames.SetCustomPath("/home/u/c.png");
  ASSERT_TRUE(SaveSettings(f, st));
  EXPECT_EQ(ReadFile(f.UserFolder + "Frames.lis"), "Wood|wood.png\nCustom|/home/u/c.png\n");

  TSettingsState again;
  LoadSettings(f, again);
  EXPECT_EQ(again.Settings.Job.OutputFormat, kOutPNG);
  // The destination is not stored in Convert.ini. It is the front entry of the history, which is
  // why recording "/out/" was enough.
  EXPECT_EQ(again.Settings.Job.DestinationFolder, "/out/");
  EXPECT_EQ(again.DestinationHistory, (std::vector<std::string>{"/out/"}));
  ASSERT_EQ(again.Frames.Count(), 2);
  // The list now comes from the user folder, but built-in frames are still looked up in the share
  // folder.
  EXPECT_EQ(again.Frames.Entries[0].Path, f.ShareFolder + "Frame/wood.png");
  EXPECT_EQ(again.Frames.Entries[1].Path, "/home/u/c.png");
  EXPECT_EQ(again.Settings.Job.FrameIndex, 1);
  EXPECT_TRUE(again.Settings.Job.Frame);
}

TEST(SettingsState, DefaultFolders) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because a later setenv may invalidate the pointer that getenv returned.
  std::string saved = oldXdg ? oldXdg : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(DefaultUserFolder(), "/tmp/cfg/lumora/");
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    EXPECT_EQ(DefaultUserFolder(), WithTrailingSlash(home) + ".config/lumora/");
  }
  // The variable belongs to the whole process, so later tests would see the change. An unset
  // variable is removed again and not left behind as an empty one.
  if (oldXdg)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  // The share folder depends on the installation, so only its form is checked. The trailing slash
  // matters because file names are simply appended to it.
  std::string share = DefaultShareFolder();
  ASSERT_FALSE(share.empty());
  EXPECT_EQ(share.back(), '/');
  EXPECT_EQ(DefaultDataFolders().ShareFolder, share);
}

}  // namespace
}  // namespace lumora
