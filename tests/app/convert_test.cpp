// The convert command of the batch tool: options, the job they build, the
// checks, the confirmation, the progress output, the summary and the exit
// status.
#include "app/cli/convert.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/settings/settings.h"
#include "app_test_util.h"
#include "driver_test_util.h"

namespace lumora {
namespace {

using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;
using drivertest::MakeBmp24;
using drivertest::SolidBmp24;
using drivertest::TBmpFile;

// Takes plain ints so the colour tables need no casts. Each channel is narrowed to 8 bits, so
// arguments have to lie in 0..255; 256 would wrap to 0.
TRGB Rgb(int r, int g, int b) { return MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b)); }

// Fixture for running the command in process. Source() writes an input into src, Run() passes the
// arguments on together with env, and the test then looks at the exit status, at the two captured
// streams and at the files in dst. GoogleTest builds a new fixture for each test, so folders and
// environment do not carry over from one test to the next.
class ConvertCommandTest : public ::testing::Test {
 protected:
  // Runs the command without a terminal.
  int Run(std::vector<std::string> args) {
    // The streams are members and several tests call Run() more than once. Without this reset an
    // exact comparison of out, or a check that a text is absent from err, would also see the
    // previous run's output.
    out.str("");
    err.str("");
    return CliConvertWith(args, out, err, env);
  }
  std::string Source(const std::string& name, const std::string& content) {
    WriteFile(src.File(name), content);
    return src.File(name);
  }

  TempFolder src, dst;
  std::ostringstream out, err;
  // Tests change this before calling Run(), and a change stays in force for the later runs of the
  // same test. The stream that env.In points to belongs to the test and has to outlive the run
  // that reads it.
  TCliConvertEnv env;
};

TEST_F(ConvertCommandTest, HelpAndTopLevelHelp) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.str().find("Usage: lumora-batch convert [OPTIONS] FILE..."), std::string::npos);
  EXPECT_NE(out.str().find("--set KEY=VALUE"), std::string::npos);
  // The four leading spaces match an entry of the indented key list rather than a mention of the
  // key inside a sentence.
  EXPECT_NE(out.str().find("    ResizeCut"), std::string::npos);

  std::ostringstream o, e;
  EXPECT_EQ(CliMainWithConvert({"--help"}, o, e), 0);
  const std::string top = o.str();
  EXPECT_NE(top.find("\n    convert [OPTIONS] FILE..."), std::string::npos) << top;
  EXPECT_NE(top.find("\n    info"), std::string::npos) << "the other commands stay";
  // "help convert" and "convert --help" are two routes to the same usage text; both have to end
  // with status 0.
  std::ostringstream o2, e2;
  EXPECT_EQ(CliMainWithConvert({"help", "convert"}, o2, e2), 0);
  EXPECT_NE(o2.str().find("Usage: lumora-batch convert"), std::string::npos);
  std::ostringstream o3, e3;
  EXPECT_EQ(CliMainWithConvert({"convert", "--help"}, o3, e3), 0);
  EXPECT_NE(o3.str().find("Usage: lumora-batch convert"), std::string::npos);
}

// A mistake in the arguments gives status 2 and a message on err. Status 1 is kept for runs that
// were started properly but were declined or could not convert something.
TEST_F(ConvertCommandTest, UsageErrorsNameTheProblem) {
  // A convertible file accompanies nearly every bad option, so the option is the one thing wrong
  // with those command lines.
  const std::string a = Source("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Text that is not a number, as in "Type=x", gets the same range message as a number outside the
  // range. The row with a lone "--set" has no FILE either; the missing value is what has to be
  // reported.
  const Case cases[] = {
      {{}, "no FILE given"},
      {{"--bogus", a}, "unknown option \"--bogus\""},
      {{"--set", "Colour=1", a}, "unknown key \"Colour\""},
      {{"--set", "Color=7", a}, "\"Color\" must be 0..6, got \"7\""},
      {{"--set", "Type=15", a}, "\"Type\" must be 0..14, got \"15\""},
      {{"--set", "Type=x", a}, "\"Type\" must be 0..14, got \"x\""},
      {{"--set", "Resize=2", a}, "\"Resize\" must be 0 or 1, got \"2\""},
      {{"--set", "DPIvalue=9", a}, "\"DPIvalue\" must be 10..500"},
      {{"--set", "Scale=0", a}, "\"Scale\" must be 1..10000"},
      {{"--set", "Filter=12", a}, "\"Filter\" must be -1..11"},
      {{"--set", "JPEG_Com=19", a}, "\"JPEG_Com\" must be 0..18"},
      {{"--set", "ShuiYinFile=/no/such/file.png", a}, "\"ShuiYinFile\" must name an existing file"},
      {{"--set", "NoEquals", a}, "--set needs KEY=VALUE"},
      {{"--set"}, "--set needs a value"},
      {{"--brightness", "101", a}, "--brightness must be -100..100"},
      {{"--contrast", "-101", a}, "--contrast must be -100..100"},
      {{"--lang", "fr", a}, "--lang must be en or zh"},
      {{"--dest", dst.Dir(), "--source-folder", a}, "exclude each other"},
      {{"--template", src.File("none.ecv"), a}, "cannot read the template"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), 2) << c.message;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << c.message << "\n" << err.str();
  }
  // One row names dst as its destination, the one combining --dest with --source-folder. It must
  // be refused before anything is converted.
  EXPECT_FALSE(Exists(dst.File("a.bmp")));
}

// The third argument acts as the number of frames available. With 0 the index 0 is refused and
// with 3 the index 2 is accepted, while -1, no frame selected, is accepted even when there are
// none.
TEST_F(ConvertCommandTest, SetKeysAreCaseInsensitive) {
  TConvertSettings s;
  std::string error;
  EXPECT_TRUE(ApplyCliJobSetting("color=2", s, 0, error)) << error;
  EXPECT_EQ(s.Job.ColorMode, 2);
  EXPECT_TRUE(ApplyCliJobSetting("TIFF_COM=6", s, 0, error)) << error;
  EXPECT_EQ(s.Job.TiffCompressionIndex, 6);
  EXPECT_TRUE(ApplyCliJobSetting("FrameIdx=-1", s, 0, error)) << error;
  EXPECT_FALSE(ApplyCliJobSetting("FrameIdx=0", s, 0, error));
  EXPECT_NE(error.find("FrameIdx"), std::string::npos);
  EXPECT_TRUE(ApplyCliJobSetting("FrameIdx=2", s, 3, error)) << error;
  EXPECT_EQ(s.Job.FrameIndex, 2);
}

TEST_F(ConvertCommandTest, ConvertsWithStatusLinesAndSummary) {
  const std::string a = Source("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  const std::string b = Source("b.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  EXPECT_EQ(Run({"--set", "Type=1", "--dest", dst.Dir(), a, b}), 0) << err.str();
  // Compared as a whole, so order, line ends and wording are all fixed here. Without a terminal
  // the status lines go to out and err stays empty.
  EXPECT_EQ(out.str(), "Processing... a.bmp\nProcessing... b.bmp\nFiles convert sucessfully\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(TBmpFile::Parse(ReadFile(dst.File("a.bmp"))).Valid);
  EXPECT_TRUE(TBmpFile::Parse(ReadFile(dst.File("b.bmp"))).Valid);
  // Auto Rename is the default: a second run takes new names.
  EXPECT_EQ(Run({"--dest", dst.Dir(), a}), 0);
  EXPECT_TRUE(Exists(dst.File("a_1.bmp")));
}

TEST_F(ConvertCommandTest, ChineseTexts) {
  const std::string a = Source("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  EXPECT_EQ(Run({"--lang", "zh", "--dest", dst.Dir(), a}), 0);
  EXPECT_EQ(out.str(), "正在处理... a.bmp\n文件转换成功\n");
  // The "--lang=zh" spelling has to work like "--lang zh". A missing destination with --no-create
  // is a failed start check, hence status 1 and not the 2 of a usage error.
  EXPECT_EQ(Run({"--lang=zh", "--no-create", "--dest=" + dst.Dir() + "nope", a}), 1);
  EXPECT_NE(err.str().find("\"" + dst.Dir() + "nope\"不存在！"), std::string::npos) << err.str();
}

TEST_F(ConvertCommandTest, SkippedFilesAreNamedWithTheReason) {
  const std::string a = Source("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  const std::string other = Source("notes.xyz", "text");
  const std::string missing = src.File("missing.bmp");
  // A repeated file is reported as skipped but does not count as a failure. If it were converted
  // twice, Auto Rename would have produced a_1.bmp, which is what the check below looks for.
  EXPECT_EQ(Run({"--dest", dst.Dir(), a, a}), 0) << "a file named twice is converted once";
  EXPECT_NE(err.str().find("skipped: " + a + ": already listed"), std::string::npos) << err.str();
  EXPECT_FALSE(Exists(dst.File("a_1.bmp")));

  EXPECT_EQ(Run({"--dest", dst.Dir(), missing, other, a}), 1);
  EXPECT_NE(err.str().find("skipped: " + missing + ": no such file"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("skipped: " + other + ": no reader for \".xyz\" files"), std::string::npos)
      << err.str();
  // The first run already took a.bmp, so this run's output is a_1.bmp. The status is 1 because two
  // of the named files were skipped, even though the third one was converted.
  EXPECT_TRUE(Exists(dst.File("a_1.bmp"))) << "the good file is still converted";

  // Nothing left: the list is empty.
  EXPECT_EQ(Run({"--dest", dst.Dir(), missing}), 1);
  EXPECT_NE(err.str().find("Please add source files"), std::string::npos) << err.str();
}

TEST_F(ConvertCommandTest, FailedFilesAreListedAndTheExitStatusIsOne) {
  // The extension gets this file into the list, so it is not skipped. It fails later, when its
  // content is read, and is therefore reported under "Error:".
  const std::string bad = Source("bad.bmp", "BM garbage");
  const std::string good = Source("good.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  EXPECT_EQ(Run({"--dest", dst.Dir(), bad, good}), 1);
  EXPECT_NE(err.str().find("Error:\n" + bad + ": BMP: "), std::string::npos) << "the reason follows the name\n"
                                                                       << err.str();
  EXPECT_FALSE(Exists(dst.File("bad.bmp")));
  EXPECT_TRUE(Exists(dst.File("good.bmp")));
}

TEST_F(ConvertCommandTest, BrightnessAndContrastTakeASignedAmount) {
  // The channels are picked to reach both ends of the range: 220 + 50 = 270 is clamped to 255, and
  // 0 - 50 is clamped to 0. With a single pixel the mean colour is the pixel itself, so contrast
  // -100, which pulls everything to the mean, changes nothing.
  const std::string a = Source("a.bmp", SolidBmp24(1, 1, Rgb(220, 100, 0)));
  struct Case {
    std::vector<std::string> opts;
    TRGB expected;
  };
  const Case cases[] = {
      {{"--brightness", "50"}, Rgb(255, 150, 50)},
      {{"--brightness", "-50"}, Rgb(170, 50, 0)},
      {{"--brightness", "0", "--contrast", "-100"}, Rgb(220, 100, 0)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.opts;
    // FileExists=0 is Replace. Under Auto Rename the second case would go to a_1.bmp and the check
    // would read the first case's result again.
    args.insert(args.end(), {"--set", "FileExists=0", "--dest", dst.Dir(), a});
    EXPECT_EQ(Run(args), 0) << err.str();
    EXPECT_EQ(TBmpFile::Parse(ReadFile(dst.File("a.bmp"))).Pixel(0, 0), c.expected) << c.opts[1];
  }
}

TEST_F(ConvertCommandTest, TemplateThenSetThenOptions) {
  // The gray value expected below is (200 * 21 + 100 * 71 + 50 * 8) div 100 = 117.
  const std::string a = Source("a.bmp", SolidBmp24(2, 2, Rgb(200, 100, 50)));
  const std::string tpl = src.File("gray.ecv");
  WriteFile(tpl, "[CONVERT]\nType=1\nColor=2\nFileExists=0\nOrPath=1\n");
  // Template: BMP, 256 grays, Replace, next to the source; --dest wins over
  // the template's folder choice.
  EXPECT_EQ(Run({"--template", tpl, "--dest", dst.Dir(), a}), 0) << err.str();
  TBmpFile f = TBmpFile::Parse(ReadFile(dst.File("a.bmp")));
  EXPECT_EQ(f.Bits, 8);
  EXPECT_EQ(f.Pixel(0, 0), Rgb(117, 117, 117));
  // The template asks for 256 grays, and --set is applied on top of it: Color=5 gives 24 bits
  // again.
  EXPECT_EQ(Run({"--template", tpl, "--set", "Color=5", "--dest", dst.Dir(), a}), 0);
  EXPECT_EQ(TBmpFile::Parse(ReadFile(dst.File("a.bmp"))).Bits, 24);
  EXPECT_FALSE(Exists(dst.File("a_1.bmp"))) << "Replace came from the template";
  // Without --dest the template's "OrPath" puts the output next to the source.
  EXPECT_EQ(Run({"--template", tpl, a}), 0) << err.str();
  // This run replaces the source itself with an 8-bit file, so it has to stay the last one in the
  // test.
  EXPECT_EQ(TBmpFile::Parse(ReadFile(a)).Bits, 8);
}

TEST_F(ConvertCommandTest, BrokenTemplatesGiveDefaultsOrNoSelection) {
  const std::string a = Source("a.bmp", SolidBmp24(2, 2, Rgb(200, 100, 50)));
  const std::string garbage = src.File("garbage.ecv");
  std::string bytes;
  // The multiplier is odd, so each stretch of 256 bytes holds every byte value once, zeros and
  // line ends included. The content is the same on each run of the test.
  for (int i = 0; i < 3000; ++i) bytes += char((i * 7919) & 0xFF);
  WriteFile(garbage, bytes);
  EXPECT_EQ(Run({"--template", garbage, "--dest", dst.Dir(), a}), 0) << err.str();
  EXPECT_EQ(TBmpFile::Parse(ReadFile(dst.File("a.bmp"))).Bits, 24) << "defaults: as original, true colour";

  const std::string odd = src.File("odd.ecv");
  // Through --set such values are usage errors. In a template they are tolerated, and the
  // conversion still runs and succeeds.
  WriteFile(odd, "[CONVERT]\nColor=99\nScale=-5\nWidth=abc\nDPIvalue=100000\n");
  EXPECT_EQ(Run({"--template", odd, "--dest", dst.Dir(), a}), 0) << err.str();
  EXPECT_TRUE(Exists(dst.File("a_1.bmp")));

  const std::string type20 = src.File("type20.ecv");
  // Type goes up to 14. A larger number leaves no format selected, which the command reports with
  // status 1 and without writing a file.
  WriteFile(type20, "[CONVERT]\nType=20\n");
  EXPECT_EQ(Run({"--template", type20, "--dest", dst.Dir(), a}), 1);
  EXPECT_NE(err.str().find("no output format selected"), std::string::npos) << err.str();
  EXPECT_FALSE(Exists(dst.File("a_2.bmp")));
}

TEST_F(ConvertCommandTest, SourceFolder) {
  const std::string a = Source("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  // Row 2 also writes ".bmp" files, so the output name collides with the source beside it and Auto
  // Rename picks a_1.bmp.
  EXPECT_EQ(Run({"--source-folder", "--set", "Type=2", a}), 0) << err.str();
  EXPECT_TRUE(Exists(src.File("a_1.bmp")));
}

TEST_F(ConvertCommandTest, TerminalAsksAndDrawsAProgressBar) {
  const std::string a = Source("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  env.Terminal = true;
  env.RealPause = false;
  std::istringstream no("n\n");
  env.In = &no;
  EXPECT_EQ(Run({"--dest", dst.Dir(), a}), 1);
  // The question goes to err, which leaves out to the summary. An answer of "n" ends with status 1
  // and no output file.
  EXPECT_NE(err.str().find("Convert files, are you sure? [y/N] "), std::string::npos) << err.str();
  EXPECT_FALSE(Exists(dst.File("a.bmp")));

  std::istringstream yes("y\n");
  env.In = &yes;
  EXPECT_EQ(Run({"--dest", dst.Dir(), a}), 0) << err.str();
  EXPECT_TRUE(Exists(dst.File("a.bmp")));
  EXPECT_NE(err.str().find("1/1 100%"), std::string::npos) << err.str();
  // On a terminal the status text is drawn beside the progress count on err, and out receives the
  // summary alone.
  EXPECT_NE(err.str().find("0/1 0%  Processing... a.bmp"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "Files convert sucessfully\n");

  // --yes answers without asking.
  std::istringstream nothing("");
  // An empty stream has no "y" to offer, so the run can succeed only if --yes keeps the question
  // from needing an answer.
  env.In = &nothing;
  EXPECT_EQ(Run({"--yes", "--dest", dst.Dir(), a}), 0);
  EXPECT_EQ(err.str().find("[y/N]"), std::string::npos);
  EXPECT_TRUE(Exists(dst.File("a_1.bmp")));

  // Replace in Chinese: the overwrite warning comes first.
  std::istringstream no2("n\n");
  env.In = &no2;
  EXPECT_EQ(Run({"--lang", "zh", "--set", "FileExists=0", "--dest", dst.Dir(), a}), 1);
  EXPECT_NE(err.str().find("文件重名处理方式是“覆盖”"), std::string::npos) << err.str();
  // The driver separates the warning and the question with "\r\n\r\n"; the command has to print
  // plain line feeds.
  EXPECT_NE(err.str().find("\n\n将要进行文件转换，确实要这样执行吗？ [y/N] "), std::string::npos) << err.str();
}

}  // namespace
}  // namespace lumora
