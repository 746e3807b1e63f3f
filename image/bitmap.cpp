// TIEBitmap storage: allocation and its location choice, rows, geometry,
// copying and the raw stream form. Pixel-format conversion is in convert.cpp.
#include "image/bitmap.h"

#include "image/limits.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "image/colorspace.h"

namespace lumora {

// Keeps an image's pixels in one of three stores: memory (one aligned block, or segments when that
// block cannot be had), a mapped file, or a TBitmap. Allocate picks memory or file by size and
// falls back to the other; ScanLine and GetRow hide the difference behind row addresses. Bulk
// operations set access_, walk the rows and call FlushFileRow before restoring it. Changes of
// shape or store fill a temporary bitmap and take over its buffers through MoveDataTo. While a
// TBitmap holds the pixels, SyncFromLegacy refreshes the cached geometry from it.
int64_t TIEBitmap::DefaultFileStorageThreshold = -1;
// A negative value means no limit. A block over MaxMemoryBlock is refused, which sends
// AllocateMemory on to segments; a segment over MaxSegmentBlock is refused too, which makes
// AllocateSegments try more and smaller ones.
int64_t TIEBitmap::MaxMemoryBlock = -1;
int64_t TIEBitmap::MaxSegmentBlock = -1;

namespace {

constexpr int64_t kHeapLimit = 0x100000;       // blocks below 1 MB come from the heap
constexpr int64_t kMinSegmentBytes = 0xA00000;  // 10 MB per segment beyond four segments
// Twelve characters with no terminating zero, so the tag has to be written and compared by length.
constexpr char kRawTag[12] = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};

// Allocation with the chosen method: 0 heap, 1 zero-filled, 2 heap below 1 MB
// and zero-filled above (or when the heap request fails).
void* AllocBlock(int64_t size, uint8_t method) {
  // The second test matters where size_t is narrower than 64 bits: the cast below would otherwise
  // cut the size and return a block that is too small.
  if (size <= 0 || uint64_t(size) > std::numeric_limits<size_t>::max()) return nullptr;
  if (TIEBitmap::MaxMemoryBlock >= 0 && size > TIEBitmap::MaxMemoryBlock) return nullptr;
  switch (method) {
    case 0: return std::malloc(size_t(size));
    case 1: return std::calloc(1, size_t(size));
    default:
      if (size < kHeapLimit) {
        if (void* p = std::malloc(size_t(size))) return p;
      }
      return std::calloc(1, size_t(size));
  }
}

// Segments are zero-filled whatever allocation method the bitmap uses.
void* AllocSegment(int64_t size) {
  if (size <= 0 || uint64_t(size) > std::numeric_limits<size_t>::max()) return nullptr;
  if (TIEBitmap::MaxSegmentBlock >= 0 && size > TIEBitmap::MaxSegmentBlock) return nullptr;
  return std::calloc(1, size_t(size));
}

// Copies count pixels of bpp bits from src (starting at pixel sx) to dst
// (starting at pixel dx).
void CopyPixels(const uint8_t* src, int sx, uint8_t* dst, int dx, int count, int bpp) {
  if (count <= 0) return;
  if (bpp >= 8) {
    const size_t bytes = size_t(bpp / 8);
    // Byte-sized pixels need no shifting, and memmove allows both ranges to lie in the same row.
    std::memmove(dst + size_t(dx) * bytes, src + size_t(sx) * bytes, size_t(count) * bytes);
    return;
  }
  // 1 bit per pixel
  if ((sx & 7) == 0 && (dx & 7) == 0) {
    // With both starts on a byte boundary the full bytes are copied at once and the rest bit by
    // bit, so the target pixels after the range keep their values. For 13 pixels that is one byte
    // and then five single bits.
    const int whole = count / 8;
    std::memmove(dst + dx / 8, src + sx / 8, size_t(whole));
    for (int i = whole * 8; i < count; ++i) {
      const int s = sx + i, d = dx + i;
      // The leftmost pixel is the highest bit: pixel 10 sits in byte 1 under the mask 0x80 >> 2 =
      // 0x20.
      const bool bit = (src[s >> 3] >> (7 - (s & 7))) & 1;
      if (bit)
        dst[d >> 3] |= uint8_t(0x80 >> (d & 7));
      else
        dst[d >> 3] &= uint8_t(~(0x80 >> (d & 7)));
    }
    return;
  }
  // The starts fall at arbitrary bit positions here, so each pixel is read and set on its own and
  // its neighbours in the target byte are left alone.
  for (int i = 0; i < count; ++i) {
    const int s = sx + i, d = dx + i;
    const bool bit = (src[s >> 3] >> (7 - (s & 7))) & 1;
    if (bit)
      dst[d >> 3] |= uint8_t(0x80 >> (d & 7));
    else
      dst[d >> 3] &= uint8_t(~(0x80 >> (d & 7)));
  }
}

}  // namespace

// ------------------------------------------------------------------ lifetime

int64_t TIEBitmap::PhysicalMemory() {
  // Returns 0 when the system does not tell. Init then uses a fixed threshold and AllocateLegacy
  // leaves out its memory check.
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return int64_t(pages) * int64_t(pageSize);
}

// Sets the size in bytes above which Allocate prefers a file. A class-wide default other than -1
// wins; otherwise it is the physical memory divided by 1.3, so a machine with 13 GB switches at 10
// GB, or 32 MB when the memory size is unknown.
void TIEBitmap::Init() {
  if (DefaultFileStorageThreshold != -1) {
    fileStorageThreshold_ = DefaultFileStorageThreshold;
  } else {
    const int64_t mem = PhysicalMemory();
    fileStorageThreshold_ = mem > 0 ? int64_t(double(mem) / 1.3) : 0x2000000;
  }
  fileBuffer_ = std::make_unique<TIEFileBuffer>();
}

TIEBitmap::TIEBitmap() { Init(); }

// A failed allocation is not reported by an exception here: the bitmap stays empty, which IsEmpty
// shows.
TIEBitmap::TIEBitmap(int width, int height, TIEPixelFormat format) {
  Init();
  Allocate(width, height, format);
}

// Builds the opacity plane of another bitmap: 8-bit gray, filled with 255. It is kept in memory
// when the owner lives in a TBitmap, so an alpha plane made here does not start out in the legacy
// store.
TIEBitmap::TIEBitmap(AlphaTag, int width, TIELocation location, int height) {
  Init();
  isAlphaChannel_ = 1;
  location_ = location == ieTBitmap ? ieMemory : location;
  Allocate(width, height, ie8g);
  Fill(255);
}

TIEBitmap::~TIEBitmap() {
  FreeImage(true);
  fileBuffer_.reset();
}

// ------------------------------------------------------------------ tables

void TIEBitmap::SetFormatTables(TIEPixelFormat format) {
  format_ = format;
  bitCount_ = IEBitsPerPixel[format];
  channelCount_ = IEChannelsPerPixel[format];
}

// Rounds a row up to the alignment, given in bits, and returns bytes. Five pixels of 24 bits are
// 120 bits; at 32-bit alignment (120 + 31) / 32 = 4 units, hence 16 bytes. An alignment that is
// not a positive multiple of 8 counts as 32. The sum is done in 64 bits, so the caller has to
// check that the result fits rowLen_.
int64_t TIEBitmap::ComputeRowLen(int width, int bitCount, int align) const {
  if (align < 8 || align % 8 != 0) align = 32;
  return ((int64_t(width) * bitCount + align - 1) / align) * (align / 8);
}

// The simple getters below synchronise first, because the owner of a wrapped TBitmap can resize it
// or change its format without telling this object.
int TIEBitmap::ChannelCount() {
  SyncFromLegacy();
  return channelCount_;
}
int TIEBitmap::BitCount() {
  SyncFromLegacy();
  return bitCount_;
}
int TIEBitmap::Width() {
  SyncFromLegacy();
  return width_;
}
int TIEBitmap::Height() {
  SyncFromLegacy();
  return height_;
}
TIEPixelFormat TIEBitmap::PixelFormat() {
  SyncFromLegacy();
  return format_;
}
int TIEBitmap::RowLen() {
  SyncFromLegacy();
  return rowLen_;
}

// A size alone does not make an image: SetWidth and SetHeight may record one before there are
// rows, and rowLen_ is still 0 then.
bool TIEBitmap::IsEmpty() {
  SyncFromLegacy();
  return width_ == 0 || height_ == 0 || rowLen_ == 0 || bitCount_ == 0;
}

// ------------------------------------------------------------------ palette

uint8_t* TIEBitmap::PaletteBuffer() { return palette_.empty() ? nullptr : palette_.data(); }

// The answer is 0 or 256. A palette is stored as 768 bytes or not at all, even when the source
// defined fewer colours.
int TIEBitmap::PaletteLength() {
  SyncFromLegacy();
  return palette_.empty() ? 0 : 256;
}

// An index outside the palette leaves colour as the caller had it.
void TIEBitmap::GetPaletteEntry(int index, TRGB& colour) {
  if (index < 0 || index >= PaletteLength()) return;
  std::memcpy(&colour, &palette_[size_t(index) * 3], 3);
}

void TIEBitmap::SetPaletteEntry(int index, TRGB colour) {
  if (index < 0 || index >= PaletteLength()) return;
  std::memcpy(&palette_[size_t(index) * 3], &colour, 3);
  // The TBitmap needs the entry as well: the next SyncFromLegacy reloads palette_ from it and
  // would undo a change made in palette_ alone.
  if (location_ == ieTBitmap && vcl_) vcl_->SetPaletteEntry(index, colour);
}

void TIEBitmap::CopyPaletteTo(TIEBaseBitmap* target) {
  // If either side has no palette the common length is 0 and nothing is copied.
  if (!target || target == this) return;
  const int n = std::min(PaletteLength(), target->PaletteLength());
  for (int i = 0; i < n; ++i) target->SetPaletteEntry(i, PaletteEntry(i));
}

// Tests for the identity ramp, entry i being (i, i, i). A bitmap without a palette also answers
// true, because the loop has nothing to reject.
bool TIEBitmap::IsGrayPalette() {
  const int n = PaletteLength();
  for (int i = 0; i < n; ++i) {
    const TRGB c = PaletteEntry(i);
    if (c.r != i || c.g != i || c.b != i) return false;
  }
  return true;
}

// ------------------------------------------------------------------ allocation

bool TIEBitmap::AllocateMemory(int64_t size) {
  // The extra 128 bytes leave room to round the start up to a multiple of 64, which moves it by 63
  // bytes at most. The pointer to free stays in rawBlock_; base_ is the aligned one and must not
  // be passed to free.
  void* raw = AllocBlock(size + 128, allocationMethod_);
  if (raw) {
    rawBlock_ = raw;
    base_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t(63));
    location_ = ieMemory;
    return true;
  }
  // No single block could be had, so the same rows are spread over several smaller ones. base_
  // stays null in that case, and RowAddress uses this to tell the two layouts apart.
  if (AllocateSegments()) {
    location_ = ieMemory;
    return true;
  }
  return false;
}

// Splits the image into k blocks of equal row count, starting with 4 and doubling k when one
// cannot be allocated. Ten rows in 4 segments give 3 rows each, the last segment being partly
// unused. It gives up once k reaches the height or when more than 4 segments would each fall below
// 10 MB.
bool TIEBitmap::AllocateSegments() {
  int64_t k = 4;
  while (true) {
    const int64_t s = (int64_t(height_) + k - 1) / k;
    const int64_t segBytes = s * int64_t(rowLen_);
    if (segBytes < kMinSegmentBytes && k > 4) return false;
    std::vector<void*> segs;
    bool ok = true;
    for (int64_t i = 0; i < k; ++i) {
      void* p = AllocSegment(segBytes);
      if (!p) {
        ok = false;
        break;
      }
      segs.push_back(p);
    }
    if (ok) {
      segments_ = std::move(segs);
      rowsPerSegment_ = int(s);
      return true;
    }
    // The blocks of a failed round are released before the next one, which needs the same total
    // again in smaller pieces.
    for (void* p : segs) std::free(p);
    k *= 2;
    if (k >= height_) return false;
  }
}

bool TIEBitmap::AllocateFileStore(int64_t size) {
  if (!fileBuffer_) fileBuffer_ = std::make_unique<TIEFileBuffer>();
  if (!fileBuffer_->AllocateFile("IMG", true, size)) {
    // The file buffer's message is kept as this bitmap's error, since a later fallback or Release
    // may touch the buffer.
    lastError_ = fileBuffer_->LastError();
    return false;
  }
  location_ = ieFile;
  return true;
}

// Puts the pixels into a TBitmap, an existing one if there is one. Formats it cannot hold raise an
// error that is caught below and ends up in lastError_. On success format_ may differ from the
// request, so callers that copy rows afterwards have to compare formats.
bool TIEBitmap::AllocateLegacy(int64_t size) {
  try {
    const int64_t mem = PhysicalMemory();
    if (mem > 0 && mem < size) throw EBitmapError("Not enough memory");
    switch (format_) {
      case ie32f:
        throw EBitmapError(
            "ie32f pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
      case ieCMYK:
        throw EBitmapError(
            "ieCMYK pixel format not allowed when Location=ieTBitmap. Please set TImageView.LegacyBitmap=false.");
      case ieRGB48:
        throw EBitmapError(
            "ieRGB48 pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
      case ieCIELab:
        throw EBitmapError(
            "ieCIELab pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
      default: break;
    }
    if (!vcl_) {
      vcl_ = new TBitmap();
      externalTBitmap_ = 0;
    }
    // Shrinking to one pixel before the format change leaves next to no old content to convert;
    // the real size is set once the format is right.
    vcl_->SetSize(1, 1);
    vcl_->SetPixelFormat(pfDevice);
    switch (format_) {
      case ie1g: vcl_->SetPixelFormat(pf1bit); break;
      case ie8p:
      case ie8g: vcl_->SetPixelFormat(pf8bit); break;
      case ie16g:
        // A TBitmap has no 16-bit gray, so the image becomes 8-bit gray. ChangeLocation and
        // AssignPixels notice the changed format and keep the high byte of each sample.
        vcl_->SetPixelFormat(pf8bit);
        SetFormatTables(ie8g);
        rowLen_ = int(ComputeRowLen(width_, bitCount_, 32));
        break;
      case ie32RGB: vcl_->SetPixelFormat(pf32bit); break;
      default: vcl_->SetPixelFormat(pf24bit); break;
    }
    vcl_->SetSize(width_, height_);
    // The gray ramp is what lets SyncFromLegacy recognise the bitmap as ie8g later; with other
    // entries it would be taken for ie8p.
    if (format_ == ie8g)
      for (int i = 0; i < 256; ++i) vcl_->SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
    if (format_ == ie8p) {
      palette_.resize(768);
      for (int i = 0; i < 256; ++i) vcl_->SetPaletteEntry(i, PaletteEntry(i));
    }
    // The TBitmap decides its own row padding, so the row length is taken from it and not from
    // rowAlign_.
    rowLen_ = vcl_->RowLen();
    vclRows_.resize(size_t(height_));
    for (int r = 0; r < height_; ++r) vclRows_[size_t(r)] = vcl_->ScanLine(r);
    location_ = ieTBitmap;
    return true;
  } catch (const std::exception& e) {
    lastError_ = e.what();
    // A wrapped TBitmap belongs to the caller and is left alone; one created here is deleted.
    if (vcl_ && !externalTBitmap_) {
      delete vcl_;
      vcl_ = nullptr;
    }
    vclRows_.clear();
    return false;
  }
}

// Gives the bitmap rows for the requested shape and returns false with an empty image if that
// fails, the reason being in lastError_ where one is known. An image that already has this shape
// is kept with its pixels, so callers must not expect cleared rows. Otherwise the old pixels and
// the alpha channel are gone afterwards, even on failure.
bool TIEBitmap::Allocate(int width, int height, TIEPixelFormat format) {
  SyncFromLegacy();
  if (!needsReallocation_ && width == width_ && height == height_ && format == format_ && !IsEmpty()) return true;

  lastError_.clear();
  // A wrapped TBitmap has to survive so that AllocateLegacy can resize it in place; FreeImage
  // would let go of it. The alpha channel is dropped here by hand for that reason.
  if (location_ == ieTBitmap && externalTBitmap_) {
    FlushFileRow();
    if (alpha_) {
      delete alpha_;
      alpha_ = nullptr;
    }
  } else {
    FreeImage(true);
  }

  // Resets size, format and palette together, so that IsEmpty holds after a refused request.
  auto fail = [&]() {
    width_ = height_ = rowLen_ = 0;
    SetFormatTables(ieNull);
    palette_.clear();
    return false;
  };
  if (width < 1 || height < 1 || format == ieNull || int(format) >= kPixelFormatCount) return fail();
  // Every reader and every operation allocates through here: an image
  // beyond the limits is refused before anything is allocated, and the
  // reason is kept for the load bracket to report.
  if (std::string why = IECheckImageSize(width, height); !why.empty()) {
    lastError_ = why;
    IENoteLimitRefusal(why);
    return fail();
  }
  width_ = width;
  height_ = height;
  SetFormatTables(format);
  if (format == ie8p) {
    // New palettes start black. The test for the size keeps an existing one, which can still be
    // there when a wrapped TBitmap skipped FreeImage.
    if (palette_.size() != 768) palette_.assign(768, 0);
  } else {
    palette_.clear();
  }
  const int64_t rowLen = ComputeRowLen(width, bitCount_, rowAlign_);
  // rowLen_ is an int, so a wider row is refused before the cast could cut it.
  if (rowLen <= 0 || rowLen > std::numeric_limits<int>::max()) return fail();
  rowLen_ = int(rowLen);
  const int64_t size = rowLen * int64_t(height);  // at most 2^31 * 2^31: fits in 64 bits

  // Location choice by size.
  if (location_ == ieFile && fileStorageThreshold_ > size) location_ = ieMemory;
  else if (location_ == ieMemory && fileStorageThreshold_ < size) location_ = ieFile;

  bool ok = false;
  switch (location_) {
    case ieFile:
      ok = AllocateFileStore(size);
      // The preferred store comes first and the other is the fallback; both methods set location_
      // to where the pixels really went. A TBitmap request has no fallback, because the caller
      // asked for that kind of object.
      if (!ok) ok = AllocateMemory(size);
      break;
    case ieMemory:
      ok = AllocateMemory(size);
      if (!ok) ok = AllocateFileStore(size);
      break;
    case ieTBitmap: ok = AllocateLegacy(size); break;
  }
  if (!ok) return fail();
  // The new rows have unknown or zero content, so the flag for an all-white image cannot stand.
  full_ = 0;
  needsReallocation_ = 0;
  return true;
}

// Ends the mapping of the single row that ScanLine keeps for a file store. Rows obtained from
// GetRow are not affected, and without a mapped row the call does nothing.
void TIEBitmap::FlushFileRow() {
  if (mappedRow_ && fileBuffer_) fileBuffer_->Unmap(mappedRow_);
  mappedRow_ = nullptr;
  mappedRowIndex_ = -1;
}

// Frees the pixels in whichever store holds them, leaving size, format, palette and alpha to the
// caller. Mappings must end before the file buffer is released. Blocks and TBitmaps marked as
// external are forgotten, not freed, and the marks are cleared so that the next store counts as
// owned.
void TIEBitmap::ReleaseRows() {
  FlushFileRow();
  FreeAllRows();
  if (rawBlock_ && !externalMemory_) std::free(rawBlock_);
  rawBlock_ = nullptr;
  base_ = nullptr;
  externalMemory_ = 0;
  invertedRows_ = 0;
  for (void* p : segments_) std::free(p);
  segments_.clear();
  rowsPerSegment_ = 0;
  if (fileBuffer_) fileBuffer_->Release();
  if (vcl_ && !externalTBitmap_) delete vcl_;
  vcl_ = nullptr;
  externalTBitmap_ = 0;
  vclRows_.clear();
}

void TIEBitmap::FreeImage(bool freeAlpha) {
  ReleaseRows();
  palette_.clear();
  width_ = height_ = rowLen_ = bitCount_ = channelCount_ = 0;
  format_ = ieNull;
  full_ = 0;
  // Without this, Allocate could take the next request of the same shape as already served.
  needsReallocation_ = 1;
  if (freeAlpha && alpha_) {
    delete alpha_;
    alpha_ = nullptr;
  }
}

// ------------------------------------------------------------------ legacy store

void TIEBitmap::SyncFromLegacy() {
  if (location_ != ieTBitmap || !vcl_) return;
  TIEPixelFormat f;
  switch (vcl_->PixelFormat()) {
    case pf1bit: f = ie1g; break;
    case pf8bit: {
      // Eight bits count as gray when all 256 entries form the ramp (i, i, i). An alpha channel is
      // gray whatever its palette says.
      bool gray = vcl_->PaletteEntries() == 256;
      for (int i = 0; gray && i < 256; ++i) {
        const TRGB c = vcl_->GetPaletteEntry(i);
        gray = c.r == i && c.g == i && c.b == i;
      }
      f = (isAlphaChannel_ || gray) ? ie8g : ie8p;
      break;
    }
    case pf32bit: f = ie32RGB; break;
    case pf24bit: f = ie24RGB; break;
    default:
      // Other depths are brought to 24 bits so the rows match the format.
      vcl_->SetPixelFormat(pf24bit);
      f = ie24RGB;
      break;
  }
  // The palette is reloaded on each call, before the test for changes, because an edited colour
  // alters neither the size nor the row addresses.
  if (f == ie8p) {
    palette_.resize(768);
    for (int i = 0; i < 256 && i < vcl_->PaletteEntries(); ++i) {
      const TRGB c = vcl_->GetPaletteEntry(i);
      std::memcpy(&palette_[size_t(i) * 3], &c, 3);
    }
  } else if (f != format_) {
    palette_.clear();
  }
  // The order of the tests matters: vclRows_[0] is read after the row count is known to match. A
  // different address of row 0 means the TBitmap has reallocated its pixels and the cached
  // addresses are stale.
  const bool changed = f != format_ || vcl_->Width() != width_ || vcl_->Height() != height_ ||
                       vclRows_.size() != size_t(vcl_->Height()) ||
                       (height_ > 0 && vclRows_[0] != vcl_->ScanLine(0));
  if (!changed) return;
  width_ = vcl_->Width();
  height_ = vcl_->Height();
  SetFormatTables(f);
  rowLen_ = vcl_->RowLen();
  vclRows_.resize(size_t(height_));
  for (int r = 0; r < height_; ++r) vclRows_[size_t(r)] = vcl_->ScanLine(r);
  // The alpha channel has to follow the new size, or the two planes would no longer cover the same
  // pixels.
  if (alpha_ && (alpha_->width_ != width_ || alpha_->height_ != height_)) alpha_->ResizeKeep(width_, height_);
}

// Moves the image into a TBitmap when it is elsewhere, which can reduce 16-bit gray to 8 bits.
// Returns null if that move fails; the image then stays where it was. The bitmap keeps its
// ownership of the result.
TBitmap* TIEBitmap::VclBitmap() {
  if (location_ != ieTBitmap) ChangeLocation(ieTBitmap);
  return location_ == ieTBitmap ? vcl_ : nullptr;
}

// Uses the caller's TBitmap as the store without copying it; the caller must keep it alive and
// free it later. With freeFirst false the alpha channel stays and is resized to the new picture if
// needed.
void TIEBitmap::WrapVclBitmap(TBitmap* bitmap, bool freeFirst) {
  if (!bitmap) return;
  if (freeFirst) FreeImage(true);
  else ReleaseRows();
  vcl_ = bitmap;
  // Set after the release above, which clears the mark. Without it ReleaseRows would delete the
  // caller's object.
  externalTBitmap_ = 1;
  location_ = ieTBitmap;
  // The null format and zero size make SyncFromLegacy see a change and load the geometry.
  format_ = ieNull;
  width_ = height_ = 0;
  vclRows_.clear();
  SyncFromLegacy();
  needsReallocation_ = 0;
}

// Uses the caller's memory as the pixel block; it is not freed here and must outlive its use. It
// has to hold height rows of the length given by rowAlign_. By default the bottom row comes first
// in the block; with invertedRows the top row does. On bad arguments the old pixels are already
// released when it returns.
void TIEBitmap::WrapMemoryBlock(void* block, int width, bool invertedRows, bool freeFirst, TIEPixelFormat format,
                                int height) {
  if (freeFirst) FreeImage(true);
  else ReleaseRows();
  if (!block || width < 1 || height < 1 || format == ieNull || int(format) >= kPixelFormatCount) return;
  width_ = width;
  height_ = height;
  SetFormatTables(format);
  rowLen_ = int(ComputeRowLen(width, bitCount_, rowAlign_));
  location_ = ieMemory;
  rawBlock_ = block;
  base_ = static_cast<uint8_t*>(block);
  externalMemory_ = 1;
  invertedRows_ = invertedRows ? 1 : 0;
  // A palette image starts with a black palette, so the caller sets the entries after wrapping.
  if (format == ie8p) palette_.assign(768, 0);
  else palette_.clear();
  full_ = 0;
  needsReallocation_ = 0;
}

// ------------------------------------------------------------------ rows

void* TIEBitmap::RowAddress(int row) {
  switch (location_) {
    case ieMemory:
      // A single block holds the rows bottom-up, as in a Windows DIB: with height 10, row 0 is at
      // 9 * rowLen_.
      if (base_) return base_ + size_t(rowLen_) * size_t(height_ - 1 - row);
      // Segments run top-down instead. With 3 rows per segment, row 7 is the second row of segment
      // 2 (7 / 3 = 2, 7 % 3 = 1).
      if (!segments_.empty())
        return static_cast<uint8_t*>(segments_[size_t(row / rowsPerSegment_)]) +
               size_t(row % rowsPerSegment_) * size_t(rowLen_);
      return nullptr;
    case ieTBitmap: return size_t(row) < vclRows_.size() ? vclRows_[size_t(row)] : nullptr;
    default: return nullptr;
  }
}

// Returns the address of a row, or null outside the image. In a file store one row is mapped at a
// time, so the pointer is good until ScanLine is asked for another row or FlushFileRow is called.
// Use GetRow when several rows are needed together.
void* TIEBitmap::ScanLine(int row) {
  SyncFromLegacy();
  if (row < 0 || row >= height_) return nullptr;
  if (invertedRows_) row = height_ - 1 - row;
  if (location_ != ieFile) return RowAddress(row);
  // The mapped row is reused only while the access is the same: a row mapped
  // read-only would not be written back.
  if (mappedRow_ && mappedRowIndex_ == row && mappedAccess_ == access_) return mappedRow_;
  FlushFileRow();
  mappedRow_ = fileBuffer_->Map(access_, rowLen_, int64_t(row) * rowLen_);
  mappedRowIndex_ = mappedRow_ ? row : -1;
  mappedAccess_ = access_;
  return mappedRow_;
}

// Like ScanLine, but each call on a file store makes a mapping of its own, so several rows can be
// held together. Every successful call there needs a FreeRow with the same row number. The other
// stores return the plain address and record nothing.
void* TIEBitmap::GetRow(int row) {
  SyncFromLegacy();
  if (row < 0 || row >= height_) return nullptr;
  int r = invertedRows_ ? height_ - 1 - row : row;
  if (location_ != ieFile) return RowAddress(r);
  // The single ScanLine row must not be mapped twice.
  if (mappedRowIndex_ == r) FlushFileRow();
  void* p = fileBuffer_->Map(access_, rowLen_, int64_t(r) * rowLen_);
  if (p) {
    multiRowAddr_.push_back(p);
    // The caller's number is stored, not the inverted one, because FreeRow is given the caller's
    // number.
    multiRowIndex_.push_back(row);
  }
  return p;
}

void TIEBitmap::FreeRow(int row) {
  // Searches from the newest entry, so a row fetched twice is given back once per call. For memory
  // and TBitmap stores the lists are empty and the call has no effect.
  for (size_t i = multiRowIndex_.size(); i-- > 0;) {
    if (multiRowIndex_[i] != row) continue;
    if (fileBuffer_) fileBuffer_->Unmap(multiRowAddr_[i]);
    multiRowAddr_.erase(multiRowAddr_.begin() + std::ptrdiff_t(i));
    multiRowIndex_.erase(multiRowIndex_.begin() + std::ptrdiff_t(i));
    return;
  }
}

void TIEBitmap::FreeAllRows() {
  while (!multiRowIndex_.empty()) FreeRow(multiRowIndex_.back());
}

// ------------------------------------------------------------------ geometry

void TIEBitmap::SetRowAlign(int bits) {
  if (bits < 8 || bits % 8 != 0 || bits == rowAlign_) return;
  if (IsEmpty()) {
    rowAlign_ = bits;
    needsReallocation_ = 1;
    return;
  }
  if (location_ == ieTBitmap) {
    // Legacy rows are always padded to 32 bits.
    needsReallocation_ = 1;
    return;
  }
  TIEBitmap tmp;
  tmp.rowAlign_ = bits;
  tmp.location_ = location_;
  tmp.fileStorageThreshold_ = fileStorageThreshold_;
  if (!tmp.Allocate(width_, height_, format_)) return;
  tmp.CopyRowsFrom(*this);
  tmp.palette_ = palette_;
  // The alpha channel is set aside because MoveDataTo frees the target's alpha and then overwrites
  // the pointer with the temporary's.
  TIEBitmap* alpha = alpha_;
  alpha_ = nullptr;
  tmp.MoveDataTo(this);
  alpha_ = alpha;
}

// Moves the pixels to another store by allocating there, copying and taking over the result. An
// empty bitmap just remembers the wish for the next Allocate. Allocate may still fall back from
// file to memory or the reverse, so location_ afterwards tells where the image really is.
void TIEBitmap::ChangeLocation(TIELocation location) {
  SyncFromLegacy();
  if (location == location_) return;
  if (IsEmpty()) {
    ReleaseRows();
    location_ = location;
    needsReallocation_ = 1;
    return;
  }
  TIEBitmap tmp;
  tmp.rowAlign_ = location == ieTBitmap ? 32 : rowAlign_;
  // With -1 no size lies below the threshold, and with the largest value none lies above it, so
  // Allocate does not overrule the requested location.
  tmp.location_ = location;
  // An explicit request is honoured whatever the size.
  tmp.fileStorageThreshold_ = location == ieFile ? -1 : std::numeric_limits<int64_t>::max();
  if (location == ieMemory) tmp.fileStorageThreshold_ = std::numeric_limits<int64_t>::max();
  // MoveDataTo copies this mark back, so the temporary must carry it or an alpha channel would
  // lose its role.
  tmp.isAlphaChannel_ = isAlphaChannel_;
  if (format_ == ie8p) tmp.palette_ = palette_;
  if (!tmp.Allocate(width_, height_, format_)) return;  // keep the image where it is
  // The palette is set after the allocation, because Allocate frees the temporary first and that
  // empties its palette.
  if (tmp.format_ == ie8p) {
    tmp.palette_ = palette_;
    if (tmp.vcl_)
      for (int i = 0; i < 256; ++i) tmp.vcl_->SetPaletteEntry(i, PaletteEntry(i));
  }
  if (tmp.format_ == format_) {
    tmp.CopyRowsFrom(*this);
  } else {
    // ie16g held as ie8g by the legacy store.
    for (int y = 0; y < height_; ++y) {
      const uint16_t* s = static_cast<const uint16_t*>(ScanLine(y));
      uint8_t* d = tmp.Row(y);
      for (int x = 0; x < width_; ++x) d[x] = uint8_t(s[x] >> 8);
    }
  }
  TIEBitmap* alpha = alpha_;
  alpha_ = nullptr;
  // The temporary's threshold was an extreme value for this one move; keeping it would bend the
  // store choice of later allocations.
  const int64_t threshold = fileStorageThreshold_;
  tmp.MoveDataTo(this);
  fileStorageThreshold_ = threshold;
  alpha_ = alpha;
  // The alpha channel follows between memory and file but stays put when the image goes into a
  // TBitmap.
  if (alpha_ && location_ != ieTBitmap) alpha_->ChangeLocation(location_);
}

// Copies the rows both bitmaps have, up to the shorter row length, without any conversion; the
// formats must already agree. Two file stores with equal row length and order are copied as one
// block, and a failure there falls through to the row loop.
void TIEBitmap::CopyRowsFrom(TIEBitmap& source) {
  const int rows = std::min(height_, source.Height());
  const size_t n = size_t(std::min(rowLen_, source.RowLen()));
  if (location_ == ieFile && source.location_ == ieFile && rowLen_ == source.rowLen_ && !invertedRows_ &&
      !source.invertedRows_) {
    // Both mapped rows are closed first, so no mapping is open over the data while the files are
    // copied.
    FlushFileRow();
    source.FlushFileRow();
    if (source.fileBuffer_->CopyTo(*fileBuffer_, int64_t(rows) * rowLen_, 0)) return;
  }
  const uint8_t saveT = access_, saveS = source.access_;
  access_ = iefWrite;
  source.access_ = iefRead;
  for (int r = 0; r < rows; ++r) {
    const void* s = source.ScanLine(r);
    void* d = ScanLine(r);
    if (s && d) std::memcpy(d, s, n);
  }
  // The last rows are unmapped while the copy's access modes are still in force, then the callers'
  // modes return.
  FlushFileRow();
  source.FlushFileRow();
  access_ = saveT;
  source.access_ = saveS;
}

// Changes the size with the picture held at the top left: new pixels get 0 and new alpha 255. An
// empty bitmap just records the size, with negative values taken as 0.
void TIEBitmap::ResizeKeep(int width, int height) {
  if (IsEmpty()) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    return;
  }
  Resize(width, height, 0, 255, 0, 0);
}

void TIEBitmap::SetWidth(int width) {
  if (IsEmpty() || location_ == ieTBitmap) {
    // The TBitmap does the resizing itself, and the sync afterwards fetches its new row addresses.
    if (location_ == ieTBitmap && vcl_) {
      vcl_->SetWidth(std::max(width, 0));
      if (alpha_) alpha_->ResizeKeep(width, height_);
      SyncFromLegacy();
    } else {
      width_ = width;
    }
    return;
  }
  ResizeKeep(width, height_);
}

void TIEBitmap::SetHeight(int height) {
  if (IsEmpty() || location_ == ieTBitmap) {
    if (location_ == ieTBitmap && vcl_) {
      vcl_->SetHeight(std::max(height, 0));
      if (alpha_) alpha_->ResizeKeep(width_, height);
      SyncFromLegacy();
    } else {
      height_ = height;
    }
    return;
  }
  ResizeKeep(width_, height);
}

// Changes the canvas, not the scale: the picture is cropped or surrounded by the fill value. An
// alignment of 0 keeps the left or top edge, 1 the centre, 2 the right or bottom edge. A size
// below 1 is ignored.
void TIEBitmap::Resize(int newWidth, int newHeight, double fill, int alphaFill, int horizontalAlign,
                       int verticalAlign) {
  if (IsEmpty() || newWidth < 1 || newHeight < 1) return;
  if (newWidth == width_ && newHeight == height_) return;
  if (alpha_) alpha_->Resize(newWidth, newHeight, alphaFill, 0, horizontalAlign, verticalAlign);

  // Offsets of the kept picture: in the source when shrinking, in the target
  // when growing.
  auto offset = [](int oldSize, int newSize, int align) {
    const int d = std::abs(newSize - oldSize);
    // From 100 to 60 pixels centred gives 40 / 2 = 20: copying starts at source pixel 20. From 60
    // to 100 the same 20 is the position in the target. Each axis is treated on its own, so one
    // may shrink while the other grows.
    return align == 1 ? d / 2 : align == 2 ? d : 0;
  };
  const int ox = offset(width_, newWidth, horizontalAlign);
  const int oy = offset(height_, newHeight, verticalAlign);
  const int sx = newWidth < width_ ? ox : 0, dx = newWidth > width_ ? ox : 0;
  const int sy = newHeight < height_ ? oy : 0, dy = newHeight > height_ ? oy : 0;
  const int w = std::min(width_, newWidth), h = std::min(height_, newHeight);

  TIEBitmap tmp;
  tmp.rowAlign_ = rowAlign_;
  tmp.location_ = location_ == ieTBitmap ? ieTBitmap : location_;
  tmp.fileStorageThreshold_ = fileStorageThreshold_;
  tmp.isAlphaChannel_ = isAlphaChannel_;
  if (!tmp.Allocate(newWidth, newHeight, format_)) return;
  // Set after Allocate, which clears the palette, and before Fill and the row copy write any
  // indices.
  if (format_ == ie8p) tmp.palette_ = palette_;
  if (tmp.vcl_ && format_ == ie8p)
    for (int i = 0; i < 256; ++i) tmp.vcl_->SetPaletteEntry(i, PaletteEntry(i));
  // When neither side grows, the copy covers the whole target and the fill would be wasted.
  if (newWidth > width_ || newHeight > height_) tmp.Fill(fill);
  const uint8_t saveS = access_;
  access_ = iefRead;
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = Row(sy + r);
    uint8_t* d = tmp.Row(dy + r);
    if (s && d) CopyPixels(s, sx, d, dx, w, bitCount_);
  }
  FlushFileRow();
  tmp.FlushFileRow();
  access_ = saveS;
  // An all-white picture stays so if nothing was added or if the added area was filled white too.
  // The row copy writes through plain pointers, so tmp.full_ still describes the fill.
  const bool full = full_ && (tmp.full_ || (newWidth <= width_ && newHeight <= height_));
  TIEBitmap* alpha = alpha_;
  alpha_ = nullptr;
  // These settings belong to this bitmap, and MoveDataTo would replace them with the temporary's
  // defaults.
  const uint8_t mono = monoConversion_;
  const int qc = quantizeColors_;
  tmp.MoveDataTo(this);
  alpha_ = alpha;
  monoConversion_ = mono;
  quantizeColors_ = qc;
  full_ = full ? 1 : 0;
}

// ------------------------------------------------------------------ alpha

TIEBitmap* TIEBitmap::AlphaChannel() {
  if (isAlphaChannel_) return nullptr;
  SyncFromLegacy();
  if (!alpha_) alpha_ = new TIEBitmap(AlphaTag{}, width_, location_, height_);
  return alpha_;
}

// Copies the source, so the caller keeps its bitmap; null removes the channel. Other formats are
// converted to 8-bit gray, which GetAlpha and the merge rely on.
void TIEBitmap::SetAlphaChannel(TIEBitmap* source) {
  if (isAlphaChannel_) return;
  if (!source) {
    RemoveAlphaChannel(false);
    return;
  }
  TIEBitmap* a = AlphaChannel();
  a->Assign(source);
  if (a->PixelFormat() != ie8g) a->ConvertTo(ie8g);
}

// Deletes the opacity plane. With merge set, a 24-bit image is first blended onto the background
// over the area both planes share; images in other formats lose the channel without blending.
void TIEBitmap::RemoveAlphaChannel(bool merge, TColor background) {
  if (!alpha_) return;
  if (merge && PixelFormat() == ie24RGB && !alpha_->IsEmpty()) {
    const TRGB bg = ColorToTRGB(background);
    const int h = std::min(height_, alpha_->Height());
    const int w = std::min(width_, alpha_->Width());
    std::vector<uint8_t> arow(size_t(std::max(w, 1)));
    for (int y = 0; y < h; ++y) {
      std::memcpy(arow.data(), alpha_->ScanLine(y), size_t(w));
      TRGB* p = static_cast<TRGB*>(ScanLine(y));
      for (int x = 0; x < w; ++x) {
        // The weight is alpha / 256 in integers, with 10 bits up here and 18 down below. A value
        // of 200 over 0 with alpha 128 gives 200 * 131072 >> 18 = 100. The largest product, 255 *
        // 255 * 1024, fits an int easily.
        const int a = arow[size_t(x)] << 10;
        p[x].b = uint8_t(bg.b + (((int(p[x].b) - bg.b) * a) >> 18));
        p[x].g = uint8_t(bg.g + (((int(p[x].g) - bg.g) * a) >> 18));
        p[x].r = uint8_t(bg.r + (((int(p[x].r) - bg.r) * a) >> 18));
      }
    }
    FlushFileRow();
  }
  delete alpha_;
  alpha_ = nullptr;
}

// Recomputes full_, which means that every colour byte is 255, by scanning until the first other
// value. The setters can clear the flag but not raise it, so this is needed after direct writes.
// Formats other than 8, 24 and 32 bits keep the flag they had.
void TIEBitmap::SyncFull() {
  if (IsEmpty()) {
    full_ = 0;
    return;
  }
  if (bitCount_ != 8 && format_ != ie24RGB && format_ != ie32RGB) return;
  const size_t n = size_t(width_) * size_t(bitCount_ / 8);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* p = Row(y);
    for (size_t i = 0; i < n; ++i) {
      // The fourth byte of a 32-bit pixel is not a colour and does not count.
      if (format_ == ie32RGB && (i & 3) == 3) continue;
      if (p[i] != 255) {
        full_ = 0;
        return;
      }
    }
  }
  full_ = 1;
}

// ------------------------------------------------------------------ pixels

bool TIEBitmap::GetPixel1(int x, int y) { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
void TIEBitmap::SetPixel1(int x, int y, bool white) {
  uint8_t& b = Row(y)[x >> 3];
  if (white) b |= uint8_t(0x80 >> (x & 7));
  else {
    b &= uint8_t(~(0x80 >> (x & 7)));
    // One pixel that is not white disproves full_; a white one proves nothing about the rest, so
    // the flag is not raised.
    full_ = 0;
  }
}
uint8_t TIEBitmap::GetPixel8(int x, int y) { return Row(y)[x]; }
void TIEBitmap::SetPixel8(int x, int y, uint8_t v) {
  Row(y)[x] = v;
  if (v != 255) full_ = 0;
}
uint8_t TIEBitmap::GetAlpha(int x, int y) {
  // Reading creates a missing alpha channel, filled with 255. The fallback of 255 serves bitmaps
  // that are alpha channels themselves.
  TIEBitmap* a = AlphaChannel();
  return a ? a->GetPixel8(x, y) : 255;
}
void TIEBitmap::SetAlpha(int x, int y, uint8_t v) {
  if (TIEBitmap* a = AlphaChannel()) a->SetPixel8(x, y, v);
}
uint16_t TIEBitmap::GetPixel16(int x, int y) {
  uint16_t v;
  // memcpy is used because a row is a plain byte array, and a 3- or 6-byte pixel may start at any
  // offset the type would not allow.
  std::memcpy(&v, Row(y) + size_t(x) * 2, 2);
  return v;
}
void TIEBitmap::SetPixel16(int x, int y, uint16_t v) {
  std::memcpy(Row(y) + size_t(x) * 2, &v, 2);
  if (v != 0xFFFF) full_ = 0;
}
float TIEBitmap::GetPixelFloat(int x, int y) {
  float v;
  std::memcpy(&v, Row(y) + size_t(x) * 4, 4);
  return v;
}
void TIEBitmap::SetPixelFloat(int x, int y, float v) {
  std::memcpy(Row(y) + size_t(x) * 4, &v, 4);
  if (v != 1.0f) full_ = 0;
}
TCMYK TIEBitmap::GetPixelCMYK(int x, int y) {
  TCMYK v;
  std::memcpy(&v, Row(y) + size_t(x) * 4, 4);
  return v;
}
void TIEBitmap::SetPixelCMYK(int x, int y, TCMYK v) {
  std::memcpy(Row(y) + size_t(x) * 4, &v, 4);
  if (!(v.c == 255 && v.m == 255 && v.y == 255 && v.k == 255)) full_ = 0;
}
TRGB TIEBitmap::GetPixel24(int x, int y) {
  TRGB v;
  std::memcpy(&v, Row(y) + size_t(x) * 3, 3);
  return v;
}
void TIEBitmap::SetPixel24(int x, int y, TRGB v) {
  std::memcpy(Row(y) + size_t(x) * 3, &v, 3);
  if (!(v.r == 255 && v.g == 255 && v.b == 255)) full_ = 0;
}
TRGB48 TIEBitmap::GetPixel48(int x, int y) {
  TRGB48 v;
  std::memcpy(&v, Row(y) + size_t(x) * 6, 6);
  return v;
}
void TIEBitmap::SetPixel48(int x, int y, TRGB48 v) {
  std::memcpy(Row(y) + size_t(x) * 6, &v, 6);
  if (!(v.r == 0xFFFF && v.g == 0xFFFF && v.b == 0xFFFF)) full_ = 0;
}
TCIELab TIEBitmap::GetPixelLab(int x, int y) {
  TCIELab v;
  std::memcpy(&v, Row(y) + size_t(x) * 3, 3);
  return v;
}
void TIEBitmap::SetPixelLab(int x, int y, TCIELab v) {
  std::memcpy(Row(y) + size_t(x) * 3, &v, 3);
  full_ = 0;
}
TRGBA TIEBitmap::GetPixel32(int x, int y) {
  TRGBA v;
  std::memcpy(&v, Row(y) + size_t(x) * 4, 4);
  return v;
}
void TIEBitmap::SetPixel32(int x, int y, TRGBA v) {
  std::memcpy(Row(y) + size_t(x) * 4, &v, 4);
  if (!(v.r == 255 && v.g == 255 && v.b == 255)) full_ = 0;
}

// Reads a pixel of any format as 8-bit RGB for display or comparison. 16-bit samples keep the high
// byte, so 0xABCD becomes 0xAB; a float of 0.5 gives int(127.5) = 127. The TRGB initialisers are
// in the order b, g, r.
TRGB TIEBitmap::GetPixelAs24(int x, int y) {
  switch (PixelFormat()) {
    case ie1g: {
      const uint8_t v = GetPixel1(x, y) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case ie8p: return PaletteEntry(GetPixel8(x, y));
    case ie8g: {
      const uint8_t v = GetPixel8(x, y);
      return TRGB{v, v, v};
    }
    case ie16g: {
      const uint8_t v = uint8_t(GetPixel16(x, y) >> 8);
      return TRGB{v, v, v};
    }
    case ie24RGB: return GetPixel24(x, y);
    case ie32f: {
      const uint8_t v = uint8_t(int(GetPixelFloat(x, y) * 255));
      return TRGB{v, v, v};
    }
    case ieCMYK: return IECMYK2RGB(GetPixelCMYK(x, y));
    case ieRGB48: {
      const TRGB48 p = GetPixel48(x, y);
      return TRGB{uint8_t(p.b >> 8), uint8_t(p.g >> 8), uint8_t(p.r >> 8)};
    }
    case ieCIELab: return IELab2RGB(GetPixelLab(x, y));
    case ie32RGB: {
      const TRGBA p = GetPixel32(x, y);
      return TRGB{p.b, p.g, p.r};
    }
    default: return TRGB{0, 0, 0};
  }
}

// ------------------------------------------------------------------ filling

namespace {
// Builds one row's worth of pixel bytes for a fill value. Returns false for
// formats that keep some bytes (ie32RGB), which are then written pixel by pixel.
void FillPattern(TIEPixelFormat format, double value, std::vector<uint8_t>& pixel, bool& full) {
  full = false;
  pixel.clear();
  switch (format) {
    case ie1g:
      // One byte stands for eight equal pixels here, while the other formats store a single pixel.
      full = value != 0;
      pixel.push_back(value != 0 ? 255 : 0);
      break;
    case ie8p:
    case ie8g: {
      const uint8_t v = uint8_t(int64_t(value));
      full = v == 255;
      pixel.push_back(v);
      break;
    }
    case ie16g: {
      const uint16_t v = uint16_t(int64_t(value));
      full = v == 0xFFFF;
      pixel.resize(2);
      std::memcpy(pixel.data(), &v, 2);
      break;
    }
    case ie32f: {
      const float v = float(value);
      full = v == 1.0f;
      pixel.resize(4);
      std::memcpy(pixel.data(), &v, 4);
      break;
    }
    case ie24RGB:
    case ie32RGB: {
      const TRGB c = ColorToTRGB(TColor(int64_t(value)));
      full = c.r == 255 && c.g == 255 && c.b == 255;
      // Just the three colour bytes, for 32-bit pixels as well; FillRect leaves their fourth byte
      // as it was.
      pixel = {c.b, c.g, c.r};
      break;
    }
    case ieCMYK: {
      const TRGB c = ColorToTRGB(TColor(int64_t(value)));
      full = c.r == 255 && c.g == 255 && c.b == 255;
      const TCMYK k = IERGB2CMYK(c);
      pixel = {k.c, k.m, k.y, k.k};
      break;
    }
    case ieRGB48: {
      const TRGB c = ColorToTRGB(TColor(int64_t(value)));
      full = c.r == 255 && c.g == 255 && c.b == 255;
      // 257 spreads 8 bits over the whole 16-bit range: 255 * 257 = 65535.
      const TRGB48 w{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
      pixel.resize(6);
      std::memcpy(pixel.data(), &w, 6);
      break;
    }
    case ieCIELab: {
      const TRGB c = ColorToTRGB(TColor(int64_t(value)));
      full = c.r == 255 && c.g == 255 && c.b == 255;
      const TCIELab l = IERGB2Lab(c);
      pixel.resize(3);
      std::memcpy(pixel.data(), &l, 3);
      break;
    }
    default: break;
  }
}
}  // namespace

// Fills the image and then sets full_ from the value. FillRect can clear the flag but not set it,
// as it may cover just part of the picture. The meaning of value depends on the format: a gray
// level, a palette index, a float or a TColor.
void TIEBitmap::Fill(double value) {
  if (IsEmpty()) return;
  FillRect(0, 0, width_ - 1, height_ - 1, value);
  std::vector<uint8_t> pixel;
  bool full;
  FillPattern(format_, value, pixel, full);
  full_ = full ? 1 : 0;
}

void TIEBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  if (IsEmpty()) return;
  // The corners are inclusive and may come in either order; they are put in order before clipping,
  // as the tests after it rely on x1 <= x2.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (x1 > x2 || y1 > y2) return;
  std::vector<uint8_t> pixel;
  bool full;
  FillPattern(format_, value, pixel, full);
  if (!full) full_ = 0;
  const int n = x2 - x1 + 1;
  // 32-bit images are excluded because their fourth byte must survive, so their rows cannot be
  // overwritten as a whole.
  const bool wholeRow = x1 == 0 && x2 == width_ - 1 && format_ != ie32RGB;
  // The row is built once and copied to every row.
  std::vector<uint8_t> row;
  if (format_ == ie1g) {
    row.assign(size_t(rowLen_), pixel[0]);
  } else if (format_ != ie32RGB) {
    const size_t bpp = pixel.size();
    // A whole row includes the padding, which is filled with zeros; a partial one holds exactly
    // the n pixels.
    row.resize(wholeRow ? size_t(rowLen_) : size_t(n) * bpp, 0);
    for (int i = 0; i < n; ++i) std::memcpy(&row[size_t(i) * bpp], pixel.data(), bpp);
  }
  const uint8_t saveA = access_;
  // Write-only access is set for rows that are replaced completely. A partial fill keeps the
  // current mode, since the rest of the row has to remain.
  if (wholeRow) access_ = iefWrite;
  for (int y = y1; y <= y2; ++y) {
    uint8_t* p = Row(y);
    if (!p) continue;
    if (format_ == ie1g) {
      if (wholeRow) std::memcpy(p, row.data(), size_t(rowLen_));
      else CopyPixels(row.data(), 0, p, x1, n, 1);
    } else if (format_ == ie32RGB) {
      for (int x = x1; x <= x2; ++x) std::memcpy(p + size_t(x) * 4, pixel.data(), 3);
    } else if (wholeRow) {
      std::memcpy(p, row.data(), size_t(rowLen_));
    } else {
      std::memcpy(p + size_t(x1) * pixel.size(), row.data(), row.size());
    }
  }
  FlushFileRow();
  access_ = saveA;
}

// ------------------------------------------------------------------ copying

void TIEBitmap::CopyRectangle(TIEBitmap* target, int sourceX, int sourceY, int width, int height, int targetX,
                              int targetY) {
  if (!target || target == this || IsEmpty() || target->IsEmpty()) return;
  // A negative target moves the source start by the same amount: source 10, width 8, target -3
  // becomes source 13, width 5, target 0. The same is done for a negative source below, and then
  // the far edges are cut.
  if (targetX < 0) {
    sourceX -= targetX;
    width += targetX;
    targetX = 0;
  }
  if (targetY < 0) {
    sourceY -= targetY;
    height += targetY;
    targetY = 0;
  }
  if (sourceX < 0) {
    targetX -= sourceX;
    width += sourceX;
    sourceX = 0;
  }
  if (sourceY < 0) {
    targetY -= sourceY;
    height += sourceY;
    sourceY = 0;
  }
  width = std::min({width, width_ - sourceX, target->Width() - targetX});
  height = std::min({height, height_ - sourceY, target->Height() - targetY});
  if (width <= 0 || height <= 0) return;

  const TIEPixelFormat sf = format_, tf = target->PixelFormat();
  int bytes = 0;
  if (sf == tf) {
    switch (sf) {
      case ie8p:
      case ie8g: bytes = 1; break;
      case ie16g: bytes = 2; break;
      case ie24RGB:
      case ieCIELab: bytes = 3; break;
      case ie32f:
      case ieCMYK:
      case ie32RGB: bytes = 4; break;
      case ieRGB48: bytes = 6; break;
      default: break;
    }
  }
  const bool bits = sf == ie1g && tf == ie1g;
  const bool bitsTo24 = sf == ie1g && tf == ie24RGB;
  if (!bytes && !bits && !bitsTo24) return;
  for (int y = 0; y < height; ++y) {
    // GetRow gives the source row a mapping of its own, which FreeRow ends below under the same
    // number.
    const uint8_t* s = static_cast<const uint8_t*>(GetRow(sourceY + y));
    uint8_t* d = target->Row(targetY + y);
    if (s && d) {
      if (bits) {
        CopyPixels(s, sourceX, d, targetX, width, 1);
      } else if (bitsTo24) {
        for (int x = 0; x < width; ++x) {
          const int sx = sourceX + x;
          const uint8_t v = ((s[sx >> 3] >> (7 - (sx & 7))) & 1) ? 255 : 0;
          std::memset(d + size_t(targetX + x) * 3, v, 3);
        }
      } else {
        std::memcpy(d + size_t(targetX) * size_t(bytes), s + size_t(sourceX) * size_t(bytes),
                    size_t(width) * size_t(bytes));
      }
    }
    FreeRow(sourceY + y);
  }
  target->FlushFileRow();
  // The target is not scanned for white again, so the flag falls back to the cautious value.
  target->full_ = 0;
}

// Merges the opacity of a rectangle, clipped as in CopyRectangle but against the alpha planes.
// Channels that do not exist are created opaque first, so a missing one on either side leads to
// 255 in the copied area.
void TIEBitmap::CopyAlphaRectangle(TIEBitmap* target, int sourceX, int sourceY, int width, int height,
                                   int targetX, int targetY) {
  if (!target || target == this) return;
  TIEBitmap* sa = AlphaChannel();
  TIEBitmap* ta = target->AlphaChannel();
  if (!sa || !ta || sa->IsEmpty() || ta->IsEmpty()) return;
  if (targetX < 0) {
    sourceX -= targetX;
    width += targetX;
    targetX = 0;
  }
  if (targetY < 0) {
    sourceY -= targetY;
    height += targetY;
    targetY = 0;
  }
  if (sourceX < 0) {
    targetX -= sourceX;
    width += sourceX;
    sourceX = 0;
  }
  if (sourceY < 0) {
    targetY -= sourceY;
    height += sourceY;
    sourceY = 0;
  }
  width = std::min({width, sa->Width() - sourceX, ta->Width() - targetX});
  height = std::min({height, sa->Height() - sourceY, ta->Height() - targetY});
  if (width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(sa->GetRow(sourceY + y));
    uint8_t* d = ta->Row(targetY + y);
    // The larger value wins, so a transparent source pixel does not punch a hole into a target
    // that is already opaque.
    if (s && d)
      for (int x = 0; x < width; ++x) d[targetX + x] = std::max(d[targetX + x], s[sourceX + x]);
    sa->FreeRow(sourceY + y);
  }
  ta->FlushFileRow();
  ta->full_ = 0;
}

// Makes this a full copy, with row alignment, palette and alpha. Sources that are not a TIEBitmap
// are ignored. An empty source empties this bitmap too, unless it lives in a TBitmap.
void TIEBitmap::Assign(TIEBaseBitmap* source) {
  auto* src = dynamic_cast<TIEBitmap*>(source);
  if (!src || src == this) return;
  if (src->IsEmpty()) {
    if (location_ != ieTBitmap) FreeImage(true);
    return;
  }
  if (rowAlign_ != src->rowAlign_) {
    rowAlign_ = src->rowAlign_;
    // Allocate would keep rows of the same shape, so a new alignment has to be forced through.
    needsReallocation_ = 1;
  }
  AssignPixels(src);
  if (IsEmpty()) return;
  full_ = src->full_;
  // Looks at the member and not at AlphaChannel(), which would create a channel in the source.
  if (src->alpha_ && !isAlphaChannel_) {
    AlphaChannel()->AssignPixels(src->alpha_);
    alpha_->full_ = src->alpha_->full_;
  } else {
    RemoveAlphaChannel(false);
  }
}

// Copies pixels, palette and conversion settings, but not the alpha channel; Assign uses it for
// the image and the alpha plane alike.
void TIEBitmap::AssignPixels(TIEBitmap* src) {
  if (!src || src == this || src->IsEmpty()) return;
  if (!Allocate(src->Width(), src->Height(), src->PixelFormat())) return;
  if (format_ != src->format_) {
    // The legacy store holds ie16g as ie8g.
    for (int y = 0; y < height_; ++y) {
      const uint16_t* s = static_cast<const uint16_t*>(src->ScanLine(y));
      uint8_t* d = Row(y);
      for (int x = 0; x < width_; ++x) d[x] = uint8_t(s[x] >> 8);
    }
    src->FlushFileRow();
  } else {
    CopyRowsFrom(*src);
  }
  if (src->PaletteLength() && PaletteLength()) {
    // SetPaletteEntry and not a plain copy, because it also updates the TBitmap when that is the
    // store.
    for (int i = 0; i < 256; ++i) SetPaletteEntry(i, src->PaletteEntry(i));
  }
  full_ = src->full_;
  quantizeColors_ = src->quantizeColors_;
  monoConversion_ = src->monoConversion_;
}

// Copies a TBitmap and drops the alpha channel. In the legacy store the object is copied whole if
// its depth is 1, 24 or 32 bits; otherwise the rows are read one by one and unpacked into the
// nearest format.
void TIEBitmap::Assign(TBitmap* source) {
  if (!source) return;
  if (location_ == ieTBitmap) {
    if (!vcl_) {
      vcl_ = new TBitmap();
      externalTBitmap_ = 0;
    }
    TVclPixelFormat pf = source->PixelFormat();
    // Other depths take a detour: a temporary in memory unpacks them and converts to 24 bits, this
    // bitmap receives the copy while in memory, and the result goes back into a TBitmap.
    if (pf != pf1bit && pf != pf24bit && pf != pf32bit) {
      TIEBitmap tmp;
      tmp.location_ = ieMemory;
      tmp.fileStorageThreshold_ = std::numeric_limits<int64_t>::max();
      tmp.Assign(source);
      tmp.ConvertTo(ie24RGB);
      ChangeLocation(ieMemory);
      Assign(static_cast<TIEBaseBitmap*>(&tmp));
      ChangeLocation(ieTBitmap);
      return;
    }
    RemoveAlphaChannel(false);
    *vcl_ = *source;
    // A null format makes the sync that follows count as a change and reload everything.
    format_ = ieNull;
    SyncFromLegacy();
    return;
  }
  TBitmap& s = *source;
  const int w = s.Width(), h = s.Height();
  TIEPixelFormat f = ie24RGB;
  switch (s.PixelFormat()) {
    // A 1-bit bitmap with colours of its own would lose them as ie1g, so it becomes a palette
    // image with the indices 0 and 1.
    case pf1bit: f = s.IsMonochrome() ? ie1g : ie8p; break;
    case pf4bit:
    case pf8bit: f = ie8p; break;
    case pf32bit: f = ie32RGB; break;
    default: f = ie24RGB; break;
  }
  RemoveAlphaChannel(false);
  if (!Allocate(w, h, f)) return;
  if (f == ie8p) {
    std::fill(palette_.begin(), palette_.end(), 0);
    for (int i = 0; i < s.PaletteEntries() && i < 256; ++i) SetPaletteEntry(i, s.GetPaletteEntry(i));
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = s.ScanLine(y);
    uint8_t* d = Row(y);
    switch (s.PixelFormat()) {
      case pf1bit:
        if (f == ie1g) std::memcpy(d, src, size_t(std::min(rowLen_, s.RowLen())));
        else
          for (int x = 0; x < w; ++x) d[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case pf4bit:
        // Two pixels share a byte and the left one is in the high half: 0x3A holds index 3, then
        // 10.
        for (int x = 0; x < w; ++x) d[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        break;
      case pf8bit: std::memcpy(d, src, size_t(w)); break;
      case pf15bit:
        for (int x = 0; x < w; ++x) {
          const uint16_t v = uint16_t(src[2 * x] | (src[2 * x + 1] << 8));
          // Five bits per colour, red on top. The value is shifted up to 8 bits with the low ones
          // left at zero, so 31 becomes 248.
          d[3 * x + 2] = uint8_t(((v >> 10) & 31) << 3);
          d[3 * x + 1] = uint8_t(((v >> 5) & 31) << 3);
          d[3 * x + 0] = uint8_t((v & 31) << 3);
        }
        break;
      case pf16bit:
        for (int x = 0; x < w; ++x) {
          const uint16_t v = uint16_t(src[2 * x] | (src[2 * x + 1] << 8));
          d[3 * x + 2] = uint8_t((v >> 11) << 3);
          // Green has six bits in this layout, so it is shifted by 2 where red and blue are
          // shifted by 3.
          d[3 * x + 1] = uint8_t(((v >> 5) & 63) << 2);
          d[3 * x + 0] = uint8_t((v & 31) << 3);
        }
        break;
      case pf32bit: std::memcpy(d, src, size_t(w) * 4); break;
      default: std::memcpy(d, src, size_t(w) * 3); break;
    }
  }
  FlushFileRow();
}

// Hands every buffer and setting to target without copying pixels. What target held before is
// freed, its alpha channel included, so callers who want to keep that must take it out first.
// Fields added to the class belong in both halves of this method.
void TIEBitmap::MoveDataTo(TIEBitmap* target) {
  if (!target || target == this) return;
  target->FreeImage(true);
  target->fileBuffer_.reset();
  target->width_ = width_;
  target->height_ = height_;
  target->format_ = format_;
  target->bitCount_ = bitCount_;
  target->channelCount_ = channelCount_;
  target->rowLen_ = rowLen_;
  target->rowAlign_ = rowAlign_;
  target->location_ = location_;
  target->fileStorageThreshold_ = fileStorageThreshold_;
  target->rawBlock_ = rawBlock_;
  target->base_ = base_;
  target->segments_ = std::move(segments_);
  target->rowsPerSegment_ = rowsPerSegment_;
  // The file buffer moves together with its open mappings, so rows mapped before the move stay
  // usable and are unmapped through the right buffer.
  target->fileBuffer_ = std::move(fileBuffer_);
  target->mappedRow_ = mappedRow_;
  target->mappedRowIndex_ = mappedRowIndex_;
  target->mappedAccess_ = mappedAccess_;
  target->multiRowAddr_ = std::move(multiRowAddr_);
  target->multiRowIndex_ = std::move(multiRowIndex_);
  target->vcl_ = vcl_;
  target->vclRows_ = std::move(vclRows_);
  target->invertedRows_ = invertedRows_;
  target->palette_ = std::move(palette_);
  target->alpha_ = alpha_;
  target->isAlphaChannel_ = isAlphaChannel_;
  target->full_ = full_;
  target->access_ = access_;
  target->monoConversion_ = monoConversion_;
  target->quantizeColors_ = quantizeColors_;
  target->displayRangeMin_ = displayRangeMin_;
  target->displayRangeMax_ = displayRangeMax_;
  target->display_ = display_;
  target->externalTBitmap_ = externalTBitmap_;
  target->externalMemory_ = externalMemory_;
  target->allocationMethod_ = allocationMethod_;
  target->needsReallocation_ = needsReallocation_;

  // This bitmap is left empty, with fresh lists and a new file buffer.
  rawBlock_ = nullptr;
  base_ = nullptr;
  segments_.clear();
  rowsPerSegment_ = 0;
  fileBuffer_ = std::make_unique<TIEFileBuffer>();
  mappedRow_ = nullptr;
  mappedRowIndex_ = -1;
  multiRowAddr_.clear();
  multiRowIndex_.clear();
  vcl_ = nullptr;
  vclRows_.clear();
  invertedRows_ = 0;
  palette_.clear();
  alpha_ = nullptr;
  externalTBitmap_ = 0;
  externalMemory_ = 0;
  width_ = height_ = rowLen_ = bitCount_ = channelCount_ = 0;
  format_ = ieNull;
  full_ = 0;
  needsReallocation_ = 1;
}

// ------------------------------------------------------------------ raw stream form

namespace {
template <typename T>
bool Put(TStream& s, T v) {
  return s.WriteBuffer(&v, sizeof v);
}
template <typename T>
bool Get(TStream& s, T& v) {
  return s.ReadBuffer(&v, sizeof v);
}
}  // namespace

// Writes tag, version, palette, geometry, settings, rows with their padding, and then an alpha
// flag with the alpha rows. ReadRaw depends on this exact order. It returns false at the first
// failed write, with a partial record left in the stream.
bool TIEBitmap::WriteRaw(bool toMemory, TStream& stream) {
  SyncFromLegacy();
  const int32_t palLen = PaletteLength();
  const bool hasAlpha = alpha_ && !alpha_->IsEmpty();
  // The terms follow the fields below and must be kept in step with them. Without palette and
  // alpha they come to 76 bytes plus the rows: a 2x2 image of 24 bits with 8-byte rows takes 92.
  int64_t total = 12 + 4 + 4 + int64_t(palLen) * 3 + 4 + 4 + 1 + 1 + 4 + 8 + 8 + 16 + 1 + 4 + 4 +
                  int64_t(rowLen_) * height_ + 1;
  if (hasAlpha) total += int64_t(alpha_->RowLen()) * alpha_->Height() + 1;
  if (toMemory) {
    // Grow the stream once to hold everything.
    const int64_t pos = stream.Position();
    if (pos >= 0 && stream.Size() < pos + total) stream.SetSize(pos + total);
  }
  bool ok = stream.WriteBuffer(kRawTag, 12) && Put<int32_t>(stream, 0) && Put<int32_t>(stream, palLen);
  if (ok && palLen) ok = stream.WriteBuffer(palette_.data(), int64_t(palLen) * 3);
  ok = ok && Put<int32_t>(stream, width_) && Put<int32_t>(stream, height_) &&
       Put<uint8_t>(stream, uint8_t(format_)) && Put<uint8_t>(stream, full_) &&
       Put<int32_t>(stream, quantizeColors_) && Put<double>(stream, displayRangeMin_) &&
       Put<double>(stream, displayRangeMax_) && stream.WriteBuffer(display_.values, 16) &&
       Put<uint8_t>(stream, display_.flag) && Put<int32_t>(stream, display_.contrast) &&
       Put<int32_t>(stream, rowAlign_);
  const uint8_t saveA = access_;
  // Rows are mapped for reading while they are written out, and the mapping is closed before the
  // old mode returns.
  access_ = iefRead;
  for (int y = 0; ok && y < height_; ++y) ok = stream.WriteBuffer(ScanLine(y), rowLen_);
  FlushFileRow();
  access_ = saveA;
  ok = ok && Put<uint8_t>(stream, hasAlpha ? 1 : 0);
  if (ok && hasAlpha) {
    for (int y = 0; ok && y < alpha_->Height(); ++y) ok = stream.WriteBuffer(alpha_->ScanLine(y), alpha_->RowLen());
    alpha_->FlushFileRow();
    ok = ok && Put<uint8_t>(stream, alpha_->full_);
  }
  return ok;
}

// Reads what WriteRaw wrote. All header fields are checked before the current image is touched;
// once Allocate has run, a failure can leave a partly filled image, so callers must drop it when
// the result is false.
bool TIEBitmap::ReadRaw(TStream& stream) {
  char tag[12];
  if (!stream.ReadBuffer(tag, 12) || std::memcmp(tag, kRawTag, 12) != 0) return false;
  int32_t version = 0, palLen = 0;
  // The upper limit of 256 entries keeps the read below within the 768 bytes of pal.
  if (!Get(stream, version) || version < 0 || !Get(stream, palLen) || palLen < 0 || palLen > 256) return false;
  uint8_t pal[768] = {};
  if (palLen && !stream.ReadBuffer(pal, int64_t(palLen) * 3)) return false;
  int32_t w = 0, h = 0, qc = 0, align = 0;
  uint8_t fmt = 0, full = 0;
  double dmin = 0, dmax = 0;
  TIEDisplayAdjust adj;
  if (!Get(stream, w) || !Get(stream, h) || !Get(stream, fmt) || !Get(stream, full) || !Get(stream, qc) ||
      !Get(stream, dmin) || !Get(stream, dmax) || !stream.ReadBuffer(adj.values, 16) || !Get(stream, adj.flag) ||
      !Get(stream, adj.contrast) || !Get(stream, align))
    return false;
  // The format is checked here because it serves as an index into the bit depth table just below.
  if (fmt >= kPixelFormatCount || fmt == ieNull || w < 1 || h < 1 || align < 8 || align % 8 != 0 || align > 4096)
    return false;
  // Refuse headers that claim more rows than the stream holds.
  const int64_t rowLen = ComputeRowLen(w, IEBitsPerPixel[fmt], align);
  const int64_t pos = stream.Position(), size = stream.Size();
  // The extra byte is the alpha flag that follows the rows.
  if (pos < 0 || size - pos < rowLen * int64_t(h) + 1) return false;

  if (rowAlign_ != align && location_ != ieTBitmap) {
    // Allocate would keep an image of the same shape with its old padding, so it is freed to get
    // rows as long as those in the stream. A TBitmap keeps its own padding and takes the slower
    // path below.
    FreeImage(true);
    rowAlign_ = align;
  }
  if (!Allocate(w, h, TIEPixelFormat(fmt))) return false;
  quantizeColors_ = qc;
  displayRangeMin_ = dmin;
  displayRangeMax_ = dmax;
  display_ = adj;
  if (PaletteLength()) {
    // Entries the stream does not define become black instead of keeping earlier colours.
    std::memset(palette_.data(), 0, 768);
    for (int i = 0; i < palLen; ++i) SetPaletteEntry(i, TRGB{pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]});
  }
  const uint8_t saveA = access_;
  access_ = iefWrite;
  bool ok = true;
  if (rowLen == rowLen_) {
    for (int y = 0; ok && y < h; ++y) ok = stream.ReadBuffer(ScanLine(y), rowLen_);
  } else {
    // The legacy store pads rows differently: copy the common part.
    std::vector<uint8_t> row(static_cast<size_t>(rowLen));
    for (int y = 0; ok && y < h; ++y) {
      ok = stream.ReadBuffer(row.data(), rowLen);
      if (ok) std::memcpy(ScanLine(y), row.data(), size_t(std::min<int64_t>(rowLen, rowLen_)));
    }
  }
  FlushFileRow();
  access_ = saveA;
  // Restored after Allocate, which clears the flag.
  full_ = full;
  uint8_t alphaFlag = 0;
  if (!ok || !Get(stream, alphaFlag)) return false;
  // A bitmap that is itself an alpha channel cannot own one, so a stored channel is skipped and
  // its bytes stay unread in the stream.
  if (alphaFlag == 0 || isAlphaChannel_) {
    RemoveAlphaChannel(false);
    return true;
  }
  TIEBitmap* a = AlphaChannel();
  if (!a || a->IsEmpty()) return false;
  a->access_ = iefWrite;
  for (int y = 0; ok && y < a->Height(); ++y) ok = stream.ReadBuffer(a->ScanLine(y), a->RowLen());
  a->FlushFileRow();
  a->access_ = 3;
  uint8_t afull = 0;
  if (!ok || !Get(stream, afull)) return false;
  a->full_ = afull;
  return true;
}

}  // namespace lumora
