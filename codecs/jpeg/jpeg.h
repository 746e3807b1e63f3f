// JPEG reader and writer over libjpeg (interface 62), and what the system
// does around the entropy coder itself: the buffer format a JPEG becomes,
// load-time DCT scaling, the colour space written, resolution, the
// application segments kept from a load and written back on save (EXIF,
// IPTC, XMP, ICC, comments) and the rewriting of a file's EXIF segment
// without recompression.
//
// CMYK follows the inverted (Adobe) convention: the samples of a CMYK or
// YCCK JPEG are 255 - ink, which is how ieCMYK stores them, so they need no
// inversion unless the caller says the file holds plain ink amounts.
//
// Failures go through progress.Abort(reason) ("JPEG: Invalid component ID ?
// in SOS", "JPEG: Premature end of JPEG file"); the library never exits the
// process and nothing is thrown for bad data. Rows decoded before a failure
// stay in the bitmap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// ---------------------------------------------------------------- reading

// Decodes the JPEG found within the first 150 bytes from the stream's
// position. Returns the number of rows decoded.
// - tables: an abbreviated stream holding only tables, read first (JPEG
//   strips of TIFF files); null or the same stream = none.
// - nativeFormat: gray -> ie8g and CMYK/YCCK -> ieCMYK instead of ie24RGB.
// - maxLines: rows to decode, below 0 = all.
// - readIcc: load params.EmbeddedIccProfile from the APP2 chunks.
// - invertCMYK: the file's CMYK samples are ink amounts (not inverted).
// - readMetadata: fill IptcRecords, the EXIF values (through JpegExifParser)
//   and XmpPacket from the segments; use the EXIF resolution when the JFIF
//   header has none; turn the image by the EXIF orientation when
//   params.JpegAutoOrient is set.
// - keepYCbCr: a YCbCr file is stored as its Y, Cb, Cr samples.
// - headerOnly: fill the parameters only.
int ReadJpegStream(TStream& stream, TStream* tables, TIEBitmap* bitmap, TIOParamsVals& params,
                   TProgressRec& progress, bool nativeFormat, int maxLines, bool readIcc, bool invertCMYK,
                   bool readMetadata, bool keepYCbCr, bool headerOnly);

// Absolute position of the first bytes 0xFF 0xD8 0xFF: with search, at any
// of the first 150 positions from the current one; without, only at the
// current position. -1 when there are none. The position is restored.
int64_t FindJpegStart(TStream& stream, bool search);

// Bytes from the current position to the end of the first end-of-image
// marker (or to the end of the data when there is none). Position restored.
int64_t JpegStreamLength(TStream& stream);

// Walks the segments from the current position up to the first frame or end
// marker and loads params.EmbeddedIccProfile from the "ICC_PROFILE" APP2
// chunks (joined in chunk-number order; missing chunks are left out).
// Position restored.
void ReadJpegIccProfile(TStream& stream, TIOParamsVals& params);

// The content test of format detection: a start of image within the first
// 150 bytes.
bool IsJpegStream(TStream& stream);

// ---------------------------------------------------------------- writing

// Writes bitmap as a complete JPEG file (converted to ie24RGB first when it
// is not), with params.JpegColorSpace, JpegQuality, JpegDctMethod,
// JpegChromaSubsampling, JpegOptimizeHuffman, JpegSmoothing,
// JpegProgressive, the resolution and the segments of params.JpegMarkers
// (sorted; APP14 left out, the library writes its own).
void WriteJpegStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

// The segment preparation the JPEG save does before WriteJpegStream: the
// IPTC block into the first APP13, the EXIF block (when ExifPresent) as a new
// APP1, the XMP packet as a new APP1.
void PrepareJpegSaveSegments(TIOParamsVals& params);

// Copies a JPEG stream marker by marker from source to target, replacing the
// EXIF segment by the one built from params (inserted after the first APP0
// or APP1). True when the copy reached the end of the image and the EXIF
// segment was written. progress may be null.
bool ReplaceJpegExif(TStream& source, TStream& target, TIOParamsVals& params, TProgressRec* progress);

// ---------------------------------------------------------------- segments

// The EXIF block for an APP1 segment ("Exif", 0, 0, then the TIFF stream):
// through JpegExifBuilder when one is set; otherwise the "Exif" APP1 segment
// kept in params.JpegMarkers by the last load (its orientation entry set to
// params.ExifOrientation). Empty when there is none.
std::vector<uint8_t> BuildJpegExifBlock(TIOParamsVals& params);

// True for an APP1 payload that is an XMP packet; BuildXmpSegment makes one.
bool IsXmpSegment(const uint8_t* data, size_t size);
std::vector<uint8_t> BuildXmpSegment(const std::string& packet);
// Sets every tiff:Orientation value of an XMP packet (attribute or element)
// to 1, for a picture turned upright; false when the packet has none.
bool PatchXmpOrientation(std::string& packet);
// "http://ns.adobe.com/xap/1.0/" (written with its terminating zero).
extern const char kXmpNamespace[];

// ---------------------------------------------------------------- hooks

// EXIF parsing: tiff is the TIFF stream after the six-byte "Exif\0\0"
// header. Fills the EXIF values of params (ExifPresent := true) and, when the
// parser can, ExifThumbnail. False when the block is not usable. The full
// parser of codecs/metadata (TiffReadExifBlock) is the default.
using TJpegExifParseProc = bool (*)(const uint8_t* tiff, size_t size, TIOParamsVals& params);
extern TJpegExifParseProc JpegExifParser;
// EXIF building: the TIFF stream (without the "Exif\0\0" header) of the EXIF
// values of params. Null (the default until the TIFF codec sets it) keeps the
// segment of the last load as it is.
using TJpegExifBuildProc = bool (*)(TIOParamsVals& params, std::vector<uint8_t>& tiff);
extern TJpegExifBuildProc JpegExifBuilder;
// The basic parser: ExifOrientation (274), ExifXResolution (282),
// ExifYResolution (283) and ExifResolutionUnit (296) of the first directory.
bool JpegParseExifBasics(const uint8_t* tiff, size_t size, TIOParamsVals& params);
// Sets the orientation entry of the first directory of an EXIF block (with
// its "Exif\0\0" header) in place; false when the block has none.
bool PatchExifOrientation(std::vector<uint8_t>& block, int orientation);

// Turning an image by an EXIF orientation so that it shows upright (2..8; 1
// and others do nothing): 2 mirror left-right; 3 turn 180; 4 mirror
// top-bottom; 5 transpose (mirror left-right, then rotate +90, counter-
// clockwise); 6 rotate -90; 7 transverse (mirror left-right, then rotate
// -90); 8 rotate +90. Returns false when the image was not turned.
using TJpegOrientProc = bool (*)(TIEBitmap& bitmap, int orientation);
// The routine JpegAutoOrient uses: JpegApplyOrientation (the rotation and
// mirroring of proc/rotate.h); null leaves images as stored.
extern TJpegOrientProc JpegOrientProc;
bool JpegApplyOrientation(TIEBitmap& bitmap, int orientation);

// ---------------------------------------------------------------- codec

// Decompression-bomb guards: a complete JPEG needs at least one bit per 8 x 8
// block of its largest component, so a frame larger than 512 pixels per byte
// of data (plus a margin) cannot be real; arithmetic-coded files get a looser
// bound. The library's own memory (coefficient buffers of progressive
// files) is capped at kJpegMaxLibraryMemory.
constexpr int64_t kJpegMaxPixelsPerByte = 512;
constexpr int64_t kJpegMaxPixelsPerByteArithmetic = 16384;
constexpr int64_t kJpegPixelMargin = int64_t(1) << 22;
constexpr long kJpegMaxLibraryMemory = 1536L * 1024 * 1024;

}  // namespace lumora
