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

// The individual content tests with rules of their own (each reads from the
// stream's position and restores it).
// TIFF structure with tags 256 and 257 in the first directory; cameraFormat
// (optional) tells whether that directory looks like a camera's raw data.
bool IETestTiff(TStream& stream, bool* cameraFormat = nullptr);
bool IETestHdPhoto(TStream& stream);
bool IETestTga(TStream& stream);
bool IETestDcx(TStream& stream);
bool IETestWmf(TStream& stream);
bool IETestEmf(TStream& stream);

// The 4-character tag of the 12-byte stream header that framed JPEG ("JFIF"),
// TIFF ("TIFF") and PCX ("PCX2") data carry; nullptr for other formats.
const char* IEStreamHeaderTag(int fileType);

}  // namespace lumora
