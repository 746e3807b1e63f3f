// PDF writer: the document record, the image encodings and the file layout
// (header, numbered objects, cross-reference table, trailer).
#include "codecs/pdf/pdf.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiffcoders/ccitt.h"
#include "codecs/tiffcoders/lzw.h"
#include "image/ioparams.h"
#include "codecs/codec.h"
#include "codecs/ps/ps_filters.h"

namespace lumora {

namespace {

// Forwards writes and counts them, so object positions are known without
// seeking; remembers the first short write.
class TCountingStream : public TStream {
 public:
  // Builds a PDF as a list of numbered objects in memory and writes it in one forward pass.
  // WritePDF has the document add the catalogue and shared resources, then a page with its image,
  // and lastly lets PDFEndDocument complete the page tree and send everything out. AddObject gives
  // an object its number and Ref copies that number, so an object must be added before something
  // refers to it. TCountingStream wraps the target, starts from its position and counts the bytes
  // written, which supplies the offsets for the cross-reference table.
  explicit TCountingStream(TStream& target) : target_(target) {
    const int64_t p = target.Position();
    base_ = p > 0 ? p : 0;
  }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const int64_t n = target_.Write(buffer, count);
    if (n > 0) written_ += n;
    // A short write is remembered rather than stopping the output; PDFEndDocument asks for it once
    // at the end.
    if (n != count) failed_ = true;
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // Only the query for the current position is answered. A real move would upset the count, so
    // it is refused with -1.
    if (origin == TSeekOrigin::Current && offset == 0) return base_ + written_;
    return -1;
  }
  int64_t Size() override { return base_ + written_; }
  bool SetSize(int64_t) override { return false; }
  bool Failed() const { return failed_; }

 private:
  TStream& target_;
  int64_t base_ = 0;
  int64_t written_ = 0;
  bool failed_ = false;
};

TIEPDFNameObject* Name(const char* n) { return new TIEPDFNameObject(n); }
TIEPDFNumericObject* Num(double v) { return new TIEPDFNumericObject(v); }
TIEPDFRefObject* Ref(const TIEPDFObject* o) { return new TIEPDFRefObject(o->Number); }

// Filter → /CCITTFaxDecode and its decode parameters.
void AddCcittEntries(TIEPDFDictionaryObject& d, int k, int width, int height) {
  // k is -1 for Group 4 and 1 for two-dimensional Group 3, and it has to match the encoder that
  // BuildImage ran.
  d.Add("Filter", Name("CCITTFaxDecode"));
  auto* parms = new TIEPDFDictionaryObject();
  parms->Add("K", Num(k));
  parms->Add("BlackIs1", new TIEPDFBooleanObject(true));
  parms->Add("Columns", Num(width));
  parms->Add("Rows", Num(height));
  parms->Add("EndOfLine", new TIEPDFBooleanObject(false));
  parms->Add("Uncompressed", new TIEPDFBooleanObject(true));
  parms->Add("EncodedByteAlign", new TIEPDFBooleanObject(false));
  // With EndOfBlock false the decoder goes by Rows to know where to stop, so height must be the
  // number of rows encoded.
  parms->Add("EndOfBlock", new TIEPDFBooleanObject(false));
  d.Add("DecodeParms", parms);
}

// The row in red, green, blue order.
void RowToRGB(const uint8_t* bgr, int width, uint8_t* rgb) {
  for (int x = 0; x < width; ++x, bgr += 3, rgb += 3) {
    rgb[0] = bgr[2];
    rgb[1] = bgr[1];
    rgb[2] = bgr[0];
  }
}

std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d", v);
  return buf;
}

void AppendUtf16BE(std::string& out, uint32_t cp) {
  auto unit = [&](uint32_t u) {
    out += char(uint8_t(u >> 8));
    out += char(uint8_t(u));
  };
  // Code points from 0x10000 up become a surrogate pair: U+1F600 leaves 0xF600 after the
  // subtraction, which gives D83D and DE00. The caller keeps cp at or below 0x10FFFF, as larger
  // values would not fit the pair.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(0xD800 + (cp >> 10));
    unit(0xDC00 + (cp & 0x3FF));
  } else {
    unit(cp);
  }
}

}  // namespace

std::string PdfTextString(const std::string& utf8) {
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80) ascii = false;
  // ASCII text and the empty string go out unchanged. Other text is converted in full and starts
  // with the byte order mark FE FF.
  if (ascii) return utf8;
  std::string out = "\xFE\xFF";
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = s[i];
    int extra = 0;
    uint32_t cp = c;
    // The lead byte gives the number of continuation bytes and the top bits of the code point. For
    // C3 A9, extra is 1 and cp starts at 3; then (3 << 6) | 0x29 gives E9. C0, C1 and values from
    // F5 up are left out, since they begin no valid sequence.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    }
    // i + extra is the index of the last byte needed, so a sequence cut off by the end of the
    // string is not read.
    bool ok = extra > 0 && i + size_t(extra) < n;
    if (ok) {
      for (int k = 1; k <= extra; ++k) {
        if ((s[i + size_t(k)] & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (s[i + size_t(k)] & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok) {
      AppendUtf16BE(out, cp);
      i += size_t(extra) + 1;
    } else {
      // ASCII bytes come this way too, with extra at 0. Any other byte that starts no valid
      // sequence is taken as the code point of the same value, and decoding resumes at the next
      // byte: E9 before a final space gives U+00E9 and U+0020.
      AppendUtf16BE(out, c);
      ++i;
    }
  }
  return out;
}

TIEPDFDocument::TIEPDFDocument(TIOParamsVals& params, TProgressRec& progress)
    : params_(params), progress_(progress) {}

// Numbers run from 1 in list order. The cross-reference table is written in the same order, so
// objects must not be moved or taken out of the list.
int TIEPDFDocument::AddObject(TIEPDFObject* object) {
  objects_.emplace_back(object);
  object->Number = int(objects_.size());
  return object->Number;
}

// The catalogue must be the first object added, because the trailer names object 1 as the root.
// The XObject dictionary starts empty and gains an entry with each page.
void TIEPDFDocument::PDFBeginDocument() {
  catalog_ = new TIEPDFDictionaryObject();
  catalog_->Add("Type", Name("Catalog"));
  AddObject(catalog_);

  resources_ = new TIEPDFDictionaryObject();
  auto* procSet = new TIEPDFArrayObject();
  procSet->Add(Name("PDF"));
  procSet->Add(Name("ImageB"));
  resources_->Add("ProcSet", procSet);
  resources_->Add("XObject", new TIEPDFDictionaryObject());
  resources_->NotOwned = true;
  AddObject(resources_);
}

// Fills image.Data with the coded pixels and the dictionary with the filter, colour space and bit
// depth that describe them; PDFAddPage adds type and size. PdfCompression selects the coding, and
// a value without a branch for the pixel format stores plain rows, as does 5 when there is no LZW
// routine. When it returns false, the reason has already gone to progress_.
bool TIEPDFDocument::BuildImage(TIEBitmap& bitmap, TIEPDFStreamObject& image) {
  const int width = bitmap.Width(), height = bitmap.Height();
  TIEPDFDictionaryObject& d = image.Dictionary();
  std::vector<uint8_t>& data = image.Data;
  TTiffLzwCompressProc lzw = params_.TiffLzwCompress ? params_.TiffLzwCompress : IEDefTiffLzwCompress;

  // Runs the LZW routine over rows made by makeRow(y, buffer) into data.
  auto encodeLzw = [&](size_t rowBytes, auto&& makeRow) {
    TMemoryStream out;
    std::vector<uint8_t> row(rowBytes);
    void* state = nullptr;
    bool ok = true;
    for (int y = 0; y < height; ++y) {
      // makeRow may fill the buffer or point at existing pixels, so only the returned pointer is
      // used.
      const uint8_t* r = makeRow(y, row.data());
      if (ok && !lzw(r, int(rowBytes), out, &state)) ok = false;
    }
    // The closing call with a null row is made even after a failed row, with the same state.
    if (!lzw(nullptr, 0, out, &state)) ok = false;
    if (!ok) {
      progress_.Abort("PDF: LZW encoding failed");
      return false;
    }
    data = std::move(out.Data());
    return true;
  };

  if (bitmap.PixelFormat() == ie1g) {
    const size_t rowBytes = (size_t(width) + 7) / 8;
    // The 1-bit branch has no JPEG coding, so 4 turns into Group 3. The changed value stays in
    // params_.
    if (params_.PdfCompression == 4) params_.PdfCompression = 3;
    const int compression = params_.PdfCompression;
    auto storedRow = [&](int y, uint8_t*) -> const uint8_t* { return bitmap.Row(y); };
    auto allRows = [&] {
      std::vector<uint8_t> all(rowBytes * size_t(height));
      // Rows are packed end to end, because PDF image rows are padded only to a whole byte: 10
      // pixels take 2 bytes.
      for (int y = 0; y < height; ++y) std::memcpy(all.data() + rowBytes * size_t(y), bitmap.Row(y), rowBytes);
      return all;
    };
    if (compression == 1) {
      const std::vector<uint8_t> all = allRows();
      RunLengthEncode(all.data(), all.size(), data);
      auto* filter = new TIEPDFArrayObject();
      filter->Add(Name("RunLengthDecode"));
      d.Add("Filter", filter);
    } else if (compression == 2 || compression == 3) {
      TMemoryStream out;
      // One state runs through all rows, since two-dimensional coding describes a row by its
      // differences from the one before. The call with a null row ends the data.
      TCcittEncodeState state;
      bool ok = true;
      for (int y = 0; y < height && ok; ++y) {
        ok = compression == 2 ? CcittEncodeG4(bitmap.Row(y), width, out, 1, state)
                              : CcittEncodeG3_2D(bitmap.Row(y), width, out, 1, state);
      }
      const bool ended = compression == 2 ? CcittEncodeG4(nullptr, width, out, 1, state)
                                          : CcittEncodeG3_2D(nullptr, width, out, 1, state);
      if (!ok || !ended) {
        progress_.Abort("PDF: CCITT encoding failed");
        return false;
      }
      data = std::move(out.Data());
      AddCcittEntries(d, compression == 2 ? -1 : 1, width, height);
    } else if (compression == 5 && lzw) {
      if (!encodeLzw(rowBytes, storedRow)) return false;
      d.Add("Filter", Name("LZWDecode"));
    } else {
      data = allRows();
    }
    d.Add("ColorSpace", Name("DeviceGray"));
    d.Add("BitsPerComponent", Num(1));
    return true;
  }

  // ie24RGB
  const size_t rowBytes = size_t(width) * 3;
  auto rgbRow = [&](int y, uint8_t* buffer) -> const uint8_t* {
    RowToRGB(bitmap.Row(y), width, buffer);
    return buffer;
  };
  const int compression = params_.PdfCompression;
  // The LZW routine takes the row length as an int, so longer rows fall through to plain storage.
  if (compression == 5 && lzw && rowBytes <= size_t(INT_MAX)) {
    if (!encodeLzw(rowBytes, rgbRow)) return false;
    d.Add("Filter", Name("LZWDecode"));
    d.Add("ColorSpace", Name("DeviceRGB"));
  } else if (compression == 4) {
    // A CMYK or YCCK JPEG would not match a /DeviceRGB image: write YCbCr.
    const uint8_t savedSpace = params_.JpegColorSpace;
    if (params_.JpegColorSpace == 3 || params_.JpegColorSpace == 4) params_.JpegColorSpace = 2;
    const bool gray = params_.JpegColorSpace == 1;
    bool jpegFailed = false;
    std::string jpegReason;
    // The JPEG writer reports to a record of its own, so its failure can be caught here and passed
    // on through progress_, with a default text if it gave no reason.
    TProgressRec quiet;
    quiet.abortFlag = &jpegFailed;
    quiet.abortReason = &jpegReason;
    TMemoryStream out;
    WriteJpegStream(out, &bitmap, params_, quiet);
    // Restored before the result is examined, so the setting is back in place on success and on
    // failure.
    params_.JpegColorSpace = savedSpace;
    if (jpegFailed) {
      progress_.Abort(jpegReason.empty() ? "PDF: JPEG encoding failed" : jpegReason);
      return false;
    }
    data = std::move(out.Data());
    d.Add("Filter", Name("DCTDecode"));
    d.Add("ColorSpace", Name(gray ? "DeviceGray" : "DeviceRGB"));
  } else {
    data.resize(rowBytes * size_t(height));
    for (int y = 0; y < height; ++y) RowToRGB(bitmap.Row(y), width, data.data() + rowBytes * size_t(y));
    d.Add("ColorSpace", Name("DeviceRGB"));
  }
  d.Add("BitsPerComponent", Num(8));
  return true;
}

int TIEPDFDocument::IccProfileObject(bool gray) {
  // A reference to the cached slot, one for gray and one for RGB, so that later pages share the
  // profile object added for the first.
  int& number = iccObjects_[gray ? 1 : 0];
  if (number > 0 || !params_.HasEmbeddedIccProfile() || !params_.EmbeddedIccProfile().IsValid()) return number;
  const std::vector<uint8_t>& icc = params_.EmbeddedIccProfile().Raw;
  // Bytes 16 to 19 of an ICC profile name its colour space. A profile of another kind than the one
  // asked for gives 0, and no object is added.
  if (std::memcmp(icc.data() + 16, gray ? "GRAY" : "RGB ", 4) != 0) return 0;
  auto stream = std::make_unique<TIEPDFStreamObject>();
  stream->Dictionary().Add("N", Num(gray ? 1 : 3));
  stream->Dictionary().Add("Alternate", Name(gray ? "DeviceGray" : "DeviceRGB"));
  stream->Data = icc;
  number = AddObject(stream.release());
  return number;
}

bool TIEPDFDocument::PDFAddPage(TIEBitmap& bitmap) {
  const bool mono = bitmap.PixelFormat() == ie1g;
  if (!mono && bitmap.PixelFormat() != ie24RGB) {
    progress_.Abort("PDF: the image must be 1-bit or 24-bit");
    return false;
  }
  // Set ahead of BuildImage, which passes params_ on to the JPEG writer.
  params_.BitsPerSample = mono ? 1 : 8;
  params_.SamplesPerPixel = mono ? 1 : 3;

  auto image = std::make_unique<TIEPDFStreamObject>();
  // The object is still owned by image here, so a failed page adds nothing to the object list.
  if (!BuildImage(bitmap, *image)) return false;
  TIEPDFDictionaryObject& d = image->Dictionary();
  // An embedded colour profile makes the image's colour space ICCBased.
  if (const int icc = IccProfileObject(mono); icc > 0) {
    auto* space = new TIEPDFArrayObject();
    space->Add(Name("ICCBased"));
    space->Add(new TIEPDFRefObject(icc));
    d.Set("ColorSpace", space);
  }
  d.Insert(0, "Type", Name("XObject"));
  d.Insert(1, "Subtype", Name("Image"));
  d.Add("Width", Num(bitmap.Width()));
  d.Add("Height", Num(bitmap.Height()));
  TIEPDFStreamObject* imageObject = image.release();
  AddObject(imageObject);
  images_.push_back(imageObject);
  // Images are numbered from 1. The name lm1, lm2 and so on must be the same in the content stream
  // and in the XObject dictionary.
  const int n = int(images_.size());

  int sw = 0, sh = 0;
  FitToPage(bitmap.Width(), bitmap.Height(), params_.PdfPaperWidth, params_.PdfPaperHeight, sw, sh);
  // A PDF image fills a unit square, so the matrix scales it to sw by sh and moves it to the left
  // edge and the top of the page. The origin is at the lower left: with a paper height of 842 and
  // sh = 400, the image is raised by 442.
  const std::string content = "q\n" + std::to_string(sw) + " 0 0 " + std::to_string(sh) + " 0 " +
                              std::to_string(int64_t(params_.PdfPaperHeight) - sh) + " cm\n/lm" +
                              std::to_string(n) + " Do\nQ";
  auto* contentObject = new TIEPDFStreamObject();
  contentObject->Data.assign(content.begin(), content.end());
  AddObject(contentObject);
  contents_.push_back(contentObject);

  auto* xobjects = static_cast<TIEPDFDictionaryObject*>(resources_->Find("XObject"));
  xobjects->Add("lm" + std::to_string(n), Ref(imageObject));

  auto* page = new TIEPDFDictionaryObject();
  page->Add("Type", Name("Page"));
  page->Add("Resources", Ref(resources_));
  auto* box = new TIEPDFArrayObject();
  box->Add(Num(0));
  box->Add(Num(0));
  box->Add(Num(params_.PdfPaperWidth));
  box->Add(Num(params_.PdfPaperHeight));
  page->Add("MediaBox", box);
  page->Add("Contents", Ref(contentObject));
  AddObject(page);
  // The page has no Parent entry yet, because the page tree gets its number only in
  // PDFEndDocument, which goes through this list.
  pages_.push_back(page);
  return true;
}

// Completes the object graph and writes the file. It is meant to be called once, after the last
// page, since another call would add a second page tree and further Parent and Pages entries. The
// tree joins the list before the loop so that the pages can refer to its number.
void TIEPDFDocument::PDFEndDocument(TStream& target) {
  auto* pagesDict = new TIEPDFDictionaryObject();
  AddObject(pagesDict);
  pagesDict->Add("Type", Name("Pages"));
  auto* kids = new TIEPDFArrayObject();
  for (TIEPDFDictionaryObject* page : pages_) {
    kids->Add(Ref(page));
    page->Add("Parent", Ref(pagesDict));
  }
  pagesDict->Add("Kids", kids);
  pagesDict->Add("Count", Num(double(pages_.size())));
  catalog_->Add("Pages", Ref(pagesDict));

  info_ = new TIEPDFDictionaryObject();
  const std::pair<const char*, const std::string*> entries[] = {
      {"Title", &params_.PdfTitle},     {"Author", &params_.PdfAuthor},   {"Subject", &params_.PdfSubject},
      {"Keywords", &params_.PdfKeywords}, {"Creator", &params_.PdfCreator}, {"Producer", &params_.PdfProducer}};
  for (const auto& e : entries)
    if (!e.second->empty()) info_->Add(e.first, new TIEPDFStringObject(PdfTextString(*e.second)));
  // A clock set in IEDocumentClock replaces the system time, so a caller can fix the creation
  // date.
  const TIEDateTime now = IEDocumentClock ? IEDocumentClock() : TIEDateTime::Now();
  char date[64];
  // The date has fixed columns, so single digits are padded: month 3 becomes 03 and hour 7 becomes
  // 07.
  std::snprintf(date, sizeof(date), "D:%04d%s%s%s%s%s", now.Year, TwoDigits(now.Month).c_str(),
                TwoDigits(now.Day).c_str(), TwoDigits(now.Hour).c_str(), TwoDigits(now.Minute).c_str(),
                TwoDigits(now.Second).c_str());
  info_->Add("CreationDate", new TIEPDFStringObject(date));
  AddObject(info_);

  TCountingStream out(target);
  out.WriteString("%PDF-1.4\n");
  // The binary comment that marks the file as holding 8-bit data.
  static const uint8_t kBinary[] = {'%', 0xC8, 0xD2, 0xF0, 0xFE, '\n'};
  out.WriteBuffer(kBinary, sizeof(kBinary));
  for (auto& object : objects_) {
    // Taken before the object number is written, because the table entry has to point at that
    // number.
    const int64_t at = out.Position();
    out.WriteString(std::to_string(object->Number) + " 0 obj\n");
    object->Write(out);
    object->Position = at;
    out.WriteString("\nendobj\n");
  }
  const int64_t xref = out.Position();
  // One more than the number of objects, since entry 0 is the head of the free list.
  const std::string count = std::to_string(objects_.size() + 1);
  out.WriteString("xref\n0 " + count + "\n0000000000 65535 f \n");
  std::string table;
  table.reserve(objects_.size() * 20);
  for (auto& object : objects_) {
    char line[32];
    // Entries must be exactly 20 bytes long, as readers compute their place: ten digits, five
    // digits and n, each followed by a space, then the newline. In a target that starts at 0, the
    // two header lines take 9 + 6 bytes, so the catalogue gets 0000000015.
    std::snprintf(line, sizeof(line), "%010lld 00000 n \n", static_cast<long long>(object->Position));
    table += line;
  }
  out.WriteString(table);
  out.WriteString("trailer\n<< /Size " + count + "\n/Root 1 0 R\n/Info " + std::to_string(info_->Number) +
                  " 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  if (out.Failed()) progress_.Abort("PDF: write failed", TIEResult::IOError);
}

void WritePDF(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->Width() <= 0 || bitmap->Height() <= 0) {
    progress.Abort("PDF: the image is empty");
    return;
  }
  TIEPDFDocument document(params, progress);
  document.PDFBeginDocument();
  // The stream has not been written to at this point, so a page that fails leaves it as it was.
  if (!document.PDFAddPage(*bitmap)) return;
  document.PDFEndDocument(stream);
}

}  // namespace lumora
