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
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace kv::test {

struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;
};

inline QByteArray pemOf(const std::function<int(BIO*)>& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  QByteArray out(data, size);
  BIO_free(bio);
  return out;
}

// A self-signed certificate for "localhost", valid from an hour ago for a day.
inline TestCertificate makeCertificate() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x509 = X509_new();
  X509_set_version(x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
  X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
  X509_set_pubkey(x509, key);
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x509, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:localhost");
  X509_add_ext(x509, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(x509, key, EVP_sha256());
  TestCertificate out{
      QSslCertificate(pemOf([x509](BIO* bio) { return PEM_write_bio_X509(bio, x509); })),
      QSslKey(pemOf([key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); }),
              QSsl::Rsa)};
  X509_free(x509);
  EVP_PKEY_free(key);
  return out;
}

// An HTTPS server that hands each request, once its head is in, to `answer`.
class VersionServer {
 public:
  explicit VersionServer(const TestCertificate& tls) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(tls.certificate);
    configuration.setPrivateKey(tls.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(configuration);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
      while (server_.hasPendingConnections()) {
        auto* socket = static_cast<QSslSocket*>(server_.nextPendingConnection());
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          if (!buffer->contains("\r\n\r\n") || socket->property("answered").toBool()) return;
          socket->setProperty("answered", true);
          heads << *buffer;
          sockets << socket;
          if (answer) answer(socket, *buffer);
        });
      }
    });
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
  }

  QUrl site() const { return QUrl(QStringLiteral("https://localhost:%1").arg(server_.serverPort())); }

  static void reply(QSslSocket* socket, int status, const QByteArray& body, bool withLength = true,
                    const QByteArray& headers = {}) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + headers;
    if (withLength) out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n" + body;
    socket->write(out);
    socket->flush();
    socket->disconnectFromHost();
  }

  std::function<void(QSslSocket*, const QByteArray& head)> answer;
  QList<QByteArray> heads;
  QList<QPointer<QSslSocket>> sockets;

 private:
  QSslServer server_;
};

inline QByteArray versionFile(const QString& version, qint64 build, const char* platform = "linux") {
  return QStringLiteral(R"({"schema":1,"%1":{"version":"%2","build":%3}})")
      .arg(QString::fromLatin1(platform), version)
      .arg(build)
      .toUtf8();
}

}  // namespace kv::test
