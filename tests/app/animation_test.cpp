// Animated GIFs and multi-page documents through whole runs, checked with
// ImageMagick, libtiff's tools, poppler and Ghostscript as the independent
// readers: the frames a viewer shows (ImageMagick's -coalesce) before and
// after a run, delays, loop counts, comments, page counts and page pixels.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/convert.h"
#include "app_test_util.h"
#include "codecs/gif/gif_animation.h"
#include "image/ioparams.h"
#include "io/imageio.h"

namespace lumora {
namespace {

using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its standard output, or "" with ok false when it
// failed.
std::string Shell(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) {
    if (ok) *ok = false;
    return out;
  }
  char buf[65536];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

const char* const kMagick = "/usr/bin/convert";

#define NEED_MAGICK() \
  if (!HaveTool(kMagick)) GTEST_SKIP() << "ImageMagick is not installed"

// The frames ImageMagick composes (-coalesce, then the extra operations) as
// RGBA bytes, with their size.
struct TFrames {
  int Width = 0, Height = 0;
  std::vector<std::string> Rgba;
};

TFrames Composed(const std::string& file, const std::string& extra = "") {
  TFrames f;
  const std::string q = "'" + file + "'";
  std::istringstream size(Shell(std::string(kMagick) + " " + q + " -coalesce " + extra + " -format '%w %h\\n' info:"));
  std::string line;
  int frames = 0;
  while (std::getline(size, line)) {
    std::istringstream l(line);
    l >> f.Width >> f.Height;
    ++frames;
  }
  const std::string raw = Shell(std::string(kMagick) + " " + q + " -coalesce " + extra + " -depth 8 rgba:-");
  const size_t bytes = size_t(f.Width) * size_t(f.Height) * 4;
  for (int i = 0; i < frames && bytes > 0 && raw.size() >= (i + 1) * bytes; ++i)
    f.Rgba.push_back(raw.substr(i * bytes, bytes));
  return f;
}

// How two composed frames differ: pixels whose transparency differs (alpha
// below 128 is transparent), and the mean and largest channel difference of
// the pixels opaque in both.
struct TDifference {
  int Visible = 0;  // pixels opaque in either
  int AlphaMismatch = 0;
  double MeanColour = 0;
  int WorstColour = 0;
};

// With a width: transparency that differs counts only where no pixel of the
// other frame within one pixel has the same transparency (outlines that
// agree within a pixel are tolerated).
TDifference Compare(const std::string& a, const std::string& b, int width = 0) {
  TDifference d;
  double total = 0;
  int both = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    const bool ta = uint8_t(a[i + 3]) < 128, tb = uint8_t(b[i + 3]) < 128;
    if (ta && tb) continue;
    ++d.Visible;
    if (ta != tb) {
      bool near = false;
      if (width > 0) {
        const int64_t p = int64_t(i / 4), x = p % width, y = p / width, height = int64_t(b.size() / 4) / width;
        for (int64_t dy = -1; dy <= 1 && !near; ++dy)
          for (int64_t dx = -1; dx <= 1 && !near; ++dx) {
            const int64_t nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            near = (uint8_t(b[size_t((ny * width + nx) * 4 + 3)]) < 128) == ta;
          }
      }
      if (!near) ++d.AlphaMismatch;
      continue;
    }
    // An outline pixel, partly transparent in the first frame, is compared
    // for its transparency only: the GIF output mats it onto the background.
    if (width > 0 && uint8_t(a[i + 3]) != 255) continue;
    for (int k = 0; k < 3; ++k) {
      const int diff = std::abs(int(uint8_t(a[i + k])) - int(uint8_t(b[i + k])));
      total += diff;
      d.WorstColour = std::max(d.WorstColour, diff);
    }
    ++both;
  }
  d.MeanColour = both ? total / (3.0 * both) : 0;
  return d;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The loop count of the "NETSCAPE2.0" block of a GIF, -1 without one.
int LoopCount(const std::string& gif) {
  const size_t at = gif.find("NETSCAPE2.0");
  if (at == std::string::npos || at + 15 > gif.size()) return -1;
  return uint8_t(gif[at + 13]) | uint8_t(gif[at + 14]) << 8;
}

// The loop count ImageMagick reads ("Iterations: N" of the first frame).
int Iterations(const std::string& gif) {
  const std::string info = Shell("identify -verbose '" + gif + "[0]'");
  const size_t at = info.find("Iterations: ");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 12);
}

class AnimationTest : public ::testing::Test {
 protected:
  // A convert run of the files with the options; the status.
  int Convert(const std::vector<std::string>& options, const std::vector<std::string>& files, bool toDest = true) {
    std::vector<std::string> args = {"--yes", "--data", data.Dir()};
    if (toDest) args.insert(args.end(), {"--dest", dst.Dir()});
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    std::ostringstream out, err;
    TCliConvertEnv env;
    env.RealPause = false;
    const int status = CliConvertWith(args, out, err, env);
    log = out.str() + err.str();
    return status;
  }
  // Makes a source with ImageMagick; its path.
  std::string Make(const std::string& name, const std::string& arguments) {
    const std::string path = src.File(name);
    bool ok = false;
    // Parentheses group images for ImageMagick, not for the shell.
    std::string escaped;
    for (char ch : arguments) {
      if (ch == '(' || ch == ')') escaped += '\\';
      escaped += ch;
    }
    Shell(std::string(kMagick) + " " + escaped + " '" + path + "'", &ok);
    EXPECT_TRUE(ok && Exists(path)) << arguments;
    return path;
  }

  TempFolder src, dst, data;
  std::string log;
};

// Animations of every kind of frame: patches at offsets with each disposal
// method, transparency over a transparent screen and over an opaque one,
// local palettes of many colours, variable delays, loop counts and comments.
struct TAnimationCase {
  const char* Name;
  const char* Arguments;
  int Loop;  // the loop count given; -1 without -loop
};

const TAnimationCase kAnimations[] = {
    {"disposals",
     "-delay 10 -dispose none -size 60x40 xc:red "
     "-dispose background -delay 20 ( -size 20x10 xc:blue -repage +10+5 ) "
     "-dispose previous -delay 30 ( -size 15x15 xc:lime -repage +30+20 ) "
     "-dispose none -delay 40 ( -size 10x10 xc:yellow -repage +0+0 ) "
     "( -size 20x20 xc:none -fill magenta -draw 'circle 10,10 10,3' -repage +35+5 ) -loop 3",
     3},
    {"sprites",
     "-size 120x90 -dispose background -delay 5 "
     "( xc:none -fill blue -draw 'rectangle 6,6 40,40' ) ( xc:none -fill blue -draw 'rectangle 36,24 70,58' ) "
     "( xc:none -fill red -draw 'circle 90,45 90,15' ) -loop 0",
     0},
    {"cleared",
     "-size 60x45 -delay 5 xc:green -dispose background ( xc:none -fill blue -draw 'rectangle 12,8 40,30' ) "
     "-dispose none -delay 9 ( xc:none -fill red -draw 'circle 30,15 30,5' )",
     -1},
    {"palettes",
     "-size 80x60 -delay 7 gradient:red-blue -delay 3 gradient:yellow-green "
     "( -size 30x30 gradient:white-black -repage +20+10 ) -delay 12 ( -size 80x60 plasma:fractal ) "
     "-dispose previous ( -size 20x20 xc:orange -repage +5+5 ) -comment 'made for a test' -loop 2",
     2},
};

TEST_F(AnimationTest, PlainRunShowsTheSameFramesWithTheirDelaysLoopAndComments) {
  NEED_MAGICK();
  for (const TAnimationCase& c : kAnimations) {
    SCOPED_TRACE(c.Name);
    const std::string source = Make(std::string(c.Name) + ".gif", c.Arguments);
    ASSERT_EQ(Convert({"--set", "Type=6", "--set", "Color=5"}, {source}), 0) << log;
    const std::string output = dst.File(std::string(c.Name) + ".gif");
    ASSERT_TRUE(Exists(output));
    const TFrames before = Composed(source), after = Composed(output);
    ASSERT_GE(before.Rgba.size(), 3u);
    ASSERT_EQ(after.Rgba.size(), before.Rgba.size());
    EXPECT_EQ(after.Width, before.Width);
    EXPECT_EQ(after.Height, before.Height);
    for (size_t k = 0; k < before.Rgba.size(); ++k) {
      const TDifference d = Compare(before.Rgba[k], after.Rgba[k]);
      EXPECT_EQ(d.AlphaMismatch, 0) << "frame " << k;
      EXPECT_EQ(d.WorstColour, 0) << "frame " << k;
    }
    const std::string delays = "'%T\\n'";
    EXPECT_EQ(Lines(Shell("identify -format " + delays + " '" + output + "'")),
              Lines(Shell("identify -format " + delays + " '" + source + "'")));
    EXPECT_EQ(LoopCount(ReadFile(output)), LoopCount(ReadFile(source)));
    EXPECT_EQ(Iterations(output), Iterations(source));
    EXPECT_EQ(Iterations(source), c.Loop < 0 ? 0 : c.Loop);
    const std::string comment = Lines(Shell("identify -format '%c\\n' '" + source + "'")).empty()
                                    ? ""
                                    : Lines(Shell("identify -format '%c\\n' '" + source + "'"))[0];
    if (!comment.empty()) {
      EXPECT_EQ(Lines(Shell("identify -format '%c\\n' '" + output + "'"))[0], comment);
    }
  }
}

TEST_F(AnimationTest, ResizedRunIsCloseToImageMagicksCoalescedAndResizedFrames) {
  NEED_MAGICK();
  // Stated tolerance after a 50 % Lanczos resize, against ImageMagick's
  // frames resized to the same size: outlines of transparent areas agree
  // within one pixel, and the pixels opaque in both (outline pixels that
  // are partly transparent in ImageMagick's frame left out: the GIF output
  // mats those onto the background) differ by at most 8 levels (of 255) on
  // average (the filters and the palettes differ).
  for (const TAnimationCase& c : kAnimations) {
    SCOPED_TRACE(c.Name);
    const std::string source = Make(std::string(c.Name) + ".gif", c.Arguments);
    ASSERT_EQ(Convert({"--set", "Type=6", "--set", "Color=5", "--set", "Resize=1", "--set", "UseScale=1", "--set",
                       "Scale=50", "--set", "Filter=5"},
                      {source}),
              0)
        << log;
    const std::string output = dst.File(std::string(c.Name) + ".gif");
    const TFrames got = Composed(output);
    const TFrames before = Composed(source);
    // Half the size, a side of an odd length rounded either way.
    EXPECT_LE(std::abs(2 * got.Width - before.Width), 1);
    EXPECT_LE(std::abs(2 * got.Height - before.Height), 1);
    const TFrames want =
        Composed(source, "-resize " + std::to_string(got.Width) + "x" + std::to_string(got.Height) + "!");
    ASSERT_EQ(got.Rgba.size(), want.Rgba.size());
    for (size_t k = 0; k < want.Rgba.size(); ++k) {
      const TDifference d = Compare(want.Rgba[k], got.Rgba[k], got.Width);
      EXPECT_EQ(d.AlphaMismatch, 0) << "frame " << k;
      EXPECT_LE(d.MeanColour, 8.0) << "frame " << k;
    }
    const std::string delays = "'%T\\n'";
    EXPECT_EQ(Lines(Shell("identify -format " + delays + " '" + output + "'")),
              Lines(Shell("identify -format " + delays + " '" + source + "'")));
    EXPECT_EQ(LoopCount(ReadFile(output)), LoopCount(ReadFile(source)));
  }
}

TEST_F(AnimationTest, GifToAnotherFormatTakesTheFirstFrameAsComposed) {
  NEED_MAGICK();
  // The first frame is a patch inside a larger screen: the output is the
  // whole screen with the patch at its place.
  const std::string source =
      Make("patch.gif", "-size 10x8 xc:blue -repage 40x30+12+6 ( -size 40x30 xc:red -repage +0+0 )");
  ASSERT_EQ(Convert({"--set", "Type=4"}, {source}), 0) << log;
  const std::string output = dst.File("patch.png");
  ASSERT_TRUE(Exists(output));
  const TFrames want = Composed(source, "-delete 1--1");
  const TFrames got = Composed(output);
  ASSERT_EQ(got.Rgba.size(), 1u);
  ASSERT_EQ(want.Rgba.size(), 1u);
  EXPECT_EQ(got.Width, 40);
  EXPECT_EQ(got.Height, 30);
  const TDifference d = Compare(want.Rgba[0], got.Rgba[0]);
  EXPECT_EQ(d.AlphaMismatch, 0);
  EXPECT_EQ(d.WorstColour, 0);
}

TEST_F(AnimationTest, ReplaceNeverWritesOverTheSourceAnimation) {
  NEED_MAGICK();
  const std::string source = Make("loop.gif", kAnimations[0].Arguments);
  const std::string before = ReadFile(source);
  ASSERT_EQ(Convert({"--set", "Type=6", "--set", "FileExists=0", "--source-folder"}, {source}, false), 0) << log;
  EXPECT_EQ(ReadFile(source), before);
  EXPECT_TRUE(Exists(src.File("loop_1.gif")));
}

// ---------------------------------------------------------------- pages
class PagesTest : public AnimationTest {
 protected:
  // A three-page TIFF: red 30 x 20, green 16 x 16, blue 24 x 12.
  std::string ThreePages() {
    return Make("pages.tif", "-size 30x20 xc:red -size 16x16 xc:lime -size 24x12 xc:blue -compress lzw");
  }
};

TEST_F(PagesTest, EveryPageOfATiffGoesIntoTiffDcxAndPdf) {
  NEED_MAGICK();
  const std::string source = ThreePages();
  ASSERT_EQ(Convert({"--set", "Type=5", "--all-pages"}, {source}), 0) << log;
  const std::string tif = dst.File("pages.tif");
  ASSERT_TRUE(Exists(tif));
  EXPECT_EQ(Lines(Shell("identify -format '%w x %h %[pixel:p{1,1}]\\n' '" + tif + "'")),
            (std::vector<std::string>{"30 x 20 srgb(255,0,0)", "16 x 16 srgb(0,255,0)", "24 x 12 srgb(0,0,255)"}));
  if (HaveTool("tiffinfo")) {
    const std::string info = Shell("tiffinfo '" + tif + "'");
    int directories = 0;
    for (size_t at = 0; (at = info.find("TIFF Directory", at)) != std::string::npos; ++at) ++directories;
    EXPECT_EQ(directories, 3);
  }

  ASSERT_EQ(Convert({"--set", "Type=13", "--all-pages"}, {source}), 0) << log;
  EXPECT_EQ(Lines(Shell("identify -format '%w x %h %[pixel:p{1,1}]\\n' 'dcx:" + dst.File("pages.dcx") + "'")),
            (std::vector<std::string>{"30 x 20 srgb(255,0,0)", "16 x 16 srgb(0,255,0)", "24 x 12 srgb(0,0,255)"}));

  ASSERT_EQ(Convert({"--set", "Type=14", "--all-pages"}, {source}), 0) << log;
  const std::string pdf = dst.File("pages.pdf");
  if (HaveTool("pdfinfo")) {
    EXPECT_NE(Shell("pdfinfo '" + pdf + "'").find("Pages:           3"), std::string::npos);
  }
  if (HaveTool("gs")) {
    // Page 2 drawn: its top-left corner shows the green page's colour.
    const std::string pixel = Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r10 -dFirstPage=2 -dLastPage=2 "
                                    "-sOutputFile=- '" + pdf + "' | " + kMagick + " ppm:- -format '%[pixel:p{0,0}]' info:");
    EXPECT_EQ(pixel, "srgb(0,255,0)");
  }
}

TEST_F(PagesTest, WithoutTheOptionTheFirstPageIsConverted) {
  NEED_MAGICK();
  const std::string source = ThreePages();
  ASSERT_EQ(Convert({"--set", "Type=14"}, {source}), 0) << log;
  if (HaveTool("pdfinfo")) {
    EXPECT_NE(Shell("pdfinfo '" + dst.File("pages.pdf") + "'").find("Pages:           1"), std::string::npos);
  }
  ASSERT_EQ(Convert({"--set", "Type=5"}, {source}), 0) << log;
  EXPECT_EQ(Lines(Shell("identify -format '%w x %h\\n' '" + dst.File("pages.tif") + "'")),
            (std::vector<std::string>{"30 x 20"}));
}

TEST_F(PagesTest, AnimationFramesAndIconImagesBecomePages) {
  NEED_MAGICK();
  const std::string anim = Make("anim.gif", kAnimations[0].Arguments);
  ASSERT_EQ(Convert({"--set", "Type=5", "--all-pages"}, {anim}), 0) << log;
  const TFrames want = Composed(anim);
  TFrames got;
  {
    // Each TIFF page on its own (no composition of pages).
    const std::string tif = dst.File("anim.tif");
    const std::vector<std::string> sizes = Lines(Shell("identify -format '%w %h\\n' '" + tif + "'"));
    ASSERT_EQ(sizes.size(), want.Rgba.size());
    const std::string raw = Shell(std::string(kMagick) + " '" + tif + "' -depth 8 rgba:-");
    const size_t bytes = size_t(want.Width) * want.Height * 4;
    ASSERT_EQ(raw.size(), bytes * want.Rgba.size());
    for (size_t k = 0; k < want.Rgba.size(); ++k) {
      const TDifference d = Compare(want.Rgba[k], raw.substr(k * bytes, bytes));
      EXPECT_EQ(d.AlphaMismatch, 0) << "page " << k;
      EXPECT_EQ(d.WorstColour, 0) << "page " << k;
    }
  }
  const std::string icon = Make("icons.ico", "-size 16x16 xc:red -size 32x32 xc:lime -size 48x48 xc:blue");
  ASSERT_EQ(Convert({"--set", "Type=14", "--all-pages"}, {icon}), 0) << log;
  if (HaveTool("pdfinfo")) {
    EXPECT_NE(Shell("pdfinfo '" + dst.File("icons.pdf") + "'").find("Pages:           3"), std::string::npos);
  }
}

TEST_F(PagesTest, PostScriptDocumentOfSeveralPages) {
  if (!HaveTool("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  const std::string ps = dst.File("pages.ps");
  TIEBitmap bmp;
  TImageIO io(&bmp);
  io.BeginPages(ps);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  const TRGB colours[3] = {MakeRGB(255, 0, 0), MakeRGB(0, 255, 0), MakeRGB(0, 0, 255)};
  for (const TRGB& c : colours) {
    ASSERT_TRUE(bmp.Allocate(40, 30, ie24RGB));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) reinterpret_cast<TRGB*>(bmp.Row(y))[x] = c;
    io.AddPage();
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  EXPECT_EQ(io.PagesAdded(), 3);
  io.EndPages();
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  // Counted by rendering: one picture per page.
  TempFolder pngs;
  bool ok = false;
  Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r5 -sOutputFile='" + pngs.File("p%d.ppm") + "' '" + ps +
          "'",
      &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Exists(pngs.File("p3.ppm")));
  EXPECT_FALSE(Exists(pngs.File("p4.ppm")));
  // A format without pages says so.
  io.BeginPages(dst.File("x.bmp"));
  EXPECT_TRUE(io.AbortFlag);
}

}  // namespace
}  // namespace lumora
