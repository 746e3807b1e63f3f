// JPEG 2000 writer: the components made from the buffer, the encoder options
// and their translation into the library's parameters.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/jpeg2000/j2k_lib.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "image/ioparams.h"

namespace lumora {

using namespace j2kdetail;

// Encodes a bitmap as a JP2 file (format 0) or a bare code stream. The options travel as text:
// J2kEncoderOptions writes them from the parameters, and ParseJ2kEncoderOptions reads them back
// and limits the rate before they reach the library. WriteJ2000Stream brings the bitmap to 1-bit
// or 24-bit pixels, scales these into the library's components and runs the encoder. Output goes
// straight to the target stream, unless a colour profile is to be embedded; then the file is built
// in memory first, so that PutIccColourBox can exchange its colour box.
std::string J2kEncoderOptions(const TIOParamsVals& params) {
  char buf[64];
  const double rate = std::isfinite(params.J2kRate) ? params.J2kRate : 1.0;
  auto r = std::to_chars(buf, buf + sizeof(buf), rate, std::chars_format::general, 15);
  std::string text = "rate=" + std::string(buf, r.ptr);
  if (params.J2kProgression == 0) text += " prg=lrcp";
  if (params.J2kProgression == 1) text += " prg=rlcp";
  return text;
}

// Takes items separated by spaces in any order; unknown ones are skipped, and of two of the same
// kind the later wins. "rate=0.1 prg=rlcp" gives Rate 0.1 and Progression 1.
TJ2kEncoderSettings ParseJ2kEncoderOptions(const std::string& options) {
  TJ2kEncoderSettings s;
  size_t i = 0;
  while (i < options.size()) {
    while (i < options.size() && options[i] == ' ') ++i;
    size_t j = options.find(' ', i);
    if (j == std::string::npos) j = options.size();
    const std::string item = options.substr(i, j - i);
    i = j;
    if (item.rfind("rate=", 0) == 0) {
      double v = 1.0;
      const char* first = item.data() + 5;
      // Does not depend on the locale, and stops at the first character that does not fit:
      // "rate=0.5x" gives 0.5. Without a usable number, Rate keeps its value.
      const auto res = std::from_chars(first, item.data() + item.size(), v);
      if (res.ec == std::errc() && std::isfinite(v)) s.Rate = v;
    } else if (item == "prg=lrcp") {
      s.Progression = 0;
    } else if (item == "prg=rlcp") {
      s.Progression = 1;
    }
  }
  // Leaves Rate above 0 and at most 1, so the writer can divide by it; 1.0 stands for no rate
  // limit.
  if (!(s.Rate > 0.0) || s.Rate >= 1.0) s.Rate = 1.0;
  return s;
}

namespace {
// The caller makes sure that four bytes are there from the given position.
uint32_t Be32At(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | uint32_t(d[at + 3]);
}
void SetBe32At(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Replaces the colour box ("colr") in the header box of a JP2 file
// with one of method 2 holding the profile; the file stays as it is when
// its boxes are not laid out as expected.
void PutIccColourBox(std::vector<uint8_t>& file, const std::vector<uint8_t>& icc) {
  size_t at = 0;
  while (at + 8 <= file.size()) {
    const uint32_t length = Be32At(file, at);
    // Also ends on the special lengths 0 and 1. As an accepted length is at least 8, the walk
    // always moves on.
    if (length < 8 || at + length > file.size()) return;
    if (std::memcmp(&file[at + 4], "jp2h", 4) == 0) {
      for (size_t in = at + 8; in + 8 <= at + length;) {
        const uint32_t inner = Be32At(file, in);
        if (inner < 8 || in + inner > at + length) return;
        if (std::memcmp(&file[in + 4], "colr", 4) == 0) {
          std::vector<uint8_t> box(11);
          // Four bytes of length, four of type and three of fields come before the profile, so a
          // 500-byte profile makes a box of 511 bytes.
          SetBe32At(box, 0, uint32_t(11 + icc.size()));
          std::memcpy(&box[4], "colr", 4);
          box[8] = 2;  // method: restricted ICC profile
          box[9] = 0;  // precedence
          box[10] = 0;  // approximation
          box.insert(box.end(), icc.begin(), icc.end());
          file.erase(file.begin() + std::ptrdiff_t(in), file.begin() + std::ptrdiff_t(in + inner));
          file.insert(file.begin() + std::ptrdiff_t(in), box.begin(), box.end());
          // The header box encloses the exchanged box, so its length must follow: 45 bytes with a
          // 15-byte colour box replaced by one of 511 become 541.
          SetBe32At(file, at, uint32_t(length - inner + box.size()));
          return;
        }
        in += inner;
      }
      return;
    }
    at += length;
  }
}
}  // namespace

void WriteJ2000Stream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, int format,
                      TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->Width() <= 0 || bitmap->Height() <= 0) {
    progress.Abort("JPEG 2000: the image is empty");
    return;
  }
  TIEBitmap* src = bitmap;
  std::unique_ptr<TIEBitmap> copy;
  // Other pixel formats are converted in a copy, so the caller's bitmap stays unchanged.
  if (bitmap->PixelFormat() != ie1g && bitmap->PixelFormat() != ie24RGB) {
    copy = std::make_unique<TIEBitmap>();
    copy->Assign(bitmap);
    copy->ConvertTo(ie24RGB);
    // The format and size show whether the conversion worked; the loops below depend on both.
    if (copy->PixelFormat() != ie24RGB || copy->Width() != bitmap->Width() || copy->Height() != bitmap->Height()) {
      progress.Abort("JPEG 2000: not enough memory for the image conversion");
      return;
    }
    src = copy.get();
  }
  const int width = src->Width(), height = src->Height();
  const bool mono = src->PixelFormat() == ie1g;
  // A 1-bit image is written as one gray component of 1 bit whatever was asked for, and the
  // caller's params are changed to say so.
  if (mono) {
    params.BitsPerSample = 1;
    params.J2kColorSpace = 0;
  }
  const int prec = std::clamp(params.BitsPerSample, 1, 16);
  const int64_t maxValue = (int64_t(1) << prec) - 1;
  const bool gray = params.J2kColorSpace == 0;

  // The opacity component: an alpha channel that is not opaque everywhere.
  TIEBitmap* alpha = nullptr;
  // Looked up in the original bitmap, not in the converted copy, and used only if its size and
  // format match. Gray output is written without opacity.
  if (!gray && bitmap->HasAlphaChannel()) {
    TIEBitmap* a = bitmap->AlphaChannel();
    if (a && a->Width() == width && a->Height() == height && a->PixelFormat() == ie8g) {
      for (int y = 0; y < height && !alpha; ++y) {
        const uint8_t* r = a->Row(y);
        for (int x = 0; x < width; ++x)
          if (r[x] != 255) {
            alpha = a;
            break;
          }
      }
    }
  }
  const int numComps = gray ? 1 : (alpha ? 4 : 3);

  opj_image_cmptparm_t cp[4];
  std::memset(cp, 0, sizeof(cp));
  for (int i = 0; i < numComps; ++i) {
    cp[i].dx = cp[i].dy = 1;
    cp[i].w = OPJ_UINT32(width);
    cp[i].h = OPJ_UINT32(height);
    cp[i].x0 = cp[i].y0 = 0;
    cp[i].prec = OPJ_UINT32(prec);
    cp[i].sgnd = 0;
  }
  ImageOwner image{opj_image_create(OPJ_UINT32(numComps), cp, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB)};
  if (!image.p) {
    progress.Abort("JPEG 2000: not enough memory for the image");
    return;
  }
  image.p->x0 = image.p->y0 = 0;
  image.p->x1 = OPJ_UINT32(width);
  image.p->y1 = OPJ_UINT32(height);
  // This flag is what SplitComponents goes by when the file is read back.
  if (alpha) image.p->comps[3].alpha = 1;
  // A JP2 file carries the colour profile in its colour box ("colr")
  // (method 2) when the profile is of the colour space written; a bare code
  // stream has no place for one. The library writes an enumerated colour
  // box, which is replaced once the file is made.
  const std::vector<uint8_t>* icc = nullptr;
  // Bytes 16 to 19 of an ICC profile name the colour space of its data.
  if (format == 0 && params.HasEmbeddedIccProfile() && params.EmbeddedIccProfile().IsValid() &&
      std::memcmp(params.EmbeddedIccProfile().Raw.data() + 16, gray ? "GRAY" : "RGB ", 4) == 0)
    icc = &params.EmbeddedIccProfile().Raw;

  // Maps 0..255 to 0..maxValue, rounding down: at 12 bits, 128 becomes 128 * 4095 / 255 = 2055. At
  // 8 bits the value stays the same, and at 1 bit only 255 gives 1.
  auto scale = [&](int v) { return OPJ_INT32(int64_t(v) * maxValue / 255); };
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = src->Row(y);
    const size_t at = size_t(y) * size_t(width);
    if (gray) {
      OPJ_INT32* g = image.p->comps[0].data + at;
      if (mono) {
        for (int x = 0; x < width; ++x) g[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      } else {
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = row + size_t(x) * 3;
          // The buffer holds blue, green, red, so the arguments are passed in reverse.
          g[x] = scale(IELuminance(p[2], p[1], p[0]));
        }
      }
    } else {
      OPJ_INT32* r = image.p->comps[0].data + at;
      OPJ_INT32* g = image.p->comps[1].data + at;
      OPJ_INT32* b = image.p->comps[2].data + at;
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = row + size_t(x) * 3;
        r[x] = scale(p[2]);
        g[x] = scale(p[1]);
        b[x] = scale(p[0]);
      }
      if (alpha) {
        OPJ_INT32* o = image.p->comps[3].data + at;
        const uint8_t* ar = alpha->Row(y);
        for (int x = 0; x < width; ++x) o[x] = scale(ar[x]);
      }
    }
    progress.Report(y, height);
  }

  const TJ2kEncoderSettings settings = ParseJ2kEncoderOptions(J2kEncoderOptions(params));
  opj_cparameters_t cparams;
  // Overwrites the whole structure, so it has to come before the settings below.
  opj_set_default_encoder_parameters(&cparams);
  cparams.tcp_numlayers = 1;
  // Makes the library work to the rates in tcp_rates; with a single layer only the first entry
  // counts. A Rate of 0.1 becomes a ratio of 10.
  cparams.cp_disto_alloc = 1;
  // The library's rate is a compression ratio; 0 keeps every bit.
  cparams.tcp_rates[0] = settings.Rate < 1.0 ? float(1.0 / settings.Rate) : 0.0f;
  if (settings.Progression == 0) cparams.prog_order = OPJ_LRCP;
  if (settings.Progression == 1) cparams.prog_order = OPJ_RLCP;
  // The colour transform works on the first three components, so it is off for gray; opacity, as
  // the fourth, is left out of it.
  cparams.tcp_mct = numComps >= 3 ? 1 : 0;
  // Every resolution level needs at least one sample per side.
  while (cparams.numresolution > 1 && (1 << (cparams.numresolution - 1)) > std::min(width, height))
    --cparams.numresolution;

  TJ2kMessages messages;
  TMemoryStream withoutProfile;
  // The colour box can be exchanged only in a finished file, so with a profile the library writes
  // to memory.
  TStream& target = icc ? withoutProfile : stream;
  // Library offsets count from here, so the image can be written behind data already in the
  // stream.
  const int64_t base = target.Position();
  TJ2kStreamData data{&target, base < 0 ? 0 : base, -1, false};
  CodecOwner codec{opj_create_compress(format == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K)};
  StreamOwner libStream{CreateWriteStream(data)};
  if (!codec.p || !libStream.p) {
    progress.Abort("JPEG 2000: not enough memory");
    return;
  }
  InstallHandlers(codec.p, messages);
  if (!opj_setup_encoder(codec.p, &cparams, image.p)) {
    progress.Abort(LibraryReason(messages, "JPEG 2000: cannot set up the encoder"));
    return;
  }
  // The three calls must run in this order, and a failure stops the chain. The last one completes
  // the file.
  const bool ok = opj_start_compress(codec.p, image.p, libStream.p) && opj_encode(codec.p, libStream.p) &&
                  opj_end_compress(codec.p, libStream.p);
  // Checked before ok, so a failed stream is reported as an I/O error and not with the encoder's
  // message.
  if (data.writeFailed) {
    progress.Abort("JPEG 2000: write failed", TIEResult::IOError);
    return;
  }
  if (!ok) {
    progress.Abort(LibraryReason(messages, "JPEG 2000: encoding failed"));
    return;
  }
  if (icc) {
    std::vector<uint8_t>& file = withoutProfile.Data();
    // If the boxes are not as expected, the file is still written, with the library's own colour
    // box.
    PutIccColourBox(file, *icc);
    if (!stream.WriteBuffer(file.data(), int64_t(file.size())))
      progress.Abort("JPEG 2000: write failed", TIEResult::IOError);
  }
}

}  // namespace lumora
