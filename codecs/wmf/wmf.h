// Windows Metafile reader (FileType 9): the 16-bit metafile format, with or
// without the 22-byte placeable header, played record by record onto a
// raster by the metafile player (codecs/metafile).
//
// The picture's size comes from the placeable header's bounding box and its
// units per inch, or, without one, from the window the records set up
// (taken as 96 units per inch in MM_TEXT-like mappings). It is drawn at
// Params.MetafileDpi (0: 96 DPI), capped to the player's largest raster.
//
// Every record's size is checked against the bytes left before any of its
// fields is read, and every object index against the object table the
// header declares. A broken record aborts with the reason through
// progress.Abort and keeps what was drawn; unknown records are skipped.
#pragma once

#include "codecs/metafile/metafile.h"
#include "image/bitmap.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads the WMF at the stream's position: fills params (Width, Height,
// DpiX, DpiY, BitsPerSample 8, SamplesPerPixel 3, ImageCount 1) and, unless
// parametersOnly, draws it into bitmap as ie24RGB.
void ReadWmfStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress, const metafile::TMetafileOptions& options);

// The WMF content test: an optional placeable header (key 0x9AC6CDD7, 22 bytes) followed by a metafile
// header of type 1, header size 9 and a zero word at its offset 16. The stream position is restored.
bool IETestWmf(TStream& stream);

}  // namespace lumora
