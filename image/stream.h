// Byte streams: the one interface every codec reads from and writes to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora {

enum class TSeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns the number read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; returns the number written (short on failure).
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position or -1 on failure.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  // Grows or shrinks the stream; false when that is not possible.
  virtual bool SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  bool SetPosition(int64_t pos) { return Seek(pos, TSeekOrigin::Begin) == pos; }
  // Exact reads and writes: true only when all count bytes moved.
  bool ReadBuffer(void* buffer, int64_t count) { return Read(buffer, count) == count; }
  bool WriteBuffer(const void* buffer, int64_t count) { return Write(buffer, count) == count; }
  // Copies count bytes (all the rest of source when count is 0 or less) from
  // source's position; returns the number copied.
  int64_t CopyFrom(TStream& source, int64_t count);

  // Little-endian helpers; they return false at the end of the stream.
  bool ReadU8(uint8_t& v) { return ReadBuffer(&v, 1); }
  bool ReadU16LE(uint16_t& v);
  bool ReadU32LE(uint32_t& v);
  bool ReadU16BE(uint16_t& v);
  bool ReadU32BE(uint32_t& v);
  bool WriteU8(uint8_t v) { return WriteBuffer(&v, 1); }
  bool WriteU16LE(uint16_t v);
  bool WriteU32LE(uint32_t v);
  bool WriteU16BE(uint16_t v);
  bool WriteU32BE(uint32_t v);
  bool WriteString(const std::string& s) { return WriteBuffer(s.data(), int64_t(s.size())); }
};

enum class TFileMode { Read, Create, ReadWrite };

// A buffered file stream over a POSIX descriptor. File names are UTF-8.
class TFileStream : public TStream {
 public:
  TFileStream() = default;
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  bool Open(const std::string& fileName, TFileMode mode);
  // Takes ownership of an open descriptor.
  bool Attach(int fd, const std::string& fileName);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& FileName() const { return name_; }
  int Error() const { return errno_; }
  // The descriptor (-1 when closed); it stays owned by the stream.
  int Descriptor() const { return fd_; }
  // Why the last Open failed, as a phrase for messages: the system's text,
  // or what kind of file refused a read ("it is a directory", "it is a
  // FIFO, not a regular file").
  std::string ErrorText() const;
  // Writes out pending bytes. False when this or any earlier write to the
  // file failed (buffered bytes may fail later than the Write that took them).
  bool Flush();

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t size) override;

 private:
  bool FlushWrite();
  void DropRead();
  // Moves bytes at a file offset (in sequence when the descriptor cannot seek).
  bool WriteAt(int64_t offset, const uint8_t* data, size_t count);
  int64_t ReadAt(int64_t offset, uint8_t* data, size_t count);

  int fd_ = -1;
  std::string name_;
  int errno_ = 0;
  int64_t pos_ = 0;  // logical position
  static constexpr size_t kBufferSize = 1 << 16;
  std::vector<uint8_t> buf_;
  // The buffer is either a read buffer or a write buffer. Read buffer: bytes
  // [0, bufLen_) of buf_ mirror the file from bufFilePos_. Write buffer: wlen_
  // pending bytes to go at wFilePos_.
  int64_t bufFilePos_ = 0;
  size_t bufLen_ = 0;
  size_t wlen_ = 0;
  int64_t wFilePos_ = 0;
  bool readable_ = false;
  bool writable_ = false;
  bool seekable_ = false;
  bool writeFailed_ = false;
  unsigned openKind_ = 0;  // file type bits of a file Open refused, else 0
};

// A growable stream in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  TMemoryStream(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return int64_t(data_.size()); }
  bool SetSize(int64_t size) override;

  uint8_t* Memory() { return data_.data(); }
  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }
  void Clear() {
    data_.clear();
    pos_ = 0;
  }
  bool LoadFromFile(const std::string& fileName);
  bool SaveToFile(const std::string& fileName) const;

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// A read-only stream over a caller's memory block (not copied, not owned).
class TBorrowedMemoryStream : public TStream {
 public:
  TBorrowedMemoryStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return int64_t(size_); }
  bool SetSize(int64_t) override { return false; }

 private:
  const uint8_t* data_;
  size_t size_;
  int64_t pos_ = 0;
};

bool FileExists(const std::string& fileName);
int64_t FileSize(const std::string& fileName);  // -1 when it cannot be read

}  // namespace lumora
