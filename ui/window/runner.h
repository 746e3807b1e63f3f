// A batch run from the window: the driver runs on a worker thread with the
// window as its front end. The front end's calls reach the window on its
// own thread: message boxes and the job refresh wait for the window, status
// and progress updates are posted. At every point where the driver lets the
// front end handle its events, the run's copy of the job takes the window's
// current values, so option changes apply from the next read onward. While
// a run goes on the window keeps the source list unchanged (the driver reads
// it); Stop ends the run after the current file.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/driver/driver.h"

namespace lumora::ui {

// What the run shows in the window, called on the window's thread.
struct TRunWindow {
  std::function<TMessageResult(const std::string& caption, TMessageIcon icon, const std::string& text,
                               TMessageButtons buttons)>
      MessageBox;
  std::function<void(const std::string&)> SetStatus;
  std::function<void(bool shown, int completed, int total)> SetProgress;
  // The window's current job (read on the window's thread).
  std::function<const ConversionJob&()> CurrentJob;
};

// What a run starts from and what it gives back.
struct TRunSetup {
  ConversionJob Job;
  TLanguage Language = lgEnglish;
  std::string DataFolder;
  std::vector<TFrameEntry> Frames;
  std::vector<std::string> DestinationHistory;
  TComposition* Composition = nullptr;
  int StartPauseMs = kRunStartPauseMs;
};
struct TRunOutcome {
  TStartResult Start = srDeclined;
  TRunResult Run = rrNone;
  std::string DestinationFolder;  // the job's folder text after the run
  std::vector<std::string> DestinationHistory;
  std::vector<std::string> Failed, Written;
};

class TWindowRunner : public QObject, private TConvertFrontEnd {
  Q_OBJECT
 public:
  TWindowRunner(TSourceList& list, TBatchImages& images, TRunWindow window, QObject* parent = nullptr);
  ~TWindowRunner() override;

  // Starts the Start command on the worker; false when a run is going on.
  bool Start(TRunSetup setup);
  bool Running() const { return running_; }
  // Ends the run after the current file.
  void Stop();
  bool StopRequested() const { return stop_; }
  // Waits for the worker (the window's thread must not be blocked by a
  // message box of the run: only call this once Finished was emitted or
  // from a test).
  void Wait();
  const TRunOutcome& Outcome() const { return outcome_; }

 signals:
  void Finished();

 private:
  TMessageResult MessageBox(const std::string& caption, TMessageIcon icon, const std::string& text,
                            TMessageButtons buttons) override;
  void SetStatus(const std::string& text) override;
  void SetProgress(bool shown, int completed, int total) override;
  void ProcessMessages() override;
  void Pause(int milliseconds) override;
  void Work();
  // Runs fn on the window's thread and waits for it.
  void OnWindowThread(const std::function<void()>& fn);

  TSourceList& list_;
  TBatchImages& images_;
  TRunWindow window_;
  TRunSetup setup_;
  TRunOutcome outcome_;
  TBatchDriver* driver_ = nullptr;  // the run's driver (worker thread only)
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::mutex pauseMutex_;
  std::condition_variable pauseWake_;
};

}  // namespace lumora::ui
