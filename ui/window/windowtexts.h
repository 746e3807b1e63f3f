// The texts of the desktop windows that the batch driver never shows: the
// banner, the menus, the preview and option headers, page titles, hints,
// the small windows. The texts shared with the driver (messages, option
// captions, list headers) are in app/job/texts.h. Texts are UTF-8; "&" marks
// the accelerator key of a menu item or button.
#pragma once

#include <string>

#include "app/job/job.h"

namespace lumora::ui {

struct TWindowTexts {
  // ---- banner tool buttons
  const char* ToolAdd;
  const char* ToolBrowse;
  const char* ToolStart;
  const char* ToolHelp;
  const char* ToolHomepage;

  // ---- main menu
  const char* MenuFile;
  const char* MenuBrowse;
  const char* MenuExit;
  const char* MenuHelp;
  const char* MenuHelpContent;
  const char* MenuHomepage;
  const char* MenuAbout;

  // ---- right column
  const char* PreviewHeader;
  const char* PreviewSource;
  const char* PreviewEffect;
  const char* PreviewNone;
  const char* OptionsHeader;
  const char* PageGeneral;
  const char* PageResize;
  const char* PageEffects;
  const char* PageWatermark;
  const char* PageFrame;
  const char* RefreshPreview;
  const char* SelectFolderHint;
  const char* SelectWatermarkHint;
  const char* SelectFrameHint;
  const char* EditText;
  const char* WatermarkDialogTitle;
  const char* StopRun;

  // ---- custom selection window
  const char* CustomCaption;
  const char* CustomFormat;
  const char* CustomAvailable;
  const char* CustomSelected;
  const char* CustomWidth;
  const char* CustomHeight;
  const char* CustomWidthModes[3];
  const char* CustomHeightModes[3];
  const char* CustomAnd;
  const char* CustomApply;
  const char* CustomClose;

  // ---- confirmation and About windows
  const char* ButtonOk;
  const char* ButtonCancel;
  const char* AboutCaption;
};

const TWindowTexts& WindowTexts(TLanguage lang);

// Product title and homepage by language and edition switches.
struct TEdition {
  bool First = false;
  bool Second = false;
};
// "Lumora V4.7.6" and its siblings.
std::string ProductTitle(TLanguage lang, TEdition edition);

// The help page in the share folder.
constexpr const char* kHelpFileName = "Help.html";
// Warning for a missing help page: "\"Help.html\" " + "not exists!".
std::string HelpMissingMessage(TLanguage lang);

// Initial format patterns of the custom selection window.
extern const char* const kCustomFormatPatterns[18];

}  // namespace lumora::ui
