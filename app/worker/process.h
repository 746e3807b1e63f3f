// Worker processes: a forked child that runs one function with a socket to
// its parent and hard resource limits, so a decoding library that crashes,
// runs away or eats the address space ends that child and nothing else.
//
// The child inherits the parent's memory (the job, the images of a run, the
// registered codecs) and ends with _exit, never running the parent's exit
// handlers. It must not touch the window toolkit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/worker/channel.h"

namespace lumora {

// The limits a worker runs under. 0 leaves a limit off.
struct TWorkerLimits {
  // RLIMIT_AS of the child (not applied under AddressSanitizer, whose shadow
  // memory needs the whole address space). 0: from the engine's limits
  // (twice the memory budget of in-memory images plus 2 GB when one is set,
  // else the machine's memory plus 1 GB; at least 4 GB); -1: none.
  int64_t AddressSpaceBytes = 0;
  // CPU seconds one file may take (RLIMIT_CPU, armed anew for every file).
  int CpuSecondsPerFile = 0;
  // Wall seconds a worker may hold one file without a message before the
  // parent stops it.
  int StallSeconds = 0;
};

// The defaults: the address space from the engine's limits, 10 CPU minutes
// and 20 wall minutes per file.
TWorkerLimits DefaultWorkerLimits();
// The address space a worker gets under `limits` (AddressSpaceBytes 0
// resolved; -1 stays -1).
int64_t WorkerAddressSpace(const TWorkerLimits& limits);

// What a worker is doing, reported to the parent before each part of the
// work so that a crash can be named.
enum TWorkStage : uint8_t {
  wsIdle = 0,
  wsDecode = 1,   // reading the source (header or pixels)
  wsProcess = 2,  // the per-image steps
  wsEncode = 3,   // writing the output
};

// "the JPEG 2000 decoder", "the PNG encoder", "the image processing".
std::string WorkStageSubject(TWorkStage stage, int fileType);

// Why a worker ended while it held a file: subject + what happened, e.g.
// "the JPEG 2000 decoder crashed (signal 6)". `status` is the wait status;
// `stalled` says the parent stopped it for not answering.
std::string WorkerEndReason(const std::string& subject, int status, bool stalled, const TWorkerLimits& limits);

class TWorkerProcess {
 public:
  TWorkerProcess() = default;
  ~TWorkerProcess();
  TWorkerProcess(const TWorkerProcess&) = delete;
  TWorkerProcess& operator=(const TWorkerProcess&) = delete;

  // Forks. The child closes closeInChild (the other workers' sockets), sets
  // the limits, runs body with its end of the socket and _exits(0). False
  // when no process could be made.
  bool Start(const std::function<void(TWorkerChannel&)>& body, const TWorkerLimits& limits,
             const std::vector<int>& closeInChild = {});

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  TWorkerChannel& Channel() { return channel_; }

  // SIGKILL (when still running) and reap.
  void Kill();
  // Closes the socket and waits for the child to end; its wait status.
  int Finish();
  // Waits for the child after its socket closed; the wait status.
  int Reap();

 private:
  pid_t pid_ = -1;
  TWorkerChannel channel_;
};

// ---- in the child
// Arms RLIMIT_CPU so that the calling process gets SIGXCPU after `seconds`
// more seconds of CPU time (0: no limit).
void ArmWorkerCpuLimit(int seconds);

// ---- one call in a child
// Runs body in a forked child that reports over the channel, collects every
// message it sends and waits for it. `ended` is empty when the child ended
// normally, else the reason (WorkerEndReason with the subject of the last
// wsXxx stage message the child sent: kind kStageMessage, fields stage and
// file type).
constexpr uint8_t kStageMessage = 1;
struct TIsolatedResult {
  std::vector<TWorkerMessage> Messages;
  std::string Ended;
};
TIsolatedResult RunIsolated(const std::function<void(TWorkerChannel&)>& body, const TWorkerLimits& limits);
// Sends a stage message (kStageMessage) from a child.
void ReportStage(TWorkerChannel& channel, TWorkStage stage, int fileType);

// Whether this build runs under AddressSanitizer.
bool UnderAddressSanitizer();

}  // namespace lumora
