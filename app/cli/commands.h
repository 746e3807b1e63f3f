// The commands of the lumora-batch tool, callable without a process: each
// takes the arguments after the command name, writes to the given streams
// and returns the exit status (0 success, 1 a file failed, 2 a usage error).
//
//   info [--json] FILE...       header facts and the format's own fields
//   save [OPTIONS] INPUT OUTPUT  load, set fields, process, save
//   formats                      the format registry
//
// Failures of a file are reported as "error: FILE: REASON" on err.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lumora {

// The whole tool: args are argv[1..] (the command and its arguments).
int CliMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

int CliInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CliSave(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CliFormats(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The top-level help (the command list is indented by four spaces).
void CliPrintUsage(std::ostream& out);

// A JSON string literal of text: quotes, backslashes and control characters
// escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string CliJsonString(const std::string& text);

// "--limit pixels=N,memory=SIZE,...": the limits named are put in force over
// those in force (image/limits.h). False with a message otherwise.
bool CliApplyLimits(const std::string& text, std::string& error);
// The help lines of the --limit option.
void CliPrintLimitHelp(std::ostream& out);

}  // namespace lumora
