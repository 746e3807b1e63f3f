// Output names within one run: under Replace an output never takes the place
// of a source still to be read or of another output of the same run, with
// the destination folder and with the source folder; the summary names the
// files that got another name, with the reason; failed files carry their
// reason, escaped; a step that fails makes the file fail.
#include <gtest/gtest.h>

#include <sstream>

#include "app/cli/commands.h"
#include "app/cli/convert.h"
#include "app/driver/outputnames.h"
#include "app/job/job.h"
#include "app/job/texts.h"
#include "app_test_util.h"
#include "driver_test_util.h"
#include "image/bitmap.h"
#include "image/filebuffer.h"
#include "image/limits.h"

namespace lumora {
namespace {

using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;
using drivertest::SolidBmp24;
using drivertest::TBmpFile;

TRGB Rgb(int r, int g, int b) { return MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b)); }

class ReplaceRunTest : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return CliConvertWith(args, out, err, env);
  }
  TempFolder src, dst;
  std::ostringstream out, err;
  TCliConvertEnv env;
};

// a.bmp (red) and a.png... here two BMP sources in one folder, a.bmp and
// a.dib, and an existing a.bmp: with output BMP in the source folder the
// first output is a.bmp itself (its own source, replaced), the second must
// not destroy it.
TEST_F(ReplaceRunTest, PendingSourceIsNotOverwrittenInTheSourceFolder) {
  // a.dib is converted first; its output name a.bmp is a source still to
  // come, so it gets a_1.bmp and a.bmp is read intact afterwards.
  WriteFile(src.File("a.dib"), SolidBmp24(2, 2, Rgb(0, 0, 255)));
  WriteFile(src.File("a.bmp"), SolidBmp24(3, 3, Rgb(255, 0, 0)));
  EXPECT_EQ(Run({"--source-folder", "--set", "FileExists=0", "--set", "Type=1", src.File("a.dib"), src.File("a.bmp")}),
            0)
      << err.str();
  const TBmpFile fromDib = TBmpFile::Parse(ReadFile(src.File("a_1.bmp")));
  ASSERT_TRUE(fromDib.Valid) << out.str() << err.str();
  EXPECT_EQ(fromDib.Width, 2);
  const TBmpFile fromBmp = TBmpFile::Parse(ReadFile(src.File("a.bmp")));
  ASSERT_TRUE(fromBmp.Valid);
  EXPECT_EQ(fromBmp.Width, 3) << "a.bmp was read before anything replaced it, and replaced by its own output";
  EXPECT_EQ(fromBmp.Pixel(0, 0).r, 255);
  EXPECT_NE(out.str().find("a.dib: saved as \"a_1.bmp\": \"a.bmp\" is a source of this run"), std::string::npos)
      << out.str();
}

TEST_F(ReplaceRunTest, SameOutputNameWithDestinationFolder) {
  // Two sources of one name from two folders into one destination: the
  // second gets the Auto Rename name; an older file is still replaced.
  TempFolder other;
  WriteFile(src.File("p.bmp"), SolidBmp24(2, 2, Rgb(1, 2, 3)));
  WriteFile(other.File("p.bmp"), SolidBmp24(5, 5, Rgb(1, 2, 3)));
  WriteFile(dst.File("p.bmp"), "older file of an earlier run");
  EXPECT_EQ(Run({"--dest", dst.Dir(), "--set", "FileExists=0", src.File("p.bmp"), other.File("p.bmp")}), 0)
      << err.str();
  EXPECT_EQ(TBmpFile::Parse(ReadFile(dst.File("p.bmp"))).Width, 2) << "the older file is replaced";
  EXPECT_EQ(TBmpFile::Parse(ReadFile(dst.File("p_1.bmp"))).Width, 5) << "not the first output";
  EXPECT_NE(out.str().find("is the output of an earlier file of this run"), std::string::npos) << out.str();
}

TEST_F(ReplaceRunTest, DestinationHoldingAPendingSource) {
  // The destination holds q.bmp, a source converted later in the run.
  WriteFile(src.File("q.dib"), SolidBmp24(2, 2, Rgb(1, 2, 3)));
  WriteFile(dst.File("q.bmp"), SolidBmp24(4, 4, Rgb(9, 9, 9)));
  EXPECT_EQ(Run({"--dest", dst.Dir(), "--set", "FileExists=0", "--set", "Type=1", src.File("q.dib"),
                 dst.File("q.bmp")}),
            0)
      << err.str();
  EXPECT_EQ(TBmpFile::Parse(ReadFile(dst.File("q.bmp"))).Width, 4);
  EXPECT_EQ(TBmpFile::Parse(ReadFile(dst.File("q_1.bmp"))).Width, 2);
}

TEST(RunOutputNames, ClaimedNamesCountBeforeTheyAreWritten) {
  TempFolder d;
  WriteFile(d.File("x.bmp"), "x");
  TRunOutputNames names;
  names.Begin({d.File("x.bmp"), d.File("x.dib"), d.File("x.rle")});
  // Auto Rename: x.bmp exists, the next two names are claimed in order even
  // though nothing is written between the calls (a pool writes later).
  EXPECT_EQ(names.Choose(d.File("x.dib"), d.Dir(), "x.dib", ".bmp", kFileExistsAutoRename).Path, d.File("x_1.bmp"));
  EXPECT_EQ(names.Choose(d.File("x.rle"), d.Dir(), "x.rle", ".bmp", kFileExistsAutoRename).Path, d.File("x_2.bmp"));
  // Replace: the own source may be replaced, but not by a multi-frame GIF.
  TRunOutputNames r;
  r.Begin({d.File("x.bmp")});
  EXPECT_EQ(r.Choose(d.File("x.bmp"), d.Dir(), "x.bmp", ".bmp", kFileExistsReplace).Path, d.File("x.bmp"));
  TRunOutputNames g;
  g.Begin({d.File("x.bmp")});
  const TOutputChoice c = g.Choose(d.File("x.bmp"), d.Dir(), "x.bmp", ".bmp", kFileExistsReplace, false);
  EXPECT_EQ(c.Path, d.File("x_1.bmp"));
  EXPECT_TRUE(c.Note.empty());
}

TEST_F(ReplaceRunTest, FailedFilesCarryEscapedReasonsAndSkippedFilesFailTheSummary) {
  // A name with a line break is listed on one line.
  const std::string odd = src.File("line\nbreak.bmp");
  WriteFile(odd, "BM not a bitmap");
  WriteFile(src.File("good.bmp"), SolidBmp24(2, 2, Rgb(1, 2, 3)));
  EXPECT_EQ(Run({"--dest", dst.Dir(), odd, src.File("good.bmp")}), 1);
  EXPECT_NE(err.str().find(EscapedForMessage(odd) + ": BMP"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find(odd), std::string::npos) << "the raw line break never reaches the summary";

  // A missing source: the summary is the failure summary, as the status.
  EXPECT_EQ(Run({"--dest", dst.Dir(), src.File("missing.bmp"), src.File("good.bmp")}), 1);
  EXPECT_EQ(out.str().find("Files convert sucessfully"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("Error:\n" + src.File("missing.bmp") + ": no such file"), std::string::npos)
      << err.str();
}

TEST_F(ReplaceRunTest, ResizeBeyondTheLimitsFailsTheFile) {
  WriteFile(src.File("s.bmp"), SolidBmp24(4, 4, Rgb(1, 2, 3)));
  const TIELimits saved = IELimits();
  // 4 x 4 scaled to 400000 x 400000 would be 160 gigapixels.
  EXPECT_EQ(Run({"--dest", dst.Dir(), "--set", "Resize=1", "--set", "UseScale=0", "--set", "ResizeCut=0",
                 "--set", "Width=400000", "--set", "Height=400000", src.File("s.bmp")}),
            1);
  EXPECT_NE(err.str().find("pixels (raise it with --limit pixels=N)"), std::string::npos) << err.str();
  EXPECT_FALSE(Exists(dst.File("s.bmp")));
  // With a small limit even a modest target is refused, and the option
  // names the limit.
  EXPECT_EQ(Run({"--dest", dst.Dir(), "--limit", "pixels=100", "--set", "Resize=1", "--set", "UseScale=0",
                 "--set", "ResizeCut=0", "--set", "Width=20", "--set", "Height=20", src.File("s.bmp")}),
            1);
  EXPECT_NE(err.str().find("beyond the limit of 100 pixels"), std::string::npos) << err.str();
  IESetLimits(saved);
}

// A resample or canvas resize that cannot allocate its result fails the
// file: no memory block, no segment and no temporary file can be had.
TEST_F(ReplaceRunTest, OperationsThatCannotAllocateFailTheFile) {
  WriteFile(src.File("o.bmp"), SolidBmp24(10, 10, Rgb(1, 2, 3)));
  struct TStarve {
    int64_t block = TIEBitmap::MaxMemoryBlock, segment = TIEBitmap::MaxSegmentBlock;
    std::string temp = TIEFileBuffer::TempDirectory;
    int64_t threshold = TIEBitmap::DefaultFileStorageThreshold;
    TStarve() {
      TIEBitmap::MaxMemoryBlock = 2000;
      TIEBitmap::MaxSegmentBlock = 2000;
      TIEFileBuffer::TempDirectory = "/nonexistent-folder-for-lumora-tests";
    }
    ~TStarve() {
      TIEBitmap::MaxMemoryBlock = block;
      TIEBitmap::MaxSegmentBlock = segment;
      TIEFileBuffer::TempDirectory = temp;
      TIEBitmap::DefaultFileStorageThreshold = threshold;
    }
  };
  for (const char* op : {"Resample(300,300)", "ImageResize(300,300)"}) {
    std::ostringstream o, e;
    int rc;
    {
      TStarve starve;
      rc = CliMain({"save", "--proc", op, src.File("o.bmp"), dst.File("o.bmp")}, o, e);
    }
    EXPECT_EQ(rc, 1) << op;
    EXPECT_NE(e.str().find("failed (out of memory)"), std::string::npos) << op << ": " << e.str();
    EXPECT_FALSE(Exists(dst.File("o.bmp"))) << op;
  }
  // The batch run: the resize step fails the file.
  int rc;
  {
    TStarve starve;
    rc = Run({"--dest", dst.Dir(), "--set", "Resize=1", "--set", "UseScale=0", "--set", "ResizeCut=0", "--set",
              "Width=300", "--set", "Height=300", src.File("o.bmp")});
  }
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.str().find("failed (out of memory)"), std::string::npos) << err.str();
  EXPECT_FALSE(Exists(dst.File("o.bmp")));
}

}  // namespace
}  // namespace lumora
