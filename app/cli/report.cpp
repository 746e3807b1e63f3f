/*
 * Writes one JSON line per outcome to a file or to the given standard output. Open picks the
 * stream and must come first: until it succeeds, the reporting calls do nothing. The stream given
 * for "-" is borrowed and has to outlive the report.
 */
#include "app/cli/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/cli/commands.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

// The size of a regular file as JSON, null when there is none.
std::string SizeOf(const std::string& path) {
  std::error_code ec;
  // Folders, missing files and failed size queries all give null, so a report line never fails
  // over a size.
  if (path.empty() || !fs::is_regular_file(path, ec)) return "null";
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? "null" : std::to_string(size);
}

std::string TextOrNull(const std::string& text) { return text.empty() ? "null" : CliJsonString(text); }

}  // namespace

bool TCliReport::Open(const std::string& target, std::ostream& standardOutput, std::string& why) {
  if (target == "-") {
    out_ = &standardOutput;
    return true;
  }
  file_.open(target, std::ios::binary | std::ios::trunc);
  if (!file_) {
    why = "cannot write \"" + target + "\": " + std::strerror(errno);
    return false;
  }
  out_ = &file_;
  return true;
}

void TCliReport::Line(const std::string& source, const std::string& output, const char* status,
                      const std::string& reason, double seconds) {
  if (!out_) return;
  char time[32];
  // Three decimals, so 0.0424 is written as 0.042.
  std::snprintf(time, sizeof time, "%.3f", seconds);
  *out_ << "{\"source\": " << CliJsonString(source) << ", \"output\": " << TextOrNull(output)
        << ", \"status\": \"" << status << "\", \"reason\": " << TextOrNull(reason)
        << ", \"input_size\": " << SizeOf(source) << ", \"output_size\": " << (output.empty() ? "null" : SizeOf(output))
        << ", \"seconds\": " << time << "}\n";
  // Flushed per line, so finished lines are handed on even if the run stops early.
  out_->flush();
}

void TCliReport::Skipped(const std::string& source, const std::string& reason) {
  Line(source, "", "skipped", reason, 0);
}

void TCliReport::Failed(const std::string& source, const std::string& reason) { Line(source, "", "failed", reason, 0); }

void TCliReport::Done(const std::string& source, const TFileOutcome& o) {
  // The output path is passed on only for a success; a failure without a reason still gets a text,
  // so "reason" is not null there.
  if (o.Ok)
    Line(source, o.OutputPath, "converted", "", o.Seconds);
  else
    Line(source, "", "failed", o.Reason.empty() ? std::string("not converted") : o.Reason, o.Seconds);
}

}  // namespace lumora
