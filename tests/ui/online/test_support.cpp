/*
 * Provides the surroundings of the online tests: direct network access, a data folder to fill and
 * inspect, interception of opened web links, and small pictures built in memory. UrlCatcher
 * registers itself for the whole process when constructed and unregisters when destroyed, so it
 * has to be alive while links are opened.
 */
#include "test_support.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QNetworkProxy>

namespace lumora::online::testing {

void UseNoProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

DataFolder::DataFolder() = default;

void DataFolder::Write(const QString& name, const QByteArray& bytes) const {
  const QString path = File(name);
  // Parent folders are created first, so names such as Sup/Ad.his work in an empty folder.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

QByteArray DataFolder::Read(const QString& name) const {
  QFile f(File(name));
  // A file that cannot be opened reads the same as an empty one; Exists tells them apart.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool DataFolder::Exists(const QString& name) const {
  const QFileInfo info(File(name));
  // exists follows links, so a link whose target is gone needs the second test.
  return info.exists() || info.isSymLink();
}

QStringList DataFolder::Tree() const {
  QStringList entries;
  QDirIterator it(dir_.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  const QDir root(dir_.path());
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    // Real folders end in a slash; links to folders do not.
    entries.append(root.relativeFilePath(info.filePath()) + (info.isDir() && !info.isSymLink() ? "/" : ""));
  }
  // The iterator promises no order, so sorting makes two listings comparable.
  entries.sort();
  return entries;
}

UrlCatcher::UrlCatcher() {
  // Qt calls the handler by its name, so renaming Open means changing these strings too.
  QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
  QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
}

UrlCatcher::~UrlCatcher() {
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

QByteArray PngBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(200, 40, 40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QByteArray AnimatedGifBytes() {
  // Lengths are explicit throughout because the data contains zero bytes.
  QByteArray gif("GIF89a", 6);
  // 1 × 1 screen, global table of 2 colours (black, white).
  gif.append("\x01\x00\x01\x00\x80\x00\x00", 7);
  gif.append("\x00\x00\x00\xff\xff\xff", 6);
  // Loop for ever.
  gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (int frame = 0; frame < 2; ++frame) {
    // 10 ms delay, then the frame: one pixel of colour `frame`.
    gif.append("\x21\xf9\x04\x00\x01\x00\x00\x00", 8);
    gif.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif.append(frame == 0 ? QByteArray("\x02\x02\x44\x01\x00", 5) : QByteArray("\x02\x02\x4c\x01\x00", 5));
  }
  gif.append(';');
  return gif;
}

}  // namespace lumora::online::testing
