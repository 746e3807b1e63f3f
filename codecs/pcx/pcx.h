// PCX codec (1-, 2-, 4- and 8-bit single-plane, 1-bit multi-plane, 24-bit
// three-plane and 32-bit four-plane images, run-length coded or not) and the
// DCX multi-page container whose pages are PCX images.
//
// Failures are reported through the progress record (progress.Abort(reason));
// rows decoded before a failure stay in the image.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads a PCX image from the stream's position; byteCount is the number of
// bytes the image may occupy from there (the rest of the stream for a PCX
// file, the page size for a DCX page). 1 bit x 1 plane gives ie1g, anything
// else ie24RGB. A four-plane 8-bit image's fourth plane goes to mask (when
// not null and not entirely opaque). With parametersOnly only params is
// filled.
void ReadPcxStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress, int64_t byteCount, TIEMask* mask = nullptr);

// Writes bitmap as a PCX following params.BitsPerSample x SamplesPerPixel:
// 1 bit (the two colours in the header palette), 4 bits (16 quantized
// colours in the header), 8 bits (256 quantized colours after the data) or
// 24 bits in three planes; run-length coded with params.PcxCompression.
void WritePcxStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

// True when the stream (from its position) starts with the DCX identifier
// and every listed page offset lies inside it; the position is restored.
// The DCX content test: the magic number 0x3ADE68B1 and page offsets (up to
// 1024, ended by 0) that all point inside the data. Position restored.
bool IETestDcx(TStream& stream);
bool IsDcxStream(TStream& stream);
// Number of page offsets listed (at most 1,024); the position is restored.
int DcxPageCount(TStream& stream);

// Reads page params.DcxPageIndex (clamped to the pages there are and stored
// back) of the DCX at the stream's position; the page counts become the
// number of pages.
void ReadDcxStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress, TIEMask* mask = nullptr);

// The stream holds a DCX file from its position (or nothing from there): its
// content is replaced by the file with bitmap inserted as a new page before
// old page params.DcxPageIndex (after all pages when the index is the page
// count or more). A stream holding something else sets the abort flag and is
// left unchanged.
void InsertDcxPage(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace lumora
