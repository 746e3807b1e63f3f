// TIEFileBuffer: rows of a large image kept in a temporary file.
//
// The file is made in the temporary folder, opened and unlinked at once, so it
// disappears when it is closed, even if the process dies. Blocks of it are
// mapped into heap memory with Map and written back by Unmap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/stream.h"

namespace lumora {

constexpr uint8_t iefRead = 1;
constexpr uint8_t iefWrite = 2;

class TIEFileBuffer {
 public:
  TIEFileBuffer() = default;
  ~TIEFileBuffer();
  TIEFileBuffer(const TIEFileBuffer&) = delete;
  TIEFileBuffer& operator=(const TIEFileBuffer&) = delete;

  // Makes a file named prefix-XXXXXXXX.tmp of size bytes in the temporary
  // folder (onDisk) or a memory stream (not onDisk). False on failure; the
  // reason is in LastError().
  bool AllocateFile(const std::string& prefix, bool onDisk, int64_t size);
  // Maps length bytes at offset into a heap block (read from the file when
  // access has iefRead); nullptr on failure.
  void* Map(uint8_t access, int64_t length, int64_t offset);
  // Writes the block back when it was mapped with iefWrite, then frees it.
  void Unmap(void* block);
  void UnmapAll();
  // Copies length bytes at offset from this buffer into other.
  bool CopyTo(TIEFileBuffer& other, int64_t length, int64_t offset);
  // Unmaps everything and closes (and so deletes) the file.
  void Release();

  bool IsAllocated() const { return stream_ != nullptr; }
  const std::string& FileName() const { return fileName_; }
  int64_t Size() const { return size_; }
  const std::string& LastError() const { return lastError_; }
  int MappedCount() const { return int(mapped_.size()); }

  // Process-wide temporary folder; empty = $TMPDIR or /tmp.
  static std::string TempDirectory;
  static std::string EffectiveTempDirectory();

 private:
  struct Mapping {
    int64_t offset;
    int64_t length;
    uint8_t* block;
    uint8_t access;
  };
  std::string fileName_;
  std::unique_ptr<TStream> stream_;
  std::vector<Mapping> mapped_;
  int64_t size_ = 0;
  std::string lastError_;
};

}  // namespace lumora
