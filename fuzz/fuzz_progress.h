// The progress record a fuzz target hands to a codec: an abort flag and a
// reason of its own, so every call starts clean.
#pragma once

#include <string>

#include "codecs/progress.h"

namespace lumora::fuzz {

struct Progress {
  bool aborted = false;
  std::string reason;
  TProgressRec rec;
  Progress() {
    rec.abortFlag = &aborted;
    rec.abortReason = &reason;
  }
};

}  // namespace lumora::fuzz
