// JPEG reader: decompression into the buffer formats, load-time scaling,
// resolution, the saved application segments and the metadata they carry.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "image/colorspace.h"
#include "image/ioparams.h"
#include "image/limits.h"

namespace lumora {

using jpegdetail::ErrorManager;
using jpegdetail::JpegTry;
using jpegdetail::SourceManager;

namespace {

// Destroys the decompressor whatever way the reader leaves.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  // Set once jpeg_create_decompress has succeeded; until then the destructor leaves the struct
  // alone.
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// The length is passed in because a prefix may hold zero bytes, as the EXIF one does. The size
// test comes first so that memcmp stays inside the data.
bool StartsWith(const std::vector<uint8_t>& data, const char* prefix, size_t n) {
  return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}

// Fills IptcRecords, the EXIF values and XmpPacket from the kept segments;
// turns the image by the EXIF orientation when asked.
void ReadMetadata(TIOParamsVals& params, TIEBitmap* bitmap, bool turn) {
  bool turned = false;
  const TIEMarkerList& markers = params.JpegMarkers;
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.SegmentKind(i) != JPEG_APP0 + 13) continue;
    const std::vector<uint8_t>& d = markers.SegmentBytes(i);
    // The first APP13 block that loads wins; empty or rejected ones are passed over.
    if (!d.empty() && params.IptcRecords.LoadFromBlock(d.data(), d.size())) break;
  }
  // With no records, a flag left set would make PrepareJpegSaveSegments take the APP13 segment out
  // on the next save.
  if (params.IptcRecords.IsEmpty()) params.IptcRecords.UserChanged = false;

  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.SegmentKind(i) != JPEG_APP0 + 1) continue;
    const std::vector<uint8_t>& d = markers.SegmentBytes(i);
    if (!StartsWith(d, "Exif\0\0", 6) || !JpegExifParser) continue;
    if (!JpegExifParser(d.data() + 6, d.size() - 6, params)) continue;
    // No JFIF density: the EXIF resolution.
    if (params.DpiX() == 1 && params.DpiY() == 1) {
      // Unit 3 means per centimetre: 118.11 becomes 299.9994 and is truncated to 299 DPI.
      const double f = params.ExifResolutionUnit == 3 ? 2.54 : 1.0;
      const double ex = params.ExifXResolution, ey = params.ExifYResolution;
      // Zero or negative values are ignored, and the upper bound keeps the conversion to int in
      // range.
      if (ex > 0 && ey > 0 && ex * f < 1e9 && ey * f < 1e9) {
        params.SetDpiX(int(std::trunc(ex * f)));
        params.SetDpiY(int(std::trunc(ey * f)));
        params.ExifXResolution = ex;  // the setters copy the DPI over them
        params.ExifYResolution = ey;
      }
    }
    // Orientation 1 is already upright, so just 2 to 8 call for a turn. Header-only reads pass no
    // bitmap and keep the tag as stored.
    if (turn && params.JpegAutoOrient && bitmap && !bitmap->IsEmpty() && JpegOrientProc &&
        params.ExifOrientation >= 2 && params.ExifOrientation <= 8) {
      const int orientation = params.ExifOrientation;
      if (JpegOrientProc(*bitmap, orientation)) {
        // The camera's thumbnail is stored as the picture is: it turns too.
        if (!params.ExifThumbnail.IsEmpty() && !JpegOrientProc(*params.ExifThumbnail.get(), orientation))
          params.ExifThumbnail.reset();
        // The pixels are upright now, so the tag must say so or they would be turned a second
        // time. If the turn fails, the tag, Width and Height stay as they were.
        params.ExifOrientation = 1;
        params.Width = bitmap->Width();
        params.Height = bitmap->Height();
        turned = true;
      }
    }
    // The first EXIF segment the parser accepts ends the search; the continue statements above
    // skip the others.
    break;
  }

  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.SegmentKind(i) != JPEG_APP0 + 1) continue;
    const std::vector<uint8_t>& d = markers.SegmentBytes(i);
    if (!IsXmpSegment(d.data(), d.size())) continue;
    const auto zero = std::find(d.begin(), d.end(), uint8_t(0));
    // The packet starts after the zero byte that ends the segment's identifier. With no zero byte
    // the packet becomes empty.
    params.XmpPacket.assign(zero == d.end() ? d.end() : zero + 1, d.end());
    // The packet says what the EXIF block says of a picture turned upright.
    if (turned) PatchXmpOrientation(params.XmpPacket);
    break;
  }
}

}  // namespace

int ReadJpegStream(TStream& stream, TStream* tables, TIEBitmap* bitmap, TIOParamsVals& params,
                   TProgressRec& progress, bool nativeFormat, int maxLines, bool readIcc, bool invertCMYK,
                   bool readMetadata, bool keepYCbCr, bool headerOnly) {
  // The EXIF thumbnail instead of the image, when there is one.
  if (params.JpegLoadExifThumbnail && !headerOnly && bitmap) {
    // A header-only pass over the same stream fills params.ExifThumbnail through ReadMetadata.
    // That pass overwrites Width and Height, which the automatic scale further down takes as the
    // requested size, so they are saved here along with the stream position.
    const int64_t start = stream.Position();
    const int w0 = params.Width, h0 = params.Height;
    // Dropped first so that a thumbnail from an earlier load is not taken for this file's.
    params.ExifThumbnail.reset();
    params.JpegLoadExifThumbnail = false;
    TIEBitmap scratch;
    ReadJpegStream(stream, tables, &scratch, params, progress, nativeFormat, -1, false, invertCMYK, true, false,
                   true);
    params.JpegLoadExifThumbnail = true;
    stream.SetPosition(start);
    if (progress.Aborted()) return 0;
    if (!params.ExifThumbnail.IsEmpty()) {
      bitmap->Assign(params.ExifThumbnail.get());
      params.Width = bitmap->Width();
      params.Height = bitmap->Height();
      return bitmap->Height();
    }
    // No thumbnail was found: the requested size is put back and the normal decode follows.
    params.Width = params.StoredWidth = w0;
    params.Height = params.StoredHeight = h0;
  }

  params.JpegWarningCount = 0;
  params.JpegWarningCode = 0;
  const int64_t start = FindJpegStart(stream, true);
  if (start < 0) {
    progress.Abort("JPEG: no start of image marker found");
    return 0;
  }
  stream.SetPosition(start);
  if (readIcc) ReadJpegIccProfile(stream, params);

  // The library struct keeps pointers to the error manager, the source and the buffer. They are
  // declared before the decompressor so that they are destroyed after it.
  ErrorManager err;
  SourceManager src;
  jpegdetail::ScanLimit scanLimit;
  std::vector<JOCTET> buffer(jpegdetail::kJpegBufferSize);
  Decompressor d;
  jpeg_decompress_struct& cinfo = d.cinfo;
  cinfo.err = jpegdetail::InitErrorManager(err, &progress);
  auto libraryFailure = [&] { progress.Abort(std::string("JPEG: ") + err.message); };

  if (!JpegTry(err, [&] { jpeg_create_decompress(&cinfo); })) {
    libraryFailure();
    return 0;
  }
  d.created = true;
  cinfo.mem->max_memory_to_use = kJpegMaxLibraryMemory;
  jpegdetail::InstallScanLimit(&cinfo, scanLimit);
  const bool separateTables = tables && tables != &stream;
  jpegdetail::InitSource(&cinfo, src, separateTables ? *tables : stream, buffer.data(), &progress);
  // Markers must be requested before the header is read, since that is when the library meets
  // them. A segment holds at most 65533 bytes of data, so the 0xFFFF limit keeps it whole.
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);

  if (separateTables) {
    // FALSE lets a stream with tables and no image pass. The tables stay in cinfo, and the source
    // is then switched to the image stream for the second header read.
    if (!JpegTry(err, [&] { jpeg_read_header(&cinfo, FALSE); })) {
      libraryFailure();
      return 0;
    }
    jpegdetail::ResetSource(src, stream);
  }
  if (!JpegTry(err, [&] { jpeg_read_header(&cinfo, TRUE); })) {
    libraryFailure();
    return 0;
  }

  // Colour spaces.
  params.SetImageCount(1);
  params.BitsPerSample = 8;
  enum class Store { Direct, CMYKDirect, CMYKConvert };
  Store store = Store::Direct;
  TIEPixelFormat format = ie24RGB;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      params.JpegColorSpace = 1;
      params.SamplesPerPixel = 1;
      // Without nativeFormat the library expands gray to three equal BGR bytes, which suits the
      // 24-bit format chosen above.
      cinfo.out_color_space = nativeFormat ? JCS_GRAYSCALE : JCS_EXT_BGR;
      if (nativeFormat) format = ie8g;
      break;
    case JCS_RGB:
      params.JpegColorSpace = 0;
      params.SamplesPerPixel = 3;
      cinfo.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_YCbCr:
      params.JpegColorSpace = 2;
      params.SamplesPerPixel = 3;
      cinfo.out_color_space = keepYCbCr ? JCS_YCbCr : JCS_EXT_BGR;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      params.JpegColorSpace = cinfo.jpeg_color_space == JCS_CMYK ? 3 : 4;
      params.SamplesPerPixel = 4;
      // The library turns YCCK into CMYK but does not go on to RGB. Native reads store the four
      // channels directly; otherwise the row loop converts them.
      cinfo.out_color_space = JCS_CMYK;
      format = nativeFormat ? ieCMYK : ie24RGB;
      store = nativeFormat ? Store::CMYKDirect : Store::CMYKConvert;
      break;
    default:
      progress.Abort("JPEG: unsupported colour space (" + std::to_string(cinfo.num_components) + " components)",
                     TIEResult::Unsupported);
      return 0;
  }
  cinfo.dct_method = J_DCT_METHOD(std::min<int>(params.JpegDctMethod, 2));

  // Resolution, frame.
  {
    int dx = cinfo.X_density, dy = cinfo.Y_density;
    // Unit 2 is dots per centimetre: 72 gives 182.88, stored as 182. A file without a JFIF header
    // has the library's default density of 1 x 1, which ReadMetadata takes as its cue to use the
    // EXIF resolution.
    if (cinfo.density_unit == 2) {
      dx = int(std::trunc(dx * 2.54));
      dy = int(std::trunc(dy * 2.54));
    }
    params.SetDpiX(dx);
    params.SetDpiY(dy);
  }
  params.FreeColorMap();
  params.JpegProgressive = cinfo.progressive_mode != 0;
  params.StoredWidth = int(cinfo.image_width);
  params.StoredHeight = int(cinfo.image_height);

  // Scale.
  int denom = 1;
  switch (params.JpegLoadScale) {
    case 2: denom = 2; break;
    case 3: denom = 4; break;
    case 4: denom = 8; break;
    case 0:
      if (params.Width > 0 && params.Height > 0) {
        // Picks the strongest reduction that still covers the requested size. For a 4000 x 3000
        // file and a request of 900 x 600, 1/8 gives 500 x 375, too small, and 1/4 gives 1000 x
        // 750, so denom is 4. If even full size is too small, denom stays 1.
        for (int n = 3; n >= 0; --n) {
          if (int64_t(cinfo.image_width >> n) >= params.Width && int64_t(cinfo.image_height >> n) >= params.Height) {
            denom = 1 << n;
            break;
          }
        }
      }
      break;
    default: break;
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = unsigned(denom);
  params.JpegScaleUsed = denom;

  auto keepMarkers = [&] {
    params.JpegMarkers.Clear();
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
      // The first APP0 is left out because the library writes its own JFIF header on saving; later
      // APP0 segments are kept.
      if (m->marker == JPEG_APP0 && firstApp0) {
        firstApp0 = false;
        continue;
      }
      params.JpegMarkers.AppendSegment(uint8_t(m->marker), m->data, int(m->data_length));
    }
  };
  auto finishWarnings = [&] {
    if (err.warnings > 0) {
      params.JpegWarningCount = err.warnings;
      params.JpegWarningCode = err.lastWarningCode;
    }
  };

  if (headerOnly || !bitmap) {
    // A header read reports the full frame size; the scale chosen above is not applied to it.
    params.Width = int(cinfo.image_width);
    params.Height = int(cinfo.image_height);
    keepMarkers();
    finishWarnings();
    if (readMetadata) ReadMetadata(params, nullptr, false);
    return 0;
  }

  // A frame far larger than the data could describe.
  {
    const int64_t size = stream.Size();
    if (size >= start) {
      const int64_t factor = cinfo.arith_code ? kJpegMaxPixelsPerByteArithmetic : kJpegMaxPixelsPerByte;
      // Multiplied as doubles because two 16-bit sides can exceed 32 bits: 65535 x 65535 is about
      // 4.29 billion.
      const double pixels = double(cinfo.image_width) * double(cinfo.image_height);
      if (pixels > double(size - start) * double(factor) + double(kJpegPixelMargin)) {
        progress.Abort("JPEG: the declared image size (" + std::to_string(cinfo.image_width) + " x " +
                       std::to_string(cinfo.image_height) + ") does not fit the file size");
        keepMarkers();
        return 0;
      }
    }
  }

  // The size the decoder will deliver, against the limits, before the
  // library allocates its buffers.
  if (JpegTry(err, [&] { jpeg_calc_output_dimensions(&cinfo); })) {
    // An empty string means the size is accepted. If the dimensions cannot be computed, control
    // goes on to jpeg_start_decompress, whose failure is reported there.
    if (std::string why = IECheckImageSize(int64_t(cinfo.output_width), int64_t(cinfo.output_height));
        !why.empty()) {
      progress.Abort("JPEG: " + why);
      keepMarkers();
      return 0;
    }
  }

  if (!JpegTry(err, [&] { jpeg_start_decompress(&cinfo); })) {
    libraryFailure();
    keepMarkers();
    finishWarnings();
    return 0;
  }
  const int width = int(cinfo.output_width), height = int(cinfo.output_height);
  params.Width = width;
  params.Height = height;
  // The library writes output_components bytes per pixel into the row, so the count must match the
  // format allocated below or rows would be overrun.
  const bool componentsOk = (store == Store::Direct && cinfo.output_components == (format == ie8g ? 1 : 3)) ||
                            (store != Store::Direct && cinfo.output_components == 4);
  if (!componentsOk) {
    progress.Abort("JPEG: unsupported colour space", TIEResult::Unsupported);
    keepMarkers();
    return 0;
  }
  if (!bitmap->Allocate(width, height, format)) {
    progress.Abort("JPEG: not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) +
                   " image");
    keepMarkers();
    return 0;
  }
  std::vector<JSAMPLE> rowBuffer(size_t(width) * 4);

  const int wanted = maxLines < 0 ? height : std::min(maxLines, height);
  // Volatile so that the count is still current if a library error leaves the loop in the middle.
  volatile int rows = 0;
  const bool rowsOk = JpegTry(err, [&] {
    while (rows < wanted && !progress.Aborted()) {
      uint8_t* dst = bitmap->Row(rows);
      JSAMPROW line = store == Store::CMYKConvert ? rowBuffer.data() : dst;
      // A call that delivers no row ends the loop, and the shortfall is reported after it.
      if (jpeg_read_scanlines(&cinfo, &line, 1) != 1) return;
      // Inverted in place before any conversion, so both CMYK paths see the same values.
      if (store != Store::Direct && invertCMYK)
        for (int i = 0; i < 4 * width; ++i) line[i] = JSAMPLE(255 - line[i]);
      if (store == Store::CMYKConvert) ConvertColors(line, iecsCMYK, dst, iecsBGR, width, &params);
      // Counted after the row is complete, so a row cut short by an error is not included.
      rows = rows + 1;
      progress.Report(rows, height);
    }
  });
  if (!rowsOk) libraryFailure();
  // Even if the wanted rows were all delivered, this flag makes the read an abort, with the
  // library's own text for a premature end of file.
  if (src.insertedEoi) progress.Abort("JPEG: " + jpegdetail::MessageText(err.pub, JWRN_JPEG_EOF));
  if (rows < wanted) progress.Abort("JPEG: only " + std::to_string(rows) + " of " + std::to_string(wanted) +
                                    " rows could be decoded");

  // Must come before the finish or abort below, since both make the library drop its marker list.
  keepMarkers();
  // The library treats finishing before the last row as an error. A read of 100 lines out of 600
  // therefore goes to the abort branch, although nothing failed.
  if (!progress.Aborted() && rows == height) {
    // Errors after the last row (a damaged tail) leave the image as it is.
    if (JpegTry(err, [&] { jpeg_finish_decompress(&cinfo); })) jpegdetail::ReturnUnusedInput(src);
  } else {
    jpeg_abort_decompress(&cinfo);
  }
  finishWarnings();
  if (readMetadata) ReadMetadata(params, bitmap, true);
  // This is the number of rows decoded; a turn in ReadMetadata changes Width and Height but not
  // this count.
  return rows;
}

}  // namespace lumora
