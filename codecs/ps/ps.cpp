// PostScript writer: DSC header with the page count rewritten in place, the
// page's placement and image operators, and the ASCII base-85 image data.
#include "codecs/ps/ps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiffcoders/ccitt.h"
#include "codecs/codec.h"
#include "codecs/ps/ps_filters.h"

namespace lumora {

namespace {

// The count padded on the right with blanks to 6 characters.
std::string PadCount(int count) {
  // The fixed width lets PSAddPage overwrite the %%Pages line in place without moving the text
  // behind it: "1" and "25" both take 6 characters.
  std::string s = std::to_string(count);
  if (s.size() < 6) s.append(6 - s.size(), ' ');
  return s;
}

// A comment value on one line: control characters would end the comment
// early (or start a new line of program text), so they become blanks.
std::string OneLine(const std::string& text) {
  // A title of "a\nb" becomes "a b". The cast to unsigned char below matters where char is signed,
  // since bytes from 0x80 up would otherwise compare below 0x20 and be blanked.
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// The whole number of text, blanks around it ignored; false when it is none.
bool ParseCount(const std::string& text, int& value) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] == ' ') ++a;
  while (b > a && text[b - 1] == ' ') --b;
  // value is left alone on failure, so the caller's fallback survives.
  if (a == b) return false;
  long long v = 0;
  for (size_t i = a; i < b; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Tested per digit, which keeps long digit runs from overflowing v.
    if (v > 1000000) return false;
  }
  value = int(v);
  return true;
}

}  // namespace

std::string PsCreationDate(const TIEDateTime& when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const year_month_day ymd{year(when.Year), month(unsigned(when.Month)), day(unsigned(when.Day))};
  const char* dayName = "???";
  if (ymd.ok()) dayName = kDays[weekday(sys_days(ymd)).c_encoding()];
  const char* monthName = (when.Month >= 1 && when.Month <= 12) ? kMonths[when.Month - 1] : "???";
  char buf[80];
  std::snprintf(buf, sizeof(buf), "%s %s %02d %02d:%02d:%02d %04d", dayName, monthName, when.Day, when.Hour,
                when.Minute, when.Second, when.Year);
  return buf;
}

TIEPSDocument::TIEPSDocument(TStream& stream, TIOParamsVals& params, TProgressRec& progress)
    : stream_(stream), params_(params), progress_(progress) {}

bool TIEPSDocument::Fail(const char* reason) {
  // The first failure alone is passed on. failed_ then stays set, and the false result lets
  // callers write "return Fail(...)".
  if (!failed_) progress_.Abort(reason);
  failed_ = true;
  return false;
}

bool TIEPSDocument::Line(const std::string& text) {
  // Does nothing once a write has failed, so a run of Line calls can ignore the results and check
  // failed_ at the end.
  if (failed_) return false;
  const std::string line = text + "\r\n";
  if (!stream_.WriteBuffer(line.data(), int64_t(line.size()))) return Fail("PostScript: write failed");
  return true;
}

bool TIEPSDocument::PSBeginDocument() {
  const TIEDateTime now = IEDocumentClock ? IEDocumentClock() : TIEDateTime::Now();
  Line("%!PS-Adobe-3.0");
  Line("%%Creator: Lumora");
  Line("%%Title: " + OneLine(params_.PsTitle));
  Line("%%CreationDate: " + PsCreationDate(now));
  Line("%%DocumentData: Clean7Bit");
  Line("%%LanguageLevel: 2");
  // Remembered because PSAddPage comes back to this line with the new count. This is also where a
  // stream without a position is turned down.
  pagesLine_ = stream_.Position();
  if (pagesLine_ < 0) return Fail("PostScript: the output stream cannot seek");
  Line("%%Pages: " + PadCount(0));
  Line("%%BoundingBox: 0 0 " + std::to_string(int64_t(params_.PsPaperWidth) - 1) + " " +
       std::to_string(int64_t(params_.PsPaperHeight) - 1));
  Line("%%EndComments");
  // Where the next page begins. PSAddPage moves it on, and PSEndDocument puts the trailer there.
  nextPage_ = stream_.Position();
  return !failed_;
}

// Needs PSBeginDocument first, for pagesLine_ and nextPage_. It updates the page count, encodes
// the image in memory, and then writes the operators followed by the data.
bool TIEPSDocument::PSAddPage(TIEBitmap& bitmap) {
  if (failed_) return false;
  const bool mono = bitmap.PixelFormat() == ie1g;
  if (!mono && bitmap.PixelFormat() != ie24RGB) return Fail("PostScript: the image must be 1-bit or 24-bit");
  const int width = bitmap.Width(), height = bitmap.Height();

  // The page count so far, from the comment itself (the count kept here when
  // it cannot be read back).
  if (stream_.Seek(pagesLine_, TSeekOrigin::Begin) != pagesLine_)
    return Fail("PostScript: the output stream cannot seek");
  char head[15] = {0};
  int count = pages_;
  // "%%Pages: " is 9 characters and the padded count 6, hence 15 bytes, with the digits starting
  // at head + 9.
  if (stream_.Read(head, 15) == 15) {
    int v = 0;
    if (ParseCount(std::string(head + 9, 5), v)) count = v;
  }
  // The read moved the position, so the line has to be sought again before it is overwritten.
  if (stream_.Seek(pagesLine_, TSeekOrigin::Begin) != pagesLine_)
    return Fail("PostScript: the output stream cannot seek");
  const int page = count + 1;
  if (!Line("%%Pages: " + PadCount(page))) return false;
  if (stream_.Seek(nextPage_, TSeekOrigin::Begin) != nextPage_)
    return Fail("PostScript: the output stream cannot seek");
  pages_ = page;

  Line("%%Page: " + std::to_string(page) + " " + std::to_string(page));
  // Moves the origin to the top left corner. The negative vertical scale below then makes the
  // image grow downwards, so its first row is at the top.
  Line("0 " + std::to_string(params_.PsPaperHeight) + " translate");
  int sw = 0, sh = 0;
  FitToPage(width, height, params_.PsPaperWidth, params_.PsPaperHeight, sw, sh);
  Line(std::to_string(sw) + " -" + std::to_string(sh) + " scale");
  // Changes the caller's params; the bit depth is also used in the next line of output.
  params_.BitsPerSample = mono ? 1 : 8;
  params_.SamplesPerPixel = mono ? 1 : 3;
  Line(std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(params_.BitsPerSample));
  Line("[ " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 ]");
  if (failed_) return false;

  // The image data, as ASCII base-85 text.
  std::vector<uint8_t> text;
  // A starting size only, capped at 8 MB. A 100 x 50 colour image reserves 15,000 * 2 + 256 =
  // 30,256 bytes.
  const size_t estimate = (mono ? (size_t(width) + 7) / 8 : size_t(width) * 3) * size_t(height) * 2 + 256;
  text.reserve(std::min(estimate, size_t(8) << 20));
  // Runs on through the encoder calls and goes into the %%BeginData line, which is why the data is
  // encoded before the operators are written.
  int64_t characters = 0;
  auto rowProgress = [&](int r) {
    if (progress_.callback) progress_.ReportPercent(int(double(r) * (100.0 / double(height))));
  };
  const int compression = params_.PsCompression;
  bool jpegGray = false;
  if (!mono && compression == 3) {
    // The colour space is changed for the JPEG encoder alone and put back before the failure
    // check, so the caller's setting also survives an error.
    const uint8_t savedSpace = params_.JpegColorSpace;
    if (params_.JpegColorSpace == 3 || params_.JpegColorSpace == 4) params_.JpegColorSpace = 2;
    jpegGray = params_.JpegColorSpace == 1;
    bool jpegFailed = false;
    std::string jpegReason;
    // A separate record without a callback keeps the encoder's progress quiet and catches its
    // failure here.
    TProgressRec quiet;
    quiet.abortFlag = &jpegFailed;
    quiet.abortReason = &jpegReason;
    TMemoryStream jpeg;
    WriteJpegStream(jpeg, &bitmap, params_, quiet);
    params_.JpegColorSpace = savedSpace;
    if (jpegFailed) {
      progress_.Abort(jpegReason.empty() ? "PostScript: JPEG encoding failed" : jpegReason);
      failed_ = true;
      return false;
    }
    ASCII85Encode(jpeg.Memory(), size_t(jpeg.Size()), text, characters);
  } else if (!mono) {
    std::vector<uint8_t> plane(static_cast<size_t>(width));
    std::vector<uint8_t> coded;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = bitmap.Row(y);
      for (int c = 2; c >= 0; --c) {  // red, green, blue
        for (int x = 0; x < width; ++x) plane[size_t(x)] = row[size_t(x) * 3 + size_t(c)];
        // Each row of each colour is encoded by itself, because the page program sets up new
        // decode filters for every string it reads.
        coded.clear();
        RunLengthEncode(plane.data(), plane.size(), coded);
        ASCII85Encode(coded.data(), coded.size(), text, characters);
      }
      rowProgress(y);
    }
  } else {
    const size_t rowBytes = (size_t(width) + 7) / 8;
    std::vector<uint8_t> coded;
    if (compression == 1 || compression == 2) {
      TMemoryStream out;
      TCcittEncodeState state;
      bool ok = true;
      for (int y = 0; y < height && ok; ++y)
        ok = compression == 1 ? CcittEncodeG4(bitmap.Row(y), width, out, 1, state)
                              : CcittEncodeG3_2D(bitmap.Row(y), width, out, 1, state);
      // A null row closes the CCITT data. It must follow the last row and use the same state.
      const bool ended = compression == 1 ? CcittEncodeG4(nullptr, width, out, 1, state)
                                          : CcittEncodeG3_2D(nullptr, width, out, 1, state);
      if (!ok || !ended) return Fail("PostScript: CCITT encoding failed");
      coded = std::move(out.Data());
    } else {
      // Rows are copied together without gaps, because a single filter decodes the whole image.
      std::vector<uint8_t> all(rowBytes * size_t(height));
      for (int y = 0; y < height; ++y) {
        std::memcpy(all.data() + rowBytes * size_t(y), bitmap.Row(y), rowBytes);
        rowProgress(y);
      }
      RunLengthEncode(all.data(), all.size(), coded);
    }
    ASCII85Encode(coded.data(), coded.size(), text, characters);
  }
  text.shrink_to_fit();

  const std::string w = std::to_string(width);
  const std::string begin = "%%BeginData:      " + std::to_string(characters) + " ASCII Bytes";
  if (!mono) {
    if (compression == 3) {
      Line("currentfile /ASCII85Decode filter << >> /DCTDecode filter");
      // Operands of colorimage: one data source, with 1 or 3 components per pixel.
      Line(jpegGray ? "false 1" : "false 3");
    } else {
      Line("/rstr " + w + " string def");
      Line("/gstr " + w + " string def");
      Line("/bstr " + w + " string def");
      Line("{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}");
      Line("{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}");
      Line("{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}");
      // Three separate data sources, one per colour, in the order of the procedures above.
      Line("true 3");
    }
    Line(begin);
    Line("colorimage");
  } else {
    if (compression == 1 || compression == 2) {
      // In the CCITT filter a negative K means pure two-dimensional coding (Group 4) and a
      // positive one mixed coding (Group 3), matching the encoder chosen above.
      Line("currentfile /ASCII85Decode filter << /K " + std::string(compression == 1 ? "-1" : "1") +
           " /BlackIs1 true /Columns " + w + " /Rows " + std::to_string(height) +
           " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter");
    } else {
      Line("currentfile /ASCII85Decode filter /RunLengthDecode filter");
    }
    Line(begin);
    Line("image");
  }
  // The data is written past Line(), so an earlier failure has to be caught here.
  if (failed_) return false;
  if (!text.empty() && !stream_.WriteBuffer(text.data(), int64_t(text.size())))
    return Fail("PostScript: write failed");
  Line("%%EndData");
  Line("showpage");
  // Lets a further page, or the trailer, continue right behind this one.
  nextPage_ = stream_.Position();
  return !failed_;
}

bool TIEPSDocument::PSEndDocument() {
  if (failed_) return false;
  // Pages are added with seeks back to the header, so the position is set explicitly before the
  // trailer.
  if (stream_.Seek(nextPage_, TSeekOrigin::Begin) != nextPage_)
    return Fail("PostScript: the output stream cannot seek");
  Line("%%Trailer");
  Line("%%EOF");
  return !failed_;
}

void WritePS(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->Width() <= 0 || bitmap->Height() <= 0) {
    progress.Abort("PostScript: the image is empty");
    return;
  }
  TIEPSDocument document(stream, params, progress);
  // A failed step has already reported its reason through progress, so returning is enough.
  if (!document.PSBeginDocument()) return;
  if (!document.PSAddPage(*bitmap)) return;
  document.PSEndDocument();
}

}  // namespace lumora
