// Internal interface between the parts of the TIFF codec: the EXIF and GPS
// fields read from and written to their directories.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/tiff/tiff_dir.h"

namespace lumora {

class TIOParamsVals;
class TIEBitmap;

namespace tiffdetail {

// Tag numbers used by more than one part.
enum : uint16_t {
  kTagNewSubfileType = 254,
  kTagImageWidth = 256,
  kTagImageLength = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagFillOrder = 266,
  kTagDocumentName = 269,
  kTagImageDescription = 270,
  kTagMake = 271,
  kTagModel = 272,
  kTagStripOffsets = 273,
  kTagOrientation = 274,
  kTagSamplesPerPixel = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagPlanarConfig = 284,
  kTagPageName = 285,
  kTagXPosition = 286,
  kTagYPosition = 287,
  kTagT4Options = 292,
  kTagT6Options = 293,
  kTagResolutionUnit = 296,
  kTagPageNumber = 297,
  kTagTransferFunction = 301,
  kTagSoftware = 305,
  kTagDateTime = 306,
  kTagArtist = 315,
  kTagPredictor = 317,
  kTagWhitePoint = 318,
  kTagPrimaryChromaticities = 319,
  kTagColorMap = 320,
  kTagTileWidth = 322,
  kTagTileLength = 323,
  kTagTileOffsets = 324,
  kTagTileByteCounts = 325,
  kTagCleanFaxData = 327,
  kTagSubIFDs = 330,
  kTagInkSet = 332,
  kTagNumberOfInks = 334,
  kTagExtraSamples = 338,
  kTagSampleFormat = 339,
  kTagSMinSampleValue = 340,
  kTagSMaxSampleValue = 341,
  kTagJPEGTables = 347,
  kTagJPEGProc = 512,
  kTagJPEGInterchangeFormat = 513,
  kTagJPEGInterchangeFormatLength = 514,
  kTagJPEGRestartInterval = 515,
  kTagJPEGLosslessPredictors = 517,
  kTagJPEGPointTransforms = 518,
  kTagJPEGQTables = 519,
  kTagJPEGDCTables = 520,
  kTagJPEGACTables = 521,
  kTagYCbCrCoefficients = 529,
  kTagYCbCrSubSampling = 530,
  kTagYCbCrPositioning = 531,
  kTagReferenceBlackWhite = 532,
  kTagXMP = 700,
  kTagRating = 18246,
  kTagAnnotations = 32932,
  kTagCopyright = 33432,
  kTagIPTC = 33723,
  kTagExifIFD = 34665,
  kTagICCProfile = 34675,
  kTagGPSIFD = 34853,
  kTagXPTitle = 40091,
  kTagXPComment = 40092,
  kTagXPAuthor = 40093,
  kTagXPKeywords = 40094,
  kTagXPSubject = 40095,
};

// Fills the EXIF values of params from a page directory and (when present)
// its EXIF and GPS sub-directories. Values not found become absent.
void ReadExifFields(const TTIFFVars& page, const TTIFFVars* exif, const TTIFFVars* gps, TIOParamsVals& params);

// The resolution written for the EXIF values, in dots per inch.
double ExifResolutionInInches(const TIOParamsVals& params, bool vertical);

// Adds the page directory's EXIF tags (270, 274, 282, 283, 296, 305, 315, 271,
// 272, 306, the XP texts, 18246, 318, 319, 529, 531, 532, 33432) and writes
// the EXIF sub-directory (with the Interoperability directory and the
// entries kept whole) and, when any GPS value is held, the GPS directory,
// adding 34665 and 34853. makerNoteAt: where the caller has already written
// the maker note (0: it is written with the EXIF values).
void WriteExifDirectories(TTiffDirWriter& page, TIOParamsVals& params, uint32_t makerNoteAt = 0);

}  // namespace tiffdetail

struct TProgressRec;
class TStream;
// EXIF-only mode of the writer: the EXIF directories as a whole TIFF stream,
// with the thumbnail as a JPEG-compressed second directory when asked and
// params.ExifThumbnail holds one. With makerNoteLimit > 0 a maker note whose
// original offset and size end within that many bytes is written at that
// offset (maker notes locate their values by offsets from the start of the
// block); the rest of the block follows it.
bool WriteExifOnlyStream(TStream& stream, TIOParamsVals& params, bool withThumbnail, TProgressRec& progress,
                         size_t makerNoteLimit = 0);

namespace tiffdetail {

}  // namespace tiffdetail
}  // namespace lumora
