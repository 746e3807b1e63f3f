// The batch driver's worker processes: a decoder that crashes, dereferences
// null, spins or hangs fails its own file with a reason and the run goes on;
// and a run with several jobs writes the same files and the same messages as
// a run of one file at a time.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "app/cli/commands.h"
#include "app/cli/convert.h"
#include "app/driver/driver.h"
#include "app_test_util.h"
#include "driver_test_util.h"
#include "image/ioparams.h"
#include "io/formats.h"
#include "io/imageio.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;
using drivertest::MakeBmp24;
using drivertest::TRecordingFrontEnd;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A format of its own for the tests: the file's first word says how its
// decoder misbehaves when it decodes the pixels ("abort", "null", "spin",
// "hang"; the header is read safely, as the source list reads it when a file
// is added); anything else is a 2 x 2 grey image.
constexpr int kCrashFileType = 901;

// Decides on the first four bytes alone: "abort" is matched as "abor" and "grey" matches no case,
// so it ends in the 2 x 2 image. A header-only call and a full decode take the same path down to
// the parametersOnly return.
void CrashingReader(TIEReadContext& ctx) {
  char word[8] = {};
  ctx.stream.Read(word, 4);
  // The explicit length takes exactly four bytes. A shorter file leaves zero bytes from the
  // cleared array at the end and so matches no keyword.
  const std::string w(word, 4);
  // "head" aborts in the header already.
  if (w == "head") std::abort();
  // The size is set ahead of the parametersOnly return, so a header-only call still reports 2 x 2.
  ctx.params.Width = 2;
  ctx.params.Height = 2;
  // The cases below lie behind this return: a header-only read of such a file succeeds, and the
  // trouble starts when the pixels are decoded. It also keeps a header-only call away from
  // ctx.bitmap.
  if (ctx.parametersOnly) return;
  if (w == "abor") std::abort();
  if (w == "null") {
    // Both the pointer and its target are volatile, so the compiler can neither assume the null
    // value nor drop the store, and the fault happens at run time.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  if (w == "spin") {
    // The volatile counter gives the endless loop a side effect, so the compiler has to keep it.
    // It burns CPU time without pause, which is what the CPU limit measures.
    volatile unsigned n = 0;
    for (;;) n = n + 1;
  }
  if (w == "hang") {
    // pause() sleeps until a signal arrives and uses next to no CPU time, so the stall limit has
    // to end this one, not the CPU limit. The loop goes back to sleep if a handled signal wakes
    // it.
    for (;;) pause();
  }
  ctx.bitmap->Allocate(2, 2, ie24RGB);
  ctx.bitmap->Fill(128);
}

// Registers the test format for as long as the object lives. It has to exist before a .crasht file
// is added or converted, and its destructor takes the format out again so that later tests don't
// see it.
class CrashCodec {
 public:
  CrashCodec() {
    TIEFileFormatInfo row;
    row.FileType = kCrashFileType;
    row.Description = "crash test";
    row.Extensions = "CRASHT";
    row.Reader = CrashingReader;
    IEAddFileFormat(row);
  }
  ~CrashCodec() { IERemoveFileFormat(kCrashFileType); }
};

TRGB Rgb(int r, int g, int b) { return MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b)); }

// The pixels depend on nothing but size and seed, so the same arguments give the same picture in
// each run. The masks wrap values into a byte: with seed 1, red at x = 7 is 7 * 37 + 11 = 270, and
// 270 & 255 = 14.
std::string Picture(int w, int h, int seed) {
  return MakeBmp24(w, h, [seed](int x, int y) { return Rgb((x * 37 + seed * 11) & 255, (y * 53 + seed) & 255, (x * y + seed * 7) & 255); });
}

// Writes a picture in the format of the path's extension through the engine.
void WritePicture(const std::string& path, int w, int h, int seed) {
  // The detour through a BMP lets the engine do the encoding. The temporary file lies next to the
  // target and is removed below, so it doesn't stay among the sources.
  const std::string bmp = path + ".tmp.bmp";
  WriteFile(bmp, Picture(w, h, seed));
  TIEBitmap image;
  TImageIO io(&image);
  io.LoadFromFile(bmp);
  io.SaveToFile(path);
  fs::remove(bmp);
  // ASSERT returns from this helper alone, which is why the helper is void. The calling test goes
  // on after a failure, though it is marked as failed.
  ASSERT_FALSE(io.AbortFlag) << path << ": " << io.AbortReason;
}

// A GIF of three frames of different colours.
void WriteAnimation(const std::string& path) {
  TIEBitmap image;
  TImageIO io(&image);
  // The first round creates the file and the next two append to it, so the order of the rounds is
  // the order of the frames. The delays 5, 6 and 7 tell the frames apart as well as their colours.
  for (int f = 0; f < 3; ++f) {
    const std::string bmp = path + ".tmp.bmp";
    WriteFile(bmp, MakeBmp24(6, 4, [f](int x, int y) { return Rgb(f * 100, x * 40, y * 60); }));
    io.LoadFromFile(bmp);
    fs::remove(bmp);
    io.Params().GifDelay = 5 + f;
    if (f == 0)
      io.SaveToFile(path);
    else
      io.AddGifFrameToFile(path);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
}

// Every file under a folder, by relative path, with its bytes.
std::map<std::string, std::string> Tree(const std::string& folder) {
  // The map sorts by path, so two trees can be compared whatever order the directory iterator
  // yields.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFile(e.path().string());
  return files;
}

// ---------------------------------------------------------------- crashes
class CrashIsolationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job = ConversionJob::SettingsDefaults();
    job.DestinationFolder = dst.Dir();
    job.OutputFormat = kOutBMP;
    job.Jobs = 3;
    driver.StartPauseMs = 0;
    // The expected text "(1 s)" for the spinning decoder follows from this value; change both
    // together.
    driver.Limits.CpuSecondsPerFile = 1;
    // Long enough for the CPU limit to come first on a busy machine.
    driver.Limits.StallSeconds = 120;
  }
  // Returns the full path, the form in which the driver reports failed files. The check makes sure
  // that the list took the file, since a refused one would never reach a worker.
  std::string Add(const std::string& name, const std::string& content) {
    const std::string path = src.File(name);
    WriteFile(path, content);
    EXPECT_EQ(list.AddFiles({path}), 1) << name;
    return path;
  }

  // The order of the members matters: the codec is registered before the others are built and
  // removed after they are gone, and the driver comes last because its initialiser uses job, list,
  // ui and images.
  CrashCodec codec;
  TempFolder src, dst;
  ConversionJob job;
  TSourceList list;
  TRecordingFrontEnd ui;
  TBatchImages images;
  TBatchDriver driver{job, list, ui, images};
};

TEST_F(CrashIsolationTest, ACrashingDecoderFailsItsFileAndTheRunGoesOn) {
  Add("a.bmp", Picture(5, 3, 1));
  const std::string aborts = Add("aborts.crasht", "abort");
  Add("b.bmp", Picture(4, 4, 2));
  const std::string null = Add("null.crasht", "null");
  const std::string spins = Add("spins.crasht", "spin");
  Add("c.crasht", "grey");
  Add("d.bmp", Picture(3, 2, 3));

  // srConverted doesn't mean that each file succeeded: it is returned here with three failures,
  // and LastRun() is what tells of them.
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.LastRun(), rrFailed);
  EXPECT_EQ(driver.FailedPaths(), (std::vector<std::string>{aborts, null, spins}));
  const std::vector<std::string>& why = driver.FailureReasons();
  // The reasons run parallel to FailedPaths(), so why[0] belongs to aborts, why[1] to null and
  // why[2] to spins. The ASSERT stops the test before a short list is indexed.
  ASSERT_EQ(why.size(), 3u);
  // Signal 6 is SIGABRT, raised by std::abort().
  EXPECT_EQ(why[0], "the crash test decoder crashed (signal 6)");
  // Under AddressSanitizer its own handler reports the fault and exits.
  EXPECT_THAT(why[1], MatchesRegex("the crash test decoder crashed \\((signal 11|exit status 1)\\)"));
  EXPECT_EQ(why[2], "the crash test decoder ran over the CPU time limit (1 s)");
  // The others are converted, in list order, and the summary names each
  // crashed file with its reason.
  EXPECT_EQ(driver.WrittenPaths(), (std::vector<std::string>{dst.File("a.bmp"), dst.File("b.bmp"),
                                                             dst.File("c.bmp"), dst.File("d.bmp")}));
  // c.crasht holds "grey", so this shows that the same decoder still delivers a readable picture
  // after other files made it crash.
  EXPECT_TRUE(drivertest::TBmpFile::Parse(ReadFile(dst.File("c.bmp"))).Valid);
  EXPECT_THAT(driver.ErrorText(), HasSubstr("\r\n" + aborts + ": the crash test decoder crashed (signal 6)\r\n"));
  ASSERT_FALSE(ui.Boxes.empty());
  EXPECT_THAT(ui.Boxes.back().Text, HasSubstr(spins + ": the crash test decoder ran over"));
  // Status lines in list order, one per file that was there.
  EXPECT_EQ(ui.Statuses, (std::vector<std::string>{"Ready", "Processing... a.bmp", "Processing... aborts.crasht",
                                                   "Processing... b.bmp", "Processing... null.crasht",
                                                   "Processing... spins.crasht", "Processing... c.crasht",
                                                   "Processing... d.bmp", ""}));
}

TEST_F(CrashIsolationTest, AWorkerThatStopsAnsweringIsStopped) {
  // Replaces the 120 s of SetUp, and the expected message repeats the 2 s. The sleeping decoder
  // hardly uses CPU time, so the 1 s CPU limit doesn't get in first.
  driver.Limits.StallSeconds = 2;
  const std::string hangs = Add("hangs.crasht", "hang");
  Add("a.bmp", Picture(2, 3, 1));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.FailedPaths(), (std::vector<std::string>{hangs}));
  EXPECT_EQ(driver.FailureReasons(), (std::vector<std::string>{"the crash test decoder stopped answering (stopped after 2 s)"}));
  EXPECT_TRUE(Exists(dst.File("a.bmp")));
}

TEST_F(CrashIsolationTest, OneJobAndAWorkerReplacedAfterEachCrash) {
  // With one job there is no second worker to take over. Each abort ends the process that decodes,
  // so two.crasht and then a.bmp depend on a new one being started.
  job.Jobs = 1;
  const std::string first = Add("one.crasht", "abort");
  const std::string second = Add("two.crasht", "abort");
  Add("a.bmp", Picture(2, 2, 4));
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.FailedPaths(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(driver.WrittenPaths(), (std::vector<std::string>{dst.File("a.bmp")}));
}

TEST_F(CrashIsolationTest, StopFinishesTheFilesInFlightAndHandsOutNoMore) {
  // One job: the second file is only handed out once the first is reported.
  job.Jobs = 1;
  for (int i = 0; i < 4; ++i) Add("f" + std::to_string(i) + ".bmp", Picture(3, 3, i));
  // Asks for the stop while f1.bmp is the latest file announced. With one job f0 is done by then
  // and f1 is in flight, so f0 and f1 are written and f2 and f3 are not.
  ui.OnProcess = [&] {
    if (!ui.Statuses.empty() && ui.Statuses.back() == "Processing... f1.bmp") driver.RequestStop();
  };
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_TRUE(driver.Stopped());
  EXPECT_EQ(driver.WrittenPaths(), (std::vector<std::string>{dst.File("f0.bmp"), dst.File("f1.bmp")}));
  EXPECT_FALSE(Exists(dst.File("f2.bmp")));
  // The files not reached count as not converted.
  EXPECT_EQ(driver.FailedPaths(), (std::vector<std::string>{src.File("f2.bmp"), src.File("f3.bmp")}));
  // The next run starts afresh.
  ui.OnProcess = nullptr;
  // The hook had to be cleared first, or the status line of f1.bmp would stop this run as well.
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_FALSE(driver.Stopped());
  // Four, not six: the list of written paths starts anew with each run and doesn't keep the two
  // from the stopped one.
  EXPECT_EQ(driver.WrittenPaths().size(), 4u);
}

TEST(CrashIsolationCliTest, ConvertReportsTheCrashAndExitsOne) {
  CrashCodec codec;
  TempFolder src, dst;
  WriteFile(src.File("a.bmp"), Picture(4, 3, 5));
  WriteFile(src.File("bad.crasht"), "abort");
  WriteFile(src.File("b.bmp"), Picture(3, 4, 6));
  std::ostringstream out, err;
  TCliConvertEnv env;
  // Two jobs for three files, so files can be worked on side by side while one of them crashes.
  const int rc = CliConvertWith({"--yes", "--set", "Type=1", "--dest", dst.Dir(), "--jobs", "2", src.File("a.bmp"),
                                 src.File("bad.crasht"), src.File("b.bmp")},
                                out, err, env);
  EXPECT_EQ(rc, 1);
  EXPECT_THAT(err.str(), HasSubstr(src.File("bad.crasht") + ": the crash test decoder crashed (signal 6)"));
  EXPECT_TRUE(Exists(dst.File("a.bmp")));
  EXPECT_TRUE(Exists(dst.File("b.bmp")));
  // The comparison is exact: the progress lines keep the order of the arguments even with two
  // jobs, and the failure text stays out of this stream.
  EXPECT_EQ(out.str(), "Processing... a.bmp\nProcessing... bad.crasht\nProcessing... b.bmp\n");
}

TEST(CrashIsolationCliTest, SaveAndInfoReportACrashingDecoder) {
  CrashCodec codec;
  TempFolder dir;
  const std::string body = dir.File("body.crasht"), head = dir.File("head.crasht"), good = dir.File("good.crasht");
  WriteFile(body, "abort");
  WriteFile(head, "head");
  WriteFile(good, "grey");
  std::ostringstream out, err;
  // This file passes the header read and aborts in the pixel decode. The crash must leave neither
  // an output file nor more than the one error line.
  EXPECT_EQ(CliSave({body, dir.File("out.bmp")}, out, err), 1);
  EXPECT_EQ(err.str(), "error: " + body + ": the crash test decoder crashed (signal 6)\n");
  EXPECT_FALSE(Exists(dir.File("out.bmp")));
  err.str("");
  // Writes to the path that the failed save left empty. The 2 x 2 result then serves as the intact
  // second file for info below.
  EXPECT_EQ(CliSave({good, dir.File("out.bmp")}, out, err), 0) << err.str();
  EXPECT_TRUE(Exists(dir.File("out.bmp")));
  // info goes on with the next file.
  err.str("");
  out.str("");
  EXPECT_EQ(CliInfo({head, dir.File("out.bmp")}, out, err), 1);
  // The message is checked in two parts, which leaves open how the decoder is named when the crash
  // comes in the header.
  EXPECT_THAT(err.str(), HasSubstr("error: " + head + ": the "));
  EXPECT_THAT(err.str(), HasSubstr(" decoder crashed (signal 6)"));
  // The width comes from out.bmp, since head.crasht aborts before it sets a size. Finding it shows
  // that info reached the second file although the status is 1.
  EXPECT_THAT(out.str(), HasSubstr("Width: 2"));
}

// ---------------------------------------------------------------- same results
class SameResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several sources share the stem "a" or "anim" across the two folders, so their outputs
    // compete for names in the one destination folder.
    fs::create_directories(src.File("sub"));
    WriteFile(src.File("a.bmp"), Picture(9, 7, 1));
    WriteFile(src.File("sub/a.bmp"), Picture(7, 9, 2));
    WritePicture(src.File("b.png"), 12, 10, 3);
    WritePicture(src.File("c.jpg"), 16, 16, 4);
    WritePicture(src.File("sub/a.png"), 5, 6, 5);
    WritePicture(src.File("d.pcx"), 8, 3, 6);
    WriteAnimation(src.File("anim.gif"));
    WriteAnimation(src.File("sub/anim.gif"));
    // The eight bytes are the PNG signature, but plain text follows where the first chunk should
    // be, so the decoder has to fail on the content.
    WriteFile(src.File("broken.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "not really a PNG file");
    WriteFile(src.File("broken.bmp"), "BM and nothing more");
    // The list mixes good files with three that must fail: the two broken ones and gone.bmp, which
    // is never created. a.bmp stands first and last, so one source is also converted twice.
    files = {src.File("a.bmp"),      src.File("anim.gif"),   src.File("b.png"),   src.File("sub/a.bmp"),
             src.File("broken.png"), src.File("c.jpg"),      src.File("sub/a.png"), src.File("sub/anim.gif"),
             src.File("d.pcx"),      src.File("broken.bmp"), src.File("gone.bmp"), src.File("a.bmp")};
  }

  // What a run leaves behind for comparison: exit status, both streams and the bytes of the files
  // in the destination.
  struct TOutcome {
    int Status = 0;
    std::string Out, Err;
    std::map<std::string, std::string> Files;
  };
  // One run into a fresh destination that already holds an "a" output.
  TOutcome Run(const std::vector<std::string>& options, const std::string& existing) {
    TempFolder dst;
    if (!existing.empty()) WriteFile(dst.File(existing), "there before the run");
    std::vector<std::string> args = {"--yes", "--dest", dst.Dir()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    std::ostringstream out, err;
    TCliConvertEnv env;
    TOutcome o;
    o.Status = CliConvertWith(args, out, err, env);
    // The destination differs from run to run.
    auto unfolded = [&](std::string t) {
      // Runs until the folder no longer occurs in the text. It ends because the replacement
      // "DEST/" doesn't contain the folder's path; a replacement that did would loop for ever.
      for (size_t at; (at = t.find(dst.Dir())) != std::string::npos;) t.replace(at, dst.Dir().size(), "DEST/");
      return t;
    };
    o.Out = unfolded(out.str());
    o.Err = unfolded(err.str());
    o.Files = Tree(dst.Dir());
    return o;
  }
  // Runs the same options three times: with Isolation=0 as the reference, then with one job and
  // with four. Both others must match the reference in status, messages and files.
  void ExpectSame(const std::vector<std::string>& options, const std::string& existing) {
    std::vector<std::string> one = options, many = options, here = options;
    one.insert(one.end(), {"--jobs", "1"});
    many.insert(many.end(), {"--jobs", "4"});
    here.insert(here.end(), {"--set", "Isolation=0"});
    const TOutcome a = Run(here, existing);
    const TOutcome b = Run(one, existing);
    const TOutcome c = Run(many, existing);
    // The reference is checked by itself first. Without this, three runs that all failed early in
    // the same way would count as equal.
    EXPECT_EQ(a.Status, 1);
    EXPECT_THAT(a.Err, HasSubstr("broken.png"));
    EXPECT_GE(a.Files.size(), 5u);
    for (const TOutcome* o : {&b, &c}) {
      EXPECT_EQ(o->Status, a.Status);
      EXPECT_EQ(o->Out, a.Out);
      EXPECT_EQ(o->Err, a.Err);
      // Equal counts, together with each reference name being found below, mean that neither side
      // has an extra file.
      ASSERT_EQ(o->Files.size(), a.Files.size());
      for (const auto& [name, bytes] : a.Files) {
        auto it = o->Files.find(name);
        ASSERT_NE(it, o->Files.end()) << name;
        // Compares inside EXPECT_TRUE so that a mismatch prints the file name and not the binary
        // contents.
        EXPECT_TRUE(it->second == bytes) << name << " differs";
      }
    }
  }

  TempFolder src;
  std::vector<std::string> files;
};

TEST_F(SameResultsTest, AsOriginalWithGifAnimationsAndCollisions) {
  ExpectSame({"--set", "Type=0"}, "a.bmp");
}

TEST_F(SameResultsTest, PngResizedWithCollisions) {
  // a_1.png is the first name a rename of a.png would try. As it is taken already, the runs must
  // agree on the names after it too.
  ExpectSame({"--set", "Type=4", "--set", "Resize=1", "--set", "Scale=50", "--set", "Filter=5"}, "a_1.png");
}

TEST_F(SameResultsTest, GifOutputOfMixedSourcesCarriesTheAnimationFields) {
  ExpectSame({"--set", "Type=6"}, "");
}

TEST_F(SameResultsTest, AllPagesIntoDcxAndTiffDocuments) {
  ExpectSame({"--set", "Type=13", "--all-pages"}, "");
  ExpectSame({"--set", "Type=5", "--all-pages", "--set", "Resize=1", "--set", "Scale=50", "--set", "Filter=5"},
             "anim.tif");
}

TEST_F(SameResultsTest, ReplaceModeWithNamesTakenTwice) {
  // The c.jpg put there beforehand meets the output of the source c.jpg, while the two sources
  // named anim want one output name within the run.
  ExpectSame({"--set", "Type=3", "--set", "FileExists=0", "--set", "JPEG_Com=10"}, "c.jpg");
}

// Replace next to the sources: a.bmp's output would be a.png, a source a
// later row reads, and b.bmp's would be b.png, an earlier row's output.
TEST(SameResultsInPlaceTest, OutputsOverSourcesALaterRowReads) {
  auto run = [](const std::vector<std::string>& extra) {
    TempFolder src;
    WriteFile(src.File("a.bmp"), Picture(6, 6, 7));
    WritePicture(src.File("a.png"), 4, 4, 8);
    WriteFile(src.File("b.bmp"), Picture(3, 5, 9));
    WritePicture(src.File("b.png"), 5, 3, 10);
    std::vector<std::string> args = {"--yes", "--source-folder", "--set", "Type=4", "--set", "FileExists=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The order sets up both cases: a.bmp is listed ahead of a.png, whose name its output wants,
    // and b.bmp after b.png, which has its own output by that name.
    for (const char* n : {"a.bmp", "a.png", "b.png", "b.bmp"}) args.push_back(src.File(n));
    std::ostringstream out, err;
    TCliConvertEnv env;
    const int rc = CliConvertWith(args, out, err, env);
    auto unfolded = [&](std::string t) {
      for (size_t at; (at = t.find(src.Dir())) != std::string::npos;) t.replace(at, src.Dir().size(), "SRC/");
      return t;
    };
    // The tree is that of the source folder, so a source that was overwritten or changed in one
    // run but not in the other shows up as a difference.
    return std::make_tuple(rc, unfolded(out.str()), unfolded(err.str()), Tree(src.Dir()));
  };
  const auto here = run({"--set", "Isolation=0"});
  const auto many = run({"--jobs", "4"});
  EXPECT_EQ(std::get<0>(many), std::get<0>(here));
  EXPECT_EQ(std::get<1>(many), std::get<1>(here));
  EXPECT_EQ(std::get<2>(many), std::get<2>(here));
  EXPECT_TRUE(std::get<3>(many) == std::get<3>(here));
}

}  // namespace
}  // namespace lumora
