/*
 * Runs an HTTP GET and collects the body in memory, ending in one callback. Get refuses unusable
 * input up front, then hangs a deadline timer and handlers for headers, data and completion on the
 * reply, all working on one shared state. Whichever limit trips first marks that state failed and
 * aborts; the finished handler alone judges the outcome, calls done and disposes of the reply.
 */
#include "ui/online/fetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace lumora::online {

namespace {

constexpr int kMaxRedirects = 3;

}  // namespace

Fetcher::Fetcher(const OnlineSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), manager_(new QNetworkAccessManager(this)) {
  manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

bool Fetcher::Get(const QUrl& url, qint64 maxBytes, QObject* context, Done done) {
  if (settings_.Offline || !IsWebAddress(url) || maxBytes <= 0) return false;

  QNetworkRequest request(url);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  request.setTransferTimeout(settings_.TimeoutMs);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Compressed bodies would let a small transfer grow past the cap in memory.
  request.setRawHeader("Accept-Encoding", "identity");
  QNetworkReply* reply = manager_->get(request);
  ++requests_;

  struct State {
    QByteArray body;
    bool failed = false;
    bool finished = false;
  };
  auto state = std::make_shared<State>();
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;

  // The failed flag is set before abort because abort makes the reply emit finished, whose handler
  // reads it. The finished check keeps a late timer from aborting a completed reply.
  auto giveUp = [reply, state] {
    if (state->finished) return;
    state->failed = true;
    state->body.clear();
    reply->abort();
  };
  // Inactivity is covered by the transfer timeout; this bounds a server that
  // drips bytes slowly forever.
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, reply, giveUp);
  deadline->start(settings_.TimeoutMs);

  connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, giveUp] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBytes) giveUp();
  });
  connect(reply, &QNetworkReply::readyRead, reply, [reply, state, maxBytes, giveUp] {
    if (state->failed) return;
    // One byte past the cap is enough to tell a full body from an oversized one: with a cap of 10
    // and 8 bytes held, at most 3 are read, and 11 held means giving up.
    const QByteArray chunk = reply->read(maxBytes + 1 - state->body.size());
    state->body.append(chunk);
    if (state->body.size() > maxBytes || reply->bytesAvailable() > 0) giveUp();
  });
  connect(reply, &QNetworkReply::finished, this, [reply, state, maxBytes, guard, hasContext, done] {
    state->finished = true;
    reply->deleteLater();
    if (!state->failed && reply->error() == QNetworkReply::NoError) {
      const QByteArray rest = reply->read(maxBytes + 1 - state->body.size());
      state->body.append(rest);
      if (state->body.size() > maxBytes || reply->bytesAvailable() > 0) state->failed = true;
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (status < 200 || status > 299) state->failed = true;
    } else {
      state->failed = true;
    }
    // The guard turns null when context is destroyed. hasContext tells that case from a caller who
    // passed no context, whose callback still runs.
    if (hasContext && !guard) return;
    if (state->failed) state->body.clear();
    done(!state->failed, state->body);
  });
  return true;
}

}  // namespace lumora::online
