#pragma once

// A raw TCP client for the server tests: sends bytes exactly as given and collects everything the server sends
// until it closes, driving the event loop meanwhile.

#include <QTcpSocket>
#include <QTest>

namespace kv::test {

class RawHttpClient {
 public:
  explicit RawHttpClient(quint16 port) {
    socket_.connectToHost(QHostAddress::LocalHost, port);
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_ += socket_.readAll(); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
  }

  bool waitConnected() {
    return QTest::qWaitFor([this] { return socket_.state() == QAbstractSocket::ConnectedState || closed_; }, 5000) &&
           !closed_;
  }

  void send(const QByteArray& bytes) {
    socket_.write(bytes);
    socket_.flush();
  }

  // Everything the server sent, once it closed the connection; empty when it never did.
  QByteArray readUntilClosed() {
    if (!QTest::qWaitFor([this] { return closed_; }, 10000)) return {};
    received_ += socket_.readAll();
    return received_;
  }

  // Drives the event loop until `condition` holds (at most a few seconds).
  static bool spinUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

  bool closed() const { return closed_; }
  const QByteArray& received() const { return received_; }
  QTcpSocket& socket() { return socket_; }

 private:
  QTcpSocket socket_;
  QByteArray received_;
  bool closed_ = false;
};

// The status code of a raw answer, or 0.
inline int statusOf(const QByteArray& answer) {
  if (!answer.startsWith("HTTP/1.1 ")) return 0;
  return answer.mid(9, 3).toInt();
}

inline QByteArray bodyOf(const QByteArray& answer) {
  const qsizetype end = answer.indexOf("\r\n\r\n");
  return end < 0 ? QByteArray() : answer.mid(end + 4);
}

// The value of the first header of that name (case-insensitive) in a raw answer.
inline QByteArray headerOf(const QByteArray& answer, const QByteArray& name) {
  const qsizetype end = answer.indexOf("\r\n\r\n");
  for (const QByteArray& line : answer.left(end).split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) return line.mid(colon + 1).trimmed();
  }
  return {};
}

}  // namespace kv::test
