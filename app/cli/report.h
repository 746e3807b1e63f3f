// The machine-readable report of a convert run: one JSON object per line and
// per source, in input order, written as each outcome is known:
//
//   {"source": "in/a.jpg", "output": "out/a.png", "status": "converted",
//    "reason": null, "input_size": 48213, "output_size": 90112,
//    "seconds": 0.042}
//
// "status" is "converted", "failed" or "skipped" (not put into the run:
// missing, no reader, listed twice); "reason" says why for the last two;
// "output" and "output_size" are null unless the file was written; sizes
// are in bytes ("input_size" null when the source cannot be read); "seconds"
// runs from the header read to the end of the save.
#pragma once

#include <fstream>
#include <ostream>
#include <string>

#include "app/driver/driver.h"

namespace lumora {

class TCliReport {
 public:
  // "-" writes to `standardOutput`, anything else to a new file of that name
  // (an existing one is replaced). False with the reason when it cannot be
  // opened.
  bool Open(const std::string& target, std::ostream& standardOutput, std::string& why);
  bool Active() const { return out_ != nullptr; }

  void Skipped(const std::string& source, const std::string& reason);
  void Failed(const std::string& source, const std::string& reason);
  void Done(const std::string& source, const TFileOutcome& outcome);

 private:
  void Line(const std::string& source, const std::string& output, const char* status, const std::string& reason,
            double seconds);

  std::ofstream file_;
  std::ostream* out_ = nullptr;
};

}  // namespace lumora
