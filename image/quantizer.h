// TIEQuantizer builds a palette of at most n colours for an image and maps
// colours to palette indexes; ExtractTwoColors turns a two-colour image into
// a one-bit image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/bitmap.h"

namespace lumora {

// Process-wide settings: -1 automatic; method 0 neural network, 1 box
// splitting; quality 0..100 (the neural network's sampling quality).
extern int DefaultQuantizerMethod;
extern int DefaultQuantizerQuality;

class TIEQuantizerStrategy;

class TIEQuantizer {
 public:
  // Analyses bitmap and fills palette[0 .. used-1]; palette has room for n
  // entries (blue, green, red).
  TIEQuantizer(TIEBitmap* bitmap, int n, TRGB* palette);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;

  bool GrayScale() const { return gray_; }
  // colour: packed pixel value (red in bits 16..23, green 8..15, blue 0..7).
  // Always an index into the filled palette entries (0 when none are): a
  // colour missing from an exact list or an ie8p palette gets its nearest
  // entry.
  int ColorIndex(uint32_t colour);
  int ColorIndex(TRGB colour) { return ColorIndex(PackRGB(colour)); }
  // Number of palette entries filled.
  int UsedColors() const { return used_; }
  // 0 neural network, 1 box splitting, -1 no strategy.
  int StrategyKind() const { return kind_; }

 private:
  // Open-addressed table from a packed colour to its position in the exact
  // colour list.
  struct ColourTable {
    std::vector<uint32_t> keys;  // kEmptyKey marks a free slot
    std::vector<int32_t> positions;
    int shift = 32;
    int count = 0;
    void Reset(int bits);
    // Position of colour, or -1.
    int Find(uint32_t colour) const;
    // Inserts colour at position count unless present; returns its position.
    int Insert(uint32_t colour);
  };

  bool DetectGray();
  // Collects the distinct colours of an ie24RGB image in order of first
  // appearance; false once more than n have been seen.
  bool CollectExactColours();
  int NearestExact(uint32_t colour) const;
  int PaletteIndex(uint32_t colour) const;

  TIEBitmap* bitmap_;
  int n_;
  bool gray_ = false;
  int used_ = 0;
  bool hasExact_ = false;
  std::vector<uint32_t> exact_;
  ColourTable exactTable_;
  // Copy of the palette entries handed out for an ie8p image (packed).
  std::vector<uint32_t> ownPalette_;
  std::unique_ptr<TIEQuantizerStrategy> strategy_;
  int kind_ = -1;
};

// Returns a new ie1g bitmap of the same size when bitmap has exactly two
// colours (bit 0 = the darker one, colour1), else nullptr.
std::unique_ptr<TIEBitmap> ExtractTwoColors(TIEBitmap* bitmap, TRGB& colour1, TRGB& colour2);

}  // namespace lumora
