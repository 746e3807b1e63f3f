/*
 * Runs a function in a forked child under memory and CPU limits and turns the way that child ended
 * into a readable reason. Start makes the socket pair and forks; the child resets its signals,
 * applies the limits, runs the body and exits, while the parent keeps the pid and the other socket
 * end. RunIsolated builds on this: it polls the socket, remembers the last reported stage, kills a
 * child that stays silent too long, and reaps it to get the wait status. After a successful Start,
 * the child has to be reaped through Reap, Finish or Kill, the last of which the destructor calls.
 */
#include "app/worker/process.h"

#include <signal.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "image/limits.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

// 0 when the system doesn't tell; WorkerAddressSpace then ends up at its 4 GB floor.
int64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  return int64_t(pages) * size;
}

// User plus system time, the same sum that RLIMIT_CPU is measured against.
double CpuSecondsUsed() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec) +
         (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e6;
}

void ApplyLimits(const TWorkerLimits& limits) {
  const int64_t space = WorkerAddressSpace(limits);
  if (space > 0 && !kAsan) {
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) == 0) {
      rlim_t want = rlim_t(space);
      // Asking for more than the existing hard limit would make setrlimit fail for an ordinary
      // user, so the request is cut down to it.
      if (r.rlim_max != RLIM_INFINITY && want > r.rlim_max) want = r.rlim_max;
      r.rlim_cur = want;
      // The hard limit comes down as well, so an unprivileged child can't raise its address space
      // again.
      r.rlim_max = want;
      setrlimit(RLIMIT_AS, &r);
    }
  }
  // No core files from a crashing decoder.
  rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
}

// The child's signal set-up: default actions (the parent's handlers clean up
// the parent's own files), nothing blocked.
void ResetSignals() {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGCHLD}) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(s, &sa, nullptr);
  }
  // A Ctrl-C on the terminal reaches the whole process group: the parent
  // decides, the workers follow when their socket closes.
  signal(SIGINT, SIG_IGN);
  // The signal mask is inherited through fork, so a signal blocked in the parent would otherwise
  // stay blocked here.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

bool UnderAddressSanitizer() { return kAsan; }

TWorkerLimits DefaultWorkerLimits() {
  TWorkerLimits l;
  l.AddressSpaceBytes = 0;
  l.CpuSecondsPerFile = 600;
  l.StallSeconds = 1200;
  return l;
}

int64_t WorkerAddressSpace(const TWorkerLimits& limits) {
  if (limits.AddressSpaceBytes != 0) return limits.AddressSpaceBytes;
  const int64_t gb = int64_t(1) << 30;
  const int64_t memory = IELimits().Memory;
  // With a 3 GB memory budget this gives 2 * 3 + 2 = 8 GB; with a negative budget on a 16 GB
  // machine, 17 GB.
  const int64_t space = memory >= 0 ? 2 * memory + 2 * gb : PhysicalMemoryBytes() + gb;
  return std::max<int64_t>(4 * gb, space);
}

std::string WorkStageSubject(TWorkStage stage, int fileType) {
  const std::string name = fileType > 0 ? IECodecName(fileType) : std::string();
  switch (stage) {
    case wsDecode: return name.empty() ? "the decoder" : "the " + name + " decoder";
    case wsEncode: return name.empty() ? "the encoder" : "the " + name + " encoder";
    case wsProcess: return "the image processing";
    case wsIdle: break;
  }
  return "the worker process";
}

// The stalled case is tested first: the parent stops such a worker with SIGKILL, which the status
// alone would report as a possible lack of memory.
std::string WorkerEndReason(const std::string& subject, int status, bool stalled, const TWorkerLimits& limits) {
  if (stalled)
    return subject + " stopped answering (stopped after " + std::to_string(limits.StallSeconds) + " s)";
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU)
      return subject + " ran over the CPU time limit (" + std::to_string(limits.CpuSecondsPerFile) + " s)";
    if (sig == SIGKILL) return subject + " was killed (signal 9; out of memory?)";
    return subject + " crashed (signal " + std::to_string(sig) + ")";
  }
  if (WIFEXITED(status)) return subject + " crashed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return subject + " crashed";
}

// ---------------------------------------------------------------- process
TWorkerProcess::~TWorkerProcess() { Kill(); }

// Each side closes the socket end it doesn't use. The parent sees the end of the stream only when
// no process holds a copy of the child's end.
bool TWorkerProcess::Start(const std::function<void(TWorkerChannel&)>& body, const TWorkerLimits& limits,
                           const std::vector<int>& closeInChild) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // These descriptors came along with the fork; a copy kept here would hold another worker's
    // socket open after the parent closed its own.
    for (int fd : closeInChild) ::close(fd);
    ResetSignals();
    ApplyLimits(limits);
    {
      // The inner block closes the channel before _exit, which runs no destructors.
      TWorkerChannel channel(fds[1]);
      try {
        body(channel);
      } catch (...) {
        // A failure outside any file: the parent sees the socket close.
      }
    }
    _exit(0);
  }
  ::close(fds[1]);
  pid_ = pid;
  channel_ = TWorkerChannel(fds[0]);
  return true;
}

void TWorkerProcess::Kill() {
  // The check also guards the call below: kill with pid -1 would signal every process the user may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  Reap();
}

// Closing the socket is what tells a worker waiting in Receive to stop; without it the wait could
// last forever.
int TWorkerProcess::Finish() {
  channel_.Close();
  return Reap();
}

int TWorkerProcess::Reap() {
  channel_.Close();
  if (pid_ <= 0) return 0;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 0;
      break;
    }
  }
  // Once reaped, the number may be given to another process, so it is forgotten; a second Reap
  // then returns 0 at once.
  pid_ = -1;
  return status;
}

// ---------------------------------------------------------------- in the child
void ArmWorkerCpuLimit(int seconds) {
  rlimit r{};
  if (getrlimit(RLIMIT_CPU, &r) != 0) return;
  if (seconds <= 0) {
    r.rlim_cur = r.rlim_max;
  } else {
    // RLIMIT_CPU counts from the start of the process, so the time already used is added. With
    // 12.7 s used and 600 allowed the limit is 12 + 1 + 600 = 613; the 1 makes up for the dropped
    // fraction.
    rlim_t want = rlim_t(CpuSecondsUsed()) + 1 + rlim_t(seconds);
    if (r.rlim_max != RLIM_INFINITY && want > r.rlim_max) want = r.rlim_max;
    // Just the soft limit moves, which leaves room to raise it again for the next file.
    r.rlim_cur = want;
  }
  setrlimit(RLIMIT_CPU, &r);
}

void ReportStage(TWorkerChannel& channel, TWorkStage stage, int fileType) {
  channel.Send(TWorkerMessage(kStageMessage).Int(stage).Int(fileType));
}

TIsolatedResult RunIsolated(const std::function<void(TWorkerChannel&)>& body, const TWorkerLimits& limits) {
  TIsolatedResult result;
  TWorkerProcess child;
  if (!child.Start(
          [&](TWorkerChannel& channel) {
            ArmWorkerCpuLimit(limits.CpuSecondsPerFile);
            body(channel);
          },
          limits)) {
    // No child: run here, unprotected, rather than not at all.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return result;
    {
      TWorkerChannel mine(fds[0]);
      // The messages are small; the socket buffer holds them until read.
      {
        // This end closes when the block is left, so the Receive loop below finds the end of the
        // stream instead of blocking.
        TWorkerChannel theirs(fds[1]);
        body(theirs);
      }
      TWorkerMessage m;
      while (mine.Receive(m)) result.Messages.push_back(std::move(m));
    }
    return result;
  }
  TWorkerChannel& channel = child.Channel();
  TWorkStage stage = wsIdle;
  int fileType = 0;
  bool stalled = false;
  auto last = std::chrono::steady_clock::now();
  for (bool open = true; open;) {
    pollfd p{channel.Fd(), POLLIN, 0};
    // Waking every 500 ms lets the stall time be checked while the child is silent.
    const int ready = poll(&p, 1, 500);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      open = channel.ReadAvailable();
      // Incoming bytes restart the stall clock even if they don't yet complete a record.
      last = std::chrono::steady_clock::now();
    } else if (limits.StallSeconds > 0 &&
               std::chrono::steady_clock::now() - last > std::chrono::seconds(limits.StallSeconds)) {
      stalled = true;
      ::kill(child.Pid(), SIGKILL);
      break;
    }
    TWorkerMessage m;
    // Runs after the final read too, so messages queued just before the child closed its end are
    // still collected.
    while (channel.Pop(m)) {
      if (m.Kind() == kStageMessage) {
        // Reading fields advances the message's position, so a copy is read and the stored message
        // reaches the caller unread.
        TWorkerMessage fields = m;
        stage = TWorkStage(fields.NextInt());
        fileType = int(fields.NextInt());
      }
      result.Messages.push_back(std::move(m));
    }
  }
  const int status = child.Reap();
  // A clean end is exit status 0 without a stall; otherwise the last reported stage names the
  // subject, or "the worker process" if none was reported.
  if (stalled || !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    result.Ended = WorkerEndReason(WorkStageSubject(stage, fileType), status, stalled, limits);
  return result;
}

}  // namespace lumora
