#include "ui/online/advert_list.h"

#include "ui/online/online_text.h"

namespace lumora::online {

namespace {

constexpr int kDefaultIntervalDays = 3;
constexpr int kMaxPictureNameBytes = 255;

}  // namespace

AdvertListHeader ParseAdvertHeader(const QString& line1) {
  AdvertListHeader header;
  const QStringList parts = line1.split(QLatin1Char('|'));
  header.Stamp = parts.value(0);
  bool ok = false;
  const int interval = parts.value(1).trimmed().toInt(&ok);
  header.IntervalDays = ok ? interval : kDefaultIntervalDays;
  // Joins everything after the second bar again, so a time text that holds a bar reaches
  // ParseStamp whole.
  if (parts.size() > 2) header.Stored = ParseStamp(parts.mid(2).join(QLatin1Char('|')));
  return header;
}

QList<AdvertRecord> ParseAdvertRecords(const QStringList& lines) {
  QList<AdvertRecord> records;
  int field = -1;  // the line within the current record, -1 before the first "*"
  for (int i = 1; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (line == QLatin1String("*")) {
      records.append(AdvertRecord());
      field = 0;
      continue;
    }
    if (field < 0) continue;
    AdvertRecord& r = records.last();
    switch (field) {
      case 0: {
        bool ok = false;
        r.Kind = line.trimmed().toInt(&ok);
        if (!ok) r.Kind = akNone;
        break;
      }
      case 1:
        // Relies on the kind line having been read just before; it decides how the content line is
        // split.
        if (r.Kind == akPicture) {
          const int bar = line.indexOf(QLatin1Char('|'));
          r.PictureName = bar < 0 ? line : line.left(bar);
          r.PictureUrl = bar < 0 ? QString() : line.mid(bar + 1);
        } else {
          r.Text = line;
        }
        break;
      case 2:
        r.Hint = line;
        break;
      case 3:
        r.Target = line;
        break;
      default:
        break;
    }
    // Each line after "*" moves on one field, so a record cut short keeps defaults for the rest:
    // "*", "1", "Hello" gives a text link without hint or target.
    ++field;
  }
  return records;
}

bool AdvertRefreshDue(const AdvertListHeader& header, const QDateTime& now) {
  if (header.Stamp.isEmpty() || !header.Stored.isValid()) return true;
  return WholeDaysBetween(header.Stored, now) >= header.IntervalDays;
}

std::optional<QByteArray> AcceptServedAdvertList(const QByteArray& served, const QString& currentStamp,
                                                 const QDateTime& now) {
  QStringList lines = SplitLines(served);
  if (lines.isEmpty() || lines.last() != QLatin1String("$")) return std::nullopt;
  const QString stamp = lines.first().section(QLatin1Char('|'), 0, 0);
  if (stamp == currentStamp) return std::nullopt;
  lines.removeLast();
  // A list of "$" alone is empty once its end mark is gone, and first() below needs a line.
  if (lines.isEmpty()) return std::nullopt;
  // "A|5" and "A|5|" both become "A|5|" followed by the time.
  if (!lines.first().endsWith(QLatin1Char('|'))) lines.first().append(QLatin1Char('|'));
  lines.first().append(FormatStamp(now));
  return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

bool IsSafePictureName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  // Counts UTF-8 bytes, not characters: 200 two-byte letters make 400 and are refused.
  if (name.toUtf8().size() > kMaxPictureNameBytes) return false;
  // Ignores case because "ad.HIS" names the list file itself on some file systems.
  if (name.compare(QLatin1String(kAdvertListFileName), Qt::CaseInsensitive) == 0) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) return false;
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  }
  return true;
}

}  // namespace lumora::online
