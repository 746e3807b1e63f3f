// The file loop of a batch run: which file is converted where and when, and
// the order in which the front end hears of it.
//
// Every checked row becomes an entry that goes through four phases: its
// header is read (by a worker: outside input), its output name is decided
// (here, in list order), it is converted under that name (by a worker), and
// it is committed (here, in list order: the status line, a failure or the
// written file, the progress). A worker is a child process
// (app/worker/process.h) that converts one file at a time and reports over
// its socket; a worker that dies or stops answering fails the file it held
// with the reason and is replaced. Without isolation the same phases run
// here, one file at a time.
//
// What keeps the outputs those of a run of one file at a time:
//  - names are decided in list order by the run's output names
//    (app/driver/outputnames.h), where a name claimed by an earlier file is
//    taken even before that file is written and no output takes the place
//    of a source of the run, so no file writes what another still reads;
//  - a GIF output of a non-GIF source takes the GIF delay and screen size the
//    last earlier GIF to GIF file left in the working parameters;
//  - a GIF or DCX output is built by one worker, frame after frame.
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/driver/driver.h"
#include "image/ioparams.h"
#include "io/formats.h"
#include "proc/threadpool.h"

namespace lumora {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Requests to a worker and its replies (kStageMessage is the worker's note
// of what it is doing).
constexpr uint8_t kHeaderRequest = 10;   // index, source path, file name, extension, output type, source type
constexpr uint8_t kConvertRequest = 11;  // index, output path, carry?, GIF delay, screen width, screen height
constexpr uint8_t kHeaderReply = 20;     // index, W0, H0, last frame, frame count, source type, output type, extension
constexpr uint8_t kConvertReply = 21;    // index, ok, reason, GIF delay, screen width, screen height, status notes, notes

// Bytes a file in flight is taken to need per pixel of its header size: the
// source, the working copy and one result of a step.
constexpr int64_t kBytesPerPixelInFlight = 12;
// A header without a size.
constexpr int64_t kUnknownSizeBytes = int64_t(64) << 20;

int64_t AvailableMemoryBytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  int64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return int64_t(4) << 30;
}

}  // namespace

class TFileScheduler {
 public:
  using TFileWork = TBatchDriver::TFileWork;
  using TRunState = TBatchDriver::TRunState;

  TFileScheduler(TBatchDriver& driver, TBatchDriver::TRunState& run) : d_(driver), run_(run) {}
  void Run();

 private:
  enum TPhase { phWaiting, phHeader, phHeaderDone, phNamed, phConverting, phDone };
  struct TEntry {
    int Row = 0;
    bool Checked = false;
    bool Missing = false;
    TSourceRow Source;
    TFileWork Work;
    TPhase Phase = phWaiting;
    int Worker = -1;
    int64_t Bytes = 0;
    std::string OutputPath;
    bool Ok = false;
    std::string Reason;
    bool StatusShown = false;
    // Remarks of the conversion, one a line.
    std::string Notes;
    Clock::time_point Started, Ended;
    // The GIF fields of the working parameters after the file.
    bool HaveGif = false;
    int GifDelay = 0, GifScreenWidth = 0, GifScreenHeight = 0;
    bool GifToGif() const { return Work.State.SourceType == ioGIF && Work.State.OutputType == ioGIF; }
  };
  struct TWorker {
    TWorkerProcess Process;
    int Entry = -1;
    TWorkStage Stage = wsIdle;
    int StageType = 0;
    Clock::time_point LastHeard;
  };

  void Commit();
  bool Admit();
  bool Name();
  bool StartConversions();
  void Wait(int milliseconds);
  void CheckStalls();
  void Handle(int worker, TWorkerMessage& message);
  void WorkerEnded(int worker, bool stalled);
  int IdleWorker();
  bool EarlierBusy(size_t index, const std::function<bool(const TEntry&)>& conflicts) const;
  void Send(int worker, const TWorkerMessage& message);
  void Finish(TEntry& e, bool ok, const std::string& reason);

  // The worker's side.
  void WorkerMain(TWorkerChannel& channel);
  TWorkerMessage Serve(TWorkerMessage& request, TFileWork& work);

  TBatchDriver& d_;
  TRunState& run_;
  bool isolate_ = true;
  int jobs_ = 1;
  int threadsPerJob_ = 1;
  int64_t budget_ = 0;
  int64_t bytesInFlight_ = 0;
  std::vector<TEntry> entries_;
  std::deque<TWorker> workers_;
  size_t committed_ = 0;
  size_t named_ = 0;
  int nextRow_ = 0;
  // Replies of the in-process worker, handled like a socket's.
  std::vector<TWorkerMessage> local_;
  TFileWork localWork_;
  // The GIF fields of the working parameters when the run started.
  int startGifDelay_ = 0, startGifWidth_ = 0, startGifHeight_ = 0;
  Clock::time_point lastMessages_;
};

// ---------------------------------------------------------------- set-up
int EnvironmentThreadCount() {
  const char* text = std::getenv(kThreadsEnvironmentVariable);
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 1 || v > kRangeThreads.Max) return 0;
  return int(v);
}

int RunThreadBudget(const ConversionJob& job) {
  if (kRangeThreads.Contains(job.Threads) && job.Threads > 0) return job.Threads;
  if (const int env = EnvironmentThreadCount(); env > 0) return env;
  return std::max(1, ProcessorCoreCount());
}

void TBatchDriver::RunEntries(TRunState& run) {
  TFileScheduler scheduler(*this, run);
  scheduler.Run();
}

void TFileScheduler::Run() {
  const ConversionJob& job = d_.job_;
  isolate_ = job.Isolation;
  int checked = 0;
  for (const TSourceRow& row : d_.list_.Rows()) checked += row.Checked ? 1 : 0;
  // The thread budget (the "Threads" knob, else the cores) bounds the files
  // in flight by default and is shared out among them.
  const int cores = RunThreadBudget(job);
  jobs_ = isolate_ ? (job.Jobs > 0 ? job.Jobs : cores) : 1;
  jobs_ = std::max(1, std::min(jobs_, std::max(1, checked)));
  threadsPerJob_ = std::max(1, cores / jobs_);
  d_.jobsUsed_ = jobs_;
  d_.threadsPerJobUsed_ = threadsPerJob_;
  // Without isolation the files are converted here: the budget holds for
  // this process during the run.
  struct TThreadScope {
    bool active;
    int previous;
    ~TThreadScope() {
      if (active) SetThreadCountOverride(previous);
    }
  } threadScope{!isolate_, ThreadCountOverride()};
  if (!isolate_) SetThreadCountOverride(threadsPerJob_);

  budget_ = d_.MemoryBudgetBytes > 0 ? d_.MemoryBudgetBytes : AvailableMemoryBytes() / 4 * 3;
  const TIOParamsVals& wp = d_.images_.WorkingIO.Params();
  startGifDelay_ = wp.GifDelay;
  startGifWidth_ = wp.GifScreenWidth;
  startGifHeight_ = wp.GifScreenHeight;
  lastMessages_ = Clock::now();

  for (;;) {
    Commit();
    bool progressed = Admit();
    progressed = Name() || progressed;
    progressed = StartConversions() || progressed;
    Commit();
    const bool allAdmitted = d_.stopRequested_ || nextRow_ >= d_.list_.Count();
    if (allAdmitted && committed_ == entries_.size()) break;
    if (!local_.empty()) {
      std::vector<TWorkerMessage> replies;
      replies.swap(local_);
      for (TWorkerMessage& m : replies) Handle(-1, m);
      continue;
    }
    Wait(progressed ? 0 : 50);
    CheckStalls();
  }
  d_.stopped_ = d_.stopRequested_ && nextRow_ < d_.list_.Count();
  // A stopped run reports the checked files it did not reach as failed, so
  // its summary never reads as a complete success.
  if (d_.stopped_)
    for (int i = nextRow_; i < d_.list_.Count(); ++i) {
      const TSourceRow& row = d_.list_.Rows()[size_t(i)];
      if (!row.Checked) continue;
      d_.Fail(row.FullPath(), "not converted: the run was stopped");
      if (d_.OnFileDone) {
        TFileOutcome outcome;
        outcome.Row = i;
        outcome.SourcePath = row.FullPath();
        outcome.Reason = "not converted: the run was stopped";
        d_.OnFileDone(outcome);
      }
    }
  for (TWorker& w : workers_) w.Process.Finish();
  workers_.clear();

  // The working parameters go on to the next run as a run of one file at a
  // time would leave them.
  if (isolate_) {
    TIOParamsVals& p = d_.images_.WorkingIO.Params();
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (it->HaveGif && it->GifToGif()) {
        p.GifDelay = it->GifDelay;
        p.GifScreenWidth = it->GifScreenWidth;
        p.GifScreenHeight = it->GifScreenHeight;
        break;
      }
  }
}

// ---------------------------------------------------------------- phases
void TFileScheduler::Finish(TEntry& e, bool ok, const std::string& reason) {
  if (e.Phase == phConverting) bytesInFlight_ -= e.Bytes;
  e.Phase = phDone;
  e.Ended = Clock::now();
  e.Ok = ok;
  e.Reason = reason;
  e.Worker = -1;
}

void TFileScheduler::Commit() {
  bool any = false;
  while (committed_ < entries_.size() && entries_[committed_].Phase == phDone) {
    TEntry& e = entries_[committed_];
    if (e.Checked) {
      if (e.Missing) {
        d_.Fail(e.Work.SourcePath, e.Reason);
      } else {
        // A file read by its content's reader (or whose EXIF was left out in
        // part) says so in its status line.
        const std::vector<std::string>& notes = e.Work.State.StatusNotes;
        if (!e.StatusShown || !notes.empty()) {
          d_.ui_.SetStatus(ProcessingStatusWithNotes(d_.Language, e.Source.FileName, notes));
          d_.ui_.ProcessMessages();
        }
        if (e.Ok)
          d_.written_.push_back(e.OutputPath);
        else
          d_.Fail(e.Work.SourcePath, e.Reason);
        for (size_t at = 0; at < e.Notes.size();) {
          const size_t end = std::min(e.Notes.find('\n', at), e.Notes.size());
          d_.notes_.push_back(e.Work.SourcePath + ": " + e.Notes.substr(at, end - at));
          at = end + 1;
        }
      }
      if (d_.OnFileDone) {
        TFileOutcome outcome;
        outcome.Row = e.Row;
        outcome.SourcePath = e.Work.SourcePath;
        outcome.Ok = !e.Missing && e.Ok;
        if (outcome.Ok) outcome.OutputPath = e.OutputPath;
        outcome.Reason = outcome.Ok ? std::string() : e.Reason;
        if (!e.Missing) outcome.Seconds = std::chrono::duration<double>(e.Ended - e.Started).count();
        d_.OnFileDone(outcome);
      }
    }
    d_.ui_.SetProgress(true, e.Row + 1, d_.list_.Count());
    ++committed_;
    any = true;
  }
  if (any) lastMessages_ = Clock::now();
}

bool TFileScheduler::EarlierBusy(size_t index, const std::function<bool(const TEntry&)>& conflicts) const {
  for (size_t j = committed_; j < index && j < entries_.size(); ++j) {
    const TEntry& e = entries_[j];
    if (e.Checked && !e.Missing && e.Phase != phDone && conflicts(e)) return true;
  }
  return false;
}

bool TFileScheduler::Admit() {
  bool progressed = false;
  while (!d_.stopRequested_ && nextRow_ < d_.list_.Count()) {
    // The list may change while the front end handles its events: the row
    // is copied when it is reached.
    const TSourceRow row = d_.list_.Rows()[size_t(nextRow_)];
    TEntry e;
    e.Row = nextRow_;
    e.Checked = row.Checked;
    e.Source = row;
    if (!row.Checked) {
      e.Phase = phDone;
      entries_.push_back(std::move(e));
      ++nextRow_;
      progressed = true;
      continue;
    }
    e.Work = d_.EntryWork(row, run_);
    if (const std::string problem = TBatchDriver::SourceProblem(e.Work.SourcePath); !problem.empty()) {
      e.Missing = true;
      e.Reason = problem;
      e.Phase = phDone;
      entries_.push_back(std::move(e));
      ++nextRow_;
      progressed = true;
      continue;
    }
    const int w = IdleWorker();
    if (w < 0 && isolate_) break;
    if (!isolate_ && !local_.empty()) break;
    if (!isolate_) {
      // Nothing else is in work: the file goes through here alone.
      bool busy = false;
      for (size_t j = committed_; j < entries_.size(); ++j) busy = busy || entries_[j].Phase != phDone;
      if (busy) break;
    }
    const size_t index = entries_.size();
    e.Phase = phHeader;
    e.Started = Clock::now();
    e.Worker = w;
    entries_.push_back(std::move(e));
    ++nextRow_;
    progressed = true;
    TEntry& added = entries_.back();
    if (!isolate_) {
      // The status line before the work, as the window shows it.
      d_.ui_.SetStatus(ProcessingStatus(d_.Language, added.Source.FileName));
      d_.ui_.ProcessMessages();
      added.StatusShown = true;
    }
    TWorkerMessage request(kHeaderRequest);
    request.Int(int64_t(index))
        .Text(added.Work.SourcePath)
        .Text(added.Work.FileName)
        .Text(added.Work.Extension)
        .Int(added.Work.State.OutputType)
        .Int(added.Work.State.SourceType);
    Send(w, request);
  }
  return progressed;
}

bool TFileScheduler::Name() {
  bool progressed = false;
  while (named_ < entries_.size()) {
    TEntry& e = entries_[named_];
    if (!e.Checked || e.Missing || e.Phase == phDone) {
      ++named_;
      continue;
    }
    if (e.Phase != phHeaderDone) break;
    e.OutputPath = d_.EntryOutputPath(e.Source, e.Work);
    e.Phase = phNamed;
    ++named_;
    progressed = true;
  }
  return progressed;
}

bool TFileScheduler::StartConversions() {
  bool progressed = false;
  for (size_t i = committed_; i < named_ && i < entries_.size(); ++i) {
    TEntry& e = entries_[i];
    if (e.Phase != phNamed) continue;
    if (bytesInFlight_ > 0 && bytesInFlight_ + e.Bytes > budget_) break;
    // A GIF output of another format takes the GIF fields the last GIF to
    // GIF file before it left.
    bool carry = false;
    int delay = startGifDelay_, width = startGifWidth_, height = startGifHeight_;
    if (e.Work.State.OutputType == ioGIF && e.Work.State.SourceType != ioGIF) {
      if (EarlierBusy(i, [](const TEntry& o) { return o.GifToGif(); })) break;
      carry = true;
      for (size_t j = i; j-- > 0;)
        if (entries_[j].HaveGif && entries_[j].GifToGif()) {
          delay = entries_[j].GifDelay;
          width = entries_[j].GifScreenWidth;
          height = entries_[j].GifScreenHeight;
          break;
        }
    }
    e.Phase = phConverting;
    bytesInFlight_ += e.Bytes;
    TWorkerMessage request(kConvertRequest);
    request.Int(int64_t(i)).Text(e.OutputPath).Int(carry && isolate_ ? 1 : 0).Int(delay).Int(width).Int(height);
    Send(e.Worker, request);
    progressed = true;
  }
  return progressed;
}

// ---------------------------------------------------------------- workers
int TFileScheduler::IdleWorker() {
  for (size_t w = 0; w < workers_.size(); ++w)
    if (workers_[w].Entry < 0 && workers_[w].Process.Running()) return int(w);
  // A slot whose worker ended, or a new one.
  size_t slot = workers_.size();
  for (size_t w = 0; w < workers_.size(); ++w)
    if (!workers_[w].Process.Running()) slot = w;
  if (slot == workers_.size()) {
    if (int(workers_.size()) >= jobs_) return -1;
    workers_.emplace_back();
  }
  std::vector<int> others;
  for (size_t w = 0; w < workers_.size(); ++w)
    if (w != slot && workers_[w].Process.Running()) others.push_back(workers_[w].Process.Channel().Fd());
  if (!workers_[slot].Process.Start([this](TWorkerChannel& channel) { WorkerMain(channel); }, d_.Limits,
                                    others)) {
    if (slot + 1 == workers_.size()) workers_.pop_back();
    // No process: what runs is what the workers already hold; with none,
    // the file is converted here.
    bool any = false;
    for (const TWorker& w : workers_) any = any || w.Process.Running();
    if (!any) isolate_ = false;
    return -1;
  }
  workers_[slot].Entry = -1;
  workers_[slot].Stage = wsIdle;
  workers_[slot].LastHeard = Clock::now();
  return int(slot);
}

void TFileScheduler::Send(int worker, const TWorkerMessage& message) {
  TWorkerMessage copy = message;
  const int index = int(copy.NextInt());
  if (worker < 0 || !isolate_) {
    // In this process: the reply is handled on the next turn of the loop.
    TWorkerMessage request = message;
    local_.push_back(Serve(request, localWork_));
    return;
  }
  TWorker& w = workers_[size_t(worker)];
  w.Entry = index;
  w.LastHeard = Clock::now();
  if (!w.Process.Channel().Send(message)) {
    // The worker is gone: its end is handled as a crash of this file.
    WorkerEnded(worker, false);
  }
}

void TFileScheduler::Wait(int milliseconds) {
  const auto since = Clock::now() - lastMessages_;
  if (since > std::chrono::milliseconds(50)) {
    d_.ui_.ProcessMessages();
    lastMessages_ = Clock::now();
  }
  std::vector<pollfd> fds;
  std::vector<int> owners;
  for (size_t w = 0; w < workers_.size(); ++w) {
    if (!workers_[w].Process.Running()) continue;
    fds.push_back(pollfd{workers_[w].Process.Channel().Fd(), POLLIN, 0});
    owners.push_back(int(w));
  }
  if (fds.empty()) return;
  const int ready = poll(fds.data(), fds.size(), milliseconds);
  if (ready <= 0) return;
  for (size_t k = 0; k < fds.size(); ++k) {
    if (!fds[k].revents) continue;
    const int w = owners[k];
    TWorker& worker = workers_[size_t(w)];
    const bool open = worker.Process.Channel().ReadAvailable();
    worker.LastHeard = Clock::now();
    TWorkerMessage m;
    while (worker.Process.Running() && worker.Process.Channel().Pop(m)) Handle(w, m);
    if (!open && worker.Process.Running()) WorkerEnded(w, false);
  }
}

void TFileScheduler::CheckStalls() {
  const int limit = d_.Limits.StallSeconds;
  if (limit <= 0) return;
  const auto now = Clock::now();
  for (size_t w = 0; w < workers_.size(); ++w) {
    TWorker& worker = workers_[w];
    if (!worker.Process.Running() || worker.Entry < 0) continue;
    // A worker waiting for its file's name is not stalled.
    const TPhase phase = entries_[size_t(worker.Entry)].Phase;
    if (phase != phHeader && phase != phConverting) {
      worker.LastHeard = now;
      continue;
    }
    if (now - worker.LastHeard > std::chrono::seconds(limit)) WorkerEnded(int(w), true);
  }
}

void TFileScheduler::WorkerEnded(int worker, bool stalled) {
  TWorker& w = workers_[size_t(worker)];
  if (stalled) ::kill(w.Process.Pid(), SIGKILL);
  const int status = w.Process.Reap();
  if (w.Entry >= 0) {
    TEntry& e = entries_[size_t(w.Entry)];
    if (e.Phase != phDone) {
      const int type = w.Stage == wsIdle ? e.Work.State.SourceType : w.StageType;
      const TWorkStage stage = w.Stage == wsIdle ? wsDecode : w.Stage;
      Finish(e, false, WorkerEndReason(WorkStageSubject(stage, type), status, stalled, d_.Limits));
    }
  }
  w.Entry = -1;
  w.Stage = wsIdle;
}

void TFileScheduler::Handle(int worker, TWorkerMessage& m) {
  if (m.Kind() == kStageMessage) {
    if (worker >= 0) {
      workers_[size_t(worker)].Stage = TWorkStage(m.NextInt());
      workers_[size_t(worker)].StageType = int(m.NextInt());
    }
    return;
  }
  const int64_t index = m.NextInt();
  if (index < 0 || size_t(index) >= entries_.size()) return;
  TEntry& e = entries_[size_t(index)];
  if (m.Kind() == kHeaderReply) {
    TImageStepState& s = e.Work.State;
    s.W0 = int(m.NextInt());
    s.H0 = int(m.NextInt());
    e.Work.LastFrame = int(m.NextInt());
    e.Work.FrameCount = int(m.NextInt());
    s.SourceType = int(m.NextInt());
    s.OutputType = int(m.NextInt());
    e.Work.Extension = m.NextText();
    const int64_t pixels = int64_t(std::max(0, s.W0)) * std::max(0, s.H0);
    e.Bytes = pixels > 0 ? pixels * kBytesPerPixelInFlight : kUnknownSizeBytes;
    if (e.Phase == phHeader) e.Phase = phHeaderDone;
    if (worker >= 0) workers_[size_t(worker)].Stage = wsIdle;
  } else if (m.Kind() == kConvertReply) {
    const bool ok = m.NextInt() != 0;
    const std::string reason = m.NextText();
    e.HaveGif = true;
    e.GifDelay = int(m.NextInt());
    e.GifScreenWidth = int(m.NextInt());
    e.GifScreenHeight = int(m.NextInt());
    e.Work.State.StatusNotes.clear();
    for (int64_t n = std::min<int64_t>(m.NextInt(), 16); n > 0; --n) e.Work.State.StatusNotes.push_back(m.NextText());
    e.Notes = m.NextText();
    Finish(e, ok, reason);
    if (worker >= 0) {
      workers_[size_t(worker)].Entry = -1;
      workers_[size_t(worker)].Stage = wsIdle;
    }
  }
}

// ---------------------------------------------------------------- worker side
void TFileScheduler::WorkerMain(TWorkerChannel& channel) {
  SetThreadCountOverride(threadsPerJob_);
  d_.stageHook_ = [&channel](TWorkStage stage, int fileType) { ReportStage(channel, stage, fileType); };
  TFileWork work;
  TWorkerMessage m;
  while (channel.Receive(m)) {
    if (m.Kind() == kHeaderRequest) ArmWorkerCpuLimit(d_.Limits.CpuSecondsPerFile);
    if (!channel.Send(Serve(m, work))) break;
  }
}

TWorkerMessage TFileScheduler::Serve(TWorkerMessage& request, TFileWork& work) {
  const int64_t index = request.NextInt();
  if (request.Kind() == kHeaderRequest) {
    work = TFileWork();
    work.SourcePath = request.NextText();
    work.FileName = request.NextText();
    work.Extension = request.NextText();
    work.State.OutputType = int(request.NextInt());
    work.State.SourceType = int(request.NextInt());
    work.State.FlattenAlpha = true;
    try {
      d_.ReadEntryHeader(work);
    } catch (const std::exception&) {
      // The load reports the file.
    }
    d_.Stage(wsIdle, 0);
    TWorkerMessage reply(kHeaderReply);
    reply.Int(index).Int(work.State.W0).Int(work.State.H0).Int(work.LastFrame).Int(work.FrameCount);
    reply.Int(work.State.SourceType).Int(work.State.OutputType).Text(work.Extension);
    return reply;
  }
  // kConvertRequest
  const std::string outputPath = request.NextText();
  const bool carry = request.NextInt() != 0;
  const int delay = int(request.NextInt());
  const int width = int(request.NextInt());
  const int height = int(request.NextInt());
  TIOParamsVals& wp = d_.images_.WorkingIO.Params();
  if (carry) {
    wp.GifDelay = delay;
    wp.GifScreenWidth = width;
    wp.GifScreenHeight = height;
  }
  bool ok = false;
  std::string reason;
  work.State.Notes.clear();
  try {
    ok = d_.ConvertEntryFile(work, outputPath, run_, reason);
  } catch (const std::bad_alloc&) {
    ok = false;
    reason = "out of memory";
  } catch (const std::exception& e) {
    ok = false;
    reason = e.what();
  }
  d_.Stage(wsIdle, 0);
  TWorkerMessage reply(kConvertReply);
  std::string notes;
  for (const std::string& n : work.State.Notes) notes += (notes.empty() ? "" : "\n") + n;
  reply.Int(index).Int(ok ? 1 : 0).Text(reason).Int(wp.GifDelay).Int(wp.GifScreenWidth).Int(wp.GifScreenHeight);
  reply.Int(int64_t(work.State.StatusNotes.size()));
  for (const std::string& note : work.State.StatusNotes) reply.Text(note);
  reply.Text(notes);
  return reply;
}

}  // namespace lumora
