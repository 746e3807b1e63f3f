// Helpers shared by the online-service tests: a data folder of their own, a
// clock the test moves, a catcher for opened web pages, small pictures.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace lumora::online::testing {

// Requests must reach the loopback server directly, whatever proxy the
// environment names.
void UseNoProxy();

class DataFolder {
 public:
  DataFolder();
  // With a trailing "/".
  QString Path() const { return dir_.path() + QLatin1Char('/'); }
  QString File(const QString& name) const { return Path() + name; }
  void Write(const QString& name, const QByteArray& bytes) const;
  QByteArray Read(const QString& name) const;
  bool Exists(const QString& name) const;
  // Every entry below the folder (relative paths, sorted), folders with "/".
  QStringList Tree() const;

 private:
  QTemporaryDir dir_;
};

// A clock the test sets; starts at a fixed local time.
struct FakeClock {
  QDateTime Now = QDateTime(QDate(2026, 3, 10), QTime(12, 0, 0));
  void Advance(qint64 seconds) { Now = Now.addSecs(seconds); }
};
inline constexpr qint64 kDay = 24 * 60 * 60;

// Collects the web pages the code asks the desktop to open, in place of a
// browser.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher();
  ~UrlCatcher() override;
  QList<QUrl> Opened;

 public slots:
  void Open(const QUrl& url) { Opened.append(url); }
};

QByteArray PngBytes(int width, int height);
// A two-frame 1 × 1 animated GIF.
QByteArray AnimatedGifBytes();

}  // namespace lumora::online::testing
