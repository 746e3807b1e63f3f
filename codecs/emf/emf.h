// Enhanced Windows Metafile reader (FileType 10): the 32-bit metafile
// format, played record by record onto a raster by the metafile player
// (codecs/metafile).
//
// The picture's size is the header's frame (hundredths of a millimetre),
// drawn at Params.MetafileDpi or, when that is 0, at the resolution of the
// reference device the header describes; capped to the player's largest
// raster. EMF+ records, which dual files carry inside comment records, are
// skipped: the EMF records that follow them draw the same picture.
//
// Every record's size is checked against the bytes left, every offset and
// count inside a record against the record, and every object index against
// the handle table of the header. A broken record aborts with the reason
// through progress.Abort and keeps what was drawn; unknown records are
// skipped.
#pragma once

#include "codecs/metafile/metafile.h"
#include "image/bitmap.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads the EMF at the stream's position: fills params (Width, Height,
// DpiX, DpiY, BitsPerSample 8, SamplesPerPixel 3, ImageCount 1) and, unless
// parametersOnly, draws it into bitmap as ie24RGB.
void ReadEmfStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress, const metafile::TMetafileOptions& options);

// The EMF content test: the first 32-bit word is 1 (the header record) and the signature " EMF"
// stands at offset 40. The stream position is restored.
bool IETestEmf(TStream& stream);

}  // namespace lumora
