/*
 * Builds the source list in two passes: list files are first appended to the command-line paths,
 * then each path is classified and folders are expanded. Problems with a single path become a skip
 * reason on its entry, so the run goes on; only an unreadable list file makes the collection fail.
 * Sharding is a separate step on the finished list and looks at paths alone, so skipped entries
 * take up positions too.
 */
#include "app/cli/inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include "app/cli/parse_int.h"
#include "io/formats.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

bool Hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

// The files of a folder a reader exists for, sorted; false with the reason
// when the folder cannot be read.
bool FolderFiles(const std::string& folder, bool recursive, std::vector<std::string>& files, std::string& why) {
  // One error code serves the opening and each increment. An increment that fails turns the
  // iterator into the end iterator, so after the loop only this code tells a broken listing from a
  // finished one.
  std::error_code ec;
  const auto options = fs::directory_options::skip_permission_denied;
  auto take = [&](const fs::directory_entry& e) {
    std::error_code fec;
    if (Hidden(e.path()) || !e.is_regular_file(fec)) return;
    const std::string path = e.path().string();
    if (IsReadableFile(path)) files.push_back(path);
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, options, ec), end;
    if (ec) {
      why = ec.message();
      return false;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (Hidden(it->path())) {
        std::error_code dec;
        // Passing over a hidden folder's entry would not keep the iterator out of it; the descent
        // has to be cancelled before the next increment.
        if (it->is_directory(dec)) it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  } else {
    fs::directory_iterator it(folder, options, ec), end;
    if (ec) {
      why = ec.message();
      return false;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      take(*it);
    }
  }
  if (ec) {
    why = ec.message();
    return false;
  }
  // Directory iteration has no specified order, so sorting is what makes the result repeatable.
  std::sort(files.begin(), files.end());
  return true;
}

// The key two names of one file share.
std::string SameFileKey(const std::string& path) {
  // The comparison is on text: "in/../a.jpg" and "a.jpg" give one key, but links are not resolved,
  // so a link and its target count as two files.
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

bool ReadList(const std::string& name, const TCliInputOptions& options, std::vector<std::string>& paths,
              std::string& error) {
  std::string text;
  if (name == "-") {
    if (!options.In) {
      error = "--files-from: no standard input";
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(*options.In), std::istreambuf_iterator<char>());
  } else {
    std::error_code ec;
    // Checked first because opening a folder as a stream can succeed on some systems and fail only
    // on reading.
    if (fs::is_directory(name, ec)) {
      error = "--files-from: \"" + name + "\" is a folder, not a list of files";
      return false;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      error = "--files-from: cannot read \"" + name + "\": " + std::strerror(errno);
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      error = "--files-from: cannot read \"" + name + "\"";
      return false;
    }
  }
  const char separator = options.NulSeparated ? '\0' : '\n';
  size_t start = 0;
  // With "a\nb\n" the pieces are "a", "b" and an empty one at start 4, which is dropped; a last
  // line without a separator is still taken.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string path = text.substr(start, end - start);
    if (!options.NulSeparated && !path.empty() && path.back() == '\r') path.pop_back();
    if (!path.empty()) paths.push_back(std::move(path));
    start = end + 1;
  }
  return true;
}

}  // namespace

bool CollectCliSources(const std::vector<std::string>& paths, const TCliInputOptions& options,
                       std::vector<TCliSource>& sources, std::string& error) {
  std::vector<std::string> given = paths;
  for (const std::string& list : options.FilesFrom)
    if (!ReadList(list, options, given, error)) return false;

  std::unordered_set<std::string> taken;
  auto add = [&](const std::string& path, std::string skip) {
    // Only entries without a reason claim a key, so a missing path given twice says "no such file"
    // both times.
    if (skip.empty() && !taken.insert(SameFileKey(path)).second) skip = "already listed";
    sources.push_back({path, std::move(skip)});
  };
  for (const std::string& path : given) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (path.empty() || !fs::exists(st)) {
      add(path, "no such file");
    } else if (fs::is_directory(st)) {
      std::vector<std::string> files;
      std::string why;
      if (!FolderFiles(path, options.Recursive, files, why)) {
        // Files found before the failure are dropped; the folder itself becomes the one skipped
        // entry.
        add(path, "the folder cannot be read: " + why);
        continue;
      }
      for (const std::string& f : files) add(f, "");
    } else if (!fs::is_regular_file(st)) {
      add(path, "not a regular file");
    } else {
      add(path, "");
    }
  }
  return true;
}

bool ParseCliShard(const std::string& text, int& k, int& n) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  const std::string a = text.substr(0, slash), b = text.substr(slash + 1);
  auto digits = [](const std::string& s) {
    // Nine digits cannot overflow int, and signs, which ParseCliInt would accept, are refused.
    // "2/3/4" fails because its second part is "3/4".
    return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  int kk = 0, nn = 0;
  if (!digits(a) || !digits(b) || !ParseCliInt(a, kk) || !ParseCliInt(b, nn)) return false;
  if (nn < 1 || kk < 1 || kk > nn) return false;
  k = kk;
  n = nn;
  return true;
}

std::vector<TCliSource> CliShard(std::vector<TCliSource> sources, int k, int n) {
  // Stable, so of two entries with equal paths the taken one stays ahead of its "already listed"
  // repeat.
  std::stable_sort(sources.begin(), sources.end(),
                   [](const TCliSource& a, const TCliSource& b) { return a.Path < b.Path; });
  std::vector<TCliSource> part;
  // Needs k and n of at least 1, as ParseCliShard ensures. With 7 sources, shard 2/3 takes
  // positions 1 and 4.
  for (size_t p = size_t(k - 1); p < sources.size(); p += size_t(n)) part.push_back(std::move(sources[p]));
  return part;
}

}  // namespace lumora
