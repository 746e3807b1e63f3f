/*
 * Turns an object's coverage mask into the coverage of the object plus its blurred, shifted
 * shadow, and colours the buffer to match. The original mask is saved first, because the blur and
 * the shift work in place. The combining step then reads both masks over a wider box, so each
 * blurred pixel is merged with its original coverage. The spread sizes both boxes and is returned
 * to the caller.
 */
#include "proc/vect/softshadow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace lumora {

int SoftShadowSpread(double radius, int offsetX, int offsetY) {
  const int off = std::max(std::abs(offsetX), std::abs(offsetY));
  // Radius 3 with offsets 4 and -2 gives 2 * 4 + 15 = 23.
  return std::max(2 * off + int(std::trunc(5 * radius)), 1);
}

std::vector<int32_t> SoftShadowKernel(double radius) {
  double g[201];
  double sum = 0;
  for (int i = 0; i <= 200; ++i) {
    // The radius is the standard deviation in pixels and must not be 0 here; ApplySoftShadow
    // replaces such a radius before calling.
    const double t = (i - 100) / radius;
    g[i] = std::exp(-t * t / 2);
    sum += g[i];
  }
  int32_t w[201];
  for (int i = 0; i <= 200; ++i) w[i] = int32_t(std::nearbyint(g[i] * 65536 / sum));
  int k = 1;
  // Searches inwards from the far end for the last weight that did not round to 0. Radius 3 gives
  // k = 13, so 27 weights are kept.
  for (int d = 100; d >= 1; --d)
    if (w[100 + d] != 0) {
      k = d;
      break;
    }
  return std::vector<int32_t>(w + 100 - k, w + 100 + k + 1);
}

namespace {

// Convolves count values spaced by stride (taps beyond the ends taken from
// the end values) into out (contiguous).
void Convolve(const uint8_t* in, int count, int stride, const std::vector<int32_t>& kernel, uint8_t* out) {
  const int k = int(kernel.size() / 2);
  for (int i = 0; i < count; ++i) {
    int64_t acc = 0;
    for (int j = -k; j <= k; ++j) {
      const int at = std::clamp(i + j, 0, count - 1);
      acc += int64_t(kernel[size_t(j + k)]) * in[std::ptrdiff_t(at) * stride];
    }
    // Adding 32768 rounds to nearest in 16.16 fixed point. The weights are rounded one by one and
    // may sum to slightly over 65536, hence the cap.
    out[i] = uint8_t(std::min<int64_t>((acc + 32768) >> 16, 255));
  }
}

}  // namespace

int ApplySoftShadow(TRGB* buffer, uint8_t* mask, int width, int height, int x1, int y1, int x2, int y2,
                    double radius, int offsetX, int offsetY, TRGB colour, int intensity) {
  const double r = radius > 0 ? radius : 2.0;
  const int spread = SoftShadowSpread(r, offsetX, offsetY);
  // Half the spread plus the larger offset never exceeds the spread, so the shifted blur stays
  // within the box combined at the end.
  const int half = spread / 2;
  if (width <= 0 || height <= 0) return spread;
  const size_t n = size_t(width) * size_t(height);
  const std::vector<uint8_t> a0(mask, mask + n);

  // Blur over the box widened by half the spread.
  const int bx1 = std::max(0, x1 - half), bx2 = std::min(width - 1, x2 + half);
  const int by1 = std::max(0, y1 - half), by2 = std::min(height - 1, y2 + half);
  if (bx1 <= bx2 && by1 <= by2) {
    const std::vector<int32_t> kernel = SoftShadowKernel(r);
    const int bw = bx2 - bx1 + 1, bh = by2 - by1 + 1;
    // Each line is convolved into this scratch buffer, since later taps still need the unblurred
    // neighbours. It is sized for the longer side and serves both passes.
    std::vector<uint8_t> line(size_t(std::max(bw, bh)));
    for (int y = by1; y <= by2; ++y) {
      uint8_t* row = mask + size_t(y) * size_t(width) + size_t(bx1);
      Convolve(row, bw, 1, kernel, line.data());
      std::copy(line.begin(), line.begin() + bw, row);
    }
    for (int x = bx1; x <= bx2; ++x) {
      uint8_t* col = mask + size_t(by1) * size_t(width) + size_t(x);
      Convolve(col, bh, width, kernel, line.data());
      for (int i = 0; i < bh; ++i) col[std::ptrdiff_t(i) * width] = line[size_t(i)];
    }
    // Move the blurred rectangle by the offset; what it leaves becomes 0.
    if (offsetX != 0 || offsetY != 0) {
      // Source and target may overlap, so the rectangle is copied out and cleared completely
      // before any pixel is written at its new place.
      std::vector<uint8_t> moved(size_t(bw) * size_t(bh));
      for (int y = 0; y < bh; ++y)
        std::copy_n(mask + size_t(by1 + y) * size_t(width) + size_t(bx1), bw, moved.begin() + std::ptrdiff_t(y) * bw);
      for (int y = by1; y <= by2; ++y)
        std::fill_n(mask + size_t(y) * size_t(width) + size_t(bx1), bw, uint8_t(0));
      for (int y = 0; y < bh; ++y) {
        const int ty = by1 + y + offsetY;
        if (ty < 0 || ty >= height) continue;
        for (int x = 0; x < bw; ++x) {
          const int tx = bx1 + x + offsetX;
          if (tx < 0 || tx >= width) continue;
          mask[size_t(ty) * size_t(width) + size_t(tx)] = moved[size_t(y) * size_t(bw) + size_t(x)];
        }
      }
    }
  }

  // Combine over the box widened by the whole spread.
  const int cx1 = std::max(0, x1 - spread), cx2 = std::min(width - 1, x2 + spread);
  const int cy1 = std::max(0, y1 - spread), cy2 = std::min(height - 1, y2 + spread);
  // Intensity 100 gives f = 1, 50 gives 2 and 0 gives 3, so even at 0 a third of the shadow
  // remains.
  const double f = 3.0 - std::clamp(intensity, 0, 100) / 100.0 * 2;
  const uint8_t sc[3] = {colour.b, colour.g, colour.r};
  for (int y = cy1; y <= cy2; ++y)
    for (int x = cx1; x <= cx2; ++x) {
      const size_t i = size_t(y) * size_t(width) + size_t(x);
      const int a = a0[i], s = mask[i];
      uint8_t* b = reinterpret_cast<uint8_t*>(buffer + i);
      if (a != 0 || s == 0) {
        if (a > 0 && a < 255) {
          const double o = s / 255.0, t = a / 255.0;
          for (int ch = 0; ch < 3; ++ch) {
            // The shadow is laid over the buffer colour first, then the object's own colour over
            // that result by its coverage.
            const double p = std::trunc(o * sc[ch] + (1 - o) * b[ch]);
            b[ch] = uint8_t(std::trunc(t * b[ch] + (1 - t) * p));
          }
          // Coverage of the object over the shadow: a = 128 and s = 100 give 0.502 + 0.392 * 0.498
          // = 0.697, stored as 177.
          mask[i] = uint8_t(std::trunc((t + o * (1 - t)) * 255));
        } else {
          // Puts back the original 0 or 255, which the blur may have changed.
          mask[i] = uint8_t(a);
        }
      } else {
        b[0] = sc[0];
        b[1] = sc[1];
        b[2] = sc[2];
        if (f != 1) mask[i] = uint8_t(std::trunc(s / f));
      }
    }
  return spread;
}

}  // namespace lumora
