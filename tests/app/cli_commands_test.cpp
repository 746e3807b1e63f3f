// The lumora-batch commands run in-process: info (text and JSON), save with
// --set / --native / --proc, the operation parser, usage errors and file
// failures.
#include "app/cli/commands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli/operations.h"
#include "image/bitmap.h"
#include "io/imageio.h"
#include "tests/codecs/bmp_test_util.h"
#include "tests/io/io_test_util.h"

namespace lumora {
namespace {

using bmptest::Bytes;
using iotest::TempDir;

// The result of one in-process run. The exit code starts at -1, which none of the tests expect, so
// it can't pass for the 0 of success, the 1 of a file failure or the 2 of a usage error.
struct CliRun {
  int rc = -1;
  std::string out, err;
};

// Runs CliMain on the arguments after the program name, so the first one is the command, and
// captures both streams separately. That lets a test check that an error went to standard error
// and left standard output alone.
CliRun Cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  CliRun r;
  r.rc = CliMain(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The colour of pixel (x, y) of the fixtures: four colours in vertical bands.
TRGB FixtureColour(int x, int /*y*/) {
  static const TRGB kColours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {40, 80, 120}};
  // Bands are two pixels wide and repeat after eight. The 7-pixel fixture has columns 0-1, 2-3,
  // 4-5 and 6 in bands 0 to 3, so all four colours occur. The row is ignored, so all rows are
  // alike.
  return kColours[(x / 2) % 4];
}

// A bottom-up 24-bit BMP of FixtureColour pixels.
Bytes Bmp24(int w, int h) {
  Bytes pixels;
  // BMP rows are padded to a multiple of four bytes: width 7 needs 21 bytes and gets 24, width 2
  // needs 6 and gets 8.
  const int row = (w * 3 + 3) & ~3;
  // Bottom-up storage: the last image row comes first in the file.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      TRGB c = FixtureColour(x, y);
      pixels.push_back(c.b);
      pixels.push_back(c.g);
      pixels.push_back(c.r);
    }
    // Adds the row padding relative to the current size, because the buffer already holds the
    // earlier rows. Width 7 adds 3 zero bytes.
    pixels.resize(pixels.size() + size_t(row - w * 3), 0);
  }
  bmptest::BmpInfoHeaderFields info;
  info.width = w;
  info.height = h;
  info.bits = 24;
  // The two resolutions differ on purpose of the checks: the info tests expect DpiX 96 and DpiY
  // 72, so swapped axes would show. The unit is pixels per metre: 3780 * 0.0254 is about 96.
  info.ppmX = 3780;  // 96 dpi
  info.ppmY = 2835;  // 72 dpi
  return bmptest::BmpFile(bmptest::InfoHeader(info), {}, {}, pixels);
}

// A 4-bit palette BMP (OS/2 2.x header of 64 bytes), 3 x 2.
Bytes Bmp4Os2() {
  bmptest::BmpInfoHeaderFields info;
  // The 64-byte header size is what marks the OS/2 2.x variant; info reports it as BmpVersion 3.
  info.size = 64;
  info.width = 3;
  info.height = 2;
  info.bits = 4;
  info.colorsUsed = 2;
  // Two rows of 4 bytes, bottom row first. Three 4-bit pixels fill a byte and a half, and the rest
  // is padding: 01 00 gives the indices 0, 1, 0 and 10 10 gives 1, 0, 1. Both indices stay within
  // the two-entry palette.
  Bytes pixels = {0x01, 0x00, 0, 0, 0x10, 0x10, 0, 0};
  return bmptest::BmpFile(bmptest::InfoHeader(info), {}, bmptest::Palette({{0, 0, 0}, {255, 255, 255}}), pixels);
}

// Gives each test its own folder holding a 24-bit and a 4-bit palette BMP. GoogleTest builds a new
// fixture object for each test, so output files of one test are not seen by another.
class CliCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    rgb = dir.File("rgb.bmp");
    pal = dir.File("pal.bmp");
    iotest::WriteFile(rgb, Bmp24(7, 5));
    iotest::WriteFile(pal, Bmp4Os2());
  }
  TempDir dir;
  std::string rgb, pal;
};

TEST_F(CliCommands, InfoPrintsTheCommonAndTheFormatFields) {
  CliRun r = Cli({"info", rgb, pal});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compares the whole text, so field order and spacing count too. A blank line separates the
  // entries but does not follow the last. BitsPerSample is per channel: the 24-bit file shows 8
  // with 3 samples, the palette file 4 with 1.
  EXPECT_EQ(r.out,
            "File: " + rgb +
                "\n"
                "FileType: 5\n"
                "Format: Windows Bitmap (BMP) ver.3\n"
                "Width: 7\n"
                "Height: 5\n"
                "BitsPerSample: 8\n"
                "SamplesPerPixel: 3\n"
                "DpiX: 96\n"
                "DpiY: 72\n"
                "ImageCount: 1\n"
                "BmpVersion: 1\n"
                "BmpCompression: 0\n"
                "\n"
                "File: " +
                pal +
                "\n"
                "FileType: 5\n"
                "Format: Windows Bitmap (BMP) OS/2 v.2\n"
                "Width: 3\n"
                "Height: 2\n"
                "BitsPerSample: 4\n"
                "SamplesPerPixel: 1\n"
                "DpiX: 72\n"
                "DpiY: 72\n"
                "ImageCount: 1\n"
                "BmpVersion: 3\n"
                "BmpCompression: 0\n");
}

TEST_F(CliCommands, InfoJsonIsAnArrayWithNumbersAndEscapedStrings) {
  // A quote, a backslash and a tab, each of which must be escaped inside a JSON string. Such a
  // name needs a file system that accepts these characters.
  const std::string odd = dir.File("we\"ird\\na\tme.bmp");
  iotest::WriteFile(odd, Bmp24(2, 3));
  CliRun r = Cli({"info", "--json", rgb, odd});
  EXPECT_EQ(r.rc, 0) << r.err;
  // The folder path is inserted as it is, so this comparison holds as long as the temporary
  // folder's own path has nothing to escape. Numbers are expected without quotes.
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"File\": \"" + rgb + "\",\n"
            "    \"FileType\": 5,\n"
            "    \"Format\": \"Windows Bitmap (BMP) ver.3\",\n"
            "    \"Width\": 7,\n"
            "    \"Height\": 5,\n"
            "    \"BitsPerSample\": 8,\n"
            "    \"SamplesPerPixel\": 3,\n"
            "    \"DpiX\": 96,\n"
            "    \"DpiY\": 72,\n"
            "    \"ImageCount\": 1,\n"
            "    \"BmpVersion\": 1,\n"
            "    \"BmpCompression\": 0\n"
            "  },\n"
            "  {\n"
            "    \"File\": \"" + dir.Path() + "/we\\\"ird\\\\na\\tme.bmp\",\n"
            "    \"FileType\": 5,\n"
            "    \"Format\": \"Windows Bitmap (BMP) ver.3\",\n"
            "    \"Width\": 2,\n"
            "    \"Height\": 3,\n"
            "    \"BitsPerSample\": 8,\n"
            "    \"SamplesPerPixel\": 3,\n"
            "    \"DpiX\": 96,\n"
            "    \"DpiY\": 72,\n"
            "    \"ImageCount\": 1,\n"
            "    \"BmpVersion\": 1,\n"
            "    \"BmpCompression\": 0\n"
            "  }\n"
            "]\n");
  // Nothing readable: an empty array, and the failure on standard error.
  CliRun none = Cli({"info", "--json", dir.File("missing.bmp")});
  // The exit code reports the failure even though the output is still a complete JSON document.
  EXPECT_EQ(none.rc, 1);
  EXPECT_EQ(none.out, "[]\n");
}

TEST_F(CliCommands, InfoKeepsOneEntryPerLine) {
  // A line feed and a control byte in the name would split or garble the text listing if printed
  // raw.
  const std::string odd = dir.File("two\nlines\x01.bmp");
  iotest::WriteFile(odd, Bmp24(2, 2));
  CliRun r = Cli({"info", odd});
  EXPECT_EQ(r.rc, 0) << r.err;
  // The expected text has a backslash and a letter in place of the line feed, and \x01 spelled
  // out, so "File:" stays on one line. Position 0 means that the output starts with it.
  EXPECT_EQ(r.out.find("File: " + dir.Path() + "/two\\nlines\\x01.bmp\nFileType: 5\n"), 0u) << r.out;
}

TEST_F(CliCommands, InfoReportsUnreadableFilesAndGoesOn) {
  const std::string missing = dir.File("missing.bmp");
  const std::string junk = dir.File("junk.bmp");
  // Forty equal bytes that match no known signature, despite the .bmp name.
  iotest::WriteFile(junk, Bytes(40, 0x11));
  const std::string notBmp = dir.File("really.bmp");  // a WBMP-like name mismatch: PNG content
  // The eight-byte PNG signature and the length of a first chunk. That is enough to be recognised
  // as PNG, so the clash with the .bmp extension is reported rather than a decoding error.
  iotest::WriteFile(notBmp, Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13});
  // Bad and good files alternate, which shows that a failure neither stops the run nor hides later
  // files. One failure is enough for exit code 1.
  CliRun r = Cli({"info", missing, rgb, junk, notBmp, pal});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "error: " + missing + ": cannot open file: No such file or directory\n"
            "error: " + junk + ": unknown file format\n"
            "error: " + notBmp + ": content (PNG) does not match the file extension\n");
  // Both good files are shown, separated by one blank line.
  EXPECT_EQ(r.out.find("File: " + rgb + "\n"), 0u);
  // Two failed files lie between these entries on the command line, yet they leave no extra blank
  // lines in the output.
  EXPECT_NE(r.out.find("BmpCompression: 0\n\nFile: " + pal + "\n"), std::string::npos);
}

TEST_F(CliCommands, SetChoosesTheBmpDepthAndCompression) {
  struct Case {
    std::vector<std::string> sets;
    uint32_t headerSize, bits, compression;
  };
  // Each row gives the settings, then the expected header size, bit depth and compression code.
  // BmpCompression=1 asks for run-length coding, and the depth decides the stored code: 2 (RLE4)
  // for 4 bits, 1 (RLE8) for 8 bits. BmpVersion=2 yields the 12-byte header. With no settings the
  // file stays 24-bit and uncompressed.
  const Case cases[] = {
      {{}, 40, 24, 0},
      {{"BmpCompression=1", "BitsPerSample=4", "SamplesPerPixel=1"}, 40, 4, 2},
      {{"BmpCompression=1", "BitsPerSample=8", "SamplesPerPixel=1"}, 40, 8, 1},
      {{"BitsPerSample=4", "SamplesPerPixel=1"}, 40, 4, 0},
      {{"BitsPerSample=8", "SamplesPerPixel=1", "BmpVersion=2"}, 12, 8, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A numbered name per case, so a case can't pass by reading the output of the one before.
    const std::string out = dir.File("out" + std::to_string(n++) + ".bmp");
    std::vector<std::string> args = {"save"};
    for (const std::string& s : c.sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    args.push_back(rgb);
    args.push_back(out);
    CliRun r = Cli(args);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes file = iotest::ReadFile(out);
    ASSERT_GE(file.size(), 30u);
    // The info header follows the 14-byte file header, and its first field is its own size.
    EXPECT_EQ(bmptest::Get32(file, 14), c.headerSize) << out;
    // The 12-byte header stores width and height in 16 bits each, so its bit depth is at offset 14
    // + 10 = 24 instead of 14 + 14 = 28. It has no compression field, so the compression value of
    // that row is not compared.
    if (c.headerSize == 12) {
      EXPECT_EQ(bmptest::Get16(file, 24), c.bits) << out;
    } else {
      EXPECT_EQ(bmptest::Get16(file, 28), c.bits) << out;
      EXPECT_EQ(bmptest::Get32(file, 30), c.compression) << out;
    }
    // Four colours fit every depth here: the pixels come back unchanged.
    TIEBitmap back;
    // The reader fills the bitmap it was given by pointer. A failed load is signalled through
    // AbortFlag, so that is checked before any pixel is read.
    TImageIO io(&back);
    io.LoadFromFile(out);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    ASSERT_EQ(back.Width(), 7);
    ASSERT_EQ(back.Height(), 5);
    // GetPixelAs24 gives colours for palette images as well, so one comparison serves all depths.
    // A fixture with more than 16 colours could not survive the 4-bit cases.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(back.GetPixelAs24(x, y), FixtureColour(x, y)) << out << " " << x << "," << y;
  }
}

TEST_F(CliCommands, SetForms) {
  const std::string out = dir.File("forms.bmp");
  // --set=FIELD=VALUE, names in any case, --native.
  CliRun r = Cli({"save", "--native", "--set=bitspersample=8", "--set", "SamplesPerPixel=1", rgb, out});
  ASSERT_EQ(r.rc, 0) << r.err;
  // 8 shows that the lower-case field name took effect, since the same input saved without
  // settings is 24-bit. For --native this proves just that the option is accepted.
  EXPECT_EQ(bmptest::Get16(iotest::ReadFile(out), 28), 8u);
}

TEST_F(CliCommands, ProcApplesOperationsInOrder) {
  const std::string a = dir.File("a.bmp"), b = dir.File("b.bmp"), g = dir.File("g.bmp");
  // A height of -1 keeps the proportions: 5 * 14 / 7 = 10. Turning first would give 5 x 7 and then
  // a width of 14, so the 10 x 14 result depends on the order.
  CliRun r = Cli({"save", "--proc", "Resample(14,-1)", "--proc", "Rotate(90)", rgb, a});
  ASSERT_EQ(r.rc, 0) << r.err;
  Bytes fa = iotest::ReadFile(a);
  // Offsets 18 and 22 hold the width and height in the 40-byte header.
  EXPECT_EQ(bmptest::Get32(fa, 18), 10u);  // 7 x 5 -> 14 x 10 -> 10 x 14
  EXPECT_EQ(bmptest::Get32(fa, 22), 14u);
  // Covers the --proc=VALUE form and blanks around the name and arguments. The resize runs last,
  // so its 9 x 8 is the final size; in the reverse order the turn would make it 8 x 9.
  r = Cli({"save", "--proc=Rotate(90)", "--proc", " ImageResize( 9 , 8 , 1 , 1 ) ", rgb, b});
  ASSERT_EQ(r.rc, 0) << r.err;
  Bytes fb = iotest::ReadFile(b);
  EXPECT_EQ(bmptest::Get32(fb, 18), 9u);
  EXPECT_EQ(bmptest::Get32(fb, 22), 8u);
  r = Cli({"save", "--proc", "ConvertToGray", rgb, g});
  ASSERT_EQ(r.rc, 0) << r.err;
  TIEBitmap back;
  TImageIO io(&back);
  io.LoadFromFile(g);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  for (int x = 0; x < 7; ++x) {
    const TRGB c = back.GetPixelAs24(x, 0), src = FixtureColour(x, 0);
    // The weights add up to 100 and the division truncates, so the expected greys must be computed
    // in the same way. Pure red gives 5355 / 100 = 53, pure green 181 and pure blue 20. Checking
    // row 0 suffices for the colours, as all fixture rows are alike.
    const int l = (src.r * 21 + src.g * 71 + src.b * 8) / 100;
    EXPECT_EQ(c, (TRGB{uint8_t(l), uint8_t(l), uint8_t(l)})) << x;
  }
}

TEST_F(CliCommands, UsageErrorsExitTwoAndWriteNothing) {
  const std::string out = dir.File("never.bmp");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each row pairs arguments with a part of the message they must cause. The input named here is a
  // valid image, so a refusal comes from the arguments and not from reading the file. Limits are
  // probed just outside the range, such as filter 14 where 13 is the last.
  const Case cases[] = {
      {{}, "Usage: lumora-batch"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"convert", rgb, out}, "unknown command \"convert\""},
      {{"convert-file", rgb, out}, "unknown command"},
      {{"info"}, "at least one file"},
      {{"info", "--xml", rgb}, "unknown option \"--xml\""},
      {{"formats", "extra"}, "unknown argument \"extra\" (formats takes only --json)"},
      {{"save"}, "an input and an output file (0 given)"},
      {{"save", rgb}, "(1 given)"},
      {{"save", rgb, out, out}, "(3 given)"},
      {{"save", "--set"}, "--set needs a value"},
      {{"save", "--set", "BmpCompression", rgb, out}, "FIELD=VALUE"},
      {{"save", "--set", "=1", rgb, out}, "FIELD=VALUE"},
      {{"save", "--set", "BmpCompression=x", rgb, out}, "BmpCompression: \"x\" is not an integer"},
      {{"save", "--set", "ColorMapCount=2", rgb, out}, "read-only"},
      {{"save", "--fast", rgb, out}, "unknown option \"--fast\""},
      {{"save", "--proc", "Spin(3)", rgb, out}, "unknown operation \"Spin\""},
      {{"save", "--proc", "Rotate", rgb, out}, "Rotate takes 1 to 4 arguments, not 0"},
      {{"save", "--proc", "Contrast(1,2)", rgb, out}, "Contrast takes 1 argument, not 2"},
      {{"save", "--proc", "Contrast(much)", rgb, out}, "is not a number"},
      {{"save", "--proc", "Resample(10.5,2)", rgb, out}, "whole number"},
      {{"save", "--proc", "Resample(10,2,14)", rgb, out}, "filter must be 0..13"},
      {{"save", "--proc", "Rotate(90", rgb, out}, "missing \")\""},
  };
  for (const Case& c : cases) {
    CliRun r = Cli(c.args);
    // Joins the arguments into one line, so that a failure shows which case it belongs to.
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.rc, 2) << shown;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    // All cases share this output path, so a file written by one would make the later ones fail
    // too; look at the first failure.
    EXPECT_FALSE(FileExists(out)) << shown;
  }
  // An unknown operation lists the operations.
  CliRun op = Cli({"save", "--proc", "Spin(3)", rgb, out});
  // The listing shows the defaults that the parser fills in for left-out arguments, so a changed
  // default must be updated here and in the parser test below.
  EXPECT_NE(op.err.find("    Rotate(angle, antialias=0, mode=0, background=-1)\n"), std::string::npos) << op.err;
  EXPECT_NE(op.err.find("    Resample(width, height, filter=0)\n"), std::string::npos) << op.err;
}

TEST_F(CliCommands, UnknownFieldListsTheValidNames) {
  // The field name lacks one "s". It is a usage error with exit code 2, found before anything is
  // saved.
  CliRun r = Cli({"save", "--set", "BmpCompresion=1", rgb, dir.File("x.bmp")});
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err.find("error: unknown field \"BmpCompresion\"; the fields are:\n"), 0u) << r.err;
  // The comma after a name ensures that the name ends there, so a longer field with the same
  // beginning would not match.
  for (const char* name : {"BmpCompression,", "BitsPerSample,", "JpegQuality,", "TgaDate,", "NativePixelFormat"})
    EXPECT_NE(r.err.find(name), std::string::npos) << name;
  EXPECT_EQ(r.err.find("ColorMapCount"), std::string::npos);  // read-only ones are not offered
}

TEST_F(CliCommands, LoadAndSaveFailuresExitOneWithTheErrorLine) {
  const std::string missing = dir.File("missing.bmp");
  CliRun r = Cli({"save", missing, dir.File("o.bmp")});
  EXPECT_EQ(r.rc, 1);
  // File failures exit with 1, unlike usage errors with 2, and print a single line naming the file
  // and the system's reason.
  EXPECT_EQ(r.err, "error: " + missing + ": cannot open file: No such file or directory\n");
  EXPECT_FALSE(FileExists(dir.File("o.bmp")));

  const std::string truncated = dir.File("cut.bmp");
  Bytes cut = Bmp24(7, 5);
  // Keeps the 14-byte file header but cuts into the 40-byte info header, which would end at byte
  // 54. The content still looks like a BMP, but it can't be loaded.
  cut.resize(40);
  iotest::WriteFile(truncated, cut);
  r = Cli({"save", truncated, dir.File("o.bmp")});
  EXPECT_EQ(r.rc, 1);
  // rfind with position 0 is a prefix test. The reason after the path is left open here, so its
  // wording may change.
  EXPECT_EQ(r.err.rfind("error: " + truncated + ": ", 0), 0u) << r.err;
  // Longer than the prefix plus a line feed means that some reason was given.
  EXPECT_GT(r.err.size(), ("error: " + truncated + ": \n").size());

  // The input is fine, so the failure is about the output: its extension names no known format,
  // and the error line carries the output path.
  const std::string badOut = dir.File("o.nothing");
  r = Cli({"save", rgb, badOut});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "error: " + badOut + ": unknown file extension \".nothing\"\n");

  // The parent folders don't exist, and saving is expected to fail rather than create them.
  const std::string noDir = dir.File("no/such/dir/o.bmp");
  r = Cli({"save", rgb, noDir});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err.rfind("error: " + noDir + ": ", 0), 0u) << r.err;
}

// Uses no fixture because help reads no files: "a.bmp" in the cases below need not exist, as -h
// takes effect even after an input name.
TEST(CliHelp, EveryCommandHasHelp) {
  CliRun top = Cli({"--help"});
  EXPECT_EQ(top.rc, 0);
  for (const char* line : {"\n    info [--json] FILE...", "\n    save [OPTIONS] INPUT OUTPUT", "\n    formats"})
    EXPECT_NE(top.out.find(line), std::string::npos) << line;
  // The search is case-sensitive. It matches the usage test, where "convert" is refused as an
  // unknown command.
  EXPECT_EQ(top.out.find("convert"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    const char* first;
  };
  const Case cases[] = {
      {{"info", "--help"}, "Usage: lumora-batch info [--json] FILE...\n"},
      {{"save", "--help"}, "Usage: lumora-batch save [OPTIONS] INPUT OUTPUT\n"},
      {{"save", "a.bmp", "-h"}, "Usage: lumora-batch save"},
      {{"formats", "--help"}, "Usage: lumora-batch formats [--json]\n"},
      {{"help", "save"}, "Usage: lumora-batch save"},
  };
  for (const Case& c : cases) {
    CliRun r = Cli(c.args);
    EXPECT_EQ(r.rc, 0) << c.first;
    // Help goes to standard output with exit code 0, whereas running without arguments prints the
    // usage to standard error with exit code 2.
    EXPECT_EQ(r.out.rfind(c.first, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  CliRun save = Cli({"save", "--help"});
  // Walks the operation table itself, so a newly added operation is checked against the help text
  // without a change here.
  for (const TCliOperation& op : CliOperations())
    EXPECT_NE(save.out.find("    " + op.Signature()), std::string::npos) << op.Name;
  CliRun fields = Cli({"save", "--list-fields"});
  EXPECT_EQ(fields.rc, 0);
  // The line feeds on both sides pin whole lines: name, padding and type. The samples cover seven
  // different field types.
  for (const char* line : {"\nBmpCompression                  byte\n", "\nBitsPerSample                   int\n",
                           "\nGifInterlaced                   bool\n", "\nJ2kRate                         double\n",
                           "\nPdfTitle                        string\n", "\nGifBackground                   colour\n",
                           "\nTgaDate                         date\n"})
    EXPECT_NE(fields.out.find(line), std::string::npos) << line;
  EXPECT_EQ(fields.out.find("ColorMapCount"), std::string::npos);
  CliRun version = Cli({"--version"});
  // The version comes from the macro, so this needs no edit when the version changes.
  EXPECT_EQ(version.out, std::string("lumora-batch ") + LUMORA_VERSION + "\n");
}

TEST(CliHelp, FormatsListsBmpAsReadAndWrite) {
  CliRun r = Cli({"formats"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("  5  Windows Bitmap"), std::string::npos) << r.out;
  const size_t at = r.out.find("  5  Windows Bitmap");
  // Cuts out the BMP row alone, so the two checks below can't be satisfied by another format's
  // row.
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE(line.find(" rw "), std::string::npos) << line;
  EXPECT_NE(line.find("BMP"), std::string::npos) << line;

  CliRun json = Cli({"formats", "--json"});
  EXPECT_EQ(json.rc, 0);
  EXPECT_NE(json.out.find("\n  {\"FileType\": 5, \"Format\": \"Windows Bitmap\", \"Read\": true, \"Write\": true, "
                          "\"Extensions\": [\"bmp\", \"dib\", \"rle\"]}"),
            std::string::npos)
      << json.out;
  // One object per row of the text listing, in an array.
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character after each match until find returns npos; an empty search text
    // would not suit this loop.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Compares the number of JSON objects with the number of line feeds in the text listing. A
  // heading or blank line added to the text form would therefore break this.
  EXPECT_EQ(count(json.out, "{\"FileType\": "), count(r.out, "\n"));
  EXPECT_EQ(json.out.front(), '[');
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "]\n");
}

TEST(CliOperations, ParsesNamesArgumentsAndDefaults) {
  struct Case {
    const char* text;
    const char* name;
    std::vector<double> args;
  };
  // The expected arguments are the full list after defaults are filled in: "Rotate(90)" becomes
  // 90, 0, 0, -1. Hexadecimal values and blanks are accepted, and empty parentheses equal none for
  // an operation without arguments.
  const Case cases[] = {
      {"Rotate(90)", "Rotate", {90, 0, 0, -1}},
      {"Rotate(-12.5, 1, 2, 0xFF8000)", "Rotate", {-12.5, 1, 2, 0xFF8000}},
      {"Resample(400,-1,5)", "Resample", {400, -1, 5}},
      {"Resample(400,-1)", "Resample", {400, -1, 0}},
      {"ImageResize(800,800,1,1,0)", "ImageResize", {800, 800, 1, 1, 0}},
      {"ImageResize(800,600)", "ImageResize", {800, 600, 0, 0, 255}},
      {"IntensityRGBall(20,20,20)", "IntensityRGBall", {20, 20, 20}},
      {"Contrast(-15)", "Contrast", {-15}},
      {"ConvertTo(16,0)", "ConvertTo", {16, 0}},
      {"ConvertTo(2)", "ConvertTo", {2, 0}},
      {"ConvertToGray", "ConvertToGray", {}},
      {"ConvertToGray()", "ConvertToGray", {}},
      {" ConvertTo24Bit ", "ConvertTo24Bit", {}},
      {"SetTransparentColors(0xFFFFFF, 0xFFFFFF, 0)", "SetTransparentColors", {0xFFFFFF, 0xFFFFFF, 0}},
  };
  for (const Case& c : cases) {
    TCliOperationCall call;
    std::string error;
    ASSERT_TRUE(ParseCliOperation(c.text, call, error)) << c.text << ": " << error;
    ASSERT_NE(call.Operation, nullptr);
    // Name is a C string, so its text is compared, not its address.
    EXPECT_STREQ(call.Operation->Name, c.name);
    EXPECT_EQ(call.Args, c.args) << c.text;
  }
  // Covers names in the wrong case (unlike --set fields, operations are case-sensitive), missing,
  // surplus and empty arguments, and trailing text. Of the numbers, 1e999 overflows a double,
  // 0x1000000 is one above the largest 24-bit colour, and 2147483648 is one above the largest
  // 32-bit signed integer.
  for (const char* bad : {"", "rotate(90)", "Rotate()", "Rotate(1,2,3,4,5)", "Rotate(,)", "Rotate(1,)",
                          "Rotate(1e999)", "Rotate(nan)", "Rotate(90))", "Rotate 90", "ConvertTo(16,2)",
                          "ImageResize(0,5)", "ImageResize(5,5,3)", "SetTransparentColors(0,0x1000000,0)",
                          "IntensityRGBall(1,2,2147483648)"}) {
    TCliOperationCall call;
    // Declared anew for each text, so a message left from an earlier failure can't satisfy the
    // check for a non-empty error.
    std::string error;
    EXPECT_FALSE(ParseCliOperation(bad, call, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(CliJson, StringEscaping) {
  EXPECT_EQ(CliJsonString("plain"), "\"plain\"");
  // Quote and backslash are escaped; the slash stays as it is, which JSON allows.
  EXPECT_EQ(CliJsonString("a\"b\\c/d"), "\"a\\\"b\\\\c/d\"");
  EXPECT_EQ(CliJsonString("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
  EXPECT_EQ(CliJsonString(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001F\\u007F\"");
  // The explicit length of 5 is needed because building the string from the literal alone would
  // stop at the zero byte.
  EXPECT_EQ(CliJsonString(std::string("nul\0x", 5)), "\"nul\\u0000x\"");
  EXPECT_EQ(CliJsonString("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"");
  // Bytes that are not UTF-8: stray, truncated, overlong, surrogate.
  EXPECT_EQ(CliJsonString("\xFF"), "\"\\uFFFD\"");
  EXPECT_EQ(CliJsonString("a\xC3"), "\"a\\uFFFD\"");
  // An overlong form of the zero character. Each of its bytes is replaced separately, so two bytes
  // give two replacement characters; the three-byte cases below give three.
  EXPECT_EQ(CliJsonString("\xC0\x80"), "\"\\uFFFD\\uFFFD\"");
  EXPECT_EQ(CliJsonString("\xE0\x80\x80"), "\"\\uFFFD\\uFFFD\\uFFFD\"");
  // These bytes would decode to U+D800, a surrogate, which UTF-8 doesn't permit.
  EXPECT_EQ(CliJsonString("\xED\xA0\x80"), "\"\\uFFFD\\uFFFD\\uFFFD\"");
}

}  // namespace
}  // namespace lumora
