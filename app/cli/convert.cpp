/*
 * Turns the arguments of the convert command into one batch run and reports how it ended.
 * CliConvertWith builds the settings in layers (defaults, template, then the job's options in
 * order), expands the file arguments into sources, puts the usable ones into a source list and
 * hands that to TBatchDriver. The driver talks back through TCliFrontEnd, which shows progress,
 * answers questions and keeps message texts for the closing summary. Two index tables tie sources
 * to list rows, so skipped and converted files reach the report in input order. CliMainWithConvert
 * is the outer dispatcher and leaves the commands it does not know to CliMain.
 */
#include "app/cli/convert.h"
#include "app/cli/parse_int.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "app/cli/commands.h"
#include "app/cli/convert_options.h"
#include "app/cli/docs.h"
#include "app/cli/inputs.h"
#include "app/cli/report.h"
#include "app/cli/textmark.h"
#include "app/compose/composition.h"
#include "app/driver/driver.h"
#include "app/job/sourcelist.h"
#include "app/job/texts.h"
#include "app/settings/settings.h"
#include "io/formats.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

const char* const kProgram = "lumora-batch";
// The same three statuses as in commands.cpp, held separately in each file. A change has to be
// made in both, since one tool returns them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int UsageError(std::ostream& err, const std::string& message) {
  err << "error: " << message << "\n"
      << "Run \"" << kProgram << " convert --help\" for the usage.\n";
  return kExitUsage;
}

// A message box text as terminal lines.
std::string TerminalText(const std::string& text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped, so "a\r\nb" becomes two plain lines. A CR
    // standing alone is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  return s;
}

bool ParseInt(const std::string& s, int& value) { return ParseCliInt(s, value); }

// Words the allowed values for error messages and for the help. A switch reads "0 or 1", the key
// "Prev" reads "0..2".
std::string RangeText(const TCliJobKey& k) {
  if (k.IsText) return "an existing file";
  if (k.Min == 0 && k.Max == 1) return "0 or 1";
  return std::to_string(k.Min) + ".." + std::to_string(k.Max);
}

// ---------------------------------------------------------------- front end
struct TBufferedMessage {
  std::string Caption;
  TMessageIcon Icon;
  // Kept as the driver gave it, possibly with CR LF line ends; it goes through TerminalText before
  // it is printed.
  std::string Text;
};

// The driver's user interface for a terminal or a pipe. Status lines go to out_, while the
// progress bar and the questions go to err_. It keeps references to both streams and to the
// environment, so these must outlive it.
class TCliFrontEnd : public TConvertFrontEnd {
 public:
  TCliFrontEnd(std::ostream& out, std::ostream& err, const TCliConvertEnv& env, TLanguage lang, bool yes)
      : out_(out), err_(err), env_(env), lang_(lang), yes_(yes) {}

  TMessageResult MessageBox(const std::string& caption, TMessageIcon icon, const std::string& text,
                            TMessageButtons buttons) override {
    // Yes/no questions are answered at once, since the run depends on them. Other messages are
    // only stored and acknowledged with mrOK; CliConvertWith prints what is needed of them after
    // the run.
    if (buttons == mbYesNo) return Ask(text);
    messages_.push_back({caption, icon, text});
    return mrOK;
  }

  void SetStatus(const std::string& text) override {
    status_ = text;
    // On a terminal the text becomes part of the progress line. Elsewhere each status is a line of
    // its own, without the empty text and the idle text, which would only add noise to a log.
    if (env_.Terminal) {
      Draw();
    } else if (!text.empty() && text != TextSet(lang_).StatusReady) {
      out_ << text << "\n";
    }
  }

  void SetProgress(bool shown, int completed, int total) override {
    // Remembered so that the line is erased only if a bar was there: "\r" goes back to its start
    // and "\x1b[K" clears it to the end.
    const bool wasShown = shown_;
    shown_ = shown;
    completed_ = completed;
    total_ = total;
    if (!env_.Terminal) return;
    if (shown)
      Draw();
    else if (wasShown)
      err_ << "\r\x1b[K" << std::flush;
  }

  void ProcessMessages() override {
    // The driver's call to let a window update itself is used here to push out buffered text.
    out_.flush();
    err_.flush();
  }

  void Pause(int milliseconds) override {
    // Waits only where somebody is watching and the environment allows it; a piped run loses no
    // time.
    if (env_.Terminal && env_.RealPause && milliseconds > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  const std::vector<TBufferedMessage>& Messages() const { return messages_; }

 private:
  TMessageResult Ask(const std::string& question) {
    // Without a terminal or an input stream nobody can answer, so the question counts as accepted,
    // just as it does when yes was given on the command line.
    if (yes_ || !env_.Terminal || !env_.In) return mrYes;
    err_ << TerminalText(question) << " [y/N] " << std::flush;
    std::string answer;
    // End of input, an empty line and a line of blanks all count as no, in keeping with the
    // capital N of the prompt.
    if (!std::getline(*env_.In, answer)) return mrNo;
    size_t i = answer.find_first_not_of(" \t");
    if (i == std::string::npos) return mrNo;
    const char c = answer[i];
    // Only the start of the answer is compared, so "yes" is accepted through its first letter. The
    // 3 is the length in bytes of the Chinese character in UTF-8.
    return (c == 'y' || c == 'Y' || answer.compare(i, 3, "是") == 0) ? mrYes : mrNo;
  }

  void Draw() {
    // Status changes also come here, so nothing is drawn until SetProgress has shown the bar.
    if (!shown_) return;
    constexpr int kBarWidth = 24;
    // A total of zero or less draws an empty bar and avoids a division by zero. The count is
    // capped at the total, which keeps the filled part from growing past the 24 places.
    const int total = total_ > 0 ? total_ : 0;
    const int done = total > 0 ? std::min(completed_, total) : 0;
    // Multiplied in 64 bits so that large counts do not overflow, then rounded down: 5 of 8 gives
    // 62 percent, and 15 of the 24 places are filled.
    const int percent = total > 0 ? int(int64_t(done) * 100 / total) : 0;
    const int filled = total > 0 ? int(int64_t(done) * kBarWidth / total) : 0;
    // Starts with "\r" and has no line end, so each drawing replaces the one before. The closing
    // "\x1b[K" removes what a longer earlier status left behind.
    err_ << "\r[" << std::string(size_t(filled), '#') << std::string(size_t(kBarWidth - filled), '-') << "] "
         << done << "/" << total << " " << percent << "%  " << status_ << "\x1b[K" << std::flush;
  }

  std::ostream& out_;
  std::ostream& err_;
  // A reference, not a copy: the environment passed to the constructor must live as long as the
  // front end.
  const TCliConvertEnv& env_;
  TLanguage lang_;
  bool yes_;
  std::string status_;
  bool shown_ = false;
  int completed_ = 0, total_ = 0;
  std::vector<TBufferedMessage> messages_;
};

// The frame list of the installation (the user's copy first), for
// "FrameIdx".
std::vector<TFrameEntry> LoadFrames(const TDataFolders& folders) {
  // The frame pictures are looked up in the installation's folder whichever list is read.
  const std::string frameFolder = folders.ShareFolder + kFrameFolderName;
  const std::string userList = folders.UserFolder + kFrameListFileName;
  std::error_code ec;
  // The user's list replaces the installed one as a whole; the two are not merged. With the
  // error_code form, a path that cannot be examined counts as no file and does not throw.
  if (!folders.UserFolder.empty() && fs::is_regular_file(userList, ec)) return ReadFrameList(userList, frameFolder);
  return ReadFrameList(folders.ShareFolder + kFrameListFileName, frameFolder);
}

// A path as the source list keeps it: relative paths made absolute.
std::string ListedPath(const std::string& path) {
  // An absolute path is returned untouched, without tidying. CliConvertWith looks the result up
  // among the FullPath() values of the list, so both must spell a path in the same way.
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  // In the folder /tmp the path "./a/../b.png" becomes "/tmp/b.png". If the current folder cannot
  // be found, the path stays as given.
  return ec ? path : abs.lexically_normal().string();
}

// Why AddFiles did not take a path.
std::string SkipReason(const std::string& path) {
  if (!IsReadableFile(path)) {
    // In a path without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole
    // text is taken as the name.
    const std::string ext = FileExtensionAsWritten(path.substr(path.find_last_of('/') + 1));
    return ext.empty() ? "no reader for a file without extension" : "no reader for \"" + ext + "\" files";
  }
  std::error_code ec;
  // The order goes from the general to the particular, so a missing path is not reported as "not a
  // regular file".
  if (!fs::exists(path, ec)) return "no such file";
  if (fs::is_directory(path, ec)) return "it is a directory";
  if (!fs::is_regular_file(path, ec)) return "not a regular file";
  // Found by elimination: a regular file with a reader that did not get a row is taken to be a
  // repeat. CliConvertWith compares this exact text to keep repeats out of the failures, so change
  // both places together.
  return "already listed";
}

}  // namespace

// ---------------------------------------------------------------- keys
const std::vector<TCliJobKey>& CliJobKeys() {
  // Each row holds the key, whether it takes a file name, and the lowest and highest number
  // allowed. The bounds of a text key are not used. A new key needs a row here and also a branch
  // in ApplyCliJobSetting; without the branch its value would be checked, accepted and then
  // dropped. The table is made on the first call and stays in place, so pointers to its rows
  // remain valid.
  static const std::vector<TCliJobKey> keys = {
      {"OrPath", false, 0, 1},
      {"Prev", false, 0, 2},
      {"Type", false, kRangeOutputFormat.Min, kRangeOutputFormat.Max},
      {"Color", false, kRangeColorMode.Min, kRangeColorMode.Max},
      {"DPI", false, 0, 1},
      {"DPIvalue", false, kRangeDpi.Min, kRangeDpi.Max},
      {"ICOTRAN", false, 0, 1},
      {"ICOTRAND", false, kRangeIcoTransparencyRange.Min, kRangeIcoTransparencyRange.Max},
      {"Resize", false, 0, 1},
      {"Scale", false, kRangeScalePercent.Min, kRangeScalePercent.Max},
      {"UseScale", false, 0, 1},
      {"ResizeCut", false, kRangeSizeMode.Min, kRangeSizeMode.Max},
      {"Width", false, kRangeTargetSize.Min, kRangeTargetSize.Max},
      {"Height", false, kRangeTargetSize.Min, kRangeTargetSize.Max},
      {"Fill", false, 0, 1},
      {"Filter", false, -1, kRangeFilter.Max},
      {"JPEG_Com", false, kRangeJpegQualityIndex.Min, kRangeJpegQualityIndex.Max},
      {"PNG_Com", false, kRangePngCompressionIndex.Min, kRangePngCompressionIndex.Max},
      {"Tiff_Com", false, kRangeTiffCompressionIndex.Min, kRangeTiffCompressionIndex.Max},
      {"FileExists", false, kRangeFileExistsMode.Min, kRangeFileExistsMode.Max},
      {"Rotate90", false, 0, 1},
      {"RotateIdx", false, kRangeRotateIndex.Min, kRangeRotateIndex.Max},
      {"ShuiYin", false, 0, 1},
      {"ShuiYinType", false, kRangeWatermarkType.Min, kRangeWatermarkType.Max},
      {"ShuiYinFile", true, 0, 0},
      {"ShuiYinLR", false, kRangeMargin.Min, kRangeMargin.Max},
      {"ShuiYinTB", false, kRangeMargin.Min, kRangeMargin.Max},
      {"ShuiYinTrans", false, kRangeWatermarkOpacity.Min, kRangeWatermarkOpacity.Max},
      {"ShuiYinScale", false, kRangeWatermarkScale.Min, kRangeWatermarkScale.Max},
      {"ShuiYinPos", false, kRangeWatermarkPosition.Min, kRangeWatermarkPosition.Max},
      {"Frame", false, 0, 1},
      {"FrameIdx", false, -1, -1},  // up to the last entry of the frame list
      {"Exif", false, 0, 1},
      {"Jobs", false, kRangeJobs.Min, kRangeJobs.Max},
      {"Isolation", false, 0, 1},
      {"FastLoad", false, 0, 1},
      {"AutoOrient", false, 0, 1},
      {"PDF_Com", false, 0, kPdfCompressionCount - 1},
      {"PDF_Page", false, 0, kPdfPageCount - 1},
      {"JPEG_Subsampling", false, kRangeJpegSubsampling.Min, kRangeJpegSubsampling.Max},
      {"JPEG_Optimize", false, 0, 1},
      {"JPEG_Progressive", false, 0, 1},
      {"PNG_Filter", false, kRangePngFilter.Min, kRangePngFilter.Max},
      {"PNG_Strategy", false, kRangePngStrategy.Min, kRangePngStrategy.Max},
      {"Dither", false, 0, 1},
      {"Threads", false, kRangeThreads.Min, kRangeThreads.Max},
      {"ToSRGB", false, 0, 1},
  };
  return keys;
}

// Checks everything before it writes, so after a false result the settings are as they were and
// error says why.
bool ApplyCliJobSetting(const std::string& assignment, TConvertSettings& s, int frameCount, std::string& error) {
  // Split at the first "=", so a file name given as the value may contain more of them.
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) {
    error = "--set needs KEY=VALUE, got \"" + assignment + "\"";
    return false;
  }
  const std::string name = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  const TCliJobKey* key = nullptr;
  for (const TCliJobKey& k : CliJobKeys())
    if (SameText(k.Key, name)) key = &k;
  if (!key) {
    // The message lists all keys from the table, so it stays complete when a key is added.
    error = "unknown key \"" + name + "\" (keys: ";
    bool first = true;
    for (const TCliJobKey& k : CliJobKeys()) {
      error += (first ? "" : ", ") + std::string(k.Key);
      first = false;
    }
    error += ")";
    return false;
  }
  // The table's spelling replaces the typed one, because the chain below compares exact names.
  const std::string k = key->Key;
  ConversionJob& j = s.Job;
  // ShuiYinFile is the only text key, so this branch writes the watermark file without looking at
  // the name. A second text key would need a test here.
  if (key->IsText) {
    std::error_code ec;
    if (value.empty() || !fs::is_regular_file(value, ec)) {
      error = "\"" + k + "\" must name an existing file, got \"" + value + "\"";
      return false;
    }
    // Stored as an absolute path, so the job does not depend on the folder the command was started
    // in.
    fs::path abs = fs::absolute(value, ec);
    j.WatermarkFile = ec ? value : abs.lexically_normal().string();
    return true;
  }
  // Bounds are changed on a copy, since the table is shared by all calls.
  TCliJobKey bounded = *key;
  // The highest index follows the frames that were loaded: five frames allow -1 to 4, an empty
  // list only -1.
  if (k == "FrameIdx") bounded.Max = frameCount - 1;
  int v = 0;
  // Text that is no integer and a number out of range give the same message, which names the
  // allowed range.
  if (!ParseInt(value, v) || v < bounded.Min || v > bounded.Max) {
    if (k == "FrameIdx" && frameCount <= 0)
      error = "\"FrameIdx\" must be -1 (the frame list is empty), got \"" + value + "\"";
    else
      error = "\"" + k + "\" must be " + RangeText(bounded) + ", got \"" + value + "\"";
    return false;
  }
  // For the switches v has already been held to 0 or 1, so the conversion loses nothing. Keys that
  // are numbers use v itself.
  const bool b = v != 0;
  if (k == "OrPath") j.UseSourceFolder = b;
  else if (k == "Prev") s.PreviewMode = v;
  else if (k == "Type") j.OutputFormat = v;
  else if (k == "Color") j.ColorMode = v;
  else if (k == "DPI") j.SetDpi = b;
  else if (k == "DPIvalue") j.Dpi = v;
  else if (k == "ICOTRAN") j.IcoTransparent = b;
  else if (k == "ICOTRAND") j.IcoTransparencyRange = v;
  else if (k == "Resize") j.Resize = b;
  else if (k == "Scale") j.ScalePercent = v;
  else if (k == "UseScale") j.ResizeByScale = b;
  else if (k == "ResizeCut") j.SizeMode = v;
  else if (k == "Width") j.TargetWidth = v;
  else if (k == "Height") j.TargetHeight = v;
  else if (k == "Fill") j.FillAddedAreas = b;
  else if (k == "Filter") j.Filter = v;
  else if (k == "JPEG_Com") j.JpegQualityIndex = v;
  else if (k == "PNG_Com") j.PngCompressionIndex = v;
  else if (k == "Tiff_Com") j.TiffCompressionIndex = v;
  else if (k == "FileExists") j.FileExistsMode = v;
  else if (k == "Rotate90") j.Rotate = b;
  else if (k == "RotateIdx") j.RotateIndex = v;
  else if (k == "ShuiYin") j.Watermark = b;
  else if (k == "ShuiYinType") j.WatermarkType = v;
  else if (k == "ShuiYinLR") j.MarginHorizontal = v;
  else if (k == "ShuiYinTB") j.MarginVertical = v;
  else if (k == "ShuiYinTrans") j.WatermarkOpacity = v;
  else if (k == "ShuiYinScale") j.WatermarkScale = v;
  else if (k == "ShuiYinPos") j.WatermarkPosition = v;
  else if (k == "Frame") j.Frame = b;
  else if (k == "FrameIdx") j.FrameIndex = v;
  else if (k == "Exif") j.KeepExif = b;
  else if (k == "Jobs") j.Jobs = v;
  else if (k == "Isolation") j.Isolation = b;
  else if (k == "FastLoad") j.FastLoad = b;
  else if (k == "AutoOrient") j.AutoOrient = b;
  else if (k == "PDF_Com") j.PdfCompressionIndex = v;
  else if (k == "PDF_Page") j.PdfPage = v;
  else if (k == "JPEG_Subsampling") j.JpegSubsampling = v;
  else if (k == "JPEG_Optimize") j.JpegOptimize = b;
  else if (k == "JPEG_Progressive") j.JpegProgressive = b;
  else if (k == "PNG_Filter") j.PngFilter = v;
  else if (k == "PNG_Strategy") j.PngStrategy = v;
  else if (k == "Dither") j.Dither = b;
  else if (k == "Threads") j.Threads = v;
  else if (k == "ToSRGB") j.ToSRGB = b;
  return true;
}

// ---------------------------------------------------------------- help
void PrintConvertHelp(std::ostream& out) {
  out << "Usage: " << kProgram << " convert [OPTIONS] FILE...\n"
      << "\n"
      << "Converts the files as one batch run: each file is read, transformed in the\n"
      << "fixed order of steps (icon transparency, colour mode, format options,\n"
      << "rotation, resizing, brightness, contrast, frame, watermark, alpha,\n"
      << "resolution) and written under a name derived from its own.\n"
      << "\n"
      << "Options (with the settings-file keys they set; the options of the job\n"
      << "apply after the template, in the order given, so a later one wins):\n";
  // The option lines are printed by the option table's own function, so this text does not repeat
  // them.
  PrintCliConvertOptions(out);
  out << "    -h, --help" << std::string(15, ' ') << "show this help\n"
      << "\n"
      << "Without --set and a template the options are the defaults of a new\n"
      << "installation: output as the original format, true colour, auto rename.\n"
      << "\n"
      << "Keys of --set:\n";
  // Names and ranges come from the table that ApplyCliJobSetting checks against, so the help
  // cannot promise a range that is refused.
  for (const TCliJobKey& k : CliJobKeys()) {
    std::string name = std::string("    ") + k.Key;
    // FrameIdx is worded by hand, because its row holds only a placeholder for the upper bound
    // until the frames are loaded.
    std::string range = k.IsText ? "FILE" : (std::string(k.Key) == "FrameIdx" ? "-1..frames-1" : RangeText(k));
    // The ranges start at column 20, indent included: "    Prev" has 8 characters and gets 12
    // blanks.
    out << name << std::string(name.size() < 20 ? 20 - name.size() : 1, ' ') << range << "\n";
  }
  out << "\n"
      << "Type (output format): 0 as original, 1 BMP, 2 WBMP (.bmp), 3 JPEG, 4 PNG,\n"
      << "5 TIF, 6 GIF, 7 PCX, 8 TGA, 9 ICO, 10 PSD, 11 JP2, 12 J2K, 13 DCX, 14 PDF.\n"
      << "Color: 0 black & white, 1 16 grays, 2 256 grays, 3 16 colours, 4 256 colours,\n"
      << "5 true colour, 6 32 bit. JPEG_Com: quality 10 + 5 x index. ResizeCut: 0\n"
      << "stretch, 1 stretch and cut, 2 cut, 3 fit. UseScale=1 resizes by Scale percent,\n"
      << "UseScale=0 to Width x Height. Filter: 0 none .. 11 bicubic, -1 no resizing.\n"
      << "FileExists: 0 replace, 1 auto rename. RotateIdx: 0 90, 1 -90, 2 180 degrees.\n"
      << "ShuiYin=1 lays a watermark over every picture: ShuiYinType=0 the picture\n"
      << "ShuiYinFile, ShuiYinType=1 the text watermark of the data folder (made with\n"
      << "\"textmark\"); ShuiYinPos 1..9 (1 top left, 5 centre, 9 bottom right), margins\n"
      << "ShuiYinLR and ShuiYinTB. Frame=1 with FrameIdx lays a frame of the frame list.\n"
      << "JPEG_Subsampling: 0 4:2:0, 1 4:2:2, 2 4:4:4, 3 auto. PNG_Filter: 0 none, 1 sub,\n"
      << "2 Paeth, 3 up, 4 average, 5 adaptive. PNG_Strategy: 0 auto, 1 default,\n"
      << "2 filtered, 3 Huffman only, 4 RLE, 5 fixed. Threads: 0 automatic\n"
      << "(LUMORA_THREADS, else one per core).\n"
      << "\n"
      << "Each file is converted in a worker process: a file that crashes a decoding\n"
      << "library, runs over the CPU time limit or stops answering fails with the\n"
      << "reason and the run goes on (Isolation=0 converts in this process, one file\n"
      << "at a time). The outputs and messages are those of one file at a time.\n"
      << "\n"
      << "Folders stand for the files in them that a reader exists for (names\n"
      << "beginning with \".\" left out), in name order; --recursive descends.\n"
      << "With \"--report -\" the JSON lines alone go to standard output and the\n"
      << "status lines to standard error.\n"
      << "\n";
  {
    // The shard rule, wrapped.
    std::istringstream words(std::string("Shards: ") + CliShardRule());
    std::string line, w;
    while (words >> w) {
      // Counts the joining blank as well, so no line of several words exceeds 79 characters. The
      // first word is taken without a test, which keeps empty lines out.
      if (!line.empty() && line.size() + 1 + w.size() > 79) {
        out << line << "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + w;
    }
    if (!line.empty()) out << line << "\n";
  }
  out << "\n"
      << "On a terminal the confirmation is asked and a progress bar is shown;\n"
      << "otherwise one status line is printed per file. The run ends with \"Files\n"
      << "convert sucessfully\" or \"Error:\" and the failed files, one per line.\n"
      << "Exit status: 0 success, 1 a file failed or nothing was converted, 2 usage.\n";
}

// ---------------------------------------------------------------- command
int CliConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TCliConvertEnv env;
  // Looks at standard input and standard error, because the question is written to one and
  // answered on the other. Standard output may be redirected and the run still counts as
  // interactive.
  env.Terminal = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  env.In = &std::cin;
  env.RealPause = true;
  // The work is in CliConvertWith, which gets the terminal facts as a value and so can also be
  // called without a real terminal.
  return CliConvertWith(args, out, err, env);
}

// Parses the options, settles the job, collects the sources, runs the driver and sums up. The
// order of these steps matters, as each relies on the one before. Returns 2 for a mistake in the
// call, 1 when the run or a file failed, and 0 when nothing went wrong or there was nothing to do.
int CliConvertWith(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const TCliConvertEnv& env) {
  TConvertSettings settings;
  settings.Job = ConversionJob::SettingsDefaults();
  TCliRunOptions run;
  std::vector<TFrameEntry> frames;
  // frames is still empty at this point. It is filled before the job's options are applied, which
  // need the number of frames.
  TCliOptionContext context(settings, run, frames);
  std::vector<std::string> files;
  // The options of the job with their values, applied after the template.
  std::vector<std::pair<const TCliOption*, std::string>> jobOptions;

  bool optionsDone = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" are passed on as files.
    if (optionsDone || a.empty() || a[0] != '-' || a == "-") {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      PrintConvertHelp(out);
      return kExitOk;
    }
    // "--opt VALUE" or "--opt=VALUE".
    std::string name = a, value;
    bool inlineValue = false;
    // Splits at the first "=" only: "--set=Type=3" gives the name "--set" and the value "Type=3".
    // An argument with a single dash is looked up whole.
    if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    const TCliOption* option = FindCliConvertOption(name);
    if (!option) return UsageError(err, "unknown option \"" + a + "\"");
    if (!option->Arg && inlineValue) return UsageError(err, name + " takes no value");
    if (option->Arg && !inlineValue) {
      if (i + 1 >= args.size()) return UsageError(err, name + " needs a value");
      // The next argument is taken as the value even if it begins with a dash.
      value = args[++i];
    }
    // Options of the job are kept for later, because the template is loaded after this loop and
    // would overwrite them. Options of the run apply at once, since they name the template and the
    // data folder in the first place.
    if (!option->Run) {
      jobOptions.emplace_back(option, value);
      continue;
    }
    context.Current = option;
    if (!option->Apply(context, value)) return UsageError(err, context.Error);
  }
  if (!run.Dest.empty() && run.SourceFolder) return UsageError(err, "--dest and --source-folder exclude each other");
  // With no file argument the call still makes sense if a list of files is named or if only a
  // template is to be saved.
  if (files.empty() && run.FilesFrom.empty() && run.SaveTemplateFile.empty())
    return UsageError(err, "no FILE given");

  // ---- the job: defaults, template, the job's options in order
  TDataFolders folders = DefaultDataFolders();
  // Must come before LoadFrames, which looks for the user's frame list in this folder.
  if (!run.DataFolder.empty()) folders.UserFolder = run.DataFolder;
  // Loaded before the template and the job's options, because both are checked against the number
  // of frames.
  frames = LoadFrames(folders);
  if (!run.TemplateFile.empty()) {
    std::error_code ec;
    if (!fs::is_regular_file(run.TemplateFile, ec) || !LoadTemplate(run.TemplateFile, settings, int(frames.size())))
      return UsageError(err, "cannot read the template \"" + run.TemplateFile + "\"");
  }
  // Applied in the order typed, so of two options for the same setting the later one wins.
  for (const auto& [option, value] : jobOptions) {
    context.Current = option;
    if (!option->Apply(context, value)) return UsageError(err, context.Error);
  }
  // Comes after the last option, when the template and all the options are in place.
  if (!SettleCliOptions(context)) return UsageError(err, context.Error);
  if (!run.SaveTemplateFile.empty()) {
    // Saving works on a copy, so it cannot alter the settings this run goes on to use.
    TConvertSettings copy = settings;
    if (!SaveTemplate(run.SaveTemplateFile, copy)) {
      err << "error: cannot write the template \"" << EscapedForMessage(run.SaveTemplateFile) << "\"\n";
      return kExitFailed;
    }
    // Without sources the template was the whole request, and it has been written.
    if (files.empty() && run.FilesFrom.empty()) return kExitOk;
  }
  ConversionJob& job = settings.Job;
  const TLanguage lang = run.Lang;
  const bool yes = run.Yes;
  // The destination is settled after the template was saved, so --dest and --source-folder do not
  // find their way into the file through these lines.
  if (run.SourceFolder) {
    job.UseSourceFolder = true;
  } else if (!run.Dest.empty()) {
    job.UseSourceFolder = false;
    job.DestinationFolder = run.Dest;
  }
  // With no destination from the options or the template, the outputs go to the current folder, or
  // to "." if its path cannot be found.
  if (job.DestinationFolder.empty() && !job.UseSourceFolder) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    job.DestinationFolder = ec ? "." : cwd.string();
  }

  // ---- the sources: arguments and lists, folders expanded, this shard's part
  TCliInputOptions inputs;
  inputs.FilesFrom = run.FilesFrom;
  inputs.NulSeparated = run.NulSeparated;
  inputs.Recursive = run.Recursive;
  inputs.In = env.In;
  std::vector<TCliSource> sources;
  {
    std::string why;
    if (!CollectCliSources(files, inputs, sources, why)) return UsageError(err, why);
  }
  // The share is taken from the complete expanded list, after folders have been opened up. A count
  // of 0 means the list is not divided.
  if (run.ShardCount > 0) sources = CliShard(std::move(sources), run.ShardIndex, run.ShardCount);

  // With "--report -" the JSON lines alone go to standard output.
  std::ostream& status = run.Report == "-" ? err : out;
  TCliReport report;
  if (!run.Report.empty()) {
    std::string why;
    // Opened before the conversion, so a report that cannot be written stops the command while no
    // file has been touched.
    if (!report.Open(run.Report, out, why)) {
      err << "error: --report: " << why << "\n";
      return kExitFailed;
    }
  }
  // An empty share is a success: two sources over three shards leave at least one shard without
  // work, and that must not look like a failure.
  if (sources.empty()) {
    status << "nothing to convert in shard " << run.ShardIndex << "/" << run.ShardCount << "\n";
    return kExitOk;
  }

  // The sources that may be converted go into the list in one call (which
  // takes its paths second, third, ..., last, then first), in input order.
  TSourceList list;
  std::vector<std::string> adding;
  for (const TCliSource& s : sources)
    if (s.Skip.empty()) adding.push_back(s.Path);
  if (!adding.empty()) {
    // Moves the last path to the front to cancel out the order in which AddFiles takes them: a, b,
    // c is passed as c, a, b and listed as a, b, c.
    std::rotate(adding.begin(), adding.end() - 1, adding.end());
    list.AddFiles(adding);
  }
  // The list row of each source (-1: not listed).
  std::vector<int> rowOf(sources.size(), -1);
  // The inverse of rowOf, used to get from a finished row back to the source it came from.
  std::vector<size_t> sourceOf(size_t(list.Count()), 0);
  {
    // Rows by full path. A row is erased once a source has claimed it, so a second source with the
    // same path finds nothing and is marked as skipped; each row thus belongs to one source.
    std::unordered_map<std::string, int> rows;
    for (int r = 0; r < list.Count(); ++r) rows.emplace(list.Rows()[size_t(r)].FullPath(), r);
    for (size_t i = 0; i < sources.size(); ++i) {
      // A source that collecting already marked keeps its own reason and was not offered to the
      // list.
      if (!sources[i].Skip.empty()) continue;
      auto it = rows.find(ListedPath(sources[i].Path));
      if (it == rows.end()) {
        sources[i].Skip = SkipReason(sources[i].Path);
        continue;
      }
      rowOf[i] = it->second;
      sourceOf[size_t(it->second)] = i;
      rows.erase(it);
    }
  }
  // Files skipped as missing or unreadable: "\r\n" + path + ": " + reason
  // each, for the summary.
  std::string skipped;
  for (const TCliSource& s : sources) {
    if (s.Skip.empty()) continue;
    // A repeated path is mentioned on err but left out of the summary text, so it does not turn a
    // good run into a failed one.
    if (s.Skip != "already listed") skipped += "\r\n" + EscapedForMessage(s.Path) + ": " + s.Skip;
    err << "skipped: " << EscapedForMessage(s.Path) << ": " << s.Skip << "\n";
  }
  // The report's lines in input order: the skipped sources before a listed
  // one are written when its outcome arrives.
  size_t reported = 0;
  // Keeps the rule that every source before `reported` has been dealt with. With source 0
  // converted, 1 skipped and 2 converted, the outcome of 2 first writes the line of 1, then its
  // own, and `reported` becomes 3.
  auto reportUpTo = [&](size_t end) {
    for (; reported < end; ++reported)
      if (!sources[reported].Skip.empty()) report.Skipped(sources[reported].Path, sources[reported].Skip);
  };
  // The sources not reported yet; the listed ones failed for `why`.
  auto reportRest = [&](const std::string& why) {
    // Starts where the normal reporting stopped. After a complete run no listed source is left,
    // and only skipped ones at the end are still written.
    for (size_t i = reported; i < sources.size(); ++i) {
      if (rowOf[i] < 0) continue;
      reportUpTo(i);
      report.Failed(sources[i].Path, why);
      reported = i + 1;
    }
    reportUpTo(sources.size());
  };

  // ---- the destination, made when missing
  if (!job.UseSourceFolder && !run.NoCreate && list.Count() > 0) {
    std::error_code ec;
    if (!fs::is_directory(job.DestinationFolder, ec)) {
      fs::create_directories(job.DestinationFolder, ec);
      // Looks again after creating, which also catches a path that exists but is something other
      // than a folder.
      if (ec || !fs::is_directory(job.DestinationFolder)) {
        const std::string why = "cannot make the folder \"" + EscapedForMessage(job.DestinationFolder) +
                                "\": " + (ec ? ec.message() : std::string("not a folder"));
        err << "error: " << why << "\n";
        // Listed files that will not be tried still get a line each, so the report covers all the
        // sources even when the run cannot start.
        reportRest(why);
        return kExitFailed;
      }
    }
  }

  // ---- the run
  TCliFrontEnd ui(status, err, env, lang, yes);
  TBatchImages images;
  // The driver works with the job, the list, the front end and the images declared above it. They
  // are destroyed after it, since locals go in reverse order.
  TBatchDriver driver(job, list, ui, images);
  driver.Language = lang;
  driver.DataFolder = folders.UserFolder;
  driver.Frames = &frames;
  TLayerComposition composition(folders.UserFolder);
  driver.Composition = &composition;
  if (report.Active()) {
    // Relies on outcomes arriving in row order, which is the input order. An outcome for an
    // earlier row would set `reported` back and repeat lines.
    driver.OnFileDone = [&](const TFileOutcome& o) {
      const size_t i = sourceOf[size_t(o.Row)];
      reportUpTo(i);
      report.Done(sources[i].Path, o);
      reported = i + 1;
    };
  }
  const TStartResult started = driver.StartConversion();
  if (report.Active()) {
    // A run that did not start (or stopped early) reports its listed files
    // with the message that ended it.
    const std::string why = started == srDeclined ? std::string("not converted: the run was declined")
                            : ui.Messages().empty() ? std::string("not converted")
                                                    : TerminalText(ui.Messages().back().Text);
    // After a run that went through, this adds just the skipped sources behind the last converted
    // one.
    reportRest(why);
  }

  const std::vector<TBufferedMessage>& messages = ui.Messages();
  const std::string last = messages.empty() ? std::string() : TerminalText(messages.back().Text);
  if (started != srConverted) {
    // The user has just answered no, so no further message is printed; the status still says that
    // nothing was converted.
    if (started == srDeclined) return kExitFailed;
    if (!last.empty()) err << last << "\n";
    return kExitFailed;
  }
  // The summary matches the exit status: a run with skipped files is a
  // failed run, and the skipped files are listed with the failed ones.
  std::string notes;
  // Added to the summaries that are put together below. The success branch prints the driver's own
  // last message as it stands.
  for (const std::string& n : driver.NameNotes()) notes += "\r\n" + EscapedForMessage(n);
  switch (driver.LastRun()) {
    case rrSucceeded:
      // All listed files were converted, but some sources never got into the list. The summary is
      // then the failure text with those files, and the status is 1.
      if (!skipped.empty()) {
        err << TerminalText(RunFailedMessage(lang, skipped) + notes) << "\n";
        return kExitFailed;
      }
      status << last << "\n";
      return kExitOk;
    case rrFailed:
      // The skipped files come first, then the driver's own errors, in one list under one heading.
      err << TerminalText(RunFailedMessage(lang, skipped + driver.ErrorText()) + notes) << "\n";
      return kExitFailed;
    // Both leave the switch for the message below, which names the range of formats allowed.
    case rrNoFormat:
    case rrNone: break;
  }
  err << "error: no output format selected (\"Type\" must be " << kRangeOutputFormat.Min << ".."
      << kRangeOutputFormat.Max << "); nothing was converted\n";
  return kExitFailed;
}

// ---------------------------------------------------------------- top level
void CliPrintUsageWithConvert(std::ostream& out) {
  // The basic usage is written to a string first, so that the additional commands can be put into
  // the middle of it.
  std::ostringstream usage;
  CliPrintUsage(usage);
  std::string text = usage.str();
  const std::string line =
      "    convert [OPTIONS] FILE...    convert files as one batch run (output format,\n"
      "                                 colour mode, resizing, rotation, tone, names)\n"
      "    textmark [OPTIONS]           make a text watermark for convert (the files\n"
      "                                 \"Wobj.w\", \"Wpng.w\", \"Wmsg.w\")\n"
      "    completion bash              print the bash completion script\n"
      "    manpage                      print the manual page (roff)\n";
  const std::string anchor = "Commands:\n";
  size_t at = text.find(anchor);
  // If the heading is not found, the commands are added at the end under a heading of their own,
  // so they are shown in any case.
  if (at == std::string::npos) {
    out << text << "\nCommands:\n" << line;
    return;
  }
  // Steps over the heading, which puts the new lines ahead of the commands already listed.
  at += anchor.size();
  out << text.substr(0, at) << line << text.substr(at);
}

int CliMainWithConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    const std::string& command = args[0];
    if (command == "convert") return CliConvert(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    if (command == "textmark") return CliTextmark(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    if (command == "completion")
      return CliCompletion(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    if (command == "manpage") return CliManPage(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    const bool help = command == "-h" || command == "--help" || command == "help";
    // Only the word "help" takes a topic. The topics convert and textmark are answered here;
    // another, as in "help info", falls through to CliMain, which knows it.
    if (help && args.size() >= 2 && command == "help" && args[1] == "convert") {
      PrintConvertHelp(out);
      return kExitOk;
    }
    if (help && args.size() >= 2 && command == "help" && args[1] == "textmark") {
      PrintTextmarkHelp(out);
      return kExitOk;
    }
    // Covers "-h" and "--help", whatever follows them, and "help" alone. These must not reach
    // CliMain, whose usage text lacks the commands handled here.
    if (help && (command != "help" || args.size() == 1)) {
      CliPrintUsageWithConvert(out);
      return kExitOk;
    }
  } else {
    // As in CliMain, a call without arguments is a usage error, so the text goes to err, here with
    // the additional commands in it.
    CliPrintUsageWithConvert(err);
    return kExitUsage;
  }
  return CliMain(args, out, err);
}

}  // namespace lumora
