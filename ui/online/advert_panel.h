// The advertising area at the right end of the window's banner (Chinese
// interface only): a text link and a small picture (animated GIF included),
// rotating every ten seconds through the records of "Sup/Ad.his" in the
// data folder.
//
// At start the stored list is shown; the start timer's refresh then fetches
// a new list when the stored one is older than its interval. A new list
// replaces the old one (and every picture file in "Sup/") only when it is
// complete and has a new stamp. Pictures missing from "Sup/" are downloaded
// when their record comes up.
//
// Served data is never trusted as it stands: a picture name must be a bare
// file name (anything else skips the record), a download is capped in size
// and time and must decode as a picture before it is stored, only regular
// files directly inside "Sup/" are ever deleted, and only http and https
// targets are opened. Plain-text records (kind 3) are not shown.
#pragma once

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

#include "ui/online/advert_list.h"
#include "ui/online/online_settings.h"

class QFrame;
class QLabel;
class QMovie;
class QTimer;

namespace lumora::online {

class Fetcher;

// Where the picture panel goes in a banner of the given width: the picture
// plus a one-pixel border, at most 170 × 48, 10 pixels from the right end and
// centred on the 48 pixels high band starting at bandTop (25 in the 75 pixels
// high banner).
QRect AdvertPictureGeometry(const QSize& picture, int bannerWidth, int bandTop = 25);

class AdvertPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRotationMs = 10000;

  // dataFolder ends with "/".
  AdvertPanel(const QString& dataFolder, const OnlineSettings& settings, QWidget* parent = nullptr);

  void SetClock(std::function<QDateTime()> now) { now_ = std::move(now); }
  void SetRotationInterval(int ms);

  // At window creation: shows the panel, loads the stored list and shows its
  // first text link and its first picture.
  void Start();
  // Run by the start timer: fetches a new list when the stored one is due.
  void ScheduleRefresh();

  // Reads "Sup/Ad.his" (creating "Sup/" when missing) and restarts the
  // rotation.
  void LoadAdvertisements();
  void ShowAdvertisement(int index);

  QString AdvertFolder() const { return dataFolder_ + QLatin1String(kAdvertFolderName); }
  QString ListFile() const { return AdvertFolder() + QLatin1String(kAdvertListFileName); }
  const QList<AdvertRecord>& Records() const { return records_; }
  int ShownPicture() const { return shownPicture_; }
  int RotationIndex() const { return rotationIndex_; }
  QLabel* LinkLabel() const { return link_; }
  QFrame* PictureFrame() const { return frame_; }
  QLabel* PictureLabel() const { return picture_; }
  QMovie* Movie() const { return movie_; }
  const Fetcher* Requests() const { return fetcher_; }

 signals:
  void refreshStarted();
  // A new list was stored and shown.
  void listStored();
  // A fetched list was not stored (failed, incomplete, same stamp, unsafe
  // folder).
  void listRejected();
  void pictureStored(int index);
  void pictureFailed(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowFirstAdvertisements();
  void Rotate();
  void HandleList(bool ok, const QByteArray& body, const QString& currentStamp);
  void FetchPicture(int index, const QString& path);
  void HandlePicture(bool ok, const QByteArray& body, int index, const QString& path);
  bool ShowPictureFile(const QString& path);
  // The picture panel by the rule above, the text link left of it; both on
  // the band at the bottom of this widget.
  void PlaceControls();
  bool AdvertFolderUsable() const;
  void DeleteStoredFiles();
  void OpenTarget(const QString& target);

  QString dataFolder_;
  OnlineSettings settings_;
  Fetcher* fetcher_;
  std::function<QDateTime()> now_;
  QList<AdvertRecord> records_;
  QTimer* rotation_;
  int rotationIndex_ = -1;
  int shownPicture_ = -1;
  QString shownTarget_;
  QSize pictureSize_;
  QLabel* link_;
  QFrame* frame_;
  QLabel* picture_;
  QMovie* movie_ = nullptr;
  QSet<QString> downloading_;  // picture paths being fetched
  QSet<QString> failed_;       // picture paths that failed since the list was loaded
};

}  // namespace lumora::online
