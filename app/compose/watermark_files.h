// The three files through which the text watermark editor hands a text
// watermark to the batch driver and the preview, all in the data folder:
//
//   "Wobj.w"  the editor's layers and text objects (byte layout below)
//   "Wmsg.w"  two text lines: the background colour as a decimal colour
//             number (blue bits 16..23, green 8..15, red 0..7), then the
//             summary: the text of every text object, each followed by one
//             blank
//   "Wpng.w"  a PNG: layer 0 with the texts drawn in (antialiased), every
//             pixel of exactly the background colour given the background
//             opacity as alpha
//
// "Wobj.w" byte layout (all integers little-endian, int = 32-bit signed,
// u8/u16/u32 unsigned; strings are a u32 byte count and that many bytes of
// UTF-8, no terminator):
//
//   u32  offset of the object part from the start of the file
//   ---- layer part
//   4    "LWLY"
//   u32  version (1)
//   u32  layer count (1..64)
//   per layer:
//     int  OffsetX, OffsetY, Width, Height (display size, 0 = bitmap's own)
//     int  Opacity (0..255), BlendOperation
//     u8   flags: 1 visible, 2 locked, 4 selectable, 8 mask layer
//     u32  bitmap width, bitmap height (0 x 0 = empty; each at most 65535)
//     u8   1 when an alpha channel follows, else 0
//     rows top-down, width x 3 bytes each (blue, green, red)
//     with alpha: rows top-down, width bytes each (255 opaque)
//   ---- object part (at the offset above; a reader may skip to it)
//   4    "LWOB"
//   u32  version (1)
//   u32  object count (at most 4096)
//   per object:
//     int  Left, Top, Right, Bottom (inclusive box, each within +-2^24)
//     u8   kind (6 = text)
//     str  text
//     str  font face name (at most 255 bytes)
//     int  font Height, Width, Escapement, Orientation, Weight
//     u8   Italic, Underline, StrikeOut, CharSet, OutPrecision,
//          ClipPrecision, Quality, PitchAndFamily
//     int  colour
//     u8   quality index, alignment
//     int  brush colour
//     u8   brush style, pen style
//     int  pen width
//     u8   transparency, blend operation
//     u8   shadow enabled
//     f64  shadow radius (IEEE double)
//     int  shadow OffsetX, OffsetY, Intensity
//     u8   shadow colour blue, green, red
//
// Reading is outside input: every count, size and string length is checked
// against the bytes that are left before anything is allocated; a bad file
// leaves the target view untouched and names the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/types.h"
#include "proc/vect/imagevect.h"

namespace lumora {

constexpr const char* kWatermarkObjectsFile = "Wobj.w";
constexpr const char* kWatermarkMessageFile = "Wmsg.w";
constexpr const char* kWatermarkPictureFile = "Wpng.w";

// Limits of "Wobj.w".
constexpr uint32_t kWobjMaxLayers = 64;
constexpr uint32_t kWobjMaxObjects = 4096;
constexpr uint32_t kWobjMaxSide = 65535;
constexpr uint32_t kWobjMaxTextBytes = 1 << 16;
constexpr int32_t kWobjMaxCoordinate = 1 << 24;  // object box coordinates, either sign
// Files larger than this are not read.
constexpr int64_t kWobjMaxFileBytes = int64_t(1) << 30;

// ---- "Wobj.w"
// The file's bytes for the view's layers and objects. Layer bitmaps in
// another pixel format than ie24RGB are stored converted.
std::vector<uint8_t> SerializeWatermarkObjects(TImageVect& view);
// Replaces the view's layers and objects with those of data. False (view
// unchanged) with the reason in error.
bool ParseWatermarkObjects(const uint8_t* data, size_t size, TImageVect& view, std::string& error);
// The file forms: the write goes to a temporary file renamed over path.
bool WriteWatermarkObjects(const std::string& path, TImageVect& view, std::string& error);
bool ReadWatermarkObjects(const std::string& path, TImageVect& view, std::string& error);

// ---- "Wmsg.w"
// The summary of the view's text objects: each text followed by one blank.
std::string WatermarkSummary(const TImageVect& view);
bool WriteWatermarkMessage(const std::string& path, TColor background, const std::string& summary,
                           std::string& error);
// Line 1 must be a non-negative decimal integer (surrounding blanks
// allowed); line 2, when present, is the summary (its line break removed).
bool ReadWatermarkMessage(const std::string& path, TColor& background, std::string& summary);

// ---- "Wpng.w"
// The picture "Wpng.w" holds: a copy of layer 0 with the view's objects drawn
// in (antialiased) and every pixel of exactly the background colour given
// the alpha value opacity (the others opaque). False when layer 0 is empty.
bool RenderWatermarkPicture(TImageVect& view, TColor background, int opacity, TIEBitmap& picture);
// Draws the view's objects into a copy of layer 0 (antialiased), gives every
// pixel of exactly the background colour the alpha value opacity and writes
// the copy as PNG. The view is left as it was.
bool WriteWatermarkPicture(const std::string& path, TImageVect& view, TColor background, int opacity,
                           std::string& error);

// All three, as the editor's OK does: "Wobj.w", then "Wpng.w", then
// "Wmsg.w" in folder (with a trailing "/"). False at the first failure.
bool WriteTextWatermarkFiles(const std::string& folder, TImageVect& view, TColor background, int opacity,
                             std::string& error);

}  // namespace lumora
