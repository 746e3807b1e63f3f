// Where the online services go and whether they may go at all.
//
// The server addresses live in the section "ONLINE" of the data folder's
// Convert.ini ("UpdateURL_EN", "UpdateURL_CN", "AdListURL", "Offline"); keys
// that are missing keep the defaults below. The environment variable
// LUMORA_OFFLINE (any value but "" and "0") turns every online request off
// whatever the file says. Only http and https addresses are ever requested;
// https requests verify the server's certificate.
#pragma once

#include <QString>
#include <QUrl>

namespace lumora::online {

// The program's own version, which the update check compares against.
inline constexpr const char* kCurrentVersion = "4.7.6";

struct OnlineSettings {
  bool Offline = false;           // no request at all when set
  QUrl UpdateUrlEnglish;          // update text for the English interface
  QUrl UpdateUrlChinese;          // update text for the Chinese interface
  QUrl AdListUrl;                 // advertisement list (Chinese interface only)
  int TimeoutMs = 15000;          // a request taking longer is given up
  qint64 MaxTextBytes = 256 * 1024;        // update text and advertisement list
  qint64 MaxPictureBytes = 2 * 1024 * 1024;  // one advertisement picture
};

// The built-in addresses, online.
OnlineSettings DefaultOnlineSettings();
// Convert.ini's "ONLINE" section over the defaults, then LUMORA_OFFLINE.
// dataFolder ends with "/".
OnlineSettings LoadOnlineSettings(const QString& dataFolder);
// Whether LUMORA_OFFLINE asks for no online requests.
bool OfflineByEnvironment();
// An address the services may request or open: absolute http or https with a
// host.
bool IsWebAddress(const QUrl& url);

}  // namespace lumora::online
