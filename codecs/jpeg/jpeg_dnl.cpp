// Frames whose height comes after the first scan, in a DNL (define number of
// lines) segment: the frame header says 0 lines, the decoder needs the real
// number before it starts.
#include <algorithm>

#include "codecs/jpeg/jpeg_lib.h"

namespace lumora::jpegdetail {

namespace {

constexpr uint8_t kDnl = 0xDC;

bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
// Markers without a length: SOI, EOI, RSTn and TEM.
bool IsStandalone(uint8_t m) { return m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7) || m == 0x01; }

// The position of the frame header's number of lines (2 bytes), walking the
// segments of data from its start of image; -1 when there is no frame.
int64_t FrameLinesAt(TStream& s, int64_t start) {
  int64_t at = start + 2;
  for (int count = 0; count < 4096; ++count) {
    uint8_t h[4];
    if (!s.SetPosition(at) || !s.ReadBuffer(h, 2) || h[0] != 0xFF) return -1;
    if (h[1] == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (IsStandalone(h[1])) {
      if (h[1] == 0xD9) return -1;
      at += 2;
      continue;
    }
    if (!s.ReadBuffer(h + 2, 2)) return -1;
    const int length = (h[2] << 8) | h[3];
    if (length < 2) return -1;
    if (IsFrameMarker(h[1])) return length >= 8 ? at + 5 : -1;
    if (h[1] == 0xDA) return -1;  // a scan before any frame
    at += 2 + length;
  }
  return -1;
}

}  // namespace

bool ReadWithDnlHeight(TStream& stream, int64_t start, std::vector<uint8_t>& out) {
  const int64_t back = stream.Position();
  const int64_t linesAt = FrameLinesAt(stream, start);
  uint8_t lines[2] = {1, 1};
  const bool zero = linesAt >= 0 && stream.SetPosition(linesAt) && stream.ReadBuffer(lines, 2) && lines[0] == 0 &&
                    lines[1] == 0;
  stream.SetPosition(back);
  if (!zero) return false;

  const int64_t size = stream.Size() - start;
  if (size <= 0 || size > (int64_t(1) << 31)) return false;
  out.resize(size_t(size));
  if (!stream.SetPosition(start) || !stream.ReadBuffer(out.data(), size)) {
    stream.SetPosition(back);
    out.clear();
    return false;
  }
  stream.SetPosition(back);

  // From the frame header: segments up to the first scan, the scan's coded
  // data (0xFF 0x00 is a coded 0xFF, RSTn interrupt it) up to the marker
  // after it, which has to be the DNL segment.
  size_t at = size_t(linesAt - start) - 5;
  const size_t n = out.size();
  bool inScan = false;
  while (at + 1 < n) {
    if (inScan) {
      if (out[at] != 0xFF) {
        ++at;
        continue;
      }
      const uint8_t m = out[at + 1];
      if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
        at += m == 0xFF ? 1 : 2;
        continue;
      }
      inScan = false;
    }
    if (out[at] != 0xFF) break;
    const uint8_t m = out[at + 1];
    if (m == 0xFF) {
      ++at;
      continue;
    }
    if (IsStandalone(m) || at + 4 > n) break;
    const size_t length = (size_t(out[at + 2]) << 8) | out[at + 3];
    if (length < 2 || at + 2 + length > n) break;
    if (m == kDnl) {
      if (length < 4) break;
      const uint8_t hi = out[at + 4], lo = out[at + 5];
      if (hi == 0 && lo == 0) break;
      out[size_t(linesAt - start)] = hi;
      out[size_t(linesAt - start) + 1] = lo;
      return true;
    }
    if (m == 0xDA) inScan = true;
    at += 2 + length;
  }
  out.clear();
  return false;
}

}  // namespace lumora::jpegdetail
