// Helpers of the PDF and PostScript writer tests: test pictures, a fixed
// document clock, rendering through the independent tools (poppler's
// pdftoppm, Ghostscript) into PPM pictures, and the check that a rendered
// page shows the picture at the top-left corner at the fitted size.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "codecs/ps/ps_filters.h"
#include "tests/io/io_test_util.h"

namespace lumora::pdftest {

using Bytes = std::vector<uint8_t>;

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}
inline bool RunQuiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
// The command's standard output; ok = exit status 0.
inline std::string RunOutput(const std::string& cmd, bool& ok) {
  std::string out;
  ok = false;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

#define PDF_REQUIRE_TOOL(name) \
  if (!::lumora::pdftest::HaveTool(name)) GTEST_SKIP() << name << " is not installed"

// Points the document clock at 03:04:05 on 2 January 2024 while alive.
struct FixedClock {
  static TIEDateTime Time() { return TIEDateTime{2024, 1, 2, 3, 4, 5}; }
  TIEDocumentClock saved;
  FixedClock() : saved(IEDocumentClock) { IEDocumentClock = &Time; }
  ~FixedClock() { IEDocumentClock = saved; }
};

// The colour of the test picture at (x, y): smooth, never near white, the
// border darker so the picture's extent shows on a white page.
inline TRGB PictureColour(int x, int y, int w, int h) {
  if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return MakeRGB(20, 30, 40);
  return MakeRGB(uint8_t(40 + x * 180 / w), uint8_t(40 + y * 180 / h), uint8_t(200 - (x + y) * 150 / (w + h)));
}
// Black border, then a checker of 4 x 3 cells.
inline bool PictureBit(int x, int y, int w, int h) {
  if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return false;
  return ((x / 4 + y / 3) & 1) != 0;
}

inline void FillPicture(TIEBitmap& b) {
  const int w = b.Width(), h = b.Height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (b.PixelFormat() == ie1g)
        b.SetPixel1(x, y, PictureBit(x, y, w, h));
      else
        b.SetPixel24(x, y, PictureColour(x, y, w, h));
    }
}

struct Picture {
  int width = 0, height = 0;
  Bytes rgb;  // red, green, blue per pixel
  TRGB At(int x, int y) const {
    const size_t o = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return MakeRGB(rgb[o], rgb[o + 1], rgb[o + 2]);
  }
};

// Reads a binary PPM (P6) or PGM (P5) file.
inline bool ReadPnm(const std::string& file, Picture& pic) {
  const Bytes d = iotest::ReadFile(file);
  size_t i = 0;
  std::string fields[4];
  for (int f = 0; f < 4; ++f) {
    while (i < d.size() && (std::isspace(d[i]) || d[i] == '#')) {
      if (d[i] == '#')
        while (i < d.size() && d[i] != '\n') ++i;
      else
        ++i;
    }
    while (i < d.size() && !std::isspace(d[i])) fields[f] += char(d[i++]);
  }
  ++i;
  const bool gray = fields[0] == "P5";
  if ((!gray && fields[0] != "P6") || fields[3] != "255") return false;
  pic.width = std::atoi(fields[1].c_str());
  pic.height = std::atoi(fields[2].c_str());
  const size_t n = size_t(pic.width) * size_t(pic.height);
  if (d.size() < i + n * (gray ? 1 : 3)) return false;
  pic.rgb.resize(n * 3);
  for (size_t p = 0; p < n; ++p)
    for (int c = 0; c < 3; ++c) pic.rgb[p * 3 + size_t(c)] = gray ? d[i + p] : d[i + p * 3 + size_t(c)];
  return true;
}

// Renders page 1 of a PDF at 72 DPI (one pixel per point).
inline bool RenderPdf(const std::string& pdf, const std::string& dir, Picture& pic) {
  const std::string base = dir + "/render";
  std::remove((base + ".ppm").c_str());
  if (!RunQuiet("pdftoppm -r 72 -singlefile '" + pdf + "' '" + base + "'")) return false;
  return ReadPnm(base + ".ppm", pic);
}

// Renders a PostScript file on a page of paperWidth x paperHeight points at
// 72 DPI.
inline bool RenderPs(const std::string& ps, const std::string& dir, Picture& pic, int paperWidth = 595,
                     int paperHeight = 842) {
  const std::string out = dir + "/render.ppm";
  std::remove(out.c_str());
  if (!RunQuiet("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dDEVICEWIDTHPOINTS=" +
                std::to_string(paperWidth) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(paperHeight) +
                " -dFIXEDMEDIA -sOutputFile='" + out + "' '" + ps + "'"))
    return false;
  return ReadPnm(out, pic);
}

inline bool NearWhite(TRGB c) { return c.r > 245 && c.g > 245 && c.b > 245; }

// Checks that the page shows the w x h picture (PictureColour or PictureBit)
// drawn sw x sh points at the top-left corner: the box of the non-white
// pixels, and every picture cell at its centre within tolerance (cells
// closer than margin to the border are left out: JPEG rings at the dark
// border).
inline void ExpectPicture(const Picture& page, int w, int h, bool mono, int sw, int sh, int tolerance,
                          const std::string& what, int margin = 0) {
  int minX = page.width, minY = page.height, maxX = -1, maxY = -1;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      if (!NearWhite(page.At(x, y))) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
  EXPECT_EQ(minX, 0) << what;
  EXPECT_EQ(minY, 0) << what;
  EXPECT_NEAR(maxX + 1, sw, 1) << what;
  EXPECT_NEAR(maxY + 1, sh, 1) << what;
  int worst = 0, wx = 0, wy = 0;
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) {
      const int px = int((x + 0.5) * sw / w), py = int((y + 0.5) * sh / h);
      if (px >= page.width || py >= page.height) continue;
      TRGB e;
      if (mono) {
        const uint8_t v = PictureBit(x, y, w, h) ? 255 : 0;
        e = MakeRGB(v, v, v);
      } else {
        e = PictureColour(x, y, w, h);
      }
      const TRGB got = page.At(px, py);
      const int d = std::max({std::abs(got.r - e.r), std::abs(got.g - e.g), std::abs(got.b - e.b)});
      if (d > worst) {
        worst = d;
        wx = x;
        wy = y;
      }
    }
  EXPECT_LE(worst, tolerance) << what << ": worst pixel " << wx << ", " << wy;
}

// A stream that takes only the first `limit` bytes written to it.
class ShortStream : public TMemoryStream {
 public:
  explicit ShortStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(0, limit_ - Size());
    return TMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  int64_t limit_;
};

}  // namespace lumora::pdftest
