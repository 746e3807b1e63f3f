// The GET underneath both online services: bodies, failures, the size cap,
// the time limit, refused addresses and the offline switch.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <optional>

#include "loopback_server.h"
#include "test_support.h"
#include "ui/online/fetcher.h"

using namespace lumora::online;
using namespace lumora::online::testing;

namespace {

struct Outcome {
  bool Ok = false;
  QByteArray Body;
};

// The default 5 s limit is shorter than the 10 s that Fetch waits by default, so a stuck request
// is ended by the fetcher before the helper gives up on it.
OnlineSettings LoopbackSettings(int timeoutMs = 5000) {
  OnlineSettings s;
  s.TimeoutMs = timeoutMs;
  return s;
}

}  // namespace

class FetcherTest : public QObject {
  Q_OBJECT

 private:
  // Runs one GET to completion (or gives up after waitMs).
  std::optional<Outcome> Fetch(Fetcher& fetcher, const QUrl& url, qint64 cap, int waitMs = 10000) {
    // Three results must stay apart. A refused address gives no value, because Get returned false
    // and started nothing. A finished request gives what the callback received. A request still
    // running after waitMs gives a failure whose body is "not finished", so a test that also
    // checks for an empty body does not mistake a hang for a proper failure.
    std::optional<Outcome> result;
    if (!fetcher.Get(url, cap, this, [&result](bool ok, const QByteArray& body) { result = Outcome{ok, body}; }))
      return std::nullopt;
    QElapsedTimer clock;
    // qWait keeps the event loop running between checks. The loopback server lives in this same
    // thread, so a blocking wait here would stop it from ever answering.
    clock.start();
    while (!result && clock.elapsed() < waitMs) QTest::qWait(10);
    if (!result) return Outcome{false, "not finished"};
    return result;
  }

 private slots:
  void initTestCase() {
    // A proxy configured on the machine could otherwise take the requests meant for 127.0.0.1.
    UseNoProxy();
    QVERIFY(server_.Listening());
  }

  void bodyArrives() {
    // The mixed-in CRLF pairs show that the body reaches the callback byte for byte, with no
    // trimming or line-end conversion.
    server_.SetBody("/text", "4.8\r\nlink\r\n");
    Fetcher fetcher(LoopbackSettings());
    const auto r = Fetch(fetcher, server_.Url("/text"), 1024);
    QVERIFY(r);
    QVERIFY(r->Ok);
    QCOMPARE(r->Body, QByteArray("4.8\r\nlink\r\n"));
    QCOMPARE(fetcher.RequestsMade(), 1);
  }

  void failures_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");  // -1 body with a status
    QTest::addColumn<int>("status");
    QTest::newRow("not found") << "/missing" << -1 << 404;
    QTest::newRow("server error") << "/e500" << -1 << 500;
    QTest::newRow("not HTTP") << "/garbage" << int(LoopbackServer::Mode::Garbage) << 0;
  }
  void failures() {
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(int, status);
    // "/missing" gets no route, so the server's own 404 with an empty body answers it. "/e500"
    // does carry the text "error page", which makes the empty-body check below meaningful: the
    // text of an error answer must not reach the callback.
    if (mode < 0 && status != 404) server_.SetBody(path, "error page", status);
    if (mode >= 0) server_.SetMode(path, LoopbackServer::Mode(mode));
    Fetcher fetcher(LoopbackSettings());
    const auto r = Fetch(fetcher, server_.Url(path), 1024);
    QVERIFY(r);
    QVERIFY(!r->Ok);
    // This also rules out the helper's "not finished" result, which is a failure with a body.
    QVERIFY(r->Body.isEmpty());
  }

  void bodyAtTheCapIsKeptOneMoreIsNot() {
    // The cap is inclusive: with a cap of 1000, a body of 1000 bytes succeeds and one of 1001
    // fails as a whole instead of being cut short.
    server_.SetBody("/exact", QByteArray(1000, 'x'));
    server_.SetBody("/over", QByteArray(1001, 'x'));
    Fetcher fetcher(LoopbackSettings());
    const auto exact = Fetch(fetcher, server_.Url("/exact"), 1000);
    QVERIFY(exact && exact->Ok);
    QCOMPARE(exact->Body.size(), 1000);
    const auto over = Fetch(fetcher, server_.Url("/over"), 1000);
    QVERIFY(over && !over->Ok);
  }

  // A body announced as 1 GB, and one that streams without a length, are
  // both given up near the cap instead of being read whole.
  void hugeBodiesAreCutAtTheCap_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("announced");
    QTest::newRow("1 GB announced") << "/gigabyte" << (qint64(1) << 30);
    QTest::newRow("endless, no length") << "/endless" << qint64(-1);
  }
  void hugeBodiesAreCutAtTheCap() {
    QFETCH(QString, path);
    QFETCH(qint64, announced);
    server_.SetMode(path, LoopbackServer::Mode::Endless, announced);
    Fetcher fetcher(LoopbackSettings());
    // The cap is 2 MiB, so the bound checked at the end is 64 * 2 = 128 MiB, an eighth of the
    // announced 1 GiB. It is loose because BytesSent counts what the server has queued on its
    // socket, which runs ahead of what the fetcher has read.
    const qint64 cap = 2 * 1024 * 1024;
    const auto r = Fetch(fetcher, server_.Url(path), cap, 20000);
    QVERIFY(r);
    QVERIFY(!r->Ok);
    QVERIFY(r->Body.isEmpty());
    QVERIFY2(server_.BytesSent(path) < 64 * cap, qPrintable(QString::number(server_.BytesSent(path))));
  }

  // A server that accepts and never answers: the request ends at the time
  // limit, and the event loop runs all the while.
  void silentServerTimesOut() {
    server_.SetMode("/silent", LoopbackServer::Mode::Silent);
    Fetcher fetcher(LoopbackSettings(400));
    int ticks = 0;
    // The ticks are counted by a timer in this thread, so they advance only while the event loop
    // runs. A Get that blocked until its time limit would leave the count near zero.
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(20);
    QElapsedTimer clock;
    clock.start();
    const auto r = Fetch(fetcher, server_.Url("/silent"), 1024, 10000);
    QVERIFY(r);
    QVERIFY(!r->Ok);
    // The limit is 400 ms; accepting 300 leaves room for coarse timers. The upper bound of 5000
    // stays below the 10 s wait of Fetch, so it shows that the request ended by its own limit. In
    // 400 ms the 20 ms timer can fire about 20 times, and 5 are enough on a slow machine.
    QVERIFY(clock.elapsed() >= 300);
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(ticks >= 5);
  }

  void redirects() {
    server_.SetBody("/redirect-target", "moved here");
    server_.SetRedirect("/redirect-ok", server_.Url("/redirect-target").toEncoded());
    // A redirect must not lead from the web to a local file, so following this one has to end in
    // failure.
    server_.SetRedirect("/redirect-file", "file:///etc/passwd");
    server_.SetRedirect("/redirect-loop", server_.Url("/redirect-loop").toEncoded());
    Fetcher fetcher(LoopbackSettings());
    const auto ok = Fetch(fetcher, server_.Url("/redirect-ok"), 1024);
    QVERIFY(ok && ok->Ok);
    QCOMPARE(ok->Body, QByteArray("moved here"));
    const auto file = Fetch(fetcher, server_.Url("/redirect-file"), 1024);
    QVERIFY(file && !file->Ok);
    const auto loop = Fetch(fetcher, server_.Url("/redirect-loop"), 1024);
    QVERIFY(loop && !loop->Ok);
    // The loop must be broken by a redirect limit and not by the timeout: the first request plus
    // at most three repeats may reach the server.
    QVERIFY(server_.Hits("/redirect-loop") <= 4);
  }

  // An https address is fetched only from a server whose certificate the
  // system trusts: a self-signed one is refused until it is made trusted,
  // and a redirect from https down to http is refused.
  void httpsChecksTheCertificate() {
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty()) QSKIP("openssl is not installed");
    QTemporaryDir dir;
    QProcess make;
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out",
                         dir.filePath("cert.pem")});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
    QFile certFile(dir.filePath("cert.pem"));
    QFile keyFile(dir.filePath("key.pem"));
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate cert(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    QVERIFY(!cert.isNull() && !key.isNull());

    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(cert);
    serverTls.setPrivateKey(key);
    // The server does not ask the client for a certificate; only the client's check of the server
    // is under test.
    serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    LoopbackServer https(nullptr, &serverTls);
    QVERIFY(https.Listening());
    QVERIFY(https.Url("/v").scheme() == "https");
    https.SetBody("/v", "4.8\n");
    server_.SetBody("/plain", "downgraded");
    https.SetRedirect("/down", server_.Url("/plain").toEncoded());

    {
      Fetcher fetcher(LoopbackSettings());
      const auto r = Fetch(fetcher, https.Url("/v"), 1024);
      QVERIFY(r && !r->Ok);
      // No hit means the connection was dropped during the handshake, before any HTTP request was
      // sent.
      QCOMPARE(https.Hits("/v"), 0);
    }
    // The default TLS configuration is shared by the whole process, so the old one is kept and put
    // back at the end. Otherwise the test certificate would stay trusted for the tests that
    // follow.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(cert);
    QSslConfiguration::setDefaultConfiguration(trusting);
    {
      Fetcher fetcher(LoopbackSettings());
      const auto r = Fetch(fetcher, https.Url("/v"), 1024);
      QVERIFY(r && r->Ok);
      QCOMPARE(r->Body, QByteArray("4.8\n"));
      const auto down = Fetch(fetcher, https.Url("/down"), 1024);
      QVERIFY(down && !down->Ok);
      // The plain address must never be asked at all; fetching it and then discarding the answer
      // would not be enough.
      QCOMPARE(server_.Hits("/plain"), 0);
    }
    QSslConfiguration::setDefaultConfiguration(saved);
  }

  void refusedAddressesMakeNoRequest_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("ftp") << "ftp://127.0.0.1/x";
    QTest::newRow("relative") << "update.txt";
    QTest::newRow("empty") << "";
    QTest::newRow("data") << "data:text/plain,4.8";
  }
  void refusedAddressesMakeNoRequest() {
    QFETCH(QString, address);
    Fetcher fetcher(LoopbackSettings());
    bool called = false;
    // A refusal is reported by the return value alone. The short wait afterwards gives a callback
    // that was merely queued the chance to show up and fail the test.
    QVERIFY(!fetcher.Get(QUrl(address), 1024, this, [&called](bool, const QByteArray&) { called = true; }));
    QTest::qWait(50);
    QVERIFY(!called);
    QCOMPARE(fetcher.RequestsMade(), 0);
  }

  void offlineMakesNoRequest() {
    server_.SetBody("/offline", "4.8\n");
    OnlineSettings s = LoopbackSettings();
    s.Offline = true;
    Fetcher fetcher(s);
    // The server is shared by the tests and its total keeps growing, so the check compares against
    // the count just before instead of zero.
    const int before = server_.TotalRequests();
    QVERIFY(!fetcher.Get(server_.Url("/offline"), 1024, this, [](bool, const QByteArray&) {}));
    QTest::qWait(100);
    QCOMPARE(server_.TotalRequests(), before);
  }

  // A callback whose context is gone is not called.
  void contextDestroyedBeforeTheAnswer() {
    server_.SetBody("/late", "x");
    Fetcher fetcher(LoopbackSettings());
    auto* context = new QObject;
    bool called = false;
    QVERIFY(fetcher.Get(server_.Url("/late"), 1024, context, [&called](bool, const QByteArray&) { called = true; }));
    // The context goes before the event loop has run again, so the answer cannot have been
    // delivered yet. The hit count then proves that the request still went out, and the extra 100
    // ms leaves time for its answer to come back.
    delete context;
    QTRY_COMPARE(server_.Hits("/late"), 1);
    QTest::qWait(100);
    QVERIFY(!called);
  }

  void settingsFromTheIniAndTheEnvironment() {
    DataFolder data;
    data.Write("Convert.ini",
               "[CONVERT]\nType=3\n[ONLINE]\nUpdateURL_EN=http://127.0.0.1:9/en.txt\n"
               "AdListURL=https://ads.example/list\nOffline=0\n");
    qputenv("LUMORA_OFFLINE", "");
    OnlineSettings s = LoadOnlineSettings(data.Path());
    QVERIFY(!s.Offline);
    QCOMPARE(s.UpdateUrlEnglish, QUrl("http://127.0.0.1:9/en.txt"));
    // A key absent from the file keeps its built-in default, while the keys present replace
    // theirs.
    QCOMPARE(s.UpdateUrlChinese, DefaultOnlineSettings().UpdateUrlChinese);
    QCOMPARE(s.AdListUrl, QUrl("https://ads.example/list"));
    // The variable set to 1 wins over Offline=0 in the file; set to 0 it leaves the requests on.
    qputenv("LUMORA_OFFLINE", "1");
    QVERIFY(LoadOnlineSettings(data.Path()).Offline);
    qputenv("LUMORA_OFFLINE", "0");
    QVERIFY(!LoadOnlineSettings(data.Path()).Offline);
    // With the variable removed, the file alone decides. Write replaces the whole file, so the
    // addresses written earlier are gone too.
    qunsetenv("LUMORA_OFFLINE");
    data.Write("Convert.ini", "[ONLINE]\nOffline=1\n");
    QVERIFY(LoadOnlineSettings(data.Path()).Offline);
    // No file at all: the defaults, online.
    DataFolder empty;
    QVERIFY(!LoadOnlineSettings(empty.Path()).Offline);
    QVERIFY(IsWebAddress(LoadOnlineSettings(empty.Path()).UpdateUrlEnglish));
  }

 private:
  // One server serves every test function, and its routes and counts are not reset between them.
  // Each test therefore uses paths of its own; reusing one would mix up the hit counts.
  LoopbackServer server_;
};

QTEST_MAIN(FetcherTest)
#include "fetcher_test.moc"
