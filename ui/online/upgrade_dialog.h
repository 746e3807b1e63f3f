// The window announcing a newer version: the version, up to four download
// links taken from the update text, "Upgrade Now" (opens the first link) and
// "No more warning this week".
//
// Update text lines 2..5 are links, each "caption|address" or a bare address
// that is its own caption. Only http and https addresses become links; any
// other line is left out like a missing one. Server texts are shown as plain
// text, never as markup.
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>
#include <QUrl>

class QLabel;
class QPushButton;

namespace lumora::online {

struct UpgradeLink {
  QString Caption;
  QUrl Address;
};

// The links of an update text (lines after the first, at most four); lines
// that are empty or not a web address are skipped.
QList<UpgradeLink> ParseUpgradeLinks(const QStringList& lines);

class UpgradeDialog : public QDialog {
  Q_OBJECT

 public:
  UpgradeDialog(const QStringList& lines, bool chinese, QWidget* parent = nullptr);

  QLabel* VersionLabel() const { return versionLabel_; }
  const QList<QLabel*>& LinkLabels() const { return linkLabels_; }
  QPushButton* UpgradeButton() const { return upgradeButton_; }
  QPushButton* PostponeButton() const { return postponeButton_; }

 signals:
  // "No more warning this week" was pressed.
  void postponeRequested();

 private:
  QLabel* versionLabel_;
  QList<QLabel*> linkLabels_;
  QList<UpgradeLink> links_;
  QPushButton* upgradeButton_;
  QPushButton* postponeButton_;
};

}  // namespace lumora::online
