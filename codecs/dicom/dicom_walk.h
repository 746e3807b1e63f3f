// A structural walk over a DICOM file before the library reads it: the file
// meta information (group 0002, explicit VR little endian) and the top-level
// data set in the encoding its transfer syntax names (explicit or implicit
// VR, little or big endian), with undefined lengths, sequences, items and
// their delimiters, and encapsulated pixel data. A file whose elements run
// past its end, or whose element headers make no sense, is refused with the
// reason; the library asserts on such files instead of failing.
#pragma once

#include <cstdint>
#include <string>

#include "image/stream.h"

namespace lumora::dicomdetail {

// Walks the `length` bytes of the stream from its position; the position is
// restored. With stopAtPixelData the walk ends at the header of the
// top-level pixel data element (a header read does not need its value).
// Returns an empty string when the file is sound, else the reason.
std::string CheckDataSetStructure(TStream& stream, int64_t length, bool stopAtPixelData);

}  // namespace lumora::dicomdetail
