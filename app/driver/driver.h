// The batch driver: turns the checked rows of the source list into output
// files according to the conversion job. StartConversion checks the list and
// the destination and asks for confirmation; ConvertFiles is the run itself:
// for every checked row it reads the header, picks the frame or icon, loads
// the file, copies it into the working image, runs the per-image steps
// (app/driver/steps.h, app/driver/composition.h), saves under the output
// name, rewrites the EXIF block of a JPEG output when asked and checks that
// the output exists. Failures are collected and shown once at the end.
//
// Execution: with isolation on (the default) the files are converted by a
// pool of worker processes (app/driver/parallel.cpp), several at once, each
// file in a child process that a crash, a runaway or an exhausted address
// space in a decoding library ends without ending the run; the file then
// fails with the reason. Output names are decided in list order in this
// process before a file's output is written, and the front end sees the
// status lines, failures and progress in list order: the outputs and the
// summary are those of one file at a time, byte for byte. With isolation off
// the files are converted here, one at a time.
//
// In this process the driver reads the job's fields at the moment it needs
// them; the front end's ProcessMessages may change them during a run (a
// worker process works with the job as it was when the worker started). The
// run is not re-entrant: StartConversion and ConvertFiles do nothing while
// one is in progress. RequestStop (from the front end's ProcessMessages)
// stops handing out files; the files already handed out are finished.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/driver/composition.h"
#include "app/driver/frontend.h"
#include "app/driver/images.h"
#include "app/driver/outputnames.h"
#include "app/driver/steps.h"
#include "app/job/job.h"
#include "app/job/sourcelist.h"
#include "app/job/texts.h"
#include "app/settings/settings.h"
#include "app/worker/process.h"

namespace lumora {

// The environment variable that bounds a process's threads for scripts
// that run many processes at once (a whole number 1..256; anything else is
// ignored).
constexpr const char* kThreadsEnvironmentVariable = "LUMORA_THREADS";
// Its value, or 0 when it is not set or not a valid count.
int EnvironmentThreadCount();
// The threads a run may use in all: the job's Threads when set, else the
// environment variable, else the processor cores.
int RunThreadBudget(const ConversionJob& job);

constexpr const char* kTextWatermarkObjectsFile = "Wobj.w";
constexpr int kRunStartPauseMs = 1000;

enum TStartResult : int {
  srConverted,       // the run took place (see TBatchDriver::LastRun)
  srEmptyList,       // "Please add source files"
  srNothingChecked,  // "Please select files"
  srFolderMissing,   // "\"folder\" not exists!"
  srDeclined,        // the confirmation was answered No
  srBusy,            // a run is already in progress
};

enum TRunResult : int {
  rrNone,       // no run yet
  rrNoFormat,   // no output format selected: the run ended at once, no message
  rrSucceeded,  // "Files convert sucessfully"
  rrFailed,     // "Error:" and the failed source paths with their reasons
};

class TFileScheduler;

// What became of one checked file of a run.
struct TFileOutcome {
  int Row = 0;             // the list row
  std::string SourcePath;
  std::string OutputPath;  // the file written; "" when it failed
  bool Ok = false;
  std::string Reason;      // why it failed
  double Seconds = 0;      // from the header read to the end of the save
};

class TBatchDriver {
 public:
  TBatchDriver(ConversionJob& job, TSourceList& list, TConvertFrontEnd& frontEnd, TBatchImages& images);
  TBatchDriver(const TBatchDriver&) = delete;
  TBatchDriver& operator=(const TBatchDriver&) = delete;

  // ---- surroundings (all optional)
  TLanguage Language = lgEnglish;
  // The folder of the text watermark files, with a trailing "/".
  std::string DataFolder;
  // The frame list FrameIndex points into.
  const std::vector<TFrameEntry>* Frames = nullptr;
  // The destination history; after a run the destination is moved to its
  // top and the job's folder text becomes its first entry.
  std::vector<std::string>* DestinationHistory = nullptr;
  // Frame and watermark steps; null leaves both out.
  TComposition* Composition = nullptr;
  // Pause after the progress panel is first shown.
  int StartPauseMs = kRunStartPauseMs;
  // Limits of the worker processes (address space, CPU and wall time per
  // file).
  TWorkerLimits Limits = DefaultWorkerLimits();
  // What the files in flight may use together, estimated from their
  // headers; 0 takes three quarters of the memory available at the start.
  int64_t MemoryBudgetBytes = 0;
  // Told of every checked file, in list order, when its outcome is final
  // (machine-readable reports).
  std::function<void(const TFileOutcome&)> OnFileDone;

  // The Start command: checks, confirmation, run, destination history.
  TStartResult StartConversion();
  // The run itself.
  void ConvertFiles();

  bool Running() const { return running_; }
  TRunResult LastRun() const { return lastRun_; }
  // The error text of the last run: "\r\n" + source path + ": " + reason per
  // failure (control characters of both escaped).
  const std::string& ErrorText() const { return errorText_; }
  // The failed source paths of the last run, in order, and their reasons.
  const std::vector<std::string>& FailedPaths() const { return failed_; }
  const std::vector<std::string>& FailureReasons() const { return reasons_; }
  // Files that did not get the name their mode gives, in order:
  // source path + ": " + the note of TRunOutputNames.
  const std::vector<std::string>& NameNotes() const { return notes_; }
  // Output files written by the last run, in order.
  const std::vector<std::string>& WrittenPaths() const { return written_; }

  // Stops handing out files: the files in flight are finished and the run
  // ends with its summary. For the front end's ProcessMessages.
  void RequestStop() { stopRequested_ = true; }
  // Whether the last run was stopped before its last file.
  bool Stopped() const { return stopped_; }
  // The number of files the last run converted at once (1 without
  // isolation).
  int JobsUsed() const { return jobsUsed_; }
  // The resampling threads each file of the last run was given.
  int ThreadsPerJobUsed() const { return threadsPerJobUsed_; }

 private:
  friend class TFileScheduler;
  // What a run fixes at its start.
  struct TRunState {
    std::string Extension;  // rows 1..14: fixed; row 0: per file
    int OutputType = 0;
    bool FrameActive = false;
    bool WatermarkActive = false;
    int WatermarkType = kWatermarkNone;
  };
  // One checked file where it is converted (a worker process or here): the
  // header facts the naming and the memory budget need, and the step state.
  struct TFileWork {
    std::string SourcePath;
    std::string FileName;
    std::string Extension;  // of the output
    TImageStepState State;
    int LastFrame = 0;
    int FrameCount = 0;
  };
  // ConvertFiles without the re-entry check.
  void RunFiles();
  void Fail(const std::string& sourcePath, const std::string& reason);
  // The file loop (app/driver/parallel.cpp).
  void RunEntries(TRunState& run);
  // A checked row as the file to convert: paths, output extension and type.
  TFileWork EntryWork(const TSourceRow& row, const TRunState& run) const;
  // Why a source cannot be converted before it is read ("no such file"...),
  // or "" when it is a regular file.
  static std::string SourceProblem(const std::string& sourcePath);
  // Header of a checked file (source type, size, icon and frame picked).
  void ReadEntryHeader(TFileWork& work);
  // After a header the extension's reader refused: the reader whose content
  // test takes the file, when there is one (state.ContentType).
  void PickContentReader(TFileWork& work);
  // The load step, into the source image: by the extension's reader, or by
  // the content's when that one does not take the file.
  void LoadSource(const std::string& sourcePath, TImageStepState& state);
  // The output path of a file whose header was read (in list order; notes
  // a name that is not the one its mode gives).
  std::string EntryOutputPath(const TSourceRow& row, const TFileWork& work);
  // Conversion of a file under its output name; false when it failed, with
  // the reason in `reason`.
  bool ConvertEntryFile(TFileWork& work, const std::string& outputPath, TRunState& run, std::string& reason);
  // Every step from loading to saving for one file (all frames of a GIF to
  // GIF run).
  bool ConvertImages(const std::string& sourcePath, const std::string& outputPath, TImageStepState& state,
                     int lastFrame, TRunState& run, std::string& reason);
  // Before the EXIF of a JPEG source is written into its JPEG output: the
  // thumbnail turned by the user's rotation, the EXIF pixel size that of the
  // output. (The orientation is 1 after a picture was turned upright.)
  void MatchExifToOutput();
  // LoadSource, keeping 16 bits per sample when the file has them and the
  // output and the colour mode keep them (sets state.Keep16).
  void LoadSourceDeep(const std::string& sourcePath, TImageStepState& state);
  // Preparing the working image for the file; false when something failed.
  bool PrepareWorkingImage();
  // Shrink-on-load: the load-size hint of a JPEG or camera RAW source whose
  // resize makes it at least twice smaller (job's FastLoad), and its removal
  // after the load. SetLoadSizeHint says whether a hint was given.
  bool SetLoadSizeHint(const TImageStepState& state);
  void ClearLoadSizeHint();
  // Tells a watching parent what the file's conversion is doing now.
  void Stage(TWorkStage stage, int fileType) {
    if (stageHook_) stageHook_(stage, fileType);
  }
  void ShowSummary();

  ConversionJob& job_;
  TSourceList& list_;
  TConvertFrontEnd& ui_;
  TBatchImages& images_;
  bool running_ = false;
  TRunResult lastRun_ = rrNone;
  std::string errorText_;
  std::vector<std::string> failed_;
  std::vector<std::string> reasons_;
  std::vector<std::string> notes_;
  std::vector<std::string> written_;
  TRunOutputNames names_;
  bool stopRequested_ = false;
  bool stopped_ = false;
  int jobsUsed_ = 1;
  int threadsPerJobUsed_ = 1;
  std::function<void(TWorkStage, int)> stageHook_;
};

}  // namespace lumora
