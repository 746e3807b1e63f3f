// The advertising panel against a loopback server: the list refresh and what
// it stores or leaves alone, picture downloads and their display, rotation,
// clicks, and servers that send hostile names, huge or broken pictures, or
// nothing at all.
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMovie>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include "loopback_server.h"
#include "test_support.h"
#include "ui/online/advert_panel.h"
#include "ui/online/fetcher.h"
#include "ui/online/online_text.h"

using namespace lumora::online;
using namespace lumora::online::testing;

class AdvertPanelTest : public QObject {
  Q_OBJECT

 private:
  OnlineSettings Settings(const QString& listPath, int timeoutMs = 5000) {
    OnlineSettings s;
    s.AdListUrl = server_.Url(listPath);
    s.TimeoutMs = timeoutMs;
    return s;
  }
  std::unique_ptr<AdvertPanel> Make(const DataFolder& data, const OnlineSettings& s, FakeClock& clock) {
    auto panel = std::make_unique<AdvertPanel>(data.Path(), s, &banner_);
    panel->SetClock([&clock] { return clock.Now; });
    panel->setGeometry(0, 0, 400, 75);
    return panel;
  }
  // A served list: header "stamp|interval|", the records, then "$".
  static QByteArray ServedList(const QString& stamp, const QStringList& records, bool complete = true) {
    QByteArray text = (stamp + "|3|\n").toUtf8();
    for (const QString& r : records) text += "*\n" + r.toUtf8() + "\n";
    if (complete) text += "$\n";
    return text;
  }
  QString TextRecord(const QString& text, const QString& target = "https://shop.example/") {
    return "1\n" + text + "\nHint for " + text + "\n" + target;
  }
  QString PictureRecord(const QString& name, const QString& path, const QString& target = "https://pic.example/") {
    return "2\n" + name + "|" + server_.Url(path).toString() + "\nPicture hint\n" + target;
  }
  // A stored list, as the panel would have written it.
  static void StoreList(const DataFolder& data, const QString& line1, const QStringList& records) {
    QByteArray text = line1.toUtf8() + "\n";
    for (const QString& r : records) text += "*\n" + r.toUtf8() + "\n";
    data.Write("Sup/Ad.his", text);
  }
  // Runs the refresh and waits for its outcome; true when the list was stored.
  bool Refresh(AdvertPanel& panel) {
    QSignalSpy stored(&panel, &AdvertPanel::listStored);
    QSignalSpy rejected(&panel, &AdvertPanel::listRejected);
    QSignalSpy started(&panel, &AdvertPanel::refreshStarted);
    panel.ScheduleRefresh();
    if (started.count() == 0) return false;
    [&] { QTRY_VERIFY_WITH_TIMEOUT(stored.count() + rejected.count() == 1, 10000); }();
    return stored.count() == 1;
  }

 private slots:
  void initTestCase() {
    UseNoProxy();
    QVERIFY(server_.Listening());
    banner_.resize(400, 75);
  }

  // A new list replaces the stored one and every regular file directly in
  // "Sup/"; folders, links and everything outside "Sup/" stay.
  void newListIsStoredAndShown() {
    DataFolder data;
    FakeClock clock;
    StoreList(data, "old|3|" + FormatStamp(clock.Now.addSecs(-5 * kDay)), {TextRecord("Old")});
    data.Write("Sup/old-picture.png", PngBytes(10, 10));
    data.Write("Sup/.hidden", "x");
    data.Write("Sup/keep/inside.txt", "kept");
    data.Write("outside.txt", "kept");
    QVERIFY(QFile::link(data.File("outside.txt"), data.File("Sup/link-to-outside")));
    server_.SetBody("/pic300x30.png", PngBytes(300, 30));
    server_.SetBody("/list-new", ServedList("new", {TextRecord("Visit the shop"), PictureRecord("wide.png", "/pic300x30.png")}));

    auto panel = Make(data, Settings("/list-new"), clock);
    panel->Start();
    QCOMPARE(panel->LinkLabel()->text(), QString("<a href=\"https://shop.example/\">Old</a>"));
    QSignalSpy pictures(panel.get(), &AdvertPanel::pictureStored);
    QVERIFY(Refresh(*panel));

    QCOMPARE(panel->Records().size(), 2);
    QVERIFY(data.Read("Sup/Ad.his").startsWith("new|3|" + FormatStamp(clock.Now).toUtf8() + "\n*\n1\n"));
    QVERIFY(!data.Read("Sup/Ad.his").contains("$"));
    QCOMPARE(panel->LinkLabel()->text(), QString("<a href=\"https://shop.example/\">Visit the shop</a>"));
    QCOMPARE(panel->LinkLabel()->toolTip(), QString("<qt>Hint for Visit the shop</qt>"));
    QVERIFY(panel->LinkLabel()->isVisibleTo(panel.get()));

    // The picture is fetched, stored and shown: 300 x 30 gets 170 x 32.
    QTRY_COMPARE_WITH_TIMEOUT(pictures.count(), 1, 10000);
    QCOMPARE(panel->ShownPicture(), 1);
    QVERIFY(panel->PictureFrame()->isVisibleTo(panel.get()));
    QCOMPARE(panel->PictureFrame()->geometry(), QRect(400 - 170 - 10, 33, 170, 32));
    QCOMPARE(panel->PictureFrame()->toolTip(), QString("<qt>Picture hint</qt>"));
    QCOMPARE(data.Read("Sup/wide.png"), PngBytes(300, 30));

    QCOMPARE(data.Tree(), (QStringList{"Sup/", "Sup/Ad.his", "Sup/keep/", "Sup/keep/inside.txt",
                                       "Sup/link-to-outside", "Sup/wide.png", "outside.txt"}));
    QCOMPARE(data.Read("outside.txt"), QByteArray("kept"));

    // Clicking the picture opens its target.
    UrlCatcher browser;
    QTest::mouseClick(panel->PictureLabel(), Qt::LeftButton);
    QCOMPARE(browser.Opened, QList<QUrl>{QUrl("https://pic.example/")});
  }

  void listsThatAreNotStored_data() {
    QTest::addColumn<QByteArray>("served");
    QTest::newRow("no final $") << ServedList("new", {"1\nText\nHint\nhttps://a.example/"}, false);
    QTest::newRow("same stamp") << ServedList("cur", {"1\nText\nHint\nhttps://a.example/"});
    QTest::newRow("garbage") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00 binary", 17);
    QTest::newRow("empty") << QByteArray();
  }
  // An incomplete list, or one with the stored stamp, leaves everything as it
  // was, so the next start fetches again.
  void listsThatAreNotStored() {
    QFETCH(QByteArray, served);
    const QString path = "/list-rejected-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    server_.SetBody(path, served);
    DataFolder data;
    FakeClock clock;
    StoreList(data, "cur|3|", {TextRecord("Current")});  // no stored time: due at every start
    data.Write("Sup/picture.png", PngBytes(4, 4));
    const QStringList treeBefore = data.Tree();
    const QByteArray listBefore = data.Read("Sup/Ad.his");
    auto panel = Make(data, Settings(path), clock);
    panel->Start();
    QVERIFY(!Refresh(*panel));
    QCOMPARE(data.Tree(), treeBefore);
    QCOMPARE(data.Read("Sup/Ad.his"), listBefore);
    QCOMPARE(panel->LinkLabel()->text(), QString("<a href=\"https://shop.example/\">Current</a>"));
    QVERIFY(!Refresh(*panel));
    QCOMPARE(server_.Hits(path), 2);
  }

  void refreshSchedule() {
    server_.SetBody("/list-schedule", ServedList("same", {}));
    DataFolder data;
    FakeClock clock;
    // Interval 0: fetched at every start.
    StoreList(data, "same|0|" + FormatStamp(clock.Now), {});
    auto panel = Make(data, Settings("/list-schedule"), clock);
    Refresh(*panel);
    Refresh(*panel);
    QCOMPARE(server_.Hits("/list-schedule"), 2);
    // Stored a day ago with an interval of three days: not fetched.
    StoreList(data, "same|3|" + FormatStamp(clock.Now.addSecs(-kDay)), {});
    QSignalSpy started(panel.get(), &AdvertPanel::refreshStarted);
    panel->ScheduleRefresh();
    QCOMPARE(started.count(), 0);
    clock.Advance(2 * kDay);
    panel->ScheduleRefresh();
    QCOMPARE(started.count(), 1);
    QTRY_COMPARE(server_.Hits("/list-schedule"), 3);
    // No list at all (first start): fetched, and "Sup/" is created.
    DataFolder fresh;
    auto first = Make(fresh, Settings("/list-schedule"), clock);
    first->Start();
    QVERIFY(fresh.Exists("Sup"));
    QSignalSpy firstStarted(first.get(), &AdvertPanel::refreshStarted);
    first->ScheduleRefresh();
    QCOMPARE(firstStarted.count(), 1);
  }

  // Served picture names that are not bare names are skipped: no request,
  // no file anywhere.
  void hostilePictureNames() {
    server_.SetBody("/evil.png", PngBytes(8, 8));
    DataFolder data;
    FakeClock clock;
    data.Write("Sup/Ad.his", "s|3|\n");
    const QStringList names{"../../x", "../outside.png", "/tmp/lumora-online-abs.png", "sub/x.png", "..", "Ad.his",
                            "..\\..\\x"};
    QStringList records;
    for (const QString& n : names) records.append(PictureRecord(n, "/evil.png"));
    StoreList(data, "s|3|" + FormatStamp(clock.Now), records);
    const QStringList treeBefore = data.Tree();
    auto panel = Make(data, Settings("/unused"), clock);
    panel->Start();
    for (int i = 0; i < names.size(); ++i) panel->ShowAdvertisement(i);
    QTest::qWait(200);
    QCOMPARE(server_.Hits("/evil.png"), 0);
    QCOMPARE(panel->ShownPicture(), -1);
    QVERIFY(!panel->PictureFrame()->isVisibleTo(panel.get()));
    QCOMPARE(data.Tree(), treeBefore);
    QVERIFY(!QFile::exists("/tmp/lumora-online-abs.png"));
  }

  // Downloads that are not acceptable pictures are not stored, not shown,
  // and not fetched again at the next rotation.
  void badPictureDownloads_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");  // -1 body below
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not a picture") << "/bad-text.png" << -1 << QByteArray("<html>not a picture</html>");
    QTest::newRow("truncated png") << "/bad-cut.png" << -1 << PngBytes(40, 40).left(40);
    QTest::newRow("claims huge size") << "/bad-dims.png" << -1 << PngBytes(3000, 1);
    QTest::newRow("1 GB body") << "/bad-huge.png" << int(LoopbackServer::Mode::Endless) << QByteArray();
    QTest::newRow("never answers") << "/bad-silent.png" << int(LoopbackServer::Mode::Silent) << QByteArray();
    QTest::newRow("not HTTP") << "/bad-garbage.png" << int(LoopbackServer::Mode::Garbage) << QByteArray();
  }
  void badPictureDownloads() {
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(QByteArray, body);
    if (mode < 0)
      server_.SetBody(path, body);
    else
      server_.SetMode(path, LoopbackServer::Mode(mode), qint64(1) << 30);
    DataFolder data;
    FakeClock clock;
    StoreList(data, "s|3|" + FormatStamp(clock.Now), {PictureRecord("p.png", path)});
    auto panel = Make(data, Settings("/unused", 500), clock);
    QSignalSpy failed(panel.get(), &AdvertPanel::pictureFailed);
    panel->Start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QCOMPARE(data.Tree(), (QStringList{"Sup/", "Sup/Ad.his"}));
    QCOMPARE(panel->ShownPicture(), -1);
    QVERIFY(!panel->PictureFrame()->isVisibleTo(panel.get()));
    const int hits = server_.Hits(path);
    QVERIFY(hits >= 1);
    panel->ShowAdvertisement(0);
    QTest::qWait(50);
    QCOMPARE(server_.Hits(path), hits);
  }

  // A stored picture that does not decode is skipped silently.
  void brokenStoredPictureIsSkipped() {
    DataFolder data;
    FakeClock clock;
    StoreList(data, "s|3|" + FormatStamp(clock.Now), {PictureRecord("broken.png", "/never")});
    data.Write("Sup/broken.png", "not a picture at all");
    auto panel = Make(data, Settings("/unused"), clock);
    panel->Start();
    QCOMPARE(panel->ShownPicture(), -1);
    QVERIFY(!panel->PictureFrame()->isVisibleTo(panel.get()));
    QCOMPARE(server_.Hits("/never"), 0);
  }

  void animatedGifPlays() {
    DataFolder data;
    FakeClock clock;
    StoreList(data, "s|3|" + FormatStamp(clock.Now), {PictureRecord("anim.gif", "/never")});
    data.Write("Sup/anim.gif", AnimatedGifBytes());
    auto panel = Make(data, Settings("/unused"), clock);
    panel->Start();
    QCOMPARE(panel->ShownPicture(), 0);
    QVERIFY(panel->Movie());
    QCOMPARE(panel->Movie()->frameCount(), 2);
    QCOMPARE(panel->Movie()->state(), QMovie::Running);
    QCOMPARE(panel->PictureFrame()->geometry(), QRect(400 - 3 - 10, 25 + (48 - 3) / 2, 3, 3));
  }

  // Every ten seconds the next record; text links replace each other, the
  // same picture is not reloaded, plain-text and unknown kinds show nothing.
  void rotation() {
    DataFolder data;
    FakeClock clock;
    data.Write("Sup/a.png", PngBytes(50, 20));
    StoreList(data, "s|3|" + FormatStamp(clock.Now),
              {TextRecord("First"), PictureRecord("a.png", "/never"), "3\nPlain text\nHint\nhttps://x.example/",
               TextRecord("<b>Second</b>", "javascript:alert(1)"), "7\nunknown"});
    auto panel = Make(data, Settings("/unused"), clock);
    QCOMPARE(AdvertPanel::kRotationMs, 10000);
    panel->SetRotationInterval(30);
    panel->Start();
    QVERIFY(!panel->isHidden());
    QCOMPARE(panel->RotationIndex(), -1);
    QCOMPARE(panel->ShownPicture(), 1);
    QCOMPARE(panel->PictureFrame()->geometry().size(), QSize(52, 22));
    QTRY_COMPARE(panel->RotationIndex(), 3);
    // A target that is not a web address leaves a plain, escaped text.
    QCOMPARE(panel->LinkLabel()->text(), QString("&lt;b&gt;Second&lt;/b&gt;"));
    QCOMPARE(panel->LinkLabel()->toolTip(), QString("<qt>Hint for &lt;b&gt;Second&lt;/b&gt;</qt>"));
    QTRY_COMPARE(panel->RotationIndex(), 0);
    QCOMPARE(panel->LinkLabel()->text(), QString("<a href=\"https://shop.example/\">First</a>"));
    QCOMPARE(panel->ShownPicture(), 1);
    QCOMPARE(server_.Hits("/never"), 0);
  }

  // A placeholder lower than the banner: the picture and the text link sit
  // side by side inside it.
  void lowAreaKeepsEverythingInside() {
    DataFolder data;
    FakeClock clock;
    data.Write("Sup/wide.png", PngBytes(300, 30));
    data.Write("Sup/tall.png", PngBytes(100, 200));
    StoreList(data, "s|3|" + FormatStamp(clock.Now),
              {TextRecord("Text"), PictureRecord("wide.png", "/never"), PictureRecord("tall.png", "/never")});
    auto panel = Make(data, Settings("/unused"), clock);
    panel->setGeometry(0, 0, 468, 60);
    panel->Start();
    QCOMPARE(panel->PictureFrame()->geometry(), QRect(468 - 170 - 10, 10 + 8, 170, 32));
    QVERIFY(panel->LinkLabel()->geometry().right() < panel->PictureFrame()->geometry().left());
    panel->ShowAdvertisement(2);
    QCOMPARE(panel->PictureFrame()->geometry(), QRect(468 - 102 - 10, 10, 102, 48));
    QVERIFY(panel->rect().contains(panel->PictureFrame()->geometry()));
    QVERIFY(panel->rect().contains(panel->LinkLabel()->geometry()));
  }

  void offlineMakesNoRequest() {
    server_.SetBody("/list-offline", ServedList("new", {}));
    server_.SetBody("/offline.png", PngBytes(5, 5));
    DataFolder data;
    FakeClock clock;
    StoreList(data, "s|0|", {PictureRecord("missing.png", "/offline.png")});
    OnlineSettings s = Settings("/list-offline");
    s.Offline = true;
    auto panel = Make(data, s, clock);
    panel->Start();
    panel->ScheduleRefresh();
    panel->ShowAdvertisement(0);
    QTest::qWait(100);
    QCOMPARE(server_.Hits("/list-offline"), 0);
    QCOMPARE(server_.Hits("/offline.png"), 0);
    QCOMPARE(panel->Requests()->RequestsMade(), 0);
  }

  // A "Sup" that is a link to another folder is neither emptied nor filled.
  void linkedAdvertFolderIsLeftAlone() {
    DataFolder data;
    DataFolder elsewhere;
    FakeClock clock;
    elsewhere.Write("precious.txt", "mine");
    QVERIFY(QFile::link(elsewhere.Path().chopped(1), data.File("Sup")));
    server_.SetBody("/list-linked", ServedList("new", {TextRecord("X")}));
    auto panel = Make(data, Settings("/list-linked"), clock);
    panel->Start();
    QVERIFY(!Refresh(*panel));
    QCOMPARE(elsewhere.Tree(), QStringList{"precious.txt"});
  }

 private:
  LoopbackServer server_;
  QWidget banner_;
};

QTEST_MAIN(AdvertPanelTest)
#include "advert_panel_test.moc"
