// Helpers of the window tests: a window on temporary data folders with its
// dialogs and shell calls recorded, and small picture files.
#pragma once

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/app_test_util.h"
#include "ui/window/mainwindow.h"

namespace lumora::uitest {

struct TShownMessage {
  QString Caption;
  TMessageIcon Icon;
  QString Text;
  TMessageButtons Buttons;
};

// A main window whose dialogs answer from the fields below.
struct TWindowRig {
  QTemporaryDir Temp;
  QString User, Share, Work;
  std::unique_ptr<ui::TMainWindow> Window;
  std::vector<TShownMessage> Messages;
  std::vector<QUrl> Opened;
  QStringList NextFiles;   // the add dialog's answer
  QString NextFile;        // open/save dialogs
  QString NextFolder;      // the folder browser
  QString LastDialogFolder, LastDialogTitle, LastDialogFilter;
  TMessageResult Answer = mrYes;
  bool OpenSucceeds = true;

  explicit TWindowRig(TLanguage lang = lgEnglish, bool create = true) {
    User = Temp.path() + "/user/";
    Share = Temp.path() + "/share/";
    Work = Temp.path() + "/work/";
    QDir().mkpath(User);
    QDir().mkpath(Share);
    QDir().mkpath(Work);
    if (create) Create(lang);
  }
  void Create(TLanguage lang = lgEnglish) {
    ui::TMainWindowOptions o;
    o.Language = lang;
    o.Folders = {User.toStdString(), Share.toStdString()};
    o.RunStartPauseMs = 0;
    o.StartTimer = false;
    Window = std::make_unique<ui::TMainWindow>(o);
    Hook();
  }
  void Hook() {
    ui::TWindowShell& s = Window->Shell;
    s.ChooseFiles = [this](QWidget*, const QString& title, const QString& folder, const QString& filter) {
      LastDialogTitle = title;
      LastDialogFolder = folder;
      LastDialogFilter = filter;
      return NextFiles;
    };
    s.ChooseFile = [this](QWidget*, const QString& title, const QString& folder, const QString& filter) {
      LastDialogTitle = title;
      LastDialogFolder = folder;
      LastDialogFilter = filter;
      return NextFile;
    };
    s.ChooseSaveFile = s.ChooseFile;
    s.ChooseFolder = [this](QWidget*, const QString& folder) {
      LastDialogFolder = folder;
      return NextFolder;
    };
    s.OpenUrl = [this](const QUrl& url) {
      Opened.push_back(url);
      return OpenSucceeds;
    };
    s.MessageBox = [this](QWidget*, const QString& caption, TMessageIcon icon, const QString& text,
                          TMessageButtons buttons) {
      Messages.push_back({caption, icon, text, buttons});
      return buttons == mbYesNo ? Answer : mrOK;
    };
  }
  // Closes the window (writing the settings).
  void Destroy() { Window.reset(); }

  // A BMP file in the work folder.
  QString Bmp(const QString& name, int w, int h) {
    const QString path = Work + name;
    apptest::WriteFile(path.toStdString(), apptest::Bmp24(w, h));
    return path;
  }
};

}  // namespace lumora::uitest
