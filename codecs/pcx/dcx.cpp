// DCX container: the identifier 0x3ADE68B1, a table of 32-bit page offsets
// ended by 0 (at most 1,024 are read), then PCX pages.
#include <algorithm>
#include <string>
#include <vector>

#include "codecs/pcx/pcx.h"
#include "image/ioparams.h"
#include "codecs/peek.h"
#include "image/substream.h"

namespace lumora {

namespace {

// Reads one page of a DCX container through the PCX reader, and rebuilds the whole container when
// a page is inserted. Offsets count from the stream position at the call, not from the beginning
// of the stream. ReadDcxStream tests the content, lists the offsets, clamps the wanted index and
// hands a window on that page to ReadPcxStream. InsertDcxPage loads the old file, encodes the new
// page in memory and writes table and pages anew from the same position. IsDcxStream and
// ReadOffsets restore the position, so they can run ahead of the real read.
constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr int kMaxOffsets = 1024;

// The page offsets listed at the stream's position (relative to it); the
// position is restored.
std::vector<uint32_t> ReadOffsets(TStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint32_t> offsets;
  uint32_t magic = 0;
  if (stream.ReadU32LE(magic) && magic == kDcxMagic) {
    for (int i = 0; i < kMaxOffsets; ++i) {
      uint32_t v = 0;
      if (!stream.ReadU32LE(v) || v == 0) break;
      offsets.push_back(v);
    }
  }
  stream.SetPosition(start);
  return offsets;
}

// Size of the page at offsets[i]: up to the next higher offset, or to the
// end of the data.
int64_t PageSize(const std::vector<uint32_t>& offsets, size_t i, int64_t total) {
  // Offsets need not ascend, so the search goes over all of them. With offsets 4100, 9000 and 6000
  // in 12000 bytes, page 0 has 1900 bytes, page 2 has 3000, and page 1 runs to the end with 3000.
  int64_t end = total;
  for (uint32_t o : offsets)
    if (o > offsets[i] && int64_t(o) < end) end = o;
  return std::max<int64_t>(0, end - int64_t(offsets[i]));
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int k = 0; k < 4; ++k) v[at + size_t(k)] = uint8_t(x >> (8 * k));
}

}  // namespace

bool IETestDcx(TStream& stream) {
  try {
    TIEPeek p(stream);
    uint32_t magic = 0;
    if (!p.U32(0, true, magic) || magic != 0x3ADE68B1) return false;
    // Up to 1024 page offsets, ended by 0 (or by the end of the data); each
    // must point inside the data.
    for (int i = 0; i < 1024; ++i) {
      uint32_t offset = 0;
      if (!p.U32(4 + int64_t(i) * 4, true, offset) || offset == 0) break;
      if (int64_t(offset) >= p.Size()) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool IsDcxStream(TStream& stream) {
  const int64_t start = stream.Position();
  const bool yes = IETestDcx(stream);
  stream.SetPosition(start);
  return yes;
}

int DcxPageCount(TStream& stream) { return int(ReadOffsets(stream).size()); }

void ReadDcxStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress, TIEMask* mask) {
  if (!IsDcxStream(stream)) {
    progress.Abort("DCX: not a DCX file");
    return;
  }
  const int64_t start = stream.Position();
  const int64_t total = stream.Size() - start;
  const std::vector<uint32_t> offsets = ReadOffsets(stream);
  if (offsets.empty()) {
    params.SetImageCount(0);
    progress.Abort("DCX: the file lists no page");
    return;
  }
  const int count = int(offsets.size());
  const int index = std::clamp(params.DcxPageIndex, 0, count - 1);
  params.DcxPageIndex = index;
  const int64_t size = PageSize(offsets, size_t(index), total);
  TIEWindowStream page(stream, start + offsets[size_t(index)], size);
  ReadPcxStream(page, bitmap, params, parametersOnly, progress, size, mask);
  // ReadPcxStream sets the image count to 1, so the page count has to be set after it.
  params.SetImageCount(count);
  // Leaves the stream at the end of the page, however much of it the reader consumed.
  stream.SetPosition(start + offsets[size_t(index)] + size);
}

void InsertDcxPage(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  const int64_t start = stream.Position();
  const int64_t oldSize = std::max<int64_t>(0, stream.Size() - start);
  // The old file is held in memory in full, because the rewrite starts at the same position and
  // would overwrite pages still to be copied.
  std::vector<uint8_t> old(static_cast<size_t>(oldSize));
  if (oldSize > 0) {
    if (!stream.ReadBuffer(old.data(), oldSize)) {
      progress.Abort("DCX: cannot read the file");
      return;
    }
    TBorrowedMemoryStream probe(old.data(), old.size());
    if (!IsDcxStream(probe)) {
      progress.Abort("DCX: not a DCX file");
      return;
    }
  }
  std::vector<uint32_t> offsets;
  if (oldSize > 0) {
    TBorrowedMemoryStream probe(old.data(), old.size());
    offsets = ReadOffsets(probe);
  }
  const int count = int(offsets.size());
  // The table has 1024 entries including the closing 0. With 1022 old pages the insert goes
  // through; with 1023 it is refused.
  if (count + 1 >= kMaxOffsets) {
    progress.Abort("DCX: the page table is full");
    return;
  }

  // Encoding into memory first means that a failed encode returns before the stream is changed.
  TMemoryStream page;
  WritePcxStream(page, bitmap, params, progress);
  if (progress.Aborted()) return;

  const int at = std::clamp(params.DcxPageIndex, 0, count);
  // Pages in their new order: (source, offset, size); the new page has no
  // source offset.
  struct Piece {
    const uint8_t* data;
    int64_t size;
  };
  std::vector<Piece> pieces;
  // Runs one step past the last old page, so that at == count appends. With two old pages and at =
  // 1 the order is old 0, new, old 1.
  for (int i = 0; i <= count; ++i) {
    if (i == at) pieces.push_back({page.Data().data(), int64_t(page.Data().size())});
    if (i < count) {
      const int64_t size = PageSize(offsets, size_t(i), oldSize);
      pieces.push_back({old.data() + offsets[size_t(i)], size});
    }
  }
  const size_t tableEntries = size_t(count) + 2;
  int64_t total = 4 + int64_t(tableEntries) * 4;
  for (const Piece& p : pieces) total += p.size;
  if (total > int64_t(UINT32_MAX)) {
    progress.Abort("DCX: file larger than 4 GB");
    return;
  }
  std::vector<uint8_t> out(size_t(4 + tableEntries * 4), 0);
  Put32(out, 0, kDcxMagic);
  size_t slot = 0;
  for (const Piece& p : pieces) {
    // The size of out before the append is where the page starts. A file with one page has a table
    // of 2 entries, so its first offset is 4 + 8 = 12.
    Put32(out, 4 + 4 * slot++, uint32_t(out.size()));
    out.insert(out.end(), p.data, p.data + p.size);
  }
  // The last table entry stays 0.
  if (!stream.SetPosition(start) || !stream.WriteBuffer(out.data(), int64_t(out.size()))) {
    progress.Abort("DCX: write failed", TIEResult::IOError);
    return;
  }
  // The result can be shorter than the old file, for instance when that one had a longer table;
  // the leftover tail is cut off.
  if (int64_t(out.size()) < oldSize && !stream.SetSize(start + int64_t(out.size())))
    progress.Abort("DCX: cannot shorten the file", TIEResult::IOError);
}

}  // namespace lumora
