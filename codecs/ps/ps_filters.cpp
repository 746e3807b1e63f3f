// Page fitting and the run-length and ASCII base-85 encoders of the PDF and
// PostScript writers.
#include "codecs/ps/ps_filters.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace lumora {

TIEDocumentClock IEDocumentClock = &TIEDateTime::Now;

namespace {

// trunc(v) as an int, held inside the int range.
int TruncToInt(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(std::trunc(v));
}

}  // namespace

bool FitToPage(int width, int height, int paperWidth, int paperHeight, int& scaledWidth, int& scaledHeight) {
  if (width <= 0 || height <= 0) return false;
  if (paperWidth > 0 && paperHeight > 0) {
    // The same scale in exact integer arithmetic, so a side that should meet
    // the page edge is not cut one point short by rounding.
    const int64_t w = width, h = height, pw = paperWidth, ph = paperHeight;
    if (ph * w <= pw * h) {  // paperHeight / height is the smaller factor
      scaledWidth = int(w * ph / h);
      scaledHeight = paperHeight;
    } else {
      scaledWidth = paperWidth;
      scaledHeight = int(h * pw / w);
    }
    if (scaledWidth == 0) scaledWidth = 1;
    if (scaledHeight == 0) scaledHeight = 1;
    return true;
  }
  const double x = std::min(double(paperHeight) / double(height), double(paperWidth) / double(width));
  scaledWidth = TruncToInt(double(width) * x);
  scaledHeight = TruncToInt(double(height) * x);
  if (scaledWidth == 0) scaledWidth = 1;
  if (scaledHeight == 0) scaledHeight = 1;
  return true;
}

size_t RunLengthEncode(const uint8_t* source, size_t length, std::vector<uint8_t>& dest) {
  const size_t start = dest.size();
  if (!source) length = 0;
  dest.reserve(start + length + length / 2 + 3);
  size_t j = 0;
  while (j < length) {
    size_t run = 1;
    while (j + run < length && run < 128 && source[j + run] == source[j]) ++run;
    if (run >= 2) {
      dest.push_back(uint8_t(1 - int(run)));
      dest.push_back(source[j]);
      j += run;
      continue;
    }
    // A literal: every byte differs from the one before it; it ends before
    // the first byte that repeats its predecessor (which starts a run).
    size_t len = 1;
    while (j + len < length && len < 128 && source[j + len] != source[j + len - 1]) ++len;
    dest.push_back(uint8_t(len - 1));
    dest.insert(dest.end(), source + j, source + j + len);
    j += len;
  }
  dest.push_back(0x80);
  return dest.size() - start;
}

size_t ASCII85Encode(const uint8_t* source, size_t length, std::vector<uint8_t>& dest, int64_t& dataCharacters) {
  const size_t start = dest.size();
  if (!source) length = 0;
  dest.reserve(start + length / 4 * 5 + length / 60 * 2 + 16);
  int lineCount = 0;
  for (size_t i = 0; i < length; i += 4) {
    const size_t k = std::min<size_t>(4, length - i);
    uint32_t value = 0;
    for (size_t b = 0; b < 4; ++b) value = (value << 8) | (b < k ? source[i + b] : 0);
    if (k == 4 && value == 0) {
      dest.push_back('z');
      lineCount += 1;
      dataCharacters += 1;
    } else {
      char digits[5];
      for (int d = 4; d >= 0; --d) {
        digits[d] = char('!' + value % 85);
        value /= 85;
      }
      dest.insert(dest.end(), digits, digits + k + 1);
      lineCount += int(k + 1);
      dataCharacters += int64_t(k + 1);
    }
    if (lineCount > 74) {
      dest.push_back('\r');
      dest.push_back('\n');
      lineCount = 0;
    }
  }
  static const char kEnd[] = {'~', '>', '\r', '\n'};
  dest.insert(dest.end(), kEnd, kEnd + 4);
  return dest.size() - start;
}

}  // namespace lumora
