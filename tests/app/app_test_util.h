// Helpers of the batch-conversion tests: a temporary folder and small files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/types.h"

namespace lumora::apptest {

// A fresh folder under the temporary directory, removed with its content.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumora-app-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (char* made = mkdtemp(buf.data())) path_ = made;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder with a trailing "/".
  std::string Dir() const { return path_ + "/"; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// An uncompressed bottom-up 24-bit BMP (72 DPI) with the pixels of f(x, y).
inline std::string MakeBmp24(int width, int height, const std::function<TRGB(int, int)>& f) {
  const uint32_t row = (uint32_t(width) * 3 + 3) & ~3u;
  const uint32_t data = row * uint32_t(height);
  std::string b(54 + data, '\0');
  auto put16 = [&](size_t at, uint32_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, data);
  put32(38, 2835);
  put32(42, 2835);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const TRGB c = f(x, y);
      const size_t at = 54 + size_t(height - 1 - y) * row + size_t(x) * 3;
      b[at] = char(c.b);
      b[at + 1] = char(c.g);
      b[at + 2] = char(c.r);
    }
  return b;
}

// An uncompressed bottom-up 24-bit BMP of the given size (grey pixels).
inline std::string Bmp24(int width, int height) {
  return MakeBmp24(width, height, [](int, int) { return TRGB{0x80, 0x80, 0x80}; });
}

}  // namespace lumora::apptest
