// TIEBitmap: the one in-memory raster every loader fills, every operation
// works on and every writer reads.
//
// Rows live in one of three places: a memory block (one 64-byte aligned block
// with rows bottom-up, or segments with rows top-down when one block cannot
// be had), a temporary file (row r at byte r * RowLen), or a legacy bitmap
// store (TBitmap, 1/8/24/32 bits per pixel). Rows are reached through
// ScanLine; on a file-backed image the pointer is valid until the next
// ScanLine call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/filebuffer.h"
#include "image/legacybitmap.h"
#include "image/stream.h"
#include "image/types.h"

namespace lumora {

class TIEBitmap;

// The abstract base every raster shares.
class TIEBaseBitmap {
 public:
  virtual ~TIEBaseBitmap() = default;
  virtual void* ScanLine(int row) = 0;
  virtual int BitCount() = 0;
  virtual int Height() = 0;
  virtual int Width() = 0;
  virtual TIEPixelFormat PixelFormat() = 0;
  virtual int RowLen() = 0;
  virtual uint8_t* PaletteBuffer() = 0;
  // Unchanged output for an index outside 0..PaletteLength-1.
  virtual void GetPaletteEntry(int index, TRGB& colour) = 0;
  // Ignored outside the range.
  virtual void SetPaletteEntry(int index, TRGB colour) = 0;
  virtual int PaletteLength() = 0;
  virtual bool Allocate(int width, int height, TIEPixelFormat format) = 0;
  virtual void Assign(TIEBaseBitmap* source) = 0;
  virtual void CopyPaletteTo(TIEBaseBitmap* target) = 0;
};

// Layout-independent display adjustments; stored by the raw stream form,
// ignored by conversions.
struct TIEDisplayAdjust {
  float values[4] = {0, 0, 0, 0};
  uint8_t flag = 0;
  int32_t contrast = 0;
};

class TIEBitmap : public TIEBaseBitmap {
 public:
  TIEBitmap();
  TIEBitmap(int width, int height, TIEPixelFormat format);
  ~TIEBitmap() override;
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  // ---- base interface
  void* ScanLine(int row) override;
  int BitCount() override;
  int Height() override;
  int Width() override;
  TIEPixelFormat PixelFormat() override;
  int RowLen() override;
  uint8_t* PaletteBuffer() override;
  void GetPaletteEntry(int index, TRGB& colour) override;
  void SetPaletteEntry(int index, TRGB colour) override;
  int PaletteLength() override;
  bool Allocate(int width, int height, TIEPixelFormat format) override;
  void Assign(TIEBaseBitmap* source) override;
  void CopyPaletteTo(TIEBaseBitmap* target) override;
  // Copies a legacy bitmap store (1/4/8/15/16/24/32 bits) into this bitmap.
  void Assign(TBitmap* source);

  // Convenience forms.
  uint8_t* Row(int row) { return static_cast<uint8_t*>(ScanLine(row)); }
  TRGB* Palette() { return reinterpret_cast<TRGB*>(PaletteBuffer()); }
  TRGB PaletteEntry(int index) {
    TRGB c{0, 0, 0};
    GetPaletteEntry(index, c);
    return c;
  }
  int ChannelCount();

  // ---- geometry and storage
  void FreeImage(bool freeAlpha = true);
  bool IsEmpty();
  int RowAlign() const { return rowAlign_; }
  void SetRowAlign(int bits);
  TIELocation Location() const { return location_; }
  // Moves the rows to another location (ChangeLocation); the result may fall
  // back to another location, so read Location() afterwards.
  void SetLocation(TIELocation location) { ChangeLocation(location); }
  void ChangeLocation(TIELocation location);
  void SetWidth(int width);
  void SetHeight(int height);
  // Canvas resize keeping the picture; align 0 = left/top, 1 = centre,
  // 2 = right/bottom. fill as for Fill.
  void Resize(int newWidth, int newHeight, double fill, int alphaFill, int horizontalAlign, int verticalAlign);

  // Per-bitmap threshold above which rows go to a temporary file.
  int64_t FileStorageThreshold() const { return fileStorageThreshold_; }
  void SetFileStorageThreshold(int64_t bytes) { fileStorageThreshold_ = bytes; }
  // Process-wide override of the threshold; -1 = not set.
  static int64_t DefaultFileStorageThreshold;
  // Physical memory of the machine in bytes (0 when unknown).
  static int64_t PhysicalMemory();
  // Test hook: largest single memory block the allocator may hand out
  // (-1 = no limit). Larger requests fail as if memory were exhausted, so the
  // segment and file fallbacks can be exercised.
  static int64_t MaxMemoryBlock;
  // Test hook: largest segment block (-1 = no limit).
  static int64_t MaxSegmentBlock;

  bool IsSegmented() const { return !segments_.empty(); }
  int SegmentCount() const { return int(segments_.size()); }
  uint8_t AllocationMethod() const { return allocationMethod_; }
  void SetAllocationMethod(uint8_t m) { allocationMethod_ = m; }
  // Message of the last failed legacy-store allocation ("" when none).
  const std::string& LastError() const { return lastError_; }

  // ---- legacy bitmap store
  // Moves the image to ieTBitmap and returns the store.
  TBitmap* VclBitmap();
  // Uses a caller's store without copying (borrowed).
  void WrapVclBitmap(TBitmap* bitmap, bool freeFirst);
  // Wraps a caller's memory block (ieMemory, borrowed). With invertedRows the
  // block's rows run top-down.
  void WrapMemoryBlock(void* block, int width, bool invertedRows, bool freeFirst, TIEPixelFormat format,
                       int height);

  // ---- rows: several rows mapped at once (file-backed rows stay valid until
  // released).
  void* GetRow(int row);
  void FreeRow(int row);
  void FreeAllRows();
  uint8_t Access() const { return access_; }
  // Changing the access releases the mapped row of a file-backed image, so
  // the next ScanLine maps it with the new access.
  void SetAccess(uint8_t access) {
    if (access != access_) FlushFileRow();
    access_ = access;
  }
  bool InvertedRows() const { return invertedRows_ != 0; }

  // ---- palette, alpha, flags
  TIEBitmap* AlphaChannel();  // created on demand (all 255)
  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  bool IsAlphaChannel() const { return isAlphaChannel_ != 0; }
  void RemoveAlphaChannel(bool merge = false, TColor background = clWhite);
  // Replaces the alpha channel with a copy of source (ie8g, same size).
  void SetAlphaChannel(TIEBitmap* source);
  bool Full() const { return full_ != 0; }
  void SetFull(bool full) { full_ = full ? 1 : 0; }
  // Recomputes Full for 8-bit data by scanning every sample.
  void SyncFull();
  uint8_t MonoConversion() const { return monoConversion_; }
  void SetMonoConversion(uint8_t v) { monoConversion_ = v; }
  int QuantizeColors() const { return quantizeColors_; }
  void SetQuantizeColors(int n) { quantizeColors_ = n; }
  double DisplayRangeMin() const { return displayRangeMin_; }
  double DisplayRangeMax() const { return displayRangeMax_; }
  void SetDisplayRange(double lo, double hi) {
    displayRangeMin_ = lo;
    displayRangeMax_ = hi;
  }
  TIEDisplayAdjust& DisplayAdjust() { return display_; }
  // True when every palette entry i is (i, i, i).
  bool IsGrayPalette();

  // ---- pixels (x, y from the top-left; no range checks)
  bool GetPixel1(int x, int y);  // true = white
  void SetPixel1(int x, int y, bool white);
  uint8_t GetPixel8(int x, int y);  // ie8p, ie8g
  void SetPixel8(int x, int y, uint8_t v);
  uint8_t GetAlpha(int x, int y);  // alpha channel, created on demand
  void SetAlpha(int x, int y, uint8_t v);
  uint16_t GetPixel16(int x, int y);
  void SetPixel16(int x, int y, uint16_t v);
  float GetPixelFloat(int x, int y);
  void SetPixelFloat(int x, int y, float v);
  TCMYK GetPixelCMYK(int x, int y);
  void SetPixelCMYK(int x, int y, TCMYK v);
  TRGB GetPixel24(int x, int y);
  void SetPixel24(int x, int y, TRGB v);
  TRGB48 GetPixel48(int x, int y);
  void SetPixel48(int x, int y, TRGB48 v);
  TCIELab GetPixelLab(int x, int y);
  void SetPixelLab(int x, int y, TCIELab v);
  TRGBA GetPixel32(int x, int y);
  void SetPixel32(int x, int y, TRGBA v);
  // Reads any format as a 24-bit colour.
  TRGB GetPixelAs24(int x, int y);

  // ---- filling and copying
  void Fill(double value);
  void FillRect(int x1, int y1, int x2, int y2, double value);  // inclusive
  void CopyRectangle(TIEBitmap* target, int sourceX, int sourceY, int width, int height, int targetX,
                     int targetY);
  // Copies the alpha rectangle keeping the larger alpha of the two per pixel.
  void CopyAlphaRectangle(TIEBitmap* target, int sourceX, int sourceY, int width, int height, int targetX,
                          int targetY);
  // As Assign, without the alpha channel and without RowAlign.
  void AssignPixels(TIEBitmap* source);
  // Hands the whole image (storage, alpha, file) to target and leaves this
  // bitmap empty.
  void MoveDataTo(TIEBitmap* target);

  // ---- pixel format conversion (a different format converts the rows)
  void ConvertTo(TIEPixelFormat format);
  void SetPixelFormat(TIEPixelFormat format) { ConvertTo(format); }

  // ---- raw stream form ("TIEBITMAPRAW")
  bool WriteRaw(bool toMemory, TStream& stream);
  bool ReadRaw(TStream& stream);

 private:
  struct AlphaTag {};
  TIEBitmap(AlphaTag, int width, TIELocation location, int height);

  void Init();
  void SetFormatTables(TIEPixelFormat format);
  int64_t ComputeRowLen(int width, int bitCount, int align) const;
  bool AllocateMemory(int64_t size);
  bool AllocateSegments();
  bool AllocateFileStore(int64_t size);
  bool AllocateLegacy(int64_t size);
  void ReleaseRows();
  void SyncFromLegacy();
  void* RowAddress(int row);  // memory, segments, legacy (not file)
  void FlushFileRow();
  void ConvertRows(TIEBitmap& source);
  void ConvertLegacy(TIEPixelFormat format);
  void ConvertToMono(TIEBitmap& source);
  void ConvertToPalette(TIEBitmap& source);
  void CopyRowsFrom(TIEBitmap& source);
  void ResizeKeep(int width, int height);

  // geometry
  int width_ = 0, height_ = 0;
  TIEPixelFormat format_ = ieNull;
  int bitCount_ = 0, channelCount_ = 0;
  int rowLen_ = 0;
  int rowAlign_ = 32;
  TIELocation location_ = ieFile;
  int64_t fileStorageThreshold_ = 0;

  // memory block
  void* rawBlock_ = nullptr;
  uint8_t* base_ = nullptr;
  // segments (rows top-down)
  std::vector<void*> segments_;
  int rowsPerSegment_ = 0;
  // temporary file
  std::unique_ptr<TIEFileBuffer> fileBuffer_;
  void* mappedRow_ = nullptr;  // the one ScanLine row of a file image
  int mappedRowIndex_ = -1;
  uint8_t mappedAccess_ = 0;
  std::vector<void*> multiRowAddr_;
  std::vector<int> multiRowIndex_;
  // legacy store
  TBitmap* vcl_ = nullptr;
  std::vector<uint8_t*> vclRows_;

  uint8_t invertedRows_ = 0;
  std::vector<uint8_t> palette_;  // 768 bytes for ie8p
  TIEBitmap* alpha_ = nullptr;
  uint8_t isAlphaChannel_ = 0;
  uint8_t full_ = 0;
  uint8_t access_ = 3;
  uint8_t monoConversion_ = 1;
  int quantizeColors_ = 256;
  double displayRangeMin_ = 0, displayRangeMax_ = 0;
  TIEDisplayAdjust display_;
  uint8_t externalTBitmap_ = 0;
  uint8_t externalMemory_ = 0;
  uint8_t allocationMethod_ = 2;
  uint8_t needsReallocation_ = 1;
  std::string lastError_;
};

}  // namespace lumora
