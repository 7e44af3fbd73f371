#pragma once

// A small HTTP/1.1 server on the IPv4 loopback address for local clients (a browser extension, a sign-in
// redirect). One request per connection: every answer carries Content-Length and "Connection: close", and the
// connection ends after it, so bytes after the first request are never read as a second one. Everything a client
// can make the server hold is bounded: the head, the number of headers, the time to send the head and the body,
// the number of connections and the bytes of all bodies buffered at once.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async/timer.h"
#include "platform/net/http_request_parser.h"

class QTcpServer;

namespace kv::net {

struct HttpServerLimits {
  quint16 port = 49192;
  qsizetype maxHeadBytes = 8 * 1024;
  int maxHeaderCount = 64;
  qint64 headDeadlineMs = 10'000;
  qint64 bodyDeadlineMs = 30'000;
  // From the head until the answer, whatever the handler waits on; the body deadline runs inside it.
  qint64 handlingDeadlineMs = 120'000;
  int maxConnections = 16;
  qint64 maxBufferedBodyBytes = 32 * 1024 * 1024;
  // After an answer the server stops sending and reads and drops what the client still sends, for at most this
  // long and this many bytes, so the client sees the answer instead of a reset.
  qint64 lingerMs = 2'000;
  qint64 maxLingerBytes = 1024 * 1024;
};

enum class BodyStatus {
  ok,
  tooLarge,   // the declared or received length passed the limit; nothing answered yet
  malformed,  // bad chunked framing; answered 400
  busy,       // the bytes of all buffered bodies would pass their cap; answered 503
  closed,     // the connection ended or the body deadline passed
};

struct BodyRead {
  BodyStatus status;
  QByteArray bytes;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

class HttpConnection;
class LoopbackHttpServer;

// One request on its connection, handed to the handler once the head is read. The handler may read the body,
// and answers once; the exchange outlives its connection, and every call after the connection ended does nothing.
class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
 public:
  const HttpRequestHead& head() const { return head_; }
  // Open until the answer is written or the connection ends (stop, deadline, client gone).
  bool isOpen() const;

  class BodyAwaiter {
   public:
    BodyAwaiter(std::shared_ptr<HttpExchange> exchange, qint64 limit)
        : exchange_(std::move(exchange)), limit_(limit) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> handle);
    BodyRead await_resume();

   private:
    std::shared_ptr<HttpExchange> exchange_;
    qint64 limit_;
  };
  // Reads the whole body, at most `limit` bytes; awaited once.
  BodyAwaiter readBody(qint64 limit) { return BodyAwaiter(shared_from_this(), limit); }

  // Writes the answer with Content-Length and "Connection: close", then closes the connection.
  void respond(int status, const HttpHeaders& headers, const QByteArray& body);

 private:
  friend class HttpConnection;
  friend class BodyAwaiter;
  HttpRequestHead head_;
  QPointer<HttpConnection> connection_;
  std::optional<BodyRead> result_;
  std::coroutine_handle<> waiter_;
  bool responded_ = false;

  void finishBody(BodyRead result);
};

class LoopbackHttpServer : public QObject {
 public:
  using Handler = std::function<void(std::shared_ptr<HttpExchange>)>;
  // The body of the answers the server gives by itself (400, 431, 503) and its content type; those answers are
  // never stored by a cache.
  using ErrorBody = std::function<QPair<QByteArray, QByteArray>(int status)>;

  LoopbackHttpServer(HttpServerLimits limits, TimerFactory& timers, Handler handler, ErrorBody errorBody = {},
                     QObject* parent = nullptr);
  ~LoopbackHttpServer() override;

  // Binds 127.0.0.1 only, without address reuse. On failure answers false and the reason in `error`.
  bool listen(QString* error = nullptr);
  // Stops listening and drops every accepted connection at once.
  void close();
  bool isListening() const;
  quint16 port() const;
  QHostAddress serverAddress() const;

  int connectionCount() const { return static_cast<int>(connections_.size()); }
  qint64 bufferedBodyBytes() const { return bufferedBodyBytes_; }
  const HttpServerLimits& limits() const { return limits_; }

 private:
  friend class HttpConnection;
  void acceptPending();
  void forget(HttpConnection* connection);

  HttpServerLimits limits_;
  TimerFactory& timers_;
  Handler handler_;
  ErrorBody errorBody_;
  QTcpServer* server_ = nullptr;
  QList<HttpConnection*> connections_;
  qint64 bufferedBodyBytes_ = 0;
};

// The standard reason phrase of a status.
QByteArray reasonPhrase(int status);

}  // namespace kv::net
