// The services as a window hosts them: the placeholder by language, the start
// timer's hook, and a run with online requests turned off.
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

#include "loopback_server.h"
#include "test_support.h"
#include "ui/online/advert_panel.h"
#include "ui/online/online_services.h"
#include "ui/online/online_text.h"
#include "ui/online/update_check.h"

using namespace lumora::online;
using namespace lumora::online::testing;

// Stands in for the main window: a banner with the advertising placeholder.
struct HostWindow {
  QWidget window;
  QWidget* placeholder;
  HostWindow() {
    auto* layout = new QHBoxLayout(&window);
    layout->addStretch();
    placeholder = new QWidget(&window);
    placeholder->setFixedSize(400, 75);
    layout->addWidget(placeholder);
    // The placeholder starts hidden, so finding it visible later proves that the services showed
    // it.
    placeholder->hide();
    window.resize(860, 590);
    // isVisible is true only when the parents are shown too, so the window itself has to be on
    // screen for the visibility checks to mean anything.
    window.show();
  }
};

class OnlineServicesTest : public QObject {
  Q_OBJECT

 private:
  // The tag puts each test's addresses under a path of its own, such as /cn/cn.txt and /cn/ad.txt,
  // so hit counts on the shared server do not mix.
  OnlineSettings Settings(const QString& tag, bool offline = false) {
    OnlineSettings s;
    s.UpdateUrlEnglish = server_.Url("/" + tag + "/en.txt");
    s.UpdateUrlChinese = server_.Url("/" + tag + "/cn.txt");
    s.AdListUrl = server_.Url("/" + tag + "/ad.txt");
    s.Offline = offline;
    return s;
  }
  // A data folder whose last check and stored list are both long due.
  static void Due(const DataFolder& data) {
    // Thirty days back is what makes both the check and the list due; without these files' old
    // stamps the start timer might have nothing to ask for.
    const QString old = FormatStamp(QDateTime::currentDateTime().addDays(-30));
    data.Write("Upgrade.his", old.toUtf8() + "\n");
    data.Write("Sup/Ad.his", "s1|3|" + old.toUtf8() + "\n*\n1\nStored text\nHint\nhttps://shop.example/\n");
  }

 private slots:
  void initTestCase() {
    UseNoProxy();
    QVERIFY(server_.Listening());
  }

  void chineseShowsThePanelAndStartsBoth() {
    server_.SetBody("/cn/cn.txt", "4.7.6\n");
    server_.SetBody("/cn/ad.txt", "s2|3|\n*\n1\nNew text\nHint\nhttps://shop.example/\n$\n");
    DataFolder data;
    Due(data);
    HostWindow host;
    OnlineServices services(data.Path(), Settings("cn"), true, &host.window, host.placeholder);
    QVERIFY(services.Panel());
    QVERIFY(host.placeholder->isVisible());
    QVERIFY(services.Panel()->isVisible());
    QCOMPARE(services.Panel()->parentWidget(), host.placeholder);
    // The stored list is shown straight from the data folder, before any request has been made.
    QVERIFY(services.Panel()->LinkLabel()->text().contains("Stored text"));
    // This counts all requests since the server started. It holds because Qt Test runs the slots
    // in the order they are declared and this is the first one that makes requests; a requesting
    // test placed above it would break the check.
    QCOMPARE(server_.TotalRequests(), 0);  // nothing before the start timer

    // The spies are attached before the timer hook runs, so neither signal can be missed.
    QSignalSpy stored(services.Panel(), &AdvertPanel::listStored);
    QSignalSpy upToDate(services.Updates(), &UpdateCheck::upToDate);
    services.OnStartTimer();
    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(upToDate.count(), 1, 10000);
    QCOMPARE(server_.Hits("/cn/cn.txt"), 1);
    // Only the address for the window's language may be asked.
    QCOMPARE(server_.Hits("/cn/en.txt"), 0);
    QVERIFY(services.Panel()->LinkLabel()->text().contains("New text"));
  }

  void englishHidesThePlaceholderAndAsksOnlyForUpdates() {
    server_.SetBody("/en/en.txt", "4.7.6\n");
    server_.SetBody("/en/ad.txt", "s2|3|\n$\n");
    DataFolder data;
    Due(data);
    const QByteArray list = data.Read("Sup/Ad.his");
    HostWindow host;
    // Shown on purpose first, so that finding it hidden below is the work of the services.
    host.placeholder->show();
    OnlineServices services(data.Path(), Settings("en"), false, &host.window, host.placeholder);
    QVERIFY(!services.Panel());
    QVERIFY(!host.placeholder->isVisible());
    QSignalSpy upToDate(services.Updates(), &UpdateCheck::upToDate);
    services.OnStartTimer();
    QTRY_COMPARE_WITH_TIMEOUT(upToDate.count(), 1, 10000);
    // The update check has finished by now; the extra wait gives an unwanted list request time to
    // reach the server before the counts are read.
    QTest::qWait(100);
    QCOMPARE(server_.Hits("/en/en.txt"), 1);
    QCOMPARE(server_.Hits("/en/ad.txt"), 0);
    // The stored list must stay untouched byte for byte, even though it was long due.
    QCOMPARE(data.Read("Sup/Ad.his"), list);
  }

  // Turned off by the setting or by LUMORA_OFFLINE: no request at all, in
  // either language, even with everything due and pictures missing.
  void offlineMakesNoRequest() {
    server_.SetBody("/off/cn.txt", "4.8\na|https://a.example/\nb|https://b.example/\n");
    server_.SetBody("/off/en.txt", "4.8\na|https://a.example/\nb|https://b.example/\n");
    server_.SetBody("/off/ad.txt", "s2|3|\n$\n");
    server_.SetBody("/off/p.png", PngBytes(4, 4));
    for (bool chinese : {true, false}) {
      DataFolder data;
      Due(data);
      // This replaces the list written by Due with one whose picture is not in the data folder, so
      // showing it would call for a download.
      data.Write("Sup/Ad.his", "s1|0|\n*\n2\np.png|" + server_.Url("/off/p.png").toEncoded() + "\nh\nhttps://t.example/\n");
      HostWindow host;
      OnlineServices services(data.Path(), Settings("off", true), chinese, &host.window, host.placeholder);
      services.OnStartTimer();
      // The panel exists only in the Chinese run.
      if (services.Panel()) services.Panel()->ShowAdvertisement(0);
      QTest::qWait(150);
    }
    {
      DataFolder data;
      Due(data);
      data.Write("Convert.ini", "[ONLINE]\nUpdateURL_EN=" + Settings("off").UpdateUrlEnglish.toEncoded() + "\n");
      // The variable is set only while the services are constructed and is gone before the timer
      // hook runs, so the offline choice made at construction has to last.
      qputenv("LUMORA_OFFLINE", "1");
      HostWindow host;
      OnlineServices services(data.Path(), false, &host.window, host.placeholder);
      qunsetenv("LUMORA_OFFLINE");
      services.OnStartTimer();
      QTest::qWait(150);
    }
    // Counts are never negative, so a sum of zero means that each of the four addresses was left
    // alone.
    QCOMPARE(server_.Hits("/off/cn.txt") + server_.Hits("/off/en.txt") + server_.Hits("/off/ad.txt") +
                 server_.Hits("/off/p.png"),
             0);
  }

  // The addresses of Convert.ini are the ones asked.
  void addressesFromTheSettingsFile() {
    server_.SetBody("/ini/en.txt", "4.7.6\n");
    DataFolder data;
    Due(data);
    data.Write("Convert.ini", "[ONLINE]\nUpdateURL_EN=" + Settings("ini").UpdateUrlEnglish.toEncoded() + "\n");
    HostWindow host;
    // No settings are passed here, so the test address can only come from Convert.ini in the data
    // folder.
    OnlineServices services(data.Path(), false, &host.window, host.placeholder);
    services.OnStartTimer();
    QTRY_COMPARE_WITH_TIMEOUT(server_.Hits("/ini/en.txt"), 1, 10000);
  }

 private:
  LoopbackServer server_;
};

QTEST_MAIN(OnlineServicesTest)
#include "online_services_test.moc"
