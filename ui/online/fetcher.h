// HTTP GET into memory for the online services, with the limits every
// download of outside data needs: only http and https addresses, a size cap
// (a body announced or grown beyond it is given up), an overall time limit,
// at most a few redirects and never from https to http, and certificate
// checks left on. Replies are handled on the thread that owns the fetcher
// (the window's), so results can touch widgets directly.
//
// With OnlineSettings::Offline set no request is ever made: Get refuses.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>

#include "ui/online/online_settings.h"

class QNetworkAccessManager;

namespace lumora::online {

class Fetcher : public QObject {
  Q_OBJECT

 public:
  // ok is false on any network error, HTTP status other than 2xx, cap or
  // time limit; body is then empty.
  using Done = std::function<void(bool ok, const QByteArray& body)>;

  explicit Fetcher(const OnlineSettings& settings, QObject* parent = nullptr);

  // Starts a GET of url keeping at most maxBytes. done runs once, later, on
  // this object's thread, unless context is destroyed first. Returns false,
  // and never calls done, when no request was made (offline, or not a web
  // address).
  bool Get(const QUrl& url, qint64 maxBytes, QObject* context, Done done);

  int RequestsMade() const { return requests_; }
  const OnlineSettings& Settings() const { return settings_; }

 private:
  OnlineSettings settings_;
  QNetworkAccessManager* manager_;
  int requests_ = 0;
};

}  // namespace lumora::online
