// Helpers shared by the I/O tests: temporary folders, byte fixtures and
// guards that stand a fake codec in for a real one and put the real one back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "io/codecs.h"
#include "io/formats.h"

namespace lumora::iotest {

using Bytes = std::vector<uint8_t>;

inline void Put16LE(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void Put32LE(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void Put16BE(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline void Put32BE(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
inline void PutText(Bytes& b, size_t at, const std::string& s) {
  if (b.size() < at + s.size()) b.resize(at + s.size());
  for (size_t i = 0; i < s.size(); ++i) b[at + i] = uint8_t(s[i]);
}

// A fresh folder under the temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumora-io-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    if (made) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }
  // Names of the entries in the folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& name, const Bytes& data) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}
inline Bytes ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Stands a codec in for fileType for the guard's lifetime.
class CodecOverride {
 public:
  CodecOverride(int fileType, TIECodecReader read, TIECodecWriter write) : type_(fileType) {
    if (const TIECodec* c = IEFindCodec(fileType)) saved_ = *c;
    IERegisterCodec(fileType, std::move(read), std::move(write));
  }
  explicit CodecOverride(const TIECodec& codec) : type_(codec.FileType) {
    if (const TIECodec* c = IEFindCodec(codec.FileType)) saved_ = *c;
    IERegisterCodec(codec);
  }
  ~CodecOverride() {
    if (saved_)
      IERegisterCodec(*saved_);
    else
      IEUnregisterCodec(type_);
  }
  CodecOverride(const CodecOverride&) = delete;
  CodecOverride& operator=(const CodecOverride&) = delete;

 private:
  int type_;
  std::optional<TIECodec> saved_;
};

// Hides the codec of fileType for the guard's lifetime.
class CodecHidden {
 public:
  explicit CodecHidden(int fileType) : type_(fileType) {
    if (const TIECodec* c = IEFindCodec(fileType)) saved_ = *c;
    IEUnregisterCodec(fileType);
  }
  ~CodecHidden() {
    if (saved_) IERegisterCodec(*saved_);
  }

 private:
  int type_;
  std::optional<TIECodec> saved_;
};

// Stands a content test in for a detection slot for the guard's lifetime.
class ContentTestOverride {
 public:
  ContentTestOverride(int fileType, TIEContentTest test) : type_(fileType) {
    if (const TIEContentTest* t = IEFindContentTest(fileType)) saved_ = *t;
    IESetContentTest(fileType, std::move(test));
  }
  ~ContentTestOverride() { IESetContentTest(type_, saved_ ? *saved_ : TIEContentTest()); }

 private:
  int type_;
  std::optional<TIEContentTest> saved_;
};

// Adds a run-time row for the guard's lifetime.
class RowGuard {
 public:
  explicit RowGuard(const TIEFileFormatInfo& row) : type_(row.FileType) { ok = IEAddFileFormat(row); }
  ~RowGuard() { IERemoveFileFormat(type_); }
  bool ok = false;

 private:
  int type_;
};

// Content tests simple enough for the tests' stand-in codecs.
inline bool LooksLikeJpeg(TStream& s) {
  uint8_t b[3];
  return s.ReadBuffer(b, 3) && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}
// Icon directory: reserved 0, type (1 icon, 2 cursor), count > 0.
inline bool LooksLikeIconDir(TStream& s, uint16_t type) {
  uint8_t b[6];
  return s.ReadBuffer(b, 6) && b[0] == 0 && b[1] == 0 && b[2] == type && b[3] == 0 && (b[4] | b[5]) != 0;
}

}  // namespace lumora::iotest
