#include "platform/net/http_client.h"

#include <QCoreApplication>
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

namespace {

constexpr int kMaxRedirects = 10;

// Every client alive, for the end of the process; UI thread only. Never destroyed: nothing runs after main.
QList<HttpClient*>& liveClients() {
  static auto* clients = new QList<HttpClient*>();
  return *clients;
}

// Set while every request is being ended: a caller that goes on to another request gets no answer either.
bool endingAll = false;
int endedAtTheEndCount = 0;

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool isLoopback(const QUrl& url) {
  const QString host = url.host();
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

}  // namespace

struct HttpClient::Exchange {
  QPointer<QNetworkReply> reply;
  QNetworkAccessManager* manager = nullptr;
  TimerFactory* timers = nullptr;
  std::unique_ptr<Timer> deadline;
  std::unique_ptr<Timer> overall;
  std::function<void(const QByteArray&)> sink;
  qint64 maxBodyBytes = -1;
  qint64 bodyTimeoutMs = 0;
  qint64 received = 0;
  bool headSeen = false;
  // The reply in hand is a redirect: its head and body are not the answer.
  std::optional<QUrl> redirectTarget;
  int redirectsLeft = kMaxRedirects;
  bool httpsOnly = false;
  QUrl origin;
  QByteArray method;
  QByteArray body;
  HttpHeaderList headers;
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
    dropReply();
    // The caller goes on from the event loop, never from inside the reply's own signal.
    if (waiter) {
      QTimer::singleShot(0, [handle = std::exchange(waiter, {})] { handle.resume(); });
    }
  }

  void dropReply() {
    if (!reply) return;
    QNetworkReply* r = reply;
    reply = nullptr;
    QObject::disconnect(r, nullptr, nullptr, nullptr);
    if (r->isRunning()) r->abort();
    r->deleteLater();
  }

  void fail(HttpFailure failure, const char* what) {
    finish(std::make_exception_ptr(HttpClientException(failure, what)));
  }

  void takeHead() {
    if (headSeen || redirectTarget || !reply) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    const QByteArray location = reply->rawHeader("Location");
    if (isRedirect(status.toInt()) && !location.isEmpty()) {
      redirectTarget = reply->url().resolved(QUrl::fromEncoded(location));
      return;
    }
    headSeen = true;
    response.status = status.toInt();
    for (const auto& [key, value] : reply->rawHeaderPairs()) response.headers.append({key, value});
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (maxBodyBytes >= 0 && length.isValid() && length.toLongLong() > maxBodyBytes) {
      fail(HttpFailure::tooLarge, "The announced body is larger than allowed");
      return;
    }
    deadline = timers->startSingleShot(bodyTimeoutMs, [this] { fail(HttpFailure::timeout, "The body timed out"); });
  }

  void takeChunk() {
    if (done || !reply) return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty() || redirectTarget) return;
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

  // Plain http only ever between loopback addresses, for a local server; everything else must be https.
  bool allowedTarget(const QUrl& target) const {
    if (target.scheme() == u"https") return true;
    return !httpsOnly && target.scheme() == u"http" && origin.scheme() == u"http" && isLoopback(origin) &&
           isLoopback(target);
  }

  void start(const std::shared_ptr<Exchange>& self, const QUrl& url);
  void follow(const std::shared_ptr<Exchange>& self, int status);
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
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  liveClients().append(this);
}

HttpClient::~HttpClient() {
  liveClients().removeOne(this);
  abortAll();
}

int HttpClient::liveClientCount() { return static_cast<int>(liveClients().size()); }

int HttpClient::endRequestsInFlight(int rounds) {
  const auto inFlight = [] {
    int count = 0;
    for (const HttpClient* client : liveClients()) count += static_cast<int>(client->pending_.size());
    return count;
  };
  const int ended = inFlight();
  if (ended == 0) return 0;
  endingAll = true;
  for (int round = 0; round < rounds && inFlight() > 0; ++round) {
    for (HttpClient* client : QList<HttpClient*>(liveClients())) client->abortAll();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  endingAll = false;
  return ended;
}

int HttpClient::endAllRequests(int rounds) {
  const int ended = endRequestsInFlight(rounds);
  endedAtTheEndCount = ended;
  if (ended == 0) return 0;
  // A caller that never went on keeps its client: its manager and the thread under it go now, while the
  // application object still stands.
  endingAll = true;
  for (HttpClient* client : QList<HttpClient*>(liveClients())) {
    client->abortAll();
    client->manager_.reset();
  }
  endingAll = false;
  return ended;
}

int HttpClient::endedAtTheEnd() { return endedAtTheEndCount; }

int HttpClient::pendingCount() const { return static_cast<int>(pending_.size()); }

void HttpClient::abortAll() {
  const auto pending = pending_;
  for (const auto& exchange : pending) exchange->fail(HttpFailure::aborted, "The request was aborted");
}

void HttpClient::Exchange::start(const std::shared_ptr<Exchange>& self, const QUrl& url) {
  QNetworkRequest req(url);
  for (const auto& [key, value] : headers) {
    // The credentials are for the server asked, never for another one a redirect names.
    if (key.compare("Authorization", Qt::CaseInsensitive) == 0 && !sameOrigin(url, origin)) continue;
    req.setRawHeader(key, value);
  }
  req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // Redirects are followed here, so the answer is the last one's and every hop is checked.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // A request without a body sends none, not an empty one.
  QNetworkReply* next = body.isEmpty() && method != "POST" && method != "PUT" && method != "PATCH"
                            ? manager->sendCustomRequest(req, method)
                            : manager->sendCustomRequest(req, method, body);
  reply = next;
  std::weak_ptr<Exchange> weak = self;
  // Every handler holds the exchange while it runs: finishing it may end the waiting call, which drops its own hold.
  QObject::connect(next, &QNetworkReply::metaDataChanged, next, [weak] {
    if (auto ex = weak.lock()) ex->takeHead();
  });
  QObject::connect(next, &QNetworkReply::readyRead, next, [weak] {
    auto ex = weak.lock();
    if (!ex) return;
    ex->takeHead();
    if (!ex->done) ex->takeChunk();
  });
  QObject::connect(next, &QNetworkReply::finished, next, [weak] {
    auto ex = weak.lock();
    if (!ex) return;
    ex->takeHead();
    if (!ex->done) ex->takeChunk();
    if (ex->done) return;
    if (ex->redirectTarget) {
      ex->follow(ex, ex->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
      return;
    }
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
}

void HttpClient::Exchange::follow(const std::shared_ptr<Exchange>& self, int status) {
  const QUrl target = *std::exchange(redirectTarget, std::nullopt);
  dropReply();
  if (!target.isValid() || !allowedTarget(target)) {
    fail(HttpFailure::network, "A redirect left https");
    return;
  }
  if (--redirectsLeft < 0) {
    fail(HttpFailure::network, "Too many redirects");
    return;
  }
  // As browsers do: 303 always, and 301 or 302 after a POST, go on as a GET without the body.
  if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
    if (method != "HEAD") method = "GET";
    body.clear();
  }
  start(self, target);
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
  if (endingAll) throw HttpClientException(HttpFailure::aborted, "The request was aborted");
  // A client kept past the end of every request gets a manager of its own again.
  if (!manager_) {
    manager_ = std::make_unique<QNetworkAccessManager>();
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  if (request.httpsOnly && request.url.scheme() != u"https") {
    throw HttpClientException(HttpFailure::network, "The address is not https");
  }
  auto exchange = std::make_shared<Exchange>();
  exchange->manager = manager_.get();
  exchange->timers = &timers_;
  exchange->sink = std::move(request.bodySink);
  exchange->maxBodyBytes = request.maxBodyBytes;
  exchange->bodyTimeoutMs = request.bodyTimeoutMs;
  exchange->httpsOnly = request.httpsOnly;
  exchange->origin = request.url;
  exchange->method = request.method;
  exchange->body = std::move(request.body);
  exchange->headers = std::move(request.headers);
  exchange->start(exchange, request.url);
  std::weak_ptr<Exchange> weak = exchange;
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
