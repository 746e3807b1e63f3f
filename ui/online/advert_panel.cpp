/*
 * Shows advertisement records as a text link beside a framed picture and keeps the list and its
 * pictures on disk up to date. Start loads the stored list and shows the first record of each
 * kind; a timer then steps through the records. A picture that is not on disk is fetched, checked,
 * stored and then shown by a second call to ShowAdvertisement. ScheduleRefresh fetches a new list,
 * and HandleList replaces the stored files and reloads. Replies arrive later through callbacks, so
 * they are matched against the current records_ before use.
 */
#include "ui/online/advert_panel.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>

#include "ui/online/fetcher.h"
#include "ui/online/online_text.h"

namespace lumora::online {

namespace {

constexpr int kMaxPanelWidth = 170;
constexpr int kMaxPanelHeight = 48;
constexpr int kPanelBandTop = 25;
constexpr int kPanelRightGap = 10;
// Advertisement pictures are small; a picture claiming more is refused
// before any pixel memory is spent on it.
constexpr int kMaxPictureSide = 2048;
constexpr qint64 kMaxStoredListBytes = 1024 * 1024;

// Whether the device holds a picture of acceptable size that decodes.
bool DecodesAsPicture(QImageReader& reader) {
  reader.setDecideFormatFromContent(true);
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)) return false;
  const QImage first = reader.read();
  // Checks the decoded size too, since a format may not report its size beforehand.
  return !first.isNull() && first.width() <= kMaxPictureSide && first.height() <= kMaxPictureSide;
}

}  // namespace

// The border adds two pixels until the limit is reached. A 100 by 30 picture in a banner 775 wide
// with the band at 25 gives a 102 by 32 frame at x 775 - 102 - 10 = 663 and y 25 + (48 - 32) / 2 =
// 33.
QRect AdvertPictureGeometry(const QSize& picture, int bannerWidth, int bandTop) {
  const int w = picture.width() < kMaxPanelWidth - 1 ? picture.width() + 2 : kMaxPanelWidth;
  const int h = picture.height() < kMaxPanelHeight - 1 ? picture.height() + 2 : kMaxPanelHeight;
  return QRect(bannerWidth - w - kPanelRightGap, bandTop + (kMaxPanelHeight - h) / 2, w, h);
}

AdvertPanel::AdvertPanel(const QString& dataFolder, const OnlineSettings& settings, QWidget* parent)
    : QWidget(parent),
      dataFolder_(dataFolder),
      settings_(settings),
      fetcher_(new Fetcher(settings, this)),
      now_([] { return QDateTime::currentDateTime(); }),
      rotation_(new QTimer(this)),
      link_(new QLabel(this)),
      frame_(new QFrame(this)),
      picture_(new QLabel(frame_)) {
  setMinimumSize(kMaxPanelWidth + kPanelRightGap + 10, kMaxPanelHeight + 2);
  rotation_->setInterval(kRotationMs);
  connect(rotation_, &QTimer::timeout, this, &AdvertPanel::Rotate);

  link_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Rich text makes the label read markup, so ShowAdvertisement has to escape all served text it
  // puts here.
  link_->setTextFormat(Qt::RichText);
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(link_, &QLabel::linkActivated, this, &AdvertPanel::OpenTarget);
  link_->hide();

  frame_->setFrameStyle(QFrame::Box | QFrame::Plain);
  frame_->setLineWidth(1);
  picture_->setAlignment(Qt::AlignCenter);
  frame_->setCursor(Qt::PointingHandCursor);
  // The label covers the inside of the frame, so both are watched to catch clicks on the picture
  // and on its border.
  frame_->installEventFilter(this);
  picture_->installEventFilter(this);
  frame_->hide();
  hide();
}

void AdvertPanel::SetRotationInterval(int ms) { rotation_->setInterval(ms); }

void AdvertPanel::Start() {
  show();
  LoadAdvertisements();
  ShowFirstAdvertisements();
}

// Link and picture have separate places, so the first record of each kind is shown at once.
// rotationIndex_ is left alone; the timer keeps its own position.
void AdvertPanel::ShowFirstAdvertisements() {
  for (int i = 0; i < records_.size(); ++i)
    if (records_[i].Kind == akTextLink) {
      ShowAdvertisement(i);
      break;
    }
  for (int i = 0; i < records_.size(); ++i)
    if (records_[i].Kind == akPicture) {
      ShowAdvertisement(i);
      break;
    }
}

bool AdvertPanel::AdvertFolderUsable() const {
  const QString path = AdvertFolder().chopped(1);
  QFileInfo info(path);
  // A link with a missing target does not exist for exists(), hence the second test, which keeps
  // mkpath away from it.
  if (!info.exists() && !info.isSymLink()) {
    QDir().mkpath(path);
    // QFileInfo caches what it has read; without this the folder just made would still count as
    // missing.
    info.refresh();
  }
  // A folder that is really a link elsewhere is not ours to fill or empty.
  return info.isDir() && !info.isSymLink();
}

void AdvertPanel::LoadAdvertisements() {
  AdvertFolderUsable();
  records_.clear();
  // Gives pictures that failed earlier another try. downloading_ is kept because its requests are
  // still running.
  failed_.clear();
  QFile file(ListFile());
  QFileInfo info(file);
  if (info.isFile() && info.size() <= kMaxStoredListBytes && file.open(QIODevice::ReadOnly))
    records_ = ParseAdvertRecords(SplitLines(file.readAll()));
  // Starting a running timer restarts it, so a full interval passes before the next step.
  rotation_->start();
}

void AdvertPanel::Rotate() {
  // Starts from -1, so the first tick shows record 0; three records then run 0, 1, 2, 0. The
  // bounds test also covers a list that has become shorter.
  ++rotationIndex_;
  if (rotationIndex_ >= records_.size()) rotationIndex_ = 0;
  if (!records_.isEmpty()) ShowAdvertisement(rotationIndex_);
}

void AdvertPanel::ShowAdvertisement(int index) {
  if (index < 0 || index >= records_.size()) return;
  const AdvertRecord& r = records_[index];
  if (r.Kind == akTextLink) {
    const QUrl target(r.Target, QUrl::StrictMode);
    // A target that is not a web address still shows its text, but without a link to click.
    if (IsWebAddress(target))
      link_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                         .arg(QString::fromUtf8(target.toEncoded()).toHtmlEscaped(), r.Text.toHtmlEscaped()));
    else
      link_->setText(r.Text.toHtmlEscaped());
    link_->setToolTip(PlainToolTip(r.Hint));
    link_->show();
    return;
  }
  if (r.Kind != akPicture || !IsSafePictureName(r.PictureName)) return;
  const QString path = AdvertFolder() + r.PictureName;
  const QFileInfo info(path);
  // A link in place of the file, even a broken one, is not fetched over; it falls through and is
  // refused below.
  if (!info.exists() && !info.isSymLink()) {
    FetchPicture(index, path);
    return;
  }
  // Leaves the picture on screen untouched when its record comes round again, so an animation does
  // not start over.
  if (index == shownPicture_) return;
  // ShowPictureFile comes last because it changes the label; the fields below are set only once it
  // has succeeded.
  if (info.isSymLink() || !info.isFile() || !ShowPictureFile(path)) return;
  shownPicture_ = index;
  shownTarget_ = r.Target;
  frame_->setToolTip(PlainToolTip(r.Hint));
  // Needs shownPicture_ and the pictureSize_ set by ShowPictureFile.
  PlaceControls();
  frame_->show();
}

// Checks the file before the old picture is taken down, so a file that does not decode leaves the
// display as it was. Each step uses a new reader because reading moves a reader on.
bool AdvertPanel::ShowPictureFile(const QString& path) {
  QImageReader check(path);
  if (!DecodesAsPicture(check)) return false;
  QImageReader probe(path);
  probe.setDecideFormatFromContent(true);
  // A count of 0 can mean that the format cannot tell, so only exactly one image rules out
  // animation.
  const bool animated = probe.supportsAnimation() && probe.imageCount() != 1;
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  const QImage first = reader.read();

  // The old movie is stopped and taken off the label before it is deleted.
  if (movie_) {
    movie_->stop();
    picture_->setMovie(nullptr);
    delete movie_;
    movie_ = nullptr;
  }
  picture_->clear();
  if (animated) {
    movie_ = new QMovie(path, QByteArray(), this);
    picture_->setMovie(movie_);
    movie_->start();
  } else {
    picture_->setPixmap(QPixmap::fromImage(first));
  }
  pictureSize_ = first.size();
  return true;
}

void AdvertPanel::PlaceControls() {
  // In the 75 pixels high banner the band starts at 25; a lower area keeps
  // the band at its bottom.
  const int bandTop = qBound(0, height() - kMaxPanelHeight - 2, kPanelBandTop);
  int linkRight = width() - kPanelRightGap;
  if (shownPicture_ >= 0) {
    const QRect g = AdvertPictureGeometry(pictureSize_, width(), bandTop);
    frame_->setGeometry(g);
    picture_->setGeometry(1, 1, g.width() - 2, g.height() - 2);
    // Ends the link eight pixels left of the frame: with the frame at 663 it stops at 655. Without
    // a picture it runs to ten pixels from the right end.
    linkRight = g.left() - 8;
  }
  constexpr int kLinkHeight = 20;
  link_->setGeometry(0, bandTop + (kMaxPanelHeight - kLinkHeight) / 2, qMax(0, linkRight), kLinkHeight);
}

void AdvertPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceControls();
}

bool AdvertPanel::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == frame_ || watched == picture_) && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    OpenTarget(shownTarget_);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Link and picture clicks both end here. The address is tested again because shownTarget_ is
// stored unchecked.
void AdvertPanel::OpenTarget(const QString& target) {
  const QUrl url(target, QUrl::StrictMode);
  if (IsWebAddress(url)) QDesktopServices::openUrl(url);
}

// ---------------------------------------------------------------- refresh

void AdvertPanel::ScheduleRefresh() {
  if (settings_.Offline) return;
  AdvertListHeader header;
  QFile file(ListFile());
  if (QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly)) {
    const QStringList lines = SplitLines(file.readLine(4096));
    if (!lines.isEmpty()) header = ParseAdvertHeader(lines.first());
  }
  if (!AdvertRefreshDue(header, now_())) return;
  // Copied into the callback so that the reply is compared with the stamp that was stored when the
  // request began.
  const QString stamp = header.Stamp;
  if (fetcher_->Get(settings_.AdListUrl, settings_.MaxTextBytes, this,
                    [this, stamp](bool ok, const QByteArray& body) { HandleList(ok, body, stamp); }))
    emit refreshStarted();
}

void AdvertPanel::HandleList(bool ok, const QByteArray& body, const QString& currentStamp) {
  const std::optional<QByteArray> text = ok ? AcceptServedAdvertList(body, currentStamp, now_()) : std::nullopt;
  if (!text || !AdvertFolderUsable()) {
    emit listRejected();
    return;
  }
  // Runs only after the new list is accepted and the folder checked, so a failed or unchanged
  // fetch leaves the stored files alone.
  DeleteStoredFiles();
  QSaveFile file(ListFile());
  // QSaveFile puts the file in place at commit, so a short write leaves no half-written list.
  if (!file.open(QIODevice::WriteOnly) || file.write(*text) != text->size() || !file.commit()) {
    emit listRejected();
    return;
  }
  if (!QFileInfo::exists(ListFile())) return;
  LoadAdvertisements();
  // Must precede the next call: the new list may have its first picture at the same index, which
  // would otherwise count as already shown.
  shownPicture_ = -1;
  ShowFirstAdvertisements();
  emit listStored();
}

void AdvertPanel::DeleteStoredFiles() {
  const QDir folder(AdvertFolder());
  // Lists this folder alone, hidden and system files included; subfolders are not entered.
  const QFileInfoList entries =
      folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries)
    if (!entry.isSymLink() && entry.isFile()) QFile::remove(entry.absoluteFilePath());
}

void AdvertPanel::FetchPicture(int index, const QString& path) {
  // Allows one request per path at a time, and none after a failure until LoadAdvertisements
  // clears failed_.
  if (downloading_.contains(path) || failed_.contains(path)) return;
  const QUrl url(records_[index].PictureUrl.trimmed(), QUrl::StrictMode);
  if (!fetcher_->Get(url, settings_.MaxPictureBytes, this, [this, index, path](bool ok, const QByteArray& body) {
        HandlePicture(ok, body, index, path);
      })) {
    // Being offline is not held against the picture.
    if (!settings_.Offline) failed_.insert(path);
    return;
  }
  downloading_.insert(path);
}

void AdvertPanel::HandlePicture(bool ok, const QByteArray& body, int index, const QString& path) {
  // Done before any return, so the path can be requested again whatever the outcome.
  downloading_.remove(path);
  // The list may have been replaced while the picture was on its way.
  const bool current = index >= 0 && index < records_.size() && records_[index].Kind == akPicture &&
                       IsSafePictureName(records_[index].PictureName) &&
                       AdvertFolder() + records_[index].PictureName == path;
  // A reply for index 2 is dropped, without a signal, if the list now has two records or another
  // picture name there.
  if (!current) return;
  bool stored = false;
  if (ok && AdvertFolderUsable()) {
    // Decodes from memory first, so data that is no picture is not written to disk.
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (DecodesAsPicture(reader)) {
      QSaveFile file(path);
      // Stores the bytes as received rather than the decoded image, which keeps all frames of an
      // animation.
      stored = file.open(QIODevice::WriteOnly) && file.write(body) == body.size() && file.commit();
    }
  }
  if (!stored) {
    failed_.insert(path);
    emit pictureFailed(index);
    return;
  }
  emit pictureStored(index);
  // The file now exists, so this call displays it instead of fetching.
  ShowAdvertisement(index);
}

}  // namespace lumora::online
