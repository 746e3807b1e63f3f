// The advertisement list's text: header and records, the refresh rule, what
// of a served list is stored, served picture names, the picture panel's size.
#include <QtTest>

#include "test_support.h"
#include "ui/online/advert_list.h"
#include "ui/online/advert_panel.h"
#include "ui/online/online_text.h"

using namespace lumora::online;
using namespace lumora::online::testing;

// Checks the advertisement list's parsing and decision functions directly, without a panel, a
// server or a file. Qt Test runs each private slot as a test, and a slot with a partner named with
// "_data" runs once per row of that partner's table. Text goes through SplitLines into lines, and
// the parsers turn those into a header and records. The class has no data members, and times come
// from new FakeClock objects, so the tests need no particular order.
class AdvertListTest : public QObject {
  Q_OBJECT

 private slots:
  void header_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("stored");  // "" none
    QTest::newRow("full") << "s7|5|2026-03-10T12:00:00" << "s7" << 5 << "2026-03-10T12:00:00";
    QTest::newRow("interval missing") << "s7" << "s7" << 3 << "";
    // A bad interval falls back to 3 days without spoiling the time field after it.
    QTest::newRow("interval not a number") << "s7|often|2026-03-10T12:00:00" << "s7" << 3 << "2026-03-10T12:00:00";
    // 0 is a real interval and must not be replaced by the default of 3.
    QTest::newRow("interval 0") << "s7|0|" << "s7" << 0 << "";
    QTest::newRow("time unreadable") << "s7|2|soon" << "s7" << 2 << "";
    QTest::newRow("empty") << "" << "" << 3 << "";
  }
  void header() {
    QFETCH(QString, line);
    QFETCH(QString, stamp);
    QFETCH(int, interval);
    QFETCH(QString, stored);
    const AdvertListHeader h = ParseAdvertHeader(line);
    QCOMPARE(h.Stamp, stamp);
    QCOMPARE(h.IntervalDays, interval);
    // An empty "stored" column stands for an invalid time, so a missing and an unreadable time are
    // expected to look the same.
    QCOMPARE(h.Stored.isValid(), !stored.isEmpty());
    if (!stored.isEmpty()) QCOMPARE(h.Stored, ParseStamp(stored));
  }

  void records() {
    // A line holding only "*" opens a record; kind, text, hint and target follow by position.
    // Further lines are dropped, and lines a short record lacks leave their fields empty.
    const QStringList lines = SplitLines(
        "s1|3|2026-03-10T12:00:00\r\n"
        "ignored before the first star\r\n"
        "*\r\n1\r\nVisit us\r\nA hint\r\nhttps://shop.example/\r\nextra line ignored\r\n"
        "*\r\n2\r\nbanner.gif|https://img.example/banner.gif\r\nPicture hint\r\nhttps://target.example/\r\n"
        "*\r\nthree\r\nnot a kind\r\n"
        "*\r\n3\r\nplain\r\n"
        "*\r\n2\r\nno-address.png\r\n");
    const QList<AdvertRecord> r = ParseAdvertRecords(lines);
    QCOMPARE(r.size(), 5);
    QCOMPARE(r[0].Kind, int(akTextLink));
    QCOMPARE(r[0].Text, QString("Visit us"));
    QCOMPARE(r[0].Hint, QString("A hint"));
    QCOMPARE(r[0].Target, QString("https://shop.example/"));
    QCOMPARE(r[1].Kind, int(akPicture));
    // For a picture, the text line is split at the bar into file name and address.
    QCOMPARE(r[1].PictureName, QString("banner.gif"));
    QCOMPARE(r[1].PictureUrl, QString("https://img.example/banner.gif"));
    QCOMPARE(r[1].Hint, QString("Picture hint"));
    // An unreadable kind still yields a record, which is why five are counted and later indexes do
    // not shift.
    QCOMPARE(r[2].Kind, int(akNone));
    QCOMPARE(r[3].Kind, int(akPlainText));
    QCOMPARE(r[3].Text, QString("plain"));
    QCOMPARE(r[3].Target, QString());
    QCOMPARE(r[4].PictureName, QString("no-address.png"));
    QCOMPARE(r[4].PictureUrl, QString());
    // Line 1 is the header even when it reads "*".
    QVERIFY(ParseAdvertRecords(SplitLines("*\n1\nText\n")).isEmpty());
    QVERIFY(ParseAdvertRecords(SplitLines("")).isEmpty());
  }

  void refreshRule_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<bool>("due");
    // The stored time is a new FakeClock's start, and refreshRule() starts its own clock there
    // too, so ageSeconds is exactly the list's age.
    const QString t = FormatStamp(FakeClock().Now);
    QTest::newRow("interval 0 fetches at every start") << "s|0|" + t << qint64(0) << true;
    // One hour short of three days; the next row shows that exactly three days is already due.
    QTest::newRow("within the interval") << "s|3|" + t << qint64(2 * kDay + 23 * 3600) << false;
    QTest::newRow("interval reached") << "s|3|" + t << qint64(3 * kDay) << true;
    QTest::newRow("no stamp") << "|3|" + t << qint64(0) << true;
    QTest::newRow("no stored time") << "s|3" << qint64(0) << true;
    QTest::newRow("default interval") << "s|x|" + t << qint64(2 * kDay) << false;
    // A negative age moves the clock back, leaving the stored time 30 days ahead. Judged by age
    // alone, such a list would count as recent for 33 days.
    QTest::newRow("stored far in the future") << "s|3|" + t << qint64(-30 * kDay) << true;
  }
  void refreshRule() {
    QFETCH(QString, line);
    QFETCH(qint64, ageSeconds);
    QFETCH(bool, due);
    FakeClock clock;
    clock.Advance(ageSeconds);
    QCOMPARE(AdvertRefreshDue(ParseAdvertHeader(line), clock.Now), due);
  }

  void servedList_data() {
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QByteArray>("stored");  // "" not stored
    const QByteArray t = FormatStamp(FakeClock().Now).toUtf8();
    // The accepted text gets the clock's time in its header and loses the "$" line, which only
    // marks a complete transfer.
    QTest::newRow("complete") << QByteArray("s2|3|\n*\n1\nText\nHint\nhttps://a.example/\n$\n") << "s1"
                              << "s2|3|" + t + "\n*\n1\nText\nHint\nhttps://a.example/\n";
    QTest::newRow("line 1 without the bar") << QByteArray("s2|5\r\n$\r\n") << "" << "s2|5|" + t + "\n";
    QTest::newRow("no final $ is ignored") << QByteArray("s2|3|\n*\n1\nText\nHint\nhttps://a.example/\n") << "s1"
                                           << QByteArray();
    QTest::newRow("same stamp is not stored") << QByteArray("s1|3|\n$\n") << "s1" << QByteArray();
    QTest::newRow("empty") << QByteArray() << "s1" << QByteArray();
    QTest::newRow("only $") << QByteArray("$\n") << "s1" << QByteArray();
    QTest::newRow("$ not alone") << QByteArray("s2|3|\n$ \n") << "s1" << QByteArray();
    // The explicit length is needed because the data starts with a zero byte, where a plain C
    // string would end.
    QTest::newRow("garbage") << QByteArray("\x00\x01\xff$", 4) << "s1" << QByteArray();
  }
  void servedList() {
    QFETCH(QByteArray, served);
    QFETCH(QString, current);
    QFETCH(QByteArray, stored);
    const auto text = AcceptServedAdvertList(served, current, FakeClock().Now);
    // Rejection is an empty optional, written in the table as an empty array.
    QCOMPARE(text.has_value(), !stored.isEmpty());
    if (text) QCOMPARE(*text, stored);
  }

  void pictureNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "banner.gif" << true;
    QTest::newRow("chinese") << "广告.png" << true;
    // Two dots are refused only as the whole name, not inside a longer one.
    QTest::newRow("dots inside") << "a..b.png" << true;
    QTest::newRow("parent") << "../../x" << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("absolute") << "/tmp/x.png" << false;
    QTest::newRow("sub folder") << "sub/x.png" << false;
    QTest::newRow("backslash") << "..\\..\\x" << false;
    QTest::newRow("drive") << "C:x.png" << false;
    QTest::newRow("empty") << "" << false;
    // The panel keeps its list as "Ad.his" in the same folder as the pictures, so that name is
    // refused in any letter case.
    QTest::newRow("the list itself") << "ad.HIS" << false;
    QTest::newRow("control character") << "a\nb.png" << false;
    QTest::newRow("too long") << QString(300, 'a') << false;
  }
  void pictureNames() {
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(IsSafePictureName(name), safe);
  }

  void pictureGeometry_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("panel");
    // Banner 400 wide: right edge at 390, the band 25..73.
    QTest::newRow("300 x 30 gets 170 x 32") << QSize(300, 30) << QRect(220, 33, 170, 32);
    // The frame adds one pixel per side, giving 102 x 22. Its left edge is 390 - 102 = 288, and
    // centring in the 48 pixel band gives 25 + (48 - 22) / 2 = 38.
    QTest::newRow("small") << QSize(100, 20) << QRect(288, 38, 102, 22);
    QTest::newRow("just fits") << QSize(168, 46) << QRect(220, 25, 170, 48);
    // With its frame this would need 171 x 49, so the panel stays at the 170 x 48 limit.
    QTest::newRow("one more") << QSize(169, 47) << QRect(220, 25, 170, 48);
    QTest::newRow("large") << QSize(1000, 1000) << QRect(220, 25, 170, 48);
  }
  void pictureGeometry() {
    QFETCH(QSize, picture);
    QFETCH(QRect, panel);
    QCOMPARE(AdvertPictureGeometry(picture, 400), panel);
  }

  void lines_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");
    // A final break ends the last line and does not start an empty one.
    QTest::newRow("final break") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("crlf") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("empty line kept") << QByteArray("a\n\nb\n") << QStringList{"a", "", "b"};
    // The literal is in two parts because a hex escape would otherwise take the "4" as another
    // digit.
    QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF" "4.8\n") << QStringList{"4.8"};
    QTest::newRow("nothing") << QByteArray() << QStringList{};
  }
  void lines() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    QCOMPARE(SplitLines(text), lines);
  }
};

// The moc output is included below because a Q_OBJECT class defined in a .cpp file needs it after
// the class definition.
QTEST_MAIN(AdvertListTest)
#include "advert_list_test.moc"
