// Persistent settings of the converter: the settings file "Convert.ini"
// (section "CONVERT"), ".ecv" templates (the same section without the
// remembered folders), the destination history "DPath.his" and the frame list
// "Frames.lis".
//
// Folders: the user's data folder (Convert.ini, DPath.his, the user's copy of
// Frames.lis, Templates/, the text watermark files) and the read-only share
// folder of the installation (Frame/ pictures, the shipped Frames.lis, help).
// Every function takes the folders it needs as parameters; folder texts end
// with "/". Paths are POSIX paths and file names UTF-8; files are UTF-8 text
// with "\n" line ends ("\r\n" is accepted when reading).
#pragma once

#include <string>
#include <vector>

#include "app/job/job.h"
#include "app/settings/inifile.h"

namespace lumora {

constexpr const char* kSettingsFileName = "Convert.ini";
constexpr const char* kDestinationHistoryFileName = "DPath.his";
constexpr const char* kFrameListFileName = "Frames.lis";
constexpr const char* kSettingsSection = "CONVERT";
constexpr const char* kTemplateExtension = ".ecv";
constexpr const char* kFrameFolderName = "Frame/";        // under the share folder
constexpr const char* kTemplatesFolderName = "Templates/";  // under the user folder
constexpr const char* kCustomFrameName = "Custom";

struct TDataFolders {
  std::string UserFolder;   // writable, with trailing "/"
  std::string ShareFolder;  // read-only, with trailing "/"
};
// $XDG_CONFIG_HOME/lumora/ (an absolute XDG_CONFIG_HOME only), else
// $HOME/.config/lumora/; "" when neither is known.
std::string DefaultUserFolder();
// The installation's share folder (LUMORA_SHARE_DIR) with a trailing "/".
std::string DefaultShareFolder();
TDataFolders DefaultDataFolders();

// ---------------------------------------------------------------- values
// Preview modes ("Prev").
constexpr int kPreviewSource = 0;
constexpr int kPreviewEffect = 1;
constexpr int kPreviewNone = 2;

// What Convert.ini holds: the job plus the window's remembered values.
struct TConvertSettings {
  ConversionJob Job;
  int PreviewMode = kPreviewSource;  // "Prev", 0..2 (-1 none selected)
  std::string TemplateFolder;        // "MBPath": where the template dialogs open
  std::string AddFolder;             // "CurPath": where the add-files dialog opens
  std::string WatermarkFolder;       // "SYPath": where the watermark-file dialog opens
  // "Limits": the engine's resource limits ("pixels=N,memory=SIZE,...", see
  // image/limits.h); empty = the defaults. Not part of templates.
  std::string Limits;
};

// Puts the settings' "Limits" in force (over the defaults). False with a
// message when the text does not parse; the defaults are then in force.
bool ApplySettingsLimits(const TConvertSettings& s, std::string& error);

// ---------------------------------------------------------------- keys
// Writes the keys in file order: all of them, or only the template keys.
void WriteSettingsKeys(TIniFile& ini, const TConvertSettings& s, bool templateKeysOnly);
// Applies the keys of the section to s, each key with its default when it is
// missing or not a number:
// - list indexes outside their list ("Type", "Color", "JPEG_Com", "PNG_Com",
//   "Tiff_Com", "Filter", "RotateIdx", "ShuiYinType", "FrameIdx" against
//   frameCount, "Prev") leave no selection (-1); "ShuiYinPos" outside 1..9
//   gives -1;
// - "FileExists" and "ResizeCut" outside their choices take their defaults;
// - spin values outside their range are clamped to it;
// - "ICOTRAN" is taken as true only when the format read is ICO;
// - "ShuiYinFile" is taken only when it names an existing file by an absolute
//   path (else the current value stays);
// - brightness, contrast and the destination folder are left as they are.
// With templateKeysOnly the remembered folders are left as they are too;
// otherwise an empty "SYPath" means userFolder.
void ReadSettingsKeys(const TIniFile& ini, TConvertSettings& s, int frameCount, bool templateKeysOnly,
                      const std::string& userFolder);

// Convert.ini: a missing or unreadable file gives all defaults (false is
// returned, s then holds the defaults). The write keeps other sections and
// unknown keys of an existing file.
bool ReadConvertIni(const std::string& file, TConvertSettings& s, int frameCount, const std::string& userFolder);
bool WriteConvertIni(const std::string& file, const TConvertSettings& s);

// Templates. SaveTemplate replaces the file with one holding only the
// template keys; both make the file's folder the remembered template folder.
bool SaveTemplate(const std::string& file, TConvertSettings& s);
bool LoadTemplate(const std::string& file, TConvertSettings& s, int frameCount);
// The folder the template dialogs open in: "MBPath", or the user folder +
// "Templates/" when it is empty.
std::string TemplateDialogFolder(const TConvertSettings& s, const TDataFolders& folders);

// ---------------------------------------------------------------- frame list
struct TFrameEntry {
  std::string Name;  // display name
  std::string Path;  // full path of the picture
};
struct TFrameList {
  std::vector<TFrameEntry> Entries;
  bool Changed = false;  // the "Custom" path was changed in this run
  int Count() const { return static_cast<int>(Entries.size()); }
  // Index of the "Custom" entry, or -1.
  int CustomIndex() const;
  // Sets the path of the "Custom" entry and marks the list changed; false
  // when the list has no such entry.
  bool SetCustomPath(const std::string& path);
};
// Lines "name|file": "Custom" takes file as its full path; any other name
// takes frameFolder + file, and only when file is a plain file name (no "/",
// not "." or "..") and that file exists. Lines without "|" are skipped.
std::vector<TFrameEntry> ParseFrameList(const std::string& text, const std::string& frameFolder);
std::string FormatFrameList(const std::vector<TFrameEntry>& entries);
// A missing or unreadable file gives an empty list.
std::vector<TFrameEntry> ReadFrameList(const std::string& file, const std::string& frameFolder);
bool WriteFrameList(const std::string& file, const std::vector<TFrameEntry>& entries);

// ---------------------------------------------------------------- destinations
constexpr size_t kMaxDestinations = 10;
// The folders of the history, most recent first (empty lines skipped, at most
// kMaxDestinations); empty when the file is missing or unreadable.
std::vector<std::string> ReadDestinationHistory(const std::string& file);
bool WriteDestinationHistory(const std::string& file, const std::vector<std::string>& history);
// Moves text to the top of the history (nothing changes when it is already
// first or empty), keeps at most kMaxDestinations entries and returns the
// first entry (the destination box's new text).
std::string RecordDestination(std::vector<std::string>& history, const std::string& text);

// ---------------------------------------------------------------- all together
struct TSettingsState {
  TConvertSettings Settings;
  std::vector<std::string> DestinationHistory;
  TFrameList Frames;
};
// Frames.lis (the user's copy, else the shipped one), then Convert.ini, then
// DPath.his (whose first line becomes the destination folder).
void LoadSettings(const TDataFolders& folders, TSettingsState& state);
// Creates the user folder when needed, then writes Convert.ini, DPath.his and,
// when it was changed, Frames.lis. False when Convert.ini could not be
// written (the history and frame list writes are best effort).
bool SaveSettings(const TDataFolders& folders, const TSettingsState& state);

}  // namespace lumora
