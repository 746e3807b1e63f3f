/*
 * Carries the user's conversion settings, templates, frame list and destination history between
 * memory and text files. LoadSettings fills the whole state in a fixed order: frames first,
 * because their number bounds the stored frame index, then the settings and the engine limits, and
 * last the history, which supplies the destination folder. SaveSettings writes the same state back
 * to the user folder, the frame list only when it was changed. Templates go through the same key
 * functions as the settings file, with a flag that leaves out folders and run options. Reading is
 * tolerant: a missing or unusable value is replaced and does not stop the load.
 */
#include "app/settings/settings.h"

#include "image/limits.h"
#include "image/safefile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lumora {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- folders
std::string DefaultUserFolder() {
  // Only absolute paths are accepted; a relative or empty XDG_CONFIG_HOME falls through to HOME.
  // With HOME=/home/u the result is /home/u/.config/lumora/. If neither helps, the result is
  // empty, and SaveSettings then refuses to write.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return WithTrailingSlash(xdg) + "lumora/";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return WithTrailingSlash(home) + ".config/lumora/";
  return std::string();
}

std::string DefaultShareFolder() {
#ifdef LUMORA_SHARE_DIR
  // The build may set the folder. The slash matters because file names are appended to it
  // directly.
  return WithTrailingSlash(LUMORA_SHARE_DIR);
#else
  return "/usr/share/lumora/";
#endif
}

TDataFolders DefaultDataFolders() { return {DefaultUserFolder(), DefaultShareFolder()}; }

namespace {

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  // With the error_code a missing or unreachable path is simply false and no exception is thrown.
  // Symbolic links are followed.
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::string FolderOf(const std::string& file) {
  size_t slash = file.find_last_of('/');
  // Keeps the slash, so "/a/b.ecv" gives "/a/" and a name can be appended directly. A bare file
  // name gives an empty folder.
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// Uses the same size cap as the INI files. On failure text is left as it was, since it is assigned
// only after a complete read.
bool ReadTextFile(const std::string& file, std::string& text) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size > TIniFile::kMaxFileSize) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  text = ss.str();
  // Removed here because SplitLines does not look for the mark; it would otherwise become part of
  // the first name or path.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return true;
}

// Splits by the rules of TIniFile::Parse: "\r\n" and "\n" both end a line, and a final line end
// adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Writes through the safe writer so a failed write leaves the old file.
bool WriteTextFile(const std::string& file, const std::string& text) {
  TIESafeFileWriter out;
  if (!out.Begin(file)) return false;
  if (!text.empty() && !out.Stream().WriteBuffer(text.data(), int64_t(text.size()))) return false;
  return out.Commit();
}

// The list files hold one entry per line, so a text with a break would come back as two entries.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// ---- key readers
const char* S = kSettingsSection;

// For list selections: a number outside 0 to count - 1 becomes -1, not the default. With a count
// of 3, a stored 3 gives -1, while a missing or non-numeric value gives def. The default passes
// the same test, so an empty list always gives -1.
int ReadIndex(const TIniFile& ini, const char* key, int def, int count) {
  int v = ini.ReadInteger(S, key, def);
  return (v >= 0 && v < count) ? v : -1;
}

// For modes that must have a valid value: out of range falls back to def, where ReadIndex would
// give -1.
int ReadChoice(const TIniFile& ini, const char* key, int def, TIntRange range) {
  int v = ini.ReadInteger(S, key, def);
  return range.Contains(v) ? v : def;
}

// For numeric fields: a value out of range is moved to the nearest bound, so a too large entry
// becomes the maximum and not the default.
int ReadSpin(const TIniFile& ini, const char* key, int def, TIntRange range) {
  return range.Clamp(ini.ReadInteger(S, key, def));
}

// The output option keys, after all others: JPEG subsampling, Huffman
// optimisation and progression, PNG row filter and zlib strategy, dithering
// (template keys), and the thread count (Convert.ini only).
void WriteOutputOptionKeys(TIniFile& ini, const ConversionJob& j, bool templateKeysOnly) {
  ini.WriteInteger(S, "JPEG_Subsampling", j.JpegSubsampling);
  ini.WriteBool(S, "JPEG_Optimize", j.JpegOptimize);
  ini.WriteBool(S, "JPEG_Progressive", j.JpegProgressive);
  ini.WriteInteger(S, "PNG_Filter", j.PngFilter);
  ini.WriteInteger(S, "PNG_Strategy", j.PngStrategy);
  ini.WriteBool(S, "Dither", j.Dither);
  if (!templateKeysOnly) ini.WriteInteger(S, "Threads", j.Threads);
}

void ReadOutputOptionKeys(const TIniFile& ini, ConversionJob& j, bool templateKeysOnly) {
  // Missing keys fall back to the settings defaults, not to what j held before. Threads is the
  // exception for a template: it stays untouched.
  const ConversionJob d = ConversionJob::SettingsDefaults();
  j.JpegSubsampling = ReadChoice(ini, "JPEG_Subsampling", d.JpegSubsampling, kRangeJpegSubsampling);
  j.JpegOptimize = ini.ReadBool(S, "JPEG_Optimize", d.JpegOptimize);
  j.JpegProgressive = ini.ReadBool(S, "JPEG_Progressive", d.JpegProgressive);
  j.PngFilter = ReadChoice(ini, "PNG_Filter", d.PngFilter, kRangePngFilter);
  j.PngStrategy = ReadChoice(ini, "PNG_Strategy", d.PngStrategy, kRangePngStrategy);
  j.Dither = ini.ReadBool(S, "Dither", d.Dither);
  if (!templateKeysOnly) j.Threads = ReadSpin(ini, "Threads", d.Threads, kRangeThreads);
}

}  // namespace

// ---------------------------------------------------------------- keys
void WriteSettingsKeys(TIniFile& ini, const TConvertSettings& s, bool templateKeysOnly) {
  // Works on whatever ini already holds: existing keys are changed in place and others are added
  // at the end of the section. A key added here needs its counterpart in ReadSettingsKeys, with
  // the same name and under the same templateKeysOnly condition, or it is lost on loading.
  const ConversionJob& j = s.Job;
  // Folders, Jobs, Isolation, Limits and Threads are kept out of templates, so loading a template
  // changes how pictures are converted but not those settings.
  if (!templateKeysOnly) ini.WriteString(S, "MBPath", s.TemplateFolder);
  ini.WriteBool(S, "OrPath", j.UseSourceFolder);
  if (!templateKeysOnly) {
    ini.WriteString(S, "CurPath", s.AddFolder);
    ini.WriteString(S, "SYPath", s.WatermarkFolder);
  }
  ini.WriteInteger(S, "Prev", s.PreviewMode);
  ini.WriteInteger(S, "Type", j.OutputFormat);
  ini.WriteInteger(S, "Color", j.ColorMode);
  ini.WriteBool(S, "DPI", j.SetDpi);
  ini.WriteInteger(S, "DPIvalue", j.Dpi);
  ini.WriteBool(S, "ICOTRAN", j.IcoTransparent);
  ini.WriteInteger(S, "ICOTRAND", j.IcoTransparencyRange);
  ini.WriteBool(S, "Resize", j.Resize);
  ini.WriteInteger(S, "Scale", j.ScalePercent);
  ini.WriteBool(S, "UseScale", j.ResizeByScale);
  ini.WriteInteger(S, "ResizeCut", j.SizeMode);
  ini.WriteInteger(S, "Width", j.TargetWidth);
  ini.WriteInteger(S, "Height", j.TargetHeight);
  ini.WriteBool(S, "Fill", j.FillAddedAreas);
  ini.WriteInteger(S, "Filter", j.Filter);
  ini.WriteInteger(S, "JPEG_Com", j.JpegQualityIndex);
  ini.WriteInteger(S, "PNG_Com", j.PngCompressionIndex);
  ini.WriteInteger(S, "Tiff_Com", j.TiffCompressionIndex);
  ini.WriteInteger(S, "FileExists", j.FileExistsMode);
  ini.WriteBool(S, "Rotate90", j.Rotate);
  ini.WriteInteger(S, "RotateIdx", j.RotateIndex);
  ini.WriteBool(S, "ShuiYin", j.Watermark);
  ini.WriteInteger(S, "ShuiYinType", j.WatermarkType);
  // WriteString would drop the break and so store the path of a different file; an empty value is
  // written instead.
  ini.WriteString(S, "ShuiYinFile", HasLineBreak(j.WatermarkFile) ? std::string() : j.WatermarkFile);
  ini.WriteInteger(S, "ShuiYinLR", j.MarginHorizontal);
  ini.WriteInteger(S, "ShuiYinTB", j.MarginVertical);
  ini.WriteInteger(S, "ShuiYinTrans", j.WatermarkOpacity);
  ini.WriteInteger(S, "ShuiYinScale", j.WatermarkScale);
  // Any position outside the range is stored as -1, the same value the reader uses for it.
  ini.WriteInteger(S, "ShuiYinPos", kRangeWatermarkPosition.Contains(j.WatermarkPosition) ? j.WatermarkPosition : -1);
  ini.WriteBool(S, "Frame", j.Frame);
  ini.WriteInteger(S, "FrameIdx", j.FrameIndex);
  ini.WriteBool(S, "Exif", j.KeepExif);
  if (!templateKeysOnly) {
    ini.WriteInteger(S, "Jobs", j.Jobs);
    ini.WriteBool(S, "Isolation", j.Isolation);
  }
  ini.WriteBool(S, "FastLoad", j.FastLoad);
  ini.WriteBool(S, "AutoOrient", j.AutoOrient);
  ini.WriteInteger(S, "PDF_Com", j.PdfCompressionIndex);
  ini.WriteInteger(S, "PDF_Page", j.PdfPage);
  ini.WriteBool(S, "ToSRGB", j.ToSRGB);
  // An empty text writes no key at all, and ReadSettingsKeys takes a missing key as empty.
  if (!templateKeysOnly && !s.Limits.empty()) ini.WriteString(S, "Limits", s.Limits);
  WriteOutputOptionKeys(ini, j, templateKeysOnly);
}

bool ApplySettingsLimits(const TConvertSettings& s, std::string& error) {
  TIELimits limits;
  // An empty text skips the parser and applies the default limits. When parsing fails, a fresh
  // TIELimits is set, so nothing depends on what the failed parse left in the local one, and
  // limits from an earlier call do not stay in force.
  if (!s.Limits.empty() && !IEParseLimits(s.Limits, limits, error)) {
    IESetLimits(TIELimits());
    return false;
  }
  IESetLimits(limits);
  return true;
}

void ReadSettingsKeys(const TIniFile& ini, TConvertSettings& s, int frameCount, bool templateKeysOnly,
                      const std::string& userFolder) {
  ConversionJob& j = s.Job;
  // A missing key gives the value from these defaults, not the current one in s, so a file with
  // few keys resets the other options. With templateKeysOnly the skipped fields keep what s
  // already holds.
  const ConversionJob d = ConversionJob::SettingsDefaults();
  if (!templateKeysOnly) {
    s.TemplateFolder = ini.ReadString(S, "MBPath", "");
  }
  j.UseSourceFolder = ini.ReadBool(S, "OrPath", d.UseSourceFolder);
  if (!templateKeysOnly) {
    s.AddFolder = ini.ReadString(S, "CurPath", "");
    s.WatermarkFolder = ini.ReadString(S, "SYPath", "");
    // The only use of userFolder, which is why LoadTemplate can pass an empty one.
    if (s.WatermarkFolder.empty()) s.WatermarkFolder = userFolder;
    s.Limits = ini.ReadString(S, "Limits", "");
  }
  j.JpegQualityIndex = ReadIndex(ini, "JPEG_Com", d.JpegQualityIndex, kJpegQualityCount);
  j.PngCompressionIndex = ReadIndex(ini, "PNG_Com", d.PngCompressionIndex, kPngCompressionCount);
  j.TiffCompressionIndex = ReadIndex(ini, "Tiff_Com", d.TiffCompressionIndex, kTiffCompressionCount);
  j.KeepExif = ini.ReadBool(S, "Exif", d.KeepExif);
  j.FastLoad = ini.ReadBool(S, "FastLoad", d.FastLoad);
  j.ToSRGB = ini.ReadBool(S, "ToSRGB", d.ToSRGB);
  if (!templateKeysOnly) {
    j.Jobs = ReadSpin(ini, "Jobs", d.Jobs, kRangeJobs);
    j.Isolation = ini.ReadBool(S, "Isolation", d.Isolation);
  }
  // Three modes are accepted, 0 to 2; a larger or negative number gives -1.
  s.PreviewMode = ReadIndex(ini, "Prev", kPreviewSource, 3);
  j.OutputFormat = ReadIndex(ini, "Type", d.OutputFormat, kOutputFormatCount);
  j.ColorMode = ReadIndex(ini, "Color", d.ColorMode, kColorModeCount);
  j.SetDpi = ini.ReadBool(S, "DPI", d.SetDpi);
  j.Dpi = ReadSpin(ini, "DPIvalue", d.Dpi, kRangeDpi);
  // The transparency box exists only for ICO output.
  j.IcoTransparent = ini.ReadBool(S, "ICOTRAN", d.IcoTransparent) && j.OutputFormat == kOutICO;
  j.IcoTransparencyRange = ReadSpin(ini, "ICOTRAND", d.IcoTransparencyRange, kRangeIcoTransparencyRange);
  j.Resize = ini.ReadBool(S, "Resize", d.Resize);
  j.ResizeByScale = ini.ReadBool(S, "UseScale", d.ResizeByScale);
  j.ScalePercent = ReadSpin(ini, "Scale", d.ScalePercent, kRangeScalePercent);
  j.SizeMode = ReadChoice(ini, "ResizeCut", d.SizeMode, kRangeSizeMode);
  j.TargetWidth = ReadSpin(ini, "Width", d.TargetWidth, kRangeTargetSize);
  j.TargetHeight = ReadSpin(ini, "Height", d.TargetHeight, kRangeTargetSize);
  j.FillAddedAreas = ini.ReadBool(S, "Fill", d.FillAddedAreas);
  j.Filter = ReadIndex(ini, "Filter", d.Filter, kFilterCount);
  j.FileExistsMode = ReadChoice(ini, "FileExists", d.FileExistsMode, kRangeFileExistsMode);
  j.Rotate = ini.ReadBool(S, "Rotate90", d.Rotate);
  // Max is the last valid index while ReadIndex expects a count, hence the + 1: a Max of 2 gives a
  // count of 3 and accepts 0 to 2.
  j.RotateIndex = ReadIndex(ini, "RotateIdx", d.RotateIndex, kRangeRotateIndex.Max + 1);
  j.WatermarkType = ReadIndex(ini, "ShuiYinType", d.WatermarkType, kRangeWatermarkType.Max + 1);
  j.Watermark = ini.ReadBool(S, "ShuiYin", d.Watermark);
  // Only an existing picture named by an absolute path is taken.
  std::string wm = ini.ReadString(S, "ShuiYinFile", "");
  // Otherwise WatermarkFile keeps the value it had in s, unlike the keys that fall back to a
  // default.
  if (!wm.empty() && wm[0] == '/' && IsRegularFile(wm)) j.WatermarkFile = wm;
  j.MarginHorizontal = ReadSpin(ini, "ShuiYinLR", d.MarginHorizontal, kRangeMargin);
  j.MarginVertical = ReadSpin(ini, "ShuiYinTB", d.MarginVertical, kRangeMargin);
  j.WatermarkOpacity = ReadSpin(ini, "ShuiYinTrans", d.WatermarkOpacity, kRangeWatermarkOpacity);
  j.WatermarkScale = ReadSpin(ini, "ShuiYinScale", d.WatermarkScale, kRangeWatermarkScale);
  int pos = ini.ReadInteger(S, "ShuiYinPos", d.WatermarkPosition);
  j.WatermarkPosition = kRangeWatermarkPosition.Contains(pos) ? pos : -1;
  j.Frame = ini.ReadBool(S, "Frame", d.Frame);
  // The count comes from the loaded frame list, so an index saved with a longer list does not
  // point past its end: 5 with four frames gives -1.
  j.FrameIndex = ReadIndex(ini, "FrameIdx", d.FrameIndex, frameCount);
  j.AutoOrient = ini.ReadBool(S, "AutoOrient", d.AutoOrient);
  // The range includes both ends, so the last valid value is the count less one. A bad number
  // gives the default here, not -1.
  j.PdfCompressionIndex = ReadChoice(ini, "PDF_Com", d.PdfCompressionIndex, {0, kPdfCompressionCount - 1});
  j.PdfPage = ReadChoice(ini, "PDF_Page", d.PdfPage, {0, kPdfPageCount - 1});
  ReadOutputOptionKeys(ini, j, templateKeysOnly);
}

// Fills s in either case; the result only tells whether the file could be read.
bool ReadConvertIni(const std::string& file, TConvertSettings& s, int frameCount, const std::string& userFolder) {
  TIniFile ini;
  bool ok = ini.Load(file);  // an unreadable file reads as an empty one: all defaults
  ReadSettingsKeys(ini, s, frameCount, false, userFolder);
  return ok;
}

bool WriteConvertIni(const std::string& file, const TConvertSettings& s) {
  TIniFile ini;
  // Loading first keeps keys and comments that the program does not write. The result is not
  // checked because on the first save there is no file yet.
  ini.Load(file);
  WriteSettingsKeys(ini, s, false);
  return ini.Save(file);
}

bool SaveTemplate(const std::string& file, TConvertSettings& s) {
  TIniFile ini;  // a fresh file: keys of an old file of that name do not survive
  WriteSettingsKeys(ini, s, true);
  if (!ini.Save(file)) return false;
  // Remembered only after a successful save, so TemplateDialogFolder opens where the last template
  // was really written.
  s.TemplateFolder = FolderOf(file);
  return true;
}

bool LoadTemplate(const std::string& file, TConvertSettings& s, int frameCount) {
  TIniFile ini;
  // Returns before s is touched. Reading keys from the empty content of a failed load would reset
  // the options to their defaults.
  if (!ini.Load(file)) return false;
  ReadSettingsKeys(ini, s, frameCount, true, std::string());
  s.TemplateFolder = FolderOf(file);
  return true;
}

std::string TemplateDialogFolder(const TConvertSettings& s, const TDataFolders& folders) {
  // The last used folder comes first; without one, the templates folder under the user folder is
  // offered.
  if (!s.TemplateFolder.empty()) return s.TemplateFolder;
  return folders.UserFolder + kTemplatesFolderName;
}

// ---------------------------------------------------------------- frame list
int TFrameList::CustomIndex() const {
  // The custom frame is known by its name alone and may stand anywhere in the list. The first
  // match counts.
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Name == kCustomFrameName) return static_cast<int>(i);
  return -1;
}

bool TFrameList::SetCustomPath(const std::string& path) {
  int i = CustomIndex();
  if (i < 0) return false;
  Entries[static_cast<size_t>(i)].Path = path;
  // Makes SaveSettings write a frame list to the user folder, which LoadSettings then prefers to
  // the shared one.
  Changed = true;
  return true;
}

std::vector<TFrameEntry> ParseFrameList(const std::string& text, const std::string& frameFolder) {
  std::vector<TFrameEntry> entries;
  for (const std::string& line : SplitLines(text)) {
    // Only the first bar separates; later ones belong to the file part. Lines without a bar are
    // skipped.
    size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    std::string name = line.substr(0, bar);
    std::string file = line.substr(bar + 1);
    if (name == kCustomFrameName) {
      // Kept without a file check and with its path as written, even an empty one, so the entry
      // stays in the list for SetCustomPath to fill.
      entries.push_back({name, file});
      continue;
    }
    // A built-in frame must stay inside the frame folder.
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos) continue;
    // The folder must end in a slash: "/f/" and "wood.png" give "/f/wood.png". A built-in frame
    // whose file is missing is dropped, which moves later frames up by one index.
    std::string path = frameFolder + file;
    if (IsRegularFile(path)) entries.push_back({name, path});
  }
  return entries;
}

std::string FormatFrameList(const std::vector<TFrameEntry>& entries) {
  std::string text;
  for (const TFrameEntry& e : entries) {
    if (HasLineBreak(e.Name) || HasLineBreak(e.Path)) continue;
    if (e.Name == kCustomFrameName) {
      text += e.Name + "|" + e.Path + "\n";
    } else {
      // Only the file name is stored, as ParseFrameList puts the folder in front again:
      // "/f/wood.png" is written as "wood.png". A full path would be rejected there because of its
      // slashes.
      size_t slash = e.Path.find_last_of('/');
      text += e.Name + "|" + (slash == std::string::npos ? e.Path : e.Path.substr(slash + 1)) + "\n";
    }
  }
  return text;
}

std::vector<TFrameEntry> ReadFrameList(const std::string& file, const std::string& frameFolder) {
  std::string text;
  // An unreadable list counts as empty, and the frame index read afterwards then becomes -1.
  if (!ReadTextFile(file, text)) return {};
  return ParseFrameList(text, frameFolder);
}

bool WriteFrameList(const std::string& file, const std::vector<TFrameEntry>& entries) {
  return WriteTextFile(file, FormatFrameList(entries));
}

// ---------------------------------------------------------------- destinations
std::vector<std::string> ReadDestinationHistory(const std::string& file) {
  std::vector<std::string> history;
  std::string text;
  if (!ReadTextFile(file, text)) return history;
  // The reference is not const so that each line can be moved out of the temporary list, which
  // lives until the loop ends.
  for (std::string& line : SplitLines(text)) {
    if (line.empty()) continue;
    history.push_back(std::move(line));
    // Checked after adding, so at most kMaxDestinations entries are kept; the first lines win,
    // which are the newest ones.
    if (history.size() == kMaxDestinations) break;
  }
  return history;
}

bool WriteDestinationHistory(const std::string& file, const std::vector<std::string>& history) {
  std::string text;
  size_t n = 0;
  for (const std::string& h : history) {
    if (h.empty() || HasLineBreak(h)) continue;
    text += h + "\n";
    // Counts written entries only; skipped ones do not use up the limit.
    if (++n == kMaxDestinations) break;
  }
  return WriteTextFile(file, text);
}

// Moves text to the front and returns the entry now in front. From a, b, c, recording c gives c,
// a, b. An empty text changes nothing and returns the current front, or an empty string when there
// is no history.
std::string RecordDestination(std::vector<std::string>& history, const std::string& text) {
  if (text.empty() || (!history.empty() && history.front() == text))
    return history.empty() ? text : history.front();
  // Old copies go before the insertion, so the list holds the text once. The comparison is exact:
  // "/out" and "/out/" are two entries.
  for (auto it = history.begin(); it != history.end();) {
    if (*it == text)
      it = history.erase(it);
    else
      ++it;
  }
  history.insert(history.begin(), text);
  if (history.size() > kMaxDestinations) history.resize(kMaxDestinations);
  return history.front();
}

// ---------------------------------------------------------------- all together
void LoadSettings(const TDataFolders& folders, TSettingsState& state) {
  std::string frameFolder = folders.ShareFolder + kFrameFolderName;
  std::string userList = folders.UserFolder + kFrameListFileName;
  // The user's list replaces the shared one as a whole; the two are not merged. Built-in pictures
  // are still looked up in the share folder in both cases.
  std::string list = IsRegularFile(userList) ? userList : folders.ShareFolder + kFrameListFileName;
  state.Frames.Entries = ReadFrameList(list, frameFolder);
  state.Frames.Changed = false;

  // Must follow the frame list, whose count limits FrameIdx. The result can be ignored because a
  // missing file yields the defaults.
  ReadConvertIni(folders.UserFolder + kSettingsFileName, state.Settings, state.Frames.Count(), folders.UserFolder);
  // The engine's resource limits; a text that does not parse leaves the
  // defaults in force.
  std::string limitsError;
  ApplySettingsLimits(state.Settings, limitsError);

  state.DestinationHistory = ReadDestinationHistory(folders.UserFolder + kDestinationHistoryFileName);
  // The settings file has no key for the destination folder; the newest history entry takes that
  // role.
  if (!state.DestinationHistory.empty()) state.Settings.Job.DestinationFolder = state.DestinationHistory.front();
}

bool SaveSettings(const TDataFolders& folders, const TSettingsState& state) {
  if (folders.UserFolder.empty()) return false;
  std::error_code ec;
  // An error is not examined here: if the folder cannot be created, writing the settings fails and
  // ok becomes false.
  fs::create_directories(folders.UserFolder, ec);
  bool ok = WriteConvertIni(folders.UserFolder + kSettingsFileName, state.Settings);
  // Only the settings file decides the return value; the results of writing the history and the
  // frame list are not passed on.
  WriteDestinationHistory(folders.UserFolder + kDestinationHistoryFileName, state.DestinationHistory);
  if (state.Frames.Changed) WriteFrameList(folders.UserFolder + kFrameListFileName, state.Frames.Entries);
  return ok;
}

}  // namespace lumora
