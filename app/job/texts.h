// The two text sets (Chinese and English) of the converter: messages, captions
// of the option controls, list headers, menu items, dialog titles and hints.
// The batch driver and the window both take their texts from here, so a
// message reads the same wherever it is shown.
//
// Texts are UTF-8. "\r\n" inside a text is a line break of a message box.
// Captions keep their trailing blanks and "&&" (a literal "&" in a caption
// with accelerator keys) as the window shows them.
#pragma once

#include <string>
#include <vector>

#include "app/job/job.h"

namespace lumora {

struct TTextSet {
  TLanguage Language;

  // ---- message box captions
  const char* CaptionMessage;  // information
  const char* CaptionConfirm;  // question
  const char* CaptionWarning;
  const char* CaptionError;

  // ---- batch run messages
  const char* NoSourceFiles;      // list is empty
  const char* NoFilesChecked;     // no row checked
  const char* NotExists;          // follows a quoted folder or file name
  const char* ConvertQuestion;
  const char* OverwriteWarning;   // empty in English; followed by "\r\n\r\n" and the question
  const char* StatusReady;
  const char* StatusProcessing;   // followed by "... " and the file name
  const char* ProgressInitial;    // progress label before the first update
  const char* RunSucceeded;
  const char* RunFailed;          // followed by ":" and the failed paths

  // ---- window texts used from code
  const char* HideOptionsHint;
  const char* ShowOptionsHint;
  const char* QualityLabel;
  const char* CompressionLabel;

  // ---- source list
  const char* ColumnFile;
  const char* ColumnSize;
  const char* ColumnPath;
  const char* SourceFilesHeader;
  const char* AddDialogTitle;
  const char* FilterAllSupported;   // name of the "all supported" filter row
  const char* FilterAllFiles;
  const char* RemoveCheckedQuestion;
  const char* RemoveAllQuestion;
  const char* DeleteFilesBox;
  const char* ChooseCriterion;      // custom selection without criterion (Chinese text in both sets)

  // ---- menu items (main menu / list pop-up menu)
  const char* MenuAddFiles;
  const char* ToolAddFiles;
  const char* MenuSelectAll;
  const char* MenuSelectNone;
  const char* MenuInvertSelection;
  const char* MenuSelectWider;
  const char* PopupSelectWider;
  const char* MenuSelectHigher;
  const char* PopupSelectHigher;
  const char* MenuCustomSelection;
  const char* MenuRemoveChecked;
  const char* PopupRemoveChecked;
  const char* MenuRemoveAll;
  const char* PopupRemoveAll;
  const char* MenuConvert;       // the main menu holding the commands above
  const char* MenuStartConvert;

  // ---- templates
  const char* SaveTemplateHint;
  const char* LoadTemplateHint;
  const char* SaveTemplateTitle;
  const char* SaveTemplateFilter;
  const char* OpenTemplateTitle;
  const char* OpenTemplateFilter;

  // ---- option captions (General page)
  const char* Destination;
  const char* SourceFolder;
  const char* FileExistsGroup;
  const char* FileExistsReplace;
  const char* FileExistsAutoRename;
  const char* KeepExif;
  const char* Format;
  const char* Color;
  const char* Transparent;
  const char* Range;
  const char* Dpi;
  const char* RangeHint;  // hint of the ICO range and watermark opacity spin boxes

  // ---- option captions (Resize page)
  const char* ResizeSwitch;
  const char* ResizeByScale;
  const char* ResizeInputValue;
  const char* SizeStretch;
  const char* SizeStretchAndCut;
  const char* SizeCut;
  const char* SizeFit;
  const char* FillAddedAreas;
  const char* RotateSwitch;
  const char* Rotate90;
  const char* RotateMinus90;
  const char* Rotate180;

  // ---- option captions (Effects page)
  const char* Brightness;
  const char* Contrast;
  const char* ToneIncrease;
  const char* ToneDecrease;
  const char* ToneNoChange;
  const char* ToneValue;

  // ---- option captions (Watermark and Frame pages)
  const char* WatermarkSwitch;
  const char* WatermarkTypeLabel;
  const char* WatermarkImage;
  const char* WatermarkText;
  const char* WatermarkTransparency;
  const char* WatermarkScale;
  const char* Percent;
  const char* PositionGroup;
  const char* SpacingGroup;
  const char* Horizontal;
  const char* Vertical;
  const char* FrameSwitch;
};

const TTextSet& TextSet(TLanguage lang);

// Patterns of the "all supported image files" row of the add dialog (the same
// in both languages).
constexpr const char* kAllSupportedPatterns =
    "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.psd";
constexpr const char* kAllFilesPattern = "*.*";

// Items of the option lists in a language, in list order.
std::vector<std::string> OutputFormatItems(TLanguage lang);
std::vector<std::string> ColorModeItems(TLanguage lang);
std::vector<std::string> FilterItems(TLanguage lang);
std::vector<std::string> SizeModeItems(TLanguage lang);    // Stretch, Stretch && Cut, Cut, Fit
std::vector<std::string> RotateItems(TLanguage lang);      // 90, -90, 180
std::vector<std::string> ToneModeItems(TLanguage lang);    // Increase, Decrease, No Change
std::vector<std::string> WatermarkTypeItems(TLanguage lang);
std::vector<std::string> FileExistsItems(TLanguage lang);  // Replace, Auto Rename

// The messages of a batch run, composed as they are shown.
// Folder missing: "\"" + folder + "\"" + NotExists, with a blank before the
// English NotExists.
std::string FolderMissingMessage(TLanguage lang, const std::string& folder);
// The start question: with Replace the (Chinese) overwrite warning, an empty
// line, then the question.
std::string ConvertQuestionMessage(TLanguage lang, int fileExistsMode);
// Status label while a file is processed: Processing + "... " + name.
std::string ProcessingStatus(TLanguage lang, const std::string& fileName);
// The status line of a file with notes on how it was read or written:
// ProcessingStatus, then the notes in parentheses, joined by "; "
// ("Processing... photo.jpg (the content is PNG: read as PNG)").
std::string ProcessingStatusWithNotes(TLanguage lang, const std::string& fileName,
                                      const std::vector<std::string>& notes);
// A file read by its content's reader instead of its extension's: "the
// content is PNG: read as PNG" ("文件内容为 PNG，按 PNG 读取").
std::string ReadByContentNote(TLanguage lang, const std::string& formatName);
// A part of a kept EXIF block left out as damaged ("the maker note", "the
// EXIF block"): "EXIF: the maker note is damaged, not kept".
std::string ExifDroppedNote(TLanguage lang, const std::string& what);
// Summary of a failed run: RunFailed + ":" + errorText (errorText holds a
// "\r\n" before each path).
std::string RunFailedMessage(TLanguage lang, const std::string& errorText);
// A file name or reason for one line of a message: control characters
// (a line break in a file name...) are written as escapes ("\\n", "\\x01").
std::string EscapedForMessage(const std::string& text);

}  // namespace lumora
