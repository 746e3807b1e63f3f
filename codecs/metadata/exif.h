// EXIF blocks: the EXIF and GPS values of a JPEG file's "Exif" segment (a
// small TIFF stream whose first directory carries the values and whose
// second directory, when present, is a JPEG thumbnail), read into and built
// from the parameters. Both the JPEG and the TIFF codec use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora {

class TIOParamsVals;

// Parses an EXIF TIFF stream (the bytes after "Exif\0\0"): the EXIF and GPS
// values of its first directory into params (ExifPresent := true) and the
// thumbnail of its second directory into params.ExifThumbnail (turned by its
// own orientation). False when the block cannot be read.
bool TiffReadExifBlock(const uint8_t* tiff, size_t size, TIOParamsVals& params);
// Builds the EXIF TIFF stream of params' EXIF values (with the thumbnail as a
// JPEG-compressed second directory when params.ExifThumbnail holds one and
// the block stays within one JPEG segment). False on failure.
bool TiffBuildExifBlock(TIOParamsVals& params, std::vector<uint8_t>& tiff);

}  // namespace lumora
