// The friendly options of the convert command: each one's settings-file keys
// after a real run (read back from the template the run writes), the values
// they refuse, the options that depend on each other, and the help that
// lists them.
#include "app/cli/convert_options.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/cli/convert.h"
#include "app/settings/inifile.h"
#include "app/settings/settings.h"
#include "app_test_util.h"
#include "driver_test_util.h"

namespace lumora {
namespace {

using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;
using drivertest::SolidBmp24;
using drivertest::TBmpFile;

TRGB Rgb(int r, int g, int b) { return MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b)); }

// Gives each test a fresh 8 x 4 source and a 2 x 2 mark, and two ways to run the command: Run for
// the exit code and the texts, and KeysAfterRun for the settings that a set of options leads to.
// The options are judged by the saved template, so the path from the command line to the settings
// file is covered as a whole.
class ConvertOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = src.File("a.bmp");
    // Width and height differ, so a turn by 90 degrees or a resize that fits inside a square can
    // be told from the output size.
    WriteFile(source, SolidBmp24(8, 4, Rgb(200, 100, 50)));
    mark = src.File("mark.bmp");
    // The mark's colour does not occur in the source, so one pixel is enough to tell which picture
    // it came from.
    WriteFile(mark, SolidBmp24(2, 2, Rgb(0, 0, 255)));
  }
  // Clears the texts of the previous run, so a message found afterwards belongs to this call.
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return CliConvertWith(args, out, err, env);
  }
  // Runs the options on the source into a fresh folder, writing the job as
  // a template; the keys of the template.
  std::map<std::string, std::string> KeysAfterRun(const std::vector<std::string>& options, int& rc) {
    // A new folder for each call means no earlier a.* is in the way, so the overwrite and rename
    // cases start from the same state as the others.
    TempFolder dst;
    const std::string tpl = dst.File("job.ecv");
    std::vector<std::string> args = options;
    // The fixed arguments go after the options under test, so an option missing its value would
    // swallow "--yes". Options given here as pairs are therefore complete.
    args.insert(args.end(), {"--yes", "--save-template", tpl, "--dest", dst.Dir(), source});
    rc = Run(args);
    TIniFile ini;
    ini.Load(tpl);
    std::map<std::string, std::string> keys;
    for (const char* k : {"Type", "Color", "JPEG_Com", "PNG_Com", "Tiff_Com", "Resize", "UseScale", "Scale", "Width",
                          "Height", "ResizeCut", "Fill", "Filter", "Rotate90", "RotateIdx", "DPI", "DPIvalue", "Exif",
                          "FileExists", "ShuiYin", "ShuiYinType", "ShuiYinFile", "ShuiYinPos", "ShuiYinLR",
                          "ShuiYinTB", "ShuiYinTrans", "ShuiYinScale", "Frame", "FrameIdx"})
      keys[k] = ini.ReadString(kSettingsSection, k, "(missing)");
    // Looks for a file with the stem "a" and any extension, since the format depends on the
    // options. The template lies in the same folder, but its stem is "job", so it does not count.
    // The member is reset on each call and must be read before the next one.
    converted = false;
    for (const auto& e : std::filesystem::directory_iterator(dst.Dir()))
      converted = converted || e.path().stem() == "a";
    return keys;
  }

  TempFolder src;
  std::string source, mark;
  std::ostringstream out, err;
  TCliConvertEnv env;
  bool converted = false;
};

// Each row runs the command on the real source and compares keys in the template it saved. Besides
// the mapping, this proves that each setting is accepted by a conversion that succeeds.
TEST_F(ConvertOptionsTest, EachOptionSetsItsKeysThroughARun) {
  struct Case {
    std::vector<std::string> options;
    // Lists just the keys a row cares about; other keys may have any value without failing it.
    std::map<std::string, std::string> keys;
  };
  // JPEG quality is stored as an index, (quality - 10) / 5: 10 gives 0, 85 gives 15 and 100 gives
  // 18. PNG levels are stored as given, and TIFF names by their place in a list. Since --quality
  // may stand before --to, its meaning can be settled only once the format is known. An opacity of
  // 50% is 127.5 of 255, stored as 128, while a bare 17 stays 17. One margin value fills both
  // directions; "2,7" sets them separately.
  const Case cases[] = {
      {{"--to", "original"}, {{"Type", "0"}}},
      {{"--to", "bmp"}, {{"Type", "1"}}},
      {{"--to", "wbmp"}, {{"Type", "2"}}},
      {{"--to", "jpg"}, {{"Type", "3"}}},
      {{"--to", "JPEG"}, {{"Type", "3"}}},
      {{"--to", "png"}, {{"Type", "4"}}},
      {{"--to", "tiff"}, {{"Type", "5"}}},
      {{"--to", "gif"}, {{"Type", "6"}}},
      {{"--to", "pcx"}, {{"Type", "7"}}},
      {{"--to", "tga"}, {{"Type", "8"}}},
      {{"--to", "ico"}, {{"Type", "9"}}},
      {{"--to", "psd"}, {{"Type", "10"}}},
      {{"--to", "jp2"}, {{"Type", "11"}}},
      {{"--to", "j2k"}, {{"Type", "12"}}},
      {{"--to", "dcx"}, {{"Type", "13"}}},
      {{"--to=pdf"}, {{"Type", "14"}}},
      {{"--to", "jpg", "--quality", "10"}, {{"JPEG_Com", "0"}}},
      {{"--quality", "85", "--to", "jpg"}, {{"JPEG_Com", "15"}, {"PNG_Com", "5"}}},
      {{"--to", "jpg", "--quality", "100"}, {{"JPEG_Com", "18"}}},
      {{"--to", "png", "--quality", "0"}, {{"PNG_Com", "0"}, {"JPEG_Com", "16"}}},
      {{"--to", "png", "--quality", "9"}, {{"PNG_Com", "9"}}},
      {{"--to", "tif", "--quality", "none"}, {{"Tiff_Com", "0"}}},
      {{"--to", "tif", "--quality", "rle"}, {{"Tiff_Com", "1"}}},
      {{"--to", "tif", "--quality", "g3"}, {{"Tiff_Com", "2"}}},
      {{"--to", "tif", "--quality", "g3-2d"}, {{"Tiff_Com", "3"}}},
      {{"--to", "tif", "--quality", "G4"}, {{"Tiff_Com", "4"}}},
      {{"--to", "tif", "--quality", "lzw"}, {{"Tiff_Com", "5"}}},
      {{"--to", "tif", "--quality", "packbits"}, {{"Tiff_Com", "6"}}},
      {{"--colors", "bw"}, {{"Color", "0"}}},
      {{"--colors", "gray16"}, {{"Color", "1"}}},
      {{"--colors", "gray256"}, {{"Color", "2"}}},
      {{"--colors", "16"}, {{"Color", "3"}}},
      {{"--colors", "256"}, {{"Color", "4"}}},
      {{"--colors", "truecolor"}, {{"Color", "5"}}},
      {{"--colors", "32bit"}, {{"Color", "6"}}},
      // --resize picks Lanczos (5) and, for a size, fit (3) unless told.
      {{"--resize", "50%"}, {{"Resize", "1"}, {"UseScale", "1"}, {"Scale", "50"}, {"Filter", "5"}}},
      {{"--resize", "20x10"},
       {{"Resize", "1"}, {"UseScale", "0"}, {"Width", "20"}, {"Height", "10"}, {"Filter", "5"}, {"ResizeCut", "3"}}},
      {{"--filter", "bicubic", "--resize", "50%"}, {{"Filter", "11"}}},
      {{"--resize", "50%", "--set", "Filter=2"}, {{"Filter", "2"}}},
      {{"--filter", "none"}, {{"Filter", "0"}, {"Resize", "0"}}},
      {{"--resize", "4x4", "--mode", "stretch"}, {{"ResizeCut", "0"}}},
      {{"--mode", "stretch-cut", "--resize", "4x4"}, {{"ResizeCut", "1"}}},
      {{"--resize", "4x4", "--mode", "cut", "--fill"}, {{"ResizeCut", "2"}, {"Fill", "1"}}},
      {{"--resize", "4x4", "--mode", "fit"}, {{"ResizeCut", "3"}}},
      {{"--rotate", "90"}, {{"Rotate90", "1"}, {"RotateIdx", "0"}}},
      {{"--rotate", "-90"}, {{"Rotate90", "1"}, {"RotateIdx", "1"}}},
      {{"--rotate", "180"}, {{"Rotate90", "1"}, {"RotateIdx", "2"}}},
      {{"--dpi", "300"}, {{"DPI", "1"}, {"DPIvalue", "300"}}},
      {{"--keep-exif"}, {{"Exif", "1"}}},
      {{"--overwrite"}, {{"FileExists", "0"}}},
      {{"--overwrite", "--rename"}, {{"FileExists", "1"}}},
      {{"--watermark", "MARK"}, {{"ShuiYin", "1"}, {"ShuiYinType", "0"}, {"ShuiYinFile", "MARK"}}},
      {{"--watermark", "MARK", "--position", "bottom-right", "--margin", "3", "--opacity", "50%",
        "--watermark-scale", "200%"},
       {{"ShuiYinPos", "9"}, {"ShuiYinLR", "3"}, {"ShuiYinTB", "3"}, {"ShuiYinTrans", "128"}, {"ShuiYinScale", "200"}}},
      {{"--position", "1", "--margin", "2,7", "--opacity", "17", "--watermark-scale", "10"},
       {{"ShuiYinPos", "1"}, {"ShuiYinLR", "2"}, {"ShuiYinTB", "7"}, {"ShuiYinTrans", "17"}, {"ShuiYinScale", "10"}}},
      {{"--position", "centre"}, {{"ShuiYinPos", "5"}}},
      {{"--text-watermark"}, {{"ShuiYin", "1"}, {"ShuiYinType", "1"}}},
      {{"--frame", "MARK"}, {{"Frame", "1"}}},
      // A later option wins over an earlier one and over --set.
      {{"--set", "Type=1", "--to", "png"}, {{"Type", "4"}}},
      {{"--to", "png", "--set", "Type=1"}, {{"Type", "1"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options;
    // The mark's path is known only at run time, so the static table holds the placeholder MARK,
    // replaced where an argument consists of exactly that word. The expected values are translated
    // the same way below.
    for (const std::string& o : c.options) options.push_back(o == "MARK" ? mark : o);
    int rc = -1;
    // The map holds just the keys listed in KeysAfterRun. A row that checks a new key needs it
    // added there too, because keys.at() throws for a name not in the map.
    const std::map<std::string, std::string> keys = KeysAfterRun(options, rc);
    const std::string what = ::testing::PrintToString(c.options);
    // Outputs that the writers refuse for a 8 x 4 picture would fail the
    // run; every case here converts.
    EXPECT_EQ(rc, 0) << what << "\n" << err.str();
    // An exit code of 0 alone would not show that a picture was written.
    EXPECT_TRUE(converted) << what;
    for (const auto& [key, value] : c.keys)
      EXPECT_EQ(keys.at(key), value == "MARK" ? mark : value) << what << " key " << key;
  }
}

// A refused value must return 2, name the option and what it accepts, and do so before any file is
// converted.
TEST_F(ConvertOptionsTest, BadValuesAreUsageErrorsNamingTheValidValues) {
  struct Case {
    std::vector<std::string> args;
    // Matched as a part of the error text after "error: ", so a row may give just the start of a
    // long message.
    std::string message;
  };
  // Many rows sit one step beyond a limit: 9 and 501 for 10..500, 10001% for 10000, 1000001 for
  // 1000000, 256 for 255. Others test strict reading, where a sign, inner spaces, a missing side
  // or a trailing comma is refused. The same quality of 10 is valid for jpg but too high for png,
  // and a quality without a format is refused as well.
  const Case cases[] = {
      {{"--to", "webp"}, "--to must be one of original, bmp, wbmp, jpg, png, tif, gif, pcx, tga, ico, psd, jp2, "
                         "j2k, dcx, pdf, got \"webp\""},
      {{"--to"}, "--to needs a value"},
      {{"--to", ""}, "--to must be one of"},
      {{"--to", "jpg", "--quality", "92"}, "--quality: for jpg output must be 10..100 in steps of 5, got \"92\""},
      {{"--to", "jpg", "--quality", "5"}, "--quality: for jpg output must be 10..100"},
      {{"--to", "jpg", "--quality", "110"}, "--quality: for jpg output must be 10..100"},
      {{"--to", "png", "--quality", "10"}, "--quality: for png output must be a compression level 0..9"},
      {{"--to", "png", "--quality", "-1"}, "--quality: for png output must be a compression level 0..9"},
      {{"--to", "tif", "--quality", "zip"}, "--quality: for tif output must be one of none, rle, g3, g3-2d, g4, lzw"},
      {{"--to", "gif", "--quality", "90"}, "--quality: applies to jpg, png, tif and pdf output only"},
      {{"--quality", "90"}, "--quality: applies to jpg, png, tif and pdf output only"},
      {{"--colors", "8"}, "--colors must be one of bw, gray16, gray256, 16, 256, truecolor, 32bit, got \"8\""},
      {{"--resize", "50"}, "--resize must be N% (1..10000) or WxH (1..1000000 each), got \"50\""},
      {{"--resize", "x100"}, "--resize must be N%"},
      {{"--resize", "100x"}, "--resize must be N%"},
      {{"--resize", "-5%"}, "--resize must be N%"},
      {{"--resize", "0%"}, "--resize must be N%"},
      {{"--resize", "10001%"}, "--resize must be N%"},
      {{"--resize", "0x10"}, "--resize must be N%"},
      {{"--resize", "+5x10"}, "--resize must be N%"},
      {{"--resize", "5 x 10"}, "--resize must be N%"},
      {{"--resize", "1000001x1"}, "--resize must be N%"},
      {{"--mode", "crop"}, "--mode must be one of stretch, stretch-cut, cut, fit, got \"crop\""},
      {{"--filter", "gauss"}, "--filter must be one of none, triangle, hermite, bell, spline, lanczos"},
      {{"--rotate", "45"}, "--rotate must be one of 90, -90, 180, got \"45\""},
      {{"--dpi", "9"}, "--dpi must be 10..500, got \"9\""},
      {{"--dpi", "501"}, "--dpi must be 10..500"},
      {{"--keep-exif=1"}, "--keep-exif takes no value"},
      {{"--watermark", "/no/such.png"}, "--watermark must be an existing file, got \"/no/such.png\""},
      {{"--position", "10"}, "--position must be 1..9 or top-left"},
      {{"--position", "middle"}, "--position must be 1..9 or top-left"},
      {{"--margin", "1001"}, "--margin must be 0..1000 each"},
      {{"--margin", "1,"}, "--margin must be 0..1000 each"},
      {{"--opacity", "256"}, "--opacity must be 0..255 or 0%..100%"},
      {{"--opacity", "101%"}, "--opacity must be 0..255 or 0%..100%"},
      {{"--watermark-scale", "5%"}, "--watermark-scale must be 10..10000 (%)"},
      {{"--frame", "no-such-frame"}, "--frame: no picture file or frame named \"no-such-frame\""},
      {{"--jobs", "0"}, "--jobs must be 1..256"},
      {{"--set", "Type=15"}, "\"Type\" must be 0..14, got \"15\""},
  };
  TempFolder dst;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dest", dst.Dir(), source});
    // To be missing its value, --to has to come last; in the usual order it would take "--dest" as
    // the value and produce a different message.
    if (c.args.size() == 1 && c.args[0] == "--to") args = {source, "--to"};
    EXPECT_EQ(Run(args), 2) << c.message;
    EXPECT_NE(err.str().find("error: " + c.message), std::string::npos) << c.message << "\n" << err.str();
    // Each usage error also points the user to the help.
    EXPECT_NE(err.str().find("convert --help"), std::string::npos);
  }
  // The folder is shared by all rows, so one check at the end covers the whole table.
  EXPECT_TRUE(std::filesystem::is_empty(dst.Dir())) << "a usage error converts nothing";
}

TEST_F(ConvertOptionsTest, FriendlyOptionsChangeTheOutput) {
  TempFolder dst;
  // PNG at half size with Lanczos, turned by 90 degrees: 4 x 8 -> 2 x 4.
  ASSERT_EQ(Run({"--to", "png", "--rotate", "90", "--resize", "50%", "--dest", dst.Dir(), source}), 0) << err.str();
  const std::string png = ReadFile(dst.File("a.png"));
  // The header fields read below end at byte 23, so anything shorter must stop the test here.
  ASSERT_GE(png.size(), 24u);
  // Byte 0 of the PNG signature is not a letter, so the readable name starts at byte 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // PNG stores numbers with the high byte first. Each char is made unsigned before widening,
  // because where char is signed a byte of 128 or more would spread its sign bit over the upper
  // bytes.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  // The width of a PNG is at byte 16 and the height at byte 20, after the 8-byte signature and the
  // length and type of the first chunk.
  EXPECT_EQ(be32(16), 2u);
  EXPECT_EQ(be32(20), 4u);

  // A given size fits inside by default: 8 x 4 into 4 x 4 is 4 x 2.
  ASSERT_EQ(Run({"--to", "bmp", "--resize", "4x4", "--colors", "gray256", "--dest", dst.Dir(), source}), 0)
      << err.str();
  TBmpFile bmp = TBmpFile::Parse(ReadFile(dst.File("a.bmp")));
  EXPECT_EQ(bmp.Width, 4);
  EXPECT_EQ(bmp.Height, 2);
  // 256 greys fit in one byte per pixel, so the file must not stay at 24 bits.
  EXPECT_EQ(bmp.Bits, 8);

  // --overwrite replaces, the default renames.
  ASSERT_EQ(Run({"--to", "bmp", "--overwrite", "--dest", dst.Dir(), source}), 0) << err.str();
  EXPECT_FALSE(Exists(dst.File("a_1.bmp")));
  // The previous run left a 4 pixel wide a.bmp, so a width of 8 proves that the file was replaced
  // and not just kept.
  EXPECT_EQ(TBmpFile::Parse(ReadFile(dst.File("a.bmp"))).Width, 8);
  ASSERT_EQ(Run({"--to", "bmp", "--dest", dst.Dir(), source}), 0) << err.str();
  // This relies on a.bmp from the run before; without it there would be no clash and no a_1.bmp.
  EXPECT_TRUE(Exists(dst.File("a_1.bmp")));

  // A JPEG at quality 10 is smaller than one at 100.
  ASSERT_EQ(Run({"--to", "jpg", "--quality", "10", "--overwrite", "--dest", dst.Dir(), source}), 0) << err.str();
  // The size has to be taken now, because the next run overwrites the same a.jpg.
  const size_t low = ReadFile(dst.File("a.jpg")).size();
  ASSERT_EQ(Run({"--to", "jpg", "--quality", "100", "--overwrite", "--dest", dst.Dir(), source}), 0) << err.str();
  EXPECT_LT(low, ReadFile(dst.File("a.jpg")).size());

  // The picture watermark lands at the position asked, fully opaque.
  ASSERT_EQ(Run({"--to", "bmp", "--overwrite", "--watermark", mark, "--position", "top-left", "--dest", dst.Dir(),
                 source}),
            0)
      << err.str();
  bmp = TBmpFile::Parse(ReadFile(dst.File("a.bmp")));
  // The exact mark colour means that nothing of the source shows through with the default opacity.
  EXPECT_EQ(bmp.Pixel(0, 0), Rgb(0, 0, 255));
  // The opposite corner lies outside the 2 x 2 mark, so it must keep the source colour; a BMP
  // stores it unchanged.
  EXPECT_EQ(bmp.Pixel(7, 3), Rgb(200, 100, 50));
}

TEST_F(ConvertOptionsTest, SaveTemplateAloneWritesATemplateTheRunReads) {
  TempFolder dst;
  const std::string tpl = dst.File("png.ecv");
  // With neither a source nor a destination, saving the template is all this run does, and it
  // still counts as success.
  ASSERT_EQ(Run({"--to", "png", "--quality", "9", "--save-template", tpl}), 0) << err.str();
  ASSERT_TRUE(Exists(tpl));
  // No --to is given here, so the PNG result can come only from the template.
  ASSERT_EQ(Run({"--template", tpl, "--dest", dst.Dir(), source}), 0) << err.str();
  EXPECT_TRUE(Exists(dst.File("a.png")));
}

TEST_F(ConvertOptionsTest, HelpListsEveryOptionWithItsKeysAndValues) {
  ASSERT_EQ(Run({"--help"}), 0);
  const std::string help = out.str();
  // Walks the same table that the command line uses, so a new option is checked for its help text
  // without a change here.
  for (const TCliOption& o : CliConvertOptions()) {
    // An option without an argument has a null Arg, which must not be made into a string. The
    // leading space keeps a name from matching in the middle of another word.
    EXPECT_NE(help.find(std::string(" ") + o.Name + (o.Arg ? std::string(" ") + o.Arg : "")), std::string::npos)
        << o.Name;
    // Keys may be null or empty for an option that has no settings of its own; both are passed
    // over.
    if (o.Keys && *o.Keys) {
      // The newline after the keys demands that the line ends there, so a help line with
      // additional keys would fail.
      EXPECT_NE(help.find(std::string(" ") + o.Keys + "\n"), std::string::npos) << o.Name;
    }
  }
  EXPECT_NE(help.find("valid: one of original, bmp, wbmp, jpg, png"), std::string::npos) << help;
  // The last getline after a final newline yields an empty line, which passes the width check.
  for (std::istringstream lines(help); !lines.eof();) {
    std::string line;
    std::getline(lines, line);
    // The limit keeps the help readable in an 80-column terminal; size() counts bytes.
    EXPECT_LE(line.size(), 80u) << line;
  }
  // Every name is found, and no two rows share one.
  for (const TCliOption& o : CliConvertOptions()) {
    // Compares addresses, not names. If two rows shared a name, the lookup could return just one
    // of them and the other row would fail. It also needs CliConvertOptions() to hand out the same
    // table on each call, not a copy.
    EXPECT_EQ(FindCliConvertOption(o.Name), &o);
    // A row without an Apply function would be listed in the help but have nothing to run when
    // used.
    EXPECT_TRUE(o.Apply) << o.Name;
  }
}

}  // namespace
}  // namespace lumora
