// TIFF reader and writer, single- and multi-page, and the reader and writer
// of EXIF blocks (an EXIF block is a small TIFF stream: the EXIF unit in
// codecs/metadata hands a JPEG file's EXIF segments to the reader in
// parameters-only mode and builds them with the writer in EXIF-only mode).
//
// Reading walks the directory chain to params.TiffPageIndex (or the entry
// params.TiffSubImageIndex of its SubIFDs list), takes the tags into the
// parameters, decodes strips or tiles through the strip coders
// (codecs/tiffcoders) or the JPEG codec, and converts the samples into one of
// the buffer's pixel formats. Both byte orders, classic TIFF and BigTIFF, 1 to
// 16 bits per sample and 24-, 32- and 64-bit integers (signed or unsigned)
// and 16-, 24-, 32- and 64-bit floating-point samples (read as 16-bit values;
// floats map SMinSampleValue..SMaxSampleValue, else 0..1, with NaN and values
// outside clamped), every photometric kind of the format (white/black is
// zero, RGB, palette, CMYK, CIE Lab, YCbCr with subsampling, LogLuv and LogL),
// contiguous and separate planes, strips and tiles. Associated alpha is
// divided out of the colours. Old-style JPEG is read from a whole stream at
// JPEGInterchangeFormat or rebuilt from its table tags around each strip.
//
// Writing produces a little-endian ("II") file with one strip set per page and
// the directory after the image data; a page can be linked into an existing
// little-endian file at params.TiffPageIndex.
//
// Nothing here throws. Failures go through progress.Abort(reason) ("TIFF:
// ..."); rows decoded before a failure stay in the bitmap. Offsets and counts
// are checked against the stream's size, directory chains that loop end at the
// first directory seen twice, and no image is allocated that is larger than
// the file's data can describe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/metadata/exif.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// TiffCompression values.
enum : int {
  TIFF_UNCOMPRESSED = 0,
  TIFF_CCITT1D = 1,
  TIFF_G3FAX1D = 2,
  TIFF_G3FAX2D = 3,
  TIFF_G4FAX = 4,
  TIFF_LZW = 5,
  TIFF_OLDJPEG = 6,
  TIFF_JPEG = 7,
  TIFF_PACKBITS = 8,
  TIFF_ZIP = 9,
  TIFF_DEFLATE = 10,
  TIFF_UNKNOWN = 11,
};

// "TIFF_LZW" ... for a TiffCompression value; "TIFF_UNKNOWN" outside 0..11.
const char* TiffCompressionName(int tiffCompression);
// TiffCompression of a Compression tag value (and T4Options for 3).
int TiffCompressionFromTag(uint32_t compressionTag, uint32_t t4Options);

// Reads one page (or, with parametersOnly, only its parameters).
// - bitmap: the image to fill; may be null with parametersOnly.
// - pageCount: receives the number of directories in the chain (may be null).
// - thumbnailMode: pages wider or higher than 400 pixels are refused (abort);
//   a page of size 0 is then no error.
// - ignoreAlpha: no alpha mask is made.
// - relativeOffsets: file offsets are relative to the stream position at
//   entry (an embedded TIFF); otherwise to position 0.
// - alphaMask: receives the alpha samples (8 bits, 255 opaque) when the page
//   has them (may be null).
// - params: the page to read comes from TiffPageIndex, TiffSubImageIndex,
//   TiffTileIndex, NativePixelFormat, TiffAutoOrient; the page's facts are
//   written back. Null reads page 0 and only counts pages when bitmap is null.
void ReadTiffStream(TIEBitmap* bitmap, TStream& stream, int* pageCount, bool thumbnailMode, bool ignoreAlpha,
                    bool relativeOffsets, TIEMask* alphaMask, bool parametersOnly, TProgressRec& progress,
                    TIOParamsVals* params);

// Writes bitmap as a page. Offsets are relative to the stream's position at
// entry. Without insert a new file is written there. With insert the stream
// (readable, writable, seekable) holds a little-endian TIFF file into which
// the page is linked before page params.TiffPageIndex (at the end when the
// chain is shorter); the new page is written at the stream's end. Without a
// bitmap only the EXIF directories are written (EXIF-only mode, with the
// thumbnail of params.ExifThumbnail as a second directory). Returns the number
// of pages in the file afterwards (0 on failure).
int WriteTiffStream(TStream& stream, bool insert, TIEBitmap* bitmap, TProgressRec& progress, TIOParamsVals& params);

// Inserts bitmap as a page of an existing little-endian TIFF file at
// params.TiffPageIndex. The new file is written next to the old one and
// renamed over it only when everything succeeded. Returns the number of pages
// afterwards, 0 on failure (the file is then unchanged and progress holds the
// reason).
int InsertTiffPageIntoFile(const std::string& fileName, TIEBitmap* bitmap, TProgressRec& progress,
                           TIOParamsVals& params);

// The number of pages of a TIFF stream (0 when it is none). Position restored.
int CountTiffPages(TStream& stream);

// The TIFF content test (more than 8 bytes, "II" or "MM" with a first
// directory inside the stream, "MM" files not with 0xBA at offset 8, tags 256
// and 257 in the first directory). Position restored.
bool IsTiffStream(TStream& stream);

// TIFF structure with tags 256 and 257 in the first directory; cameraFormat
// (optional) tells whether that directory looks like a camera's raw data.
// Position restored; nothing is thrown.
bool IETestTiff(TStream& stream, bool* cameraFormat = nullptr);
// HD Photo: an "II" header whose first directory holds the HD Photo tags
// 48256, 48257, 48129, 48320 and 48321. Position restored.
bool IETestHdPhoto(TStream& stream);

// Turns bitmap by an EXIF / TIFF orientation value (2..8; 1 and others do
// nothing): 2 mirror left-right; 3 mirror top-bottom, then left-right; 4
// mirror top-bottom; 5 (transpose) mirror left-right, then rotate +90
// (counter-clockwise); 6 rotate -90; 7 (transverse) mirror left-right, then
// rotate -90; 8 rotate +90. The alpha channel turns with it. False when nothing was done.
bool TiffOrientBitmap(TIEBitmap& bitmap, int orientation);

}  // namespace lumora
