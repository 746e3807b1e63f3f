// Helpers shared by the PNG and JPEG codec tests: running the independent
// command-line tools (ImageMagick, pngcheck, cjpeg/djpeg), reading their raw
// pixel output, and making test images in code.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/stream.h"
#include "codecs/progress.h"
#include "tests/io/io_test_util.h"

namespace lumora::codectest {

using Bytes = std::vector<uint8_t>;
using iotest::ReadFile;
using iotest::TempDir;
using iotest::WriteFile;

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; stdout into out, stderr into err (when given).
// Returns the exit status (-1 when the command could not run).
inline int RunTool(const std::string& command, Bytes* out = nullptr, std::string* err = nullptr) {
  char errName[] = "/tmp/lumora-pj-stderr-XXXXXX";
  const int fd = mkstemp(errName);
  if (fd < 0) return -1;
  close(fd);
  FILE* p = popen((command + " 2>" + errName).c_str(), "r");
  if (!p) {
    std::remove(errName);
    return -1;
  }
  uint8_t buf[65536];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->insert(out->end(), buf, buf + n);
  const int status = pclose(p);
  if (err) {
    Bytes e = ReadFile(errName);
    err->assign(e.begin(), e.end());
  }
  std::remove(errName);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define LUMORA_NEED_TOOL(name) \
  if (!::lumora::codectest::HaveTool(name)) GTEST_SKIP() << name << " is not installed"

// A progress record with its own abort flag and reason.
struct Progress {
  bool aborted = false;
  std::string reason;
  TProgressRec rec;
  Progress() {
    rec.abortFlag = &aborted;
    rec.abortReason = &reason;
  }
};

// A colourful 24-bit test image: smooth gradients plus a few hard edges.
inline void FillPattern(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.Row(y);
    for (int x = 0; x < w; ++x) {
      p[3 * x] = uint8_t((x * 255) / std::max(1, w - 1));                // blue
      p[3 * x + 1] = uint8_t((y * 255) / std::max(1, h - 1));            // green
      p[3 * x + 2] = uint8_t(((x / 8 + y / 8) % 2) ? 150 : 110);        // red
    }
  }
}

// Binary PPM (P6) or PGM (P5) of raw samples, for feeding the tools.
inline Bytes Pnm(int w, int h, int channels, const Bytes& samples, int maxval = 255) {
  std::string head = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " +
                     std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// PAM with RGB_ALPHA tuples (8 bits).
inline Bytes PamRgba(int w, int h, const Bytes& rgba) {
  std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                     "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), rgba.begin(), rgba.end());
  return out;
}

// The R, G, B bytes of an ie24RGB bitmap, row after row.
inline Bytes RgbOf(TIEBitmap& b) {
  Bytes out;
  out.reserve(size_t(b.Width()) * b.Height() * 3);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Row(y);
    for (int x = 0; x < b.Width(); ++x) {
      out.push_back(p[3 * x + 2]);
      out.push_back(p[3 * x + 1]);
      out.push_back(p[3 * x]);
    }
  }
  return out;
}

// Largest and mean absolute difference of two equally long sample arrays.
struct Diff {
  int max = 0;
  double mean = 0;
};
inline Diff Compare(const Bytes& a, const Bytes& b) {
  Diff d;
  if (a.size() != b.size() || a.empty()) {
    d.max = 1000;
    return d;
  }
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    d.max = std::max(d.max, e);
    sum += e;
  }
  d.mean = sum / double(a.size());
  return d;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace lumora::codectest
