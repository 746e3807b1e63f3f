// The structural walk of a DICOM file: element headers, lengths, sequences
// and items checked against the end of the file.
#include "codecs/dicom/dicom_walk.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace lumora::dicomdetail {

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000, kItemDelimiter = 0xE00D, kSequenceDelimiter = 0xE0DD;
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr int kMaxNesting = 64;

// Value representations whose explicit header has two reserved bytes and a
// 4-byte length.
const char* const kLongVRs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
const char* const kShortVRs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                 "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};

bool IsVR(const uint8_t* p, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[0] == uint8_t(list[i][0]) && p[1] == uint8_t(list[i][1])) return true;
  return false;
}
bool IsLongVR(const uint8_t* p) { return IsVR(p, kLongVRs, std::size(kLongVRs)); }
bool IsKnownVR(const uint8_t* p) { return IsLongVR(p) || IsVR(p, kShortVRs, std::size(kShortVRs)); }

struct Encoding {
  bool explicitVR = true;
  bool bigEndian = false;
};

std::string TagText(uint16_t group, uint16_t element) {
  char b[16];
  std::snprintf(b, sizeof b, "(%04X,%04X)", group, element);
  return b;
}

class Walker {
 public:
  Walker(TStream& s, int64_t base, int64_t length, bool stopAtPixelData)
      : s_(s), base_(base), length_(length), stopAtPixelData_(stopAtPixelData) {}

  std::string Run() {
    uint8_t magic[4];
    int64_t at = 0;
    if (Read(128, magic, 4) && std::memcmp(magic, "DICM", 4) == 0) at = 132;
    Encoding enc;
    uint8_t h[8];
    // The file meta information: group 0002, explicit VR little endian (also
    // found without the preamble).
    if (at == 132 && length_ < 140) return "no file meta information after the \"DICM\" prefix";
    if (Read(at, h, 8) && U16(h, false) == 0x0002) {
      std::string syntax;
      if (!Meta(at, syntax)) return why_;
      if (syntax == "1.2.840.10008.1.2.1.99") return std::string();  // deflated: not walked
      if (syntax == "1.2.840.10008.1.2") enc.explicitVR = false;
      if (syntax == "1.2.840.10008.1.2.2") enc.bigEndian = true;
      // Files whose data set is not in the encoding the meta information
      // names are common enough that readers look at the first element.
      if (at >= length_) return "the file ends after its file meta information";
      if (Read(at, h, 8) && U16(h, enc.bigEndian) != kItemGroup) enc.explicitVR = IsKnownVR(h + 4);
    } else if (at == 0 && Read(0, h, 8)) {
      // A bare data set: byte order from the first group number, explicit
      // VR when a value representation follows the tag.
      enc.bigEndian = h[0] == 0 && h[1] != 0;
      enc.explicitVR = IsKnownVR(h + 4);
    }
    int64_t next = 0;
    if (!DataSet(at, enc, 0, false, next)) return why_;
    return std::string();
  }

 private:
  bool Read(int64_t at, uint8_t* out, int64_t n) {
    return at >= 0 && n >= 0 && at + n <= length_ && s_.SetPosition(base_ + at) && s_.ReadBuffer(out, n);
  }
  static uint16_t U16(const uint8_t* p, bool be) { return be ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8)); }
  static uint32_t U32(const uint8_t* p, bool be) {
    return be ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
              : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }
  bool Fail(const std::string& why) {
    why_ = why;
    return false;
  }
  std::string At(int64_t at) const { return " at offset " + std::to_string(at); }

  // The meta information group; at moves past it, the transfer syntax is
  // returned without its padding.
  bool Meta(int64_t& at, std::string& syntax) {
    int64_t declaredEnd = -1;  // from the group length (0002,0000)
    for (;;) {
      uint8_t h[12];
      if (length_ - at < 8) {
        if (at == length_ && (declaredEnd < 0 || at >= declaredEnd)) return true;
        return Fail("the file is cut short in the file meta information" + At(at));
      }
      Read(at, h, 8);
      const uint16_t group = U16(h, false), element = U16(h + 2, false);
      if (group != 0x0002) {
        if (declaredEnd >= 0 && at < declaredEnd)
          return Fail("the file meta information is shorter than its group length says");
        return true;
      }
      if (!IsKnownVR(h + 4)) return Fail("bad file meta information: element " + TagText(group, element) + At(at));
      int64_t value = 0, start = at + 8;
      if (IsLongVR(h + 4)) {
        if (!Read(at, h, 12)) return Fail("the file is cut short in the file meta information" + At(at));
        value = U32(h + 8, false);
        start = at + 12;
      } else {
        value = U16(h + 6, false);
      }
      if (value == kUndefinedLength || start + value > length_)
        return Fail("bad file meta information: element " + TagText(group, element) + " runs past the end of the file");
      if (element == 0x0000 && value == 4) {
        uint8_t l[4];
        if (!Read(start, l, 4)) return Fail("the file is cut short" + At(start));
        declaredEnd = start + 4 + int64_t(U32(l, false));
        if (declaredEnd > length_) return Fail("the file is cut short in the file meta information");
      }
      if (element == 0x0010 && value < 256) {
        char text[256];
        if (!Read(start, reinterpret_cast<uint8_t*>(text), value)) return Fail("the file is cut short" + At(start));
        syntax.assign(text, size_t(value));
        while (!syntax.empty() && (syntax.back() == 0 || syntax.back() == ' ')) syntax.pop_back();
      }
      at = start + value;
    }
  }

  // The elements from at to the end of the file, or (inItem) up to and
  // including an item delimiter; next is where the walk ended.
  bool DataSet(int64_t at, Encoding enc, int depth, bool inItem, int64_t& next) {
    while (at < length_) {
      uint8_t h[12];
      if (length_ - at < 8) return Fail("the file is cut short inside an element header" + At(at));
      Read(at, h, 8);
      const uint16_t group = U16(h, enc.bigEndian), element = U16(h + 2, enc.bigEndian);
      if (group == kItemGroup) {
        if (element == kItemDelimiter && inItem) {
          next = at + 8;
          return true;
        }
        if (element == kItem) return Fail("an item outside a sequence" + At(at));
        at += 8;  // a stray delimiter
        continue;
      }
      const uint32_t tag = (uint32_t(group) << 16) | element;
      int64_t start = at + 8;
      uint32_t value = 0;
      bool sequence = false, fragments = false, unknownContents = false;
      if (enc.explicitVR) {
        const uint8_t* vr = h + 4;
        if (!IsKnownVR(vr))
          return Fail("element " + TagText(group, element) + At(at) + " has no valid value representation");
        if (IsLongVR(vr)) {
          if (!Read(at, h, 12)) return Fail("the file is cut short inside an element header" + At(at));
          value = U32(h + 8, enc.bigEndian);
          start = at + 12;
        } else {
          value = U16(h + 6, enc.bigEndian);
        }
        if (value == kUndefinedLength) {
          sequence = vr[0] == 'S' && vr[1] == 'Q';
          unknownContents = vr[0] == 'U' && vr[1] == 'N';
          fragments = vr[0] == 'O' && (vr[1] == 'B' || vr[1] == 'W');
          if (!sequence && !unknownContents && !fragments)
            return Fail("element " + TagText(group, element) + At(at) + " has an undefined length");
        }
      } else {
        value = U32(h + 4, enc.bigEndian);
        if (value == kUndefinedLength) {
          fragments = tag == kPixelData;
          sequence = !fragments;
        }
      }
      // A header read ends at the (whole) header of the pixel data; the
      // library reads the first item of encapsulated data with it (the
      // table of frame offsets).
      if (depth == 0 && stopAtPixelData_ && tag == kPixelData) {
        if (value == kUndefinedLength) {
          uint8_t item[8];
          if (!Read(start, item, 8) || U16(item, enc.bigEndian) != kItemGroup ||
              start + 8 + int64_t(U32(item + 4, enc.bigEndian)) > length_)
            return Fail("the file is cut short in the pixel data" + At(start));
        }
        next = at;
        return true;
      }
      if (value != kUndefinedLength) {
        if (start + int64_t(value) > length_)
          return Fail("the file is cut short: element " + TagText(group, element) + " of " + std::to_string(value) +
                      " bytes" + At(at) + " runs past its end");
        at = start + int64_t(value);
        continue;
      }
      if (depth >= kMaxNesting) return Fail("sequences nested too deep" + At(at));
      Encoding inner = enc;
      if (unknownContents) inner = Encoding{false, false};  // UN of undefined length: implicit little endian
      if (!Sequence(start, inner, depth + 1, fragments, group, element, at)) return false;
    }
    if (inItem) return Fail("the file ends inside an item");
    next = at;
    return true;
  }

  // The items of a sequence (or the fragments of encapsulated pixel data)
  // of undefined length from at, up to and including the sequence delimiter.
  bool Sequence(int64_t at, Encoding enc, int depth, bool fragments, uint16_t group, uint16_t element,
                int64_t& next) {
    const std::string owner = (fragments ? "the pixel data " : "the sequence ") + TagText(group, element);
    for (;;) {
      uint8_t h[8];
      if (length_ - at < 8) return Fail("the file is cut short inside " + owner);
      Read(at, h, 8);
      const uint16_t g = U16(h, enc.bigEndian), e = U16(h + 2, enc.bigEndian);
      const uint32_t len = U32(h + 4, enc.bigEndian);
      if (g != kItemGroup) return Fail(owner + " holds something other than an item" + At(at));
      if (e == kSequenceDelimiter) {
        next = at + 8;
        return true;
      }
      if (e == kItemDelimiter) {  // a stray delimiter
        at += 8;
        continue;
      }
      if (e != kItem) return Fail(owner + " holds a bad item tag" + At(at));
      if (len == kUndefinedLength) {
        if (fragments) return Fail(owner + " has a fragment of undefined length" + At(at));
        if (!DataSet(at + 8, enc, depth, true, at)) return false;
        continue;
      }
      if (at + 8 + int64_t(len) > length_)
        return Fail("the file is cut short: an item of " + std::to_string(len) + " bytes in " + owner + At(at) +
                    " runs past its end");
      at += 8 + int64_t(len);
    }
  }

  TStream& s_;
  int64_t base_, length_;
  bool stopAtPixelData_;
  std::string why_;
};

}  // namespace

std::string CheckDataSetStructure(TStream& stream, int64_t length, bool stopAtPixelData) {
  const int64_t base = stream.Position();
  std::string why;
  try {
    why = Walker(stream, base, length, stopAtPixelData).Run();
  } catch (...) {
    why = "the file cannot be read";
  }
  stream.SetPosition(base);
  return why;
}

}  // namespace lumora::dicomdetail
