// The progress record every codec receives: how it reports percentages, how
// it learns that the caller wants it to stop, and how it reports failure.
#pragma once

#include <functional>
#include <string>

namespace lumora {

class TImageIO;

// What kind of failure an operation met, beside the reason's text.
enum class TIEResult {
  Ok,
  BadData,       // the data is not a valid file of the format (the default for a failure)
  Unsupported,   // valid, but a variant, a request or a format this build does not handle
  PartialImage,  // the data ends or breaks inside the image; the rows decoded before stay
  OutOfMemory,   // memory for the image or the work could not be had
  IOError,       // opening, reading or writing the file or stream failed
};

struct TProgressRec {
  // Called with whole percentages; fires the I/O object's OnProgress.
  std::function<void(int percent)> callback;
  void* sender = nullptr;
  TImageIO* io = nullptr;
  // Per-row increment, computed by the codec (100 / rows).
  double per = 0;
  // The owner's AbortFlag and the reason that goes with it. A codec sets the
  // flag (through Abort) on a decoding error and stops early when it is set.
  bool* abortFlag = nullptr;
  std::string* abortReason = nullptr;
  // The owner's code of the failure, set with the first reason.
  TIEResult* abortCode = nullptr;
  int lastPercent = -1;

  bool Aborted() const { return abortFlag && *abortFlag; }
  // Sets the abort flag and records the first reason given, with its code.
  void Abort(const std::string& reason, TIEResult code = TIEResult::BadData) {
    if (abortFlag) *abortFlag = true;
    const bool first = abortReason ? abortReason->empty() : (abortCode && *abortCode == TIEResult::Ok);
    if (!first) return;
    if (abortReason) *abortReason = reason;
    if (abortCode) *abortCode = code;
  }
  // Reports trunc(done * 100 / total) when it changed since the last call.
  void Report(long long done, long long total) {
    if (!callback || total <= 0) return;
    int p = int(done * 100 / total);
    if (p != lastPercent) {
      lastPercent = p;
      callback(p);
    }
  }
  void ReportPercent(int p) {
    if (callback && p != lastPercent) {
      lastPercent = p;
      callback(p);
    }
  }
};

}  // namespace lumora
