#include "platform/net/loopback_http_server.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace kv::net {

// One accepted socket: reads the head, hands the request over, reads the body when asked, writes one answer and
// then lingers until the client closes or the linger bound passes.
class HttpConnection : public QObject {
 public:
  HttpConnection(LoopbackHttpServer* server, QTcpSocket* socket) : server_(server), socket_(socket) {
    socket_->setParent(this);
    // Qt stops taking bytes from the system once this much is waiting, so an unread body holds no memory.
    socket_->setReadBufferSize(64 * 1024);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadable(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { closeNow(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
      if (state_ != State::lingering) closeNow();
    });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this](qint64) { maybeHalfClose(); });
    deadline_ = server_->timers_.startSingleShot(server_->limits_.headDeadlineMs, [this] { closeNow(); });
  }

  ~HttpConnection() override { releaseBodyBytes(); }

  void startBody(qint64 limit) {
    if (state_ != State::handling) {
      finish(BodyStatus::closed);
      return;
    }
    const HttpRequestHead& head = exchange()->head();
    limit_ = limit;
    if (head.contentLength && *head.contentLength > limit) {
      finish(BodyStatus::tooLarge);
      return;
    }
    remaining_ = head.contentLength.value_or(0);
    state_ = State::body;
    deadline_ = server_->timers_.startSingleShot(server_->limits_.bodyDeadlineMs, [this] {
      finish(BodyStatus::closed);
      closeNow();
    });
    // A request without a body (a GET, or a declared length of 0) has nothing more to wait for.
    if (!head.chunked && remaining_ == 0) {
      finish(BodyStatus::ok);
      return;
    }
    QByteArray pending = std::exchange(buffer_, {});
    consumeBody(pending);
    if (state_ == State::body) onReadable();
  }

  void respond(int status, const HttpHeaders& headers, const QByteArray& body) {
    if (state_ == State::lingering || state_ == State::closed) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
      const QByteArray lower = name.toLower();
      if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding") continue;
      out += name + ": " + value + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    releaseBodyBytes();
    buffer_.clear();
    state_ = State::lingering;
    handlingDeadline_.reset();
    if (auto ex = exchange_.lock()) ex->responded_ = true;
    deadline_ = server_->timers_.startSingleShot(server_->limits_.lingerMs, [this] { closeNow(); });
    socket_->write(out);
    // Handed to the system at once, so a server closed right after an answer still delivers it.
    socket_->flush();
    maybeHalfClose();
    onReadable();
  }

  void closeNow() {
    if (state_ == State::closed) return;
    finish(BodyStatus::closed);
    state_ = State::closed;
    deadline_.reset();
    handlingDeadline_.reset();
    releaseBodyBytes();
    socket_->abort();
    server_->forget(this);
    deleteLater();
  }

  void attach(const std::shared_ptr<HttpExchange>& exchange) { exchange_ = exchange; }
  bool isOpen() const { return state_ == State::handling || state_ == State::body; }

 private:
  enum class State { head, handling, body, lingering, closed };

  std::shared_ptr<HttpExchange> exchange() const { return exchange_.lock(); }

  void onReadable() {
    switch (state_) {
      case State::head:
        readHead();
        break;
      case State::body: {
        const QByteArray chunk = socket_->readAll();
        consumeBody(chunk);
        break;
      }
      case State::lingering: {
        const QByteArray dropped = socket_->readAll();
        lingerBytes_ += dropped.size();
        if (lingerBytes_ > server_->limits_.maxLingerBytes) closeNow();
        break;
      }
      case State::handling:
      case State::closed:
        break;  // the handler has not asked for the body: the bytes stay with the system
    }
  }

  void readHead() {
    const qsizetype cap = server_->limits_.maxHeadBytes + 4;
    const qint64 room = cap + 1 - buffer_.size();
    if (room > 0) buffer_ += socket_->read(room);
    const qsizetype end = buffer_.indexOf("\r\n\r\n");
    if (end < 0 || end > server_->limits_.maxHeadBytes) {
      if (buffer_.size() > cap || end > server_->limits_.maxHeadBytes) refuse(431);
      return;
    }
    auto parsed = parseRequestHead(QByteArrayView(buffer_).first(end), server_->limits_.maxHeaderCount);
    if (const auto* error = std::get_if<HttpHeadError>(&parsed)) {
      refuse(error->status);
      return;
    }
    buffer_.remove(0, end + 4);
    deadline_.reset();
    state_ = State::handling;
    // A handler that never answers must not hold the connection (and a place under the cap) for ever.
    handlingDeadline_ = server_->timers_.startSingleShot(server_->limits_.handlingDeadlineMs, [this] { closeNow(); });
    auto ex = std::shared_ptr<HttpExchange>(new HttpExchange());
    ex->head_ = std::move(std::get<HttpRequestHead>(parsed));
    ex->connection_ = this;
    exchange_ = ex;
    // The handler runs from the event loop, never inside this socket's signal.
    QPointer<HttpConnection> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, ex, server = QPointer<LoopbackHttpServer>(server_)] {
          if (!self || !server || !self->isOpen()) return;
          // A copy: the handler may stop and delete the server while it runs.
          const LoopbackHttpServer::Handler handler = server->handler_;
          handler(ex);
        },
        Qt::QueuedConnection);
  }

  void refuse(int status) {
    const auto [body, type] = server_->errorBody_ ? server_->errorBody_(status) : QPair<QByteArray, QByteArray>{};
    HttpHeaders headers;
    if (!type.isEmpty()) headers.append({"Content-Type", type});
    headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
    respond(status, headers, body);
  }

  void consumeBody(const QByteArray& input) {
    if (input.isEmpty() || state_ != State::body) return;
    const HttpRequestHead& head = exchange()->head();
    QByteArray decoded;
    bool complete = false;
    if (head.chunked) {
      qsizetype used = 0;
      const ChunkedDecoder::Status status = decoder_.feed(input, decoded, used);
      if (status == ChunkedDecoder::Status::malformed) {
        finish(BodyStatus::malformed);
        refuse(400);
        return;
      }
      complete = status == ChunkedDecoder::Status::done;
    } else {
      const qsizetype take = static_cast<qsizetype>(std::min<qint64>(remaining_, input.size()));
      decoded = input.first(take);
      remaining_ -= take;
      complete = remaining_ == 0;
    }
    if (body_.size() + decoded.size() > limit_) {
      finish(BodyStatus::tooLarge);
      return;
    }
    if (server_->bufferedBodyBytes_ + decoded.size() > server_->limits_.maxBufferedBodyBytes) {
      finish(BodyStatus::busy);
      refuse(503);
      return;
    }
    server_->bufferedBodyBytes_ += decoded.size();
    counted_ += decoded.size();
    body_ += decoded;
    if (complete) finish(BodyStatus::ok);
  }

  // Hands the body read's outcome to the handler, once; a later read sees the same outcome.
  void finish(BodyStatus status) {
    if (state_ == State::body) {
      state_ = State::handling;
      deadline_.reset();
    }
    if (auto ex = exchange_.lock(); ex && !ex->result_) {
      ex->finishBody({status, status == BodyStatus::ok ? std::exchange(body_, {}) : QByteArray()});
    }
  }

  void releaseBodyBytes() {
    if (server_) server_->bufferedBodyBytes_ -= counted_;
    counted_ = 0;
    body_.clear();
  }

  // Once the answer is sent, the sending side closes; reading goes on until the client closes.
  void maybeHalfClose() {
    if (state_ != State::lingering || halfClosed_ || socket_->bytesToWrite() > 0) return;
    halfClosed_ = true;
    socket_->flush();
    if (socket_->socketDescriptor() >= 0) ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
  }

  LoopbackHttpServer* server_;
  QTcpSocket* socket_;
  State state_ = State::head;
  QByteArray buffer_;
  QByteArray body_;
  qint64 counted_ = 0;
  qint64 remaining_ = 0;
  qint64 limit_ = 0;
  qint64 lingerBytes_ = 0;
  bool halfClosed_ = false;
  ChunkedDecoder decoder_;
  std::unique_ptr<Timer> deadline_;
  std::unique_ptr<Timer> handlingDeadline_;
  std::weak_ptr<HttpExchange> exchange_;
};

bool HttpExchange::isOpen() const { return connection_ && connection_->isOpen() && !responded_; }

void HttpExchange::respond(int status, const HttpHeaders& headers, const QByteArray& body) {
  if (!isOpen()) return;
  responded_ = true;
  // The connection is marked answered before it writes, so a re-entrant answer does nothing.
  connection_->respond(status, headers, body);
}

void HttpExchange::finishBody(BodyRead result) {
  result_ = std::move(result);
  if (!waiter_) return;
  const std::coroutine_handle<> handle = std::exchange(waiter_, {});
  // Resumed from the event loop, never inside a socket's signal; the exchange stays alive until then.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [handle, self = shared_from_this()] { handle.resume(); },
      Qt::QueuedConnection);
}

bool HttpExchange::BodyAwaiter::await_ready() {
  if (exchange_->result_) return true;
  if (!exchange_->connection_) {
    exchange_->result_ = BodyRead{BodyStatus::closed, {}};
    return true;
  }
  exchange_->connection_->startBody(limit_);
  return exchange_->result_.has_value();
}

void HttpExchange::BodyAwaiter::await_suspend(std::coroutine_handle<> handle) { exchange_->waiter_ = handle; }

BodyRead HttpExchange::BodyAwaiter::await_resume() { return std::move(*exchange_->result_); }

LoopbackHttpServer::LoopbackHttpServer(HttpServerLimits limits, TimerFactory& timers, Handler handler,
                                       ErrorBody errorBody, QObject* parent)
    : QObject(parent),
      limits_(limits),
      timers_(timers),
      handler_(std::move(handler)),
      errorBody_(std::move(errorBody)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
  close();
  // Connections closed just now are deleted later; they must not reach back into this server.
  for (QObject* child : children()) {
    if (auto* connection = dynamic_cast<HttpConnection*>(child)) delete connection;
  }
}

bool LoopbackHttpServer::listen(QString* error) {
  if (server_ && server_->isListening()) return true;
  delete server_;
  server_ = new QTcpServer(this);
  server_->setMaxPendingConnections(limits_.maxConnections);
  connect(server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::acceptPending);
  // Qt sets SO_REUSEADDR on Unix (a port in TIME_WAIT can be bound again), never SO_REUSEPORT, so a second
  // listener on the same port fails.
  if (!server_->listen(QHostAddress::LocalHost, limits_.port)) {
    if (error) *error = server_->errorString();
    delete server_;
    server_ = nullptr;
    return false;
  }
  return true;
}

void LoopbackHttpServer::close() {
  if (server_) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
  const QList<HttpConnection*> open = connections_;
  for (HttpConnection* connection : open) connection->closeNow();
  connections_.clear();
}

bool LoopbackHttpServer::isListening() const { return server_ && server_->isListening(); }

quint16 LoopbackHttpServer::port() const { return server_ ? server_->serverPort() : limits_.port; }

QHostAddress LoopbackHttpServer::serverAddress() const { return server_ ? server_->serverAddress() : QHostAddress(); }

void LoopbackHttpServer::acceptPending() {
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    if (connectionCount() >= limits_.maxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* connection = new HttpConnection(this, socket);
    connection->setParent(this);
    connections_.append(connection);
  }
}

void LoopbackHttpServer::forget(HttpConnection* connection) { connections_.removeOne(connection); }

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 423: return "Locked";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace kv::net
