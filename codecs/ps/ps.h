// PostScript writer (file type 17, ".ps" and ".eps"): a one-page PostScript
// Level 2 document with DSC 3.0 comments that shows the image scaled to fit
// the paper (PsPaperWidth x PsPaperHeight points), anchored at the top-left
// corner. Every line ends with CR LF; the image data is ASCII base-85 text.
//
// The writer sees ie1g and ie24RGB images (the save bracket converts the
// rest to ie24RGB). PsCompression picks the data's coding:
//   colour: 3 JPEG (WriteJpegStream; gray JPEGs are declared with one
//           component, CMYK / YCCK JpegColorSpace values are written as
//           YCbCr), anything else one run-length block per colour plane and
//           row, read by three procedures;
//   1-bit:  1 CCITT Group 4, 2 CCITT Group 3 2D, anything else run length.
//
// The page count of the "%%Pages: " comment is rewritten in place after the
// page, so the output stream must allow seeking back; a stream that cannot
// seek, a short write or a failing encoder sets the abort flag with a reason.
#pragma once

#include <cstdint>
#include <string>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

// The writer of one document; PSBeginDocument, PSAddPage and PSEndDocument
// run once each (WritePS). Positions are absolute stream positions.
class TIEPSDocument {
 public:
  TIEPSDocument(TStream& stream, TIOParamsVals& params, TProgressRec& progress);

  // The DSC header up to "%%EndComments".
  bool PSBeginDocument();
  // Page count update, the page's setup lines, the image data, "showpage".
  bool PSAddPage(TIEBitmap& bitmap);
  // "%%Trailer" and "%%EOF" at the next-page position.
  bool PSEndDocument();

  int64_t PagesLinePosition() const { return pagesLine_; }
  int64_t NextPagePosition() const { return nextPage_; }

 private:
  bool Line(const std::string& text);
  bool Fail(const char* reason);

  TStream& stream_;
  TIOParamsVals& params_;
  TProgressRec& progress_;
  int64_t pagesLine_ = 0;
  int64_t nextPage_ = 0;
  int pages_ = 0;
  bool failed_ = false;
};

// Writes bitmap (ie1g or ie24RGB) as a one-page PostScript document at the
// stream's position. Sets params.BitsPerSample / SamplesPerPixel.
void WritePS(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

// "ddd mmm dd hh:nn:ss yyyy" with English day and month names
// ("Tue Jan 02 03:04:05 2024").
std::string PsCreationDate(const TIEDateTime& when);

}  // namespace lumora
