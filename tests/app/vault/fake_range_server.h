#pragma once

// A loopback HTTP server that stands in for the breach database's range interface: it records each request
// line and its headers and answers every "/range/<prefix>" from a table, or with a chosen status.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace kv::test {

class FakeRangeServer {
 public:
  struct Request {
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;  // names lower-cased
  };

  FakeRangeServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    port_ = server_.serverPort();
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }

  // From now on nobody listens at the address: every request fails as without a network.
  void goAway() { server_.close(); }

  // Answers for a prefix (upper case); a prefix without one answers 200 with an empty body.
  QHash<QByteArray, QByteArray> bodies;
  int status = 200;
  // A status for one prefix, before the common one.
  QHash<QByteArray, int> statuses;
  // Holds requests unanswered (for the time limit).
  bool silent = false;
  QList<Request> requests;

 private:
  void onData(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.remove(0, end + 4);
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    requests.append(request);
    if (silent) return;
    const QByteArray prefix = request.path.mid(QByteArray("/range/").size());
    const int code = statuses.value(prefix, status);
    const QByteArray body = code == 200 ? bodies.value(prefix) : QByteArray("nope");
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(code) + (code == 200 ? " OK" : " Error") +
                        "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
                        "\r\n\r\n" + body;
    socket->write(answer);
  }

  QTcpServer server_;
  quint16 port_ = 0;
  QHash<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace kv::test
