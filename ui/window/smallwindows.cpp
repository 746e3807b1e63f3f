/*
 * Builds three small windows from the text tables of the chosen language. The custom selection
 * window gathers format patterns and two size conditions: its switches and mode boxes feed
 * UpdatePanels, which shows only the fields in use, and Apply turns the widgets into a criteria
 * value for the OnApply callback. The removal and About dialogs are modal and report through the
 * usual accept and reject results. Child widgets belong to their Qt parents, so the public
 * pointers are valid only while their window lives.
 */
#include "ui/window/smallwindows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>

#include "app/job/texts.h"
#include "ui/window/fonts.h"
#include "ui/window/windowtexts.h"

namespace lumora::ui {

namespace {
QString Q(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// ---------------------------------------------------------------- custom selection
TCustomSelectionWindow::TCustomSelectionWindow(TLanguage lang, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), lang_(lang) {
  const TWindowTexts& w = WindowTexts(lang);
  setWindowTitle(Q(w.CustomCaption));
  setFont(WindowFont(lang));
  auto* layout = new QVBoxLayout(this);

  // Formats.
  FormatSwitch = new QCheckBox(Q(w.CustomFormat), this);
  layout->addWidget(FormatSwitch);
  formatPanel_ = new QWidget(this);
  auto* fl = new QGridLayout(formatPanel_);
  fl->setContentsMargins(0, 0, 0, 0);
  fl->addWidget(new QLabel(Q(w.CustomAvailable)), 0, 0);
  fl->addWidget(new QLabel(Q(w.CustomSelected)), 0, 2);
  Available = new QListWidget(formatPanel_);
  Available->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With sorting on, an inserted pattern goes to its sorted place, so the order of the pattern
  // table does not show.
  Available->setSortingEnabled(true);
  for (const char* p : kCustomFormatPatterns) Available->addItem(Q(p));
  Selected = new QListWidget(formatPanel_);
  Selected->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Selected->setSortingEnabled(true);
  auto* buttons = new QVBoxLayout;
  MoveToSelected = new QPushButton(QStringLiteral("<<"), formatPanel_);
  MoveToAvailable = new QPushButton(QStringLiteral(">>"), formatPanel_);
  buttons->addStretch();
  buttons->addWidget(MoveToSelected);
  buttons->addWidget(MoveToAvailable);
  buttons->addStretch();
  fl->addWidget(Available, 1, 0);
  fl->addLayout(buttons, 1, 1);
  fl->addWidget(Selected, 1, 2);
  layout->addWidget(formatPanel_);
  // The buttons move the highlighted rows, while the double-click handlers below pass the one
  // clicked item and ignore the highlighting.
  connect(MoveToSelected, &QPushButton::clicked, this, [this] { Move(Available, Selected, true); });
  connect(MoveToAvailable, &QPushButton::clicked, this, [this] { Move(Selected, Available, true); });
  connect(Available, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { Move(Available, Selected, false, item); });
  connect(Selected, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { Move(Selected, Available, false, item); });
  connect(FormatSwitch, &QCheckBox::toggled, this, [this] { UpdatePanels(); });

  // Both panels must exist before the UpdatePanels call at the end, which dereferences their
  // widgets.
  Width = MakeSizePanel(Q(w.CustomWidth), w.CustomWidthModes, Q(w.CustomAnd));
  Height = MakeSizePanel(Q(w.CustomHeight), w.CustomHeightModes, Q(w.CustomAnd));
  layout->addWidget(Width.Panel);
  layout->addWidget(Height.Panel);

  auto* bottom = new QHBoxLayout;
  ApplyButton = new QPushButton(Q(w.CustomApply), this);
  CloseButton = new QPushButton(Q(w.CustomClose), this);
  bottom->addStretch();
  bottom->addWidget(ApplyButton);
  bottom->addWidget(CloseButton);
  layout->addLayout(bottom);
  layout->addStretch();
  connect(ApplyButton, &QPushButton::clicked, this, [this] { Apply(); });
  // Closing only hides the window, so the chosen patterns and sizes are still there when it is
  // shown again.
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
  UpdatePanels();
}

// Makes one condition row: switch, mode, first number, joining word, second number. The struct is
// returned by value and holds plain pointers; the widgets themselves are owned by the panel, and
// the panel by this window.
TCustomSelectionWindow::TSizePanel TCustomSelectionWindow::MakeSizePanel(const QString& caption,
                                                                          const char* const modes[3],
                                                                          const QString& andText) {
  TSizePanel p;
  p.Panel = new QWidget(this);
  auto* l = new QHBoxLayout(p.Panel);
  l->setContentsMargins(0, 0, 0, 0);
  p.Switch = new QCheckBox(caption, p.Panel);
  p.Mode = new QComboBox(p.Panel);
  for (int i = 0; i < 3; ++i) p.Mode->addItem(Q(modes[i]));
  p.Mode->setCurrentIndex(0);
  p.First = new QSpinBox(p.Panel);
  p.First->setRange(0, 1000000);
  p.AndLabel = new QLabel(andText, p.Panel);
  p.Second = new QSpinBox(p.Panel);
  p.Second->setRange(0, 1000000);
  l->addWidget(p.Switch);
  l->addWidget(p.Mode);
  l->addWidget(p.First);
  l->addWidget(p.AndLabel);
  l->addWidget(p.Second);
  l->addStretch();
  // These connections come after the mode box is filled, because adding the first item already
  // changes its index, and UpdatePanels would then reach Width and Height before they are set. The
  // lambdas capture only this, since p is a local that ends with the call.
  connect(p.Switch, &QCheckBox::toggled, this, [this] { UpdatePanels(); });
  connect(p.Mode, &QComboBox::currentIndexChanged, this, [this] { UpdatePanels(); });
  return p;
}

// Derives the visibility of every optional field from the switches and modes, so it can be called
// at any time and in any order. With a size switch on, modes 0 and 1 show one number; mode 2 also
// shows the joining word and the second number. Hidden fields keep their values.
void TCustomSelectionWindow::UpdatePanels() {
  formatPanel_->setVisible(FormatSwitch->isChecked());
  for (TSizePanel* p : {&Width, &Height}) {
    const bool on = p->Switch->isChecked();
    p->Mode->setVisible(on);
    p->First->setVisible(on && p->Mode->currentIndex() >= 0);
    p->AndLabel->setVisible(on && p->Mode->currentIndex() == 2);
    p->Second->setVisible(on && p->Mode->currentIndex() == 2);
  }
}

// Moves items between the two lists without copying, so a pattern is in just one of them. takeItem
// releases the item from its list and addItem hands it to the other, which then owns it. The items
// are collected before the first one is taken, so the changing row numbers do not matter: each row
// is looked up again just before its removal.
void TCustomSelectionWindow::Move(QListWidget* from, QListWidget* to, bool highlightedOnly, QListWidgetItem* one) {
  QList<QListWidgetItem*> items = highlightedOnly ? from->selectedItems() : QList<QListWidgetItem*>{one};
  for (QListWidgetItem* item : items) {
    if (!item) continue;
    to->addItem(from->takeItem(from->row(item)));
  }
  to->sortItems();
  // Clearing the target's selection keeps a following click on the opposite button from sending
  // highlighted rows straight back.
  to->clearSelection();
}

// Takes a snapshot of the widgets. Patterns and numbers are filled in even when their switch is
// off, so a reader of the result must look at the enabled flags first.
TCustomSelection TCustomSelectionWindow::Criteria() const {
  TCustomSelection c;
  c.FormatEnabled = FormatSwitch->isChecked();
  for (int i = 0; i < Selected->count(); ++i) c.Patterns.push_back(Selected->item(i)->text().toStdString());
  auto size = [](const TSizePanel& p) {
    TSizeCriterion s;
    s.Enabled = p.Switch->isChecked();
    // A combo box without a current item reports -1, which is turned into mode 0.
    s.Mode = std::max(0, p.Mode->currentIndex());
    s.A = p.First->value();
    s.B = p.Second->value();
    return s;
  };
  c.Width = size(Width);
  c.Height = size(Height);
  return c;
}

void TCustomSelectionWindow::Apply() {
  const TCustomSelection c = Criteria();
  // With no switch on, the user gets a message and OnApply is not called. The window stays open in
  // both cases, so another selection can follow.
  if (!c.AnyEnabled()) {
    // Both text sets have only the Chinese message here.
    const QString caption = Q(TextSet(lgChinese).CaptionMessage);
    const QString text = Q(TextSet(lang_).ChooseCriterion);
    if (OnMessage)
      OnMessage(caption, text);
    else
      QMessageBox::information(this, caption, text);
    return;
  }
  if (OnApply) OnApply(c);
}

// ---------------------------------------------------------------- removal
TRemovalDialog::TRemovalDialog(TLanguage lang, const QString& question, QWidget* parent) : QDialog(parent) {
  const TTextSet& t = TextSet(lang);
  const TWindowTexts& w = WindowTexts(lang);
  setWindowTitle(Q(t.CaptionConfirm));
  setModal(true);
  setFont(WindowFont(lang));
  auto* layout = new QVBoxLayout(this);
  Question = new QLabel(question, this);
  layout->addWidget(Question);
  DeleteBox = new QCheckBox(Q(t.DeleteFilesBox), this);
  DeleteBox->setChecked(false);
  layout->addWidget(DeleteBox);
  auto* buttons = new QHBoxLayout;
  OkButton = new QPushButton(Q(w.ButtonOk), this);
  CancelButton = new QPushButton(Q(w.ButtonCancel), this);
  // Push buttons in a dialog are auto-default unless told otherwise, and would then react to Enter
  // when focused. With this off, Enter goes to Cancel even while OK has the focus; OK needs a
  // click or the space bar.
  OkButton->setAutoDefault(false);
  CancelButton->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  CancelButton->setFocus();
}

// ---------------------------------------------------------------- About
namespace {
QPixmap ProductPicture() {
  QPixmap pixmap(64, 64);
  // A new pixmap has undefined content, so it is cleared first; this also leaves the area outside
  // the rounded corners transparent.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(40, 110, 190));
  p.setPen(Qt::NoPen);
  // The 60 by 60 square starts at 2, which leaves a margin of 2 pixels on each side of the 64
  // pixel picture. The shapes drawn later lie on top of it.
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  p.setBrush(QColor(255, 200, 60));
  p.drawEllipse(QPointF(44, 20), 8, 8);
  p.setBrush(QColor(250, 250, 250));
  p.drawPolygon(QPolygonF({QPointF(8, 54), QPointF(26, 26), QPointF(38, 44), QPointF(46, 34), QPointF(58, 54)}));
  return pixmap;
}
}  // namespace

TAboutDialog::TAboutDialog(TLanguage lang, const QString& title, const QString& homepage, const QString& email,
                           QWidget* parent)
    : QDialog(parent) {
  const TWindowTexts& w = WindowTexts(lang);
  setWindowTitle(Q(w.AboutCaption));
  setModal(true);
  setFont(WindowFont(lang));
  auto* layout = new QGridLayout(this);
  auto* picture = new QLabel(this);
  picture->setPixmap(ProductPicture());
  // The picture spans the three rows of title, homepage and email; the licence line and the button
  // follow in rows 3 and 4.
  layout->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
  layout->addWidget(new QLabel(title, this), 0, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Homepage:"), this), 1, 1);
  // The single argument replaces both %1 marks, the link target and the visible text. It is
  // escaped because both are HTML: an "&" in the address becomes "&amp;" and is shown as "&"
  // again.
  HomepageLink = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(homepage.toHtmlEscaped()), this);
  HomepageLink->setOpenExternalLinks(true);
  HomepageLink->setTextFormat(Qt::RichText);
  layout->addWidget(HomepageLink, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Email:"), this), 2, 1);
  EmailLink = new QLabel(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(email.toHtmlEscaped()), this);
  EmailLink->setOpenExternalLinks(true);
  EmailLink->setTextFormat(Qt::RichText);
  layout->addWidget(EmailLink, 2, 2);
  layout->addWidget(new QLabel(QStringLiteral("Lumora is free software; see the README for its licence."), this),
                    3, 0, 1, 3);
  OkButton = new QPushButton(Q(w.ButtonOk), this);
  OkButton->setDefault(true);
  layout->addWidget(OkButton, 4, 2, Qt::AlignRight);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace lumora::ui
