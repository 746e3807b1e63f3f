// TIOParamsVals and the small value types it carries.
#include "image/ioparams.h"

#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "image/bitmap.h"

namespace lumora {

// Both defaults are read when a TIOParamsVals is constructed and again in SetDefaults, so a
// changed value reaches records that already exist only when they are reset.
int IEDefaultDpiX = 300;
int IEDefaultDpiY = 300;
TIOParamsOwnerHooks IOParamsOwnerHooks;
TIEFormatInfoHook IEFormatInfoHook = nullptr;

// ---------------------------------------------------------------- format table

namespace {

// One registry row. extensions is a semicolon-separated list whose first entry is the one
// FormatDescription shows, so the order inside the string matters.
struct BuiltInFormat {
  int fileType;
  const char* fullName;
  const char* extensions;
};

// The standard registry rows, in registry order.
constexpr BuiltInFormat kBuiltInFormats[] = {
    {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF"},
    {2, "CompuServe Bitmap", "GIF"},
    {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF"},
    {4, "PaintBrush", "PCX"},
    {5, "Windows Bitmap", "BMP;DIB;RLE"},
    {21, "Raw Bitmap", ""},
    {6, "Windows Icon", "ICO"},
    {7, "Windows Cursor", "CUR"},
    {8, "Portable Network Graphics", "PNG"},
    {28, "DICOM Bitmap", "DCM;DIC;DICOM;V2"},
    {9, "Windows Metafile", "WMF"},
    {10, "Enhanced Windows Metafile", "EMF"},
    {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX"},
    {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM"},
    {16, "Wireless Bitmap", "WBMP"},
    {13, "JPEG2000", "JP2"},
    {14, "JPEG2000 Code Stream", "J2K;JPC;J2C"},
    {17, "PostScript Level 2", "PS;EPS"},
    {18, "Adobe PDF", "PDF"},
    {19, "Multipage PCX", "DCX"},
    {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2;DNG;ARW;RW2;NRW;CR3;ERF;KDC;MEF;MOS;3FR;IIQ;RWL;SRW"},
    {24, "Photoshop PSD", "PSD"},
    {25, "Vectorial objects", "IEV"},
    {26, "Layers", "LYR"},
    {27, "Layers and objects", "ALL"},
    {29, "Microsoft HD Photo", "WDP;HDP;JXR"},
};

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char above 0x7F can be.
std::string UpperAscii(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares without the prefix's terminating zero. The size test comes first, so memcmp never reads
// past a short or empty payload.
bool StartsWith(const std::vector<uint8_t>& data, const char* prefix) {
  size_t n = std::strlen(prefix);
  return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}

// SegmentBytes returns a reference, so a bad index needs an empty vector that outlives the call.
const std::vector<uint8_t> kEmptyBytes;

}  // namespace

// Finds the row by id in a linear scan, so the rows need not be in numeric order. The two output
// strings are written only on a match and keep their contents for an unknown id.
bool IEBuiltInFormatInfo(int fileType, std::string& fullName, std::string& extensions) {
  for (const BuiltInFormat& f : kBuiltInFormats) {
    if (f.fileType == fileType) {
      fullName = f.fullName;
      extensions = f.extensions;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- TIEDateTime

TIEDateTime TIEDateTime::Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  TIEDateTime d;
  // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes year
  // 2024, month 1.
  d.Year = tm.tm_year + 1900;
  d.Month = tm.tm_mon + 1;
  d.Day = tm.tm_mday;
  d.Hour = tm.tm_hour;
  d.Minute = tm.tm_min;
  d.Second = tm.tm_sec;
  return d;
}

// ---------------------------------------------------------------- TIEMarkerList

uint8_t TIEMarkerList::SegmentKind(int i) const {
  return (i >= 0 && i < Count()) ? segments_[size_t(i)].Kind : 0;
}

const uint8_t* TIEMarkerList::SegmentData(int i) const {
  if (i < 0 || i >= Count() || segments_[size_t(i)].Data.empty()) return nullptr;
  return segments_[size_t(i)].Data.data();
}

int TIEMarkerList::SegmentLength(int i) const {
  return (i >= 0 && i < Count()) ? int(segments_[size_t(i)].Data.size()) : 0;
}

const std::vector<uint8_t>& TIEMarkerList::SegmentBytes(int i) const {
  return (i >= 0 && i < Count()) ? segments_[size_t(i)].Data : kEmptyBytes;
}

int TIEMarkerList::FindSegment(uint8_t kind) const {
  for (int i = 0; i < Count(); ++i)
    if (segments_[size_t(i)].Kind == kind) return i;
  return -1;
}

// The entry is added even when data is null or length is not positive. It then has an empty
// payload, for which SegmentData gives null and SegmentLength 0.
int TIEMarkerList::AppendSegment(uint8_t kind, const void* data, int length) {
  Segment s;
  s.Kind = kind;
  if (data && length > 0) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    s.Data.assign(p, p + length);
  }
  segments_.push_back(std::move(s));
  return Count() - 1;
}

// Overwrites the entry in place, so the indices of the other entries stay valid. Null data or a
// length of 0 or less leaves the entry with an empty payload instead of removing it.
void TIEMarkerList::ReplaceSegment(int i, uint8_t kind, int length, const void* data) {
  if (i < 0 || i >= Count()) return;
  Segment& s = segments_[size_t(i)];
  s.Kind = kind;
  s.Data.clear();
  if (data && length > 0) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    s.Data.assign(p, p + length);
  }
}

// Entries after i move down by one, so indices obtained earlier from FindSegment or AppendSegment
// must be looked up again.
void TIEMarkerList::RemoveSegment(int i) {
  if (i < 0 || i >= Count()) return;
  segments_.erase(segments_.begin() + i);
}

void TIEMarkerList::Assign(const TIEMarkerList* other) {
  if (!other || other == this) return;
  segments_ = other->segments_;
}

// The marker code alone is not enough, because APP1 also carries other payloads such as XMP; the
// prefix tells them apart.
int TIEMarkerList::FindExifSegment() const {
  for (int i = 0; i < Count(); ++i) {
    const Segment& s = segments_[size_t(i)];
    if (s.Kind == 0xE1 && StartsWith(s.Data, "Exif")) return i;
  }
  return -1;
}

// Works in three passes: a stable sort by code, a reordering of the ICC chunks among their own
// positions, then the EXIF exchange. The later passes rely on the first one having brought equal
// codes together.
void TIEMarkerList::SortSegments() {
  std::stable_sort(segments_.begin(), segments_.end(),
                   [](const Segment& a, const Segment& b) { return a.Kind < b.Kind; });
  // ICC_PROFILE chunks among the APP2 entries go in chunk-number order; the
  // other APP2 entries keep their places.
  auto isIcc = [](const Segment& s) {
    // The payload starts with the 11 letters and a zero byte, so the chunk number is at index 12
    // and the chunk count at 13. The size test makes the read of Data[12] in the sort below valid.
    return s.Kind == 0xE2 && s.Data.size() > 13 && StartsWith(s.Data, "ICC_PROFILE");
  };
  // slots remembers where ICC chunks stood and icc holds the chunks themselves. For APP2 entries
  // chunk 2, other, chunk 1, slots is 0, 2 and the result is chunk 1, other, chunk 2.
  std::vector<size_t> slots;
  std::vector<Segment> icc;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (isIcc(segments_[i])) {
      slots.push_back(i);
      icc.push_back(std::move(segments_[i]));
    }
  }
  // slots is in ascending order, so putting the sorted chunks back one by one yields ascending
  // chunk numbers. Chunks with equal numbers keep their order.
  std::stable_sort(icc.begin(), icc.end(), [](const Segment& a, const Segment& b) { return a.Data[12] < b.Data[12]; });
  for (size_t k = 0; k < slots.size(); ++k) segments_[slots[k]] = std::move(icc[k]);
  // EXIF first among the APP1 entries.
  int first = FindSegment(0xE1);
  if (first >= 0 && !StartsWith(segments_[size_t(first)].Data, "Exif")) {
    for (int i = first + 1; i < Count(); ++i) {
      const Segment& s = segments_[size_t(i)];
      if (s.Kind == 0xE1 && StartsWith(s.Data, "Exif")) {
        // This is an exchange, not a shift: XMP, other, EXIF becomes EXIF, other, XMP. Entries
        // between the two do not move.
        std::swap(segments_[size_t(first)], segments_[size_t(i)]);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- TIEIPTCInfoList

int TIEIPTCInfoList::AddItem(uint8_t record, uint8_t dataSet, const std::string& value) {
  // The bytes of the string are stored as they are, without a terminator or a character set
  // conversion.
  return AddItem(record, dataSet, std::vector<uint8_t>(value.begin(), value.end()));
}

// Does not look for an existing entry, so the same record and dataset number can occur several
// times; IndexOf then finds the first. LoadFromBlock fills Items directly, which keeps parsed data
// from counting as a user change.
int TIEIPTCInfoList::AddItem(uint8_t record, uint8_t dataSet, const std::vector<uint8_t>& value) {
  Items.push_back(Item{record, dataSet, value});
  UserChanged = true;
  return Count() - 1;
}

int TIEIPTCInfoList::IndexOf(uint8_t record, uint8_t dataSet) const {
  for (int i = 0; i < Count(); ++i)
    if (Items[size_t(i)].Record == record && Items[size_t(i)].DataSet == dataSet) return i;
  return -1;
}

// Returns the raw bytes as a string, embedded zeros included. A bad index and an empty value both
// give an empty string.
std::string TIEIPTCInfoList::StringValue(int i) const {
  if (i < 0 || i >= Count()) return std::string();
  const std::vector<uint8_t>& v = Items[size_t(i)].Value;
  return std::string(v.begin(), v.end());
}

namespace {

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

// The datasets are serialised first because the JPEG header has to state their total length. The
// chosen head is then copied in front of them. With no datasets the result is still the bare head,
// not an empty vector.
std::vector<uint8_t> TIEIPTCInfoList::SaveToBlock(bool jpegForm) const {
  std::vector<uint8_t> datasets;
  for (const Item& it : Items) {
    // Record 2 dataset 0 is the version entry. LoadFromBlock keeps it as an ordinary item when it
    // reads the non-JPEG form, so skipping it here prevents a second copy behind kVersion.
    if (it.Value.empty() || (it.Record == 2 && it.DataSet == 0)) continue;
    datasets.push_back(0x1C);
    datasets.push_back(it.Record);
    datasets.push_back(it.DataSet);
    size_t len = it.Value.size();
    // The top bit of the first length byte marks the extended form, so two bytes can state at most
    // 32767. A length of 300 is written as 01 2C, and 40000 as 80 04 followed by the four bytes 00
    // 00 9C 40.
    if (len <= 0x7FFF) {
      datasets.push_back(uint8_t(len >> 8));
      datasets.push_back(uint8_t(len));
    } else {
      datasets.push_back(0x80);
      datasets.push_back(0x04);
      PutBE32(datasets, uint32_t(len));
    }
    datasets.insert(datasets.end(), it.Value.begin(), it.Value.end());
  }
  // Fixed header, then the datasets, then the padding of the JPEG form.
  uint8_t header[26] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0,
                        '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
  // The length counts the datasets only, without header or padding, and goes big-endian into the
  // last four header bytes.
  uint32_t n = uint32_t(datasets.size());
  header[22] = uint8_t(n >> 24);
  header[23] = uint8_t(n >> 16);
  header[24] = uint8_t(n >> 8);
  header[25] = uint8_t(n);
  // A complete dataset in itself: the 0x1C tag, record 2, dataset 0, length 2 and the value 00 02.
  static const uint8_t kVersion[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
  const uint8_t* head = jpegForm ? header : kVersion;
  size_t headLen = jpegForm ? sizeof(header) : sizeof(kVersion);
  size_t total = headLen + datasets.size();
  // The header has 26 bytes, so the parity is that of the datasets. One dataset with a 4-byte
  // value takes 9 bytes, total 35: a zero byte makes it 36 while the length field still says 9.
  bool pad = jpegForm && (total % 2) != 0;
  std::vector<uint8_t> out(total + (pad ? 1 : 0), 0);
  std::memcpy(out.data(), head, headLen);
  if (!datasets.empty()) std::memcpy(out.data() + headLen, datasets.data(), datasets.size());
  return out;
}

// Replaces the current items even when parsing fails. A value cut off by the end of the data ends
// the walk, but the datasets read before it are kept and the result is still true if there were
// any.
bool TIEIPTCInfoList::LoadFromBlock(const uint8_t* data, size_t size) {
  Items.clear();
  UserChanged = false;
  if (!data || size == 0) return false;
  size_t pos = 0, end = size;
  static const char kHeader[] = "Photoshop 3.0";
  if (size >= 13 && std::memcmp(data, kHeader, 13) == 0) {
    // Find the 0x0404 resource and limit the walk to its data: the resource
    // name and length bytes are skipped by their structure, not by searching
    // for 0x1C (a length byte may well be 0x1C).
    const uint8_t marker[] = {'8', 'B', 'I', 'M', 0x04, 0x04};
    const uint8_t* found = std::search(data, data + size, marker, marker + sizeof(marker));
    if (found == data + size) return false;
    pos = size_t(found - data) + sizeof(marker);
    if (pos >= size) return false;
    // The resource name is a length byte plus its characters, padded to an even size. An empty
    // name has length 0, so the field is 1 byte rounded up to 2, matching the two zeros
    // SaveToBlock writes before the length.
    size_t nameLen = data[pos];
    size_t nameField = 1 + nameLen;
    if (nameField % 2) ++nameField;
    pos += nameField;
    if (pos + 4 > size) return false;
    uint32_t resLen = GetBE32(data + pos);
    pos += 4;
    // A resource length larger than the remaining data is cut to the end of the buffer, so the
    // walk below needs to check only against end.
    end = std::min<size_t>(size, pos + resLen);
  }
  while (pos < end && data[pos] != 0x1C) ++pos;
  while (pos + 1 < end && data[pos + 1] == 0x1C) ++pos;
  while (pos < end && data[pos] == 0x1C) {
    // Tag, record, dataset and two length bytes must all be present before the fields are read;
    // fewer than five bytes left cannot hold a dataset.
    if (pos + 5 > end) break;
    uint8_t record = data[pos + 1];
    uint8_t dataSet = data[pos + 2];
    size_t len;
    pos += 3;
    // The extended form: two bytes with the top bit set, then a four-byte length, as SaveToBlock
    // writes it for values above 32767 bytes.
    if (data[pos] & 0x80) {
      if (pos + 6 > end) break;
      len = GetBE32(data + pos + 2);
      pos += 6;
    } else {
      len = (size_t(data[pos]) << 8) | data[pos + 1];
      pos += 2;
    }
    // Written as a subtraction so that a huge length cannot overflow the sum; pos is never beyond
    // end here.
    if (len > end - pos) break;  // truncated value: stop
    Items.push_back(Item{record, dataSet, std::vector<uint8_t>(data + pos, data + pos + len)});
    pos += len;
  }
  UserChanged = false;
  return !Items.empty();
}

// ---------------------------------------------------------------- TIEICC

void TIEICC::LoadFromBuffer(const void* data, size_t size) {
  Raw.clear();
  if (data && size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    Raw.assign(p, p + size);
  }
}

// Any earlier profile is dropped first, so a failure leaves Raw empty instead of holding the old
// bytes.
bool TIEICC::LoadSRGB() {
  Raw.clear();
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (!profile) return false;
  cmsUInt32Number bytes = 0;
  bool ok = false;
  // Little CMS saves in two calls: with a null buffer it only reports the size needed, and the
  // second call fills the buffer of that size.
  if (cmsSaveProfileToMem(profile, nullptr, &bytes) && bytes > 0) {
    Raw.resize(bytes);
    ok = cmsSaveProfileToMem(profile, Raw.data(), &bytes) != 0;
    if (!ok) Raw.clear();
  }
  cmsCloseProfile(profile);
  return ok;
}

// ---------------------------------------------------------------- TIEOwnedBitmap

TIEOwnedBitmap::TIEOwnedBitmap() = default;
TIEOwnedBitmap::~TIEOwnedBitmap() = default;
TIEOwnedBitmap::TIEOwnedBitmap(TIEOwnedBitmap&& other) noexcept = default;
TIEOwnedBitmap& TIEOwnedBitmap::operator=(TIEOwnedBitmap&& other) noexcept = default;

// bitmap_ starts out null, so the copy assignment can do the whole work, including the case of an
// empty source.
TIEOwnedBitmap::TIEOwnedBitmap(const TIEOwnedBitmap& other) { *this = other; }

TIEOwnedBitmap& TIEOwnedBitmap::operator=(const TIEOwnedBitmap& other) {
  if (this == &other) return *this;
  if (!other.bitmap_) {
    bitmap_.reset();
    return *this;
  }
  // The copy is finished before bitmap_ is replaced, so an exception on the way leaves the old
  // bitmap in place. The holders never share a bitmap.
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(other.bitmap_.get());
  bitmap_ = std::move(copy);
  return *this;
}

// An existing bitmap is returned with its contents. The holder keeps ownership, so the caller must
// not delete the pointer.
TIEBitmap* TIEOwnedBitmap::Create() {
  if (!bitmap_) bitmap_ = std::make_unique<TIEBitmap>();
  return bitmap_.get();
}

void TIEOwnedBitmap::reset(TIEBitmap* bitmap) { bitmap_.reset(bitmap); }

bool TIEOwnedBitmap::IsEmpty() const { return !bitmap_ || bitmap_->IsEmpty(); }

// ---------------------------------------------------------------- TIEExifValues

bool IEHasGpsValues(const TIEExifValues& v) {
  // Absent numbers are -1, so 0 counts as a value: a latitude of 0, 0, 0 on the equator is
  // present. The generic parameter takes both the std::array fields and the plain array below.
  auto any = [](const auto& values) {
    for (double x : values)
      if (x >= 0) return true;
    return false;
  };
  for (const std::string* t :
       {&v.GpsVersionID, &v.GpsLatitudeRef, &v.GpsLongitudeRef, &v.GpsAltitudeRef, &v.GpsSatellites,
        &v.GpsStatus, &v.GpsMeasureMode, &v.GpsSpeedRef, &v.GpsTrackRef, &v.GpsImgDirectionRef, &v.GpsMapDatum,
        &v.GpsDestLatitudeRef, &v.GpsDestLongitudeRef, &v.GpsDestBearingRef, &v.GpsDestDistanceRef,
        &v.GpsDateStamp})
    if (!t->empty()) return true;
  if (any(v.GpsLatitude) || any(v.GpsLongitude) || any(v.GpsTimeStamp) || any(v.GpsDestLatitude) ||
      any(v.GpsDestLongitude))
    return true;
  const double reals[] = {v.GpsAltitude, v.GpsDOP,         v.GpsSpeed,        v.GpsTrack,
                          v.GpsImgDirection, v.GpsDestBearing, v.GpsDestDistance};
  return any(reals) || !v.GpsOtherEntries.empty();
}

// Resets the value and the tag together, since HasExifTag and the getter must agree. A newly
// tracked value needs its own case here, otherwise its tag would go while the value stayed. An
// unknown tag changes nothing.
void TIEExifValues::RemoveExifTag(int tag) {
  switch (tag) {
    case kExifTagExposureTime: exposureTime_ = -1; break;
    case kExifTagFNumber: fNumber_ = -1; break;
    case kExifTagExposureProgram: exposureProgram_ = -1; break;
    case kExifTagCompressedBitsPerPixel: compressedBitsPerPixel_ = -1; break;
    case kExifTagShutterSpeedValue: shutterSpeedValue_ = -1; break;
    case kExifTagApertureValue: apertureValue_ = -1; break;
    case kExifTagBrightnessValue: brightnessValue_ = -1; break;
    case kExifTagExposureBiasValue: exposureBiasValue_ = -1; break;
    case kExifTagMaxApertureValue: maxApertureValue_ = -1; break;
    case kExifTagSubjectDistance: subjectDistance_ = -1; break;
    case kExifTagMeteringMode: meteringMode_ = -1; break;
    case kExifTagLightSource: lightSource_ = -1; break;
    case kExifTagFlash: flash_ = -1; break;
    case kExifTagFocalLength: focalLength_ = -1; break;
    case kExifTagColorSpace: colorSpace_ = -1; break;
    case kExifTagPixelXDimension: pixelXDimension_ = -1; break;
    case kExifTagPixelYDimension: pixelYDimension_ = -1; break;
    case kExifTagFocalPlaneXResolution: focalPlaneXResolution_ = -1; break;
    case kExifTagFocalPlaneYResolution: focalPlaneYResolution_ = -1; break;
    case kExifTagFocalPlaneResolutionUnit: focalPlaneResolutionUnit_ = -1; break;
    case kExifTagExposureIndex: exposureIndex_ = -1; break;
    case kExifTagSensingMethod: sensingMethod_ = -1; break;
    case kExifTagFileSource: fileSource_ = -1; break;
    case kExifTagSceneType: sceneType_ = -1; break;
    default: break;
  }
  exifTags_.erase(tag);
}

// ---------------------------------------------------------------- TIOParamsVals

TIOParamsVals::TIOParamsVals(TImageIO* owner) : owner_(owner) {
  // The member initialisers hold the defaults; what depends on the moment or
  // on the owner is done here.
  SetDpiX(IEDefaultDpiX);
  SetDpiY(IEDefaultDpiY);
  TgaDate = TIEDateTime::Now();
  TakeOwnerSize();
}

TIOParamsVals::~TIOParamsVals() = default;

// Leaves Width and Height alone when there is no owner, no hook or no attached image. SetDefaults
// depends on that to keep the size it saved.
void TIOParamsVals::TakeOwnerSize() {
  int w = 0, h = 0;
  if (owner_ && IOParamsOwnerHooks.attachedImageSize && IOParamsOwnerHooks.attachedImageSize(owner_, w, h)) {
    Width = w;
    Height = h;
  }
}

void TIOParamsVals::SetDefaults() {
  // The assignment below also overwrites the owner and the size with those of a temporary record
  // without an owner, so they are put aside first.
  TImageIO* owner = owner_;
  int w = Width, h = Height;
  *this = TIOParamsVals(nullptr);  // every field to its initialiser
  owner_ = owner;
  Width = w;
  Height = h;
  // The temporary already brought these values, but it had no owner to notify. Going through the
  // setters again, after owner_ is restored, is what tells the viewer.
  SetDpiX(IEDefaultDpiX);
  SetDpiY(IEDefaultDpiY);
  TakeOwnerSize();
}

// The EXIF resolutions go to 0 and ExifOrientation to 1, while DpiX, DpiY and TiffOrientation keep
// their values because they lie outside the EXIF base class.
void TIOParamsVals::ClearExif() {
  ResetExifValues();
  ExifThumbnail.reset();
  int i = JpegMarkers.FindExifSegment();
  if (i >= 0) JpegMarkers.RemoveSegment(i);
}

void TIOParamsVals::ClearMetadata() {
  IptcRecords.Clear();
  ImagingAnnotations.clear();
  JpegMarkers.Clear();
  ClearExif();
  GifComments.clear();
  DicomTags.clear();
  PngTextKeys.clear();
  PngTextValues.clear();
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TgaDescriptor.clear();
  TgaAuthor.clear();
  TgaImageName.clear();
  PxmComments.clear();
  XmpPacket.clear();
  // Only the input profile belongs to the file's metadata; the output and default profiles stay.
  inputIcc_.reset();
}

void TIOParamsVals::Assign(const TIOParamsVals& source) {
  if (&source == this) return;
  TImageIO* owner = owner_;
  *this = source;  // deep: every member is a value or copies deeply
  // The copy took over the source's owner. It must be put back before the setters run, or they
  // would notify the wrong one.
  owner_ = owner;
  // The resolution through the setters (the viewer follows), keeping the
  // exact EXIF values of the source.
  double exifX = source.ExifXResolution, exifY = source.ExifYResolution;
  // The integer setters overwrite the EXIF resolutions, which is why these were saved. With 72 DPI
  // and an EXIF value of 72.5 the setter leaves 72, and the lines below bring back 72.5. dpiY_ is
  // already copied, so both notifications carry the final pair.
  SetDpiX(source.dpiX_);
  SetDpiY(source.dpiY_);
  ExifXResolution = exifX;
  ExifYResolution = exifY;
}

void TIOParamsVals::SetDpiX(int v) {
  dpiX_ = v;
  ExifXResolution = v;
  if (owner_ && IOParamsOwnerHooks.resolutionChanged) IOParamsOwnerHooks.resolutionChanged(owner_, dpiX_, dpiY_);
}

void TIOParamsVals::SetDpiY(int v) {
  dpiY_ = v;
  ExifYResolution = v;
  if (owner_ && IOParamsOwnerHooks.resolutionChanged) IOParamsOwnerHooks.resolutionChanged(owner_, dpiX_, dpiY_);
}

namespace {
// Converting a double outside the int range is undefined in C++, so NaN becomes 0 and large values
// stop at the int limits.
int TruncToInt(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int(v);
}
}  // namespace

// The integer setter must come first because it writes the truncated number into ExifXResolution.
// 72.9 gives a DpiX of 72 and an EXIF value of 72.9. The owner is notified before the exact value
// is stored.
void TIOParamsVals::SetDpiX(double v) {
  SetDpiX(TruncToInt(v));
  ExifXResolution = v;
}

void TIOParamsVals::SetDpiY(double v) {
  SetDpiY(TruncToInt(v));
  ExifYResolution = v;
}

// The copying goes one way: the per-format fields are public, and assigning one of them later does
// not change ImageIndex. The other combined setters below work the same way.
void TIOParamsVals::SetImageIndex(int v) {
  imageIndex_ = v;
  TiffPageIndex = v;
  DcxPageIndex = v;
  GifFrameIndex = v;
  IcoImageIndex = v;
  CurImageIndex = v;
}

void TIOParamsVals::SetImageCount(int v) {
  imageCount_ = v;
  TiffImageCount = v;
  GifFrameCount = v;
  DcxPageCount = v;
  IcoImageCount = v;
}

void TIOParamsVals::SetLoadThumbnail(bool v) {
  loadThumbnail_ = v;
  JpegLoadExifThumbnail = v;
}

void TIOParamsVals::SetAutoOrient(bool v) {
  autoOrient_ = v;
  TiffAutoOrient = v;
  JpegAutoOrient = v;
}

void TIOParamsVals::SetOrientation(int v) {
  TiffOrientation = v;
  ExifOrientation = v;
}

// The access itself creates the profile, after which HasEmbeddedIccProfile is true even though Raw
// is empty. Ask that first when only checking. The reference is valid until the profile is reset,
// as by ClearMetadata or FreeIccProfiles.
TIEICC& TIOParamsVals::EmbeddedIccProfile() {
  if (!inputIcc_) inputIcc_.emplace();
  return *inputIcc_;
}

TIEICC& TIOParamsVals::OutputIccProfile() {
  if (!outputIcc_) outputIcc_.emplace();
  return *outputIcc_;
}

// sRGB is loaded only on creation. If that fails, an empty profile stays and later calls do not
// try again until FreeIccProfiles or a reset has removed it.
TIEICC& TIOParamsVals::DefaultIccProfile() {
  if (!defaultIcc_) {
    defaultIcc_.emplace();
    defaultIcc_->LoadSRGB();
  }
  return *defaultIcc_;
}

void TIOParamsVals::FreeIccProfiles() {
  inputIcc_.reset();
  outputIcc_.reset();
  defaultIcc_.reset();
}

// An installed hook replaces the built-in table entirely: when it does not know the id, the result
// is empty and the table is not asked. With the default options, type 5 gives "Windows Bitmap
// (BMP) ver.3".
std::string TIOParamsVals::FormatDescription() const {
  std::string name, extensions;
  bool found = IEFormatInfoHook ? IEFormatInfoHook(FileType, name, extensions)
                                : IEBuiltInFormatInfo(FileType, name, extensions);
  if (!found) return std::string();
  std::string result = name;
  // Without a semicolon find returns npos and substr takes the whole string, so a single extension
  // such as "GIF" works too.
  std::string first = UpperAscii(extensions.substr(0, extensions.find(';')));
  if (!first.empty()) result += " (" + first + ")";

  // The position in each list is the option's code, so the order of the names must follow the
  // codes of the fields. A code outside the list adds nothing to the text.
  auto pick = [](int v, std::initializer_list<const char*> names) -> const char* {
    if (v < 0 || v >= int(names.size())) return "";
    // The list is gone after the call, but the returned pointer refers to a string literal, which
    // lives as long as the program.
    return names.begin()[v];
  };
  switch (FileType) {
    case 1:
      result += pick(TiffCompression, {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D", " Group 4 Fax",
                                       " LZW", " Jpeg v.5", " Jpeg", " PackBits RLE", " ZIP", " Deflate"});
      break;
    case 2:
      if (GifInterlaced) result += " Interlaced";
      break;
    case 8:
      if (PngInterlaced) result += " Interlaced";
      break;
    case 3:
      // Code 0, RGB, has an empty name, so such a file is described without a colour space.
      result += pick(JpegColorSpace, {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"});
      break;
    case 4:
      if (PcxCompression == 0) result += " Uncompressed";
      break;
    case 5:
      result += pick(BmpVersion, {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"});
      break;
    case 11:
      result += TgaCompressed ? " Compressed" : " Uncompressed";
      break;
    case 13:
    case 14:
      result += pick(J2kColorSpace, {" Gray level", " RGB", " YCbCr"});
      break;
    case 20:
      if (!RawCamera.empty()) result += " (" + RawCamera + ")";
      break;
    default:
      break;
  }
  return result;
}

}  // namespace lumora
