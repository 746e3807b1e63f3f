// A small INI file kept in memory: sections of "key=value" lines, looked up
// without regard to case. Writing a key updates its line in place or adds it
// at the end of its section, so lines the program does not know survive a
// read-modify-write. Text is UTF-8; "\n" and "\r\n" line ends are read, "\n"
// is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

class TIniFile {
 public:
  // Files larger than this are refused by Load (treated as unreadable).
  static constexpr uintmax_t kMaxFileSize = 4u << 20;

  TIniFile() = default;

  // Replaces the content with the file's; false (and an empty content) when
  // it cannot be read or is too large.
  bool Load(const std::string& path);
  void Parse(const std::string& text);
  // Writes the content to path through a temporary file in the same folder,
  // replacing the old file only when the write succeeded.
  bool Save(const std::string& path) const;
  std::string Text() const;

  bool HasKey(const std::string& section, const std::string& key) const;
  // The value with blanks around it removed and one pair of enclosing double
  // quotes dropped; def when the key is missing.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // A decimal integer ("-12", "+7"); def when missing, empty, not a number or
  // out of the int range.
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  // Any non-zero integer is true; def when the value is not an integer.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Line breaks cannot be stored in a value: they are dropped.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);  // "1" / "0"
  void EraseSection(const std::string& section);
  void Clear() { lines_.clear(); }

  // Keys of a section in file order.
  std::vector<std::string> Keys(const std::string& section) const;

 private:
  // Index of the section's header line, or -1.
  long FindSection(const std::string& section) const;
  // Index of the key's line within the section starting at header, or -1.
  long FindKey(long header, const std::string& key) const;
  // One past the section's last line.
  size_t SectionEnd(long header) const;

  std::vector<std::string> lines_;
};

}  // namespace lumora
