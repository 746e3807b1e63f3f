// The output names of one batch run, decided in list order.
//
// Auto Rename takes the first free name of base, base_1, base_2, ...; Replace
// takes the source's name with the output extension and replaces a file of
// that name that existed before the run. Within one run an output never
// takes the place of another output of the same run or of another source of
// the run (one still to be read, or one whose reading a parallel run may not
// have finished): such a file gets the Auto Rename name instead, and the
// choice carries a note that says why. A name that was claimed by an earlier
// file counts as taken even before that file is written, so the names do not
// depend on the order in which files finish.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace lumora {

struct TOutputChoice {
  std::string Path;
  // Empty, or why the file does not get the name its mode would give
  // ("\"a.png\" is a source of this run").
  std::string Note;
};

class TRunOutputNames {
 public:
  // The sources of the run (full paths, list order).
  void Begin(const std::vector<std::string>& sourcePaths);
  // The output path of one source. `folder` ends with "/"; `ext` has its
  // dot. mayReplaceSource false: the source itself is not replaced either
  // (a GIF of several frames written as GIF, whose frames are read while the
  // output is written, takes the Auto Rename name).
  TOutputChoice Choose(const std::string& sourcePath, const std::string& folder, const std::string& fileName,
                       const std::string& ext, int fileExistsMode, bool mayReplaceSource = true);
  // Whether a path is an output claimed earlier in this run.
  bool Claimed(const std::string& path) const;

 private:
  // A spelling of a path that compares equal for equal files: the absolute,
  // lexically normal path.
  static std::string Key(const std::string& path);
  // The same text after normalising, or the same existing file.
  static bool SameFile(const std::string& a, const std::string& b);
  bool IsOtherSource(const std::string& path, const std::string& ownSource) const;
  bool Taken(const std::string& path) const;

  std::set<std::string> sources_;
  std::set<std::pair<unsigned long long, unsigned long long>> sourceIds_;  // (device, inode)
  std::set<std::string> claimed_;
};

}  // namespace lumora
