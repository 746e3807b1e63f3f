// Byte streams: file, memory and borrowed-memory streams and the shared
// helpers of the base class.
#include "image/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace lumora {

namespace {

// Moves bytes between callers and files, growing memory or borrowed memory behind the common
// TStream interface. The base-class helpers assemble integers and copy streams through Read, Write
// and Seek, so they work on whichever stream they are called on. A file stream is opened by name
// or given a descriptor, and both ways end in Attach, which sets up the state shared by the
// buffered reads and writes. Written bytes may stay in that buffer until Flush or Close, so a
// caller has to check Flush, or Error after Close, to learn whether they were written. The memory
// streams index their data directly and use the same checked seek arithmetic.
constexpr int64_t kMaxOffset = std::numeric_limits<int64_t>::max();

// Adds offset to base; false on overflow or a negative result.
bool TargetPosition(int64_t base, int64_t offset, int64_t& result) {
  // The limit is moved instead of forming base + offset, because signed overflow is undefined.
  // With offset 10, a base of kMaxOffset - 5 exceeds kMaxOffset - 10 and is refused.
  if (offset > 0 && base > kMaxOffset - offset) return false;
  if (offset < 0 && base < std::numeric_limits<int64_t>::min() - offset) return false;
  result = base + offset;
  // A negative sum has already been stored in result here, so callers pass a local variable and
  // copy it to their position only on success.
  return result >= 0;
}

}  // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::Size() {
  int64_t pos = Position();
  if (pos < 0) return 0;
  int64_t end = Seek(0, TSeekOrigin::End);
  // Puts the position back, so asking for the size does not disturb a running read or write.
  Seek(pos, TSeekOrigin::Begin);
  return end < 0 ? 0 : end;
}

// Copies from the source's current position; a count of zero or less means up to its end. A count
// of 100000 takes two rounds, 65536 and then 34464 bytes. The result counts bytes written, so it
// falls short when the source ends early or a write fails.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  constexpr int64_t kChunk = 1 << 16;
  std::vector<uint8_t> chunk(kChunk);
  const bool all = count <= 0;
  int64_t copied = 0;
  while (all || copied < count) {
    int64_t want = all ? kChunk : std::min(kChunk, count - copied);
    int64_t got = source.Read(chunk.data(), want);
    if (got <= 0) break;
    int64_t put = Write(chunk.data(), got);
    if (put > 0) copied += put;
    // After a short write the source already stands past bytes that were not stored, so going on
    // would leave a gap in the copy.
    if (put != got) break;
  }
  return copied;
}

bool TStream::ReadU16LE(uint16_t& v) {
  uint8_t b[2];
  if (!ReadBuffer(b, 2)) return false;
  // The lower byte comes first: 0x34 0x12 gives 0x1234. When the read fails, v keeps its old
  // value.
  v = uint16_t(b[0] | (b[1] << 8));
  return true;
}

bool TStream::ReadU32LE(uint32_t& v) {
  uint8_t b[4];
  if (!ReadBuffer(b, 4)) return false;
  // Each byte is widened to uint32_t before shifting; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return true;
}

bool TStream::ReadU16BE(uint16_t& v) {
  uint8_t b[2];
  if (!ReadBuffer(b, 2)) return false;
  v = uint16_t((b[0] << 8) | b[1]);
  return true;
}

bool TStream::ReadU32BE(uint32_t& v) {
  uint8_t b[4];
  if (!ReadBuffer(b, 4)) return false;
  v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  return true;
}

bool TStream::WriteU16LE(uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return WriteBuffer(b, 2);
}

bool TStream::WriteU32LE(uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return WriteBuffer(b, 4);
}

bool TStream::WriteU16BE(uint16_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  return WriteBuffer(b, 2);
}

bool TStream::WriteU32BE(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return WriteBuffer(b, 4);
}

// ---------------------------------------------------------------- TFileStream
//
// One 64 KiB buffer serves either reading or writing, never both at once:
// - as a read buffer, buf_[0, bufLen_) holds the file bytes from bufFilePos_;
// - as a write buffer, buf_[0, wlen_) holds bytes still to go at wFilePos_.
// A write drops the read buffer; a read, a size change or a write that does
// not continue the pending run flushes the write buffer first. Seeking only
// moves pos_. Seekable descriptors use pread/pwrite at explicit offsets; a
// pipe or terminal is read and written in sequence and refuses real seeks.

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) { Open(fileName, mode); }

// An error from this last flush can no longer be queried, so code that cares calls Flush or Close
// first and checks the result.
TFileStream::~TFileStream() { Close(); }

// Closes the current file first, even if the new open then fails. On failure the stream stays
// closed, with name_ and errno_ describing the attempt.
bool TFileStream::Open(const std::string& fileName, TFileMode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::Read:
      flags |= O_RDONLY;
      break;
    case TFileMode::Create:
      flags |= O_CREAT | O_TRUNC | O_RDWR;
      break;
    case TFileMode::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  // A file opened by name for reading must be a regular file: a FIFO would
  // block the open (and every read) for ever, a device may never end. The
  // open does not wait (O_NONBLOCK) and the type is checked on the
  // descriptor itself, so the check and the read see the same file.
  if (mode == TFileMode::Read) flags |= O_NONBLOCK | O_NOCTTY;
  openKind_ = 0;
  int fd;
  do {
    fd = ::open(fileName.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    errno_ = errno;
    name_ = fileName;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    errno_ = errno;
    ::close(fd);
    name_ = fileName;
    return false;
  }
  if (S_ISDIR(st.st_mode) || (mode == TFileMode::Read && !S_ISREG(st.st_mode))) {
    ::close(fd);
    errno_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Remembered because EINVAL alone would give a meaningless message; ErrorText looks at this
    // kind before it looks at errno_.
    openKind_ = unsigned(st.st_mode & S_IFMT);
    name_ = fileName;
    return false;
  }
  if (mode == TFileMode::Read) {
    const int fl = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted only for the open itself.
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  return Attach(fd, fileName);
}

std::string TFileStream::ErrorText() const {
  if (openKind_) {
    switch (openKind_) {
      case S_IFDIR: return "it is a directory";
      case S_IFCHR: return "it is a character device, not a regular file";
      case S_IFBLK: return "it is a block device, not a regular file";
      case S_IFIFO: return "it is a FIFO, not a regular file";
      case S_IFSOCK: return "it is a socket, not a regular file";
      default: return "it is not a regular file";
    }
  }
  if (errno_ == EISDIR) return "it is a directory";
  if (errno_ == EACCES) return "permission denied";
  return std::strerror(errno_ ? errno_ : EIO);
}

// Takes ownership of fd: it is closed on each failure below, and otherwise by Close. The caller
// must not close it as well.
bool TFileStream::Attach(int fd, const std::string& fileName) {
  Close();
  name_ = fileName;
  if (fd < 0) {
    errno_ = EBADF;
    return false;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) {
    errno_ = errno;
    ::close(fd);
    return false;
  }
  try {
    buf_.resize(kBufferSize);
  } catch (const std::bad_alloc&) {
    errno_ = ENOMEM;
    ::close(fd);
    return false;
  }
  int acc = fl & O_ACCMODE;
  // The access mode is a value within O_ACCMODE, not a set of independent bits, so it is compared
  // and not tested with a mask.
  readable_ = acc == O_RDONLY || acc == O_RDWR;
  writable_ = acc == O_WRONLY || acc == O_RDWR;
  // Doubles as the test for seekability, since lseek fails on a pipe. A seekable descriptor
  // continues from the offset it already has.
  off_t cur = ::lseek(fd, 0, SEEK_CUR);
  seekable_ = cur >= 0;
  fd_ = fd;
  errno_ = 0;
  writeFailed_ = false;
  pos_ = seekable_ ? int64_t(cur) : 0;
  bufFilePos_ = 0;
  bufLen_ = 0;
  wlen_ = 0;
  wFilePos_ = 0;
  return true;
}

// Leaves errno_ in place so that Error can be checked afterwards. An earlier error is kept in
// preference to one from close.
void TFileStream::Close() {
  if (fd_ < 0) return;
  FlushWrite();
  if (::close(fd_) != 0 && errno_ == 0) errno_ = errno;
  fd_ = -1;
  bufLen_ = 0;
  wlen_ = 0;
  pos_ = 0;
  // Swapping with an empty vector releases the buffer's memory; clear would keep the capacity.
  std::vector<uint8_t>().swap(buf_);
}

bool TFileStream::Flush() {
  if (fd_ < 0) return false;
  // A failed write stays on record until the next Attach, so Flush keeps returning false even when
  // nothing is pending.
  return FlushWrite() && !writeFailed_;
}

// Repeats until all bytes are out, since the system may accept only part. If 300 of 1000 bytes are
// taken, the next round sends 700 from offset + 300.
bool TFileStream::WriteAt(int64_t offset, const uint8_t* data, size_t count) {
  while (count > 0) {
    ssize_t n = seekable_ ? ::pwrite(fd_, data, count, off_t(offset)) : ::write(fd_, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      writeFailed_ = true;
      return false;
    }
    // No progress and no errno: treated as an I/O error, or the loop could run for ever.
    if (n == 0) {
      errno_ = EIO;
      writeFailed_ = true;
      return false;
    }
    data += n;
    count -= size_t(n);
    offset += n;
  }
  return true;
}

// Returns fewer than count bytes at the end of the file or on an error, and -1 only if the error
// came before the first byte. An error after some bytes shows only in errno_.
int64_t TFileStream::ReadAt(int64_t offset, uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = seekable_ ? ::pread(fd_, data + done, count - done, off_t(offset + int64_t(done)))
                          : ::read(fd_, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      return done > 0 ? int64_t(done) : -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

bool TFileStream::FlushWrite() {
  if (wlen_ == 0) return true;
  size_t len = wlen_;
  // Cleared before writing, so a failed run is dropped and not sent again by the next flush or by
  // Close.
  wlen_ = 0;
  return WriteAt(wFilePos_, buf_.data(), len);
}

void TFileStream::DropRead() {
  bufLen_ = 0;
  bufFilePos_ = 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (fd_ < 0 || count <= 0 || buffer == nullptr || !readable_) return 0;
  // Pending bytes must reach the file first, or the read would return the old contents at their
  // place.
  if (wlen_ > 0) {
    if (!FlushWrite()) return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // Serve what the read buffer holds at the position.
    if (bufLen_ > 0 && pos_ >= bufFilePos_ && pos_ < bufFilePos_ + int64_t(bufLen_)) {
      size_t at = size_t(pos_ - bufFilePos_);
      size_t n = std::min<size_t>(bufLen_ - at, size_t(count - done));
      std::memcpy(out + done, buf_.data() + at, n);
      done += int64_t(n);
      pos_ += int64_t(n);
      continue;
    }
    int64_t want = count - done;
    if (want >= int64_t(kBufferSize)) {
      // Large requests go straight to the caller's memory.
      int64_t n = ReadAt(pos_, out + done, size_t(want));
      if (n <= 0) break;
      done += n;
      pos_ += n;
      // ReadAt already retries partial reads, so a short count means the end or an error.
      if (n < want) break;
      continue;
    }
    DropRead();
    int64_t n = ReadAt(pos_, buf_.data(), kBufferSize);
    if (n <= 0) break;
    bufFilePos_ = pos_;
    bufLen_ = size_t(n);
  }
  return done;
}

// Returns how many bytes of this call were accepted. Accepted bytes may still be in the buffer, so
// a later flush can fail for them.
int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (fd_ < 0 || count <= 0 || buffer == nullptr || !writable_) return 0;
  if (pos_ > kMaxOffset - count) return 0;
  DropRead();
  // The buffer holds one contiguous run. With 20 bytes pending at 100, a write at 120 extends it,
  // while a write at 200 flushes it first.
  if (wlen_ > 0 && pos_ != wFilePos_ + int64_t(wlen_)) {
    if (!FlushWrite()) return 0;
  }
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (wlen_ == 0 && count >= int64_t(kBufferSize)) {
    // Large writes skip the buffer.
    if (!WriteAt(pos_, in, size_t(count))) return 0;
    pos_ += count;
    return count;
  }
  if (wlen_ == 0) wFilePos_ = pos_;
  int64_t done = 0;
  // Bytes of this call that sit in the buffer and would be lost if a flush
  // failed.
  int64_t pending = 0;
  while (done < count) {
    if (wlen_ == kBufferSize) {
      if (!FlushWrite()) {
        // Takes back the bytes lost with the buffer. With 65000 bytes pending and 1000 to write,
        // 536 fit; if the flush then fails, pos_ steps back 536 and the call returns 0.
        pos_ -= pending;
        return done - pending;
      }
      // pos_ is the end of the run just flushed, so the next run starts there.
      wFilePos_ = pos_;
      pending = 0;
    }
    size_t n = std::min<size_t>(kBufferSize - wlen_, size_t(count - done));
    std::memcpy(buf_.data() + wlen_, in + done, n);
    wlen_ += n;
    done += int64_t(n);
    pending += int64_t(n);
    pos_ += int64_t(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (fd_ < 0) return -1;
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::Begin:
      base = 0;
      break;
    case TSeekOrigin::Current:
      base = pos_;
      break;
    case TSeekOrigin::End:
      if (!seekable_) return -1;
      base = Size();
      break;
  }
  int64_t target;
  if (!TargetPosition(base, offset, target)) return -1;
  // On a pipe only a seek to the current position succeeds, which still lets a caller ask for it.
  if (!seekable_ && target != pos_) return -1;
  pos_ = target;
  return pos_;
}

int64_t TFileStream::Size() {
  if (fd_ < 0) return 0;
  if (!seekable_) return pos_;
  struct stat st;
  int64_t size = 0;
  if (::fstat(fd_, &st) == 0) {
    size = int64_t(st.st_size);
  } else {
    errno_ = errno;
  }
  // Counts bytes not yet flushed: a 100-byte file with 30 bytes pending at 90 reports 120.
  if (wlen_ > 0) size = std::max(size, wFilePos_ + int64_t(wlen_));
  return size;
}

bool TFileStream::SetSize(int64_t size) {
  if (fd_ < 0 || size < 0 || !writable_ || !seekable_) return false;
  // Otherwise a pending run could be written after the cut and make the file grow again.
  if (!FlushWrite()) return false;
  DropRead();
  int rc;
  do {
    rc = ::ftruncate(fd_, off_t(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    errno_ = errno;
    return false;
  }
  if (pos_ > size) pos_ = size;
  return true;
}

// ---------------------------------------------------------------- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || buffer == nullptr) return 0;
  int64_t size = int64_t(data_.size());
  // Seek may leave the position past the end; without this test the remaining length would be
  // negative.
  if (pos_ >= size) return 0;
  int64_t n = std::min(count, size - pos_);
  std::memcpy(buffer, data_.data() + pos_, size_t(n));
  pos_ += n;
  return n;
}

// Stores all of count or nothing: on a refusal or failed allocation, data and position stay as
// they were.
int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || buffer == nullptr) return 0;
  if (pos_ > kMaxOffset - count) return 0;
  int64_t end = pos_ + count;
  if (uint64_t(end) > data_.max_size()) return 0;
  if (end > int64_t(data_.size())) {
    try {
      if (uint64_t(end) > data_.capacity()) {
        // Grow geometrically so byte-by-byte writers stay linear.
        uint64_t cap = std::max<uint64_t>(uint64_t(end), uint64_t(data_.capacity()) * 2);
        data_.reserve(size_t(std::min<uint64_t>(cap, data_.max_size())));
      }
      // Fills any gap with zeros: with 4 bytes stored, writing 2 at position 10 gives 12 bytes, of
      // which 4 to 9 are zero.
      data_.resize(size_t(end));
    } catch (const std::bad_alloc&) {
      return 0;
    } catch (const std::length_error&) {
      return 0;
    }
  }
  std::memcpy(data_.data() + pos_, buffer, size_t(count));
  pos_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? pos_ : int64_t(data_.size());
  int64_t target;
  if (!TargetPosition(base, offset, target)) return -1;
  pos_ = target;
  return pos_;
}

bool TMemoryStream::SetSize(int64_t size) {
  if (size < 0 || uint64_t(size) > data_.max_size()) return false;
  try {
    data_.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  if (pos_ > size) pos_ = size;
  return true;
}

// Reads into a separate vector and swaps it in at the end, so a failed load keeps the previous
// contents and position.
bool TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, TFileMode::Read);
  if (!f.IsOpen()) return false;
  std::vector<uint8_t> data;
  try {
    int64_t size = f.Size();
    // The size is only a hint for the allocation; the loop reads until no more bytes come.
    if (size > 0 && uint64_t(size) < data.max_size()) data.reserve(size_t(size));
    uint8_t chunk[1 << 14];
    for (;;) {
      int64_t n = f.Read(chunk, sizeof(chunk));
      if (n <= 0) break;
      data.insert(data.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  // A read error ends the loop just as the end of the file does; only the error code tells them
  // apart.
  if (f.Error() != 0) return false;
  data_ = std::move(data);
  pos_ = 0;
  return true;
}

// Opening truncates an existing file at once, so its old contents are gone even if a later step
// fails.
bool TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, TFileMode::Create);
  if (!f.IsOpen()) return false;
  if (!f.WriteBuffer(data_.data(), int64_t(data_.size())) && !data_.empty()) return false;
  if (!f.Flush()) return false;
  f.Close();
  // Checked after Close because closing can itself report an error.
  return f.Error() == 0;
}

// ---------------------------------------------------------------- TBorrowedMemoryStream

int64_t TBorrowedMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || buffer == nullptr || data_ == nullptr) return 0;
  int64_t size = int64_t(size_);
  if (pos_ >= size) return 0;
  int64_t n = std::min(count, size - pos_);
  std::memcpy(buffer, data_ + pos_, size_t(n));
  pos_ += n;
  return n;
}

int64_t TBorrowedMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? pos_ : int64_t(size_);
  int64_t target;
  if (!TargetPosition(base, offset, target)) return -1;
  pos_ = target;
  return pos_;
}

// ---------------------------------------------------------------- files

bool FileExists(const std::string& fileName) {
  struct stat st;
  // Links are followed, so a dangling link counts as missing, while a device or FIFO counts as
  // existing.
  return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Returns -1 for a missing path or a directory, which keeps those apart from an empty file with
// size 0.
int64_t FileSize(const std::string& fileName) {
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

}  // namespace lumora
