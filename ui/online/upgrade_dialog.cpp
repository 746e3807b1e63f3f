/*
 * Turns the lines of an update text into a dialog with a version line, clickable links and two
 * buttons. ParseUpgradeLinks filters the lines first and the constructor makes one label for each
 * link that is left. Both buttons close the dialog with accept, so a caller tells them apart by
 * postponeRequested, not by the result code.
 */
#include "ui/online/upgrade_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/online/online_settings.h"
#include "ui/online/online_text.h"

namespace lumora::online {

namespace {

constexpr int kMaxLinks = 4;

QString LinkMarkup(const UpgradeLink& link) {
  // Both parts are escaped because the label reads rich text: a quote in the address would end the
  // href, and a caption could bring its own tags. Passing both to one arg call fills the markers
  // in a single pass, so a "%20" in the address is not taken for a marker.
  return QStringLiteral("<a href=\"%1\">%2</a>")
      .arg(QString::fromUtf8(link.Address.toEncoded()).toHtmlEscaped(), link.Caption.toHtmlEscaped());
}

}  // namespace

QList<UpgradeLink> ParseUpgradeLinks(const QStringList& lines) {
  QList<UpgradeLink> links;
  for (int i = 1; i < lines.size() && i <= kMaxLinks; ++i) {
    const QString& line = lines[i];
    const int bar = line.indexOf(QLatin1Char('|'));
    UpgradeLink link;
    link.Caption = (bar < 0 ? line : line.left(bar)).trimmed();
    link.Address = QUrl((bar < 0 ? line : line.mid(bar + 1)).trimmed(), QUrl::StrictMode);
    // A line that starts with the bar has an empty caption and shows its address instead, so there
    // is something to click.
    if (link.Caption.isEmpty()) link.Caption = link.Address.toString();
    if (IsWebAddress(link.Address)) links.append(link);
  }
  return links;
}

UpgradeDialog::UpgradeDialog(const QStringList& lines, bool chinese, QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(chinese ? QStringLiteral("软件升级") : QStringLiteral("Upgrade"));
  links_ = ParseUpgradeLinks(lines);

  auto* layout = new QVBoxLayout(this);
  versionLabel_ = new QLabel(this);
  // Left to itself QLabel guesses the format and could render markup found in the server's version
  // line.
  versionLabel_->setTextFormat(Qt::PlainText);
  versionLabel_->setText((chinese ? QStringLiteral("发现新版本:") : QStringLiteral("Find a new version: ")) +
                         (lines.isEmpty() ? QString() : lines.first()));
  layout->addWidget(versionLabel_);
  auto* from = new QLabel(chinese ? QStringLiteral("请从以下地址下载新版本:") : QStringLiteral("Please download from:"), this);
  from->setTextFormat(Qt::PlainText);
  layout->addWidget(from);

  for (const UpgradeLink& link : links_) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::RichText);
    label->setText(LinkMarkup(link));
    label->setToolTip(PlainToolTip(link.Address.toString()));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    const QUrl address = link.Address;
    // The address is captured by value, because the handler runs long after the loop variable is
    // gone.
    connect(label, &QLabel::linkActivated, this, [address] { QDesktopServices::openUrl(address); });
    layout->addWidget(label);
    linkLabels_.append(label);
  }

  auto* buttons = new QHBoxLayout;
  upgradeButton_ = new QPushButton(chinese ? QStringLiteral("立即升级") : QStringLiteral("Upgrade Now"), this);
  postponeButton_ =
      new QPushButton(chinese ? QStringLiteral("本周不再提醒") : QStringLiteral("No more warning this week"), this);
  buttons->addStretch();
  buttons->addWidget(upgradeButton_);
  buttons->addWidget(postponeButton_);
  layout->addLayout(buttons);
  upgradeButton_->setDefault(true);

  connect(upgradeButton_, &QPushButton::clicked, this, [this] {
    // Without links the button just closes the dialog.
    if (!links_.isEmpty()) QDesktopServices::openUrl(links_.first().Address);
    accept();
  });
  connect(postponeButton_, &QPushButton::clicked, this, [this] {
    emit postponeRequested();
    accept();
  });
}

}  // namespace lumora::online
