// Text of metafile records: 8-bit strings in a font's character set and
// UTF-16 strings, turned into code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora::metafile {

// Decodes bytes in the code page of a GDI character set (ANSI 0 and
// DEFAULT 1 are Windows-1252; the East Asian, Cyrillic, Greek... sets their
// Windows code pages). Undecodable bytes become U+FFFD.
std::u32string DecodeCharset(const uint8_t* bytes, size_t count, int charset);

// Decodes little-endian UTF-16; lone surrogates become U+FFFD.
std::u32string DecodeUtf16(const uint8_t* bytes, size_t units);

std::string ToUtf8(const std::u32string& text);

}  // namespace lumora::metafile
