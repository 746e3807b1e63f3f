// The weekly check for a newer version.
//
// "Upgrade.his" in the data folder holds one line, the time of the last
// completed check. The first start writes it; after that the server is asked
// only once more than seven whole days have passed. The server's update text
// has the newest version on line 1 and up to four download links on lines
// 2..5 ("caption|address"). A version greater than the program's own in a
// plain character-by-character comparison, with at least one link line,
// opens the upgrade window; an older or equal one records the check time.
// Network and reading errors record nothing, so the next start asks again.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include "ui/online/online_settings.h"
#include "ui/online/upgrade_dialog.h"

class QWidget;

namespace lumora::online {

class Fetcher;

inline constexpr const char* kCheckDateFileName = "Upgrade.his";

// Whether the server's version is newer: plain text comparison, character by
// character, so "4.7.10" is not newer than "4.7.6" but "4.8" is.
bool IsNewerVersion(const QString& server, const QString& current);

class UpdateCheck : public QObject {
  Q_OBJECT

 public:
  // dataFolder ends with "/". window is the parent of the upgrade window.
  UpdateCheck(const QString& dataFolder, const OnlineSettings& settings, QWidget* window,
              QObject* parent = nullptr);

  // The clock used for the schedule and the stamps (tests set their own).
  void SetClock(std::function<QDateTime()> now) { now_ = std::move(now); }

  // Run once by the window's start timer: records the first start, and asks
  // the server for the interface's update text when the last check is more
  // than seven days away.
  void Schedule(bool chinese);
  // Writes the current time as the only line of "Upgrade.his".
  void RecordCheckDate();
  // The time in "Upgrade.his"; invalid when missing or unreadable.
  QDateTime LastCheckDate() const;

  QString CheckDateFile() const { return dataFolder_ + QLatin1String(kCheckDateFileName); }
  const Fetcher* Requests() const { return fetcher_; }
  UpgradeDialog* OpenWindow() const { return dialog_; }

 signals:
  // The request went out.
  void checkStarted();
  // The server answered with a newer version (the whole text, in lines).
  void newVersionFound(const QStringList& lines);
  // The server answered with no newer version; the check time was recorded.
  void upToDate();
  // The request failed or the answer was empty; nothing was recorded.
  void checkFailed();
  void upgradeWindowShown(lumora::online::UpgradeDialog* dialog);

 private:
  void HandleAnswer(bool ok, const QByteArray& body);
  void ShowUpgradeWindow(const QStringList& lines);

  QString dataFolder_;
  OnlineSettings settings_;
  QPointer<QWidget> window_;
  Fetcher* fetcher_;
  bool chinese_ = false;
  std::function<QDateTime()> now_;
  QPointer<UpgradeDialog> dialog_;
};

}  // namespace lumora::online
