// The advertisement list "Sup/Ad.his" and the served list it is made from.
//
// Line 1: the list's stamp, "|", the refresh interval in days, "|", the time
// the list was stored. Then records: a line "*" starts one, and the next four
// lines are its kind (1 text link, 2 picture, 3 plain text; anything that is
// not a number counts as 0), its content (the text, or for a picture its
// file name, "|", its download address), its hint and its target address.
// Further lines of a record and lines before the first "*" are ignored. The
// served list ends with a line "$", which marks it complete.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace lumora::online {

inline constexpr const char* kAdvertFolderName = "Sup/";
inline constexpr const char* kAdvertListFileName = "Ad.his";

enum AdvertKind : int { akNone = 0, akTextLink = 1, akPicture = 2, akPlainText = 3 };

struct AdvertRecord {
  int Kind = akNone;
  QString Text;         // kinds 1 and 3
  QString PictureName;  // kind 2: the file's name inside "Sup/"
  QString PictureUrl;   // kind 2: where the file comes from
  QString Hint;
  QString Target;
};

struct AdvertListHeader {
  QString Stamp;
  int IntervalDays = 3;  // 3 when missing or not a number
  QDateTime Stored;      // invalid when missing
};

AdvertListHeader ParseAdvertHeader(const QString& line1);
QList<AdvertRecord> ParseAdvertRecords(const QStringList& lines);

// Whether the stored list is due for a refresh at now: always without a
// stamp or a stored time; otherwise once the whole days since it was stored
// reach the interval.
bool AdvertRefreshDue(const AdvertListHeader& header, const QDateTime& now);

// A served list turned into the text to store: empty (keep the old list)
// unless the list is not empty, ends with "$" and its stamp differs from
// currentStamp. The "$" line is dropped and line 1 gets "|" (when it lacks
// one at its end) and the stamp of now.
std::optional<QByteArray> AcceptServedAdvertList(const QByteArray& served, const QString& currentStamp,
                                                 const QDateTime& now);

// Whether a served picture name can be a file directly inside "Sup/": a bare
// name, no folder part, no "." or "..", no control characters, not the list
// file itself and not too long.
bool IsSafePictureName(const QString& name);

}  // namespace lumora::online
