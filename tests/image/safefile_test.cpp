// The safe writer against every kind of target (regular files, links,
// dangling links, FIFOs, sockets, devices, directories), modes, owners,
// read-only files and folders, long names, write failures with the system's
// reason, and processes ended by signals while a save is under way; the
// input side: special files and unreadable files are refused at once with
// a reason.
#include "image/safefile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/cli/commands.h"
#include "image/bitmap.h"
#include "io/imageio.h"
#include "tests/io/io_test_util.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using iotest::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool Save(const std::string& target, const std::string& text, std::string* error = nullptr) {
  TIESafeFileWriter w;
  if (!w.Begin(target)) {
    if (error) *error = w.Error();
    return false;
  }
  w.Stream().WriteBuffer(text.data(), int64_t(text.size()));
  const bool ok = w.Commit();
  if (error) *error = w.Error();
  return ok;
}

// The names in a folder other than those given.
std::vector<std::string> Leftovers(const std::string& folder, std::vector<std::string> known) {
  std::vector<std::string> rest;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    bool k = false;
    for (const std::string& s : known) k = k || s == n;
    if (!k) rest.push_back(n);
  }
  return rest;
}

// Runs f in a child process (as user nobody when the test runs as root);
// the child's exit status is f's result (0 = passed).
int InChild(const std::function<int()>& f, bool dropRoot) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    if (dropRoot && geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    }
    _exit(f());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

class SafeFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { TIESafeFileWriter::UseUnnamedFiles = GetParam(); }
  void TearDown() override { TIESafeFileWriter::UseUnnamedFiles = true; }
  TempDir dir;
};

TEST_P(SafeFileTest, EveryKindOfTarget) {
  // A regular file is replaced, a missing one created.
  Spit(dir.File("old"), "old contents");
  EXPECT_TRUE(Save(dir.File("old"), "new"));
  EXPECT_EQ(Slurp(dir.File("old")), "new");
  EXPECT_TRUE(Save(dir.File("fresh"), "made"));
  EXPECT_EQ(Slurp(dir.File("fresh")), "made");

  // A link to a regular file stays a link; its file gets the data.
  Spit(dir.File("real"), "r");
  fs::create_symlink("real", dir.File("link"));
  EXPECT_TRUE(Save(dir.File("link"), "through the link"));
  EXPECT_TRUE(fs::is_symlink(dir.File("link")));
  EXPECT_EQ(Slurp(dir.File("real")), "through the link");

  // A dangling link: its target path is written, the link stays.
  fs::create_symlink("sub/target", dir.File("dangling"));
  fs::create_directory(dir.File("sub"));
  EXPECT_TRUE(Save(dir.File("dangling"), "via dangling"));
  EXPECT_TRUE(fs::is_symlink(dir.File("dangling")));
  EXPECT_EQ(Slurp(dir.File("sub/target")), "via dangling");

  // Not regular files: refused, left as they are.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", dir.File("fifolink"));
  fs::create_directory(dir.File("folder"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir.File("sock");
  const bool haveSocket = sockPath.size() < sizeof addr.sun_path;
  if (haveSocket) {
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  const bool haveDevice = mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    const char* name;
    const char* reason;
    bool present;
  } cases[] = {
      {"fifo", "a FIFO", true},     {"fifolink", "a FIFO", true},           {"folder", "a directory", true},
      {"sock", "a socket", haveSocket}, {"null", "a character device", haveDevice},
  };
  for (const Case& c : cases) {
    if (!c.present) continue;
    std::string why;
    EXPECT_FALSE(Save(dir.File(c.name), "data", &why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
  struct stat st;
  ASSERT_EQ(lstat(dir.File("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir.File("fifolink")));
  if (haveDevice) {
    ASSERT_EQ(lstat(dir.File("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  close(sock);
  EXPECT_TRUE(Leftovers(dir.File(""), {"old", "fresh", "real", "link", "dangling", "sub", "fifo", "fifolink",
                                       "folder", "sock", "null"})
                  .empty());
}

TEST_P(SafeFileTest, ModeOwnerAndHardLinks) {
  Spit(dir.File("m"), "m");
  chmod(dir.File("m").c_str(), 0640);
  EXPECT_TRUE(Save(dir.File("m"), "new"));
  struct stat st;
  ASSERT_EQ(stat(dir.File("m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A hard link keeps the old contents: the replace makes a new file.
  Spit(dir.File("h"), "before");
  fs::create_hard_link(dir.File("h"), dir.File("h2"));
  EXPECT_TRUE(Save(dir.File("h"), "after"));
  EXPECT_EQ(Slurp(dir.File("h")), "after");
  EXPECT_EQ(Slurp(dir.File("h2")), "before");

  if (geteuid() == 0) {
    // As root the old owner and group stay.
    Spit(dir.File("o"), "o");
    ASSERT_EQ(chown(dir.File("o").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(Save(dir.File("o"), "root wrote this"));
    ASSERT_EQ(stat(dir.File("o").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

TEST_P(SafeFileTest, ReadOnlyFileAndReadOnlyFolder) {
  // As a user without privileges (nobody when the test runs as root).
  chmod(dir.File("").c_str(), 0777);
  Spit(dir.File("ro"), "keep");
  chmod(dir.File("ro").c_str(), 0444);
  fs::create_directory(dir.File("locked"));
  Spit(dir.File("locked/w"), "keep too");
  chmod(dir.File("locked/w").c_str(), 0666);
  chmod(dir.File("locked").c_str(), 0555);
  const int rc = InChild(
      [&] {
        std::string why;
        if (Save(dir.File("ro"), "x", &why)) return 1;
        if (why.find("not writable") == std::string::npos) return 2;
        if (Save(dir.File("locked/w"), "x", &why)) return 3;
        if (why.find("the file itself is writable") == std::string::npos) return 4;
        return 0;
      },
      true);
  chmod(dir.File("locked").c_str(), 0755);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Slurp(dir.File("ro")), "keep");
  EXPECT_EQ(Slurp(dir.File("locked/w")), "keep too");
}

TEST_P(SafeFileTest, LongNames) {
  // The temporary name does not grow with the target's: names of up to 255
  // bytes are written and replaced.
  for (size_t len : {200u, 247u, 248u, 255u}) {
    const std::string name = dir.File(std::string(len - 4, 'n') + ".bmp");
    EXPECT_TRUE(Save(name, "first")) << len;
    EXPECT_TRUE(Save(name, "second")) << len;
    EXPECT_EQ(Slurp(name), "second");
    fs::remove(name);
  }
  EXPECT_TRUE(Leftovers(dir.File(""), {}).empty());
}

TEST_P(SafeFileTest, WriteFailureKeepsTheOldFileAndNamesTheReason) {
  // A file-size limit stands in for a full disk: writes beyond it fail with
  // EFBIG, as they fail with ENOSPC on a full file system.
  Spit(dir.File("big"), "the old file");
  const int rc = InChild(
      [&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {
          4096, 4096
        };
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 10;
        std::string why;
        if (Save(dir.File("big"), std::string(1 << 20, 'x'), &why)) return 1;
        if (why.find("write failed: File too large") == std::string::npos) return 2;
        // The image save says it too.
        TIEBitmap bmp(600, 600, ie24RGB);
        TImageIO io(&bmp);
        io.SaveToFile(dir.File("big.bmp"));
        if (!io.AbortFlag || io.AbortReason.find("write failed: File too large") == std::string::npos) return 3;
        return 0;
      },
      false);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Slurp(dir.File("big")), "the old file");
  EXPECT_FALSE(fs::exists(dir.File("big.bmp")));
  EXPECT_TRUE(Leftovers(dir.File(""), {"big"}).empty());
}

TEST_P(SafeFileTest, SignalsLeaveNoTemporaryFile) {
  std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
  // SIGKILL cannot be caught: only an unnamed file leaves nothing then.
  if (GetParam()) signals.push_back(SIGKILL);
  for (int sig : signals) {
    Spit(dir.File("t"), "old");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      TIESafeFileWriter w;
      if (!w.Begin(dir.File("t"))) _exit(1);
      w.Stream().WriteBuffer("partial", 7);
      const char ready = w.Unnamed() ? 'u' : 'n';
      if (write(fds[1], &ready, 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(fds[1]);
    char ready = 0;
    ASSERT_EQ(read(fds[0], &ready, 1), 1);
    close(fds[0]);
    if (sig == SIGKILL && ready != 'u') {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      continue;  // no unnamed files on this file system
    }
    if (!GetParam() || ready == 'n') {
      EXPECT_EQ(Leftovers(dir.File(""), {"t"}).size(), 1u) << "the named file";
    }
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    EXPECT_EQ(Slurp(dir.File("t")), "old");
    EXPECT_TRUE(Leftovers(dir.File(""), {"t"}).empty()) << "signal " << sig;
  }
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, SafeFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// ---------------------------------------------------------------- input

TEST(SpecialInputs, RefusedAtOnceWithTheirKind) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("in.bmp").c_str(), 0644), 0);
  fs::create_directory(dir.File("dir.bmp"));
  // A FIFO would block the open for ever: run where an alarm ends a hang.
  const int rc = InChild(
      [&] {
        TIEBitmap bmp;
        TImageIO io(&bmp);
        io.ReadParams(dir.File("in.bmp"));
        if (!io.AbortFlag || io.AbortReason.find("FIFO") == std::string::npos) return 1;
        io.LoadFromFile(dir.File("in.bmp"));
        if (!io.AbortFlag || io.AbortReason.find("FIFO") == std::string::npos) return 2;
        io.LoadFromFile(dir.File("dir.bmp"));
        if (!io.AbortFlag || io.AbortReason.find("directory") == std::string::npos) return 3;
        std::ostringstream out, err;
        if (CliInfo({dir.File("dir.bmp"), dir.File("in.bmp")}, out, err) != 1) return 4;
        if (err.str().find("it is a directory") == std::string::npos) return 5;
        if (err.str().find("it is a FIFO") == std::string::npos) return 6;
        if (CliSave({dir.File("in.bmp"), dir.File("out.bmp")}, out, err) != 1) return 7;
        return 0;
      },
      false);
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(fs::exists(dir.File("out.bmp")));
}

TEST(SpecialInputs, UnreadableFileSaysPermissionDenied) {
  TempDir dir;
  chmod(dir.File("").c_str(), 0777);
  Spit(dir.File("secret.bmp"), "BM whatever");
  chmod(dir.File("secret.bmp").c_str(), 0);
  const int rc = InChild(
      [&] {
        std::ostringstream out, err;
        if (CliInfo({dir.File("secret.bmp")}, out, err) != 1) return 1;
        if (err.str().find("permission denied") == std::string::npos) return 2;
        return 0;
      },
      true);
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace lumora
