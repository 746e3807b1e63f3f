/*
 * Stores bytes in an unlinked temporary file or in a memory stream and lends out ranges of them as
 * heap copies. AllocateFile picks the stream and sets the size that bounds later Map and CopyTo
 * calls. Map records each block it hands out; Unmap looks up that record, writes the block back if
 * it was mapped for writing, and frees it, so changes reach the stream only then. These transfers
 * share one stream and seek before each read or write.
 */
#include "image/filebuffer.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

namespace lumora {

std::string TIEFileBuffer::TempDirectory;

std::string TIEFileBuffer::EffectiveTempDirectory() {
  std::string dir = TempDirectory;
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = (env && *env) ? env : "/tmp";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

TIEFileBuffer::~TIEFileBuffer() { Release(); }

bool TIEFileBuffer::AllocateFile(const std::string& prefix, bool onDisk, int64_t size) {
  Release();
  lastError_.clear();
  if (size < 0) {
    lastError_ = "Invalid size";
    return false;
  }
  if (!onDisk) {
    auto ms = std::make_unique<TMemoryStream>();
    try {
      // A false result is turned into an exception so that both kinds of failure end in the same
      // message.
      if (!ms->SetSize(size)) throw std::bad_alloc();
    } catch (const std::exception&) {
      lastError_ = "Not enough memory";
      return false;
    }
    stream_ = std::move(ms);
    size_ = size;
    return true;
  }

  const std::string dir = EffectiveTempDirectory();
  static std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> dist(0, 0x7FFFFFFF);
  int fd = -1;
  std::string name;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", dist(rng));
    name = dir + "/" + prefix + "-" + hex + ".tmp";
    // O_EXCL makes an existing name fail with EEXIST, and that error alone leads to another random
    // name, up to 64 times. Mode 0600 limits access to the owner.
    fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    lastError_ = "Unable to create " + name;
    return false;
  }
  // Unlinked at once: the file lives only as long as the descriptor, so it
  // goes away when closed, even if the process dies.
  ::unlink(name.c_str());

  // Refuse sizes the file system cannot hold (sparse files would otherwise
  // appear to succeed and fail later on write).
  struct statvfs vfs;
  if (::fstatvfs(fd, &vfs) == 0) {
    // The product is formed in long double because blocks times block size could exceed an
    // integer. If the query itself fails, this check is skipped and ftruncate decides.
    const long double avail = (long double)vfs.f_bavail * (long double)vfs.f_frsize;
    if ((long double)size > avail) {
      ::close(fd);
      lastError_ = "Unable to create " + name + ": not enough disk space";
      return false;
    }
  }
  // Setting the full length now lets rows be read before they are written; they come back as
  // zeros.
  if (::ftruncate(fd, off_t(size)) != 0) {
    ::close(fd);
    lastError_ = "Unable to create " + name;
    return false;
  }
  auto fs = std::make_unique<TFileStream>();
  fs->Attach(fd, name);
  stream_ = std::move(fs);
  fileName_ = name;
  size_ = size;
  return true;
}

void* TIEFileBuffer::Map(uint8_t access, int64_t length, int64_t offset) {
  if (!stream_ || length <= 0 || offset < 0 || offset + length > size_) return nullptr;
  uint8_t* block = new (std::nothrow) uint8_t[size_t(length)];
  if (!block) return nullptr;
  // Without iefRead the block holds indeterminate bytes, and Unmap writes its whole length, so the
  // caller must fill all of it.
  if (access & iefRead) {
    if (stream_->Seek(offset, TSeekOrigin::Begin) != offset || !stream_->ReadBuffer(block, length))
      std::memset(block, 0, size_t(length));
  }
  // Overlapping maps are separate copies; where both are writable, the one unmapped last decides
  // the stored bytes.
  mapped_.push_back(Mapping{offset, length, block, access});
  return block;
}

void TIEFileBuffer::Unmap(void* block) {
  for (size_t i = mapped_.size(); i-- > 0;) {
    Mapping& m = mapped_[i];
    if (m.block != block) continue;
    if ((m.access & iefWrite) && stream_) {
      if (stream_->Seek(m.offset, TSeekOrigin::Begin) == m.offset) stream_->WriteBuffer(m.block, m.length);
    }
    delete[] m.block;
    mapped_.erase(mapped_.begin() + std::ptrdiff_t(i));
    return;
  }
}

void TIEFileBuffer::UnmapAll() {
  while (!mapped_.empty()) Unmap(mapped_.back().block);
}

bool TIEFileBuffer::CopyTo(TIEFileBuffer& other, int64_t length, int64_t offset) {
  if (!stream_ || !other.stream_) return false;
  if (offset < 0 || length < 0 || offset + length > size_ || offset + length > other.size_) return false;
  constexpr int64_t kChunk = 0x100000;
  // Copies go in pieces of 1 MiB, so 2.5 MiB takes three rounds. A zero length still gets a
  // one-byte buffer and succeeds without a transfer.
  std::vector<uint8_t> buf(size_t(std::min<int64_t>(kChunk, std::max<int64_t>(length, 1))));
  int64_t done = 0;
  while (done < length) {
    const int64_t n = std::min<int64_t>(kChunk, length - done);
    if (stream_->Seek(offset + done, TSeekOrigin::Begin) < 0 || !stream_->ReadBuffer(buf.data(), n)) return false;
    if (other.stream_->Seek(offset + done, TSeekOrigin::Begin) < 0 || !other.stream_->WriteBuffer(buf.data(), n))
      return false;
    done += n;
  }
  return true;
}

void TIEFileBuffer::Release() {
  // Blocks still mapped are written back through the stream, so this must come before the stream
  // is closed.
  UnmapAll();
  stream_.reset();
  fileName_.clear();
  size_ = 0;
}

}  // namespace lumora
