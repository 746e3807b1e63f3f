// Helpers of the batch driver tests: a recording front end, small BMP files
// made from pixel functions and an independent reader of the BMP files the
// runs write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/driver/frontend.h"
#include "tests/app/app_test_util.h"
#include "image/types.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora::drivertest {

struct TRecordedBox {
  std::string Caption;
  TMessageIcon Icon;
  std::string Text;
  TMessageButtons Buttons;
};

// Records every call; the confirmation is answered with Answer; the pause
// returns at once.
class TRecordingFrontEnd : public TConvertFrontEnd {
 public:
  TMessageResult Answer = mrYes;
  std::vector<TRecordedBox> Boxes;
  std::vector<std::string> Statuses;
  struct TProgress {
    bool Shown;
    int Completed, Total;
  };
  std::vector<TProgress> Progress;
  std::vector<int> Pauses;
  int ProcessCount = 0;
  // Runs inside ProcessMessages (a user acting while the run goes on).
  std::function<void()> OnProcess;

  TMessageResult MessageBox(const std::string& caption, TMessageIcon icon, const std::string& text,
                            TMessageButtons buttons) override {
    Boxes.push_back({caption, icon, text, buttons});
    return buttons == mbYesNo ? Answer : mrOK;
  }
  void SetStatus(const std::string& text) override { Statuses.push_back(text); }
  void SetProgress(bool shown, int completed, int total) override { Progress.push_back({shown, completed, total}); }
  void ProcessMessages() override {
    ++ProcessCount;
    if (OnProcess) OnProcess();
  }
  void Pause(int milliseconds) override { Pauses.push_back(milliseconds); }
};

using apptest::MakeBmp24;

inline std::string SolidBmp24(int width, int height, TRGB c) {
  return MakeBmp24(width, height, [c](int, int) { return c; });
}

// The facts of a BMP file read independently of the codec under test
// (uncompressed 1, 4, 8, 24 and 32 bits per pixel).
struct TBmpFile {
  bool Valid = false;
  int Width = 0, Height = 0, Bits = 0;
  uint32_t Compression = 0;
  uint32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
  std::vector<TRGB> Palette;
  std::string Bytes;
  uint32_t PixelOffset = 0;
  bool TopDown = false;

  static TBmpFile Parse(const std::string& b) {
    TBmpFile f;
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return f;
    f.PixelOffset = u32(10);
    const uint32_t headerSize = u32(14);
    f.Width = int32_t(u32(18));
    const int32_t h = int32_t(u32(22));
    f.TopDown = h < 0;
    f.Height = h < 0 ? -h : h;
    f.Bits = int(u16(28));
    f.Compression = u32(30);
    f.XPelsPerMeter = u32(38);
    f.YPelsPerMeter = u32(42);
    uint32_t used = u32(46);
    if (f.Bits <= 8) {
      const uint32_t n = used ? used : (1u << f.Bits);
      const size_t at = 14 + headerSize;
      for (uint32_t i = 0; i < n && at + 4 * i + 3 < b.size(); ++i)
        f.Palette.push_back(TRGB{uint8_t(b[at + 4 * i]), uint8_t(b[at + 4 * i + 1]), uint8_t(b[at + 4 * i + 2])});
    }
    f.Bytes = b;
    const size_t stride = size_t((int64_t(f.Width) * f.Bits + 31) / 32 * 4);
    f.Valid = f.Width > 0 && f.Height > 0 && f.PixelOffset + stride * size_t(f.Height) <= b.size();
    return f;
  }

  size_t Stride() const { return size_t((int64_t(Width) * Bits + 31) / 32 * 4); }
  const uint8_t* Row(int y) const {
    const int r = TopDown ? y : Height - 1 - y;
    return reinterpret_cast<const uint8_t*>(Bytes.data()) + PixelOffset + size_t(r) * Stride();
  }
  // The palette index (1, 4, 8 bits).
  int Index(int x, int y) const {
    const uint8_t* r = Row(y);
    switch (Bits) {
      case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
      case 4: return (x & 1) ? (r[x >> 1] & 15) : (r[x >> 1] >> 4);
      case 8: return r[x];
      default: return -1;
    }
  }
  TRGB Pixel(int x, int y) const {
    if (Bits <= 8) {
      const int i = Index(x, y);
      return i >= 0 && size_t(i) < Palette.size() ? Palette[size_t(i)] : TRGB{0, 0, 0};
    }
    const uint8_t* p = Row(y) + size_t(x) * size_t(Bits / 8);
    return TRGB{p[0], p[1], p[2]};
  }
  // The fourth byte of a 32-bit pixel.
  int Fourth(int x, int y) const { return Bits == 32 ? Row(y)[size_t(x) * 4 + 3] : -1; }
};

// Whether a format can be read or written now (a built-in row needs its
// codec to be there).
inline bool CanRead(int fileType) {
  const TIEFileFormatInfo* row = FindFormatById(fileType);
  if (!row || !row->Reader) return false;
  if (!row->BuiltIn) return true;
  const TIECodec* codec = IEFindCodec(fileType);
  return codec && codec->Read;
}
inline bool CanWrite(int fileType) {
  const TIEFileFormatInfo* row = FindFormatById(fileType);
  if (!row || !row->Writer) return false;
  if (!row->BuiltIn) return true;
  const TIECodec* codec = IEFindCodec(fileType);
  return codec && codec->Write;
}

}  // namespace lumora::drivertest
