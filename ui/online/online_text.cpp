/*
 * Turns served or stored bytes into lines and time stamps into text and back, and counts the days
 * between two stamps.
 */
#include "ui/online/online_text.h"

#include <QtGlobal>

namespace lumora::online {

QStringList SplitLines(const QByteArray& text) {
  QByteArray bytes = text;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  // Only one empty entry is dropped, so a blank last line survives: "a\n\n" gives "a" and an empty
  // line.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString& line : lines)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  return lines;
}

QString PlainToolTip(const QString& text) {
  return text.isEmpty() ? QString() : QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

QString FormatStamp(const QDateTime& when) {
  return when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QDateTime ParseStamp(const QString& text) {
  QDateTime t = QDateTime::fromString(text.trimmed(), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  return t.isValid() ? t : QDateTime();
}

qint64 WholeDaysBetween(const QDateTime& a, const QDateTime& b) {
  // Integer division drops the part day: 7 days and 23 hours count as 7.
  return qAbs(a.secsTo(b)) / (24 * 60 * 60);
}

}  // namespace lumora::online
