// A small pool of worker threads for the processing code, and the number of
// processor cores the workers are sized by.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace lumora {

// A list of started threads. Add starts a thread running the work; WaitAll
// joins every thread in the order added and empties the list. Releasing the
// pool waits for all threads. When the system refuses a new thread the work
// runs at once on the calling thread, so no work is ever lost.
class TIEThreadPool {
 public:
  TIEThreadPool() = default;
  ~TIEThreadPool();
  TIEThreadPool(const TIEThreadPool&) = delete;
  TIEThreadPool& operator=(const TIEThreadPool&) = delete;

  void Add(std::function<void()> work);
  // Joins all threads; rethrows the first exception a work item raised.
  void WaitAll();
  int Count() const { return int(threads_.size()); }

 private:
  void JoinAll() noexcept;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<std::exception_ptr>> errors_;  // one slot per thread
};

// Number of physical processor cores (distinct package/core pairs of the
// processor topology, limited to the CPUs this process may run on); computed
// once, never below 1. SetThreadCountOverride(n > 0) makes it return n (for
// tests and benchmarks); 0 restores the detected value.
int ProcessorCoreCount();
int DetectedProcessorCoreCount();
void SetThreadCountOverride(int threads);
// The override in force (0: none).
int ThreadCountOverride();

}  // namespace lumora
