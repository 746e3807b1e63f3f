// JPEG writer: compression parameters from the I/O parameters, the kept
// segments written back, and the save-time segment preparation (IPTC, EXIF,
// XMP).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "image/colorspace.h"
#include "image/ioparams.h"

namespace lumora {

using jpegdetail::DestinationManager;
using jpegdetail::ErrorManager;
using jpegdetail::JpegTry;

namespace {

struct Compressor {
  jpeg_compress_struct cinfo{};
  // Guards the destructor: the struct is destroyed only after jpeg_create_compress has succeeded.
  bool created = false;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// The codes are those ReadJpegStream stores in JpegColorSpace, so a file read and saved again
// keeps its colour space. Code 2 and unknown values give YCbCr.
J_COLOR_SPACE JpegSpaceOf(uint8_t code) {
  switch (code) {
    case 0: return JCS_RGB;
    case 1: return JCS_GRAYSCALE;
    case 3: return JCS_CMYK;
    case 4: return JCS_YCCK;
    default: return JCS_YCbCr;
  }
}

// The colour profile as "ICC_PROFILE" APP2 payloads: the name, a zero
// byte, the one-based chunk number, the chunk count, then at most 65519
// bytes of the profile each (255 chunks at most). Only a profile of the
// colour space written: RGB for YCbCr and RGB files, gray for gray files,
// CMYK for CMYK and YCCK files.
std::vector<std::vector<uint8_t>> IccChunks(TIOParamsVals& params, J_COLOR_SPACE space) {
  std::vector<std::vector<uint8_t>> chunks;
  if (!params.HasEmbeddedIccProfile() || !params.EmbeddedIccProfile().IsValid()) return chunks;
  const std::vector<uint8_t>& icc = params.EmbeddedIccProfile().Raw;
  // Bytes 16 to 19 of an ICC header hold the colour space signature, padded with spaces to four
  // characters. A mismatch returns no chunks, and the file is written without this profile.
  const char* want = space == JCS_GRAYSCALE ? "GRAY" : (space == JCS_CMYK || space == JCS_YCCK) ? "CMYK" : "RGB ";
  if (std::memcmp(icc.data() + 16, want, 4) != 0) return chunks;
  constexpr size_t kHeader = 14, kPerChunk = 65533 - kHeader;
  // Rounds up: a profile of 70000 bytes gives 2 chunks, of 65519 and 4481 bytes. The count has to
  // fit the single byte c[13].
  const size_t count = (icc.size() + kPerChunk - 1) / kPerChunk;
  if (count > 255) return chunks;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * kPerChunk, n = std::min(kPerChunk, icc.size() - at);
    std::vector<uint8_t> c(kHeader + n);
    // Twelve bytes take in the literal's terminating zero, which is part of the identifier.
    std::memcpy(c.data(), "ICC_PROFILE", 12);
    c[12] = uint8_t(i + 1);
    c[13] = uint8_t(count);
    std::memcpy(c.data() + kHeader, icc.data() + at, n);
    chunks.push_back(std::move(c));
  }
  return chunks;
}

bool IsIccSegment(int code, const uint8_t* data, unsigned length) {
  // More than 13 bytes means that the whole 14-byte chunk header is present.
  return code == JPEG_APP0 + 2 && length > 13 && std::memcmp(data, "ICC_PROFILE", 12) == 0;
}

unsigned Density(int dpi) {
  if (dpi <= 0) dpi = IEDefaultDpiX;
  // The JFIF density fields are 16 bits wide, so a larger value would be cut by the UINT16 cast at
  // the caller.
  return unsigned(std::clamp(dpi, 1, 65535));
}

}  // namespace

void WriteJpegStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (!bitmap || bitmap->Width() == 0 || bitmap->Height() == 0 || bitmap->IsEmpty()) {
    progress.Abort("JPEG: the image is empty");
    return;
  }
  TIEBitmap* src = bitmap;
  std::unique_ptr<TIEBitmap> temp;
  // Conversion works on a copy, so the caller's bitmap keeps its format and alpha channel; src
  // then points at the copy, which temp keeps alive until the return.
  if (bitmap->PixelFormat() != ie24RGB) {
    temp = std::make_unique<TIEBitmap>();
    temp->Assign(bitmap);
    temp->RemoveAlphaChannel(false);
    temp->ConvertTo(ie24RGB);
    // Success is judged by the result: the copy must have the new format and the original size.
    if (temp->PixelFormat() != ie24RGB || temp->Width() != bitmap->Width() || temp->Height() != bitmap->Height()) {
      progress.Abort("JPEG: not enough memory for the image conversion");
      return;
    }
    src = temp.get();
  }
  const int width = src->Width(), height = src->Height();
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    progress.Abort("JPEG: the image is too large for JPEG (at most 65500 pixels a side)");
    return;
  }
  const J_COLOR_SPACE space = JpegSpaceOf(params.JpegColorSpace);
  const bool cmykInput = space == JCS_CMYK || space == JCS_YCCK;

  // The segments to write back, in marker order; APP14 is the library's.
  params.JpegMarkers.SortSegments();
  // Holds pointers, not copies: params.JpegMarkers, and the icc chunks added later, must stay
  // unchanged until the segments have been written.
  struct Segment {
    int code;
    const uint8_t* data;
    unsigned length;
  };
  std::vector<Segment> segments;
  for (int i = 0; i < params.JpegMarkers.Count(); ++i) {
    const int code = params.JpegMarkers.SegmentKind(i);
    const bool app = code >= JPEG_APP0 && code <= JPEG_APP0 + 15 && code != JPEG_APP0 + 14;
    if (!app && code != JPEG_COM) continue;
    const int length = params.JpegMarkers.SegmentLength(i);
    if (length > 65533) continue;  // cannot be one segment
    segments.push_back(Segment{code, params.JpegMarkers.SegmentData(i), unsigned(length)});
  }
  // The embedded profile, after the APP0 and APP1 segments, unless the kept
  // segments carry one already.
  std::vector<std::vector<uint8_t>> icc;
  if (std::none_of(segments.begin(), segments.end(),
                   [](const Segment& s) { return IsIccSegment(s.code, s.data, s.length); }))
    icc = IccChunks(params, space);
  if (!icc.empty()) {
    // Relies on the sort above: the chunks go before the first code beyond APP1. With APP1 and
    // APP13 kept, they land between the two; with nothing beyond APP1, they go at the end.
    auto at = std::find_if(segments.begin(), segments.end(), [](const Segment& s) { return s.code > JPEG_APP0 + 1; });
    std::vector<Segment> chunks;
    for (const std::vector<uint8_t>& c : icc) chunks.push_back(Segment{JPEG_APP0 + 2, c.data(), unsigned(c.size())});
    segments.insert(at, chunks.begin(), chunks.end());
  }

  ErrorManager err;
  DestinationManager dest;
  std::vector<JOCTET> buffer(jpegdetail::kJpegBufferSize);
  std::vector<JSAMPLE> rowBuffer(size_t(width) * 4);
  // Declared after the error manager, destination and buffer it points to, so that it is destroyed
  // before them.
  Compressor c;
  jpeg_compress_struct& cinfo = c.cinfo;
  cinfo.err = jpegdetail::InitErrorManager(err, &progress);
  auto libraryFailure = [&] { progress.Abort(std::string("JPEG: ") + err.message); };
  if (!JpegTry(err, [&] { jpeg_create_compress(&cinfo); })) {
    libraryFailure();
    return;
  }
  c.created = true;
  jpegdetail::InitDestination(&cinfo, dest, stream, buffer.data(), &progress);

  const bool setUp = JpegTry(err, [&] {
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = cmykInput ? 4 : 3;
    cinfo.in_color_space = cmykInput ? JCS_CMYK : JCS_EXT_BGR;
    // The order matters here. The defaults depend on in_color_space and reset the density, and
    // jpeg_set_colorspace resets the sampling factors and the JFIF flag, so the settings that
    // follow would be lost if they came earlier.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, space);
    cinfo.density_unit = 1;
    cinfo.X_density = UINT16(Density(params.DpiX()));
    cinfo.Y_density = UINT16(Density(params.DpiY()));
    cinfo.dct_method = J_DCT_METHOD(std::min<int>(params.JpegDctMethod, 2));
    cinfo.optimize_coding = params.JpegOptimizeHuffman ? TRUE : FALSE;
    cinfo.smoothing_factor = std::clamp(params.JpegSmoothing, 0, 100);
    // TRUE limits the quantization values to 255, as baseline JPEG requires.
    jpeg_set_quality(&cinfo, std::clamp(params.JpegQuality, 1, 100), TRUE);
    if (space == JCS_YCbCr) {
      // Luma factors relative to chroma at 1 x 1. The default 2 x 2 halves chroma both ways, so
      // 640 x 480 carries 320 x 240 chroma samples; setting 0 halves just the width, and setting 2
      // keeps full chroma.
      int h = 2, v = 2;
      if (params.JpegChromaSubsampling == 0) v = 1;
      if (params.JpegChromaSubsampling == 2) h = v = 1;
      cinfo.comp_info[0].h_samp_factor = h;
      cinfo.comp_info[0].v_samp_factor = v;
      for (int i = 1; i < 3; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    }
    // The library leaves the JFIF header off for CMYK; turning it on lets the density set above
    // reach the file.
    if (space == JCS_CMYK) cinfo.write_JFIF_header = TRUE;
    // The scan script is built from the components and colour space, so this has to follow
    // jpeg_set_colorspace.
    if (params.JpegProgressive) jpeg_simple_progression(&cinfo);
  });
  if (!setUp) {
    libraryFailure();
    return;
  }

  volatile bool stopped = false;
  const bool ok = JpegTry(err, [&] {
    jpeg_start_compress(&cinfo, TRUE);
    // The library accepts extra markers only between the start of compression and the first
    // scanline.
    for (const Segment& s : segments) jpeg_write_marker(&cinfo, s.code, s.data, s.length);
    for (int y = 0; y < height; ++y) {
      if (progress.Aborted()) {
        stopped = true;
        return;
      }
      uint8_t* row = src->Row(y);
      JSAMPROW line = row;
      // The CMYK values go into rowBuffer, so the bitmap row is not altered; otherwise the library
      // reads the BGR row directly.
      if (cmykInput) {
        ConvertColors(row, iecsBGR, rowBuffer.data(), iecsCMYK, width, &params);
        line = rowBuffer.data();
      }
      jpeg_write_scanlines(&cinfo, &line, 1);
      progress.Report(y + 1, height);
    }
    jpeg_finish_compress(&cinfo);
  });
  if (!ok) libraryFailure();
  // A compression cut short cannot be finished, so it is aborted; the destructor then frees the
  // struct.
  if (stopped || !ok) jpeg_abort_compress(&cinfo);
}

void PrepareJpegSaveSegments(TIOParamsVals& params) {
  TIEMarkerList& markers = params.JpegMarkers;
  // IPTC.
  if (params.IptcRecords.UserChanged || (!params.IptcRecords.IsEmpty() && markers.Count() == 0)) {
    // Records the user has not changed leave existing segments alone. They are written out
    // unprompted only when no segments are kept at all.
    const std::vector<uint8_t> block = params.IptcRecords.SaveToBlock(true);
    const int at = markers.FindSegment(JPEG_APP0 + 13);
    if (block.empty()) {
      // Records emptied by the user also remove the old segment.
      if (at >= 0) markers.RemoveSegment(at);
    } else if (block.size() <= 65533) {
      if (at >= 0)
        markers.ReplaceSegment(at, JPEG_APP0 + 13, int(block.size()), block.data());
      else
        markers.AppendSegment(JPEG_APP0 + 13, block.data(), int(block.size()));
    }
  }
  // EXIF.
  if (params.ExifPresent) {
    const std::vector<uint8_t> block = BuildJpegExifBlock(params);
    const int at = markers.FindExifSegment();
    if (!block.empty() && block.size() <= 65533) {
      // The old block is removed only once a new one that fits is ready. Appending at the end is
      // enough, as WriteJpegStream sorts the segments before writing.
      if (at >= 0) markers.RemoveSegment(at);
      markers.AppendSegment(JPEG_APP0 + 1, block.data(), int(block.size()));
    }
  }
  // XMP.
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.SegmentKind(i) == JPEG_APP0 + 1 && IsXmpSegment(markers.SegmentData(i), size_t(markers.SegmentLength(i)))) {
      // Removed even when XmpPacket is empty, so clearing the packet deletes the XMP segment from
      // the saved file.
      markers.RemoveSegment(i);
      break;
    }
  }
  if (!params.XmpPacket.empty()) {
    const std::vector<uint8_t> seg = BuildXmpSegment(params.XmpPacket);
    // The limit applies to the built segment, identifier included, not to the packet alone.
    if (seg.size() <= 65533) markers.AppendSegment(JPEG_APP0 + 1, seg.data(), int(seg.size()));
  }
}

}  // namespace lumora
