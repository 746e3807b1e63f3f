// Thread pool and processor core count.
#include "proc/threadpool.h"

#include <sched.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace lumora {

TIEThreadPool::~TIEThreadPool() { JoinAll(); }

void TIEThreadPool::Add(std::function<void()> work) {
  if (!work) return;
  // Each thread owns a heap slot for its exception, so growing the list
  // while earlier threads run touches nothing they write.
  errors_.push_back(std::make_unique<std::exception_ptr>());
  std::exception_ptr* slot = errors_.back().get();
  auto run = [slot, w = std::move(work)]() {
    try {
      w();
    } catch (...) {
      *slot = std::current_exception();
    }
  };
  try {
    // The thread gets a copy of run, so if it cannot be started, run is still whole and does the
    // work here, storing an exception in the same slot.
    threads_.emplace_back(run);
  } catch (const std::system_error&) {
    run();
  }
}

void TIEThreadPool::JoinAll() noexcept {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void TIEThreadPool::WaitAll() {
  JoinAll();
  // First means first in the order added, not in time. The slots are cleared before the throw, so
  // the pool can be used again.
  std::exception_ptr first;
  for (auto& e : errors_)
    if (*e && !first) first = *e;
  errors_.clear();
  if (first) std::rethrow_exception(first);
}

namespace {

std::atomic<int> threadOverride{0};

// Logical CPUs of one core share a physical/core pair, which the set counts once: 8 entries in
// pairs give 4. Returns 0 when the file cannot be read or has no core ids.
int CountCoresFromCpuInfo() {
  std::ifstream in("/proc/cpuinfo");
  if (!in) return 0;
  std::set<std::pair<long, long>> cores;
  long physical = -1, core = -1;
  bool sawCore = false;
  std::string line;
  auto flush = [&]() {
    if (sawCore) cores.insert({physical, core});
    physical = core = -1;
    sawCore = false;
  };
  auto value = [](const std::string& l) -> long {
    const size_t colon = l.find(':');
    if (colon == std::string::npos) return -1;
    try {
      return std::stol(l.substr(colon + 1));
    } catch (...) {
      return -1;
    }
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
    } else if (line.rfind("physical id", 0) == 0) {
      physical = value(line);
    } else if (line.rfind("core id", 0) == 0) {
      core = value(line);
      sawCore = core >= 0;
    }
  }
  // The last record may end without a blank line.
  flush();
  return int(cores.size());
}

int CountAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// Takes the smaller of the known counts: 8 cores with 4 CPUs allowed give 4, 0 cores with 6
// allowed give 6. hardware_concurrency may return 0 itself, hence the floor of 1.
int Detect() {
  const int cores = CountCoresFromCpuInfo();
  const int allowed = CountAffinity();
  int n = cores;
  if (allowed > 0 && (n <= 0 || allowed < n)) n = allowed;
  if (n <= 0) n = int(std::thread::hardware_concurrency());
  return n < 1 ? 1 : n;
}

}  // namespace

int DetectedProcessorCoreCount() {
  static const int detected = Detect();
  return detected;
}

int ProcessorCoreCount() {
  // Relaxed order is enough, as the number guards no other data.
  const int o = threadOverride.load(std::memory_order_relaxed);
  return o > 0 ? o : DetectedProcessorCoreCount();
}

int ThreadCountOverride() { return threadOverride.load(std::memory_order_relaxed); }

void SetThreadCountOverride(int threads) { threadOverride.store(threads > 0 ? threads : 0, std::memory_order_relaxed); }

}  // namespace lumora
