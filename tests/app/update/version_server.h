/*
 * Plays the version server in the update tests: it accepts TLS connections, gathers each request
 * until the head is complete, records head and socket, and calls the test's handler. The handler,
 * or the test later through the recorded socket, writes the response, usually with reply(). It
 * works entirely through Qt signals, so the test has to keep the event loop running while it
 * waits.
 */
#pragma once

// An HTTPS server on the loopback address for the update check, with a self-signed certificate made for the
// run; a test trusts it by adding the certificate to the default TLS configuration.

#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/support/test_certificate.h"

namespace kv::test {

// An HTTPS server that hands each request, once its head is in, to `answer`.
class VersionServer {
 public:
  explicit VersionServer(const TestCertificate& tls) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(tls.certificate);
    configuration.setPrivateKey(tls.key);
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(configuration);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
      while (server_.hasPendingConnections()) {
        auto* socket = static_cast<QSslSocket*>(server_.nextPendingConnection());
        // A head may arrive in several pieces, so each connection has its own buffer, shared with
        // its handler and freed with it.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          // The blank line ends the head. The property keeps bytes that arrive later on the same
          // connection from causing a second answer.
          if (!buffer->contains("\r\n\r\n") || socket->property("answered").toBool()) return;
          socket->setProperty("answered", true);
          heads << *buffer;
          sockets << socket;
          // Looked up at each request, so a test may replace it at will. With no handler the
          // request is recorded and stays open.
          if (answer) answer(socket, *buffer);
        });
      }
    });
    // Port 0 lets the system pick a free port, which site() then reports.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
  }

  QUrl site() const { return QUrl(QStringLiteral("https://localhost:%1").arg(server_.serverPort())); }

  // Each extra header has to bring its own line ending. Without a length the end of the body is
  // marked by closing the connection.
  static void reply(QSslSocket* socket, int status, const QByteArray& body, bool withLength = true,
                    const QByteArray& headers = {}) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + headers;
    if (withLength) out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n" + body;
    socket->write(out);
    socket->flush();
    // Closes only after the pending bytes are written, so the body is not cut off.
    socket->disconnectFromHost();
  }

  std::function<void(QSslSocket*, const QByteArray& head)> answer;
  QList<QByteArray> heads;
  // Entries match heads by index, and one turns null once its socket is deleted.
  QList<QPointer<QSslSocket>> sockets;

 private:
  // Declared last and so destroyed first, together with the sockets it owns, while the lists their
  // handlers write to still exist.
  QSslServer server_;
};

// The version goes in unescaped, so a caller can place a JSON escape in it on purpose. The build
// is not checked either, which lets tests write values out of range.
inline QByteArray versionFile(const QString& version, qint64 build, const char* platform = "linux") {
  return QStringLiteral(R"({"schema":1,"%1":{"version":"%2","build":%3}})")
      .arg(QString::fromLatin1(platform), version)
      .arg(build)
      .toUtf8();
}

}  // namespace kv::test
