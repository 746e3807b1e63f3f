/*
 * Picks the output path for each source of a batch so that outputs of one run don't collide with
 * each other or with other sources. Begin must run first, since it drops the previous run's claims
 * and records the sources. Choose then tests a candidate against claims, sources and the disk, and
 * claims its result, so the order of calls decides who gets a contested name. Paths are compared
 * by normalised text and, where the file exists, by device and inode.
 */
#include "app/driver/outputnames.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "app/job/job.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

bool FileSystemHas(const std::string& path) {
  std::error_code ec;
  // A dangling link or any other entry takes the name as well.
  return fs::exists(fs::symlink_status(path, ec));
}

// stat follows links, so a symbolic or hard link yields the id of the file behind it. A missing
// file or dangling link returns false and leaves id unset.
bool FileId(const std::string& path, std::pair<unsigned long long, unsigned long long>& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

// The name of a path relative to its folder, for notes.
std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Works on text alone: "/out/./a.png" and "/out/x/../a.png" both become "/out/a.png", but links
// are not resolved, which is why callers also compare file ids.
std::string TRunOutputNames::Key(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) p = fs::path(path);
  return p.lexically_normal().string();
}

void TRunOutputNames::Begin(const std::vector<std::string>& sourcePaths) {
  sources_.clear();
  sourceIds_.clear();
  claimed_.clear();
  for (const std::string& s : sourcePaths) {
    sources_.insert(Key(s));
    std::pair<unsigned long long, unsigned long long> id;
    // A source that can't be found now is still covered by its key.
    if (FileId(s, id)) sourceIds_.insert(id);
  }
}

bool TRunOutputNames::SameFile(const std::string& a, const std::string& b) {
  if (Key(a) == Key(b)) return true;
  std::pair<unsigned long long, unsigned long long> ia, ib;
  return FileId(a, ia) && FileId(b, ib) && ia == ib;
}

bool TRunOutputNames::IsOtherSource(const std::string& path, const std::string& ownSource) const {
  // Tested first because the file's own source is in sources_ too and would otherwise count as
  // another's.
  if (SameFile(path, ownSource)) return false;
  if (sources_.count(Key(path))) return true;
  std::pair<unsigned long long, unsigned long long> id;
  return FileId(path, id) && sourceIds_.count(id) > 0;
}

bool TRunOutputNames::Claimed(const std::string& path) const { return claimed_.count(Key(path)) > 0; }

bool TRunOutputNames::Taken(const std::string& path) const { return Claimed(path) || FileSystemHas(path); }

TOutputChoice TRunOutputNames::Choose(const std::string& sourcePath, const std::string& folder,
                                      const std::string& fileName, const std::string& ext, int fileExistsMode,
                                      bool mayReplaceSource) {
  TOutputChoice choice;
  auto unique = [&]() {
    return MakeUniqueName(folder, BaseName(fileName), ext, [this](const std::string& p) { return Taken(p); });
  };
  if (fileExistsMode == kFileExistsReplace) {
    const std::string wanted = folder + ChangeExtension(fileName, ext);
    std::string why;
    if (Claimed(wanted))
      why = "\"" + NameOf(wanted) + "\" is the output of an earlier file of this run";
    else if (IsOtherSource(wanted, sourcePath))
      why = "\"" + NameOf(wanted) + "\" is a source of this run";
    else if (!mayReplaceSource && (SameFile(wanted, sourcePath) || SameText(wanted, sourcePath)))
      why = "";  // the Auto Rename name, as for any file that must not replace its source
    else {
      // A file already on disk doesn't matter here: Replace mode overwrites it.
      choice.Path = wanted;
      claimed_.insert(Key(choice.Path));
      return choice;
    }
    choice.Path = unique();
    // With "/out/a.png" claimed, a second "a.jpg" converted to PNG gets "/out/a_1.png" and this
    // note.
    if (!why.empty()) choice.Note = "saved as \"" + NameOf(choice.Path) + "\": " + why;
  } else {
    choice.Path = unique();
  }
  claimed_.insert(Key(choice.Path));
  return choice;
}

}  // namespace lumora
