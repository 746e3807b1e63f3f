// Fuzz target of the served texts of the online services: the update text
// (version and links) and the advertisement list (header, records, what is
// stored, picture names). Built with Qt Core next to the window's code.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QDateTime>

#include "ui/online/advert_list.h"
#include "ui/online/online_settings.h"
#include "ui/online/online_text.h"
#include "ui/online/update_check.h"
#include "ui/online/upgrade_dialog.h"

using namespace lumora::online;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList lines = SplitLines(bytes);
  if (!lines.isEmpty()) {
    IsNewerVersion(lines.first(), QLatin1String(kCurrentVersion));
    for (const UpgradeLink& link : ParseUpgradeLinks(lines))
      if (!IsWebAddress(link.Address)) __builtin_trap();
    const AdvertListHeader header = ParseAdvertHeader(lines.first());
    AdvertRefreshDue(header, QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
    ParseStamp(lines.first());
  }
  for (const AdvertRecord& r : ParseAdvertRecords(lines))
    if (IsSafePictureName(r.PictureName) &&
        (r.PictureName.contains(QLatin1Char('/')) || r.PictureName == QLatin1String("..")))
      __builtin_trap();
  const auto stored = AcceptServedAdvertList(bytes, QStringLiteral("s1"), QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
  if (stored) ParseAdvertRecords(SplitLines(*stored));
  return 0;
}
