// Reader and writer of the text watermark files; the byte layout of "Wobj.w"
// is documented in the header.
#include "app/compose/watermark_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "image/stream.h"
#include "io/imageio.h"
#include "image/safefile.h"

namespace lumora {

namespace {

// The reader compares these four bytes exactly before it trusts the counts that follow.
constexpr char kLayerMagic[4] = {'L', 'W', 'L', 'Y'};
constexpr char kObjectMagic[4] = {'L', 'W', 'O', 'B'};
// Shared by both parts and compared for equality when reading, so a change to either layout needs
// a new number here.
constexpr uint32_t kVersion = 1;

// The smallest number of bytes one layer and one object take in the file;
// a count that cannot be backed by this many bytes per entry is refused.
constexpr size_t kMinLayerBytes = 6 * 4 + 1 + 2 * 4 + 1;
// These sums follow the order of WriteLayer and WriteObject and give 34 and 95 bytes, with strings
// and bitmaps counted as empty. A field added to the format must be added here too.
constexpr size_t kMinObjectBytes = 4 * 4 + 1 + 4 + 4 + 5 * 4 + 8 + 4 + 2 + 4 + 2 + 4 + 2 + 1 + 8 + 3 * 4 + 3;

// ---------------------------------------------------------------- writing
class TByteWriter {
 public:
  void U8(uint8_t v) { bytes.push_back(v); }
  // Least significant byte first, whatever the machine's byte order: 0x01020304 is stored as 04 03
  // 02 01.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  // Negative values keep their two's complement bits, so -24 is stored as E8 FF FF FF.
  void I32(int32_t v) { U32(uint32_t(v)); }
  // memcpy takes the bit pattern without breaking the aliasing rules; the bytes then go out lowest
  // first, as for U32.
  void F64(double v) {
    uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(u >> (8 * i)));
  }
  void Raw(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
  // A byte count and then the bytes, with no terminator: "Arial" takes 4 + 5 = 9 bytes.
  void Str(const std::string& s) {
    U32(uint32_t(s.size()));
    Raw(s.data(), s.size());
  }
  // Overwrites four bytes that must already have been written; it does not extend the buffer.
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  std::vector<uint8_t> bytes;
};

// The order of these calls is the file format, and ReadLayer has to read the same fields in the
// same order.
void WriteLayer(TByteWriter& w, TIELayer& layer) {
  w.I32(layer.OffsetX);
  w.I32(layer.OffsetY);
  w.I32(layer.Width);
  w.I32(layer.Height);
  w.I32(layer.Opacity);
  w.I32(layer.BlendOperation);
  // One bit per flag: a visible, selectable layer that is neither locked nor a mask gives 1 + 4 =
  // 5.
  w.U8(uint8_t((layer.Visible ? 1 : 0) | (layer.Locked ? 2 : 0) | (layer.Selectable ? 4 : 0) |
               (layer.MaskLayer ? 8 : 0)));
  TIEBitmap* src = layer.Bitmap();
  TIEBitmap converted;
  // Other pixel formats are converted in a separate bitmap, so saving does not alter the view's
  // layer.
  if (!src->IsEmpty() && src->PixelFormat() != ie24RGB) {
    converted.Assign(src);
    converted.ConvertTo(ie24RGB);
    src = &converted;
  }
  // A bitmap with a side above the limit is stored as 0 x 0, because the reader would refuse the
  // whole file otherwise.
  const bool empty = src->IsEmpty() || uint32_t(src->Width()) > kWobjMaxSide ||
                     uint32_t(src->Height()) > kWobjMaxSide;
  const uint32_t width = empty ? 0 : uint32_t(src->Width());
  const uint32_t height = empty ? 0 : uint32_t(src->Height());
  w.U32(width);
  w.U32(height);
  // Alpha comes from the layer's own bitmap, not from the converted copy.
  const bool alpha = !empty && layer.Bitmap()->HasAlphaChannel();
  w.U8(alpha ? 1 : 0);
  // Rows are packed without padding: a 10 x 4 bitmap takes 120 bytes, plus 40 for alpha when
  // present.
  for (uint32_t y = 0; y < height; ++y) w.Raw(src->Row(int(y)), size_t(width) * 3);
  if (alpha) {
    TIEBitmap* a = layer.Bitmap()->AlphaChannel();
    for (uint32_t y = 0; y < height; ++y) w.Raw(a->Row(int(y)), width);
  }
}

// Writes 95 bytes plus the two strings. The sequence must match ReadObject field by field.
void WriteObject(TByteWriter& w, const TIEVObject& o) {
  w.I32(o.Left);
  w.I32(o.Top);
  w.I32(o.Right);
  w.I32(o.Bottom);
  w.U8(o.Kind);
  // Text and face name are cut to the reader's limits, counted in bytes, so that an overlong
  // string cannot make the file unreadable.
  w.Str(o.Text.size() > kWobjMaxTextBytes ? o.Text.substr(0, kWobjMaxTextBytes) : o.Text);
  w.Str(o.Font.FaceName.size() > kMaxFaceNameBytes ? o.Font.FaceName.substr(0, kMaxFaceNameBytes)
                                                    : o.Font.FaceName);
  const TLogFont& f = o.Font;
  w.I32(f.Height);
  w.I32(f.Width);
  w.I32(f.Escapement);
  w.I32(f.Orientation);
  w.I32(f.Weight);
  w.U8(f.Italic);
  w.U8(f.Underline);
  w.U8(f.StrikeOut);
  w.U8(f.CharSet);
  w.U8(f.OutPrecision);
  w.U8(f.ClipPrecision);
  w.U8(f.Quality);
  w.U8(f.PitchAndFamily);
  w.I32(o.Color);
  w.U8(o.QualityIndex);
  w.U8(o.Alignment);
  w.I32(o.BrushColor);
  w.U8(o.BrushStyle);
  w.U8(o.PenStyle);
  w.I32(o.PenWidth);
  w.U8(o.Transparency);
  w.U8(o.BlendOperation);
  const TIEVSoftShadow& s = o.SoftShadow;
  w.U8(s.Enabled ? 1 : 0);
  w.F64(s.Radius);
  w.I32(s.OffsetX);
  w.I32(s.OffsetY);
  w.I32(s.Intensity);
  // Blue, green, red, the order in which ReadObject takes them back.
  w.U8(s.ShadowColor.b);
  w.U8(s.ShadowColor.g);
  w.U8(s.ShadowColor.r);
}

// ---------------------------------------------------------------- reading
class TByteReader {
 public:
  // Keeps a pointer to the caller's data without copying it, so the buffer must outlive the
  // reader.
  TByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Cannot wrap below zero, since pos_ is kept at or below size_ by each method that moves it.
  size_t Left() const { return size_ - pos_; }
  size_t Pos() const { return pos_; }
  // The end of the data is a valid target; reads from there simply fail.
  bool Seek(size_t pos) {
    if (pos > size_) return false;
    pos_ = pos;
    return true;
  }
  bool U8(uint8_t& v) {
    if (Left() < 1) return false;
    v = data_[pos_++];
    return true;
  }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    // Each byte is widened to unsigned before shifting, as a shift into the sign bit of int is
    // best avoided.
    v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
        uint32_t(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u = 0;
    if (!U32(u)) return false;
    v = int32_t(u);
    return true;
  }
  bool F64(double& v) {
    if (Left() < 8) return false;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t(data_[pos_ + size_t(i)]) << (8 * i);
    pos_ += 8;
    std::memcpy(&v, &u, 8);
    return true;
  }
  // The array reference accepts nothing but four-byte signatures. On a mismatch the position stays
  // where it was.
  bool Magic(const char (&m)[4]) {
    if (Left() < 4 || std::memcmp(data_ + pos_, m, 4) != 0) return false;
    pos_ += 4;
    return true;
  }
  // A string of at most limit bytes that the data holds.
  bool Str(std::string& s, size_t limit) {
    // The length is checked against both the limit and the remaining bytes before the string is
    // allocated. On a bad length the position has already moved past the count, so callers stop
    // reading.
    uint32_t n = 0;
    if (!U32(n) || n > limit || n > Left()) return false;
    s.assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }
  // Returns a pointer into the reader's data, valid as long as that buffer is, or null when fewer
  // than n bytes remain.
  const uint8_t* Take(size_t n) {
    if (n > Left()) return nullptr;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Sets the message and returns false, so a check can fail in a single return statement.
bool Fail(std::string& error, const std::string& reason) {
  error = reason;
  return false;
}

// The header is checked in full before the layer is changed. Running out of memory can still leave
// it half filled, which does no harm because the caller parses into a temporary.
bool ReadLayer(TByteReader& r, TIELayer& layer, std::string& error) {
  // In file order: offsets X and Y in 0 and 1, shown width and height in 2 and 3, opacity in 4,
  // blend operation in 5.
  int32_t v[6];
  for (int32_t& x : v)
    if (!r.I32(x)) return Fail(error, "the layer part ends inside a layer");
  uint8_t flags = 0, hasAlpha = 0;
  uint32_t width = 0, height = 0;
  if (!r.U8(flags) || !r.U32(width) || !r.U32(height) || !r.U8(hasAlpha))
    return Fail(error, "the layer part ends inside a layer");
  if (width > kWobjMaxSide || height > kWobjMaxSide) return Fail(error, "a layer bitmap is larger than 65535 pixels");
  // Both sides 0 means a layer without a bitmap, which is allowed; one side of 0 is contradictory.
  if ((width == 0) != (height == 0)) return Fail(error, "a layer bitmap has one side of 0");
  if (hasAlpha > 1) return Fail(error, "a layer has a bad alpha flag");
  if (v[4] < 0 || v[4] > 255) return Fail(error, "a layer opacity is outside 0..255");
  if (v[2] < 0 || v[3] < 0 || v[2] > int32_t(kWobjMaxSide) || v[3] > int32_t(kWobjMaxSide))
    return Fail(error, "a layer display size is outside 0..65535");
  // 64-bit because a 65535 x 65535 bitmap with alpha needs 17179344900 bytes.
  const uint64_t pixels = uint64_t(width) * height;
  const uint64_t need = pixels * 3 + (hasAlpha ? pixels : 0);
  // Comes before the allocation, so a short file cannot demand a huge bitmap. It also guarantees
  // that the Take calls below have enough bytes and do not return null.
  if (need > r.Left()) return Fail(error, "a layer bitmap is larger than the file");
  layer.OffsetX = v[0];
  layer.OffsetY = v[1];
  layer.Width = v[2];
  layer.Height = v[3];
  layer.Opacity = v[4];
  layer.BlendOperation = v[5];
  layer.Visible = flags & 1;
  layer.Locked = flags & 2;
  layer.Selectable = flags & 4;
  layer.MaskLayer = flags & 8;
  auto bmp = std::make_unique<TIEBitmap>();
  if (width > 0) {
    if (!bmp->Allocate(int(width), int(height), ie24RGB)) return Fail(error, "out of memory for a layer bitmap");
    for (uint32_t y = 0; y < height; ++y) std::memcpy(bmp->Row(int(y)), r.Take(size_t(width) * 3), size_t(width) * 3);
    if (hasAlpha) {
      TIEBitmap* a = bmp->AlphaChannel();
      if (!a || a->IsEmpty()) return Fail(error, "out of memory for a layer alpha channel");
      for (uint32_t y = 0; y < height; ++y) std::memcpy(a->Row(int(y)), r.Take(width), width);
      // The alpha rows were written directly, so the channel's full state is brought in line with
      // them afterwards.
      a->SyncFull();
    }
  }
  // Done for an empty bitmap too, so the layer does not keep an earlier one.
  layer.SetBitmap(std::move(bmp));
  return true;
}

bool ReadObject(TByteReader& r, TIEVObject& o, std::string& error) {
  const std::string ends = "the object part ends inside an object";
  if (!r.I32(o.Left) || !r.I32(o.Top) || !r.I32(o.Right) || !r.I32(o.Bottom) || !r.U8(o.Kind))
    return Fail(error, ends);
  {
    // Reads the length through a copy of the reader, so r itself does not move. This separates a
    // text over the limit from one cut off by the end of the file, which Str reports alike.
    uint32_t n = 0;
    TByteReader peek = r;
    if (peek.U32(n) && n > kWobjMaxTextBytes) return Fail(error, "an object text is longer than 65536 bytes");
  }
  if (!r.Str(o.Text, kWobjMaxTextBytes)) return Fail(error, "an object text runs past the end of the file");
  {
    uint32_t n = 0;
    TByteReader peek = r;
    if (peek.U32(n) && n > kMaxFaceNameBytes) return Fail(error, "a font name is longer than 255 bytes");
  }
  if (!r.Str(o.Font.FaceName, kMaxFaceNameBytes)) return Fail(error, "a font name runs past the end of the file");
  TLogFont& f = o.Font;
  TIEVSoftShadow& s = o.SoftShadow;
  uint8_t enabled = 0;
  // The || operators run from left to right and stop at the first failure, so the order written
  // here is the order in the file.
  if (!r.I32(f.Height) || !r.I32(f.Width) || !r.I32(f.Escapement) || !r.I32(f.Orientation) || !r.I32(f.Weight) ||
      !r.U8(f.Italic) || !r.U8(f.Underline) || !r.U8(f.StrikeOut) || !r.U8(f.CharSet) || !r.U8(f.OutPrecision) ||
      !r.U8(f.ClipPrecision) || !r.U8(f.Quality) || !r.U8(f.PitchAndFamily) || !r.I32(o.Color) ||
      !r.U8(o.QualityIndex) || !r.U8(o.Alignment) || !r.I32(o.BrushColor) || !r.U8(o.BrushStyle) ||
      !r.U8(o.PenStyle) || !r.I32(o.PenWidth) || !r.U8(o.Transparency) || !r.U8(o.BlendOperation) ||
      !r.U8(enabled) || !r.F64(s.Radius) || !r.I32(s.OffsetX) || !r.I32(s.OffsetY) || !r.I32(s.Intensity) ||
      !r.U8(s.ShadowColor.b) || !r.U8(s.ShadowColor.g) || !r.U8(s.ShadowColor.r))
    return Fail(error, ends);
  // Any non-zero byte counts as enabled.
  s.Enabled = enabled != 0;
  // Values the drawing could not use sensibly are refused here rather than
  // clamped, so a damaged file does not draw something unexpected.
  if (!std::isfinite(s.Radius) || s.Radius < 0 || s.Radius > 100) return Fail(error, "a shadow radius is outside 0..100");
  // Widened first, because the absolute value of the smallest 32-bit integer does not fit in 32
  // bits.
  if (std::abs(int64_t(s.OffsetX)) > 1000 || std::abs(int64_t(s.OffsetY)) > 1000)
    return Fail(error, "a shadow offset is outside -1000..1000");
  // Both signs are valid: CliTextmark, for instance, stores a size of 24 as -24.
  if (f.Height < -10000 || f.Height > 10000) return Fail(error, "a font height is outside -10000..10000");
  // Boxes are laid out at double size and moved onto pictures of up to a
  // million pixels a side: coordinates this far out keep that arithmetic
  // inside 32 bits.
  for (int32_t v : {o.Left, o.Top, o.Right, o.Bottom})
    if (v < -kWobjMaxCoordinate || v > kWobjMaxCoordinate)
      return Fail(error, "an object box lies outside -16777216..16777216");
  if (o.PenWidth < 0 || o.PenWidth > 10000) return Fail(error, "a pen width is outside 0..10000");
  return true;
}

// The size is checked before memory is reserved. An empty file succeeds with no data and is left
// for the parser to refuse.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
  TFileStream in;
  if (!in.Open(path, TFileMode::Read)) return Fail(error, "cannot open the file");
  const int64_t size = in.Size();
  if (size < 0) return Fail(error, "cannot read the file size");
  if (size > kWobjMaxFileBytes) return Fail(error, "the file is larger than 1 GB");
  data.resize(size_t(size));
  // A read that returns fewer bytes than the size counts as a failure, so callers do not see
  // partly filled data.
  if (size > 0 && in.Read(data.data(), size) != size) return Fail(error, "cannot read the file");
  return true;
}

}  // namespace

// ---------------------------------------------------------------- "Wobj.w"
std::vector<uint8_t> SerializeWatermarkObjects(TImageVect& view) {
  TByteWriter w;
  // The object part's offset belongs here but is known only after the layers are written, so four
  // bytes are reserved.
  w.U32(0);  // patched below
  w.Raw(kLayerMagic, 4);
  w.U32(kVersion);
  // Limited to what the reader accepts; layers beyond the limit are not written.
  const uint32_t layers = uint32_t(std::min<int>(view.LayersCount(), int(kWobjMaxLayers)));
  w.U32(layers);
  for (uint32_t i = 0; i < layers; ++i) WriteLayer(w, view.Layers(int(i)));
  // The buffer's length is now where the object part starts. With one layer that has no bitmap
  // this is 4 + 12 + 34 = 50.
  w.PatchU32(0, uint32_t(w.bytes.size()));
  w.Raw(kObjectMagic, 4);
  w.U32(kVersion);
  const uint32_t objects = uint32_t(std::min<int>(view.ObjectsCount(), int(kWobjMaxObjects)));
  w.U32(objects);
  for (uint32_t i = 0; i < objects; ++i) WriteObject(w, view.Objects(int(i)));
  return std::move(w.bytes);
}

// Parses into local layers and objects and touches the view after the last check has passed. A
// damaged file therefore leaves the previous watermark in place.
bool ParseWatermarkObjects(const uint8_t* data, size_t size, TImageVect& view, std::string& error) {
  TByteReader r(data, size);
  uint32_t objectOffset = 0, version = 0, layerCount = 0;
  if (!r.U32(objectOffset)) return Fail(error, "the file is shorter than its 4-byte header");
  // The offset cannot point into its own four bytes, and this check also makes the later Seek
  // certain to succeed.
  if (objectOffset < 4 || objectOffset > size) return Fail(error, "the object part offset lies outside the file");
  if (!r.Magic(kLayerMagic)) return Fail(error, "the layer part signature is missing");
  if (!r.U32(version) || version != kVersion) return Fail(error, "unknown layer part version");
  if (!r.U32(layerCount)) return Fail(error, "the layer part ends before its layer count");
  // At least one layer is required because the first becomes the view's base layer.
  if (layerCount < 1 || layerCount > kWobjMaxLayers) return Fail(error, "the layer count is outside 1..64");
  if (uint64_t(layerCount) * kMinLayerBytes > r.Left()) return Fail(error, "the layer count is larger than the file");

  std::vector<std::unique_ptr<TIELayer>> layers;
  for (uint32_t i = 0; i < layerCount; ++i) {
    auto layer = std::make_unique<TIELayer>();
    if (!ReadLayer(r, *layer, error)) return false;
    // Layer data must not overlap the object part. A gap before it is accepted and skipped by the
    // Seek.
    if (r.Pos() > objectOffset) return Fail(error, "the layer part runs past the object part offset");
    layers.push_back(std::move(layer));
  }

  r.Seek(objectOffset);
  uint32_t objectCount = 0;
  if (!r.Magic(kObjectMagic)) return Fail(error, "the object part signature is missing at its offset");
  if (!r.U32(version) || version != kVersion) return Fail(error, "unknown object part version");
  if (!r.U32(objectCount)) return Fail(error, "the object part ends before its object count");
  if (objectCount > kWobjMaxObjects) return Fail(error, "the object count is larger than 4096");
  // Tested before the vector is created, so a false count cannot reserve memory the file does not
  // justify: 4096 objects need at least 389120 bytes.
  if (uint64_t(objectCount) * kMinObjectBytes > r.Left()) return Fail(error, "the object count is larger than the file");
  std::vector<TIEVObject> objects(objectCount);
  for (TIEVObject& o : objects)
    if (!ReadObject(r, o, error)) return false;

  // Everything read: replace the view's content.
  view.LayersRemoveAll();
  view.RemoveAllObjects();
  TIELayer& base = view.Layers(0);
  // The bitmaps are handed over by pointer, so large pictures are not copied. Layer 0 exists in
  // the view already and is filled in place; further layers are added below.
  base.SetBitmap(layers[0]->TakeBitmap());
  base.CopyFieldsFrom(*layers[0]);
  for (size_t i = 1; i < layers.size(); ++i) {
    view.AddLayer();
    // Relies on AddLayer making the new layer current.
    TIELayer& l = view.CurrentLayer();
    l.SetBitmap(layers[i]->TakeBitmap());
    l.CopyFieldsFrom(*layers[i]);
  }
  view.SetLayersCurrent(0);
  for (const TIEVObject& o : objects) view.AddObject(o);
  // Clears a message left by an earlier attempt.
  error.clear();
  return true;
}

bool WriteWatermarkObjects(const std::string& path, TImageVect& view, std::string& error) {
  // The complete content is built in memory before the output is begun.
  const std::vector<uint8_t> bytes = SerializeWatermarkObjects(view);
  TIESafeFileWriter out;
  if (!out.Begin(path)) return Fail(error, out.Error());
  out.Stream().Write(bytes.data(), int64_t(bytes.size()));
  // Success is judged here: the result of Write is not looked at, and Commit decides whether the
  // file counts as written.
  if (!out.Commit()) return Fail(error, out.Error());
  return true;
}

bool ReadWatermarkObjects(const std::string& path, TImageVect& view, std::string& error) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, data, error)) return false;
  // An empty file arrives here with size 0 and fails at the 4-byte header.
  return ParseWatermarkObjects(data.data(), data.size(), view, error);
}

// ---------------------------------------------------------------- "Wmsg.w"
std::string WatermarkSummary(const TImageVect& view) {
  // Each text is followed by a space, the last one included: "A" and "B" give "A B ". Objects of
  // other kinds are left out.
  std::string s;
  for (const TIEVObject& o : view.AllObjects())
    if (o.Kind == iekText) s += o.Text + " ";
  return s;
}

bool WriteWatermarkMessage(const std::string& path, TColor background, const std::string& summary,
                           std::string& error) {
  // The low 24 bits as a decimal number, so white is written as 16777215. The mask also keeps the
  // number from ever being negative.
  std::string text = std::to_string(uint32_t(background) & 0xFFFFFFu) + "\n";
  // Line breaks inside a text become spaces, because the reader takes the summary from the second
  // line alone.
  for (char c : summary) text += (c == '\r' || c == '\n') ? ' ' : c;
  text += "\n";
  TIESafeFileWriter out;
  if (!out.Begin(path)) return Fail(error, out.Error());
  out.Stream().Write(text.data(), int64_t(text.size()));
  if (!out.Commit()) return Fail(error, out.Error());
  return true;
}

bool ReadWatermarkMessage(const std::string& path, TColor& background, std::string& summary) {
  std::vector<uint8_t> data;
  std::string error;
  // Files above 1048576 bytes are refused, though they have been read into memory by then.
  if (!ReadWholeFile(path, data, error) || data.size() > (1u << 20)) return false;
  std::string text(data.begin(), data.end());
  std::istringstream in(text);
  std::string line1, line2;
  std::getline(in, line1);
  // The second line may be missing; the summary is then empty and the call still succeeds.
  const bool haveLine2 = bool(std::getline(in, line2));
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t i = s.find_first_not_of(" \t");
    return i == std::string::npos ? std::string() : s.substr(i);
  };
  line1 = trim(line1);
  // Ten digits are enough for the largest accepted value and cannot overflow the 64-bit sum.
  if (line1.empty() || line1.size() > 10) return false;
  uint64_t v = 0;
  for (char c : line1) {
    // A sign, a blank inside the number or a hex digit makes the file invalid.
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  // Ten digits can reach 9999999999, so the limit of 2147483647 is still needed before the cast to
  // TColor.
  if (v > 0x7FFFFFFF) return false;
  // The outputs are set after the last check, so a false return leaves the caller's values as they
  // were.
  background = TColor(v);
  summary.clear();
  if (haveLine2) {
    // Just the carriage return of a CRLF line end is removed. Blanks stay, including the trailing
    // one that WatermarkSummary writes.
    if (!line2.empty() && line2.back() == '\r') line2.pop_back();
    summary = line2;
  }
  return true;
}

}  // namespace lumora
