// Windows icon (ICO) and cursor (CUR) reader, icon writer.
//
// An icon or cursor file is a directory of images; each image is a
// device-independent bitmap without file header (info header, palette, the
// colour rows and a one-bit AND mask, all bottom-up) or a PNG stream. The
// reader picks one image (IcoImageIndex / CurImageIndex) and returns its
// transparency in the mask (8 bits, 255 opaque), which the load bracket
// copies into the alpha channel. Failures go through progress.Abort(reason);
// rows decoded before a failure stay in the image.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads the icon image params.IcoImageIndex from the stream's position.
// - Fills params.IcoSizes / IcoBitCounts from the first 16 directory entries
//   (a 256-pixel entry, stored with size byte 0, keeps 0 x 0) and
//   ImageCount / IcoImageCount with the number of entries, before anything
//   else, so a parameter read always describes the file's directory.
// - A stream that starts with "BM" is read as a plain BMP.
// - params.BmpNoFileHeader: the stream holds one image without directory
//   (icons taken from program resources).
// - An index outside the directory leaves the image empty; a full load then
//   also sets the abort flag ("ICO: image index N out of range"), a
//   parameter read does not.
// - ignoreAlpha: no mask is made; mask may be null.
void ReadICO(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha, TIEMask* mask,
             TProgressRec& progress, bool parametersOnly);

// Reads the cursor image params.CurImageIndex; the hot spot goes to
// CurHotSpotX / CurHotSpotY. Headerless cursor data starts with the two
// 16-bit hot-spot values.
void ReadCUR(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha, TIEMask* mask,
             TProgressRec& progress, bool parametersOnly);

// Writes an icon file with one image per leading entry of params.IcoSizes
// whose width and height are positive (at most 16), each resampled from
// bitmap, at the depth of the matching IcoBitCounts entry (1, 4, 8, 24 or 32;
// 0 takes the depth from SamplesPerPixel / BitsPerSample). The alpha channel
// becomes the AND mask (and the fourth byte of 32-bit images).
void WriteICO(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

// Content tests of format detection: a directory header with reserved 0,
// type 1 (icon) or 2 (cursor) and at least one entry, every entry with
// reserved byte 0, a non-zero byte count and an image offset at or after the
// end of that entry; the stream holds at least 23 bytes.
bool IsIcoStream(TStream& stream);
bool IsCurStream(TStream& stream);

}  // namespace lumora
