// Binary PPM (P6, maximum 255) reading and writing for the benchmark tools,
// kept apart from the codec under test so its cost is measured separately.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace lumora::bench {

// Converts between P6 files and ie24RGB bitmaps, one row at a time through a line buffer. ReadP6
// checks the magic, pulls width, height and maximum through ReadNumber in that order, then reads
// the pixels that follow. It reports failure as a null pointer with a text in error, while WriteP6
// returns only a bool.
inline bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads one header number, skipping white space and # comments; exactly one
// white space character must follow it.
inline bool ReadNumber(FILE* f, long& value) {
  int c = std::fgetc(f);
  while (true) {
    // The skip stops on the line end itself, which the white space branch then consumes. At end of
    // file c is EOF, which leaves the loop and fails the digit test.
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != EOF) c = std::fgetc(f);
    } else if (IsSpace(c)) {
      c = std::fgetc(f);
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return false;
  value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    if (value > 1000000000L) return false;
    c = std::fgetc(f);
  }
  // The one white space character is already consumed here, so after the maximum value the file
  // stands on the first pixel byte, even if that byte looks like white space.
  return IsSpace(c);
}

inline std::unique_ptr<TIEBitmap> ReadP6(const char* path, std::string& error) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    error = "cannot open " + std::string(path);
    return nullptr;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
  char magic[2];
  long w = 0, h = 0, maxval = 0;
  if (std::fread(magic, 1, 2, f) != 2 || magic[0] != 'P' || magic[1] != '6' || !ReadNumber(f, w) ||
      !ReadNumber(f, h) || !ReadNumber(f, maxval)) {
    error = "not a binary PPM (P6)";
    return nullptr;
  }
  if (w < 1 || h < 1 || w > 65535 || h > 65535 || maxval != 255) {
    error = "unsupported size or maximum value";
    return nullptr;
  }
  auto bmp = std::make_unique<TIEBitmap>(int(w), int(h), ie24RGB);
  if (bmp->Width() != w || bmp->Height() != h) {
    error = "out of memory";
    return nullptr;
  }
  std::vector<uint8_t> line(size_t(w) * 3);
  for (long y = 0; y < h; ++y) {
    if (std::fread(line.data(), 1, line.size(), f) != line.size()) {
      error = "truncated pixel data";
      return nullptr;
    }
    uint8_t* row = bmp->Row(int(y));
    for (long x = 0; x < w; ++x) {
      // PPM stores red first and the bitmap blue first, so file bytes 10 20 30 become 30 20 10.
      row[3 * x] = line[size_t(3 * x + 2)];
      row[3 * x + 1] = line[size_t(3 * x + 1)];
      row[3 * x + 2] = line[size_t(3 * x)];
    }
  }
  return bmp;
}

inline bool WriteP6(const char* path, TIEBitmap& bmp) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const int w = bmp.Width(), h = bmp.Height();
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::vector<uint8_t> line(size_t(w) * 3);
  bool ok = true;
  for (int y = 0; y < h && ok; ++y) {
    const uint8_t* row = bmp.Row(y);
    for (int x = 0; x < w; ++x) {
      line[size_t(3 * x)] = row[3 * x + 2];
      line[size_t(3 * x + 1)] = row[3 * x + 1];
      line[size_t(3 * x + 2)] = row[3 * x];
    }
    ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  }
  // Closing comes first so that it happens even after a failed write, and an error while flushing
  // also counts.
  return std::fclose(f) == 0 && ok;
}

}  // namespace lumora::bench
