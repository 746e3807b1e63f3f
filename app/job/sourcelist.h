// The source list: one row per source image file with a check state, the
// rules by which files enter it, the selection commands, sorting and removal.
// This is the model behind the list control of the main window; it knows
// nothing of the window itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora {

class TImageIO;
class TIOParamsVals;

struct TSourceRow {
  std::string FileName;  // column 0: the name with its extension
  std::string SizeText;  // column 1: "640x480  24bit", or "" when the header could not be read
  std::string Folder;    // column 2: the folder with a trailing "/"
  bool Checked = true;
  std::string FullPath() const { return Folder + FileName; }
};

// The select-all box.
enum TCheckState : int { csUnchecked = 0, csChecked = 1, csGrayed = 2 };

// Columns of the list.
constexpr int kColumnFile = 0;
constexpr int kColumnSize = 1;
constexpr int kColumnPath = 2;

// One size criterion of the custom selection.
struct TSizeCriterion {
  bool Enabled = false;
  int Mode = 0;  // 0: v >= A; 1: v <= A; 2: A <= v <= B
  int A = 0, B = 0;
  bool Holds(int v) const;
};

struct TCustomSelection {
  bool FormatEnabled = false;
  std::vector<std::string> Patterns;  // "*.jpg", "*.png", ... (compared without regard to case)
  TSizeCriterion Width, Height;
  bool AnyEnabled() const { return FormatEnabled || Width.Enabled || Height.Enabled; }
};

// The size text of a header: width "x" height, two blanks, bit depth "bit"
// (BitsPerSample × SamplesPerPixel); for an ICO file the values of the icon
// image the converter reads (PickIconIndex) with its IcoBitCounts entry; ""
// when the header gave file type 0.
std::string SourceSizeText(const TIOParamsVals& params);
// Width and height from a size text: the integer before the first "x" and the
// one between that "x" and the next blank; -1 for a part that is not an
// integer.
void ParseSizeText(const std::string& sizeText, int& width, int& height);

class TSourceList {
 public:
  TSourceList();
  ~TSourceList();
  TSourceList(const TSourceList&) = delete;
  TSourceList& operator=(const TSourceList&) = delete;

  // Called between the paths of AddFiles so the window can handle pending
  // messages.
  std::function<void()> OnProcessMessages;

  // ---- adding
  // Adds full paths in the order second, third, ..., last, then the first.
  // A path is taken when it names an existing regular file that IsListable
  // and no row that existed before this call has the same full path
  // (compared without regard to case). Relative paths are made absolute. New rows are checked. Returns the rows added.
  int AddFiles(const std::vector<std::string>& paths);
  // Of dropped files, those AddFiles can take (IsListable), in drop order.
  static std::vector<std::string> ReadableOnly(const std::vector<std::string>& paths);
  // Whether a file can enter the list: its extension has a reader, or it has
  // no extension and a reader's content test recognises it.
  static bool IsListable(const std::string& path);
  // The size text of a file, read with the list's own I/O object.
  std::string ReadSizeText(const std::string& path);

  // ---- rows
  const std::vector<TSourceRow>& Rows() const { return rows_; }
  int Count() const { return static_cast<int>(rows_.size()); }
  bool Empty() const { return rows_.empty(); }
  int CheckedCount() const;
  // Index of the first row with that full path (case-insensitive), or -1.
  int IndexOf(const std::string& fullPath) const;
  void SetChecked(int index, bool checked);

  // ---- selection
  // Checked when every row is checked, unchecked when none is (or the list
  // is empty), grayed otherwise.
  TCheckState SelectAllState() const;
  // A click on the select-all box: a checked box unchecks every row, any
  // other state checks every row.
  void ClickSelectAll();
  void SelectAll();
  void SelectNone();
  void InvertSelection();
  void SelectWider();   // w >= h, both positive
  void SelectHigher();  // h >= w, both positive
  // Applies the criteria; false (and nothing changed) when none is enabled.
  bool CustomSelection(const TCustomSelection& criteria);

  // Enabling of the commands.
  bool SelectionCommandsEnabled() const { return !rows_.empty(); }
  bool RemoveAllEnabled() const { return !rows_.empty(); }
  bool RemoveCheckedEnabled() const { return CheckedCount() > 0; }

  // ---- sorting
  // Sorts by a column (0 file name, 1 size text, 2 folder), case-insensitive;
  // the same column again reverses the direction, a new column starts
  // ascending. Rows that compare equal keep their order.
  void SortByColumn(int column);
  int SortColumn() const { return sortColumn_; }  // -1: not sorted
  bool SortAscending() const { return sortAscending_; }

  // ---- removal (after the confirmation)
  // Removes the checked rows (or all rows) from the last to the first; with
  // deleteFiles the file of each removed row is deleted too (a file that
  // cannot be deleted stays). Returns the rows removed.
  int RemoveChecked(bool deleteFiles);
  int RemoveAll(bool deleteFiles);

 private:
  int RemoveWhere(bool onlyChecked, bool deleteFiles);

  std::vector<TSourceRow> rows_;
  std::unique_ptr<TImageIO> headerIO_;
  int sortColumn_ = -1;
  bool sortAscending_ = true;
};

}  // namespace lumora
