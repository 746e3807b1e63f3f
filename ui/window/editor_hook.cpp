/*
 * Runs the text watermark editor as a modal dialog over the window and hands back its summary; on
 * cancel the caller's summary stays untouched.
 */
#include "ui/window/hooks.h"
#include "ui/window/mainwindow.h"
#include "ui/window/texteditor.h"

namespace lumora::ui {

bool EditTextWatermark(TMainWindow& window, std::string& summary) {
  TTextWatermarkEditor editor(window.Language(), window.Folders().UserFolder, &window);
  editor.MessageBox = window.Shell.MessageBox;
  if (editor.exec() != QDialog::Accepted) return false;
  summary = editor.Summary();
  return true;
}

}  // namespace lumora::ui
