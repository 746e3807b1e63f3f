/*
 * Builds the online settings in layers: built-in addresses first, then the ini section if the file
 * loads, then the environment, which can switch requests off but not back on. It also holds the
 * address test that Fetcher applies before a request.
 */
#include "ui/online/online_settings.h"

#include <QFile>

#include "app/settings/inifile.h"

namespace lumora::online {

namespace {

constexpr const char* kSection = "ONLINE";

QUrl ReadUrl(const TIniFile& ini, const char* key, const QUrl& def) {
  const std::string text = ini.ReadString(kSection, key, "");
  if (text.empty()) return def;
  // Strict parsing turns malformed text into an invalid URL, not into the default. IsWebAddress
  // then refuses it, so a mistyped entry stops that request.
  return QUrl(QString::fromStdString(text), QUrl::StrictMode);
}

}  // namespace

OnlineSettings DefaultOnlineSettings() {
  OnlineSettings s;
  s.UpdateUrlEnglish = QUrl(QStringLiteral("https://update.lumora.example/version_en.txt"));
  s.UpdateUrlChinese = QUrl(QStringLiteral("https://update.lumora.example/version_cn.txt"));
  s.AdListUrl = QUrl(QStringLiteral("https://update.lumora.example/ad.txt"));
  return s;
}

bool OfflineByEnvironment() {
  const QByteArray v = qgetenv("LUMORA_OFFLINE");
  return !v.isEmpty() && v != "0";
}

OnlineSettings LoadOnlineSettings(const QString& dataFolder) {
  OnlineSettings s = DefaultOnlineSettings();
  TIniFile ini;
  if (ini.Load(QFile::encodeName(dataFolder + QStringLiteral("Convert.ini")).toStdString())) {
    s.Offline = ini.ReadBool(kSection, "Offline", false);
    s.UpdateUrlEnglish = ReadUrl(ini, "UpdateURL_EN", s.UpdateUrlEnglish);
    s.UpdateUrlChinese = ReadUrl(ini, "UpdateURL_CN", s.UpdateUrlChinese);
    s.AdListUrl = ReadUrl(ini, "AdListURL", s.AdListUrl);
  }
  if (OfflineByEnvironment()) s.Offline = true;
  return s;
}

bool IsWebAddress(const QUrl& url) {
  // A bare "ad.txt" has no scheme and counts as relative; "http:ad.txt" has a scheme but no host.
  // Both are refused.
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace lumora::online
