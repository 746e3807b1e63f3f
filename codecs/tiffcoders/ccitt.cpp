/*
 * Turns CCITT fax data into packed one-bit rows and back, for the MH, Group 3 and Group 4 modes.
 * Both directions pass through a list of colour changes per row: decoding reads codes into such a
 * list and then paints it, while encoding scans the pixels into a list and then writes codes.
 * Two-dimensional rows are coded against the list of the row before, so rows must be handled in
 * order and each finished list is swapped in as the next reference. The encoder keeps its pending
 * bits and reference in a caller's state, which a final call with a null row closes. Decoded rows
 * use 1 for white, whereas the encoder reads 1 as black.
 */
#include "codecs/tiffcoders/ccitt.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/tiffcoders/ccitt_tables.h"

namespace lumora {

namespace {

// ============================================================== decoding tables
//
// Run codes are looked up by their next 13 bits (the longest code is 13 bits):
// one table per colour, filled once from the code tables.

constexpr int kPeekBits = 13;

// The invalid kind has to stay 0, because the tables are zeroed first and slots that no code fills
// must read as invalid.
enum TRunKind : uint8_t { rkInvalid = 0, rkRun, rkZeros, rkUncompressed };

struct TRunEntry {
  // In pixels; a value below 64 marks a terminating code, which is how DecodeRun knows that the
  // run is complete.
  uint16_t Run;
  uint8_t Length;
  uint8_t Kind;
};

enum TModeKind : uint8_t { mkInvalid = 0, mkPass, mkHorizontal, mkVertical, mkExtension, mkZeros };

struct TModeEntry {
  int8_t Offset;  // vertical offset
  uint8_t Length;
  uint8_t Kind;
};

struct TDecodeTables {
  // First index 0 is white and 1 is black, matching the `black` integers of the row decoders.
  TRunEntry run[2][1 << kPeekBits];
  TModeEntry mode[1 << 7];

  // Fills each slot whose leading bits equal the code, so one lookup resolves it whatever bits
  // follow. The 11-bit zero code has shift 2 and base 0, and so takes slots 0 to 3.
  static void Put(TRunEntry* t, const TCcittCode& c, uint16_t run, uint8_t kind) {
    const int shift = kPeekBits - c.Length;
    const int base = c.Code << shift;
    for (int i = 0; i < (1 << shift); ++i) t[base + i] = TRunEntry{run, c.Length, kind};
  }

  TDecodeTables() {
    std::memset(run, 0, sizeof run);
    std::memset(mode, 0, sizeof mode);
    for (int colour = 0; colour < 2; ++colour) {
      TRunEntry* t = run[colour];
      const TCcittCode* term = colour ? CcittBlackTerminating : CcittWhiteTerminating;
      const TCcittCode* makeup = colour ? CcittBlackMakeup : CcittWhiteMakeup;
      for (int i = 0; i < 64; ++i) Put(t, term[i], uint16_t(i), rkRun);
      // Make-up codes 64 to 1728 differ by colour; the extended ones after them, 1792 to 2560, go
      // into both tables.
      for (int i = 0; i < 27; ++i) Put(t, makeup[i], uint16_t(64 * (i + 1)), rkRun);
      for (int i = 0; i < 13; ++i) Put(t, CcittExtendedMakeup[i], uint16_t(1792 + 64 * i), rkRun);
      Put(t, CcittUncompressed1D, 0, rkUncompressed);
      // Eleven or more zeros: an end-of-line code, perhaps after fill bits.
      Put(t, TCcittCode{0, 11}, 0, rkZeros);
    }
    // Same prefix filling as Put, but over 7 bits, the longest prefix needed to tell the modes
    // apart.
    auto putMode = [&](const TCcittCode& c, uint8_t kind, int8_t offset) {
      const int shift = 7 - c.Length;
      for (int i = 0; i < (1 << shift); ++i) mode[(c.Code << shift) + i] = TModeEntry{offset, c.Length, kind};
    };
    putMode(CcittPassCode, mkPass, 0);
    putMode(CcittHorizontalCode, mkHorizontal, 0);
    for (int d = -3; d <= 3; ++d) putMode(CcittVerticalCodes[d + 3], mkVertical, int8_t(d));
    // Seven bits only identify the prefix; Decode2DRow reads all 10 bits before it accepts the
    // extension.
    putMode(TCcittCode{0x01, 7}, mkExtension, 0);  // 0000001xxx
    putMode(TCcittCode{0x00, 7}, mkZeros, 0);      // 0000000: only an EOL may follow
  }
};

// Built on the first call and read-only afterwards; C++ makes the initialisation of a local static
// run once even with several threads.
const TDecodeTables& Tables() {
  static const TDecodeTables tables;
  return tables;
}

// ============================================================== bit reader

struct TBitReader {
  // Borrowed from the caller, so the buffer must outlive the reader.
  const uint8_t* data;
  int64_t size;
  int64_t bits;
  // Position in bits from the start of the data, kept within 0 to `bits`.
  int64_t pos;
  const uint8_t* rev;

  TBitReader(const uint8_t* d, int64_t n, int64_t p, int fillOrder)
      : data(d), size(n < 0 ? 0 : n), bits(0), pos(p < 0 ? 0 : p), rev(fillOrder == 2 ? BitReverseTable() : nullptr) {
    // Sizes whose bit count could overflow 64 bits are capped instead of multiplied.
    bits = size > (INT64_MAX >> 4) ? (INT64_MAX >> 1) : size * 8;
    if (pos > bits) pos = bits;
  }

  uint8_t Byte(int64_t i) const {
    // Zeros past the end let Peek run over the edge without a check. Decoders therefore compare a
    // code's length with Left() before they accept it, or padding could pass for data.
    if (i >= size) return 0;
    return rev ? rev[data[i]] : data[i];
  }
  // The next n (1..24) bits, zeros past the end.
  uint32_t Peek(int n) const {
    // Four bytes hold 32 bits and up to 7 of them are lost to the offset, leaving 25, which covers
    // the limit of 24. n must not be 0, as that would shift a 32-bit value by 32.
    const int64_t b = pos >> 3;
    const int off = int(pos & 7);
    const uint32_t v = (uint32_t(Byte(b)) << 24) | (uint32_t(Byte(b + 1)) << 16) | (uint32_t(Byte(b + 2)) << 8) |
                       uint32_t(Byte(b + 3));
    // The left shift drops bits already consumed. With pos 5 and n 3, it moves bits 5 to 7 of the
    // first byte to the top and the right shift by 29 leaves just those.
    return (v << off) >> (32 - n);
  }
  int64_t Left() const { return bits - pos; }
  // Clamps at the end of the data, so an oversized skip is silent; check Left() first where a
  // short code matters.
  void Skip(int64_t n) { pos = std::min(bits, pos + n); }

  // Number of 0 bits from the position (stops at the end of the data).
  int64_t CountZeros() const {
    int64_t p = pos, n = 0;
    while (p < bits) {
      // Steps over whole zero bytes at once, which keeps long fill cheap; the bit test below
      // handles the unaligned start and the byte that holds the 1.
      if ((p & 7) == 0 && p + 8 <= bits && Byte(p >> 3) == 0) {
        p += 8;
        n += 8;
        continue;
      }
      if ((Byte(p >> 3) << (p & 7)) & 0x80) break;
      ++p;
      ++n;
    }
    return n;
  }
  // True when an end-of-line code (11 or more zeros and a 1) starts here;
  // length receives its bit count.
  bool AtEol(int64_t& length) const {
    const int64_t z = CountZeros();
    // Zeros that reach the end of the data have no closing 1 and are not an end-of-line code.
    // Eleven zeros and a 1 give length 12; four fill bits in front make it 16.
    if (z < 11 || pos + z >= bits) return false;
    length = z + 1;
    return true;
  }
  // Skips one end-of-line code when one starts here.
  bool SkipEol() {
    int64_t len;
    if (!AtEol(len)) return false;
    Skip(len);
    return true;
  }
  // Moves to the next end-of-line code (or the end of the data).
  void SeekEol() {
    while (pos < bits) {
      const int64_t z = CountZeros();
      if (pos + z >= bits) {
        pos = bits;
        return;
      }
      // Stops in front of the code instead of behind it, so that the next row's SkipEol consumes
      // it and, in 2D mode, finds the tag bit.
      if (z >= 11) return;
      pos += z + 1;
    }
  }
};

// ============================================================== row building
//
// A row is kept as its list of colour changes: the positions where the colour
// flips, starting white. Even entries start black runs, odd ones white runs.

struct TChanges {
  std::vector<int>& v;
  void Push(int p) {
    // Adding and removing an entry both flip the parity of the size, so BlackAt stays right. After
    // a change to black at 5, a change to white at 5 removes the entry and no empty run remains.
    if (!v.empty() && v.back() == p)
      v.pop_back();  // a run of length 0 cancels the change
    else
      v.push_back(p);
  }
  bool BlackAt() const { return (v.size() & 1) != 0; }  // colour from the last change on
  // Makes the colour from p on `black`.
  void SetColour(int p, bool black) {
    // Does nothing when the colour already holds, so callers may restate the current colour before
    // each run.
    if (BlackAt() != black) Push(p);
  }
};

// Writes a row in decoder polarity: 1 = white, black runs cleared.
void RenderRow(uint8_t* row, int width, const std::vector<int>& changes) {
  // The row starts all white, and as runs end at `width` at the latest, the unused bits of the
  // last byte stay 1.
  const size_t bytes = (size_t(width) + 7) / 8;
  std::memset(row, 0xFF, bytes);
  for (size_t i = 0; i < changes.size(); i += 2) {
    const int s = changes[i];
    // A last black run without a closing change reaches the end of the row.
    const int e = i + 1 < changes.size() ? changes[i + 1] : width;
    if (s >= e) continue;
    // clear bits s .. e-1
    int64_t sb = s >> 3, eb = (int64_t(e) - 1) >> 3;
    // For s = 3 and e = 6, sm is 0x1F and em is 0xFC; their overlap 0x1C covers pixels 3, 4 and 5.
    const uint8_t sm = uint8_t(0xFF >> (s & 7));            // bits from s to the byte's end
    const uint8_t em = uint8_t(0xFF << (7 - ((e - 1) & 7)));  // bits up to e-1
    if (sb == eb) {
      row[sb] &= uint8_t(~(sm & em));
    } else {
      row[sb] &= uint8_t(~sm);
      if (eb > sb + 1) std::memset(row + sb + 1, 0, size_t(eb - sb - 1));
      row[eb] &= uint8_t(~em);
    }
  }
}

// Colour changes of a packed row; `blackBit` is the bit value of black.
void RowChanges(const uint8_t* row, int width, int blackBit, std::vector<int>& out) {
  out.clear();
  // A null row yields an empty list, which means all white; this serves as the reference of a
  // first row.
  if (!row) return;
  const uint8_t whiteByte = blackBit ? 0x00 : 0xFF;
  bool black = false;
  int x = 0;
  while (x < width) {
    // A byte is skipped whole only if it is aligned and lies fully inside the width, so padding
    // bits never take part.
    if ((x & 7) == 0 && int64_t(x) + 8 <= width) {
      const uint8_t b = row[x >> 3];
      const uint8_t same = black ? uint8_t(~whiteByte) : whiteByte;
      if (b == same) {
        x += 8;
        continue;
      }
    }
    const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
    const bool pixBlack = bit == blackBit;
    if (pixBlack != black) {
      // Positions come out strictly increasing and below `width`, which the 2D coders rely on when
      // they search the list.
      out.push_back(x);
      black = pixBlack;
    }
    ++x;
  }
}

// ============================================================== row decoders

constexpr int64_t kRunEol = -1;
// These results are negative so that they cannot be mistaken for a run length, which is 0 or more.
constexpr int64_t kRunEnd = -2;
constexpr int64_t kRunBad = -3;
constexpr int64_t kRunUncompressed = -4;

// One run of a colour: make-up codes and a terminating code.
int64_t DecodeRun(TBitReader& br, int black) {
  const TDecodeTables& t = Tables();
  int64_t total = 0;
  for (;;) {
    if (br.Left() <= 0) return kRunEnd;
    const TRunEntry& e = t.run[black][br.Peek(kPeekBits)];
    switch (e.Kind) {
      case rkRun:
        // The match may have used padding zeros, so a code longer than the remaining data counts
        // as running out.
        if (e.Length > br.Left()) return kRunEnd;
        br.Skip(e.Length);
        total += e.Run;
        // A run of 200 arrives as make-up 192, which loops, and terminating 8, which ends it. A
        // run of exactly 64 still needs a terminating 0.
        if (e.Run < 64) return total;
        // Bounds the sum against an endless chain of make-up codes; callers compare the result
        // with the room left in the row.
        if (total > (int64_t(1) << 40)) return kRunBad;
        break;
      case rkUncompressed:
        // The switch to uncompressed mode is accepted only at the start of a run, not after a
        // make-up code.
        if (total != 0) return kRunBad;
        if (e.Length > br.Left()) return kRunEnd;
        br.Skip(e.Length);
        return kRunUncompressed;
      case rkZeros: {
        int64_t len;
        // The end-of-line code is left unread for the caller. After a make-up code it is an error,
        // since the run was not finished.
        if (br.AtEol(len)) return total ? kRunBad : kRunEol;
        return br.pos + br.CountZeros() >= br.bits ? kRunEnd : kRunBad;
      }
      default:
        return kRunBad;
    }
  }
}

// Uncompressed mode from position p (the entry code already read). On exit
// p is the new position and `black` the colour of the next run.
TCcittRowEnd DecodeUncompressed(TBitReader& br, TChanges& ch, int& p, int width, int& black) {
  for (;;) {
    if (br.Left() <= 0) return TCcittRowEnd::DataEnd;
    const uint32_t v = br.Peek(12);
    // Codes are told apart by their count of leading zeros. 0 to 4 mean that many whites and one
    // black, 5 means five whites, and 6 to 10 leave the mode after n - 6 whites. So 0001 is three
    // whites and a black.
    int n = 0;
    while (n < 12 && !(v & (0x800u >> n))) ++n;
    if (n >= 11) return TCcittRowEnd::BadCode;
    // Exit codes carry one more bit, the colour of the next run, which must be present too.
    const int len = n + 1 + (n >= 6 ? 1 : 0);
    if (len > br.Left()) return TCcittRowEnd::DataEnd;
    int whites;
    bool blackPixel = false, exit = false;
    if (n <= 4) {
      whites = n;
      blackPixel = true;
    } else if (n == 5) {
      whites = 5;
    } else {
      whites = n - 6;
      exit = true;
    }
    br.Skip(n + 1);
    if (whites > 0) {
      // No change is recorded at `width` itself; every entry of a list stays inside the row.
      if (p < width) ch.SetColour(p, false);
      if (whites > width - p) {
        p = width;
        return TCcittRowEnd::RunPastRow;
      }
      p += whites;
    }
    if (blackPixel) {
      if (p >= width) return TCcittRowEnd::RunPastRow;
      ch.SetColour(p, true);
      p += 1;
    }
    if (exit) {
      // The skip above stopped after the 1, so the colour bit is next.
      black = int(br.Peek(1));
      br.Skip(1);
      if (p < width) ch.SetColour(p, black != 0);
      return TCcittRowEnd::Complete;
    }
  }
}

// Leaves the rest of the row from p white (or black).
void FinishRow(TChanges& ch, int p, int width, bool black) {
  if (p < width) ch.SetColour(p, black);
}

// A one-dimensional row after any leading EOL has been skipped.
TCcittRowEnd Decode1DRow(TBitReader& br, int width, std::vector<int>& out) {
  out.clear();
  TChanges ch{out};
  int p = 0;
  int black = 0;
  while (p < width) {
    const int64_t r = DecodeRun(br, black);
    if (r == kRunEol) {
      FinishRow(ch, p, width, black != 0);  // a black run was due: the rest is black
      // The code stays in the reader, so the next G3 row skips it as its own leading one; for MH,
      // Row consumes it.
      return TCcittRowEnd::Eol;
    }
    if (r == kRunEnd || r == kRunBad) {
      FinishRow(ch, p, width, false);
      return r == kRunEnd ? TCcittRowEnd::DataEnd : TCcittRowEnd::BadCode;
    }
    if (r == kRunUncompressed) {
      const TCcittRowEnd e = DecodeUncompressed(br, ch, p, width, black);
      if (e != TCcittRowEnd::Complete) {
        FinishRow(ch, p, width, false);
        return e;
      }
      // The colour came from the exit bit, so it is not toggled here as it is after a normal run.
      continue;
    }
    ch.SetColour(p, black != 0);
    // The colour was set just before, so an overlong run fills the rest of the row.
    if (r > width - p) {
      return TCcittRowEnd::RunPastRow;
    }
    p += int(r);
    black ^= 1;
    // A row that begins with black is sent as a white run of 0: p stays 0 and the change to black
    // lands at 0.
    if (p < width) ch.SetColour(p, black != 0);
  }
  return TCcittRowEnd::Complete;
}

// A two-dimensional row against the reference row's changes.
TCcittRowEnd Decode2DRow(TBitReader& br, int width, const std::vector<int>& refIn, std::vector<int>& out,
                         std::vector<int>& ref) {
  const TDecodeTables& t = Tables();
  // Three sentinels are the number needed: the search can stop on the first, the colour step can
  // move to the second, and b2 then reads the third.
  ref.assign(refIn.begin(), refIn.end());
  ref.push_back(width);
  ref.push_back(width);
  ref.push_back(width);
  out.clear();
  TChanges ch{out};
  // Starts left of the first pixel so that a reference change at position 0 still counts as right
  // of a0.
  int a0 = -1;
  int black = 0;
  size_t j = 0;
  while (a0 < width) {
    const int a0pos = a0 < 0 ? 0 : a0;
    // b1: first change of the reference row right of a0 towards the other colour.
    while (j > 0 && ref[j - 1] > a0) --j;
    while (ref[j] <= a0) ++j;
    // Even entries turn black and odd ones white, so the index parity must equal the current
    // colour. With reference changes 10 and 20, a white start gives b1 = 10 and b2 = 20; after a0
    // = 10 in black, b1 is 20.
    if ((j & 1) != size_t(black)) ++j;
    const int b1 = ref[j];
    const int b2 = ref[j + 1];
    if (br.Left() <= 0) {
      FinishRow(ch, a0pos, width, false);
      return TCcittRowEnd::DataEnd;
    }
    const TModeEntry& m = t.mode[br.Peek(7)];
    // Zeros and invalid prefixes are left to their own cases, which tell an end of data from a bad
    // code.
    if (m.Kind != mkZeros && m.Kind != mkInvalid && m.Length > br.Left()) {
      FinishRow(ch, a0pos, width, false);
      return TCcittRowEnd::DataEnd;
    }
    switch (m.Kind) {
      case mkPass:
        br.Skip(m.Length);
        ch.SetColour(a0pos, black != 0);
        // The colour does not change: the run goes on beneath b2 and is closed by a later code.
        a0 = b2;
        break;
      case mkVertical: {
        br.Skip(m.Length);
        // With b1 = 20 and offset -2 the change falls at 18. It may equal the current position but
        // not lie before it, or the list would lose its order.
        const int64_t a1 = int64_t(b1) + m.Offset;
        if (a1 < a0pos) {
          FinishRow(ch, a0pos, width, false);
          return TCcittRowEnd::BadCode;
        }
        ch.SetColour(a0pos, black != 0);
        // Checked after the colour is set, so the current run fills the row to its end.
        if (a1 > width) {
          return TCcittRowEnd::RunPastRow;
        }
        black ^= 1;
        if (a1 < width) ch.SetColour(int(a1), black != 0);
        a0 = int(a1);
        break;
      }
      case mkHorizontal: {
        br.Skip(m.Length);
        const int64_t r1 = DecodeRun(br, black);
        // After a failed first run the second is not read and takes over its error. An
        // uncompressed entry code here is also negative and ends as a bad code.
        const int64_t r2 = r1 >= 0 ? DecodeRun(br, black ^ 1) : r1;
        if (r1 < 0 || r2 < 0) {
          FinishRow(ch, a0pos, width, false);
          if (r1 == kRunEnd || r2 == kRunEnd) return TCcittRowEnd::DataEnd;
          if (r1 == kRunEol || r2 == kRunEol) return TCcittRowEnd::Eol;
          return TCcittRowEnd::BadCode;
        }
        ch.SetColour(a0pos, black != 0);
        // Compared in 64 bits before the cast, as a run can exceed the range of int.
        if (r1 > width - a0pos) return TCcittRowEnd::RunPastRow;
        const int a1 = a0pos + int(r1);
        if (a1 < width) ch.SetColour(a1, black == 0);
        if (r2 > width - a1) return TCcittRowEnd::RunPastRow;
        const int a2 = a1 + int(r2);
        if (a2 < width) ch.SetColour(a2, black != 0);
        a0 = a2;
        break;
      }
      case mkExtension: {
        const uint32_t code = br.Peek(10);
        if (code != CcittUncompressed2D.Code || br.Left() < CcittUncompressed2D.Length) {
          FinishRow(ch, a0pos, width, false);
          return br.Left() < CcittUncompressed2D.Length ? TCcittRowEnd::DataEnd : TCcittRowEnd::BadCode;
        }
        br.Skip(CcittUncompressed2D.Length);
        int p = a0pos;
        ch.SetColour(a0pos, black != 0);
        const TCcittRowEnd e = DecodeUncompressed(br, ch, p, width, black);
        if (e != TCcittRowEnd::Complete) {
          FinishRow(ch, p, width, false);
          return e;
        }
        // Decoding goes on in 2D mode from the new position, in the colour the exit bit gave.
        a0 = p;
        break;
      }
      case mkZeros: {
        int64_t len;
        // The code is not consumed. In G4 nothing skips it later, so each following row meets it
        // again and comes out white.
        const bool eol = br.AtEol(len);
        FinishRow(ch, a0pos, width, false);
        if (eol) return TCcittRowEnd::Eol;
        return br.pos + br.CountZeros() >= br.bits ? TCcittRowEnd::DataEnd : TCcittRowEnd::BadCode;
      }
      default:
        FinishRow(ch, a0pos, width, false);
        return TCcittRowEnd::BadCode;
    }
  }
  return TCcittRowEnd::Complete;
}

// The decoders' shared state of a strip.
struct TRowDecoder {
  // `cur` receives the row, `ref` is the row before it, and `work` is scratch for the reference
  // with its sentinels. Row does not swap them; the caller must do so between rows.
  std::vector<int> cur, ref, work;

  // Decodes one row with the reader; `ref` holds the reference changes.
  TCcittRowEnd Row(TCcittMode mode, TBitReader& br, int width) {
    TCcittRowEnd e;
    switch (mode) {
      case TCcittMode::MH:
      case TCcittMode::G3_1D:
        // Several codes in a row are skipped together, so empty lines marked that way produce no
        // output rows.
        while (br.SkipEol()) {
        }
        e = Decode1DRow(br, width, cur);
        break;
      case TCcittMode::G3_2D: {
        // The bit after an end-of-line code picks the coding, 1 for one-dimensional. Without such
        // a code the row is read as two-dimensional.
        bool oneD = false;
        if (br.SkipEol()) {
          while (br.SkipEol()) {
          }
          if (br.Left() > 0) {
            oneD = br.Peek(1) != 0;
            br.Skip(1);
          }
        }
        e = oneD ? Decode1DRow(br, width, cur) : Decode2DRow(br, width, ref, cur, work);
        break;
      }
      default:
        e = Decode2DRow(br, width, ref, cur, work);
        break;
    }
    if (e == TCcittRowEnd::Eol && mode == TCcittMode::MH) br.SkipEol();
    if (e == TCcittRowEnd::BadCode) {
      // G3 can pick up again at the next end-of-line code. The other modes have no such marker, so
      // the reader moves to the end and later rows report the end of data.
      if (mode == TCcittMode::G3_1D || mode == TCcittMode::G3_2D)
        br.SeekEol();
      else
        br.pos = br.bits;
    }
    // MH rows start on byte boundaries: position 13 moves to 16, and 16 stays.
    if (mode == TCcittMode::MH && br.pos < br.bits) br.pos = std::min(br.bits, (br.pos + 7) & ~int64_t(7));
    return e;
  }
};

// Decodes a single row without state between calls: the returned bit position is passed in for the
// next row, along with the row just decoded as `refRow`. Bad arguments return the position
// unchanged.
int64_t DecodeOne(TCcittMode mode, uint8_t* row, const uint8_t* data, int64_t dataSize, int fillOrder,
                  int64_t bitPos, const uint8_t* refRow, int width, TCcittRowEnd* end) {
  if (!row || width <= 0 || (!data && dataSize > 0)) {
    if (end) *end = TCcittRowEnd::BadCode;
    return bitPos;
  }
  static const uint8_t kEmpty = 0;
  TBitReader br(data ? data : &kEmpty, data ? dataSize : 0, bitPos, fillOrder);
  TCcittRowEnd e = TCcittRowEnd::BadCode;
  try {
    TRowDecoder d;
    // The reference is a row in decoder polarity, hence black is 0 here; null stands for an
    // all-white row.
    if (mode == TCcittMode::G3_2D || mode == TCcittMode::G4) RowChanges(refRow, width, 0, d.ref);
    e = d.Row(mode, br, width);
    RenderRow(row, width, d.cur);
  } catch (const std::bad_alloc&) {
    // Out of memory gives a white row, and the end reason keeps its initial value, BadCode.
    std::memset(row, 0xFF, (size_t(width) + 7) / 8);
  }
  if (end) *end = e;
  return br.pos;
}

// ============================================================== encoding

void PutBits(TCcittEncodeState& s, uint32_t code, int length, const uint8_t* rev) {
  // Bits are packed from the high end, and fewer than 8 stay pending between calls. With 5 pending
  // and a 6-bit code, 11 bits give one byte by a shift of 3, and 3 remain.
  s.bits = (s.bits << length) | (code & ((1u << length) - 1));
  s.bitCount += length;
  while (s.bitCount >= 8) {
    const uint8_t b = uint8_t(s.bits >> (s.bitCount - 8));
    s.out.push_back(rev ? rev[b] : b);
    s.bitCount -= 8;
  }
  s.bits &= (1u << s.bitCount) - 1;
}

void PutCode(TCcittEncodeState& s, const TCcittCode& c, const uint8_t* rev) { PutBits(s, c.Code, c.Length, rev); }

void PadToByte(TCcittEncodeState& s, const uint8_t* rev) {
  if (s.bitCount > 0) PutBits(s, 0, 8 - s.bitCount, rev);
}

void PutRun(TCcittEncodeState& s, int64_t run, bool black, const uint8_t* rev) {
  // A run of 5200 takes two 2560 codes and leaves 80, sent as make-up 64 and terminating 16.
  while (run > 2560) {
    PutCode(s, CcittExtendedMakeup[12], rev);
    run -= 2560;
  }
  if (run >= 64) {
    const int m = int(run / 64) * 64;
    if (m <= 1728)
      PutCode(s, (black ? CcittBlackMakeup : CcittWhiteMakeup)[m / 64 - 1], rev);
    else
      PutCode(s, CcittExtendedMakeup[(m - 1792) / 64], rev);
    run -= m;
  }
  // Written even for 0, because the decoder ends a run only at a terminating code.
  PutCode(s, (black ? CcittBlackTerminating : CcittWhiteTerminating)[run], rev);
}

void PutEol(TCcittEncodeState& s, const uint8_t* rev) {
  if (s.EolByteAlign) {
    // Pads so that the 12-bit code ends on a byte boundary: with 3 bits pending, 1 zero is added
    // to reach 16. A reader takes the zeros as fill.
    const int pad = (8 - (s.bitCount + 12) % 8) % 8;
    if (pad) PutBits(s, 0, pad, rev);
  }
  PutCode(s, CcittEolCode, rev);
}

void Encode1D(TCcittEncodeState& s, const std::vector<int>& changes, int width, const uint8_t* rev) {
  int p = 0;
  bool black = false;
  // The first run is white by rule, so a row with a change at 0 starts with a white run of 0.
  for (int c : changes) {
    PutRun(s, c - p, black, rev);
    p = c;
    black = !black;
  }
  PutRun(s, width - p, black, rev);
}

void Encode2D(TCcittEncodeState& s, const std::vector<int>& curIn, const std::vector<int>& refIn, int width,
              const uint8_t* rev) {
  std::vector<int> ref(refIn);
  // The reference search must match Decode2DRow step for step, sentinels included; a different b1
  // on either side would shift the decoded row.
  ref.insert(ref.end(), {width, width, width});
  const size_t n = curIn.size();
  auto curAt = [&](size_t i) { return i < n ? curIn[i] : width; };
  int a0 = -1;
  int black = 0;
  size_t i = 0;  // index of a1 in the row's changes
  size_t j = 0;
  while (a0 < width) {
    while (i < n && curIn[i] <= a0) ++i;
    const int a1 = curAt(i);
    while (j > 0 && ref[j - 1] > a0) --j;
    while (ref[j] <= a0) ++j;
    if ((j & 1) != size_t(black)) ++j;
    const int b1 = ref[j];
    const int b2 = ref[j + 1];
    // Strictly less: when b2 equals a1, the change is coded by one of the other two modes.
    if (b2 < a1) {
      PutCode(s, CcittPassCode, rev);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      // The difference -3 to 3 indexes the table from 0; a1 = 18 against b1 = 20 uses entry 1.
      PutCode(s, CcittVerticalCodes[a1 - b1 + 3], rev);
      a0 = a1;
      black ^= 1;
    } else {
      const int a2 = curAt(i + 1);
      const int a0pos = a0 < 0 ? 0 : a0;
      PutCode(s, CcittHorizontalCode, rev);
      // At the start of the row a0 is -1, but the run is counted from pixel 0.
      PutRun(s, a1 - a0pos, black != 0, rev);
      PutRun(s, a2 - a1, black == 0, rev);
      a0 = a2;
    }
  }
}

bool FlushOut(TCcittEncodeState& s, TStream& stream) {
  if (!s.out.empty()) {
    // A failed write is remembered, so later output is dropped and each flush reports failure
    // until the state is reset.
    if (!s.failed && !stream.WriteBuffer(s.out.data(), int64_t(s.out.size()))) s.failed = true;
    s.out.clear();
  }
  return !s.failed;
}

// Makes the state ready for another strip but leaves EolByteAlign alone, as that is a setting and
// not progress.
void ResetState(TCcittEncodeState& s) {
  s.out.clear();
  s.curChanges.clear();
  s.refChanges.clear();
  s.bits = 0;
  s.bitCount = 0;
  s.width = 0;
  s.rows = 0;
  s.failed = false;
}

bool EncodeRow(TCcittMode mode, const uint8_t* row, int width, TStream& stream, int fillOrder,
               TCcittEncodeState& s) {
  const uint8_t* rev = fillOrder == 2 ? BitReverseTable() : nullptr;
  if (!row) {
    // End of the strip.
    if (mode == TCcittMode::G3_2D) {
      PutEol(s, rev);
    } else if (mode == TCcittMode::G4) {
      // Written without PutEol, so the two closing codes get no alignment padding.
      PutCode(s, CcittEolCode, rev);
      PutCode(s, CcittEolCode, rev);
    }
    PadToByte(s, rev);
    const bool ok = FlushOut(s, stream);
    const bool align = s.EolByteAlign;
    ResetState(s);
    s.EolByteAlign = align;
    return ok;
  }
  // After a failure, rows are refused until a null row has closed the strip and reset the state.
  if (width <= 0 || s.failed) return false;
  // Reference changes are positions within one width, so it must not vary inside a strip.
  if (s.rows > 0 && width != s.width) return false;
  try {
    s.width = width;
    RowChanges(row, width, 1, s.curChanges);
    switch (mode) {
      case TCcittMode::MH:
        Encode1D(s, s.curChanges, width, rev);
        PadToByte(s, rev);
        break;
      case TCcittMode::G3_1D:
        // T.4 readers find rows by their end-of-line codes.
        PutEol(s, rev);
        Encode1D(s, s.curChanges, width, rev);
        break;
      case TCcittMode::G3_2D:
        PutEol(s, rev);
        // Only the first row of a strip is one-dimensional, with tag bit 1; it needs no reference,
        // and the later rows build on it.
        if (s.rows == 0) {
          PutBits(s, 1, 1, rev);
          Encode1D(s, s.curChanges, width, rev);
        } else {
          PutBits(s, 0, 1, rev);
          Encode2D(s, s.curChanges, s.refChanges, width, rev);
        }
        break;
      case TCcittMode::G4:
        // The first G4 row is coded against an all-white row, just as the decoder starts with an
        // empty reference.
        if (s.rows == 0) s.refChanges.clear();
        Encode2D(s, s.curChanges, s.refChanges, width, rev);
        break;
    }
    // The row just coded becomes the reference; swapping also keeps both buffers for reuse.
    s.refChanges.swap(s.curChanges);
    ++s.rows;
  } catch (const std::bad_alloc&) {
    s.failed = true;
    return false;
  }
  // Output is gathered to 16384 bytes before writing, so a stream error may show up some rows
  // after the one that caused it.
  if (s.out.size() >= (1u << 14)) return FlushOut(s, stream);
  return true;
}

}  // namespace

// Takes the TIFF compression number; bit 0 of the T4 options selects 2D coding. `mode` is left
// untouched when the result is false.
bool CcittModeForTiff(int compression, uint32_t t4Options, TCcittMode& mode) {
  switch (compression) {
    case 2: mode = TCcittMode::MH; return true;
    case 3: mode = (t4Options & 1) ? TCcittMode::G3_2D : TCcittMode::G3_1D; return true;
    case 4: mode = TCcittMode::G4; return true;
    default: return false;
  }
}

int64_t CcittDecode1D(uint8_t* row, const uint8_t* data, int64_t dataSize, int fillOrder, int64_t bitPos,
                      int width, TCcittRowEnd* end) {
  return DecodeOne(TCcittMode::G3_1D, row, data, dataSize, fillOrder, bitPos, nullptr, width, end);
}

// Unlike the G3 variant, the returned position is rounded up to a byte boundary or is the end of
// the data.
int64_t CcittDecodeMH(uint8_t* row, const uint8_t* data, int64_t dataSize, int fillOrder, int64_t bitPos,
                      int width, TCcittRowEnd* end) {
  return DecodeOne(TCcittMode::MH, row, data, dataSize, fillOrder, bitPos, nullptr, width, end);
}

int64_t CcittDecode2D(uint8_t* row, const uint8_t* data, int64_t dataSize, bool t4TwoD, int fillOrder,
                      int64_t bitPos, const uint8_t* refRow, int width, TCcittRowEnd* end) {
  return DecodeOne(t4TwoD ? TCcittMode::G3_2D : TCcittMode::G4, row, data, dataSize, fillOrder, bitPos, refRow,
                   width, end);
}

TStripDecodeResult CcittDecodeStrip(TCcittMode mode, const uint8_t* data, int64_t dataSize, int fillOrder,
                                    int width, int rowCount, uint8_t* dest, ptrdiff_t destStride) {
  TStripDecodeResult r;
  const ptrdiff_t rowBytes = ptrdiff_t((int64_t(width) + 7) / 8);
  // A stride below the row size is refused, which also rules out negative strides.
  if (width <= 0 || rowCount <= 0 || !dest || destStride < rowBytes || dataSize < 0 || (!data && dataSize > 0)) {
    r.Status = TCoderStatus::BadArgs;
    r.Reason = "bad row size or buffer";
    return r;
  }
  static const uint8_t kEmpty = 0;
  TBitReader br(data ? data : &kEmpty, data ? dataSize : 0, 0, fillOrder);
  int y = 0;
  try {
    TRowDecoder d;
    for (; y < rowCount; ++y) {
      const TCcittRowEnd e = d.Row(mode, br, width);
      RenderRow(dest + ptrdiff_t(y) * destStride, width, d.cur);
      // Damaged rows become the reference too, so in 2D modes an error can carry into the rows
      // below.
      d.ref.swap(d.cur);
      if (e == TCcittRowEnd::Complete) {
        // Counts complete rows up to the first error; good rows after it are still painted but not
        // counted.
        if (r.Status == TCoderStatus::Complete) ++r.Rows;
        continue;
      }
      // The first error decides the status and reason, while decoding goes on so that all rows of
      // `dest` are filled.
      if (r.Status != TCoderStatus::Complete) continue;
      switch (e) {
        case TCcittRowEnd::DataEnd:
          r.Status = TCoderStatus::ShortData;
          r.Reason = "CCITT data ends before the last row";
          break;
        case TCcittRowEnd::Eol:
          r.Status = TCoderStatus::BadData;
          r.Reason = "end-of-line code inside a CCITT row";
          break;
        case TCcittRowEnd::RunPastRow:
          r.Status = TCoderStatus::BadData;
          r.Reason = "CCITT run past the end of the row";
          break;
        default:
          r.Status = TCoderStatus::BadData;
          r.Reason = "bad CCITT code";
          break;
      }
    }
  } catch (const std::bad_alloc&) {
    // Fills the row that failed and those after it with white, so no part of the output is left
    // unset.
    for (; y < rowCount; ++y) std::memset(dest + ptrdiff_t(y) * destStride, 0xFF, size_t(rowBytes));
    r.Status = TCoderStatus::BadArgs;
    r.Reason = "CCITT row does not fit in memory";
  }
  return r;
}

// As in the other encoders below, pass a null `row` after the last one: it adds the mode's closing
// codes, pads the last byte, flushes the output and resets the state.
bool CcittEncodeMH(const uint8_t* row, int width, TStream& stream, int fillOrder, TCcittEncodeState& state) {
  return EncodeRow(TCcittMode::MH, row, width, stream, fillOrder, state);
}
bool CcittEncodeG3(const uint8_t* row, int width, TStream& stream, int fillOrder, TCcittEncodeState& state) {
  return EncodeRow(TCcittMode::G3_1D, row, width, stream, fillOrder, state);
}
bool CcittEncodeG3_2D(const uint8_t* row, int width, TStream& stream, int fillOrder, TCcittEncodeState& state) {
  return EncodeRow(TCcittMode::G3_2D, row, width, stream, fillOrder, state);
}
bool CcittEncodeG4(const uint8_t* row, int width, TStream& stream, int fillOrder, TCcittEncodeState& state) {
  return EncodeRow(TCcittMode::G4, row, width, stream, fillOrder, state);
}
bool CcittEncodeRow(TCcittMode mode, const uint8_t* row, int width, TStream& stream, int fillOrder,
                    TCcittEncodeState& state) {
  return EncodeRow(mode, row, width, stream, fillOrder, state);
}

bool CcittEncodeStrip(TCcittMode mode, const uint8_t* rows, ptrdiff_t stride, int width, int rowCount,
                      int fillOrder, TStream& stream, bool eolByteAlign) {
  // Zero rows are allowed and produce just the closing codes of the mode.
  if (width <= 0 || rowCount < 0 || (!rows && rowCount > 0) || stride < (int64_t(width) + 7) / 8) return false;
  TCcittEncodeState s;
  s.EolByteAlign = eolByteAlign;
  bool ok = true;
  for (int y = 0; y < rowCount && ok; ++y)
    ok = EncodeRow(mode, rows + ptrdiff_t(y) * stride, width, stream, fillOrder, s);
  // Runs after a failed row as well; the result stays false because `ok` is kept apart.
  const bool fin = EncodeRow(mode, nullptr, width, stream, fillOrder, s);
  return ok && fin;
}

std::vector<uint8_t> CcittEncodeBuffer(TCcittMode mode, const uint8_t* rows, ptrdiff_t stride, int width,
                                       int rowCount, bool eolByteAlign) {
  TMemoryStream ms;
  // Written with fill order 1, so the bytes are not bit-reversed; a failure gives an empty vector.
  if (!CcittEncodeStrip(mode, rows, stride, width, rowCount, 1, ms, eolByteAlign)) return {};
  return std::move(ms.Data());
}

}  // namespace lumora
