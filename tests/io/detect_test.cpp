/*
 * Checks how DetectStreamFormat recognises a format from content and how DetectFileFormat weighs
 * that answer against the file's extension. Small builders produce just enough header bytes for a
 * format, and Cases collects them with the expected ids in a table that is run from position 0 and
 * again from position 3. Other tests fix the order in which formats are tried, using
 * ContentTestOverride to replace a format's test and RowGuard to add a format row. Both are guard
 * objects and must stay alive while detection runs. The file tests at the end combine real files
 * with content, extension and the verify flag.
 */
#include "io/detect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "io_test_util.h"

namespace lumora {
namespace {

using namespace iotest;

// A TIFF-structured file: header, then one directory at offset 8 with the
// given (tag, type, count, value) entries.
struct Tag {
  // Types follow TIFF: 1 is a byte, 3 a 16-bit and 4 a 32-bit number.
  uint16_t tag, type;
  uint32_t count, value;
};
// Starts from an empty vector that the Put helpers extend. Two entries occupy bytes 10 to 33, the
// next-directory offset follows at 34, and with 16 spare zero bytes the file is 54 long.
Bytes Tiff(bool littleEndian, std::vector<Tag> tags, uint16_t magic = 42) {
  Bytes b;
  if (littleEndian) {
    PutText(b, 0, "II");
    Put16LE(b, 2, magic);
    Put32LE(b, 4, 8);
    Put16LE(b, 8, uint16_t(tags.size()));
  } else {
    PutText(b, 0, "MM");
    Put16BE(b, 2, magic);
    Put32BE(b, 4, 8);
    Put16BE(b, 8, uint16_t(tags.size()));
  }
  // Entries begin after the 8-byte header and the 2-byte entry count, and take 12 bytes each.
  size_t at = 10;
  for (const Tag& t : tags) {
    if (littleEndian) {
      Put16LE(b, at, t.tag);
      Put16LE(b, at + 2, t.type);
      Put32LE(b, at + 4, t.count);
      if (t.type == 3)
        Put16LE(b, at + 8, uint16_t(t.value));
      else
        Put32LE(b, at + 8, t.value);
    } else {
      Put16BE(b, at, t.tag);
      Put16BE(b, at + 2, t.type);
      Put32BE(b, at + 4, t.count);
      // A 16-bit value sits in the first two bytes of the 4-byte field. Written as 32 bits in
      // big-endian order, 64 would be 00 00 00 40, and a reader of the first two bytes would see
      // 0.
      if (t.type == 3)
        Put16BE(b, at + 8, uint16_t(t.value));
      else
        Put32BE(b, at + 8, t.value);
    }
    at += 12;
  }
  // Zero looks the same in both byte orders, so one call serves both; it marks the end of the
  // directory chain.
  Put32LE(b, at, 0);  // next directory
  b.resize(at + 4 + 16, 0);
  return b;
}
// Tags 256 and 257 are width and height. They are stored as 16-bit values here, so each must stay
// below 65536.
std::vector<Tag> Size(uint32_t w, uint32_t h) { return {{256, 3, 1, w}, {257, 3, 1, h}}; }
std::vector<Tag> With(std::vector<Tag> a, std::vector<Tag> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes that fill does not set stay zero, so a case differs from blank data only where it says so.
Bytes Sized(size_t n, std::function<void(Bytes&)> fill) {
  Bytes b(n, 0);
  fill(b);
  return b;
}

// A TGA header is 18 bytes, with the colour map type at 1, the image type at 2, width and height
// at 12 and 14 and the depth at 16. The other fields stay zero.
Bytes TgaHeader(uint8_t cmapType, uint8_t imageType, uint8_t depth, uint16_t w, uint16_t h) {
  Bytes b(18 + 16, 0);
  b[1] = cmapType;
  b[2] = imageType;
  Put16LE(b, 12, w);
  Put16LE(b, 14, h);
  b[16] = depth;
  return b;
}

// The placeable header adds 22 bytes in front, so every later field is placed relative to base.
// The header size is counted in 16-bit words: 9 words are the 18 bytes up to and including params.
Bytes Wmf(bool placeable, uint16_t type, uint16_t headerSize, uint16_t params) {
  Bytes b;
  size_t base = 0;
  if (placeable) {
    Put32LE(b, 0, 0x9AC6CDD7);
    base = 22;
  }
  Put16LE(b, base, type);
  Put16LE(b, base + 2, headerSize);
  Put16LE(b, base + 4, 0x0300);
  Put16LE(b, base + 16, params);
  b.resize(base + 40, 0);
  return b;
}

struct DetectCase {
  const char* name;
  Bytes data;
  int expected;
};

// Many entries come in pairs around a limit, such as "BM" with 15 and with 14 bytes. When a rule
// in detection changes, both sides of its pair need another look.
std::vector<DetectCase> Cases() {
  std::vector<DetectCase> c;
  auto header12 = [](const char* tag, size_t total) {
    Bytes b(total, 0);
    PutText(b, 0, tag);
    // Stores the number of bytes behind the 12-byte header, which is 1 for a total of 13 and 0 for
    // 12.
    Put32LE(b, 8, uint32_t(total - 12));
    return b;
  };
  // 1. "JFIF" stream header (needs more than 12 bytes).
  c.push_back({"jfif tag", header12("JFIF", 13), ioJPEG});
  c.push_back({"jfif tag 12 bytes", header12("JFIF", 12), ioUnknown});
  // Unlike the accepted case, byte 4 is 'X' instead of zero and the length at 8 is 0.
  c.push_back({"jfif tag longer text", Sized(20, [](Bytes& b) { PutText(b, 0, "JFIFX"); }), ioUnknown});
  // 2. GIF (more than 13 bytes).
  c.push_back({"gif", Sized(14, [](Bytes& b) { PutText(b, 0, "GIF89a"); }), ioGIF});
  c.push_back({"gif 13 bytes", Sized(13, [](Bytes& b) { PutText(b, 0, "GIF89a"); }), ioUnknown});
  // 3, 4. "PCX2" stream header, "PCX" text.
  c.push_back({"pcx2 tag", header12("PCX2", 13), ioPCX});
  c.push_back({"pcx text", Sized(5, [](Bytes& b) { PutText(b, 0, "PCX"); }), ioPCX});
  c.push_back({"pcx text 4 bytes", Sized(4, [](Bytes& b) { PutText(b, 0, "PCX"); }), ioUnknown});
  // 5. "BM", strictly more than 14 bytes.
  c.push_back({"bm 15 bytes", Sized(15, [](Bytes& b) { PutText(b, 0, "BM"); }), ioBMP});
  c.push_back({"bm 14 bytes", Sized(14, [](Bytes& b) { PutText(b, 0, "BM"); }), ioUnknown});
  c.push_back({"bm 3 bytes", Sized(3, [](Bytes& b) { PutText(b, 0, "BM"); }), ioUnknown});
  // 6. PCX header: 0x0A and a version up to 5, more than 128 bytes.
  c.push_back({"pcx header", Sized(129, [](Bytes& b) { b[0] = 0x0A; b[1] = 5; }), ioPCX});
  c.push_back({"pcx header v6", Sized(129, [](Bytes& b) { b[0] = 0x0A; b[1] = 6; }), ioUnknown});
  c.push_back({"pcx header 128 bytes", Sized(128, [](Bytes& b) { b[0] = 0x0A; b[1] = 5; }), ioUnknown});
  // 7. "TIFF" stream header.
  c.push_back({"tiff tag", header12("TIFF", 13), ioTIFF});
  // 8. HD Photo.
  c.push_back({"hd photo",
               Tiff(true, {{48129, 4, 1, 0}, {48256, 4, 1, 0}, {48257, 4, 1, 0}, {48320, 4, 1, 0}, {48321, 4, 1, 0}},
                    0x01BC),
               ioHDP});
  // Same as the accepted file except that tag 48321 is gone, so the other four are not enough.
  c.push_back({"hd photo missing tag",
               Tiff(true, {{48129, 4, 1, 0}, {48256, 4, 1, 0}, {48257, 4, 1, 0}, {48320, 4, 1, 0}}, 0x01BC),
               ioUnknown});
  // 9. TIFF structure without camera-format traits; with them the camera RAW
  // test of the last slot takes the file.
  c.push_back({"tiff II", Tiff(true, Size(64, 48)), ioTIFF});
  c.push_back({"tiff MM", Tiff(false, Size(64, 48)), ioTIFF});
  c.push_back({"tiff MM byte 8 0xBA", [] {
                 Bytes b = Tiff(false, Size(64, 48));
                 // In big-endian order this is the high byte of the entry count, turning 2 into
                 // 0xBA02. A count that is too large does not rule out TIFF by itself, as
                 // LargeDirectoryCountIsBounded shows; this byte value does.
                 b[8] = 0xBA;
                 return b;
               }(),
               ioUnknown});
  c.push_back({"tiff without height", Tiff(true, {{256, 3, 1, 64}}), ioUnknown});
  c.push_back({"tiff offset outside", [] {
                 Bytes b = Tiff(true, Size(64, 48));
                 // The directory offset equals the file size and so points at the first byte
                 // behind the data.
                 Put32LE(b, 4, uint32_t(b.size()));
                 return b;
               }(),
               ioUnknown});
  // Tag 50706 is the DNG version, made of four bytes. With a count of 3, as in the next case, it
  // is not accepted and the file stays a plain TIFF.
  c.push_back({"tiff dng version", Tiff(true, With(Size(64, 48), {{50706, 1, 4, 0x00000401}})), ioRAW});
  c.push_back({"tiff dng wrong count", Tiff(true, With(Size(64, 48), {{50706, 1, 3, 0x00000401}})), ioTIFF});
  // Photometric values 32803 (colour filter array) and 34892 (linear raw) mark sensor data, while
  // 2 in the case after them is ordinary RGB.
  c.push_back({"tiff cfa", Tiff(true, With(Size(64, 48), {{262, 3, 1, 32803}})), ioRAW});
  c.push_back({"tiff linear raw MM", Tiff(false, With(Size(64, 48), {{262, 3, 1, 34892}})), ioRAW});
  c.push_back({"tiff rgb", Tiff(true, With(Size(64, 48), {{262, 3, 1, 2}})), ioTIFF});
  // This case and the next carry the same tags 330 and 37398 and differ only in width, 160 against
  // 200, so the size of the main image decides between RAW and TIFF.
  c.push_back({"tiff ep small", Tiff(true, With(Size(160, 120), {{330, 4, 1, 0}, {37398, 1, 4, 0}})), ioRAW});
  c.push_back({"tiff ep large", Tiff(true, With(Size(200, 120), {{330, 4, 1, 0}, {37398, 1, 4, 0}})), ioTIFF});
  c.push_back({"tiff long sizes", Tiff(true, {{256, 4, 1, 3000}, {257, 4, 1, 2000}}), ioTIFF});
  // 10. PNG signature, more than 8 bytes.
  const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  c.push_back({"png", Bytes(png, png + 8), ioUnknown});
  c.push_back({"png 9 bytes", [&] {
                 Bytes b(png, png + 8);
                 b.push_back(0);
                 return b;
               }(),
               ioPNG});
  // 11. DICOM preamble.
  c.push_back({"dicom", Sized(132, [](Bytes& b) { PutText(b, 128, "DICM"); }), ioDICOM});
  // 14. TGA header.
  c.push_back({"tga truecolour", TgaHeader(0, 2, 24, 4, 3), ioTGA});
  c.push_back({"tga colour map", TgaHeader(1, 1, 8, 4, 3), ioTGA});
  c.push_back({"tga rle gray", TgaHeader(0, 11, 8, 4, 3), ioTGA});
  c.push_back({"tga depth 15", TgaHeader(0, 2, 15, 4, 3), ioUnknown});
  c.push_back({"tga type 4", TgaHeader(0, 4, 24, 4, 3), ioUnknown});
  c.push_back({"tga map type 2", TgaHeader(2, 2, 24, 4, 3), ioUnknown});
  c.push_back({"tga width 0", TgaHeader(0, 2, 24, 0, 3), ioUnknown});
  // One byte less than the 18-byte header, although the fields that remain are valid.
  c.push_back({"tga 17 bytes", [] {
                 Bytes b = TgaHeader(0, 2, 24, 4, 3);
                 b.resize(17);
                 return b;
               }(),
               ioUnknown});
  // 16, 17. JPEG 2000 signature box and code stream.
  c.push_back({"jp2", [] {
                 Bytes b;
                 // The signature box: its length of 12, the type "jP" followed by two spaces, and
                 // its fixed content.
                 Put32BE(b, 0, 12);
                 Put32BE(b, 4, 0x6A502020);
                 Put32BE(b, 8, 0x0D0A870A);
                 b.resize(32, 0);
                 return b;
               }(),
               ioJP2});
  c.push_back({"j2k", [] {
                 Bytes b;
                 // The start-of-codestream marker, which must be followed directly by the image
                 // size marker 0xFF51.
                 Put16BE(b, 0, 0xFF4F);
                 Put16BE(b, 2, 0xFF51);
                 b.resize(16, 0);
                 return b;
               }(),
               ioJ2K});
  // 18. AVI.
  c.push_back({"avi", Sized(16, [](Bytes& b) {
                 PutText(b, 0, "RIFF");
                 PutText(b, 8, "AVI ");
               }),
               ioAVI});
  // RIFF is shared by many formats, so the text at offset 8 has to be checked as well.
  c.push_back({"riff wave", Sized(16, [](Bytes& b) {
                 PutText(b, 0, "RIFF");
                 PutText(b, 8, "WAVE");
               }),
               ioUnknown});
  // 19. DCX page table.
  c.push_back({"dcx", [] {
                 Bytes b;
                 Put32LE(b, 0, 0x3ADE68B1);
                 // The page offsets start at 4 and end with a zero. Pages at 16 and 20 lie inside
                 // the 40 bytes; the next case moves the second to 400, which does not.
                 Put32LE(b, 4, 16);
                 Put32LE(b, 8, 20);
                 Put32LE(b, 12, 0);
                 b.resize(40, 0);
                 return b;
               }(),
               ioDCX});
  c.push_back({"dcx page outside", [] {
                 Bytes b;
                 Put32LE(b, 0, 0x3ADE68B1);
                 Put32LE(b, 4, 16);
                 Put32LE(b, 8, 400);
                 Put32LE(b, 12, 0);
                 b.resize(40, 0);
                 return b;
               }(),
               ioUnknown});
  // 20. WMF, with and without the placeable header.
  c.push_back({"wmf", Wmf(false, 1, 9, 0), ioWMF});
  c.push_back({"wmf placeable", Wmf(true, 1, 9, 0), ioWMF});
  c.push_back({"wmf parameters", Wmf(false, 1, 9, 1), ioUnknown});
  c.push_back({"wmf header size", Wmf(true, 1, 8, 0), ioUnknown});
  // 21. EMF.
  c.push_back({"emf", Sized(88, [](Bytes& b) {
                 // Record type 1 is the EMF header, here with its size of 88, and the signature
                 // stands at offset 40.
                 Put32LE(b, 0, 1);
                 Put32LE(b, 4, 88);
                 PutText(b, 40, " EMF");
               }),
               ioEMF});
  c.push_back({"emf wrong type", Sized(88, [](Bytes& b) {
                 Put32LE(b, 0, 2);
                 PutText(b, 40, " EMF");
               }),
               ioUnknown});
  // Nothing at all, and text.
  c.push_back({"empty", Bytes(), ioUnknown});
  c.push_back({"text", Sized(64, [](Bytes& b) { PutText(b, 0, "hello, this is not an image file"); }), ioUnknown});
  // Never detected by content: WBMP, PostScript, PDF.
  c.push_back({"wbmp", Bytes{0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ioUnknown});
  c.push_back({"postscript", Sized(40, [](Bytes& b) { PutText(b, 0, "%!PS-Adobe-3.0 EPSF-3.0\n"); }), ioUnknown});
  c.push_back({"pdf", Sized(40, [](Bytes& b) { PutText(b, 0, "%PDF-1.4\n"); }), ioUnknown});
  return c;
}

TEST(DetectStreamFormat, EveryTest) {
  for (const DetectCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(c.data);
    EXPECT_EQ(DetectStreamFormat(s), c.expected);
    // Detection only looks: the position must be back where it was for a hit as well as for
    // ioUnknown.
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(DetectStreamFormat, FromTheCurrentPositionAndRestoresIt) {
  for (const DetectCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Three leading bytes shift the data, so offsets inside a format must count from the starting
    // position. The TIFF directory is then at stream byte 11, while its header still says 8.
    Bytes data = {'x', 'y', 'z'};
    data.insert(data.end(), c.data.begin(), c.data.end());
    TMemoryStream s(data);
    s.SetPosition(3);
    EXPECT_EQ(DetectStreamFormat(s), c.expected);
    EXPECT_EQ(s.Position(), 3);
  }
}

TEST(DetectStreamFormat, FirstMatchWins) {
  // "BM" data that is also a TGA header: the BMP test comes first.
  Bytes b = TgaHeader(0, 2, 24, 4, 3);
  PutText(b, 0, "BM");
  b[1] = 'M';
  TMemoryStream s(b);
  EXPECT_EQ(DetectStreamFormat(s), ioBMP);
}

TEST(DetectStreamFormat, CodecSlotsAnswerNoUntilFilled) {
  // A JPEG start of image is only recognised by the JPEG codec's test.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  Bytes ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
  Bytes cur = ico;
  // Byte 2 holds the directory type, 1 for icons and 2 for cursors, matching the second argument
  // of LooksLikeIconDir below.
  cur[2] = 2;
  {
    // A null test stands for an empty slot. The inner block ends these overrides before the
    // working ones for the same ids are installed.
    ContentTestOverride noJpeg(ioJPEG, nullptr);
    ContentTestOverride noIco(ioICO, nullptr);
    ContentTestOverride noCur(ioCUR, nullptr);
    TMemoryStream a(jpeg), b(ico), c(cur);
    EXPECT_EQ(DetectStreamFormat(a), ioUnknown);
    EXPECT_EQ(DetectStreamFormat(b), ioUnknown);
    EXPECT_EQ(DetectStreamFormat(c), ioUnknown);
  }
  ContentTestOverride jpegTest(ioJPEG, LooksLikeJpeg);
  ContentTestOverride icoTest(ioICO, [](TStream& s) { return LooksLikeIconDir(s, 1); });
  ContentTestOverride curTest(ioCUR, [](TStream& s) { return LooksLikeIconDir(s, 2); });
  TMemoryStream a(jpeg), b(ico), c(cur);
  EXPECT_EQ(DetectStreamFormat(a), ioJPEG);
  EXPECT_EQ(DetectStreamFormat(b), ioICO);
  EXPECT_EQ(DetectStreamFormat(c), ioCUR);
  EXPECT_EQ(a.Position(), 0);
}

TEST(DetectStreamFormat, SlotOrder) {
  // Each slot is asked in its place: PXM after TGA, PSD after EMF, the
  // camera RAW test last, after the run-time probes.
  std::vector<int> asked;
  auto recorder = [&](int id) {
    // Captures id by value because the parameter is gone when the test runs, and asked by
    // reference so that all recorders share one list. Answering false makes detection go on to the
    // next slot.
    return [&asked, id](TStream&) {
      asked.push_back(id);
      return false;
    };
  };
  // Keeps the overrides in force until the test ends; with pointers, the vector can grow without
  // moving the guards themselves.
  std::vector<std::unique_ptr<ContentTestOverride>> guards;
  for (int id : {ioICO, ioCUR, ioPXM, ioPSD, ioIEV, ioLYR, ioALL, ioJPEG, ioRAW})
    guards.push_back(std::make_unique<ContentTestOverride>(id, recorder(id)));
  TIEFileFormatInfo row;
  row.FileType = 210;
  row.Description = "Probe";
  row.Extensions = "PRB";
  row.Probe = [&](TStream&) {
    asked.push_back(210);
    return false;
  };
  RowGuard rowGuard(row);
  TMemoryStream s(Bytes(64, 0x55));
  EXPECT_EQ(DetectStreamFormat(s), ioUnknown);
  // The row with id 210 was added after the ioRAW override yet is asked before it, so the order
  // belongs to detection and not to registration. The 0x55 filler matches no format, which lets
  // every slot have its turn.
  EXPECT_EQ(asked, (std::vector<int>{ioICO, ioCUR, ioPXM, ioPSD, ioIEV, ioLYR, ioALL, ioJPEG, 210, ioRAW}));
}

TEST(DetectStreamFormat, RuntimeProbes) {
  int calls = 0;
  int64_t seenPosition = -1;
  TIEFileFormatInfo row;
  row.FileType = 211;
  row.Description = "Magic";
  row.Extensions = "MGC";
  row.Probe = [&](TStream& s) {
    ++calls;
    seenPosition = s.Position();
    uint8_t m[4];
    // memcmp runs only after a full read, so m is never compared while unset.
    bool yes = s.ReadBuffer(m, 4) && std::memcmp(m, "MGC!", 4) == 0;
    s.Seek(0, TSeekOrigin::End);  // detection puts the position back
    return yes;
  };
  RowGuard guard(row);
  Bytes data = {'a', 'b', 'M', 'G', 'C', '!', 0, 0, 0, 0};
  TMemoryStream s(data);
  s.SetPosition(2);
  EXPECT_EQ(DetectStreamFormat(s), 211);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(seenPosition, 2);
  EXPECT_EQ(calls, 1);
  // A JPEG found by the JPEG test wins over the probes.
  ContentTestOverride jpegTest(ioJPEG, [](TStream&) { return true; });
  // The override claims any data, so the stream that gave 211 a moment ago now counts as JPEG.
  EXPECT_EQ(DetectStreamFormat(s), ioJPEG);
}

TEST(DetectStreamFormat, ThrowingTestGivesZero) {
  // The return type is spelled out because a lambda that only throws would otherwise return void.
  // The exception must not leave detection, and the position is restored on this path too.
  ContentTestOverride bad(ioICO, [](TStream&) -> bool { throw std::runtime_error("broken"); });
  TMemoryStream s(Bytes(32, 0x11));
  s.SetPosition(5);
  EXPECT_EQ(DetectStreamFormat(s), ioUnknown);
  EXPECT_EQ(s.Position(), 5);
}

TEST(DetectStreamFormat, LargeDirectoryCountIsBounded) {
  // A directory claiming 65535 entries in a tiny file must not read past the
  // end.
  Bytes b = Tiff(true, Size(8, 8));
  // The count claims 65535 entries, or 786420 bytes, in a 54-byte file. The real width and height
  // entries still come first, so the answer remains TIFF.
  Put16LE(b, 8, 0xFFFF);
  TMemoryStream s(b);
  EXPECT_EQ(DetectStreamFormat(s), ioTIFF);
}

// ---------------------------------------------------------------- files

class DetectFileFormatTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& name, const Bytes& data) {
    std::string f = dir.File(name);
    WriteFile(f, data);
    return f;
  }
  TempDir dir;
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  Bytes ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
  // As members, the overrides are installed anew for each test when its fixture is constructed,
  // and they are removed before dir, since members are destroyed in reverse order.
  ContentTestOverride jpegTest{ioJPEG, LooksLikeJpeg};
  ContentTestOverride icoTest{ioICO, [](TStream& s) { return LooksLikeIconDir(s, 1); }};
  ContentTestOverride curTest{ioCUR, [](TStream& s) { return LooksLikeIconDir(s, 2); }};
};

TEST_F(DetectFileFormatTest, MissingOrEmpty) {
  EXPECT_EQ(DetectFileFormat("", false), 0);
  EXPECT_EQ(DetectFileFormat(dir.File("none.png"), false), 0);
  EXPECT_EQ(DetectFileFormat(dir.Path(), false), 0);  // a folder
}

TEST_F(DetectFileFormatTest, VerifyRules) {
  std::string pngHoldingJpeg = Make("photo.png", jpeg);
  // With verification, content and extension must agree or the answer is 0; without it, the
  // content alone decides here.
  EXPECT_EQ(DetectFileFormat(pngHoldingJpeg, true), 0);
  EXPECT_EQ(DetectFileFormat(pngHoldingJpeg, false), ioJPEG);

  std::string jpg = Make("photo.JPG", jpeg);
  EXPECT_EQ(DetectFileFormat(jpg, true), ioJPEG);

  // The extension wins when the content is an icon or a cursor.
  std::string curHoldingIcon = Make("pointer.cur", ico);
  // An exception to that rule: icon content in a .cur file verifies as ioCUR, taken from the
  // extension, but reads as ioICO when verification is off.
  EXPECT_EQ(DetectFileFormat(curHoldingIcon, true), ioCUR);
  EXPECT_EQ(DetectFileFormat(curHoldingIcon, false), ioICO);

  // Content without a row for the extension: 0 with verification.
  std::string odd = Make("photo.xyz", jpeg);
  EXPECT_EQ(DetectFileFormat(odd, true), 0);
  EXPECT_EQ(DetectFileFormat(odd, false), ioJPEG);

  // Unknown content stays 0 either way.
  std::string junk = Make("junk.png", Bytes(40, 0x33));
  EXPECT_EQ(DetectFileFormat(junk, true), 0);
  EXPECT_EQ(DetectFileFormat(junk, false), 0);
}

TEST_F(DetectFileFormatTest, TiffNamedAsCameraRawIsCameraRaw) {
  // The content is a plain TIFF without RAW tags, so the extension alone turns it into ioRAW,
  // whatever the flag. The same bytes named .tif stay TIFF.
  std::string nef = Make("DSC_0001.NEF", Tiff(true, Size(64, 48)));
  EXPECT_EQ(DetectFileFormat(nef, true), ioRAW);
  EXPECT_EQ(DetectFileFormat(nef, false), ioRAW);
  std::string tif = Make("scan.tif", Tiff(true, Size(64, 48)));
  EXPECT_EQ(DetectFileFormat(tif, true), ioTIFF);
}

TEST_F(DetectFileFormatTest, RuntimeRowTakesItsExtension) {
  TIEFileFormatInfo row;
  row.FileType = 212;
  row.Description = "Own";
  row.Extensions = "OWN";
  RowGuard guard(row);
  std::string f = Make("data.own", jpeg);
  // The row has no probe and the content is JPEG, yet its extension wins with both flags. An
  // extension without a row, like .xyz above, gives 0 or ioJPEG instead.
  EXPECT_EQ(DetectFileFormat(f, true), 212);
  EXPECT_EQ(DetectFileFormat(f, false), 212);
}

}  // namespace
}  // namespace lumora
