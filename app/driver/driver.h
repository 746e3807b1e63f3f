// The batch driver: turns the checked rows of the source list into output
// files according to the conversion job. StartConversion checks the list and
// the destination and asks for confirmation; ConvertFiles is the run itself:
// for every checked row it reads the header, picks the frame or icon, loads
// the file, copies it into the working image, runs the per-image steps
// (app/driver/steps.h, app/driver/composition.h), saves under the output
// name, rewrites the EXIF block of a JPEG output when asked and checks that
// the output exists. Failures are collected and shown once at the end.
//
// The driver reads the job's fields at the moment it needs them; the front
// end's ProcessMessages may change them during a run. The run is not
// re-entrant: StartConversion and ConvertFiles do nothing while one is in
// progress.
#pragma once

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

namespace lumora {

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

 private:
  struct TRunState;
  // ConvertFiles without the re-entry check.
  void RunFiles();
  void Fail(const std::string& sourcePath, const std::string& reason);
  // One checked list entry; false when it failed, with the reason in
  // `reason`.
  bool ConvertEntry(const TSourceRow& row, TRunState& run, std::string& reason);
  // Steps 1 to 18 for one file (all frames of a GIF to GIF run).
  bool ConvertImages(const std::string& sourcePath, const std::string& outputPath, TImageStepState& state,
                     int lastFrame, TRunState& run, std::string& reason);
  // Step 3; false when something failed.
  bool PrepareWorkingImage();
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
};

}  // namespace lumora
