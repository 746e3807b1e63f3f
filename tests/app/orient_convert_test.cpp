// What a converted camera picture shows, end to end through the convert
// command and checked with independent tools (ImageMagick, exiftool,
// poppler): pictures turned upright by their orientation, files read by
// their content, PDF page coding and size. Each test skips when its tools
// are missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/convert.h"
#include "app_test_util.h"

namespace lumora {
namespace {

using apptest::Exists;
using apptest::TempFolder;

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

#define NEED_TOOL(name) \
  if (!HaveTool(name)) GTEST_SKIP() << name << " is not installed"

// Runs a shell command; its standard output (and error) in out.
int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n = 0;
  std::string text;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// "W x H" of a picture as identify reads it.
std::string SizeOf(const std::string& file) {
  std::string out;
  Shell("identify -format '%wx%h' " + Quote(file), &out);
  return out;
}

// Pixels that differ by more than the fuzz between two pictures (-1 when the
// sizes differ or the comparison did not run).
long DifferentPixels(const std::string& a, const std::string& b, const std::string& fuzz = "1%") {
  std::string out;
  const int rc = Shell("compare -fuzz " + fuzz + " -metric AE " + Quote(a) + " " + Quote(b) + " null:", &out);
  if (rc != 0 && rc != 1) return -1;
  return std::strtol(out.c_str(), nullptr, 10);
}

// The normalised root mean square difference (0..1), or 1 on failure.
double Rmse(const std::string& a, const std::string& b) {
  std::string out;
  const int rc = Shell("compare -metric RMSE " + Quote(a) + " " + Quote(b) + " null:", &out);
  const size_t open = out.find('(');
  if ((rc != 0 && rc != 1) || open == std::string::npos) return 1;
  return std::strtod(out.c_str() + open + 1, nullptr);
}

// One exiftool value (-n: numbers as numbers), "" when absent.
std::string ExifTag(const std::string& file, const std::string& tag) {
  std::string out;
  Shell("exiftool -s3 -n -" + tag + " " + Quote(file), &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class OrientConvertTest : public ::testing::Test {
 protected:
  // The convert command without a terminal, every file in this process.
  int Convert(std::vector<std::string> args) {
    args.insert(args.begin(), {"--yes", "--dest", dst.Dir()});
    out.str("");
    err.str("");
    TCliConvertEnv env;
    return CliConvertWith(args, out, err, env);
  }
  std::string Src(const std::string& name) { return src.File(name); }
  std::string Dst(const std::string& name) { return dst.File(name); }
  // A 60 x 40 picture with no symmetry (a gradient and a dark corner block).
  void MakePicture(const std::string& file, const std::string& options = "") {
    ASSERT_EQ(Shell("convert -size 60x40 gradient:red-blue -depth 8 -fill black -draw 'rectangle 0,0 12,6' "
                    "-fill white -draw 'rectangle 50,30 59,39' " +
                    options + " " + Quote(file)),
              0);
  }

  TempFolder src, dst;
  std::ostringstream out, err;
};

// ---------------------------------------------------------------- orientation
TEST_F(OrientConvertTest, EveryOrientationIsTurnedUprightAsAutoOrientShowsIt) {
  NEED_TOOL("convert");
  NEED_TOOL("exiftool");
  const char* const tiffNames[] = {"", "top-left", "top-right", "bottom-right", "bottom-left",
                                   "left-top", "right-top", "right-bottom", "left-bottom"};
  std::vector<std::string> files;
  for (int o = 1; o <= 8; ++o) {
    const std::string jpg = Src("j" + std::to_string(o) + ".jpg");
    MakePicture(jpg, "-quality 95");
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(o) + " " + Quote(jpg)), 0);
    const std::string tif = Src("t" + std::to_string(o) + ".tif");
    MakePicture(tif, std::string("-orient ") + tiffNames[o] + " -compress lzw");
    files.push_back(jpg);
    files.push_back(tif);
  }
  std::vector<std::string> args = {"--set", "Type=4", "--set", "Isolation=0"};
  args.insert(args.end(), files.begin(), files.end());
  ASSERT_EQ(Convert(args), 0) << err.str();
  for (int o = 1; o <= 8; ++o)
    for (const char* kind : {"j", "t"}) {
      const std::string name = kind + std::to_string(o);
      const std::string source = Src(name + (kind[0] == 'j' ? ".jpg" : ".tif"));
      const std::string expected = Dst(name + ".ref.png");
      ASSERT_EQ(Shell("convert " + Quote(source) + " -auto-orient " + Quote(expected)), 0);
      EXPECT_EQ(SizeOf(Dst(name + ".png")), o >= 5 ? "40x60" : "60x40") << name;
      EXPECT_EQ(DifferentPixels(expected, Dst(name + ".png")), 0) << name;
    }

  // With the key off the stored pixels are kept.
  ASSERT_EQ(Convert({"--set", "Type=4", "--set", "AutoOrient=0", "--set", "FileExists=0", Src("j6.jpg"),
                     Src("t7.tif")}),
            0)
      << err.str();
  EXPECT_EQ(SizeOf(Dst("j6.png")), "60x40");
  EXPECT_EQ(SizeOf(Dst("t7.png")), "60x40");
}

TEST_F(OrientConvertTest, KeptExifSaysOrientationOneAndARotationTurnsTheUprightPictureOnce) {
  NEED_TOOL("convert");
  NEED_TOOL("exiftool");
  for (int o : {5, 6, 7}) {
    const std::string jpg = Src("m" + std::to_string(o) + ".jpg");
    MakePicture(jpg, "-quality 95");
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(o) +
                    " -Make=LumoraCam -ExifImageWidth=60 -ExifImageHeight=40 " + Quote(jpg)),
              0);
  }
  // Rotation row 0 is a quarter turn counter-clockwise: ImageMagick's -90.
  ASSERT_EQ(Convert({"--set", "Type=3", "--set", "Exif=1", "--set", "Rotate90=1", "--set", "RotateIdx=0",
                     "--set", "JPEG_Com=18", Src("m5.jpg"), Src("m6.jpg"), Src("m7.jpg")}),
            0)
      << err.str();
  for (int o : {5, 6, 7}) {
    const std::string name = "m" + std::to_string(o);
    const std::string output = Dst(name + ".jpg");
    EXPECT_EQ(ExifTag(output, "Orientation"), "1") << name;
    EXPECT_EQ(ExifTag(output, "Make"), "LumoraCam") << name;
    // The upright picture is 40 x 60; turned a quarter it is 60 x 40, and
    // the EXIF pixel size says so.
    EXPECT_EQ(SizeOf(output), "60x40") << name;
    EXPECT_EQ(ExifTag(output, "ExifImageWidth"), "60") << name;
    EXPECT_EQ(ExifTag(output, "ExifImageHeight"), "40") << name;
    const std::string expected = Dst(name + ".ref.png");
    ASSERT_EQ(Shell("convert " + Quote(Src(name + ".jpg")) + " -auto-orient -rotate -90 " + Quote(expected)), 0);
    EXPECT_LT(Rmse(expected, output), 0.03) << name;
  }
}

// ---------------------------------------------------------------- content over extension
TEST_F(OrientConvertTest, AFileIsReadByItsContentWhenItsExtensionsReaderRefusesIt) {
  NEED_TOOL("convert");
  MakePicture(Src("png.png"));
  ASSERT_EQ(Shell("cp " + Quote(Src("png.png")) + " " + Quote(Src("photo.jpg"))), 0);
  MakePicture(Src("scan.tif"), "-compress lzw");
  ASSERT_EQ(Shell("mv " + Quote(Src("scan.tif")) + " " + Quote(Src("scan"))), 0);
  ASSERT_EQ(Convert({"--set", "Type=4", "--set", "Isolation=0", Src("photo.jpg"), Src("scan")}), 0) << err.str();
  EXPECT_NE(out.str().find("Processing... photo.jpg (the content is PNG: read as PNG)"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Processing... scan (the content is TIFF: read as TIFF)"), std::string::npos)
      << out.str();
  EXPECT_EQ(DifferentPixels(Src("png.png"), Dst("photo.png"), "0"), 0);
  EXPECT_EQ(DifferentPixels(Src("png.png"), Dst("scan.png"), "0"), 0);

  // "As original": the extension's format for a named file, the content's
  // for a file without extension; with the worker processes too.
  ASSERT_EQ(Convert({"--set", "Type=0", Src("photo.jpg"), Src("scan")}), 0) << err.str();
  EXPECT_NE(out.str().find("(the content is PNG: read as PNG)"), std::string::npos) << out.str();
  std::string format;
  Shell("identify -format '%m' " + Quote(Dst("photo.jpg")), &format);
  EXPECT_EQ(format, "JPEG");
  Shell("identify -format '%m' " + Quote(Dst("scan.tif")), &format);
  EXPECT_EQ(format, "TIFF");

  // A file whose content no reader recognises is still skipped.
  apptest::WriteFile(Src("notes"), "just some text, not a picture\n");
  EXPECT_EQ(Convert({"--set", "Type=4", Src("notes")}), 1);
  EXPECT_NE(err.str().find("skipped: " + Src("notes")), std::string::npos) << err.str();
}

// ---------------------------------------------------------------- PDF
TEST_F(OrientConvertTest, PdfCodingAndPageSize) {
  NEED_TOOL("convert");
  NEED_TOOL("pdfimages");
  NEED_TOOL("pdfinfo");
  // A photo (JPEG, 200 DPI), a drawing (PNG) and a one-bit page.
  ASSERT_EQ(Shell("convert -size 400x300 plasma:fractal -seed 7 -density 200 -units PixelsPerInch -quality 90 " +
                  Quote(Src("photo.jpg"))),
            0);
  MakePicture(Src("drawing.png"));
  ASSERT_EQ(Shell("convert -size 300x200 xc:white -fill black -draw 'circle 150,100 150,20' -monochrome " +
                  Quote(Src("line.png"))),
            0);
  auto encoding = [&](const std::string& pdf) {
    std::string list;
    Shell("pdfimages -list " + Quote(pdf), &list);
    std::istringstream lines(list);
    std::string line, last;
    while (std::getline(lines, line))
      if (!line.empty()) last = line;
    std::istringstream fields(last);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    return f.size() > 8 ? f[5] + " " + f[8] : std::string("?");  // colour and encoding
  };
  auto pageSize = [&](const std::string& pdf) {
    std::string info;
    Shell("pdfinfo " + Quote(pdf), &info);
    const size_t at = info.find("Page size:");
    if (at == std::string::npos) return std::string("?");
    std::istringstream s(info.substr(at + 10));
    std::string w, x, h;
    s >> w >> x >> h;
    return w + "x" + h;
  };
  struct Case {
    std::string coding, page;
    std::string photo, drawing, line;  // colour and encoding of each page image
  };
  // pdfimages names an uncompressed or LZW image "image".
  const Case cases[] = {
      {"0", "0", "rgb image", "rgb image", "gray image"},
      {"1", "1", "rgb jpeg", "rgb jpeg", "gray ccitt"},
      {"2", "0", "rgb image", "rgb image", "gray image"},
      {"3", "1", "rgb image", "rgb image", "gray ccitt"},
      {"4", "2", "rgb jpeg", "rgb image", "gray ccitt"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> options = {"--set", "Type=14", "--set", "PDF_Com=" + c.coding, "--set",
                                              "PDF_Page=" + c.page, "--set", "FileExists=0"};
    std::vector<std::string> args = options;
    args.insert(args.end(), {Src("photo.jpg"), Src("drawing.png")});
    ASSERT_EQ(Convert(args), 0) << err.str();
    // Black and white makes one-bit pages.
    args = options;
    args.insert(args.end(), {"--set", "Color=0", Src("line.png")});
    ASSERT_EQ(Convert(args), 0) << err.str();
    EXPECT_EQ(encoding(Dst("photo.pdf")), c.photo) << c.coding;
    EXPECT_EQ(encoding(Dst("drawing.pdf")), c.drawing) << c.coding;
    EXPECT_EQ(encoding(Dst("line.pdf")), c.line) << c.coding;
    const std::string a4 = "595x842", letter = "612x792";
    if (c.page == "0") {
      EXPECT_EQ(pageSize(Dst("photo.pdf")), a4);
    } else if (c.page == "1") {
      EXPECT_EQ(pageSize(Dst("drawing.pdf")), letter);
    } else {
      EXPECT_EQ(pageSize(Dst("photo.pdf")), "144x108");  // 400 x 300 pixels at 200 DPI
      EXPECT_EQ(pageSize(Dst("line.pdf")), "72x48");     // 300 x 200 at 300 DPI (none stored)
    }
  }
  // The friendly options: auto unless told, the page by name.
  ASSERT_EQ(Convert({"--to", "pdf", "--set", "FileExists=0", Src("photo.jpg"), Src("drawing.png")}), 0) << err.str();
  EXPECT_EQ(encoding(Dst("photo.pdf")), "rgb jpeg");
  EXPECT_EQ(encoding(Dst("drawing.pdf")), "rgb image");
  ASSERT_EQ(Convert({"--to", "pdf", "--pdf-compression", "none", "--page", "letter", "--set", "FileExists=0",
                     Src("photo.jpg")}),
            0)
      << err.str();
  EXPECT_EQ(encoding(Dst("photo.pdf")), "rgb image");
  EXPECT_EQ(pageSize(Dst("photo.pdf")), "612x792");
  EXPECT_EQ(Convert({"--to", "pdf", "--page", "a5", Src("photo.jpg")}), 2);
  EXPECT_NE(err.str().find("--page must be"), std::string::npos) << err.str();

  // Uncompressed, the photo's page is its 3 x 400 x 300 bytes; the JPEG page
  // (at the job's quality) is far smaller; LZW codes the drawing smaller.
  auto size = [](const std::string& f) {
    std::string out;
    Shell("stat -c %s " + Quote(f), &out);
    return std::strtol(out.c_str(), nullptr, 10);
  };
  ASSERT_EQ(Convert({"--set", "Type=14", "--set", "PDF_Com=0", "--set", "FileExists=0", Src("photo.jpg"),
                     Src("drawing.png")}),
            0);
  const long rawPhoto = size(Dst("photo.pdf")), rawDrawing = size(Dst("drawing.pdf"));
  EXPECT_GT(rawPhoto, 3 * 400 * 300);
  ASSERT_EQ(Convert({"--set", "Type=14", "--set", "PDF_Com=4", "--set", "FileExists=0", Src("photo.jpg"),
                     Src("drawing.png")}),
            0);
  EXPECT_LT(size(Dst("photo.pdf")) * 4, rawPhoto);
  EXPECT_LT(size(Dst("drawing.pdf")), rawDrawing);
  EXPECT_TRUE(Exists(Dst("drawing.pdf")));
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// ---------------------------------------------------------------- EXIF kept whole
// A camera-like EXIF block: IFD0 (Make "Canon", orientation 6), the EXIF
// directory with a lens model, an Interoperability directory and a Canon
// maker note whose values are found by offsets from the start of the block,
// and a GPS directory without GPSVersionID. Offsets are from the TIFF header.
std::string CameraExifBlock(uint32_t makerNoteCount = 86) {
  std::string b;
  auto u16 = [&](uint32_t v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  auto inlineText = [&](uint16_t tag, uint16_t type, const char* four) {
    u16(tag);
    u16(type);
    u32(4);
    b.append(four, 4);
  };
  auto pad = [&](size_t to, char fill = '\0') {
    while (b.size() < to) b += fill;
  };
  b = std::string("II*\0", 4);
  u32(8);
  // IFD0 at 8.
  u16(4);
  entry(271, 2, 6, 62);       // Make
  entry(274, 3, 1, 6);        // Orientation
  entry(34665, 4, 1, 68);     // ExifIFD
  entry(34853, 4, 1, 170);    // GPSInfo
  u32(0);
  b.append("Canon\0", 6);     // 62
  // EXIF directory at 68.
  u16(4);
  inlineText(36864, 7, "0230");              // ExifVersion
  entry(37500, 7, makerNoteCount, 272);      // MakerNote
  entry(40965, 4, 1, 140);                   // Interoperability
  entry(42036, 2, 17, 122);                  // LensModel
  u32(0);
  b.append("Lumora 50mm F1.8\0", 17);        // 122
  pad(140);
  // Interoperability directory at 140.
  u16(2);
  inlineText(1, 2, "R98\0");
  inlineText(2, 7, "0100");
  u32(0);
  // GPS directory at 170, no version.
  u16(4);
  inlineText(1, 2, "N\0\0\0");
  entry(2, 5, 3, 224);
  inlineText(3, 2, "E\0\0\0");
  entry(4, 5, 3, 248);
  u32(0);
  for (uint32_t v : {48u, 1u, 30u, 1u, 0u, 1u}) u32(v);  // 224: 48 30 0 N
  for (uint32_t v : {11u, 1u, 15u, 1u, 0u, 1u}) u32(v);  // 248: 11 15 0 E
  // Canon maker note at 272: its two strings at 302 and 326.
  u16(2);
  entry(0x0006, 2, 24, 302);  // CanonImageType
  entry(0x0009, 2, 32, 326);  // OwnerName
  u32(0);
  b.append("Lumora Test Image Type\0\0", 24);
  std::string owner = "Lumora Owner";
  owner.resize(32, '\0');
  b += owner;
  return b;
}

// A JPEG file with segments inserted after its JFIF segment.
std::string WithSegments(const std::string& jpeg, const std::vector<std::pair<int, std::string>>& segments) {
  size_t at = 2;
  if (jpeg.size() > 6 && uint8_t(jpeg[2]) == 0xFF && uint8_t(jpeg[3]) == 0xE0)
    at = 4 + ((size_t(uint8_t(jpeg[4])) << 8) | uint8_t(jpeg[5]));
  std::string s;
  for (const auto& [code, payload] : segments) {
    const size_t len = payload.size() + 2;
    s += char(0xFF);
    s += char(code);
    s += char(len >> 8);
    s += char(len & 0xFF);
    s += payload;
  }
  return jpeg.substr(0, at) + s + jpeg.substr(at);
}

const char kXmpPacket[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation='6'/>"
    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
    "<dc:creator><rdf:Seq><rdf:li>Lumora Photographer</rdf:li></rdf:Seq></dc:creator></rdf:Description>"
    "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

class ExifKeptTest : public OrientConvertTest {
 protected:
  // A camera JPEG: the 60 x 40 picture stored sideways under orientation 6.
  std::string CameraJpeg(const std::string& name, const std::string& exifTiff) {
    const std::string plain = Src("plain.jpg");
    MakePicture(plain, "-quality 95");
    std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + kXmpPacket;
    const std::string file = Src(name);
    apptest::WriteFile(file, WithSegments(apptest::ReadFile(plain), {{0xE1, std::string("Exif\0\0", 6) + exifTiff},
                                                                     {0xE1, xmp}}));
    return file;
  }
};

TEST_F(ExifKeptTest, GpsMakerNoteInteroperabilityLensAndXmpSurviveWithOrientationOne) {
  NEED_TOOL("convert");
  NEED_TOOL("exiftool");
  const std::string source = CameraJpeg("camera.jpg", CameraExifBlock());
  // The fixture reads as a camera file.
  ASSERT_EQ(ExifTag(source, "OwnerName"), "Lumora Owner");
  ASSERT_EQ(ExifTag(source, "GPSLatitude"), "48.5");
  ASSERT_EQ(ExifTag(source, "GPSVersionID"), "");

  ASSERT_EQ(Convert({"--set", "Type=3", "--set", "Exif=1", "--set", "Resize=1", "--set", "Scale=50", "--set",
                     "Filter=5", source}),
            0)
      << err.str();
  const std::string output = Dst("camera.jpg");
  EXPECT_EQ(SizeOf(output), "20x30");  // upright 40 x 60, at 50 %
  const std::pair<const char*, const char*> expected[] = {
      {"Orientation", "1"},
      {"Make", "Canon"},
      {"GPSVersionID", "2 2 0 0"},
      {"GPSLatitudeRef", "N"},
      {"GPSLatitude", "48.5"},
      {"GPSLongitude", "11.25"},
      {"LensModel", "Lumora 50mm F1.8"},
      {"InteropIndex", "R98"},
      {"InteropVersion", "0100"},
      {"OwnerName", "Lumora Owner"},
      {"CanonImageType", "Lumora Test Image Type"},
      {"XMP:Orientation", "1"},
      {"XMP:Creator", "Lumora Photographer"},
  };
  for (const auto& [tag, value] : expected) EXPECT_EQ(ExifTag(output, tag), value) << tag;
  std::string warnings;
  Shell("exiftool -validate -warning -a " + Quote(output), &warnings);
  EXPECT_EQ(warnings.find("MakerNotes"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("offset"), std::string::npos) << warnings;
}

TEST_F(ExifKeptTest, ABrokenMakerNoteOrBlockIsLeftOutWithANoteAndTheFileIsConverted) {
  NEED_TOOL("convert");
  NEED_TOOL("exiftool");
  // A maker note that claims more bytes than the block holds.
  const std::string cut = CameraJpeg("cut.jpg", CameraExifBlock(60000));
  // An EXIF block whose first directory lies outside it.
  std::string broken = CameraExifBlock();
  broken[4] = char(0xF0);
  broken[5] = char(0xFF);
  const std::string bad = CameraJpeg("bad.jpg", broken);
  ASSERT_EQ(Convert({"--set", "Type=3", "--set", "Exif=1", "--set", "Isolation=0", cut, bad}), 0) << err.str();
  EXPECT_NE(out.str().find("Processing... cut.jpg (EXIF: the maker note is damaged, not kept)"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Processing... bad.jpg (EXIF: the EXIF block is damaged, not kept)"), std::string::npos)
      << out.str();
  EXPECT_EQ(ExifTag(Dst("cut.jpg"), "LensModel"), "Lumora 50mm F1.8");
  EXPECT_EQ(ExifTag(Dst("cut.jpg"), "GPSLatitude"), "48.5");
  EXPECT_EQ(ExifTag(Dst("cut.jpg"), "OwnerName"), "");
  EXPECT_EQ(SizeOf(Dst("bad.jpg")), "60x40");  // no orientation read: as stored
}

}  // namespace
}  // namespace lumora
