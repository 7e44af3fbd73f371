#pragma once

// One server on 127.0.0.1 that speaks the parts of Microsoft's and Google's REST interfaces the stores use, and
// refuses what the real services refuse: both authorization pages and token endpoints (a code is good only with
// the verifier of its challenge and the redirect address it was asked with) and revoke, Graph's application-folder
// item with eTag and If-Match, Drive v3's files list in the application data folder, media download, multipart
// create, media update and about, each Drive answer cut to what its "fields" asks for. Graph answers a content
// download as the real one does: 302 to a pre-authenticated https address on another origin (here a TLS server on
// a second port, with a certificate made for the run and trusted while the server lives), which refuses a request
// that carries an Authorization header. Any route can be scripted to answer a status, a Retry-After, a body, or to
// never answer.

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/services/cloud/cloud_service_config.h"
#include "platform/async/testing/test_clock.h"
#include "platform/net/loopback_http_server.h"

class QTcpServer;
class QTcpSocket;

namespace kv::test {

struct Scripted {
  int status = 200;
  QByteArray body;
  net::HttpHeaders headers;
  bool hang = false;
};

struct SeenRequest {
  QString route;
  QByteArray method;
  QUrl url;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QString form(const QString& field) const;
};

struct DriveFile {
  QString id;
  QString name;
  QString content;
  qint64 version = 1;
};

class FakeCloudServer {
 public:
  // Plain http downloads are for the program of its own only, which walks a build that cannot trust the run's
  // certificate; the tests always meet https.
  enum class Downloads { https, plainHttpForWalking };
  explicit FakeCloudServer(Downloads downloads = Downloads::https);
  ~FakeCloudServer();

  QString base() const;
  // The origin of the pre-authenticated download addresses.
  QString downloadBase() const;
  // Every endpoint of `config` on this server, with both client ids (and the Google secret) set.
  CloudServiceConfig config() const;

  // The next request of `route` gets `answer` instead of its normal one.
  void script(const QString& route, Scripted answer) { scripts_[route].push_back(std::move(answer)); }
  void clearScripts() { scripts_.clear(); }
  void clearRequests() { seen_.clear(); }
  // Every request of `route` from now on never gets an answer.
  void hangAlways(const QString& route) { hanging_[route] = true; }
  // Called with each request as it arrives, after its answer was chosen: a watcher learns of it, and another
  // device's write can land between two requests.
  std::function<void(const SeenRequest&)> onRequest;
  std::vector<SeenRequest> requestsOf(const QString& route) const;
  int countOf(const QString& route) const { return static_cast<int>(requestsOf(route).size()); }
  const std::vector<SeenRequest>& requests() const { return seen_; }
  // Drops held exchanges so waiting clients see their connection close.
  void releaseHeld();

  // The consent page of either authorization endpoint, as a browser meets it: the request is checked and
  // remembered with its challenge and redirect address, and the answer is where the page sends the browser on,
  // the redirect address with the issued code and the state (or with an "error").
  QUrl consent(const QUrl& authorizeUrl);

  // Microsoft.
  QString msAccessToken = QStringLiteral("ms-access-1");
  QString msRefreshToken = QStringLiteral("ms-refresh-1");
  QString msIssuedCode = QStringLiteral("ms-code");
  QByteArray msProfile = R"({"mail":"user@example.com","userPrincipalName":"user@contoso.test"})";
  std::optional<QString> oneDriveContent;
  int oneDriveEtag = 1;
  // Google.
  QString googleAccessToken = QStringLiteral("g-access-1");
  QString googleRefreshToken = QStringLiteral("g-refresh-1");
  QString googleIssuedCode = QStringLiteral("g-code");
  std::optional<QString> googleIdTokenEmail = QStringLiteral("person@gmail.test");
  QString googleAboutEmail = QStringLiteral("about@gmail.test");
  std::vector<DriveFile> driveFiles;
  // Tokens a revocation took back: a refresh with one of them is refused until a sign-in issues it again.
  std::set<QString> revokedTokens;
  int nextDriveId = 1;

  QString currentEtag() const { return QStringLiteral("\"etag-%1\"").arg(oneDriveEtag); }

 private:
  QCoro::Task<void> handle(std::shared_ptr<net::HttpExchange> exchange);
  Scripted answer(const QString& route, SeenRequest& request);
  Scripted microsoft(const QString& route, SeenRequest& request);
  Scripted google(const QString& route, SeenRequest& request);
  Scripted redeemCode(const SeenRequest& request, const QString& clientId);
  void serveDownload(QTcpSocket* socket, const QByteArray& head);
  static QString routeOf(const QByteArray& method, const QString& path, const QUrl& url);

  kv::testing::TestClock clock_;
  kv::testing::TestTimerFactory timers_{clock_};
  std::unique_ptr<net::LoopbackHttpServer> server_;
  // The pre-authenticated download addresses, each with the bytes it was made for.
  std::unique_ptr<QTcpServer> downloads_;
  bool httpsDownloads_ = true;
  QSslConfiguration trustedBefore_;
  QList<QPointer<QTcpSocket>> heldDownloads_;
  std::map<QString, QByteArray> downloadable_;
  int nextDownload_ = 1;
  std::map<QString, std::deque<Scripted>> scripts_;
  std::map<QString, bool> hanging_;
  std::vector<SeenRequest> seen_;
  std::vector<std::shared_ptr<net::HttpExchange>> held_;
  // What each issued code was asked with, until it is redeemed.
  struct Grant {
    QString clientId;
    QString challenge;
    QString redirectUri;
  };
  std::map<QString, Grant> grants_;
};

QByteArray jsonBody(const char* text);

}  // namespace kv::test
