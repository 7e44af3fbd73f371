#pragma once

// The one HTTP client of the program: a request per call over QNetworkAccessManager, with a deadline for the
// answer's head and another for its body, an optional cap on the body (checked against the announced length
// before the body is read and against every chunk as it arrives), an optional sink that takes the body chunk
// by chunk instead of collecting it, and abort of everything in flight. Redirects are followed here: the answer
// is the last one's, every hop must be https (plain http only from a loopback address to another), and the
// Authorization header goes only to the origin first asked. Used on the UI thread only.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kv {
class TimerFactory;
}

class QNetworkAccessManager;

namespace kv::net {

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  HttpHeaderList headers;
  QByteArray body;
  // From the start of the request until the status line and headers are in.
  qint64 headTimeoutMs = 30'000;
  // From the head until the last byte of the body.
  qint64 bodyTimeoutMs = 180'000;
  // From the start until the last byte of the body, whatever the two above allow; negative for none.
  qint64 totalTimeoutMs = -1;
  // Only https for the address too, not only for redirects; any other fails the request with `network`.
  bool httpsOnly = false;
  // Bytes of body allowed; negative for no cap. Passing it fails the request with `tooLarge`.
  qint64 maxBodyBytes = -1;
  // When set, every body chunk goes here as it arrives and the response's body stays empty. A sink that throws
  // ends the request: the reply is aborted and the sink's error reaches the caller.
  std::function<void(const QByteArray& chunk)> bodySink;
};

struct HttpResponse {
  int status = 0;
  HttpHeaderList headers;
  QByteArray body;

  // The first header of that name, compared without case.
  std::optional<QByteArray> header(QByteArrayView name) const;
};

enum class HttpFailure { network, timeout, tooLarge, aborted };

// A request that got no complete answer. Statuses are answers, never this error.
class HttpClientException : public std::runtime_error {
 public:
  HttpClientException(HttpFailure failure, const std::string& what) : std::runtime_error(what), failure(failure) {}
  HttpFailure failure;
};

class HttpClient {
 public:
  explicit HttpClient(TimerFactory& timers);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  QCoro::Task<HttpResponse> send(HttpRequest request);
  // Ends every request in flight with `aborted`.
  void abortAll();
  int pendingCount() const;

  // Ends every request in flight of every client with `aborted` and runs the event loop until their callers
  // have gone on (at most `rounds` turns); meanwhile new requests fail at once. Answers how many were in flight.
  // The program does this before its window closes, so callers go on with their screens still there.
  static int endRequestsInFlight(int rounds = 200);
  // The same at the very end; a client still waited on after that loses its network thread, so nothing of it
  // runs once the application object is gone.
  static int endAllRequests(int rounds = 200);
  // How many requests the last `endAllRequests` found in flight.
  static int endedAtTheEnd();
  static int liveClientCount();

  struct Exchange;

 private:
  TimerFactory& timers_;
  std::unique_ptr<QNetworkAccessManager> manager_;
  QList<std::shared_ptr<Exchange>> pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kv::net
