/*
 * Decides from a stored time stamp whether to ask the server for a newer version, and acts on the
 * answer. Schedule sends the request; HandleAnswer then either announces the version and may open
 * the dialog, or writes a new stamp. Postponing in the dialog writes the same stamp, which is what
 * keeps the check quiet for the coming week.
 */
#include "ui/online/update_check.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QWidget>

#include "ui/online/fetcher.h"
#include "ui/online/online_text.h"
#include "ui/online/upgrade_dialog.h"

namespace lumora::online {

namespace {

constexpr qint64 kCheckEveryDays = 7;
constexpr qint64 kMaxCheckDateFileBytes = 4096;

}  // namespace

bool IsNewerVersion(const QString& server, const QString& current) {
  // The first differing character decides: in "4.7.10" against "4.7.6" that is '1' below '6'. If
  // one text merely extends the other, the longer is greater, so "4.7.6a" counts as newer than
  // "4.7.6".
  return QString::compare(server, current, Qt::CaseSensitive) > 0;
}

UpdateCheck::UpdateCheck(const QString& dataFolder, const OnlineSettings& settings, QWidget* window,
                         QObject* parent)
    : QObject(parent),
      dataFolder_(dataFolder),
      settings_(settings),
      window_(window),
      fetcher_(new Fetcher(settings, this)),
      now_([] { return QDateTime::currentDateTime(); }) {}

QDateTime UpdateCheck::LastCheckDate() const {
  QFile file(CheckDateFile());
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QStringList lines = SplitLines(file.read(kMaxCheckDateFileBytes));
  return lines.isEmpty() ? QDateTime() : ParseStamp(lines.first());
}

void UpdateCheck::RecordCheckDate() {
  QDir().mkpath(dataFolder_);
  // QSaveFile replaces the old file only at commit, so a failed write leaves the earlier stamp in
  // place.
  QSaveFile file(CheckDateFile());
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(FormatStamp(now_()).toUtf8() + '\n');
  file.commit();
}

void UpdateCheck::Schedule(bool chinese) {
  if (settings_.Offline) return;
  chinese_ = chinese;
  const QDateTime now = now_();
  QDateTime last = LastCheckDate();
  if (!last.isValid()) {
    // A first start (or a spoilt file) starts the week.
    last = now;
    RecordCheckDate();
  }
  // After a first start both times are equal and nothing is sent. Since part days are dropped, 7
  // days and 23 hours still returns here; 8 full days do not. The distance has no sign, so a stamp
  // far in the future also leads to a request.
  if (WholeDaysBetween(last, now) <= kCheckEveryDays) return;
  const QUrl address = chinese ? settings_.UpdateUrlChinese : settings_.UpdateUrlEnglish;
  if (fetcher_->Get(address, settings_.MaxTextBytes, this,
                    [this](bool ok, const QByteArray& body) { HandleAnswer(ok, body); }))
    emit checkStarted();
}

void UpdateCheck::HandleAnswer(bool ok, const QByteArray& body) {
  const QStringList lines = ok ? SplitLines(body) : QStringList();
  if (lines.isEmpty()) {
    emit checkFailed();
    return;
  }
  if (IsNewerVersion(lines.first(), QLatin1String(kCurrentVersion))) {
    // No stamp is written for a newer version, so the next start asks again unless the user
    // postpones.
    emit newVersionFound(lines);
    if (lines.size() > 2) ShowUpgradeWindow(lines);
  } else {
    RecordCheckDate();
    emit upToDate();
  }
}

void UpdateCheck::ShowUpgradeWindow(const QStringList& lines) {
  // The dialog deletes itself on closing, which sets dialog_ back to null and lets a later answer
  // open a new one.
  if (dialog_) return;
  auto* dialog = new UpgradeDialog(lines, chinese_, window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &UpgradeDialog::postponeRequested, this, &UpdateCheck::RecordCheckDate);
  dialog_ = dialog;
  // Modal without a nested event loop, so the window keeps painting.
  dialog->open();
  emit upgradeWindowShown(dialog);
}

}  // namespace lumora::online
