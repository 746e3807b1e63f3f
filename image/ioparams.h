// TIOParamsVals: everything known or wanted about one image file besides its
// pixels - the format read or to be written, geometry and resolution, the
// per-format options the writers honour and the metadata the readers found.
//
// Conventions of this header
// - Fields are public data members named after their format group
//   (`JpegQuality`, `TiffCompression`, `BmpVersion`, ...).
// - A field whose assignment has side effects is private, with a getter of the
//   field's name and a setter `Set<Name>`: DpiX/DpiY, ImageIndex, ImageCount,
//   AutoOrient, LoadThumbnail and the EXIF values tracked in ExifTags (see
//   TIEExifValues). The orientation setter SetOrientation sets the two public
//   fields TiffOrientation and ExifOrientation.
// - Strings are UTF-8 std::string (also the "wide" ones), lists std::vector,
//   binary blobs std::vector<uint8_t>, colours TRGB (blue, green, red).
// - Yes/no fields are bool; coded one-byte fields are uint8_t.
// - Every default lives in the member initialisers below; SetDefaults restores
//   exactly these (plus the owner-dependent Width/Height and the TGA date).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/stream.h"
#include "image/types.h"

namespace lumora {

class TImageIO;
class TIEBitmap;

// ---------------------------------------------------------------- globals

// The process-wide default resolution in DPI (300); used for new parameter
// records and by readers for files without a stored resolution.
extern int IEDefaultDpiX;
extern int IEDefaultDpiY;

// Hooks through which the parameters reach their owning TImageIO without
// depending on io/. The I/O layer installs them; null hooks do nothing.
struct TIOParamsOwnerHooks {
  // Size of the owner's attached image; false when there is none.
  bool (*attachedImageSize)(TImageIO* owner, int& width, int& height) = nullptr;
  // Called by the DpiX/DpiY setters so an attached viewer can follow.
  void (*resolutionChanged)(TImageIO* owner, int dpiX, int dpiY) = nullptr;
};
extern TIOParamsOwnerHooks IOParamsOwnerHooks;

// Registry look-up used by FormatDescription: fills the format's full name and
// its ";"-separated upper-case extension list and returns true, or returns
// false when the id has no registry row. The format registry installs its own
// function at start-up; while it is null a built-in copy of the standard rows
// is used (IEBuiltInFormatInfo).
using TIEFormatInfoHook = bool (*)(int fileType, std::string& fullName, std::string& extensions);
extern TIEFormatInfoHook IEFormatInfoHook;
bool IEBuiltInFormatInfo(int fileType, std::string& fullName, std::string& extensions);

// Replaceable LZW routines. A null routine in the parameters means "use the
// codec's global default routine".
//
// TIFF decoder: called per row with the strip's bytes and their count; the
// first call creates *state, a call with data == nullptr frees it. Returns the
// next decoded row (rowLength bytes, owned by the state) or null on bad data.
using TTiffLzwDecompressProc = const uint8_t* (*)(const uint8_t* data, int64_t dataSize, int rowLength,
                                                  void** state, int fillOrder);
// TIFF encoder: the first call creates *state and starts the strip; a call with
// row == nullptr finishes the strip and frees the state. False on a short write.
using TTiffLzwCompressProc = bool (*)(const uint8_t* row, int byteCount, TStream& stream, void** state);
// GIF decoder: reads the minimum code size byte and the data sub-blocks of one
// image, fills width x height index bytes (rows in display order).
using TGifLzwDecompressProc = bool (*)(TStream& stream, int height, int width, uint8_t* destination,
                                       bool interlaced);
// GIF encoder: writes the minimum code size byte, the sub-blocks and the block
// terminator.
using TGifLzwCompressProc = bool (*)(TStream& stream, int height, int width, int bitsPerPixel,
                                     const uint8_t* indices, bool interlaced);

// ---------------------------------------------------------------- helper types

// A calendar date and time (local time), as the TGA extension area stores it.
struct TIEDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  static TIEDateTime Now();
  friend bool operator==(const TIEDateTime&, const TIEDateTime&) = default;
};

// Width and height of one icon image to write.
struct TIEIconSize {
  int Width = 0, Height = 0;
  friend bool operator==(const TIEIconSize&, const TIEIconSize&) = default;
};

// JPEG application and comment segments: marker code (0xE1 = APP1, 0xFE =
// COM, ...) and payload (without 0xFF, the code and the length bytes). The
// list owns the payloads. Out-of-range indices are ignored (getters return 0 /
// null / empty).
class TIEMarkerList {
 public:
  struct Segment {
    uint8_t Kind = 0;
    std::vector<uint8_t> Data;
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  int Count() const { return int(segments_.size()); }
  uint8_t SegmentKind(int i) const;
  const uint8_t* SegmentData(int i) const;  // null for an empty payload or a bad index
  int SegmentLength(int i) const;
  const std::vector<uint8_t>& SegmentBytes(int i) const;
  // First index with that code, or -1.
  int FindSegment(uint8_t kind) const;
  // Appends a copy; returns its index.
  int AppendSegment(uint8_t kind, const void* data, int length);
  void ReplaceSegment(int i, uint8_t kind, int length, const void* data);
  void RemoveSegment(int i);
  void Clear() { segments_.clear(); }
  // Copy of every entry of other; nothing when other is null.
  void Assign(const TIEMarkerList* other);
  // Sorts by marker code, ascending, keeping the order of equal codes; two
  // "ICC_PROFILE" APP2 entries (payloads above 13 bytes) compare by their
  // chunk numbers (byte 12). Afterwards the first APP1 entry is exchanged with
  // the first later APP1 entry that is an EXIF segment.
  void SortSegments();
  // Index of the first APP1 entry whose payload begins with "Exif", or -1.
  int FindExifSegment() const;

  const std::vector<Segment>& Segments() const { return segments_; }
  friend bool operator==(const TIEMarkerList&, const TIEMarkerList&) = default;

 private:
  std::vector<Segment> segments_;
};

// IPTC datasets (record number, dataset number, value) and the flag set when
// the user changed the list.
class TIEIPTCInfoList {
 public:
  struct Item {
    uint8_t Record = 0;
    uint8_t DataSet = 0;
    std::vector<uint8_t> Value;
    friend bool operator==(const Item&, const Item&) = default;
  };

  std::vector<Item> Items;
  bool UserChanged = false;

  int Count() const { return int(Items.size()); }
  bool IsEmpty() const { return Items.empty(); }
  void Clear() {
    Items.clear();
    UserChanged = false;
  }
  // Appends a dataset and sets UserChanged; returns its index.
  int AddItem(uint8_t record, uint8_t dataSet, const std::string& value);
  int AddItem(uint8_t record, uint8_t dataSet, const std::vector<uint8_t>& value);
  // First index of (record, dataSet), or -1.
  int IndexOf(uint8_t record, uint8_t dataSet) const;
  std::string StringValue(int i) const;

  // The IPTC block. jpegForm: the Photoshop "Photoshop 3.0" / "8BIM" 0x0404
  // resource with its length field and padding to an even size; otherwise the
  // form used outside JPEG (a record 2 version dataset, no length field).
  // Empty datasets and record 2 dataset 0 are left out.
  std::vector<uint8_t> SaveToBlock(bool jpegForm) const;
  // Parses either form; reads datasets while the byte is 0x1C and never past
  // the end of the data. Clears UserChanged. False when no dataset was found.
  bool LoadFromBlock(const uint8_t* data, size_t size);

  friend bool operator==(const TIEIPTCInfoList&, const TIEIPTCInfoList&) = default;
};

// An ICC profile held as its raw bytes. The profiles are carried, never
// applied.
class TIEICC {
 public:
  std::vector<uint8_t> Raw;

  bool IsValid() const { return Raw.size() >= 132; }  // header and tag count
  void Clear() { Raw.clear(); }
  void LoadFromBuffer(const void* data, size_t size);
  // Loads a standard sRGB profile; false when none could be made.
  bool LoadSRGB();
  friend bool operator==(const TIEICC&, const TIEICC&) = default;
};

// The MakerNote of an EXIF block, kept as it was found so the TIFF writer can
// place it again (and relocate its internal offsets).
struct TIETagsHandler {
  std::vector<uint8_t> Data;
  int64_t OriginalOffset = 0;  // offset of the note in the stream it came from
  bool LittleEndian = true;    // byte order of that stream
  void Clear() { *this = TIETagsHandler(); }
  int Size() const { return int(Data.size()); }
  friend bool operator==(const TIETagsHandler&, const TIETagsHandler&) = default;
};

// A directory entry of an EXIF block kept as it was read: tag, field type,
// count and the value's bytes in little-endian order (count x the type's
// size).
struct TIEExifEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TIEExifEntry&, const TIEExifEntry&) = default;
};

// One DICOM data element.
struct TIEDicomTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  std::string VR;  // value representation, two letters
  std::vector<uint8_t> Data;
  friend bool operator==(const TIEDicomTag&, const TIEDicomTag&) = default;
};

// An owned bitmap that copies deeply (TIEBitmap::Assign) with its holder.
class TIEOwnedBitmap {
 public:
  TIEOwnedBitmap();
  ~TIEOwnedBitmap();
  TIEOwnedBitmap(const TIEOwnedBitmap& other);
  TIEOwnedBitmap& operator=(const TIEOwnedBitmap& other);
  TIEOwnedBitmap(TIEOwnedBitmap&& other) noexcept;
  TIEOwnedBitmap& operator=(TIEOwnedBitmap&& other) noexcept;

  TIEBitmap* get() const { return bitmap_.get(); }
  TIEBitmap* operator->() const { return bitmap_.get(); }
  TIEBitmap& operator*() const { return *bitmap_; }
  explicit operator bool() const { return bitmap_ != nullptr; }
  // The bitmap, created (empty) when there is none.
  TIEBitmap* Create();
  // Takes ownership of bitmap (null frees the current one).
  void reset(TIEBitmap* bitmap = nullptr);
  // True when there is no bitmap or it holds no image.
  bool IsEmpty() const;

 private:
  std::unique_ptr<TIEBitmap> bitmap_;
};

// ---------------------------------------------------------------- EXIF block

// EXIF tag numbers tracked in ExifTags (the EXIF sub-directory tags written
// only when they hold a value).
enum : int {
  kExifTagExposureTime = 33434,
  kExifTagFNumber = 33437,
  kExifTagExposureProgram = 34850,
  kExifTagCompressedBitsPerPixel = 37122,
  kExifTagShutterSpeedValue = 37377,
  kExifTagApertureValue = 37378,
  kExifTagBrightnessValue = 37379,
  kExifTagExposureBiasValue = 37380,
  kExifTagMaxApertureValue = 37381,
  kExifTagSubjectDistance = 37382,
  kExifTagMeteringMode = 37383,
  kExifTagLightSource = 37384,
  kExifTagFlash = 37385,
  kExifTagFocalLength = 37386,
  kExifTagColorSpace = 40961,
  kExifTagPixelXDimension = 40962,
  kExifTagPixelYDimension = 40963,
  kExifTagFocalPlaneXResolution = 41486,
  kExifTagFocalPlaneYResolution = 41487,
  kExifTagFocalPlaneResolutionUnit = 41488,
  kExifTagExposureIndex = 41493,
  kExifTagSensingMethod = 41495,
  kExifTagFileSource = 41728,
  kExifTagSceneType = 41729,
};

// Every EXIF and GPS value, one field per tag, named "Exif" + tag name (the
// two version tags are ExifVersion and ExifFlashpixVersion) and "Gps" + tag
// name without its "GPS". Absent values: integers -1, doubles -1.0, strings
// empty - with these exceptions: ExifOrientation 1; ExifXResolution and
// ExifYResolution 0 (not written when 0); ExifISOSpeedRatings 0, 0 (not
// written when 0).
//
// The values of the tags listed above are private: their setters add the tag
// to ExifTags when given a value and remove it when given -1. For the three
// signed APEX values (ShutterSpeedValue, BrightnessValue, ExposureBiasValue)
// -1 is a real value, so their setters always add the tag; RemoveExifTag (or
// ClearExif) makes them absent.
//
// TIOParamsVals derives from this class; ClearExif resets the whole of it.
class TIEExifValues {
 public:
  bool ExifPresent = false;  // an EXIF block was read or is to be written

  // Page directory (IFD0) values.
  std::string ExifImageDescription;       // 270
  std::string ExifMake;                   // 271
  std::string ExifModel;                  // 272
  int ExifOrientation = 1;                // 274
  double ExifXResolution = 0;             // 282
  double ExifYResolution = 0;             // 283
  int ExifResolutionUnit = -1;            // 296 (2 inch, 3 centimetre)
  std::string ExifSoftware;               // 305
  std::string ExifDateTime;               // 306
  std::string ExifArtist;                 // 315
  std::array<double, 2> ExifWhitePoint{-1, -1};                          // 318
  std::array<double, 6> ExifPrimaryChromaticities{-1, -1, -1, -1, -1, -1};  // 319
  std::array<double, 3> ExifYCbCrCoefficients{-1, -1, -1};              // 529
  int ExifYCbCrPositioning = -1;                                        // 531
  std::array<double, 6> ExifReferenceBlackWhite{-1, -1, -1, -1, -1, -1};   // 532
  std::string ExifCopyright;              // 33432, the rights-holder text
  int ExifRating = -1;                    // 18246
  std::string ExifXPTitle;                // 40091 (stored as UTF-16 in the file)
  std::string ExifXPComment;              // 40092
  std::string ExifXPAuthor;               // 40093
  std::string ExifXPKeywords;             // 40094
  std::string ExifXPSubject;              // 40095

  // EXIF sub-directory values (besides the tracked ones below).
  std::array<int, 2> ExifISOSpeedRatings{0, 0};  // 34855
  std::string ExifVersion;                        // 36864, e.g. "0220"
  std::string ExifDateTimeOriginal;               // 36867
  std::string ExifDateTimeDigitized;              // 36868
  std::string ExifSubsecTime;                     // 37520
  std::string ExifSubsecTimeOriginal;             // 37521
  std::string ExifSubsecTimeDigitized;            // 37522
  std::string ExifFlashpixVersion;                // 40960, e.g. "0100"
  std::string ExifRelatedSoundFile;               // 40964
  int ExifExposureMode = -1;                      // 41986
  int ExifWhiteBalance = -1;                      // 41987
  double ExifDigitalZoomRatio = -1;               // 41988
  int ExifFocalLengthIn35mmFilm = -1;             // 41989
  int ExifSceneCaptureType = -1;                  // 41990
  int ExifGainControl = -1;                       // 41991
  int ExifContrast = -1;                          // 41992
  int ExifSaturation = -1;                        // 41993
  int ExifSharpness = -1;                         // 41994
  int ExifSubjectDistanceRange = -1;              // 41996
  std::string ExifImageUniqueID;                  // 42016
  // 37510: the 8-byte character code ("UNICODE\0", "ASCII\0\0\0", ...) and the
  // comment text.
  std::string ExifUserCommentCode;
  std::string ExifUserComment;
  TIETagsHandler ExifMakerNote;  // 37500
  // Entries of the EXIF sub-directory that no field above holds (lens
  // model, serial numbers, time offsets...), and the Interoperability
  // directory (40965), kept whole.
  std::vector<TIEExifEntry> ExifOtherEntries;
  std::vector<TIEExifEntry> ExifInteropEntries;
  // What was left out of the block read because its lengths or offsets did
  // not hold ("the maker note"...), "" when nothing.
  std::string ExifDropped;

  // GPS sub-directory (tags 0..26 and 29).
  std::string GpsVersionID;        // 0, the four bytes as "2.2.0.0"; empty = no GPS directory
  std::string GpsLatitudeRef;      // 1
  std::array<double, 3> GpsLatitude{-1, -1, -1};  // 2 (degrees, minutes, seconds)
  std::string GpsLongitudeRef;     // 3
  std::array<double, 3> GpsLongitude{-1, -1, -1};  // 4
  std::string GpsAltitudeRef;      // 5, the byte as decimal text
  double GpsAltitude = -1;         // 6
  std::array<double, 3> GpsTimeStamp{-1, -1, -1};  // 7 (hour, minute, second)
  std::string GpsSatellites;       // 8
  std::string GpsStatus;           // 9
  std::string GpsMeasureMode;      // 10
  double GpsDOP = -1;              // 11
  std::string GpsSpeedRef;         // 12
  double GpsSpeed = -1;            // 13
  std::string GpsTrackRef;         // 14
  double GpsTrack = -1;            // 15
  std::string GpsImgDirectionRef;  // 16
  double GpsImgDirection = -1;     // 17
  std::string GpsMapDatum;         // 18
  std::string GpsDestLatitudeRef;  // 19
  std::array<double, 3> GpsDestLatitude{-1, -1, -1};  // 20
  std::string GpsDestLongitudeRef;  // 21
  std::array<double, 3> GpsDestLongitude{-1, -1, -1};  // 22
  std::string GpsDestBearingRef;   // 23
  double GpsDestBearing = -1;      // 24
  std::string GpsDestDistanceRef;  // 25
  double GpsDestDistance = -1;     // 26
  std::string GpsDateStamp;        // 29
  // GPS entries without a field above (27 GPSProcessingMethod, 28
  // GPSAreaInformation, 30 GPSDifferential, 31 GPSHPositioningError...).
  std::vector<TIEExifEntry> GpsOtherEntries;

  // ---- tracked values (getter = field name, setter keeps ExifTags)
  double ExifExposureTime() const { return exposureTime_; }
  void SetExifExposureTime(double v) { SetTracked(exposureTime_, v, kExifTagExposureTime); }
  double ExifFNumber() const { return fNumber_; }
  void SetExifFNumber(double v) { SetTracked(fNumber_, v, kExifTagFNumber); }
  int ExifExposureProgram() const { return exposureProgram_; }
  void SetExifExposureProgram(int v) { SetTracked(exposureProgram_, v, kExifTagExposureProgram); }
  double ExifCompressedBitsPerPixel() const { return compressedBitsPerPixel_; }
  void SetExifCompressedBitsPerPixel(double v) {
    SetTracked(compressedBitsPerPixel_, v, kExifTagCompressedBitsPerPixel);
  }
  double ExifShutterSpeedValue() const { return shutterSpeedValue_; }
  void SetExifShutterSpeedValue(double v) { SetSigned(shutterSpeedValue_, v, kExifTagShutterSpeedValue); }
  double ExifApertureValue() const { return apertureValue_; }
  void SetExifApertureValue(double v) { SetTracked(apertureValue_, v, kExifTagApertureValue); }
  double ExifBrightnessValue() const { return brightnessValue_; }
  void SetExifBrightnessValue(double v) { SetSigned(brightnessValue_, v, kExifTagBrightnessValue); }
  double ExifExposureBiasValue() const { return exposureBiasValue_; }
  void SetExifExposureBiasValue(double v) { SetSigned(exposureBiasValue_, v, kExifTagExposureBiasValue); }
  double ExifMaxApertureValue() const { return maxApertureValue_; }
  void SetExifMaxApertureValue(double v) { SetTracked(maxApertureValue_, v, kExifTagMaxApertureValue); }
  double ExifSubjectDistance() const { return subjectDistance_; }
  void SetExifSubjectDistance(double v) { SetTracked(subjectDistance_, v, kExifTagSubjectDistance); }
  int ExifMeteringMode() const { return meteringMode_; }
  void SetExifMeteringMode(int v) { SetTracked(meteringMode_, v, kExifTagMeteringMode); }
  int ExifLightSource() const { return lightSource_; }
  void SetExifLightSource(int v) { SetTracked(lightSource_, v, kExifTagLightSource); }
  int ExifFlash() const { return flash_; }
  void SetExifFlash(int v) { SetTracked(flash_, v, kExifTagFlash); }
  double ExifFocalLength() const { return focalLength_; }
  void SetExifFocalLength(double v) { SetTracked(focalLength_, v, kExifTagFocalLength); }
  int ExifColorSpace() const { return colorSpace_; }
  void SetExifColorSpace(int v) { SetTracked(colorSpace_, v, kExifTagColorSpace); }
  int ExifPixelXDimension() const { return pixelXDimension_; }
  void SetExifPixelXDimension(int v) { SetTracked(pixelXDimension_, v, kExifTagPixelXDimension); }
  int ExifPixelYDimension() const { return pixelYDimension_; }
  void SetExifPixelYDimension(int v) { SetTracked(pixelYDimension_, v, kExifTagPixelYDimension); }
  double ExifFocalPlaneXResolution() const { return focalPlaneXResolution_; }
  void SetExifFocalPlaneXResolution(double v) {
    SetTracked(focalPlaneXResolution_, v, kExifTagFocalPlaneXResolution);
  }
  double ExifFocalPlaneYResolution() const { return focalPlaneYResolution_; }
  void SetExifFocalPlaneYResolution(double v) {
    SetTracked(focalPlaneYResolution_, v, kExifTagFocalPlaneYResolution);
  }
  int ExifFocalPlaneResolutionUnit() const { return focalPlaneResolutionUnit_; }
  void SetExifFocalPlaneResolutionUnit(int v) {
    SetTracked(focalPlaneResolutionUnit_, v, kExifTagFocalPlaneResolutionUnit);
  }
  double ExifExposureIndex() const { return exposureIndex_; }
  void SetExifExposureIndex(double v) { SetTracked(exposureIndex_, v, kExifTagExposureIndex); }
  int ExifSensingMethod() const { return sensingMethod_; }
  void SetExifSensingMethod(int v) { SetTracked(sensingMethod_, v, kExifTagSensingMethod); }
  int ExifFileSource() const { return fileSource_; }
  void SetExifFileSource(int v) { SetTracked(fileSource_, v, kExifTagFileSource); }
  int ExifSceneType() const { return sceneType_; }
  void SetExifSceneType(int v) { SetTracked(sceneType_, v, kExifTagSceneType); }

  // The tags of the EXIF sub-directory that currently hold a value.
  const std::set<int>& ExifTags() const { return exifTags_; }
  bool HasExifTag(int tag) const { return exifTags_.count(tag) != 0; }
  // Makes a tracked value absent: removes the tag and sets the value to -1.
  void RemoveExifTag(int tag);

  // The EXIF values alone (every field of this class, ExifTags included).
  const TIEExifValues& ExifValues() const { return *this; }
  void AssignExifValues(const TIEExifValues& source) { *this = source; }

 protected:
  TIEExifValues() = default;
  TIEExifValues(const TIEExifValues&) = default;
  TIEExifValues& operator=(const TIEExifValues&) = default;
  TIEExifValues(TIEExifValues&&) = default;
  TIEExifValues& operator=(TIEExifValues&&) = default;
  ~TIEExifValues() = default;
  void ResetExifValues() { *this = TIEExifValues(); }

 private:
  template <class T>
  void SetTracked(T& field, T v, int tag) {
    field = v;
    if (v == T(-1))
      exifTags_.erase(tag);
    else
      exifTags_.insert(tag);
  }
  void SetSigned(double& field, double v, int tag) {
    field = v;
    exifTags_.insert(tag);
  }

  double exposureTime_ = -1;
  double fNumber_ = -1;
  int exposureProgram_ = -1;
  double compressedBitsPerPixel_ = -1;
  double shutterSpeedValue_ = -1;
  double apertureValue_ = -1;
  double brightnessValue_ = -1;
  double exposureBiasValue_ = -1;
  double maxApertureValue_ = -1;
  double subjectDistance_ = -1;
  int meteringMode_ = -1;
  int lightSource_ = -1;
  int flash_ = -1;
  double focalLength_ = -1;
  int colorSpace_ = -1;
  int pixelXDimension_ = -1;
  int pixelYDimension_ = -1;
  double focalPlaneXResolution_ = -1;
  double focalPlaneYResolution_ = -1;
  int focalPlaneResolutionUnit_ = -1;
  double exposureIndex_ = -1;
  int sensingMethod_ = -1;
  int fileSource_ = -1;
  int sceneType_ = -1;
  std::set<int> exifTags_;
};

// ---------------------------------------------------------------- the record

// Whether any GPS value is held (the GPS directory is then written, with
// GPSVersionID 2.2.0.0 when the file gave none).
bool IEHasGpsValues(const TIEExifValues& values);

class TIOParamsVals : public TIEExifValues {
 public:
  explicit TIOParamsVals(TImageIO* owner = nullptr);
  ~TIOParamsVals();
  // Not copyable by construction; copy with Assign (which keeps the owner).
  TIOParamsVals(const TIOParamsVals&) = delete;

  TImageIO* Owner() const { return owner_; }
  void SetOwner(TImageIO* owner) { owner_ = owner; }

  // ================= common
  int BitsPerSample = 8;    // bits per channel of the file image
  std::string FileName;     // file last loaded or saved
  int SamplesPerPixel = 3;  // channels of the file image
  int Width = 0, Height = 0;
  // DpiX/DpiY (private): the setters also set ExifXResolution/ExifYResolution
  // and notify the owner's viewer. The double forms truncate into the int
  // field and keep the exact value in the EXIF field.
  int DpiX() const { return dpiX_; }
  int DpiY() const { return dpiY_; }
  void SetDpiX(int v);
  void SetDpiY(int v);
  void SetDpiX(double v);
  void SetDpiY(double v);
  int FileType = 0;  // registry id; 0 = none
  // ImageIndex: also sets TiffPageIndex, DcxPageIndex, GifFrameIndex,
  // IcoImageIndex and CurImageIndex.
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int v);
  // ImageCount: also sets TiffImageCount, GifFrameCount, DcxPageCount and
  // IcoImageCount.
  int ImageCount() const { return imageCount_; }
  void SetImageCount(int v);
  // LoadThumbnail: also sets JpegLoadExifThumbnail.
  bool LoadThumbnail() const { return loadThumbnail_; }
  void SetLoadThumbnail(bool v);
  bool BmpNoFileHeader = false;  // the BMP data has no 14-byte file header
  // AutoOrient: also sets TiffAutoOrient and JpegAutoOrient.
  bool AutoOrient() const { return autoOrient_; }
  void SetAutoOrient(bool v);
  int StoredWidth = 0, StoredHeight = 0;  // full stored size when read scaled
  // Load-size hint. With both above 0 the caller needs a picture of at least
  // LoadMinWidth x LoadMinHeight and takes a smaller one than the stored image
  // when a reader can make it more cheaply (a camera RAW file's embedded
  // preview or half-size development); StoredWidth/StoredHeight then keep the
  // full size. 0 (the default): the full image.
  int LoadMinWidth = 0, LoadMinHeight = 0;
  // Sets TiffOrientation and ExifOrientation.
  void SetOrientation(int v);

  // ================= TIFF (FileType 1)
  uint8_t TiffCompression = 0;  // 0 none .. 10 Deflate (see FormatDescription)
  int TiffPageIndex = 0;
  int TiffSubImageIndex = -1;  // -1 = the page itself
  uint8_t TiffPhotometric = 2;
  int TiffPlanarConfig = 1;
  int TiffXPosition = 0, TiffYPosition = 0;
  int TiffTileIndex = -1;  // -1 = the whole page
  std::string TiffDocumentName, TiffImageDescription, TiffPageName;
  int TiffPageNumber = -1, TiffPageCount = -1;  // -1 = absent
  int TiffOrientation = 1;
  TTiffLzwDecompressProc TiffLzwDecompress = nullptr;  // null = global default
  TTiffLzwCompressProc TiffLzwCompress = nullptr;      // null = global default
  bool TiffAutoOrient = false;
  int TiffJpegQuality = 80;
  uint8_t TiffJpegColorSpace = 2;  // codes of JpegColorSpace
  int TiffDeflateLevel = 1;        // 0 fastest, 1 default, 2 maximum
  int TiffImageCount = 0;
  int TiffFillOrder = 1;
  uint8_t TiffByteOrder = 1;  // 1 "II", 0 "MM"

  // ================= DCX (FileType 19)
  int DcxPageIndex = 0;
  int DcxPageCount = 0;

  // ================= GIF (FileType 2)
  std::string GifVersion = "GIF89a";
  int GifFrameIndex = 0;
  int GifFrameLeft = 0, GifFrameTop = 0;
  int GifDelay = 0;  // 1/100 s
  bool GifHasTransparentColor = false;
  TRGB GifTransparentColor{0, 0, 0};
  bool GifInterlaced = false;
  int GifScreenWidth = 0, GifScreenHeight = 0;
  TRGB GifBackground{0, 0, 0};
  int GifAspectByte = 0;
  std::vector<std::string> GifComments;
  uint8_t GifDisposal = 2;
  TGifLzwDecompressProc GifLzwDecompress = nullptr;  // null = global default
  TGifLzwCompressProc GifLzwCompress = nullptr;      // null = global default
  int GifFrameCount = 0;

  // ================= JPEG (FileType 3)
  uint8_t JpegColorSpace = 2;  // 0 RGB, 1 gray, 2 YCbCr, 3 CMYK, 4 YCbCrK
  int JpegQuality = 80;
  uint8_t JpegDctMethod = 0;          // 0 integer slow, 1 integer fast, 2 float
  uint8_t JpegChromaSubsampling = 1;  // 0 = 2x1, 1 = 2x2, 2 = 1x1
  bool JpegOptimizeHuffman = false;
  int JpegSmoothing = 0;
  bool JpegProgressive = false;
  uint8_t JpegLoadScale = 1;  // 0 auto, 1 full, 2 half, 3 quarter, 4 eighth
  TIEMarkerList JpegMarkers;
  int JpegScaleUsed = 1;
  int JpegWarningCount = 0, JpegWarningCode = 0;
  bool JpegAutoOrient = false;
  bool JpegLoadExifThumbnail = false;

  // ================= JPEG 2000 (FileType 13, 14)
  uint8_t J2kColorSpace = 1;  // 0 gray, 1 RGB, 2 YCbCr
  double J2kRate = 1.0;       // 1.0 = lossless
  uint8_t J2kProgression = 0;  // 0 lrcp, 1 rlcp

  // ================= PCX (FileType 4), BMP (FileType 5)
  int PcxVersion = 5;
  uint8_t PcxCompression = 1;  // 0 none, 1 RLE
  uint8_t BmpVersion = 1;      // 0 Windows 1, 1 Windows 3, 2 OS/2 1, 3 OS/2 2
  uint8_t BmpCompression = 0;  // 0 none, 1 RLE
  bool BmpAlphaFromFourthByte = false;

  // ================= ICO, CUR (FileType 6, 7)
  int IcoImageIndex = 0;
  int IcoImageCount = 0;  // images in the last ICO or CUR file read
  TRGB IcoBackground{255, 255, 255};
  // Images to write; a pair of zeros ends the list.
  std::array<TIEIconSize, 16> IcoSizes{{{64, 64}}};
  std::array<int, 16> IcoBitCounts{8};
  int CurImageIndex = 0;
  int CurHotSpotX = 0, CurHotSpotY = 0;
  TRGB CurBackground{255, 255, 255};

  // ================= PNG (FileType 8)
  bool PngInterlaced = false;
  TRGB PngBackground{0, 0, 0};
  uint8_t PngFilter = 0;  // 0 none, 1 sub, 2 Paeth, 3 up, 4 average, 5 adaptive (libpng's choice per row)
  int PngCompression = 5;
  // zlib strategy: 0 libpng's choice, 1 default, 2 filtered, 3 Huffman only,
  // 4 RLE, 5 fixed codes.
  uint8_t PngStrategy = 0;
  std::vector<std::string> PngTextKeys, PngTextValues;

  // ================= DICOM (FileType 28)
  std::vector<TIEDicomTag> DicomTags;

  // ================= TGA (FileType 11)
  int TgaXOrigin = 0, TgaYOrigin = 0;
  bool TgaCompressed = true;
  std::string TgaDescriptor;
  std::string TgaAuthor;
  TIEDateTime TgaDate;  // the moment of the last reset
  std::string TgaImageName;
  TRGB TgaBackground{0, 0, 0};
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrayLevel = false;

  // ================= metadata lists
  TIEIPTCInfoList IptcRecords;
  // Image annotations (TIFF tag 32932), an opaque block; empty = none.
  std::vector<uint8_t> ImagingAnnotations;
  std::vector<std::string> PxmComments;
  // The EXIF values and ExifTags are inherited from TIEExifValues.
  TIEOwnedBitmap ExifThumbnail;

  // ================= camera RAW and HD Photo options (handed to their
  // decoders; not used by the conversions)
  // RawHalfSize: a load-size hint (LoadMinWidth/LoadMinHeight) may be met by
  // a half-size development. RawBrightness scales the developed image;
  // RawRedScale/RawBlueScale scale the red and blue white-balance factors;
  // RawQuickInterpolate picks bilinear demosaicing (off: AHD);
  // RawUseCameraWB / RawUseAutoWB choose the camera's or a computed white
  // balance (neither: daylight); RawFourColorRGB interpolates the two greens
  // apart; RawAutoAdjustColors stretches the brightness from the histogram.
  // RawGamma and RawExtraParams are not used: the output is sRGB-encoded and
  // no option text reaches the decoder.
  bool RawHalfSize = true;
  double RawGamma = 0.6;
  double RawBrightness = 1.0;
  double RawRedScale = 1.0;
  double RawBlueScale = 1.0;
  bool RawQuickInterpolate = true;
  bool RawUseAutoWB = false;
  bool RawUseCameraWB = true;
  bool RawFourColorRGB = false;
  bool RawAutoAdjustColors = false;
  std::string RawExtraParams;
  std::string RawCamera;  // camera name found by the RAW reader
  double HdpQuality = 0.9;
  bool HdpLossless = false;
  int HdpOverlap = 1;

  // ================= WMF and EMF (FileType 9, 10)
  // Resolution metafiles are drawn at; 0 = the file's own (an EMF's
  // reference device, 96 DPI for a WMF).
  int MetafileDpi = 0;

  // ================= tail
  int PsPaperWidth = 595, PsPaperHeight = 842;  // points (A4)
  uint8_t PsCompression = 1;
  std::string PsTitle = "No Title";
  int PdfPaperWidth = 595, PdfPaperHeight = 842;
  uint8_t PdfCompression = 2;
  std::string PdfTitle, PdfAuthor, PdfSubject, PdfKeywords, PdfCreator, PdfProducer;
  bool PsdLoadLayers = false;
  std::string XmpPacket;
  bool NativePixelFormat = false;
  // The palette found in the file (empty = none).
  std::vector<TRGB> ColorMap;
  int ColorMapCount() const { return int(ColorMap.size()); }
  void FreeColorMap() { ColorMap.clear(); }

  // ICC profiles, created (empty) on first access; the default profile loads
  // sRGB when it is created. EmbeddedIccProfile is the input profile: the one
  // found in or to be written to the file.
  TIEICC& EmbeddedIccProfile();
  TIEICC& OutputIccProfile();
  TIEICC& DefaultIccProfile();
  bool HasEmbeddedIccProfile() const { return inputIcc_.has_value(); }
  bool HasOutputIccProfile() const { return outputIcc_.has_value(); }
  bool HasDefaultIccProfile() const { return defaultIcc_.has_value(); }
  void FreeIccProfiles();

  // ================= operations
  // Restores every default: frees the colour map, clears FileName, clears the
  // EXIF block (ClearExif), IPTC, annotations, ICC profiles and every list,
  // sets DpiX/DpiY to the process default through the setters (so the EXIF
  // resolutions follow), TgaDate to now, and Width/Height to the size of the
  // owner's attached image when there is one (else they stay).
  void SetDefaults();
  // Clears the metadata only: IPTC, annotations, JPEG markers, the EXIF block
  // (ClearExif), GIF comments, DICOM tags, PNG texts, the three TIFF text
  // tags, the TGA strings, PxmComments, XmpPacket and the embedded ICC
  // profile.
  void ClearMetadata();
  // Every EXIF and GPS value to its absent value, ExifPresent false, ExifTags
  // empty, ExifThumbnail freed, and the first APP1 "Exif" entry removed from
  // JpegMarkers.
  void ClearExif();
  // Copies every field of source (deep copies of owned objects: colour map,
  // lists, markers, DICOM tags, IPTC, ICC profiles, the EXIF thumbnail); the
  // owner is kept and the resolution goes through the DpiX/DpiY setters (the
  // viewer is told), after which the EXIF resolutions get the source's exact
  // values again.
  void Assign(const TIOParamsVals& source);

  // "<name> (<first extension>)" from the registry row of FileType plus the
  // format's options, e.g. "TIFF Bitmap (TIF) LZW"; empty when FileType has no
  // row. A row without extensions gives just the name.
  std::string FormatDescription() const;

 private:
  TIOParamsVals& operator=(const TIOParamsVals&) = default;
  TIOParamsVals& operator=(TIOParamsVals&&) = default;
  void TakeOwnerSize();

  TImageIO* owner_ = nullptr;
  int dpiX_ = IEDefaultDpiX;
  int dpiY_ = IEDefaultDpiY;
  int imageIndex_ = 0;
  int imageCount_ = 0;
  bool loadThumbnail_ = false;
  bool autoOrient_ = false;
  std::optional<TIEICC> inputIcc_, outputIcc_, defaultIcc_;
};

}  // namespace lumora
