/*
 * Keeps the process-wide format list and answers lookups by id and extension. Built-in rows are
 * created on first use and stay in front, and run-time rows are appended behind them or replaced
 * in place. Lookups walk from the front, so a built-in row wins an extension that a run-time row
 * also claims.
 */
#include "io/formats.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>

#include "io/registry.h"

namespace lumora {

namespace {

std::string Lower(std::string s) {
  // The cast keeps bytes above 127 from reaching tolower as negative values, which would be
  // undefined.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

using RowList = std::deque<std::unique_ptr<TIEFileFormatInfo>>;

// The function-local static is filled once, on the first call. Rows are held by unique_ptr, so
// adding or removing one row does not move the others.
RowList& Rows() {
  static RowList rows = [] {
    RowList r;
    for (const TIEBuiltInFormat& f : IEBuiltInFormats()) {
      if (!f.Listed) continue;
      auto row = std::make_unique<TIEFileFormatInfo>();
      row->FileType = f.Codec.FileType;
      row->Description = f.Codec.Description;
      row->Extensions = f.Codec.Extensions;
      row->BuiltIn = 1;
      row->OptionsPage = f.Codec.OptionsPage;
      // Placeholders: the built-in code paths do the work.
      if (f.Readable) row->Reader = [](TIEReadContext&) {};
      if (f.Writable) row->Writer = [](TIEWriteContext&) {};
      r.push_back(std::move(row));
    }
    return r;
  }();
  return rows;
}

}  // namespace

// Splits at ";" and drops empty pieces: "TIF; .TIFF;" gives "TIF" and "TIFF".
std::vector<std::string> TIEFileFormatInfo::ExtensionList() const {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= Extensions.size()) {
    size_t end = Extensions.find(';', start);
    if (end == std::string::npos) end = Extensions.size();
    std::string e = Extensions.substr(start, end - start);
    // Tolerate blanks and dots around run-time extensions.
    while (!e.empty() && (e.front() == ' ' || e.front() == '.')) e.erase(e.begin());
    while (!e.empty() && e.back() == ' ') e.pop_back();
    if (!e.empty()) out.push_back(e);
    start = end + 1;
  }
  return out;
}

std::string TIEFileFormatInfo::FirstExtension() const {
  auto list = ExtensionList();
  return list.empty() ? std::string() : list.front();
}

std::vector<const TIEFileFormatInfo*> IEFileFormats() {
  std::vector<const TIEFileFormatInfo*> out;
  for (auto& r : Rows()) out.push_back(r.get());
  return out;
}

bool IEAddFileFormat(const TIEFileFormatInfo& info) {
  if (info.FileType == ioUnknown) return false;
  RowList& rows = Rows();
  for (auto& r : rows) {
    // A replaced run-time row keeps its place and address, so pointers already handed out see the
    // new contents.
    if (r->FileType != info.FileType) continue;
    if (r->BuiltIn) return false;
    *r = info;
    r->BuiltIn = 0;
    return true;
  }
  auto row = std::make_unique<TIEFileFormatInfo>(info);
  // The flag in the caller's copy is ignored; a row marked built-in could no longer be replaced or
  // removed.
  row->BuiltIn = 0;
  rows.push_back(std::move(row));
  return true;
}

bool IERemoveFileFormat(int fileType) {
  RowList& rows = Rows();
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if ((*it)->FileType == fileType && !(*it)->BuiltIn) {
      rows.erase(it);
      return true;
    }
  }
  return false;
}

const TIEFileFormatInfo* FindFormatById(int fileType) {
  for (auto& r : Rows())
    if (r->FileType == fileType) return r.get();
  return nullptr;
}

const TIEFileFormatInfo* FindFormatByExtension(const std::string& extension) {
  std::string ext = Lower(extension);
  if (!ext.empty() && ext.front() == '.') ext.erase(ext.begin());
  if (ext.empty()) return nullptr;
  for (auto& r : Rows())
    for (const std::string& e : r->ExtensionList())
      if (Lower(e) == ext) return r.get();
  return nullptr;
}

int FileTypeOfExtension(const std::string& extension) {
  const TIEFileFormatInfo* row = FindFormatByExtension(extension);
  return row ? row->FileType : ioUnknown;
}

std::string IEExtractExtension(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "/a.b/file" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return Lower(fileName.substr(dot));
}

bool IsReadableFile(const std::string& fileName) {
  const TIEFileFormatInfo* row = FindFormatByExtension(IEExtractExtension(fileName));
  // For a built-in row this reflects the descriptor's Readable flag, not whether a codec is
  // registered.
  return row && row->Reader;
}

}  // namespace lumora
