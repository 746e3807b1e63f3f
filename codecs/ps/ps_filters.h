// Helpers shared by the PDF and PostScript writers: page fitting, the two
// encoders of their own (run length and ASCII base-85, as the
// RunLengthDecode and ASCII85Decode filters read them) and the clock their
// creation dates come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/ioparams.h"

namespace lumora {

// Scales width x height to touch the page's right or bottom edge, keeping
// the proportions: x = min(paperHeight / height, paperWidth / width),
// scaled = trunc(size * x), each raised to 1 when it comes out 0 (computed
// exactly, so the side that meets the page edge is the paper size). When width
// or height is 0 (or below) nothing is computed: the outputs stay as they
// were and false is returned.
bool FitToPage(int width, int height, int paperWidth, int paperHeight, int& scaledWidth, int& scaledHeight);

// Run-length codes length bytes and appends the code to dest, end marker
// (0x80) included; returns the number of bytes appended. Runs of 2..128
// equal bytes become (1 - run, byte); everything else literals of up to 128
// bytes (length - 1, bytes). At most length + length / 2 + 3 bytes.
size_t RunLengthEncode(const uint8_t* source, size_t length, std::vector<uint8_t>& dest);

// ASCII base-85 codes length bytes and appends the text to dest: groups of
// four bytes as five characters "!".."u" ("z" for a full zero group, n + 1
// characters for a last group of n < 4 bytes), CR LF once a line holds more
// than 74 characters, then "~>" CR LF. Returns the number of characters
// appended and adds the number of group characters (no line breaks, no end
// marker) to dataCharacters.
size_t ASCII85Encode(const uint8_t* source, size_t length, std::vector<uint8_t>& dest, int64_t& dataCharacters);

// The local date and time the writers stamp their documents with. Tests
// point it at a fixed time; the default is TIEDateTime::Now.
using TIEDocumentClock = TIEDateTime (*)();
extern TIEDocumentClock IEDocumentClock;

}  // namespace lumora
