/*
 * Forks a child that runs the caller's function and brings its result back over a pipe. ChildMain
 * turns a normal return or an exception into a flag, a length and a text, while RunIsolated
 * collects those bytes until the pipe closes or the deadline passes. It then reaps the child and
 * checks how it ended before it looks at the reply, so a reply cut short by a crash comes out as a
 * failure.
 */
#include "codecs/isolated.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>

namespace lumora {

namespace {

// The child's reply on the pipe: one byte (1 success, 0 failure), the
// length of the text as 8 bytes, then the text (out or the reason).
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

[[noreturn]] void ChildMain(int fd, const std::function<bool(std::string&, std::string&)>& produce) {
  // The caller's handlers (removal of its temporary files on an interrupt)
  // are not the child's business.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
  std::string out, error;
  bool ok = false;
  try {
    ok = produce(out, error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "failed";
  }
  const std::string& text = ok ? out : error;
  const uint8_t flag = ok ? 1 : 0;
  const uint64_t length = text.size();
  const bool sent = WriteAll(fd, &flag, 1) && WriteAll(fd, &length, sizeof length) &&
                    WriteAll(fd, text.data(), text.size());
  // Status 3 marks a reply that could not be sent whole. A produce that returned false still exits
  // with 0, because its reason travels in the reply.
  _exit(sent ? 0 : 3);
}

}  // namespace

bool RunIsolated(const std::string& what, const std::function<bool(std::string& out, std::string& error)>& produce,
                 std::string& out, std::string& error, int timeLimitSeconds) {
  out.clear();
  error.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = what + " could not be started: " + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = what + " could not be started: " + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    ChildMain(fds[1], produce);
  }
  // The parent has to give up its own write end, or read would not report the end of the data
  // after the child exits.
  close(fds[1]);

  // The reply, read as it comes (it may be larger than the pipe holds).
  std::string reply;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
  char buffer[1 << 16];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      timedOut = true;
      break;
    }
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    try {
      reply.append(buffer, size_t(n));
    } catch (const std::bad_alloc&) {
      // The child may be blocked writing to a full pipe, so it is killed before the wait for it.
      kill(pid, SIGKILL);
      close(fds[0]);
      waitpid(pid, nullptr, 0);
      error = "out of memory";
      return false;
    }
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the signal check, since the SIGKILL sent above would otherwise be reported as a
  // crash.
  if (timedOut) {
    error = what + " ran out of time";
    return false;
  }
  if (WIFSIGNALED(status)) {
    error = what + " crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    return false;
  }
  uint64_t length = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.size() < 1 + sizeof length) {
    error = what + " failed";
    return false;
  }
  std::memcpy(&length, reply.data() + 1, sizeof length);
  // The length catches a truncated text: a 3-byte reason makes a 12-byte reply, and 12 - 1 - 8
  // gives 3 again.
  if (reply.size() - 1 - sizeof length != length) {
    error = what + " failed";
    return false;
  }
  const bool ok = reply[0] == 1;
  reply.erase(0, 1 + sizeof length);
  (ok ? out : error) = std::move(reply);
  return ok;
}

}  // namespace lumora
