// Adding 10,000 files to the window's source list (headers only) and sorting
// them by size. Prints files per second for the window, for the list model
// alone, and for ImageMagick's `identify -ping` over the same files (a peer
// that also reads only the headers), plus the longest time the window's
// event loop went without a turn during the add.
//
//   addfiles_window_bench [count]     (default 10000; runs offscreen without a display)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "tests/app/app_test_util.h"
#include "ui/window/mainwindow.h"

using namespace lumora;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

  QTemporaryDir temp;
  const QString files = temp.path() + "/files/";
  QDir().mkpath(files);
  QDir().mkpath(temp.path() + "/user");
  // Pictures of many sizes so the sort has work to do.
  QStringList paths;
  for (int i = 0; i < count; ++i) {
    const QString p = files + QString("img%1.bmp").arg(i, 5, 10, QChar('0'));
    apptest::WriteFile(p.toStdString(), apptest::Bmp24(1 + (i * 7919) % 97, 1 + (i * 104729) % 49));
    paths << p;
  }

  // The window.
  ui::TMainWindowOptions options;
  options.Folders = {(temp.path() + "/user/").toStdString(), (temp.path() + "/share/").toStdString()};
  options.StartTimer = false;
  ui::TMainWindow window(options);
  window.show();
  QElapsedTimer gap;
  qint64 longestGap = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, gap.restart());
  });
  ticker.start(10);
  QCoreApplication::processEvents();
  gap.start();
  QElapsedTimer clock;
  clock.start();
  window.AddPaths(paths);
  const qint64 addMs = std::max<qint64>(1, clock.elapsed());
  clock.restart();
  window.SortByColumn(1);
  QCoreApplication::processEvents();
  const qint64 sortMs = std::max<qint64>(1, clock.elapsed());
  ticker.stop();
  if (window.List().Count() != count) {
    std::fprintf(stderr, "listed %d of %d files\n", window.List().Count(), count);
    return 1;
  }

  // The list model alone (no window).
  std::vector<std::string> v;
  for (const QString& p : paths) v.push_back(p.toStdString());
  TSourceList bare;
  clock.restart();
  bare.AddFiles(v);
  bare.SortByColumn(1);
  const qint64 bareMs = std::max<qint64>(1, clock.elapsed());

  std::printf("files: %d\n", count);
  std::printf("window add: %lld ms, %.0f files/s; sort by size: %lld ms; longest event-loop gap: %lld ms\n",
              (long long)addMs, count * 1000.0 / addMs, (long long)sortMs, (long long)longestGap);
  std::printf("list model alone (add + sort): %lld ms, %.0f files/s\n", (long long)bareMs, count * 1000.0 / bareMs);

  // Peer: identify -ping over the same files.
  const QString identify = QStandardPaths::findExecutable("identify");
  if (!identify.isEmpty()) {
    QProcess peer;
    peer.setWorkingDirectory(files);
    QStringList args = {"-ping", "-format", "%wx%h\n"};
    for (const QString& p : paths) args << QFileInfo(p).fileName();
    clock.restart();
    peer.start(identify, args);
    peer.waitForFinished(-1);
    const qint64 peerMs = std::max<qint64>(1, clock.elapsed());
    const int lines = peer.readAllStandardOutput().count('\n');
    if (peer.exitCode() != 0 || lines != count)
      std::printf("identify -ping failed (%d lines): %s\n", lines, peer.readAllStandardError().left(200).constData());
    std::printf("identify -ping: %lld ms, %.0f files/s; window add+sort / identify: %.2f\n", (long long)peerMs,
                count * 1000.0 / peerMs, double(addMs + sortMs) / peerMs);
  } else {
    std::printf("identify not found: no peer figure\n");
  }
  return 0;
}
