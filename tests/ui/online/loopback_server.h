// A small HTTP/1.1 server on 127.0.0.1 for the online-service tests. Each
// path answers in one of a few ways: a body with a status, silence (the
// connection stays open and nothing is ever sent), an endless body (with or
// without a huge announced length, sent as fast as the client reads), or
// bytes that are not HTTP at all. It counts the requests per path.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QSslConfiguration;
class QTcpSocket;

namespace lumora::online::testing {

class LoopbackServer : public QObject {
  Q_OBJECT

 public:
  enum class Mode { Body, Silent, Endless, Garbage };
  struct Route {
    Mode Kind = Mode::Body;
    int Status = 200;
    QByteArray Body;
    QByteArray ContentType = "text/plain; charset=utf-8";
    qint64 AnnouncedLength = -1;  // Endless: the Content-Length sent, -1 none
    QByteArray Location;          // Body: a Location header when not empty
  };

  // With tls, an https server presenting that configuration's certificate.
  explicit LoopbackServer(QObject* parent = nullptr, const QSslConfiguration* tls = nullptr);
  ~LoopbackServer() override;

  bool Listening() const { return server_->isListening(); }
  QUrl Url(const QString& path) const;

  void SetRoute(const QString& path, const Route& route) { routes_[path] = route; }
  void SetBody(const QString& path, const QByteArray& body, int status = 200);
  void SetRedirect(const QString& path, const QByteArray& location);
  void SetMode(const QString& path, Mode mode, qint64 announcedLength = -1);

  int Hits(const QString& path) const { return hits_.value(path); }
  int TotalRequests() const { return total_; }
  qint64 BytesSent(const QString& path) const { return sent_.value(path); }

 private:
  void Accept();
  void Serve(QTcpSocket* socket);
  void Pump(QTcpSocket* socket, const QString& path, qint64 limit);

  QTcpServer* server_;
  bool tls_ = false;
  QHash<QString, Route> routes_;
  QHash<QString, int> hits_;
  QHash<QString, qint64> sent_;
  int total_ = 0;
};

}  // namespace lumora::online::testing
