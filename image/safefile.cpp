#include "image/safefile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumora {

bool TIESafeFileWriter::UseUnnamedFiles = true;

namespace {

std::string ErrnoText(int e) { return std::strerror(e ? e : EIO); }

// ---------------------------------------------------------------- signal clean-up
//
// Named temporary files are listed here while they exist, so that a handler
// for the catchable ending signals can remove them. The list is fixed-size
// and reached only through atomics and unlink, which are safe in a handler.

constexpr int kCleanupSlots = 64;
struct TCleanupSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a name
  char name[PATH_MAX];
};
TCleanupSlot g_slots[kCleanupSlots];

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
std::once_flag g_handlersOnce;

void RemoveListedFiles() {
  for (TCleanupSlot& s : g_slots)
    if (s.state.load(std::memory_order_acquire) == 2) ::unlink(s.name);
}

void OnEndSignal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  RemoveListedFiles();
  for (int i = 0; i < 3; ++i) {
    if (kEndSignals[i] != sig) continue;
    const struct sigaction& old = g_previous[i];
    if (old.sa_flags & SA_SIGINFO) {
      if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
      old.sa_handler(sig);
    } else {
      // The default action: end the process as the signal would have.
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    }
  }
  errno = saved;
}

void InstallHandlers() {
  for (int i = 0; i < 3; ++i) {
    struct sigaction old;
    if (::sigaction(kEndSignals[i], nullptr, &old) != 0) continue;
    g_previous[i] = old;
    // A signal the process ignores (nohup) stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = &OnEndSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kEndSignals[i], &sa, nullptr);
  }
}

// Takes a slot for a name; -1 when the list is full (the file then simply
// is not removed by a signal).
int ListName(const std::string& name) {
  std::call_once(g_handlersOnce, InstallHandlers);
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = 0;
    if (g_slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
      g_slots[i].state.store(2, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void UnlistName(int slot) {
  if (slot >= 0 && slot < kCleanupSlots) g_slots[slot].state.store(0, std::memory_order_release);
}

// Blocks the ending signals for the life of the scope, so that a file is
// never created without being listed.
struct TSignalBlock {
  sigset_t old;
  TSignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
  }
  ~TSignalBlock() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// ---------------------------------------------------------------- names

// The folder part of a path, with its trailing "/"; "" for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links, also a dangling last one: the result is the path
// that a write should create or replace. False with an errno value for a
// loop or an unreadable link.
bool FollowLinks(std::string path, std::string& result, int& error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      result = path;
      return true;
    }
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      error = errno;
      return false;
    }
    std::string link(buf.data(), size_t(n));
    if (link.empty()) {
      error = ENOENT;
      return false;
    }
    path = link[0] == '/' ? link : FolderOf(path) + link;
  }
  error = ELOOP;
  return false;
}

// The permissions a newly created file gets (0666 less the umask), read
// without changing the umask where the system tells it.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
      char line[256];
      unsigned mask = 0;
      bool found = false;
      while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Umask: %o", &mask) == 1) {
          found = true;
          break;
        }
      std::fclose(f);
      if (found) return mode_t(0666) & ~mode_t(mask);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode_t(0666) & ~mask;
  }();
  return mode;
}

constexpr const char kTempPrefix[] = ".lumora-";
constexpr const char kTempSuffix[] = ".tmp";

// A fresh temporary name of fixed length in a folder ("" = current).
std::string RandomTempName(const std::string& folder) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    static std::atomic<unsigned> counter{0};
    unsigned v = unsigned(::getpid()) * 2654435761u + counter.fetch_add(1) * 40503u + unsigned(::time(nullptr));
    for (unsigned char& b : bytes) {
      b = (unsigned char)(v & 0xFF);
      v = v * 1103515245u + 12345u;
    }
  }
  std::string name = folder + kTempPrefix;
  for (unsigned char b : bytes) name += kDigits[b % 36];
  return name + kTempSuffix;
}

// Gives the unnamed file behind fd the name `name`; errno on failure.
bool LinkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

std::string IEFileKindText(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a regular file";
  return "not a regular file";
}

// ---------------------------------------------------------------- writer

TIESafeFileWriter::~TIESafeFileWriter() { Discard(); }

std::string TIESafeFileWriter::WriteErrorText() const {
  return tracker_.failed ? ErrnoText(tracker_.error ? tracker_.error : EIO) : std::string();
}

const std::string& TIESafeFileWriter::Error() const {
  if (error_.empty() && tracker_.failed) {
    writeError_ = "write failed: " + WriteErrorText();
    return writeError_;
  }
  return error_;
}

bool TIESafeFileWriter::Fail(const std::string& reason) {
  error_ = reason;
  return false;
}

void TIESafeFileWriter::Forget() {
  if (!tempName_.empty()) {
    ::unlink(tempName_.c_str());
    tempName_.clear();
  }
  UnlistName(slot_);
  slot_ = -1;
}

bool TIESafeFileWriter::Begin(const std::string& target) {
  Discard();
  error_.clear();
  tracker_.failed = false;
  tracker_.error = 0;
  unnamed_ = false;
  existed_ = false;
  if (target.empty()) return Fail("empty file name");
  int err = 0;
  if (!FollowLinks(target, target_, err)) return Fail("cannot follow the symbolic link: " + ErrnoText(err));

  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) {
    existed_ = true;
    if (S_ISDIR(st.st_mode)) return Fail("cannot write: it is a directory");
    if (!S_ISREG(st.st_mode))
      return Fail("cannot write: it is " + IEFileKindText(st.st_mode) + ", not a regular file");
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      if (errno == EACCES || errno == EPERM) return Fail("cannot replace a file that is not writable (Permission denied)");
      return Fail("cannot replace file: " + ErrnoText(errno));
    }
  } else if (errno != ENOENT) {
    return Fail("cannot write: " + ErrnoText(errno));
  }

  folder_ = FolderOf(target_);
  const std::string folder = folder_.empty() ? std::string(".") : folder_;
  struct stat fst;
  if (::stat(folder.c_str(), &fst) != 0) {
    if (errno == ENOENT) return Fail("the folder \"" + folder + "\" does not exist");
    return Fail("cannot reach the folder \"" + folder + "\": " + ErrnoText(errno));
  }
  if (!S_ISDIR(fst.st_mode)) return Fail("\"" + folder + "\" is not a folder");

  const mode_t mode = existed_ ? (st.st_mode & 07777) : NewFileMode();
  int fd = -1;
  if (UseUnnamedFiles) {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777);
    if (fd >= 0) unnamed_ = true;
  }
  if (fd < 0) {
    // The named form: a fixed-length name, listed for the signal handler
    // before any signal can arrive.
    TSignalBlock block;
    std::string pattern = folder_ + kTempPrefix + "XXXXXX" + kTempSuffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkstemps(name.data(), int(sizeof kTempSuffix - 1));
    if (fd < 0) {
      const int e = errno;
      if ((e == EACCES || e == EPERM) && existed_)
        return Fail("cannot create a file in the folder \"" + folder + "\": " + ErrnoText(e) +
                    " (the file itself is writable, but it is replaced by a new file written beside it)");
      if (e == EACCES || e == EPERM || e == EROFS)
        return Fail("cannot create a file in the folder \"" + folder + "\": " + ErrnoText(e));
      return Fail("cannot create file: " + ErrnoText(e));
    }
    tempName_ = name.data();
    slot_ = ListName(tempName_);
  }
  if (existed_) {
    // Keep the owner and group where the system lets us (root, or a group
    // the user belongs to); then the mode, which chown may have cut.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
      if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
        // Not permitted: the new file belongs to the user who writes it.
      }
    ::fchmod(fd, mode);
  } else if (!unnamed_) {
    // mkstemps makes the file private.
    ::fchmod(fd, mode);
  }
  if (!file_.Attach(fd, unnamed_ ? target_ : tempName_)) {
    const int e = file_.Error();
    Forget();
    return Fail("cannot create file: " + ErrnoText(e));
  }
  open_ = true;
  return true;
}

bool TIESafeFileWriter::Commit() {
  if (!open_) {
    if (error_.empty()) error_ = "no file is being written";
    return false;
  }
  int err = tracker_.failed ? (tracker_.error ? tracker_.error : EIO) : 0;
  if (!err && !file_.Flush()) err = file_.Error() ? file_.Error() : EIO;
  if (!err && file_.Error() != 0) err = file_.Error();
  const int fd = file_.Descriptor();
  if (!err && ::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;

  auto failWrite = [&](int e) {
    file_.Close();
    open_ = false;
    Forget();
    return Fail("write failed: " + ErrnoText(e));
  };
  if (err) return failWrite(err);

  // Only a regular file (or nothing) is ever replaced, also when the
  // target changed while the data was written.
  auto targetReplaceable = [&]() {
    struct stat st;
    if (::lstat(target_.c_str(), &st) != 0) return true;
    if (S_ISREG(st.st_mode)) return true;
    error_ = "cannot write: it is " + IEFileKindText(st.st_mode) + ", not a regular file";
    return false;
  };

  if (unnamed_) {
    if (!targetReplaceable()) {
      file_.Close();
      open_ = false;
      return false;
    }
    // A new file is linked straight into place (never over a file made in
    // the meantime); an existing one is replaced through a short-lived name.
    bool placed = false;
    if (!existed_) {
      placed = LinkUnnamed(fd, target_);
      if (!placed && errno != EEXIST) {
        const int e = errno;
        file_.Close();
        open_ = false;
        return Fail("cannot create file: " + ErrnoText(e));
      }
    }
    if (!placed) {
      TSignalBlock block;
      int e = EEXIST;
      for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
        std::string name = RandomTempName(folder_);
        if (LinkUnnamed(fd, name)) {
          tempName_ = name;
          slot_ = ListName(tempName_);
          e = 0;
        } else {
          e = errno;
        }
      }
      if (e) {
        file_.Close();
        open_ = false;
        return Fail("cannot create file: " + ErrnoText(e));
      }
    }
    file_.Close();
    open_ = false;
    if (file_.Error() != 0) {
      Forget();
      return Fail("write failed: " + ErrnoText(file_.Error()));
    }
    if (placed) return true;
  } else {
    file_.Close();
    open_ = false;
    if (file_.Error() != 0) return failWrite(file_.Error());
    if (!targetReplaceable()) {
      Forget();
      return false;
    }
  }
  if (::rename(tempName_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    Forget();
    return Fail("cannot replace file: " + ErrnoText(e));
  }
  UnlistName(slot_);
  slot_ = -1;
  tempName_.clear();
  return true;
}

void TIESafeFileWriter::Discard() {
  if (open_) {
    file_.Close();
    open_ = false;
  }
  Forget();
}

}  // namespace lumora
