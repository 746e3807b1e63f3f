/*
 * Keeps an INI file as a plain list of lines and searches that list anew for each read or write. A
 * lookup goes from section name to header line, then to the key's line before the next header, and
 * only then is the value cut out. The typed readers and writers are built on ReadString and
 * WriteString. Because no separate table of keys exists, comments and unknown lines stay where
 * they are until their section is erased. Line indexes are valid only until the next insertion or
 * removal.
 */
#include "app/settings/inifile.h"

#include "image/safefile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/job/job.h"

namespace lumora {

namespace {

// Removes blanks and tabs only. A text made up of nothing else ends with b equal to e and gives an
// empty string.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// "[name]" -> name; false for other lines.
bool SectionName(const std::string& line, std::string& name) {
  // The first "]" ends the name and the rest of the line is ignored, so "[ Main ] x" gives "Main".
  // "[]" counts as a header with an empty name.
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

// "key=value" -> key; false for comments and lines without "=".
bool KeyOf(const std::string& line, std::string& key) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
  // Only the first "=" separates, so "a=b=c" has the key "a" and the value "b=c". A line such as
  // "=5" has no key and is passed over.
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  return !key.empty();
}

// A break left in a stored text would split its line at the next Parse, and the remainder could be
// taken for another key or a section header.
std::string StripBreaks(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

bool TIniFile::Load(const std::string& path) {
  lines_.clear();
  std::error_code ec;
  // The error_code form reports a missing file through ec instead of throwing. The size is checked
  // before anything is read into memory.
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileSize) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  // The input stream is tested, not ss: copying an empty file sets the fail bit of ss, yet an
  // empty file is a valid, empty INI.
  if (in.bad()) return false;
  Parse(ss.str());
  return true;
}

void TIniFile::Parse(const std::string& text) {
  lines_.clear();
  size_t start = 0;
  // A UTF-8 byte order mark is skipped.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    // A final "\n" ends the last line and does not start another, so repeated loading and saving
    // adds no blank lines at the end.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

std::string TIniFile::Text() const {
  std::string out;
  for (const std::string& l : lines_) out += l + "\n";
  return out;
}

bool TIniFile::Save(const std::string& path) const {
  // Through the safe writer: an old file stays whole until the new one is.
  TIESafeFileWriter out;
  if (!out.Begin(path)) return false;
  const std::string text = Text();
  // Empty content skips the write but still reaches Commit.
  if (!text.empty() && !out.Stream().WriteBuffer(text.data(), int64_t(text.size()))) return false;
  return out.Commit();
}

long TIniFile::FindSection(const std::string& section) const {
  std::string name;
  // The first header of that name wins; keys under a later header of the same name are not found
  // by the readers.
  for (size_t i = 0; i < lines_.size(); ++i)
    if (SectionName(lines_[i], name) && SameText(name, section)) return static_cast<long>(i);
  return -1;
}

// Expects a real header index; callers rule out -1 first. The last section ends at the size of
// lines_.
size_t TIniFile::SectionEnd(long header) const {
  std::string name;
  size_t i = static_cast<size_t>(header) + 1;
  while (i < lines_.size() && !SectionName(lines_[i], name)) ++i;
  return i;
}

long TIniFile::FindKey(long header, const std::string& key) const {
  // Lets callers pass the result of FindSection straight in: a missing section becomes a missing
  // key.
  if (header < 0) return -1;
  std::string k;
  size_t end = SectionEnd(header);
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
    if (KeyOf(lines_[i], k) && SameText(k, key)) return static_cast<long>(i);
  return -1;
}

bool TIniFile::HasKey(const std::string& section, const std::string& key) const {
  return FindKey(FindSection(section), key) >= 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  long i = FindKey(FindSection(section), key);
  if (i < 0) return def;
  const std::string& line = lines_[static_cast<size_t>(i)];
  // FindKey accepts only lines with "=", so the find cannot fail here.
  std::string v = Trim(line.substr(line.find('=') + 1));
  // The length test keeps a lone quote from serving as both ends. Blanks inside the quotes
  // survive, as trimming is already done.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  if (!HasKey(section, key)) return def;
  std::string v = ReadString(section, key, std::string());
  if (v.empty()) return def;
  size_t i = 0;
  if (v[0] == '+' || v[0] == '-') i = 1;
  if (i >= v.size()) return def;
  // The whole text must be digits after the sign. strtoll alone would read "12px" as 12; here it
  // gives def.
  for (size_t k = i; k < v.size(); ++k)
    if (v[k] < '0' || v[k] > '9') return def;
  // strtoll sets errno only on overflow and does not reset it, so an older ERANGE would otherwise
  // reject a good number. 3000000000 fits long long but fails the INT_MAX test.
  errno = 0;
  long long n = std::strtoll(v.c_str(), nullptr, 10);
  if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return def;
  return static_cast<int>(n);
}

// Words such as "true" or "yes" are not integers and give def.
bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  std::string line = StripBreaks(key) + "=" + StripBreaks(value);
  long header = FindSection(section);
  if (header < 0) {
    lines_.push_back("[" + section + "]");
    lines_.push_back(line);
    return;
  }
  long i = FindKey(header, key);
  if (i >= 0) {
    lines_[static_cast<size_t>(i)] = line;
    return;
  }
  // After the section's last non-empty line, so a blank line that separates
  // it from the next section stays in place.
  size_t end = SectionEnd(header);
  while (end > static_cast<size_t>(header) + 1 && Trim(lines_[end - 1]).empty()) --end;
  // With "[A]", "x=1", "" and "[B]" at 0 to 3, the section end 3 moves back to 2 and the new key
  // lands right below "x=1".
  lines_.insert(lines_.begin() + static_cast<long>(end), line);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::EraseSection(const std::string& section) {
  long header;
  // Repeats because a name may head several sections. Comments and blank lines up to the next
  // header go too.
  while ((header = FindSection(section)) >= 0) {
    size_t end = SectionEnd(header);
    lines_.erase(lines_.begin() + header, lines_.begin() + static_cast<long>(end));
  }
}

std::vector<std::string> TIniFile::Keys(const std::string& section) const {
  std::vector<std::string> keys;
  long header = FindSection(section);
  if (header < 0) return keys;
  std::string k;
  size_t end = SectionEnd(header);
  // Keys keep the file's spelling, and a key written twice is listed twice.
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
    if (KeyOf(lines_[i], k)) keys.push_back(k);
  return keys;
}

}  // namespace lumora
