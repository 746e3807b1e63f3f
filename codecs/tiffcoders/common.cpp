/*
 * Mirrors the bits of bytes through a 256-entry table built at compile time, so reversing a byte
 * at run time is one lookup.
 */
#include "codecs/tiffcoders/common.h"

#include <array>

namespace lumora {

namespace {

constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    // Bit b moves to bit 7 - b: 0x06 (bits 1 and 2) becomes 0x60.
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[size_t(i)] = uint8_t(r);
  }
  return t;
}

constexpr std::array<uint8_t, 256> kReverse = MakeReverseTable();

}  // namespace

const uint8_t* BitReverseTable() { return kReverse.data(); }

void ReverseBitsInPlace(uint8_t* data, size_t count) {
  if (!data) return;
  for (size_t i = 0; i < count; ++i) data[i] = kReverse[data[i]];
}

}  // namespace lumora
