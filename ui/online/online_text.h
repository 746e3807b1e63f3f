// Text helpers shared by the online services: served texts split into lines,
// and the date-and-time stamps kept in "Upgrade.his" and "Sup/Ad.his".
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace lumora::online {

// UTF-8 text (a leading byte-order mark dropped) split at "\n" or "\r\n"; a
// final line break ends the last line rather than starting an empty one, so
// "a\nb\n" has two lines and "" none.
QStringList SplitLines(const QByteArray& text);

// A tool tip that shows text from a server as it stands: marked as rich text
// with every character escaped, so markup in it is never interpreted.
QString PlainToolTip(const QString& text);

// Stamps are local date and time as "yyyy-MM-ddTHH:mm:ss".
QString FormatStamp(const QDateTime& when);
// An invalid QDateTime when text is not such a stamp (blanks around it are
// allowed).
QDateTime ParseStamp(const QString& text);
// Whole days between the two times, whichever comes first; the fraction of a
// day is dropped.
qint64 WholeDaysBetween(const QDateTime& a, const QDateTime& b);

}  // namespace lumora::online
