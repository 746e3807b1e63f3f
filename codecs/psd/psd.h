// Layered image documents in the PSD format: the composite image with its
// resolution, IPTC, ICC, XMP and thumbnail resources, the layers of a view,
// 1-, 8- and 16-bit bitmap, grayscale, indexed, RGB, CMYK, multichannel,
// duotone and Lab images, raw and run-length (PackBits) data. All numbers in
// the file are big-endian. Reading also takes 32-bit (floating-point, 0..1)
// grayscale and RGB channels, as 16 bits (ie16g, ieRGB48), and the large
// document form (PSB: version 2, 8-byte section and channel lengths, 4-byte
// run-length row counts).
//
// Failures go through progress.Abort(reason); rows decoded before a failure
// stay in the image.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;
class TImageIO;
class TImageView;

// Reads the document at the stream's position.
// - Without loadLayers (or without a view) the composite image goes into
//   bitmap: ie1g, ie8g, ie8p, ie24RGB, ieCMYK, ieCIELab, ie16g or ieRGB48 by
//   depth and colour mode with params.NativePixelFormat, else ie24RGB (ie1g
//   stays). A composite channel after the colour channels becomes the alpha
//   channel; for indexed images resource 1047 names the transparent index.
// - With loadLayers and a view, the layer records replace the view's layers
//   (a mask channel becomes a mask layer after its layer); layer 0's bitmap
//   object is kept and filled, and bitmap receives a copy of it when it is a
//   different object. A document without layer records loads its composite.
// - params: size, BitsPerSample (depth), SamplesPerPixel (channels), DpiX /
//   DpiY (96 unless resource 1005 says otherwise), IptcRecords,
//   EmbeddedIccProfile, XmpPacket, ExifThumbnail; with LoadThumbnail set and
//   a thumbnail present the thumbnail is the loaded image.
// - parametersOnly stops after the image resources.
void ReadPsdStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TImageView* view, bool loadLayers,
                   TProgressRec& progress, bool parametersOnly = false);

// Writes bitmap as the composite image of a document, with one layer record
// per layer of view that is not a mask layer (a mask layer directly above a
// layer becomes that layer's mask channel), or with an empty layer section
// when view is null. With more than one layer the composite data is the
// visible layers flattened over layer 0 (clipped to bitmap's size), so
// readers that take only the composite see every layer. ieNull and ie32f
// cannot be written.
void WritePsdStream(TStream& stream, TIOParamsVals& params, TProgressRec& progress, TImageView* view,
                    TIEBitmap* bitmap);

// True when the stream holds a header this reader accepts ("8BPS", version
// 1, 1..24 channels, depth 1..16, colour mode below 10). Position restored.
bool IsPsdStream(TStream& stream);

// The view whose layers loads (with PsdLoadLayers) and saves of PSD files
// through an I/O object work with. The I/O layer has no viewer of its own, so
// the owner of an image with layers attaches its view here for the I/O
// object; null detaches. The attachment must be removed before either object
// goes (TPsdLayerViewScope does both).
void PsdAttachLayerView(TImageIO* io, TImageView* view);
TImageView* PsdLayerViewOf(TImageIO* io);

class TPsdLayerViewScope {
 public:
  TPsdLayerViewScope(TImageIO* io, TImageView* view) : io_(io) { PsdAttachLayerView(io, view); }
  ~TPsdLayerViewScope() { PsdAttachLayerView(io_, nullptr); }
  TPsdLayerViewScope(const TPsdLayerViewScope&) = delete;
  TPsdLayerViewScope& operator=(const TPsdLayerViewScope&) = delete;

 private:
  TImageIO* io_;
};

}  // namespace lumora
