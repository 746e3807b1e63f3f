// GIF87a / GIF89a codec: reads one frame of a file (and counts its frames),
// writes a one-frame file, inserts a frame into an existing file and stamps a
// file with the looping application block. Palettes are built by the colour
// quantizer; the LZW coder lives in gif_lzw.h.
//
// Failures are reported through the progress record (progress.Abort(reason));
// rows decoded before a failure stay in the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads frame params.GifFrameIndex from the stream's position. Fills the GIF
// fields of params (version, screen, background, comments of the whole
// file, frame position, delay, disposal, transparency, interlacing), the
// palette (ColorMap), BitsPerSample (the colour table size exponent) and,
// after the last block, the page counts (ImageCount, GifFrameCount...) and
// frameCount.
//
// Pixel format: a two-entry black-then-white table gives ie1g, otherwise
// ie8p with params.NativePixelFormat, else ie24RGB. Unless ignoreTransparency
// (or mask is null), a frame with a transparent index that some pixel uses
// gets an 8-bit mask (0 at those pixels, 255 elsewhere). With parametersOnly
// the image data is skipped and bitmap is not touched.
//
// Frames are returned as stored: no composition on the logical screen.
void ReadGifStream(TStream& stream, TIEBitmap* bitmap, int& frameCount, bool ignoreTransparency, TIEMask* mask,
                   bool parametersOnly, TProgressRec& progress, TIOParamsVals& params);

// Writes bitmap as a complete one-frame GIF: header and global colour table
// of 2^BitsPerSample entries (the last one transparent when the bitmap has an
// alpha channel; pixels whose alpha is not 255 use it), a graphic control
// extension, the image, a comment extension with GifComments and the trailer.
void WriteGifStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

// Inserts bitmap as a new frame (with its own local colour table) into the GIF
// held in data: at params.GifFrameIndex (0 = before the first frame; k = after
// frame k - 1; an index past the last frame appends). The header's version
// becomes "89a". Returns the number of frames after the insertion, or 0 with
// the abort flag set (data unchanged) when data is not a well-formed GIF or
// the frame could not be encoded.
int InsertGifFrame(std::vector<uint8_t>& data, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);
// The same on a file, which is replaced only when the insertion succeeded.
int InsertGifFrame(const std::string& fileName, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

// Stamps the GIF in data with version "89a", a logical screen at least
// screenWidth x screenHeight and, right after the global colour table, the
// "NETSCAPE2.0" looping block with loopCount (0 = forever), replacing one
// that is already there. False (data unchanged) when data is not a GIF.
bool SetGifLooping(std::vector<uint8_t>& data, int loopCount, int screenWidth, int screenHeight);
// The same on a file; false when it cannot be read, is not a GIF or cannot be
// written back.
bool SetGifLooping(const std::string& fileName, int loopCount, int screenWidth, int screenHeight);

}  // namespace lumora
