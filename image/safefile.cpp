#include "image/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumora {

namespace {

std::string ErrnoText(int e) { return std::strerror(e ? e : EIO); }

// The file a name finally refers to: an existing symbolic link is followed,
// so the link stays a link and its target gets the new data.
std::string ResolveTarget(const std::string& target) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (::realpath(target.c_str(), buf)) return buf;
  }
  return target;
}

mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mode_t(0666) & ~mask;
}

}  // namespace

TIESafeFileWriter::~TIESafeFileWriter() { Discard(); }

bool TIESafeFileWriter::Begin(const std::string& target) {
  Discard();
  error_.clear();
  tracker_.failed = false;
  if (target.empty()) {
    error_ = "empty file name";
    return false;
  }
  target_ = ResolveTarget(target);
  struct stat st;
  bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error_ = "cannot create file: " + ErrnoText(EISDIR);
    return false;
  }
  std::string dir, base;
  size_t slash = target_.find_last_of('/');
  if (slash == std::string::npos) {
    dir = "";
    base = target_;
  } else {
    dir = target_.substr(0, slash + 1);
    base = target_.substr(slash + 1);
  }
  std::string pattern = dir + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error_ = "cannot create file: " + ErrnoText(errno);
    return false;
  }
  tempName_ = name.data();
  // mkstemp makes the file private; give it the mode the target has (or a
  // new file would get).
  ::fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode());
  if (!file_.Attach(fd, tempName_)) {
    error_ = "cannot create file: " + ErrnoText(file_.Error());
    ::unlink(tempName_.c_str());
    tempName_.clear();
    return false;
  }
  open_ = true;
  return true;
}

bool TIESafeFileWriter::Commit() {
  if (!open_) {
    if (error_.empty()) error_ = "no file is being written";
    return false;
  }
  bool ok = !tracker_.failed;
  int err = 0;
  if (ok && !file_.Flush()) {
    ok = false;
    err = file_.Error();
  }
  if (ok && file_.Error() != 0) {
    ok = false;
    err = file_.Error();
  }
  file_.Close();
  if (ok && file_.Error() != 0) {
    ok = false;
    err = file_.Error();
  }
  open_ = false;
  if (!ok) {
    error_ = "write error: " + ErrnoText(err);
    ::unlink(tempName_.c_str());
    tempName_.clear();
    return false;
  }
  if (::rename(tempName_.c_str(), target_.c_str()) != 0) {
    error_ = "cannot replace file: " + ErrnoText(errno);
    ::unlink(tempName_.c_str());
    tempName_.clear();
    return false;
  }
  tempName_.clear();
  return true;
}

void TIESafeFileWriter::Discard() {
  if (open_) {
    file_.Close();
    open_ = false;
  }
  if (!tempName_.empty()) {
    ::unlink(tempName_.c_str());
    tempName_.clear();
  }
}

}  // namespace lumora
