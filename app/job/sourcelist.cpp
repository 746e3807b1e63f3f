/*
 * Fills, selects, sorts and empties the list of source pictures. AddFiles filters the paths, reads
 * each header through ReadSizeText and stores the size only as text made by SourceSizeText. The
 * size-based selections turn that text back into numbers with ParseSizeText, so the two functions
 * must agree on its layout. One I/O object, headerIO_, serves every header read, and its
 * parameters hold just the latest file. Check states live in the rows themselves, so they move
 * with them when sorting.
 */
#include "app/job/sourcelist.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/job/job.h"
#include "image/ioparams.h"
#include "io/detect.h"
#include "io/formats.h"
#include "io/imageio.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

// A decimal integer with an optional sign and nothing else; -1 otherwise.
int ParseIntOrMinus1(const std::string& s) {
  if (s.empty()) return -1;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i >= s.size()) return -1;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return -1;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number. A value such as 3000000000 fits long long and is caught by the INT_MAX test instead.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

// The error_code overload makes a failed query return false instead of throwing. Links are
// followed, so a link to a regular file passes.
bool IsExistingFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// ---------------------------------------------------------------- size text
std::string SourceSizeText(const TIOParamsVals& p) {
  if (p.FileType == 0) return std::string();
  int w = p.Width, h = p.Height, bits = p.BitsPerSample * p.SamplesPerPixel;
  if (p.FileType == ioICO) {
    int i = PickIconIndex(p);
    // PickIconIndex also returns 0 for an empty icon list, so the width is tested before the entry
    // replaces the general header values.
    if (p.IcoSizes[static_cast<size_t>(i)].Width > 0) {
      w = p.IcoSizes[static_cast<size_t>(i)].Width;
      h = p.IcoSizes[static_cast<size_t>(i)].Height;
      bits = p.IcoBitCounts[static_cast<size_t>(i)];
    }
  }
  return std::to_string(w) + "x" + std::to_string(h) + "  " + std::to_string(bits) + "bit";
}

void ParseSizeText(const std::string& sizeText, int& width, int& height) {
  size_t x = sizeText.find('x');
  if (x == std::string::npos) {
    width = height = -1;
    return;
  }
  width = ParseIntOrMinus1(sizeText.substr(0, x));
  // For "640x480  24bit" x is 3 and blank is 7, so three characters, "480", are parsed. Without a
  // blank the rest of the text is taken.
  size_t blank = sizeText.find(' ', x + 1);
  height = ParseIntOrMinus1(
      sizeText.substr(x + 1, blank == std::string::npos ? std::string::npos : blank - x - 1));
}

// Enabled is not looked at here; the caller tests it first. In mode 2 both bounds count, and A
// greater than B matches nothing.
bool TSizeCriterion::Holds(int v) const {
  switch (Mode) {
    case 0: return v >= A;
    case 1: return v <= A;
    case 2: return A <= v && v <= B;
    default: return false;
  }
}

// ---------------------------------------------------------------- list
TSourceList::TSourceList() : headerIO_(std::make_unique<TImageIO>()) {}
// Defined here because unique_ptr needs the complete TImageIO to delete it, and the header only
// declares that class.
TSourceList::~TSourceList() = default;

namespace {
// The reader of a file's content when it has one (0 otherwise).
int ContentReader(const std::string& path) {
  const int content = DetectFileFormat(path, false);
  const TIEFileFormatInfo* row = content ? FindFormatById(content) : nullptr;
  return row && row->Reader ? content : 0;
}
}  // namespace

std::string TSourceList::ReadSizeText(const std::string& path) {
  headerIO_->AbortFlag = false;
  headerIO_->ReadParams(path);
  if (headerIO_->AbortFlag) {
    // Content of another format than the extension's (or a file without
    // extension): the size as the content's reader gives it.
    const int content = ContentReader(path);
    if (!content || content == FileTypeOfExtension(IEExtractExtension(path))) return std::string();
    headerIO_->ReadParamsAs(path, content);
    if (headerIO_->AbortFlag) return std::string();
  }
  return SourceSizeText(headerIO_->Params());
}

bool TSourceList::IsListable(const std::string& path) {
  if (IsReadableFile(path)) return true;
  const size_t slash = path.find_last_of('/');
  // A name with an extension gets no content test: picture data in "a.xyz" does not admit the file
  // once its extension is refused, while the same data in "a" can.
  if (!FileExtensionAsWritten(slash == std::string::npos ? path : path.substr(slash + 1)).empty()) return false;
  return IsExistingFile(path) && ContentReader(path) != 0;
}

std::vector<std::string> TSourceList::ReadableOnly(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths)
    if (IsListable(p)) out.push_back(p);
  return out;
}

int TSourceList::AddFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return 0;
  const size_t before = rows_.size();
  int added = 0;
  // Second, third, ..., last, then the first.
  for (size_t step = 0; step < paths.size(); ++step) {
    // With three paths k runs 1, 2, 0; with a single path it is 0 at once.
    size_t k = (step + 1) % paths.size();
    if (step + 1 < paths.size() && OnProcessMessages) OnProcessMessages();
    std::string path = paths[k];
    if (path.empty()) continue;
    if (path[0] != '/') {
      std::error_code ec;
      fs::path abs = fs::absolute(path, ec);
      if (ec) continue;
      // Normalising removes "." and ".." parts by text alone, so the path can match a stored one
      // in the duplicate test. Paths that came in absolute are kept as given.
      path = abs.lexically_normal().string();
    }
    if (!IsExistingFile(path) || !IsListable(path)) continue;
    bool duplicate = false;
    for (size_t r = 0; r < before && !duplicate; ++r) duplicate = SameText(rows_[r].FullPath(), path);
    if (duplicate) continue;
    size_t slash = path.find_last_of('/');
    TSourceRow row;
    // The path starts with "/" by now, so a slash is always found. Keeping it in Folder lets
    // FullPath simply join the two parts.
    row.Folder = path.substr(0, slash + 1);
    row.FileName = path.substr(slash + 1);
    // An unreadable header gives an empty text, and the row is still added.
    row.SizeText = ReadSizeText(path);
    row.Checked = true;
    rows_.push_back(std::move(row));
    ++added;
  }
  return added;
}

int TSourceList::CheckedCount() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const TSourceRow& r) { return r.Checked; }));
}

int TSourceList::IndexOf(const std::string& fullPath) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (SameText(rows_[i].FullPath(), fullPath)) return static_cast<int>(i);
  return -1;
}

void TSourceList::SetChecked(int index, bool checked) {
  if (index >= 0 && index < Count()) rows_[static_cast<size_t>(index)].Checked = checked;
}

TCheckState TSourceList::SelectAllState() const {
  int n = CheckedCount();
  // Tested before the comparison with Count, since an empty list would otherwise show as checked.
  if (n == 0) return csUnchecked;
  return n == Count() ? csChecked : csGrayed;
}

void TSourceList::ClickSelectAll() {
  if (SelectAllState() == csChecked)
    SelectNone();
  else
    SelectAll();
}

void TSourceList::SelectAll() {
  for (TSourceRow& r : rows_) r.Checked = true;
}

void TSourceList::SelectNone() {
  for (TSourceRow& r : rows_) r.Checked = false;
}

void TSourceList::InvertSelection() {
  for (TSourceRow& r : rows_) r.Checked = !r.Checked;
}

void TSourceList::SelectWider() {
  for (TSourceRow& r : rows_) {
    int w, h;
    ParseSizeText(r.SizeText, w, h);
    // Unreadable sizes parse as -1 and end up unchecked. A square picture passes both this test
    // and the one in SelectHigher.
    r.Checked = w > 0 && h > 0 && w >= h;
  }
}

void TSourceList::SelectHigher() {
  for (TSourceRow& r : rows_) {
    int w, h;
    ParseSizeText(r.SizeText, w, h);
    r.Checked = w > 0 && h > 0 && h >= w;
  }
}

bool TSourceList::CustomSelection(const TCustomSelection& c) {
  if (!c.AnyEnabled()) return false;
  for (TSourceRow& r : rows_) {
    int w, h;
    ParseSizeText(r.SizeText, w, h);
    // A row without a usable size is unchecked even when only the format criterion is enabled.
    // Enabled criteria must all hold.
    bool ok = w >= 1 && h >= 1;
    if (ok && c.FormatEnabled) {
      // "a.JPG" gives "*.JPG", which matches the pattern "*.jpg"; a name without an extension
      // gives just "*".
      std::string pattern = "*" + FileExtensionAsWritten(r.FileName);
      ok = std::any_of(c.Patterns.begin(), c.Patterns.end(),
                       [&](const std::string& p) { return SameText(p, pattern); });
    }
    if (ok && c.Width.Enabled) ok = c.Width.Holds(w);
    if (ok && c.Height.Enabled) ok = c.Height.Holds(h);
    r.Checked = ok;
  }
  return true;
}

void TSourceList::SortByColumn(int column) {
  if (column < kColumnFile || column > kColumnPath) return;
  if (column == sortColumn_) {
    sortAscending_ = !sortAscending_;
  } else {
    sortColumn_ = column;
    sortAscending_ = true;
  }
  // Sizes compare as text, so "1000x800" sorts before "640x480".
  auto key = [column](const TSourceRow& r) -> const std::string& {
    return column == kColumnFile ? r.FileName : (column == kColumnSize ? r.SizeText : r.Folder);
  };
  const bool asc = sortAscending_;
  std::stable_sort(rows_.begin(), rows_.end(), [&](const TSourceRow& a, const TSourceRow& b) {
    int c = CompareText(key(a), key(b));
    // Descending order flips the comparison rather than reversing the result, so equal rows keep
    // their order both ways. It must stay strict, as stable_sort requires.
    return asc ? c < 0 : c > 0;
  });
}

int TSourceList::RemoveWhere(bool onlyChecked, bool deleteFiles) {
  int removed = 0;
  // Going backwards, an erase shifts only rows already visited. The test decrements i before the
  // body uses it, so three rows give 2, 1, 0 and an empty list gives none.
  for (size_t i = rows_.size(); i-- > 0;) {
    if (onlyChecked && !rows_[i].Checked) continue;
    if (deleteFiles) {
      std::error_code ec;
      std::string path = rows_[i].FullPath();
      // Only a file (or a link, which is removed itself) is deleted, never a
      // folder that took the file's place.
      auto st = fs::symlink_status(path, ec);
      if (!ec && (fs::is_regular_file(st) || fs::is_symlink(st))) fs::remove(path, ec);
    }
    rows_.erase(rows_.begin() + static_cast<long>(i));
    ++removed;
  }
  return removed;
}

int TSourceList::RemoveChecked(bool deleteFiles) { return RemoveWhere(true, deleteFiles); }
int TSourceList::RemoveAll(bool deleteFiles) { return RemoveWhere(false, deleteFiles); }

}  // namespace lumora
