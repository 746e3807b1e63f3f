// PDF writer (file type 18): a PDF 1.4 document whose pages show an image
// scaled to fit the paper (PdfPaperWidth x PdfPaperHeight points) and
// anchored at the top-left corner.
//
// The writer sees ie1g images (a 1-bit /DeviceGray image, 1 = white) and
// ie24RGB images (8-bit /DeviceRGB, or /DeviceGray for a gray JPEG); the save
// bracket converts everything else to ie24RGB first. PdfCompression picks the
// image data's coding:
//   1-bit:  0 none, 1 run length, 2 CCITT Group 4, 3 and 4 CCITT Group 3 2D
//           (4 is changed to 3 in the parameters), 5 LZW, others none;
//   colour: 4 JPEG (WriteJpegStream with the JPEG parameters; a CMYK or YCCK
//           JpegColorSpace is written as YCbCr), 5 LZW, others none.
// The information dictionary holds PdfTitle .. PdfProducer when not empty
// (as UTF-16 text strings when they hold non-ASCII characters) and the
// creation date from IEDocumentClock.
//
// A failing encoder or a short write sets the abort flag with a reason
// ("PDF: write failed", ...).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/stream.h"
#include "codecs/pdf/pdf_objects.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// The document being built while WritePDF runs: the top-level objects in
// the order added (an object's number is its 1-based place in the list) and
// the lists of pages, images and contents.
class TIEPDFDocument {
 public:
  TIEPDFDocument(TIOParamsVals& params, TProgressRec& progress);
  TIEPDFDocument(const TIEPDFDocument&) = delete;
  TIEPDFDocument& operator=(const TIEPDFDocument&) = delete;

  // Catalog (object 1) and resources (object 2).
  void PDFBeginDocument();
  // Image stream, content stream and page dictionary of one page. False (and
  // the abort flag set) when the image could not be encoded.
  bool PDFAddPage(TIEBitmap& bitmap);
  // Pages and information dictionaries, then the whole file: header,
  // objects, cross-reference table and trailer.
  void PDFEndDocument(TStream& stream);

  // Takes ownership of a top-level object and gives it its number.
  int AddObject(TIEPDFObject* object);
  const std::vector<std::unique_ptr<TIEPDFObject>>& Objects() const { return objects_; }
  TIEPDFDictionaryObject* Catalog() const { return catalog_; }
  TIEPDFDictionaryObject* Resources() const { return resources_; }
  TIEPDFDictionaryObject* Info() const { return info_; }
  const std::vector<TIEPDFDictionaryObject*>& Pages() const { return pages_; }
  const std::vector<TIEPDFStreamObject*>& Images() const { return images_; }
  const std::vector<TIEPDFStreamObject*>& Contents() const { return contents_; }

 private:
  bool BuildImage(TIEBitmap& bitmap, TIEPDFStreamObject& image);
  // The object number of the colour profile stream for pages of that kind
  // (gray for one-bit pages, RGB otherwise), made on first use; 0 when the
  // parameters hold no profile of that colour space.
  int IccProfileObject(bool gray);

  int iccObjects_[2] = {0, 0};  // RGB, gray

  TIOParamsVals& params_;
  TProgressRec& progress_;
  std::vector<std::unique_ptr<TIEPDFObject>> objects_;
  std::vector<TIEPDFDictionaryObject*> pages_;
  std::vector<TIEPDFStreamObject*> images_;
  std::vector<TIEPDFStreamObject*> contents_;
  TIEPDFDictionaryObject* catalog_ = nullptr;
  TIEPDFDictionaryObject* resources_ = nullptr;
  TIEPDFDictionaryObject* info_ = nullptr;
};

// Writes a one-page PDF of bitmap (ie1g or ie24RGB) at the stream's
// position. Sets params.BitsPerSample / SamplesPerPixel (1/1 or 8/3).
void WritePDF(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

// A text for a PDF string object: ASCII text as it is; other UTF-8 text as
// UTF-16BE with its byte order mark (bytes that are no UTF-8 count as
// Latin-1 characters).
std::string PdfTextString(const std::string& utf8);

}  // namespace lumora
