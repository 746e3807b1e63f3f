// The options of the "convert" command, as one table: the parser, the help
// text, the manual page and the shell completion all read it.
//
// Each row names an option, its value, the settings-file keys it sets, the
// values it accepts and one line of help. A row's Apply function receives the
// value as written and puts it into the job (or into the run's own options);
// it returns false after c.Invalid(...) or c.Fail(...) when the value is not
// one it accepts, and the command then stops with a usage error (exit 2) that
// names the option and its valid values.
//
// Adding an option is adding a row to CliConvertOptions() in
// convert_options.cpp, e.g.
//
//   {.Name = "--progressive", .Keys = "JpegProgressive",
//    .Help = "write progressive JPEG files",
//    .Apply = [](TCliOptionContext& c, const std::string&) {
//      c.Job().JpegProgressive = true;
//      return true;
//    }},
//
// A row with .Choices ("none lzw packbits") gets its value checked and turned
// into the position in that list by c.Pick(value, index); the same words are
// what the shell completes and what the help lists as valid.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/job/job.h"

namespace lumora {

struct TConvertSettings;
struct TFrameEntry;
struct TCliOption;

// What the command does besides the job: where outputs go, what is asked,
// which files are read.
struct TCliRunOptions {
  std::string TemplateFile;
  std::string SaveTemplateFile;
  std::string DataFolder;  // with a trailing "/", "" for the default
  std::string Dest;        // "" when --dest is not given
  bool SourceFolder = false;
  bool NoCreate = false;
  bool Yes = false;
  TLanguage Lang = lgEnglish;
  std::string Report;  // "" none, "-" standard output, else a file
  std::vector<std::string> FilesFrom;
  bool NulSeparated = false;
  bool Recursive = false;
  int ShardIndex = 0, ShardCount = 0;  // 1-based K of N; 0 of 0 for the whole list
};

// What a row's Apply works on.
struct TCliOptionContext {
  TCliOptionContext(TConvertSettings& settings, TCliRunOptions& run, std::vector<TFrameEntry>& frames)
      : Settings(settings), Run(run), Frames(frames) {}

  TConvertSettings& Settings;
  TCliRunOptions& Run;
  // The frame list the run uses; --frame may add a file to it.
  std::vector<TFrameEntry>& Frames;
  ConversionJob& Job();

  // The row being applied, and the message of the usage error.
  const TCliOption* Current = nullptr;
  std::string Error;

  // Choices made on the command line that other options depend on, settled
  // once every option has been applied (SettleCliOptions).
  std::string Quality;  // --quality as written, "" when not given
  bool ResizeGiven = false;
  bool FilterGiven = false;    // --filter or --set Filter
  bool SizeModeGiven = false;  // --mode or --set ResizeCut
  bool PdfCompressionGiven = false;  // --pdf-compression or --set PDF_Com

  // "OPTION must be VALID, got "value"" for the current row; returns false.
  bool Invalid(const std::string& value);
  // "OPTION: why"; returns false.
  bool Fail(const std::string& why);
  // The index of value among the current row's Choices (compared without
  // regard to case; "a|b" is one choice written two ways); false through
  // Invalid when it is none of them.
  bool Pick(const std::string& value, int& index);
  // A whole number in min..max; false through Invalid otherwise.
  bool Int(const std::string& value, int min, int max, int& result);
};

struct TCliOption {
  const char* Name;             // "--to"
  const char* Arg = nullptr;    // the value's placeholder ("FORMAT"); nullptr for a switch
  const char* Keys = "";        // the settings-file keys it sets ("Type"), "" for none
  const char* Choices = "";     // the words it accepts, space-separated ("a|b": two spellings)
  const char* Valid = "";       // the valid values in words, when not the Choices
  const char* Help = "";        // one line of help
  bool (*Apply)(TCliOptionContext& c, const std::string& value) = nullptr;
  // True for options of the run (files, folders, messages): applied while
  // the arguments are read, before the template. The others go to the job in
  // command-line order, after the template.
  bool Run = false;
  const char* Short = nullptr;  // "-y"
};

const std::vector<TCliOption>& CliConvertOptions();
// The row of "--name" or a short name, or nullptr.
const TCliOption* FindCliConvertOption(const std::string& name);

// What an option accepts, as the help and the usage errors say it.
std::string CliOptionValidText(const TCliOption& option);

// After every option: the quality against the output format, the filter and
// size mode of --resize. False with c.Error set.
bool SettleCliOptions(TCliOptionContext& c);

// The option lines of "convert --help".
void PrintCliConvertOptions(std::ostream& out);

}  // namespace lumora
