#include "platform/net/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <coroutine>

#include "platform/async/timer.h"

namespace kv::net {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

struct HttpClient::Exchange {
  QPointer<QNetworkReply> reply;
  std::unique_ptr<Timer> deadline;
  std::unique_ptr<Timer> overall;
  std::function<void(const QByteArray&)> sink;
  qint64 maxBodyBytes = -1;
  qint64 bodyTimeoutMs = 0;
  qint64 received = 0;
  bool headSeen = false;
  bool done = false;
  std::exception_ptr error;
  HttpResponse response;
  std::coroutine_handle<> waiter;

  void finish(std::exception_ptr failure) {
    if (done) return;
    done = true;
    error = std::move(failure);
    deadline.reset();
    overall.reset();
    if (reply) {
      QNetworkReply* r = reply;
      reply = nullptr;
      QObject::disconnect(r, nullptr, nullptr, nullptr);
      if (r->isRunning()) r->abort();
      r->deleteLater();
    }
    // The caller goes on from the event loop, never from inside the reply's own signal.
    if (waiter) {
      QTimer::singleShot(0, [handle = std::exchange(waiter, {})] { handle.resume(); });
    }
  }

  void fail(HttpFailure failure, const char* what) {
    finish(std::make_exception_ptr(HttpClientException(failure, what)));
  }

  void takeHead(TimerFactory& timers) {
    if (headSeen || !reply) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    headSeen = true;
    response.status = status.toInt();
    for (const auto& [key, value] : reply->rawHeaderPairs()) response.headers.append({key, value});
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (maxBodyBytes >= 0 && length.isValid() && length.toLongLong() > maxBodyBytes) {
      fail(HttpFailure::tooLarge, "The announced body is larger than allowed");
      return;
    }
    deadline = timers.startSingleShot(bodyTimeoutMs, [this] { fail(HttpFailure::timeout, "The body timed out"); });
  }

  void takeChunk() {
    if (done || !reply) return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty()) return;
    received += chunk.size();
    if (maxBodyBytes >= 0 && received > maxBodyBytes) {
      fail(HttpFailure::tooLarge, "The body is larger than allowed");
      return;
    }
    if (!sink) {
      response.body += chunk;
      return;
    }
    try {
      sink(chunk);
    } catch (...) {
      finish(std::current_exception());
    }
  }
};

namespace {

struct ExchangeAwaiter {
  std::shared_ptr<HttpClient::Exchange> exchange;
  bool await_ready() const { return exchange->done; }
  void await_suspend(std::coroutine_handle<> handle) { exchange->waiter = handle; }
  void await_resume() const {}
};

}  // namespace

HttpClient::HttpClient(TimerFactory& timers)
    : timers_(timers), manager_(std::make_unique<QNetworkAccessManager>()) {
  manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() { abortAll(); }

int HttpClient::pendingCount() const { return static_cast<int>(pending_.size()); }

void HttpClient::abortAll() {
  const auto pending = pending_;
  for (const auto& exchange : pending) exchange->fail(HttpFailure::aborted, "The request was aborted");
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
  QNetworkRequest req(request.url);
  for (const auto& [key, value] : request.headers) req.setRawHeader(key, value);
  req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  if (request.httpsOnly) {
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (request.url.scheme() != u"https") {
      throw HttpClientException(HttpFailure::network, "The address is not https");
    }
  }

  auto exchange = std::make_shared<Exchange>();
  exchange->sink = std::move(request.bodySink);
  exchange->maxBodyBytes = request.maxBodyBytes;
  exchange->bodyTimeoutMs = request.bodyTimeoutMs;
  // A request without a body sends none, not an empty one.
  QNetworkReply* reply = request.body.isEmpty() && request.method != "POST" && request.method != "PUT" &&
                                 request.method != "PATCH"
                             ? manager_->sendCustomRequest(req, request.method)
                             : manager_->sendCustomRequest(req, request.method, request.body);
  exchange->reply = reply;
  std::weak_ptr<Exchange> weak = exchange;
  TimerFactory& timers = timers_;
  // Every handler holds the exchange while it runs: finishing it may end the waiting call, which drops its own hold.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak, &timers] {
    if (auto ex = weak.lock()) ex->takeHead(timers);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak, &timers] {
    auto ex = weak.lock();
    if (!ex) return;
    ex->takeHead(timers);
    if (!ex->done) ex->takeChunk();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [weak, &timers] {
    auto ex = weak.lock();
    if (!ex) return;
    ex->takeHead(timers);
    if (!ex->done) ex->takeChunk();
    if (ex->done) return;
    if (!ex->headSeen) {
      ex->fail(HttpFailure::network, "The connection failed");
      return;
    }
    const bool broken = ex->reply && ex->reply->error() != QNetworkReply::NoError &&
                        ex->reply->error() < QNetworkReply::ContentAccessDenied;
    if (broken) {
      ex->fail(HttpFailure::network, "The connection closed before the body ended");
      return;
    }
    ex->finish(nullptr);
  });
  if (request.httpsOnly) {
    QObject::connect(reply, &QNetworkReply::redirected, reply, [weak](const QUrl& target) {
      auto ex = weak.lock();
      if (!ex || !ex->reply) return;
      if (target.scheme() == u"https") {
        // The answer is the one at the end of the redirects, not the redirect's own.
        ex->headSeen = false;
        ex->response = HttpResponse();
        ex->received = 0;
        emit ex->reply->redirectAllowed();
      } else {
        ex->fail(HttpFailure::network, "A redirect left https");
      }
    });
  }
  exchange->deadline = timers_.startSingleShot(request.headTimeoutMs, [weak] {
    if (auto ex = weak.lock()) ex->fail(HttpFailure::timeout, "The request timed out");
  });
  if (request.totalTimeoutMs >= 0) {
    exchange->overall = timers_.startSingleShot(request.totalTimeoutMs, [weak] {
      if (auto ex = weak.lock()) ex->fail(HttpFailure::timeout, "The request took too long");
    });
  }

  pending_.append(exchange);
  std::weak_ptr<bool> alive = alive_;
  // A named awaiter: GCC 12 may destroy a class-type temporary of a co_await expression twice.
  ExchangeAwaiter answered{exchange};
  co_await answered;
  if (!alive.expired()) pending_.removeOne(exchange);
  if (exchange->error) std::rethrow_exception(exchange->error);
  co_return std::move(exchange->response);
}

}  // namespace kv::net
