/*
 * Answers HTTP requests from a table of routes keyed by path, over plain TCP or TLS, on the event
 * loop of the thread that owns the server. Accept takes each connection and passes its incoming
 * data to Serve, which collects the header, counts the request and writes the route's answer.
 * Endless answers go on in Pump, called again whenever the socket has written something. Counts
 * last as long as the server, and setting a route again replaces it without resetting them.
 */
#include "loopback_server.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>

namespace lumora::online::testing {

namespace {

constexpr qint64 kChunk = 64 * 1024;

QByteArray ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

LoopbackServer::LoopbackServer(QObject* parent, const QSslConfiguration* tls) : QObject(parent), tls_(tls) {
  if (tls) {
    auto* ssl = new QSslServer(this);
    ssl->setSslConfiguration(*tls);
    server_ = ssl;
  } else {
    server_ = new QTcpServer(this);
  }
  // For a TLS server this signal comes once the handshake is done, whereas newConnection comes
  // before it, so Serve only ever sees decrypted data.
  connect(server_, &QTcpServer::pendingConnectionAvailable, this, &LoopbackServer::Accept);
  // Port 0 lets the system choose a free port, which Url reads back; test programs can thus run
  // side by side.
  server_->listen(QHostAddress::LocalHost, 0);
}

LoopbackServer::~LoopbackServer() { server_->close(); }

QUrl LoopbackServer::Url(const QString& path) const {
  return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                  .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
                  .arg(server_->serverPort())
                  .arg(path));
}

void LoopbackServer::SetRedirect(const QString& path, const QByteArray& location) {
  Route r;
  r.Status = 302;
  r.Location = location;
  routes_[path] = r;
}

void LoopbackServer::SetBody(const QString& path, const QByteArray& body, int status) {
  Route r;
  r.Body = body;
  r.Status = status;
  routes_[path] = r;
}

void LoopbackServer::SetMode(const QString& path, Mode mode, qint64 announcedLength) {
  Route r;
  r.Kind = mode;
  r.AnnouncedLength = announcedLength;
  routes_[path] = r;
}

void LoopbackServer::Accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
  }
}

void LoopbackServer::Serve(QTcpSocket* socket) {
  // Each connection gets one answer. Anything that arrives after it is read and dropped.
  if (socket->property("served").toBool()) {
    socket->readAll();
    return;
  }
  // A header may arrive in several pieces, so the bytes are kept on the socket until the blank
  // line that ends it is seen.
  QByteArray request = socket->property("request").toByteArray() + socket->readAll();
  socket->setProperty("request", request);
  if (!request.contains("\r\n\r\n")) return;
  socket->setProperty("served", true);

  // "GET /text HTTP/1.1" splits into three words, and the second is the path. A query string stays
  // part of it.
  const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
  const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QString();
  // Counting comes before the route lookup, so requests answered with 404 count as well.
  ++total_;
  ++hits_[path];

  if (!routes_.contains(path)) {
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    return;
  }
  const Route route = routes_.value(path);
  switch (route.Kind) {
    case Mode::Body: {
      QByteArray head = "HTTP/1.1 " + QByteArray::number(route.Status) + ' ' + ReasonPhrase(route.Status) + "\r\n";
      head += "Content-Type: " + route.ContentType + "\r\n";
      if (!route.Location.isEmpty()) head += "Location: " + route.Location + "\r\n";
      head += "Content-Length: " + QByteArray::number(route.Body.size()) + "\r\nConnection: close\r\n\r\n";
      socket->write(head + route.Body);
      sent_[path] += route.Body.size();
      // Data still queued is sent before the connection closes.
      socket->disconnectFromHost();
      break;
    }
    case Mode::Silent:
      break;
    case Mode::Garbage:
    {
      static const char kGarbage[] = "\x00\xff\x13garbage\x7f\x80 not http at all\r\n\r\n\x01\x02";
      // The length is given explicitly because the data starts with a zero byte; the - 1 leaves
      // out the literal's terminator.
      socket->write(kGarbage, sizeof kGarbage - 1);
    }
      socket->disconnectFromHost();
      break;
    case Mode::Endless: {
      QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
      if (route.AnnouncedLength >= 0) head += "Content-Length: " + QByteArray::number(route.AnnouncedLength) + "\r\n";
      head += "Connection: close\r\n\r\n";
      socket->write(head);
      const qint64 limit = route.AnnouncedLength >= 0 ? route.AnnouncedLength : (qint64(1) << 40);
      connect(socket, &QTcpSocket::bytesWritten, this, [this, socket, path, limit] { Pump(socket, path, limit); });
      Pump(socket, path, limit);
      break;
    }
  }
}

void LoopbackServer::Pump(QTcpSocket* socket, const QString& path, qint64 limit) {
  static const QByteArray chunk(kChunk, 'G');
  // Stopping at 256 KiB queued keeps memory bounded and ties the sending to the client's reading
  // speed.
  while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * kChunk &&
         sent_.value(path) < limit) {
    // The last piece is shortened to meet the limit: for 100000 bytes, 65536 and then 34464.
    const qint64 n = qMin<qint64>(kChunk, limit - sent_.value(path));
    socket->write(chunk.constData(), n);
    sent_[path] += n;
  }
  if (sent_.value(path) >= limit) socket->disconnectFromHost();
}

}  // namespace lumora::online::testing
