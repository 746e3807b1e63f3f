// Content detection: which format a stream or file holds, from its first
// bytes (magic numbers and small header checks).
#pragma once

#include <cstdint>
#include <string>

#include "image/stream.h"

namespace lumora {

// The format id of the data at the stream's position, or 0. The position is
// restored; nothing is ever thrown.
int DetectStreamFormat(TStream& stream);

// The format id of a file's content, or 0 for an empty name, a missing or
// unreadable file or unknown content. With verify, content that disagrees
// with the extension's row gives 0, except that an .ico / .cur name keeps the
// extension's id whenever the content is an icon or a cursor. A TIFF-structured
// file named with a camera RAW extension is camera RAW (20).
int DetectFileFormat(const std::string& fileName, bool verifyWithExtension);
// The same rules for a content id already detected (DetectStreamFormat on
// the open file), so that a file is opened only once.
int DetectFileFormatOfContent(const std::string& fileName, int content, bool verifyWithExtension);

// The content tests of the metafile formats, which have no codec folder yet
// (each reads from the stream's position and restores it). The other tests
// belong to their codec folders (IETestTiff, IETestTga... in their headers).

// The 4-character tag of the 12-byte stream header that framed data of the
// format carries (JPEG "JFIF", TIFF "TIFF", PCX "PCX2", as their descriptors
// declare); nullptr for other formats.
const char* IEStreamHeaderTag(int fileType);

}  // namespace lumora
