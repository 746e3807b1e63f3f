// The batch driver end to end: start checks and their messages in both text
// sets, the confirmation, the run's status and progress, output names,
// failures, and each per-image step checked on the BMP files a run writes.
#include "app/driver/driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "app/driver/steps.h"
#include "app_test_util.h"
#include "driver_test_util.h"
#include "image/ioparams.h"
#include "io/formats.h"

namespace lumora {
namespace {

using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;
using drivertest::MakeBmp24;
using drivertest::SolidBmp24;
using drivertest::TBmpFile;
using drivertest::TRecordingFrontEnd;

// Records the composition calls; can empty the working image to make the
// save fail.
class TFakeComposition : public TComposition {
 public:
  // One entry per call, in call order, with the arguments that matter in the text. Tests compare
  // the whole vector, so an additional call or a changed order fails too.
  std::vector<std::string> Calls;
  // Result handed back by LoadTextWatermark. With false the driver is expected to go on without
  // calling ApplyTextWatermark.
  bool TextLoads = true;
  bool EmptyTheImage = false;

  bool LoadTextWatermark(TBatchImages&, const std::string& wobjFile) override {
    Calls.push_back("load " + wobjFile);
    return TextLoads;
  }
  void RemoveWorkingObjects(TBatchImages&) override { Calls.push_back("remove objects"); }
  // The width recorded is that of the frame picture, which shows that the driver had loaded it
  // before making this call.
  void ApplyFrame(TBatchImages& images, const ConversionJob&, bool merge) override {
    Calls.push_back(std::string("frame ") + (merge ? "merge" : "layer") + " " +
                    std::to_string(images.FrameBitmap.Width()));
  }
  void ApplyImageWatermark(TBatchImages& images, const ConversionJob&, const std::string& picture,
                           bool merge) override {
    Calls.push_back("image " + picture + (merge ? " merge" : " layer"));
    // The call is recorded first, then the working image is released, so the driver reaches its
    // save with nothing to write.
    if (EmptyTheImage) images.WorkingBitmap()->FreeImage(true);
  }
  void ApplyTextWatermark(TBatchImages&, const ConversionJob&) override { Calls.push_back("text"); }
};

// Fixture for whole runs: Add() fills src and the list, the driver converts into dst, and the
// recording front end keeps what a user would have seen. A test changes job between runs, and the
// driver picks the change up at its next start.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job = ConversionJob::SettingsDefaults();
    job.DestinationFolder = dst.Dir();
    // BMP output can be taken apart by TBmpFile, so depth, size and pixels are checked without
    // going through the image library's own reader.
    job.OutputFormat = kOutBMP;
  }
  // Writes a source file and adds it to the list; returns its path.
  std::string Add(const std::string& name, const std::string& content) {
    const std::string path = src.File(name);
    WriteFile(path, content);
    // AddFiles returns how many rows it added. Content is not checked at this point: files full of
    // garbage are listed too and fail during the run.
    EXPECT_EQ(list.AddFiles({path}), 1) << name;
    return path;
  }
  TBmpFile Output(const std::string& name) { return TBmpFile::Parse(ReadFile(dst.File(name))); }
  // One file through a run; returns the output.
  TBmpFile ConvertOne(const std::string& content, const std::string& outName = "a.bmp") {
    // The source is named a.bmp whatever its content, so outName has to be given when the job
    // changes the extension or the name.
    Add("a.bmp", content);
    // srConverted says that a run took place, not that it went well. Whether the files were
    // converted is told by LastRun(), so both are checked.
    EXPECT_EQ(driver.StartConversion(), srConverted);
    EXPECT_EQ(driver.LastRun(), rrSucceeded) << driver.ErrorText();
    return Output(outName);
  }

  TempFolder src, dst;
  ConversionJob job;
  TSourceList list;
  TRecordingFrontEnd ui;
  TBatchImages images;
  // Declared last because it is built from the four members above, which C++ initialises in
  // declaration order. It sees later changes to job; SetUp() already depends on that.
  TBatchDriver driver{job, list, ui, images};
};

TRGB Rgb(int r, int g, int b) { return MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b)); }

// ---------------------------------------------------------------- start checks
TEST_F(DriverTest, StartChecksShowTheirMessageAndStopInBothLanguages) {
  struct Case {
    TLanguage lang;
    int rows;        // 0: empty list
    bool check;      // rows checked
    bool folder;     // destination exists
    TStartResult result;
    std::string text;
    std::string caption;
  };
  // A path inside the temporary folder that is never created, so the missing-folder message can be
  // compared in full.
  const std::string missing = dst.Dir() + "nope";
  const Case cases[] = {
      {lgEnglish, 0, true, true, srEmptyList, "Please add source files", "Message"},
      {lgChinese, 0, true, true, srEmptyList, "请先添加需要转换的源文件", "提示"},
      {lgEnglish, 1, false, true, srNothingChecked, "Please select files", "Message"},
      {lgChinese, 1, false, true, srNothingChecked, "请钩选需要转换的源文件", "提示"},
      {lgEnglish, 1, true, false, srFolderMissing, "\"" + missing + "\" not exists!", "Message"},
      {lgChinese, 1, true, false, srFolderMissing, "\"" + missing + "\"不存在！", "提示"},
  };
  WriteFile(src.File("a.bmp"), SolidBmp24(2, 2, Rgb(1, 2, 3)));
  // Each case gets its own list, job, front end and driver, so a box counted below cannot come
  // from an earlier case.
  for (const Case& c : cases) {
    TSourceList l;
    if (c.rows) l.AddFiles({src.File("a.bmp")});
    if (!c.check) l.SelectNone();
    ConversionJob j = job;
    j.DestinationFolder = c.folder ? dst.Dir() : missing;
    TRecordingFrontEnd fe;
    TBatchImages imgs;
    TBatchDriver d(j, l, fe, imgs);
    d.Language = c.lang;
    EXPECT_EQ(d.StartConversion(), c.result) << c.text;
    // One box means that the failed check ended the start before the confirmation. The assertion
    // also protects the Boxes[0] accesses that follow.
    ASSERT_EQ(fe.Boxes.size(), 1u) << c.text;
    EXPECT_EQ(fe.Boxes[0].Text, c.text);
    EXPECT_EQ(fe.Boxes[0].Caption, c.caption);
    EXPECT_EQ(fe.Boxes[0].Icon, miInformation);
    EXPECT_EQ(fe.Boxes[0].Buttons, mbOK);
    EXPECT_TRUE(fe.Statuses.empty()) << "no run after a failed check";
  }
  EXPECT_FALSE(Exists(dst.File("a.bmp")));
}

TEST_F(DriverTest, SourceFolderNeedsNoDestination) {
  job.UseSourceFolder = true;
  // This folder does not exist. The run can start only if the destination check is left out while
  // the source folder is in use.
  job.DestinationFolder = "/no/such/folder";
  Add("a.bmp", SolidBmp24(2, 2, Rgb(9, 9, 9)));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  // Auto Rename next to the source.
  EXPECT_TRUE(Exists(src.File("a_1.bmp")));
}

TEST_F(DriverTest, ConfirmationTextsAndAnswerNo) {
  // The table pairs both languages with both ways of treating existing files. The overwrite
  // warning belongs to the Chinese Replace text alone; in English the question is the same for
  // both modes.
  struct Case {
    TLanguage lang;
    int mode;
    std::string question;
    std::string caption;
  };
  const Case cases[] = {
      {lgEnglish, kFileExistsAutoRename, "Convert files, are you sure?", "Confirm"},
      {lgEnglish, kFileExistsReplace, "Convert files, are you sure?", "Confirm"},
      {lgChinese, kFileExistsAutoRename, "将要进行文件转换，确实要这样执行吗？", "确认"},
      {lgChinese, kFileExistsReplace,
       "文件重名处理方式是“覆盖”，原文件有可能被覆盖！\r\n如果希望保留原文件请点击按钮“否”，然后在常规选项卡中选择“自动重命名”。"
       "\r\n\r\n将要进行文件转换，确实要这样执行吗？",
       "确认"},
  };
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  for (const Case& c : cases) {
    // The front end is shared by the cases and keeps adding to its records, so they are emptied
    // before each start.
    ui.Boxes.clear();
    ui.Statuses.clear();
    ui.Answer = mrNo;
    job.FileExistsMode = c.mode;
    driver.Language = c.lang;
    EXPECT_EQ(driver.StartConversion(), srDeclined);
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Text, c.question);
    EXPECT_EQ(ui.Boxes[0].Caption, c.caption);
    EXPECT_EQ(ui.Boxes[0].Icon, miQuestion);
    EXPECT_EQ(ui.Boxes[0].Buttons, mbYesNo);
    // A declined start must not even show "Ready": the answer is taken before the run touches the
    // status line.
    EXPECT_TRUE(ui.Statuses.empty());
  }
  EXPECT_FALSE(Exists(dst.File("a.bmp")));
}

// ---------------------------------------------------------------- the run
TEST_F(DriverTest, RunShowsStatusProgressPauseAndSummary) {
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  Add("b.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  Add("c.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  // Row 1 is b.bmp. It is passed over for conversion and has no status text, but it still moves
  // the progress on.
  list.SetChecked(1, false);
  EXPECT_EQ(driver.StartConversion(), srConverted);
  // "Ready" comes first, then one text per converted file, and the empty text clears the line at
  // the end.
  EXPECT_EQ(ui.Statuses, (std::vector<std::string>{"Ready", "Processing... a.bmp", "Processing... c.bmp", ""}));
  // One call shows the panel at 0, three follow for the rows, and the last one hides it again.
  ASSERT_EQ(ui.Progress.size(), 5u);
  EXPECT_TRUE(ui.Progress[0].Shown);
  EXPECT_EQ(ui.Progress[0].Completed, 0);
  EXPECT_EQ(ui.Progress[0].Total, 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(ui.Progress[size_t(i)].Shown);
    EXPECT_EQ(ui.Progress[size_t(i)].Completed, i) << "unchecked rows count too";
  }
  EXPECT_FALSE(ui.Progress[4].Shown);
  EXPECT_EQ(ui.Progress[4].Completed, 0);
  EXPECT_EQ(ui.Pauses, std::vector<int>{1000});
  // The first box is the confirmation, so the summary is at index 1.
  ASSERT_EQ(ui.Boxes.size(), 2u);
  EXPECT_EQ(ui.Boxes[1].Text, "Files convert sucessfully");
  EXPECT_EQ(ui.Boxes[1].Caption, "Message");
  EXPECT_EQ(ui.Boxes[1].Icon, miInformation);
  EXPECT_TRUE(Exists(dst.File("a.bmp")));
  EXPECT_FALSE(Exists(dst.File("b.bmp")));
  EXPECT_TRUE(Exists(dst.File("c.bmp")));
  EXPECT_EQ(driver.WrittenPaths(), (std::vector<std::string>{dst.File("a.bmp"), dst.File("c.bmp")}));
}

TEST_F(DriverTest, ChineseRunTexts) {
  driver.Language = lgChinese;
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(ui.Statuses, (std::vector<std::string>{"准备", "正在处理... a.bmp", ""}));
  EXPECT_EQ(ui.Boxes.back().Text, "文件转换成功");
  EXPECT_EQ(ui.Boxes.back().Caption, "提示");
}

TEST_F(DriverTest, FailureSummaryListsEveryFailedSourceAndTheRunGoesOn) {
  const std::string vanished = Add("gone.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  const std::string corrupt = Add("bad.bmp", "BM this is not a bitmap at all");
  // The pixels take 40 * 40 * 3 = 4800 bytes. Half of the file still holds the header and part of
  // the rows, so decoding begins properly and then runs out of data.
  const std::string whole = SolidBmp24(40, 40, Rgb(1, 2, 3));
  const std::string truncated = Add("cut.bmp", whole.substr(0, whole.size() / 2));
  Add("good.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  // Removed after it was listed. The driver meets the missing file during the run, not while the
  // list is being built.
  std::filesystem::remove(vanished);
  // Replace mode: an older output of the corrupt source must stay as it is.
  job.FileExistsMode = kFileExistsReplace;
  WriteFile(dst.File("bad.bmp"), "older file");
  // Both languages run over the same files. Replace mode lets the second round write good.bmp
  // again instead of good_1.bmp.
  for (TLanguage lang : {lgEnglish, lgChinese}) {
    ui.Boxes.clear();
    driver.Language = lang;
    EXPECT_EQ(driver.StartConversion(), srConverted);
    EXPECT_EQ(driver.LastRun(), rrFailed);
    // Failures are kept in list order, and a failure does not keep the later good.bmp from being
    // converted.
    EXPECT_EQ(driver.FailedPaths(), (std::vector<std::string>{vanished, corrupt, truncated}));
    ASSERT_EQ(ui.Boxes.size(), 2u);
    // The two decoder reasons are taken from the driver, so this comparison fixes the layout of
    // the summary: heading, then "path: reason" on lines separated by "\r\n". The content of the
    // reasons is checked more loosely below.
    const std::string head = lang == lgEnglish ? "Error:" : "文件转换错误:";
    EXPECT_EQ(ui.Boxes[1].Text, head + "\r\n" + vanished + ": no such file\r\n" + corrupt + ": " +
                                    driver.FailureReasons()[1] + "\r\n" + truncated + ": " + driver.FailureReasons()[2]);
    EXPECT_NE(driver.FailureReasons()[1].find("BMP"), std::string::npos);
    EXPECT_NE(driver.FailureReasons()[2].find("truncated"), std::string::npos);
    EXPECT_EQ(ui.Boxes[1].Caption, lang == lgEnglish ? "Error" : "错误");
    EXPECT_EQ(ui.Boxes[1].Icon, miError);
  }
  EXPECT_TRUE(TBmpFile::Parse(ReadFile(dst.File("good.bmp"))).Valid);
  // The old output survives because nothing is written for a source that could not be read, even
  // in Replace mode.
  EXPECT_EQ(ReadFile(dst.File("bad.bmp")), "older file");
  EXPECT_FALSE(Exists(dst.File("gone.bmp")));
  EXPECT_FALSE(Exists(dst.File("cut.bmp"))) << "nothing is written for a partly decoded file";
}

TEST_F(DriverTest, EveryCheckedFileVanished) {
  const std::string a = Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  const std::string b = Add("b.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  std::filesystem::remove(a);
  std::filesystem::remove(b);
  // A run in which every file fails still counts as a run, so the start result stays srConverted
  // and the failures appear in the last box.
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(ui.Boxes.back().Text, "Error:\r\n" + a + ": no such file\r\n" + b + ": no such file");
}

TEST_F(DriverTest, NoOutputFormatEndsAtOnceWithoutMessage) {
  // -1 stands for no selected row. It does not stop the start checks or the confirmation; the run
  // itself ends with rrNoFormat.
  job.OutputFormat = -1;
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.LastRun(), rrNoFormat);
  EXPECT_EQ(ui.Boxes.size(), 1u) << "only the confirmation";
  ASSERT_FALSE(ui.Progress.empty());
  EXPECT_FALSE(ui.Progress.back().Shown) << "the panel does not stay up";
  EXPECT_FALSE(Exists(dst.File("a.bmp")));
}

TEST_F(DriverTest, RunIsNotReentrant) {
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  std::vector<TStartResult> inner;
  // The front end calls this when the driver lets it handle events in the middle of a run, as when
  // a user presses the start button again.
  ui.OnProcess = [&] { inner.push_back(driver.StartConversion()); };
  EXPECT_EQ(driver.StartConversion(), srConverted);
  // Without this check the loop below would pass on an empty vector, that is, if no event had been
  // handled during the run.
  ASSERT_FALSE(inner.empty());
  for (TStartResult r : inner) EXPECT_EQ(r, srBusy);
  // The refused inner starts must not leave the driver marked as busy once the outer run has
  // ended.
  EXPECT_FALSE(driver.Running());
}

TEST_F(DriverTest, OptionsChangedDuringTheRunApplyFromTheNextFile) {
  // In this process, one file at a time: the options a worker process converts with are those of the start of the run.
  job.Isolation = false;
  Add("a.bmp", SolidBmp24(2, 2, Rgb(200, 100, 50)));
  Add("b.bmp", SolidBmp24(2, 2, Rgb(200, 100, 50)));
  // The first file is converted with this mode. The callback then changes the same job object
  // while the run is under way.
  job.ColorMode = kColorTrue;
  // The status of b.bmp is shown (and events handled) before b is read.
  ui.OnProcess = [&] {
    if (!ui.Statuses.empty() && ui.Statuses.back() == "Processing... b.bmp") job.ColorMode = kColorGray256;
  };
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(Output("a.bmp").Bits, 24);
  EXPECT_EQ(Output("b.bmp").Bits, 8);
}

TEST_F(DriverTest, DestinationGoesToTheTopOfTheHistory) {
  std::vector<std::string> history = {"/x/", "/y/"};
  // The driver works on the caller's vector through this pointer. The folder used by the run is
  // inserted at the front and the older entries keep their order.
  driver.DestinationHistory = &history;
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(history, (std::vector<std::string>{dst.Dir(), "/x/", "/y/"}));
  EXPECT_EQ(job.DestinationFolder, dst.Dir());
}

TEST_F(DriverTest, JobsFromBrokenSettingsFilesRunWithoutHarm) {
  // Out-of-range values read from a settings file leave lists without a
  // selection or take defaults; the run copes with every one of them.
  Add("a.bmp", SolidBmp24(6, 4, Rgb(10, 20, 30)));
  // The result defaults to rrSucceeded, so the cases name a result just where the run is expected
  // to fail or to find no format.
  struct Case {
    std::string ini;
    std::string output;  // "" when nothing is written
    TRunResult result = rrSucceeded;
  };
  std::string garbage;
  // As 131 is odd, each 256 consecutive bytes contain every byte value once. The file has no
  // usable settings, and the defaults apply.
  for (int i = 0; i < 2000; ++i) garbage += char((i * 131 + 7) & 0xFF);
  const Case cases[] = {
      {garbage, "a.bmp"},  // all defaults: as original
      {"[CONVERT]\nType=1\nColor=77\nJPEG_Com=-3\nRotate90=1\nRotateIdx=9\nResize=1\nFilter=99\n"
       "ResizeCut=8\nScale=0\nWidth=-4\nUseScale=0\nDPI=1\nDPIvalue=0\nFileExists=5\n",
       "a.bmp"},
      {"[CONVERT]\nType=4\nPNG_Com=44\nResize=1\nUseScale=0\nWidth=900\nHeight=x\nFilter=0\n"
       "ResizeCut=1\n",
       "a.png"},
      // Width clamped to a million: stretching 6 x 4 to that width would
      // make a 1000000 x 666667 image; the file is refused, not written.
      {"[CONVERT]\nType=4\nResize=1\nUseScale=0\nWidth=999999999\nHeight=480\nFilter=0\nResizeCut=1\n", "",
       rrFailed},
      {"[CONVERT]\nType=1\nResize=1\nScale=10000\nUseScale=1\nRotate90=1\n", "a.bmp"},
      {"[CONVERT]\nType=20\n", "", rrNoFormat},
  };
  for (const Case& c : cases) {
    // A new folder per case keeps the expected names free. With a shared one, Auto Rename would
    // move the second a.bmp to a_1.bmp.
    TempFolder out;
    WriteFile(out.File("Convert.ini"), c.ini);
    TConvertSettings s;
    ReadConvertIni(out.File("Convert.ini"), s, 0, out.Dir());
    ConversionJob j = s.Job;
    // The ini texts name no destination, so it is set by hand after reading.
    j.DestinationFolder = out.Dir();
    TRecordingFrontEnd fe;
    // The list and the working images are shared by the cases. A refused or unusual image in one
    // case must therefore not disturb the case after it.
    TBatchDriver d(j, list, fe, images);
    EXPECT_EQ(d.StartConversion(), srConverted);
    EXPECT_EQ(d.LastRun(), c.result) << c.ini << d.ErrorText();
    if (c.output.empty()) {
      // Neither name that the other cases produce may appear when the run fails or has no format.
      EXPECT_FALSE(Exists(out.File("a.png")));
      EXPECT_FALSE(Exists(out.File("a.bmp")));
    } else {
      EXPECT_TRUE(Exists(out.File(c.output))) << c.output;
    }
  }
}

// ---------------------------------------------------------------- output names
TEST_F(DriverTest, AutoRenameTakesTheFirstFreeName) {
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  // The taken name holds plain text, so the last check can tell that Auto Rename left the file
  // alone. The first run then writes a_1.bmp, and the second finds both names used and writes
  // a_2.bmp.
  WriteFile(dst.File("a.bmp"), "taken");
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_TRUE(TBmpFile::Parse(ReadFile(dst.File("a_1.bmp"))).Valid);
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_TRUE(TBmpFile::Parse(ReadFile(dst.File("a_2.bmp"))).Valid);
  EXPECT_EQ(ReadFile(dst.File("a.bmp")), "taken");
}

TEST_F(DriverTest, AutoRenameToPng) {
  // Writers may be absent from a build, in which case the test is skipped instead of failing.
  if (!drivertest::CanWrite(ioPNG)) GTEST_SKIP() << "no PNG writer";
  job.OutputFormat = kOutPNG;
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  WriteFile(dst.File("a.png"), "taken");
  WriteFile(dst.File("a_1.png"), "taken");
  EXPECT_EQ(driver.StartConversion(), srConverted);
  // A PNG file starts with one non-text byte followed by the letters "PNG", hence the offset of 1.
  EXPECT_EQ(ReadFile(dst.File("a_2.png")).substr(1, 3), "PNG");
}

TEST_F(DriverTest, ReplaceOverwrites) {
  job.FileExistsMode = kFileExistsReplace;
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  WriteFile(dst.File("a.bmp"), "old");
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.LastRun(), rrSucceeded);
  EXPECT_EQ(Output("a.bmp").Pixel(0, 0), Rgb(1, 2, 3));
  EXPECT_FALSE(Exists(dst.File("a_1.bmp")));
}

TEST_F(DriverTest, ReplaceOverTheSourceItself) {
  job.FileExistsMode = kFileExistsReplace;
  job.UseSourceFolder = true;
  // The gray mode changes the depth from 24 to 8 bits, so the check can tell a rewritten file from
  // the untouched source.
  job.ColorMode = kColorGray256;
  // Source and output are the same path here. The image has to be read completely before the file
  // is written over.
  const std::string a = Add("a.bmp", SolidBmp24(3, 2, Rgb(200, 100, 50)));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  const TBmpFile f = TBmpFile::Parse(ReadFile(a));
  EXPECT_EQ(f.Bits, 8);
  EXPECT_EQ(f.Pixel(2, 1), Rgb(117, 117, 117));
}

TEST_F(DriverTest, OutputNamesFollowTheRow) {
  // Row 0 keeps the source's extension as written; row 2 (WBMP) writes
  // ".bmp" files with the BMP writer.
  Add("UP.BMP", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  // "As original" takes the extension over unchanged, upper case included, whereas a fixed row
  // brings its own lower-case one.
  job.OutputFormat = kOutAsOriginal;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_TRUE(TBmpFile::Parse(ReadFile(dst.File("UP.BMP"))).Valid);
  job.OutputFormat = kOutWBMP;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_TRUE(TBmpFile::Parse(ReadFile(dst.File("UP.bmp"))).Valid);
}

TEST_F(DriverTest, FoldersAreJoinedWithSlashAndDotsInFoldersAreNotExtensions) {
  // The folder name contains a dot. Looking for the extension in the whole path could put the
  // number in the wrong place; it has to go before the final ".bmp" of the file name, giving
  // my.photo_1.bmp.
  const std::string folder = dst.Dir() + "out.v2";
  std::filesystem::create_directory(folder);
  job.DestinationFolder = folder;  // no trailing "/"
  Add("my.photo.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  WriteFile(folder + "/my.photo.bmp", "taken");
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_TRUE(Exists(folder + "/my.photo_1.bmp"));
  EXPECT_EQ(driver.WrittenPaths(), std::vector<std::string>{folder + "/my.photo_1.bmp"});
}

// ---------------------------------------------------------------- save failures
TEST_F(DriverTest, FailedSaveOverAnExistingFileIsAFailure) {
  TFakeComposition comp;
  // The image watermark step empties the working image, which makes the save fail after the source
  // was read without trouble. The recorded calls are not looked at, so this test can leave the
  // isolation setting as it is.
  comp.EmptyTheImage = true;
  driver.Composition = &comp;
  const std::string mark = src.File("mark.bmp");
  // The picture has to exist. For a missing watermark file the driver skips the step, and the
  // image would never be emptied.
  WriteFile(mark, SolidBmp24(2, 2, Rgb(0, 0, 0)));
  job.Watermark = true;
  job.WatermarkType = kWatermarkImage;
  job.WatermarkFile = mark;
  job.FileExistsMode = kFileExistsReplace;
  const std::string a = Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  WriteFile(dst.File("a.bmp"), "old");
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.LastRun(), rrFailed);
  EXPECT_EQ(driver.FailedPaths(), std::vector<std::string>{a});
  // A failed save must leave the file it was meant to replace with its old content.
  EXPECT_EQ(ReadFile(dst.File("a.bmp")), "old");
}

TEST_F(DriverTest, FormatWithoutWriterIsReported) {
  // Any output row whose format has no writer (yet) leaves no file.
  int row = -1;
  // The search starts behind the "as original" row and goes from the row to its extension and from
  // there to the file type. It stops at the first type that cannot be written.
  for (int r = kOutBMP; r < kOutputFormatCount && row < 0; ++r)
    if (!drivertest::CanWrite(OutputFileType(OutputExtension(r, "")))) row = r;
  if (row < 0) GTEST_SKIP() << "every output format has a writer";
  job.OutputFormat = row;
  const std::string a = Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.FailedPaths(), std::vector<std::string>{a});
  EXPECT_FALSE(Exists(dst.File("a" + OutputExtension(row, ""))));
}

// ---------------------------------------------------------------- composition hooks
TEST_F(DriverTest, FrameAndWatermarkHooks) {
  // In this process, one file at a time: the calls are recorded in this process.
  job.Isolation = false;
  TFakeComposition comp;
  driver.Composition = &comp;
  // The text watermark is loaded from "Wobj.w" in this folder, as the recorded "load" entries
  // show.
  driver.DataFolder = src.Dir();
  const std::string framePic = src.File("frame.bmp");
  WriteFile(framePic, SolidBmp24(7, 5, Rgb(255, 0, 0)));
  // FrameIndex 0 selects the single entry. Its picture is 7 pixels wide, which is the number that
  // ApplyFrame records.
  std::vector<TFrameEntry> frames = {{"Red", framePic}};
  driver.Frames = &frames;
  job.Frame = true;
  job.FrameIndex = 0;
  job.Watermark = true;
  job.WatermarkType = kWatermarkImage;
  job.WatermarkFile = src.File("missing-mark.bmp");
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(comp.Calls, (std::vector<std::string>{"remove objects", "frame merge 7"}))
      << "a missing watermark file means no watermark and no error";
  EXPECT_EQ(driver.LastRun(), rrSucceeded);

  comp.Calls.clear();
  job.WatermarkType = kWatermarkText;
  // The load is tried and fails, so "text" must be missing from the calls while the frame is still
  // applied.
  comp.TextLoads = false;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(comp.Calls, (std::vector<std::string>{"load " + src.Dir() + "Wobj.w", "remove objects", "frame merge 7"}));

  comp.Calls.clear();
  comp.TextLoads = true;
  job.Frame = false;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  // The text objects are loaded before the old ones are removed from the image, and the watermark
  // itself is applied last.
  EXPECT_EQ(comp.Calls, (std::vector<std::string>{"load " + src.Dir() + "Wobj.w", "remove objects", "text"}));

  // PSD output keeps the frame and the image watermark as layers.
  comp.Calls.clear();
  job.Frame = true;
  job.WatermarkType = kWatermarkImage;
  job.WatermarkFile = framePic;
  job.OutputFormat = kOutPSD;
  // The result is not checked: the hooks run before the save, so their order can be tested even
  // where PSD cannot be written.
  driver.StartConversion();
  EXPECT_EQ(comp.Calls,
            (std::vector<std::string>{"remove objects", "frame layer 7", "image " + framePic + " layer"}));
}

// ---------------------------------------------------------------- colour mode
TEST_F(DriverTest, ColourModesWriteTheirDepthAndPixels) {
  // Two colours side by side: (200, 100, 50) and white.
  auto pic = [](int x, int) { return x < 2 ? Rgb(200, 100, 50) : Rgb(255, 255, 255); };
  // The picture has two colours, which fit into a palette of 16 or 256, so both palette modes must
  // reproduce them exactly.
  struct Case {
    int mode;
    int bits;
    TRGB left, right;
  };
  // Gray: L = (200 * 21 + 100 * 71 + 50 * 8) div 100 = 117; 16 shades of a
  // gray image are the levels 0, 16, ..., 240 (117 -> 112, white -> 240).
  const Case cases[] = {
      {kColorGray16, 4, Rgb(112, 112, 112), Rgb(240, 240, 240)},
      {kColorGray256, 8, Rgb(117, 117, 117), Rgb(255, 255, 255)},
      {kColor16, 4, Rgb(200, 100, 50), Rgb(255, 255, 255)},
      {kColor256, 8, Rgb(200, 100, 50), Rgb(255, 255, 255)},
      {kColorTrue, 24, Rgb(200, 100, 50), Rgb(255, 255, 255)},
      {kColor32, 32, Rgb(200, 100, 50), Rgb(255, 255, 255)},
  };
  Add("a.bmp", MakeBmp24(4, 3, pic));
  // Each mode overwrites a.bmp, so the output read in the loop belongs to the mode just run.
  job.FileExistsMode = kFileExistsReplace;
  for (const Case& c : cases) {
    job.ColorMode = c.mode;
    EXPECT_EQ(driver.StartConversion(), srConverted);
    const TBmpFile f = Output("a.bmp");
    ASSERT_TRUE(f.Valid) << c.mode;
    EXPECT_EQ(f.Bits, c.bits) << c.mode;
    EXPECT_EQ(f.Pixel(0, 2), c.left) << c.mode;
    EXPECT_EQ(f.Pixel(3, 0), c.right) << c.mode;
    // A 32-bit BMP carries a fourth byte per pixel. It has to be 255 for each pixel, since other
    // values could be read as transparency.
    if (c.mode == kColor32) {
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(f.Fourth(x, y), 255);
    }
  }
}

TEST_F(DriverTest, BlackAndWhiteKeepsBlackAndWhite) {
  job.ColorMode = kColorBW;
  // Black and white alternate from pixel to pixel, so any blending with a neighbour during the
  // reduction to 1 bit would show at once.
  const TBmpFile f = ConvertOne(MakeBmp24(8, 2, [](int x, int) { return x % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0); }));
  ASSERT_TRUE(f.Valid);
  EXPECT_EQ(f.Bits, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(f.Pixel(x, y), x % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0)) << x;
}

// ---------------------------------------------------------------- rotation
TEST_F(DriverTest, RotationTurnsTheImage) {
  // 3 x 2 with a distinct colour per pixel.
  auto pic = [](int x, int y) { return Rgb(10 + x, 20 + y, 30); };
  // Each pixel has its own colour, so a mirrored result or a turn in the wrong direction cannot
  // pass as the right one.
  Add("a.bmp", MakeBmp24(3, 2, pic));
  job.FileExistsMode = kFileExistsReplace;
  job.Rotate = true;
  struct Case {
    int index;
    int w, h;
    // Gives the colour expected at an output position in terms of the source. For kRotate90,
    // output (0, 0) is pic(2, 0), the top right source pixel; for kRotateMinus90 it is pic(0, 1),
    // the bottom left one.
    std::function<TRGB(int, int)> expected;
  };
  const Case cases[] = {
      // 90 counter-clockwise: out(x, y) = in(W - 1 - y, x).
      {kRotate90, 2, 3, [&](int x, int y) { return pic(2 - y, x); }},
      // -90 (clockwise): out(x, y) = in(y, H - 1 - x).
      {kRotateMinus90, 2, 3, [&](int x, int y) { return pic(y, 1 - x); }},
      {kRotate180, 3, 2, [&](int x, int y) { return pic(2 - x, 1 - y); }},
  };
  for (const Case& c : cases) {
    job.RotateIndex = c.index;
    EXPECT_EQ(driver.StartConversion(), srConverted);
    const TBmpFile f = Output("a.bmp");
    // The sizes are asserted first so that the pixel loops stay inside the image that was read.
    ASSERT_EQ(f.Width, c.w) << c.index;
    ASSERT_EQ(f.Height, c.h) << c.index;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) EXPECT_EQ(f.Pixel(x, y), c.expected(x, y)) << c.index << " " << x << "," << y;
  }
}

// ---------------------------------------------------------------- resize
TEST_F(DriverTest, ResizeByScaleRoundsHalfToEven) {
  job.Resize = true;
  job.ResizeByScale = true;
  job.ScalePercent = 50;
  job.Filter = 5;  // Lanczos
  const TBmpFile f = ConvertOne(SolidBmp24(801, 4, Rgb(40, 80, 120)));
  EXPECT_EQ(f.Width, 400);  // round(400.5) = 400
  ASSERT_GE(f.Height, 1);
  // Resampling a single-colour image must give that colour back; filter weights that do not add up
  // to one would shift it.
  EXPECT_EQ(f.Pixel(123, 0), Rgb(40, 80, 120));
}

TEST_F(DriverTest, ResizeByScaleScalesEachSideAndKeepsAtLeastOnePixel) {
  job.Resize = true;
  job.ResizeByScale = true;
  job.Filter = 5;
  job.FileExistsMode = kFileExistsReplace;
  // Source size, percentage and expected size. 15 at 10 percent is 1.5 and rounds to 2; 1 at 50
  // percent is 0.5, rounds to the even 0 and is raised to 1; 3 at 10 percent is 0.3 and ends as 1
  // too.
  struct Case {
    int w, h, percent, ew, eh;
  };
  // A narrow picture: the height is the percentage of the height, not the
  // one that follows from the rounded width (133); a width rounding to 0 is
  // 1, not "keep the size".
  const Case cases[] = {{15, 1000, 10, 2, 100}, {1, 40, 50, 1, 20}, {3, 3, 10, 1, 1}, {801, 4, 50, 400, 2}};
  for (const Case& c : cases) {
    // The listed file gets new content for each case. The row is added in the first round and
    // kept, since the run reads the file again each time.
    WriteFile(src.File("a.bmp"), SolidBmp24(c.w, c.h, Rgb(40, 80, 120)));
    if (list.Empty()) list.AddFiles({src.File("a.bmp")});
    job.ScalePercent = c.percent;
    EXPECT_EQ(driver.StartConversion(), srConverted);
    EXPECT_EQ(driver.LastRun(), rrSucceeded) << driver.ErrorText();
    const TBmpFile f = Output("a.bmp");
    EXPECT_EQ(f.Width, c.ew) << c.w << " x " << c.h << " at " << c.percent;
    EXPECT_EQ(f.Height, c.eh) << c.w << " x " << c.h << " at " << c.percent;
  }
}

TEST_F(DriverTest, RotationThenScaleUsesTheSwappedWidth) {
  job.Rotate = true;
  job.RotateIndex = kRotate90;
  // A quarter turn makes the 300 x 200 source 200 x 300, and half of that is the 100 x 150
  // expected below.
  job.Resize = true;
  job.ScalePercent = 50;
  job.Filter = 8;
  const TBmpFile f = ConvertOne(SolidBmp24(300, 200, Rgb(40, 80, 120)));
  EXPECT_EQ(f.Width, 100);  // round(200 * 50 / 100)
  EXPECT_EQ(f.Height, 150);
}

TEST_F(DriverTest, FilterNoneSelectedMeansNoResizing) {
  job.Resize = true;
  job.ScalePercent = 50;
  // No filter is selected. The size then stays as it is although resizing is switched on, and the
  // run still succeeds.
  job.Filter = -1;
  const TBmpFile f = ConvertOne(SolidBmp24(10, 4, Rgb(40, 80, 120)));
  EXPECT_EQ(f.Width, 10);
  EXPECT_EQ(f.Height, 4);
}

TEST_F(DriverTest, GivenSizeModes) {
  // 100 x 50, a 1-pixel red column at x = 10 and the rest gray, into 80 x 80.
  auto pic = [](int x, int) { return x == 10 ? Rgb(255, 0, 0) : Rgb(90, 90, 90); };
  Add("a.bmp", MakeBmp24(100, 50, pic));
  job.FileExistsMode = kFileExistsReplace;
  job.Resize = true;
  job.ResizeByScale = false;
  job.TargetWidth = 80;
  job.TargetHeight = 80;
  // 0 is a real filter choice; the value for no selection is -1, which would switch the resizing
  // off.
  job.Filter = 0;
  struct Case {
    int mode;
    bool fill;
    int w, h;
    int bandRows;  // white rows added at the top and the bottom
  };
  // Cutting leaves the height at 50, so filling to 80 adds (80 - 50) / 2 = 15 rows on each side.
  // Fitting scales by 80 / 100, which makes the height 40 and the bands (80 - 40) / 2 = 20 rows.
  const Case cases[] = {
      {kSizeStretch, false, 80, 80, 0},
      // Wider than the target: height 80 (160 x 80), then cut to 80 x 80.
      {kSizeStretchAndCut, false, 80, 80, 0},
      {kSizeCut, false, 80, 50, 0},
      {kSizeCut, true, 80, 80, 15},
      // Fit: width 80 (80 x 40); with fill centred on 80 x 80.
      {kSizeFit, false, 80, 40, 0},
      {kSizeFit, true, 80, 80, 20},
  };
  for (const Case& c : cases) {
    job.SizeMode = c.mode;
    job.FillAddedAreas = c.fill;
    EXPECT_EQ(driver.StartConversion(), srConverted);
    const TBmpFile f = Output("a.bmp");
    ASSERT_EQ(f.Width, c.w) << c.mode << c.fill;
    ASSERT_EQ(f.Height, c.h) << c.mode << c.fill;
    // Checked from both edges inwards, so a picture that is not centred fails even if the total
    // number of added rows is right.
    for (int y = 0; y < c.bandRows; ++y) {
      EXPECT_EQ(f.Pixel(40, y), Rgb(255, 255, 255)) << c.mode << " row " << y;
      EXPECT_EQ(f.Pixel(40, c.h - 1 - y), Rgb(255, 255, 255)) << c.mode << " row " << y;
    }
    EXPECT_EQ(f.Pixel(40, c.h / 2), Rgb(90, 90, 90)) << c.mode;
    // The crop starts at (100 - 80) / 2 = 10, exactly on the red column. Gray at output column 1
    // shows that the column was neither shifted nor widened.
    if (c.mode == kSizeCut) {
      // Centred crop: output column x is source column x + 10.
      EXPECT_EQ(f.Pixel(0, c.h / 2), Rgb(255, 0, 0));
      EXPECT_EQ(f.Pixel(1, c.h / 2), Rgb(90, 90, 90));
    }
  }
}

// ---------------------------------------------------------------- tone
TEST_F(DriverTest, BrightnessAndContrast) {
  // Brightness is added to each channel and clamped to 0..255. Contrast scales the distance of
  // each channel from its mean over the image.
  struct Case {
    int bMode, bValue, cMode, cValue;
    TRGB left, right;
  };
  // Left (220, 100, 0), right (20, 100, 200): means (120, 100, 100).
  const Case cases[] = {
      {kToneIncrease, 50, kToneNoChange, 0, Rgb(255, 150, 50), Rgb(70, 150, 250)},
      {kToneDecrease, 50, kToneNoChange, 0, Rgb(170, 50, 0), Rgb(0, 50, 150)},
      // Contrast 10: factor 2 around the mean.
      {kToneNoChange, 0, kToneIncrease, 10, Rgb(255, 100, 0), Rgb(0, 100, 255)},
      // Contrast -100: factor 0, every pixel the mean colour.
      {kToneNoChange, 0, kToneDecrease, 100, Rgb(120, 100, 100), Rgb(120, 100, 100)},
  };
  Add("a.bmp", MakeBmp24(2, 1, [](int x, int) { return x == 0 ? Rgb(220, 100, 0) : Rgb(20, 100, 200); }));
  job.FileExistsMode = kFileExistsReplace;
  // Contrast 10 traced for the left pixel: red 120 + 2 * (220 - 120) = 320 becomes 255, green
  // stays at its mean of 100, and blue 100 + 2 * (0 - 100) = -100 becomes 0.
  for (const Case& c : cases) {
    job.BrightnessMode = c.bMode;
    job.BrightnessValue = c.bValue;
    job.ContrastMode = c.cMode;
    job.ContrastValue = c.cValue;
    EXPECT_EQ(driver.StartConversion(), srConverted);
    const TBmpFile f = Output("a.bmp");
    EXPECT_EQ(f.Pixel(0, 0), c.left) << c.bMode << " " << c.cMode;
    EXPECT_EQ(f.Pixel(1, 0), c.right) << c.bMode << " " << c.cMode;
  }
}

// ---------------------------------------------------------------- resolution
TEST_F(DriverTest, ResolutionIsSetOrKeptFromTheSource) {
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));  // 2835 pixels per metre = 72 DPI
  job.FileExistsMode = kFileExistsReplace;
  // SetDpi has not been switched on yet, so the resolution of the source has to arrive in the
  // output unchanged.
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(Output("a.bmp").XPelsPerMeter, 2835u);
  job.SetDpi = true;
  job.Dpi = 150;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  const TBmpFile f = Output("a.bmp");
  EXPECT_EQ(f.XPelsPerMeter, 5906u);  // round(150 / 2.54 * 100)
  EXPECT_EQ(f.YPelsPerMeter, 5906u);
}

// ---------------------------------------------------------------- parameters
TEST_F(DriverTest, FormatParametersOnlyWhileTheirBoxIsShown) {
  // In this process, one file at a time: the working parameters are looked at in this process.
  job.Isolation = false;
  // TIFF row: PACKBITS (index 6) passes code 8, whether or not the file can
  // be written.
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  job.OutputFormat = kOutTIF;
  job.TiffCompressionIndex = 6;
  // Results are not checked in this test. The parameters are set before the save and can be read
  // from the working image's IO object afterwards.
  driver.StartConversion();
  EXPECT_EQ(images.WorkingIO.Params().TiffCompression, 8);
  job.OutputFormat = kOutPNG;
  job.PngCompressionIndex = 2;
  driver.StartConversion();
  EXPECT_EQ(images.WorkingIO.Params().PngCompression, 2);
  job.OutputFormat = kOutJPEG;
  job.JpegQualityIndex = 2;
  driver.StartConversion();
  // Quality index 2 is passed on as the quality value 20.
  EXPECT_EQ(images.WorkingIO.Params().JpegQuality, 20);
  // Row 0 and other rows leave the last values set.
  job.OutputFormat = kOutBMP;
  // Both indexes now differ from those used above, so a BMP run that passed them on would change
  // the stored values.
  job.JpegQualityIndex = 10;
  job.TiffCompressionIndex = 0;
  driver.StartConversion();
  EXPECT_EQ(images.WorkingIO.Params().JpegQuality, 20);
  EXPECT_EQ(images.WorkingIO.Params().TiffCompression, 8);
  EXPECT_EQ(images.WorkingIO.Params().PngCompression, 2);
}

TEST_F(DriverTest, JpegColourSpaceFollowsTheColourMode) {
  // In this process, one file at a time: the working parameters are looked at in this process.
  job.Isolation = false;
  Add("a.bmp", SolidBmp24(2, 2, Rgb(1, 2, 3)));
  // A gray mode must select colour space 1 and a colour mode 2. The second run shows that the
  // value is set anew and does not stick from the gray run.
  job.OutputFormat = kOutJPEG;
  job.ColorMode = kColorGray256;
  driver.StartConversion();
  EXPECT_EQ(images.WorkingIO.Params().JpegColorSpace, 1);
  job.ColorMode = kColor16;
  driver.StartConversion();
  EXPECT_EQ(images.WorkingIO.Params().JpegColorSpace, 2);
}

TEST_F(DriverTest, KeepExifCopiesTheSourceExifIntoAJpegOutput) {
  if (!drivertest::CanRead(ioJPEG) || !drivertest::CanWrite(ioJPEG)) GTEST_SKIP() << "no JPEG codec";
  // A JPEG source with an EXIF block naming the camera.
  {
    TIEBitmap bmp(8, 8, ie24RGB);
    bmp.Fill(0);
    // The IO object works on bmp and carries the parameters for saving, so the EXIF fields have to
    // be set on it before SaveToFile.
    TImageIO io(&bmp);
    io.Params().ExifPresent = true;
    io.Params().ExifMake = "Lumora Test Camera";
    io.SaveToFile(src.File("photo.jpg"));
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  ASSERT_EQ(list.AddFiles({src.File("photo.jpg")}), 1);
  job.OutputFormat = kOutJPEG;
  // Reads the written file back with a fresh bitmap and IO object, so nothing left over from the
  // conversion can pass for EXIF data in the file.
  auto makeOf = [](const std::string& path) {
    TIEBitmap bmp;
    TImageIO io(&bmp);
    io.LoadFromFile(path);
    return io.Params().ExifPresent ? io.Params().ExifMake : std::string("(no EXIF)");
  };
  job.KeepExif = false;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(makeOf(dst.File("photo.jpg")), "(no EXIF)");
  job.KeepExif = true;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.LastRun(), rrSucceeded);
  // The first run took photo.jpg, so the output with the EXIF block is photo_1.jpg.
  EXPECT_EQ(makeOf(dst.File("photo_1.jpg")), "Lumora Test Camera");
  // Only JPEG to JPEG.
  job.OutputFormat = kOutBMP;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_TRUE(TBmpFile::Parse(ReadFile(dst.File("photo.bmp"))).Valid);
}

// ---------------------------------------------------------------- GIF and ICO sources
// A GIF of solid 4 x 2 frames, one palette index per frame (global palette of
// four colours), coded with a clear code before every pair of pixels so the
// code width stays at 3 bits.
std::string MakeGif(const std::vector<int>& frameIndexes, const TRGB palette[4], int delay) {
  std::string g = "GIF89a";
  // GIF stores its 16-bit numbers with the low byte first.
  auto put16 = [&](int v) {
    g += char(v & 0xFF);
    g += char((v >> 8) & 0xFF);
  };
  put16(4);
  put16(2);
  g += char(0x81);  // global table of 4 entries
  g += char(0);
  g += char(0);
  for (int i = 0; i < 4; ++i) {
    g += char(palette[i].r);
    g += char(palette[i].g);
    g += char(palette[i].b);
  }
  for (int index : frameIndexes) {
    // Graphic control extension with four data bytes: the flags, the delay in two bytes and a
    // transparent index that the flags leave unused. A zero byte closes the block.
    g += "\x21\xF9\x04";
    g += char(0x04);  // disposal 1 (keep)
    put16(delay);
    g += char(0);
    g += char(0);
    // The comma starts the image descriptor: position 0, 0, size 4 x 2, and a flag byte of 0 for
    // no local palette, so the frame uses the global one.
    g += ',';
    put16(0);
    put16(0);
    put16(4);
    put16(2);
    g += char(0);
    g += char(2);  // minimum code size
    // Codes: (clear, p, p) x 4, end; 3 bits each, least significant first.
    std::vector<int> codes;
    // With a minimum code size of 2 the clear code is 4 and the end code 5. Two pixels after a
    // clear add at most one table entry, number 6, which still fits into 3 bits. Four pairs make
    // the 8 pixels of a frame.
    for (int i = 0; i < 4; ++i) codes.insert(codes.end(), {4, index, index});
    codes.push_back(5);
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
      // New codes are placed above the bits still waiting, and full bytes leave from the bottom.
      // The 13 codes of a frame make 39 bits, so four bytes are written here and 7 bits remain.
      acc |= uint32_t(c) << bits;
      bits += 3;
      while (bits >= 8) {
        data += char(acc & 0xFF);
        acc >>= 8;
        bits -= 8;
      }
    }
    // Writes the remaining 7 bits as the fifth byte; without it the end code would be lost.
    if (bits) data += char(acc & 0xFF);
    // The length of a data sub-block is a single byte, so it may be 255 at most; here it is 5. The
    // zero byte after the data ends the frame.
    g += char(data.size());
    g += data;
    g += char(0);
  }
  g += ';';
  return g;
}

TEST_F(DriverTest, GifSourceToBmpConvertsFrameZero) {
  if (!drivertest::CanRead(ioGIF)) GTEST_SKIP() << "no GIF reader yet";
  const TRGB pal[4] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(9, 9, 9)};
  Add("anim.gif", MakeGif({0, 1, 2}, pal, 7));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  const TBmpFile out = Output("anim.bmp");
  ASSERT_TRUE(out.Valid);
  // The frames are red, green and blue, so a red pixel shows that the first frame was taken and
  // not a later one.
  EXPECT_EQ(out.Pixel(1, 1), Rgb(255, 0, 0));
}

TEST_F(DriverTest, GifToGifReplaceInItsOwnFolderKeepsEveryFrameInOrder) {
  if (!drivertest::CanRead(ioGIF) || !drivertest::CanWrite(ioGIF)) GTEST_SKIP() << "no GIF codec yet";
  const TRGB pal[4] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(9, 9, 9)};
  // The first colour comes back at the end. A result with merged duplicates or with the frames in
  // another order would therefore be noticed.
  const std::vector<int> order = {0, 1, 2, 3, 0};
  const std::string source = Add("anim.gif", MakeGif(order, pal, 7));
  const std::string before = ReadFile(source);
  job.OutputFormat = kOutGIF;
  job.FileExistsMode = kFileExistsReplace;
  job.UseSourceFolder = true;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.LastRun(), rrSucceeded) << driver.ErrorText();
  // Unlike the BMP case above, Replace does not write over this source; the output goes to the
  // next free name, anim_1.gif.
  EXPECT_EQ(ReadFile(source), before) << "the source is not written over";
  const std::string out = src.File("anim_1.gif");
  ASSERT_TRUE(Exists(out));
  // The same folder spelt differently is still the source's folder.
  job.UseSourceFolder = false;
  // The added dot makes a different string for the same folder. Comparing the path texts alone
  // would miss that and overwrite the source.
  job.DestinationFolder = src.Dir() + ".";
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(ReadFile(source), before);
  EXPECT_TRUE(Exists(src.File("anim_2.gif")));
  TIEBitmap bmp;
  TImageIO io(&bmp);
  io.ReadParams(out);
  ASSERT_EQ(io.Params().GifFrameCount, 5);
  for (int k = 0; k < 5; ++k) {
    // The index has to be set before loading, because LoadFromFile reads the frame selected there.
    // The bitmap is reused for all five frames.
    io.Params().SetImageIndex(k);
    io.LoadFromFile(out);
    ASSERT_FALSE(io.AbortFlag) << k;
    EXPECT_EQ(bmp.GetPixelAs24(1, 1), pal[order[size_t(k)]]) << "frame " << k;
    EXPECT_EQ(io.Params().GifDelay, 7) << k;
  }
}

// An ICO with a 16 x 16 32-bit image (blue) and a 48 x 48 8-bit image (the
// palette's entry 1, green).
std::string MakeIco() {
  std::string out;
  auto put8 = [](std::string& s, int v) { s += char(v & 0xFF); };
  auto put16 = [&](std::string& s, int v) {
    put8(s, v);
    put8(s, v >> 8);
  };
  auto put32 = [&](std::string& s, uint32_t v) {
    put16(s, int(v & 0xFFFF));
    put16(s, int(v >> 16));
  };
  // Builds one icon image: a 40-byte header, a palette for 8 bits, the pixels, and the 1-bit mask
  // that follows them in an icon.
  auto dib = [&](int size, int bits) {
    std::string d;
    put32(d, 40);
    put32(d, uint32_t(size));
    // Icons give twice the real height in this header, because the colour rows and the mask rows
    // are counted together.
    put32(d, uint32_t(size * 2));
    put16(d, 1);
    put16(d, bits);
    put32(d, 0);
    put32(d, 0);
    put32(d, 0);
    put32(d, 0);
    put32(d, bits == 8 ? 256 : 0);
    put32(d, 0);
    if (bits == 8) {
      // Palette entries are stored as blue, green, red and a spare byte. Written low byte first,
      // 0x0000FF00 puts 255 into green.
      for (int i = 0; i < 256; ++i) put32(d, i == 1 ? 0x0000FF00u : 0u);
      // Both sizes give rows whose length is a multiple of four bytes, so no padding is needed
      // between the rows.
      for (int i = 0; i < size * size; ++i) put8(d, 1);
    } else {
      // Stored as FF 00 00 FF: blue 255, green 0, red 0 and alpha 255, an opaque blue.
      for (int i = 0; i < size * size; ++i) put32(d, 0xFF0000FFu);
    }
    // Mask rows have one bit per pixel and are padded to 32 bits: 4 bytes for a width of 16 and 8
    // bytes for 48. The zero bits leave the pixels visible.
    const int maskRow = ((size + 31) / 32) * 4;
    d += std::string(size_t(maskRow * size), '\0');
    return d;
  };
  const std::string a = dib(16, 32), b = dib(48, 8);
  put16(out, 0);
  put16(out, 1);
  put16(out, 2);
  // The image data starts behind the 6-byte directory header and two 16-byte entries, at offset
  // 38. The second image follows directly after the first.
  const uint32_t first = 6 + 2 * 16;
  put8(out, 16); put8(out, 16); put8(out, 0); put8(out, 0);
  put16(out, 1); put16(out, 32); put32(out, uint32_t(a.size())); put32(out, first);
  put8(out, 48); put8(out, 48); put8(out, 0); put8(out, 0);
  put16(out, 1); put16(out, 8); put32(out, uint32_t(b.size())); put32(out, first + uint32_t(a.size()));
  return out + a + b;
}

TEST_F(DriverTest, IconSourceReadsTheWidestImage) {
  if (!drivertest::CanRead(ioICO)) GTEST_SKIP() << "no ICO reader yet";
  Add("icon.ico", MakeIco());
  EXPECT_EQ(driver.StartConversion(), srConverted);
  const TBmpFile f = Output("icon.bmp");
  ASSERT_TRUE(f.Valid) << driver.ErrorText();
  // The 48-pixel image stands second in the file and has fewer bits than the 16-pixel one, so
  // neither position nor depth may decide the choice.
  EXPECT_EQ(f.Width, 48);
  EXPECT_EQ(f.Height, 48);
  EXPECT_EQ(f.Pixel(5, 5), Rgb(0, 255, 0));
}

// ---------------------------------------------------------------- steps on their own
class ImageStepsTest : public ::testing::Test {
 protected:
  // The steps are called directly here, without a driver, so the output type that a run would work
  // out is set by hand.
  void SetUp() override {
    job = ConversionJob::SettingsDefaults();
    state.OutputType = ioBMP;
  }
  // Puts a picture into the source and working images.
  void Load(int w, int h, const std::function<TRGB(int, int)>& f) {
    images.SourceBitmap.Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) images.SourceBitmap.SetPixel24(x, y, f(x, y));
    // The working image starts as a copy of the source, and W0 and H0 hold the source size. The
    // steps may rely on this starting point.
    images.WorkingBitmap()->Assign(&images.SourceBitmap);
    state.W0 = w;
    state.H0 = h;
  }
  TIEBitmap& Working() { return *images.WorkingBitmap(); }

  ConversionJob job;
  TBatchImages images;
  TImageStepState state;
  TImageSteps steps{job, images, state};
};

TEST_F(ImageStepsTest, IcoTransparencyRangeAroundTheCornerColour) {
  job.OutputFormat = kOutICO;
  state.OutputType = ioICO;
  job.IcoTransparent = true;
  // The range holds for each channel: (108, 95, 100) differs from the corner by 8, 5 and 0, while
  // red 111 differs by 11 and falls outside.
  job.IcoTransparencyRange = 10;
  // Bottom-left corner (100, 100, 100); (108, 95, 100) is in range,
  // (111, 100, 100) is not.
  Load(3, 2, [](int x, int y) {
    if (y == 1 && x == 0) return Rgb(100, 100, 100);
    if (x == 1) return Rgb(108, 95, 100);
    if (x == 2) return Rgb(111, 100, 100);
    return Rgb(100, 100, 100);
  });
  steps.IcoTransparency();
  TIEBitmap& w = Working();
  ASSERT_TRUE(w.HasAlphaChannel());
  EXPECT_EQ(w.GetAlpha(0, 1), 0);
  EXPECT_EQ(w.GetAlpha(0, 0), 0);
  EXPECT_EQ(w.GetAlpha(1, 0), 0);
  EXPECT_EQ(w.GetAlpha(2, 0), 255);
  // Exactly the reference colour turns silver; the others stay.
  EXPECT_EQ(w.GetPixel24(0, 1), Rgb(192, 192, 192));
  EXPECT_EQ(w.GetPixel24(0, 0), Rgb(192, 192, 192));
  // Being in range makes this pixel transparent, but its colour is kept because it is not the
  // reference colour itself.
  EXPECT_EQ(w.GetPixel24(1, 0), Rgb(108, 95, 100));

  // Only for the ICO row.
  TBatchImages other;
  TImageStepState st;
  job.OutputFormat = kOutBMP;
  // The transparency option is still on in the job. The missing alpha channel must therefore come
  // from the output row having changed.
  other.WorkingBitmap()->Allocate(2, 2, ie24RGB);
  other.WorkingBitmap()->Fill(0);
  TImageSteps(job, other, st).IcoTransparency();
  EXPECT_FALSE(other.WorkingBitmap()->HasAlphaChannel());
}

TEST_F(ImageStepsTest, ColourModeSetsTheOutputParameters) {
  Load(2, 2, [](int, int) { return Rgb(1, 2, 3); });
  state.OutputType = ioICO;
  job.ColorMode = kColor16;
  steps.ColorMode();
  TIOParamsVals& p = images.WorkingIO.Params();
  EXPECT_EQ(p.BitsPerSample, 4);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  // The icon depth is bits times samples: 4 * 1 = 4 for 16 colours and 8 * 3 = 24 for true colour.
  // The second call must replace the values of the first.
  EXPECT_EQ(p.IcoBitCounts[0], 4);
  job.ColorMode = kColorTrue;
  steps.ColorMode();
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.IcoBitCounts[0], 24);
}

TEST_F(ImageStepsTest, ThirtyTwoBitBmpGetsAnOpaqueAlphaNotMarkedFull) {
  Load(2, 1, [](int, int) { return Rgb(0, 0, 0); });
  // A half transparent black pixel merges onto white.
  Working().SetAlpha(0, 0, 128);
  Working().SetAlpha(1, 0, 255);
  job.ColorMode = kColor32;
  steps.ColorMode();
  TIEBitmap& w = Working();
  ASSERT_TRUE(w.HasAlphaChannel());
  // The alpha channel must not carry the "full" mark although each of its values is 255.
  EXPECT_FALSE(w.AlphaChannel()->Full());
  EXPECT_EQ(w.GetAlpha(0, 0), 255);
  EXPECT_EQ(w.GetAlpha(1, 0), 255);
  // Black at alpha 128 over white leaves about 255 - 128 = 127. The tolerance of 1 allows for
  // rounding.
  EXPECT_NEAR(w.GetPixel24(0, 0).r, 127, 1);
  EXPECT_EQ(w.GetPixel24(1, 0), Rgb(0, 0, 0));
  // The transparency was already merged in this step, so the state must not ask for flattening
  // again.
  EXPECT_FALSE(state.FlattenAlpha);
}

TEST_F(ImageStepsTest, FlattenOnlyForFormatsWithoutAlpha) {
  struct Case {
    int type;
    bool flattened;
  };
  const Case cases[] = {{ioBMP, true}, {ioJPEG, true}, {ioPCX, true},  {ioTIFF, false}, {ioGIF, false},
                        {ioICO, false}, {ioCUR, false}, {ioPNG, false}, {ioTGA, false},  {ioPSD, false}};
  for (const Case& c : cases) {
    TBatchImages imgs;
    TImageStepState st;
    st.OutputType = c.type;
    // Normally known from the loaded source. The step is tested alone, so the flag is set here to
    // match the alpha value written below.
    st.SourceHasAlpha = true;
    imgs.SourceBitmap.Allocate(1, 1, ie24RGB);
    imgs.SourceBitmap.SetPixel24(0, 0, Rgb(0, 0, 0));
    // A fully transparent black pixel: merged onto white it becomes white, whereas dropping the
    // alpha channel without merging would leave it black.
    imgs.SourceBitmap.SetAlpha(0, 0, 0);
    imgs.WorkingBitmap()->Assign(&imgs.SourceBitmap);
    TImageSteps(job, imgs, st).FlattenAlpha();
    EXPECT_EQ(!imgs.WorkingBitmap()->HasAlphaChannel(), c.flattened) << c.type;
    if (c.flattened) {
      EXPECT_EQ(imgs.WorkingBitmap()->GetPixel24(0, 0), Rgb(255, 255, 255)) << c.type;
    }
  }
}

TEST(IcoSizeListTest, SizesUpToTheLimit) {
  struct Case {
    int w, h;
    std::vector<int> sizes;
  };
  // The smaller side is the limit and is itself allowed: 300 x 200 stops at 128, and 64 x 500
  // includes 64. A side of -1 is left out of the comparison, and a picture below 16 still gets the
  // 16 entry.
  const Case cases[] = {
      {300, 200, {16, 32, 48, 64, 128}},
      {40, 40, {16, 32}},
      {10, 10, {16}},
      {640, -1, {16, 32, 48, 64, 128, 256}},
      {-1, 48, {16, 32, 48}},
      {64, 500, {16, 32, 48, 64}},
  };
  for (const Case& c : cases) {
    TIOParamsVals p;
    // The depth in the first slot is the input; the function has to repeat it for each size it
    // enters.
    p.IcoBitCounts[0] = 24;
    FillIcoSizeList(p, c.w, c.h);
    size_t n = 0;
    for (; n < p.IcoSizes.size() && p.IcoSizes[n].Width; ++n) {
      // Stops before c.sizes is read past its end if the function enters too many sizes.
      ASSERT_LT(n, c.sizes.size()) << c.w << "x" << c.h;
      EXPECT_EQ(p.IcoSizes[n].Width, c.sizes[n]);
      EXPECT_EQ(p.IcoSizes[n].Height, c.sizes[n]);
      EXPECT_EQ(p.IcoBitCounts[n], 24);
    }
    EXPECT_EQ(n, c.sizes.size()) << c.w << "x" << c.h;
    // There has to be room for the closing entry after the last size. It is recognised by its
    // zeros, and a reader of the list depends on it to find the end.
    ASSERT_LT(n, p.IcoSizes.size());
    EXPECT_EQ(p.IcoSizes[n].Height, 0);
    EXPECT_EQ(p.IcoBitCounts[n], 0);
  }
}

TEST_F(DriverTest, IcoOutputFillsTheSizeList) {
  // In this process, one file at a time: the working parameters are looked at in this process.
  job.Isolation = false;
  Add("a.bmp", SolidBmp24(300, 200, Rgb(1, 2, 3)));
  job.OutputFormat = kOutICO;
  driver.StartConversion();
  const TIOParamsVals& p = images.WorkingIO.Params();
  // The limit is 200, the smaller side, so the entries 0 to 4 hold 16, 32, 48, 64 and 128, and
  // entry 5 closes the list.
  EXPECT_EQ(p.IcoSizes[4].Width, 128);
  EXPECT_EQ(p.IcoSizes[5].Width, 0);
  EXPECT_EQ(p.IcoBitCounts[0], 24);
}

}  // namespace
}  // namespace lumora
