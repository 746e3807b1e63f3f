/*
 * Runs one batch conversion on a worker thread and marshals each front-end call back to the thread
 * this object lives on. Start fills the setup and launches Work, which copies the driver's results
 * into the outcome and then posts a closing step that joins the worker, clears the running flag
 * and emits Finished. Because that step goes through the event queue, the window's thread must
 * keep handling events for a run to end.
 */
#include "ui/window/runner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>

namespace lumora::ui {

TWindowRunner::TWindowRunner(TSourceList& list, TBatchImages& images, TRunWindow window, QObject* parent)
    : QObject(parent), list_(list), images_(images), window_(std::move(window)) {}

// The running flag drops only in the step Work posts, so events are pumped until that step has
// run; a plain join could deadlock with a worker blocked in OnWindowThread.
TWindowRunner::~TWindowRunner() {
  Stop();
  // The worker may wait for the window (a message box): let it finish.
  while (running_ && worker_.joinable()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  Wait();
}

bool TWindowRunner::Start(TRunSetup setup) {
  if (running_) return false;
  // Assigning to a std::thread that is still joinable terminates the program, so an earlier worker
  // is joined first.
  Wait();
  setup_ = std::move(setup);
  outcome_ = TRunOutcome();
  stop_ = false;
  running_ = true;
  worker_ = std::thread([this] { Work(); });
  return true;
}

void TWindowRunner::Stop() {
  stop_ = true;
  pauseWake_.notify_all();
}

void TWindowRunner::Wait() {
  if (worker_.joinable()) worker_.join();
}

void TWindowRunner::Work() {
  {
    TBatchDriver driver(setup_.Job, list_, *this, images_);
    driver_ = &driver;
    driver.Language = setup_.Language;
    driver.DataFolder = setup_.DataFolder;
    driver.Frames = &setup_.Frames;
    driver.DestinationHistory = &setup_.DestinationHistory;
    driver.Composition = setup_.Composition;
    driver.StartPauseMs = setup_.StartPauseMs;
    outcome_.Start = driver.StartConversion();
    outcome_.Run = driver.LastRun();
    outcome_.Failed = driver.FailedPaths();
    outcome_.Written = driver.WrittenPaths();
    outcome_.DestinationFolder = setup_.Job.DestinationFolder;
    outcome_.DestinationHistory = setup_.DestinationHistory;
    driver_ = nullptr;
  }
  // Joining before the flag drops means a Finished handler can read the outcome without a race and
  // may call Start again.
  QMetaObject::invokeMethod(this, [this] {
    Wait();
    running_ = false;
    emit Finished();
  }, Qt::QueuedConnection);
}

void TWindowRunner::OnWindowThread(const std::function<void()>& fn) {
  // A blocking queued call to the current thread would deadlock, hence the direct call.
  if (QThread::currentThread() == thread())
    fn();
  else
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

TMessageResult TWindowRunner::MessageBox(const std::string& caption, TMessageIcon icon, const std::string& text,
                                         TMessageButtons buttons) {
  // Without a window handler a yes/no question counts as No.
  TMessageResult result = buttons == mbYesNo ? mrNo : mrOK;
  OnWindowThread([&] {
    if (window_.MessageBox) result = window_.MessageBox(caption, icon, text, buttons);
  });
  return result;
}

void TWindowRunner::SetStatus(const std::string& text) {
  // The text is captured by value because the posted call may run after the caller's string is
  // gone.
  QMetaObject::invokeMethod(this, [this, text] {
    if (window_.SetStatus) window_.SetStatus(text);
  }, Qt::QueuedConnection);
}

void TWindowRunner::SetProgress(bool shown, int completed, int total) {
  QMetaObject::invokeMethod(this, [this, shown, completed, total] {
    if (window_.SetProgress) window_.SetProgress(shown, completed, total);
  }, Qt::QueuedConnection);
}

void TWindowRunner::ProcessMessages() {
  // The run's job takes the options as the window shows them now.
  OnWindowThread([this] {
    if (window_.CurrentJob) setup_.Job = window_.CurrentJob();
  });
  // Stop: no further file is handed out (called on the driver's thread).
  if (stop_ && driver_) driver_->RequestStop();
}

void TWindowRunner::Pause(int milliseconds) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  // The predicate ends the wait early on Stop, and at once if Stop came before; negative times
  // count as zero.
  pauseWake_.wait_for(lock, std::chrono::milliseconds(std::max(0, milliseconds)), [this] { return stop_.load(); });
}

}  // namespace lumora::ui
