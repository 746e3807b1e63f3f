// The "convert" command of the lumora-batch tool: a batch run of the
// converter from the command line.
//
//   convert [OPTIONS] FILE...
//
// The options are the rows of convert_options.h. The job starts from the
// defaults used for keys missing from the settings file (no settings file is
// read), takes the template's keys, then the job's options (friendly ones
// such as --to and --quality, and --set KEY=VALUE with a key of the settings
// file) in command-line order. Every FILE goes through the source list's
// rules; skipped files are named on standard error with the reason. The start checks and the
// confirmation run as in the window: on a terminal the question is asked,
// with --yes or without a terminal the answer is Yes. Exit status 0 when
// every file was converted, 1 when a file failed or was skipped as missing or
// unreadable (or nothing was converted), 2 for a usage error.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "app/job/job.h"

namespace lumora {

struct TConvertSettings;

// Where the command runs.
struct TCliConvertEnv {
  // Standard input and standard error are a terminal: the confirmation is
  // asked on `in` and a progress bar is drawn on `err`; otherwise one status
  // line per file goes to `out`.
  bool Terminal = false;
  std::istream* In = nullptr;
  // Whether the pause at the start of a run really waits (the terminal
  // shows it; tests and pipes skip it).
  bool RealPause = true;
};

// The command with the process's own terminal state.
int CliConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CliConvertWith(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const TCliConvertEnv& env);
void PrintConvertHelp(std::ostream& out);

// ---- the --set keys
// One settings-file key the command accepts: a number in Min..Max (booleans
// 0..1), or a file name ("ShuiYinFile").
struct TCliJobKey {
  const char* Key;
  bool IsText = false;
  int Min = 0, Max = 0;
};
const std::vector<TCliJobKey>& CliJobKeys();
// Applies KEY=VALUE to the settings (the key compared without regard to
// case). False with a message naming the key and its range otherwise.
// frameCount bounds "FrameIdx".
bool ApplyCliJobSetting(const std::string& assignment, TConvertSettings& settings, int frameCount,
                        std::string& error);

// ---- the top-level help with the convert command listed
void CliPrintUsageWithConvert(std::ostream& out);
// argv[1..] of lumora-batch: the convert command and the help texts that
// list it, everything else through CliMain.
int CliMainWithConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace lumora
