/*
 * Answers the stores' sign-in, Graph and Drive requests from state held in memory. API calls
 * arrive on a loopback HTTP server and go through handle; OneDrive downloads arrive on a second
 * listener, plain or TLS, and go through serveDownload. Both build a SeenRequest, get a reply from
 * answer and log the request for requestsOf. A hanging route or a scripted reply comes before the
 * built-in behaviour of microsoft and google. State links the steps: consent records a grant that
 * redeemCode uses up, and graph-content registers an address that graph-download uses up.
 */
#include "tests/app/cloud/fake_cloud_server.h"

#include <QSslServer>
#include <QSslSocket>
#include <QUrlQuery>

#include "app/services/cloud/oauth_pkce.h"
#include "platform/crypto/base64.h"
#include "platform/json/json.h"
#include "tests/support/test_certificate.h"

namespace kv::test {

namespace {

// Compared with the fully decoded request path. The bare path is the file's metadata; with
// ":/content" appended it is the file's bytes.
const QString kGraphFile = QStringLiteral("/v1.0/me/drive/special/approot:/kestravin_sync.enc");

Scripted json(int status, const Json& body) { return {status, dumpJson(body), {{"Content-Type", "application/json"}}}; }

Scripted oauthError(int status, const char* error) { return json(status, Json{{"error", error}}); }

// Gives the status twice, as the HTTP status and as "code" in the body, with the reason inside the
// "errors" list.
Scripted driveError(int status, const char* reason, const QString& message) {
  return json(status, Json{{"error", Json{{"code", status},
                                          {"message", toUtf8(message)},
                                          {"errors", Json::array({Json{{"reason", reason}}})}}}});
}

// One key for the whole run: a test program makes many servers.
const TestCertificate& downloadCertificate() {
  static const TestCertificate certificate = makeCertificate();
  return certificate;
}

// A Drive field mask ("files(id, name),kind" or "user/emailAddress"): each named member with the mask of its
// own members, an empty one standing for the whole value.
struct FieldMask {
  // "files(id, name),kind" becomes files with the members id and name, and kind with no members,
  // which means all of kind.
  std::map<std::string, FieldMask> members;
};

// A recursive descent reader: list reads members separated by commas, and member calls back into
// list for "(...)" and into itself for "/". All of them move the one cursor at_, so a reader
// serves a single read.
class MaskReader {
 public:
  explicit MaskReader(const QString& text) : text_(text) {}

  std::optional<FieldMask> read() {
    FieldMask mask;
    // The whole text has to be used up. For "id)" the list ends before the bracket, and the
    // leftover character makes the mask invalid.
    if (!list(mask) || at_ != text_.size()) return std::nullopt;
    return mask;
  }

 private:
  void blanks() {
    while (at_ < text_.size() && text_[at_].isSpace()) ++at_;
  }
  // The loop condition also steps over the comma; `++at_` is above zero there, so it never ends
  // the loop by itself. After a comma a name must follow, so "id," is refused.
  bool list(FieldMask& into) {
    do {
      blanks();
      if (!member(into)) return false;
      blanks();
    } while (at_ < text_.size() && text_[at_] == u',' && ++at_);
    return true;
  }
  bool member(FieldMask& into) {
    const qsizetype start = at_;
    while (at_ < text_.size() && (text_[at_].isLetterOrNumber() || text_[at_] == u'_')) ++at_;
    if (at_ == start) return false;
    // A name given twice shares one entry: "files(id),files(name)" asks for both id and name of
    // files.
    FieldMask& sub = into.members[text_.mid(start, at_ - start).toStdString()];
    blanks();
    if (at_ < text_.size() && text_[at_] == u'/') {
      ++at_;
      // The rest of the path is read as a member of this one, so "user/emailAddress" gives the
      // same mask as "user(emailAddress)".
      return member(sub);
    }
    if (at_ < text_.size() && text_[at_] == u'(') {
      ++at_;
      if (!list(sub)) return false;
      // list has already skipped the blanks after its last member, so the closing bracket must
      // stand right here.
      if (at_ >= text_.size() || text_[at_] != u')') return false;
      ++at_;
    }
    return true;
  }

  QString text_;
  qsizetype at_ = 0;
};

// The members of `full` that `mask` names, list elements each cut alike; the first name the resource does not
// have is given in `unknown`.
Json cut(const Json& full, const FieldMask& mask, QString& unknown) {
  // An empty mask ends the recursion: the value is taken whole, with everything nested in it.
  if (mask.members.empty()) return full;
  if (full.is_array()) {
    Json out = Json::array();
    // The mask passes through a list unchanged: files(id) on two files gives two objects with just
    // their id. An empty list stays empty, and no name is checked against it.
    for (const Json& element : full) out.push_back(cut(element, mask, unknown));
    return out;
  }
  Json out = Json::object();
  for (const auto& [name, sub] : mask.members) {
    if (!full.is_object() || !full.contains(name)) {
      // Members are visited in the map's sorted order, so with several unknown names the one
      // reported is the first by spelling, not the first in the request.
      if (unknown.isEmpty()) unknown = QString::fromStdString(name);
      continue;
    }
    out[name] = cut(full[name], sub, unknown);
  }
  return out;
}

// Drive's answer to a request with the "fields" it sent, or `fallback` when it sent none (no fallback: the
// method needs one).
Scripted driveAnswer(const SeenRequest& request, const Json& full, const std::optional<QString>& fallback) {
  // The fallback applies only when "fields" is absent. A "fields" that is present but empty is
  // read as a mask and refused, because a mask needs at least one name.
  const QUrlQuery query(request.url);
  QString fields = fallback.value_or(QString());
  if (query.hasQueryItem(QStringLiteral("fields"))) {
    fields = query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded);
  } else if (!fallback) {
    return driveError(400, "required", QStringLiteral("The 'fields' parameter is required for this operation."));
  }
  const std::optional<FieldMask> mask = MaskReader(fields).read();
  if (!mask) return driveError(400, "invalidParameter", QStringLiteral("Invalid field selection ") + fields);
  QString unknown;
  Json answer = cut(full, *mask, unknown);
  if (!unknown.isEmpty()) {
    return driveError(400, "invalidParameter", QStringLiteral("Invalid field selection ") + unknown);
  }
  return json(200, answer);
}

// What an answer holds when the request names no fields. Version, size and the times are not among
// them, so a caller that needs those has to ask for them.
const QString kFileFields = QStringLiteral("kind,id,name,mimeType");
const QString kListFields = QStringLiteral("kind,incompleteSearch,files(kind,id,name,mimeType)");

// A form post as the token and revoke endpoints take it: the method, the content type and every field named.
std::optional<Scripted> formRefused(const SeenRequest& request, std::initializer_list<const char*> required) {
  if (request.method != "POST") return oauthError(405, "invalid_request");
  // Parameters after the type are dropped, so "application/x-www-form-urlencoded; charset=utf-8"
  // passes. Splitting an empty header still gives one element, so front() is valid without the
  // header.
  const QByteArray type = request.headers.value("content-type").split(';').front().trimmed().toLower();
  if (type != "application/x-www-form-urlencoded") return oauthError(400, "invalid_request");
  for (const char* field : required) {
    if (request.form(QString::fromLatin1(field)).isEmpty()) return oauthError(400, "invalid_request");
  }
  return std::nullopt;
}

// Three parts joined by dots, as in a signed token, but only the middle one is built here:
// base64url of a JSON object with the email. The last part is fixed text, so a signature check on
// it cannot succeed.
QString fakeIdToken(const QString& email) {
  const QByteArray payload = dumpJson(Json{{"email", toUtf8(email)}});
  return QStringLiteral("eyJhbGciOiJub25lIn0.") + crypto::toBase64Url(byteView(payload)) +
         QStringLiteral(".sig");
}

}  // namespace

QByteArray jsonBody(const char* text) { return QByteArray(text); }

QString SeenRequest::form(const QString& field) const {
  // In a form a plus stands for a space, which QUrlQuery does not undo. It is replaced before
  // percent decoding so that an encoded plus survives: "a+b%2Bc" gives "a b+c". The access tokens
  // rely on this, since each refresh appends a plus.
  return QUrlQuery(QString::fromUtf8(body).replace(u'+', u' ')).queryItemValue(field, QUrl::FullyDecoded);
}

FakeCloudServer::FakeCloudServer(Downloads downloads) : httpsDownloads_(downloads == Downloads::https) {
  net::HttpServerLimits limits;
  // Port 0 lets the system pick a free port, so several servers can run at once. base() reads the
  // chosen port after listen.
  limits.port = 0;
  limits.maxBufferedBodyBytes = 300 * 1024 * 1024;
  server_ = std::make_unique<net::LoopbackHttpServer>(
      limits, timers_, [this](std::shared_ptr<net::HttpExchange> exchange) { handle(std::move(exchange)); });
  server_->listen();

  // Kept before the certificate below is trusted, so the destructor can put the process-wide
  // default back for the tests that follow.
  trustedBefore_ = QSslConfiguration::defaultConfiguration();
  if (httpsDownloads_) {
    // Graph's pre-authenticated addresses are https, as the stores' every redirect must be.
    const TestCertificate& tls = downloadCertificate();
    trustCertificate(tls.certificate);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(tls.certificate);
    configuration.setPrivateKey(tls.key);
    // Applies to the server's side only: it asks the connecting client for no certificate. The
    // client still checks this server's certificate by its own settings.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto tlsServer = std::make_unique<QSslServer>();
    tlsServer->setSslConfiguration(configuration);
    downloads_ = std::move(tlsServer);
  } else {
    downloads_ = std::make_unique<QTcpServer>();
  }
  QObject::connect(downloads_.get(), &QTcpServer::pendingConnectionAvailable, downloads_.get(), [this] {
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (downloads_->hasPendingConnections()) {
      QTcpSocket* socket = downloads_->nextPendingConnection();
      // One buffer per connection, held by its readyRead handler, because a request head may
      // arrive in several pieces.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Waits for the blank line that ends the head. The "answered" property keeps bytes that
        // arrive later from causing a second answer on the same socket.
        if (!buffer->contains("\r\n\r\n") || socket->property("answered").toBool()) return;
        socket->setProperty("answered", true);
        serveDownload(socket, *buffer);
      });
    }
  });
  downloads_->listen(QHostAddress::LocalHost, 0);
}

// Held requests are let go first, then the download listener is destroyed along with the sockets
// it owns, whose handlers use this object. The default TLS configuration is restored last, when no
// download can still be running.
FakeCloudServer::~FakeCloudServer() {
  releaseHeld();
  downloads_.reset();
  QSslConfiguration::setDefaultConfiguration(trustedBefore_);
}

QString FakeCloudServer::base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_->port()); }

QString FakeCloudServer::downloadBase() const {
  return (httpsDownloads_ ? QStringLiteral("https://localhost:%1") : QStringLiteral("http://127.0.0.1:%1"))
      .arg(downloads_->serverPort());
}

void FakeCloudServer::releaseHeld() {
  held_.clear();
  // The list is emptied before the sockets are aborted, so none stays held. The QPointer is null
  // for a socket that was deleted after its client had disconnected.
  for (const QPointer<QTcpSocket>& socket : std::exchange(heldDownloads_, {})) {
    if (socket) socket->abort();
  }
}

// Plays the user who agrees on the sign-in page and returns the address the browser is sent back
// to. The path tells which service is asked, and the client id must be that service's own. A
// faulty request also gets an address back, with an error in place of the code.
QUrl FakeCloudServer::consent(const QUrl& authorizeUrl) {
  const QUrlQuery asked(authorizeUrl);
  auto value = [&asked](const char* key) { return asked.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };
  const bool microsoft = authorizeUrl.path() == QLatin1String("/common/oauth2/v2.0/authorize");
  const bool google = authorizeUrl.path() == QLatin1String("/o/oauth2/v2/auth");
  QUrl back(value("redirect_uri"));
  QUrlQuery answer;
  const CloudServiceConfig known = config();
  const QString clientId = value("client_id");
  const bool ours = (microsoft && clientId == known.oneDriveClientId) || (google && clientId == known.googleClientId);
  if (!ours || !back.isValid() || back.scheme().isEmpty() || value("response_type") != QLatin1String("code") ||
      value("code_challenge_method") != QLatin1String("S256") || value("code_challenge").isEmpty() ||
      value("scope").isEmpty()) {
    answer.addQueryItem(QStringLiteral("error"), QStringLiteral("invalid_request"));
  } else {
    const QString code = microsoft ? msIssuedCode : googleIssuedCode;
    // The code text is fixed for each service, so a second consent replaces the first one's grant,
    // and only the newest challenge can be redeemed.
    grants_[code] = Grant{clientId, value("code_challenge"), value("redirect_uri")};
    answer.addQueryItem(QStringLiteral("code"), code);
  }
  // Echoed for a refusal too, so the caller can match the answer to its request. A request without
  // a state gets none back, not an empty one.
  if (asked.hasQueryItem(QStringLiteral("state"))) answer.addQueryItem(QStringLiteral("state"), value("state"));
  back.setQuery(answer);
  return back;
}

// A code is good once, for the client it was issued to, with the verifier of its challenge and the redirect
// address it was asked with.
Scripted FakeCloudServer::redeemCode(const SeenRequest& request, const QString& clientId) {
  const auto found = grants_.find(request.form(QStringLiteral("code")));
  if (found == grants_.end()) return oauthError(400, "invalid_grant");
  const Grant grant = found->second;
  // Removed before the checks, so a failed attempt uses up the code as well. The grant is copied
  // first because erasing invalidates `found`.
  grants_.erase(found);
  if (grant.clientId != clientId) return oauthError(400, "invalid_grant");
  if (request.form(QStringLiteral("redirect_uri")) != grant.redirectUri) return oauthError(400, "redirect_uri_mismatch");
  if (codeChallengeFor(request.form(QStringLiteral("code_verifier"))) != grant.challenge) {
    return oauthError(400, "invalid_grant");
  }
  // A default reply stands for acceptance. The callers test its status against 200 and then build
  // the token answer themselves.
  return {};
}

// Every service gets the same base address, so routeOf can tell them apart by path alone. The
// client ids and the secret given here are the ones that consent and the token routes check
// against.
CloudServiceConfig FakeCloudServer::config() const {
  CloudServiceConfig config;
  config.microsoftLoginBase = base();
  config.microsoftGraphBase = base();
  config.googleAuthBase = base();
  config.googleTokenBase = base();
  config.googleApisBase = base();
  config.oneDriveClientId = QStringLiteral("ms-client");
  config.googleClientId = QStringLiteral("g-client.apps");
  config.googleClientSecret = QStringLiteral("g-secret");
  return config;
}

std::vector<SeenRequest> FakeCloudServer::requestsOf(const QString& route) const {
  std::vector<SeenRequest> out;
  for (const SeenRequest& r : seen_) {
    if (r.route == route) out.push_back(r);
  }
  return out;
}

// The names matter beyond the log: scripts and hanging routes are keyed by them, and answer picks
// the service by the "ms-" and "graph-" prefixes. The Drive prefixes end in a slash, so the
// collection's own address does not match as a single file.
QString FakeCloudServer::routeOf(const QByteArray& method, const QString& path, const QUrl&) {
  if (path == QLatin1String("/common/oauth2/v2.0/authorize")) return QStringLiteral("ms-authorize");
  if (path == QLatin1String("/o/oauth2/v2/auth")) return QStringLiteral("google-authorize");
  if (path == QLatin1String("/common/oauth2/v2.0/token")) return QStringLiteral("ms-token");
  if (path == QLatin1String("/v1.0/me")) return QStringLiteral("graph-me");
  if (path == kGraphFile) return QStringLiteral("graph-meta");
  if (path == kGraphFile + QStringLiteral(":/content")) {
    return method == "PUT" ? QStringLiteral("graph-put") : QStringLiteral("graph-content");
  }
  if (path == QLatin1String("/token")) return QStringLiteral("google-token");
  if (path == QLatin1String("/revoke")) return QStringLiteral("google-revoke");
  if (path == QLatin1String("/drive/v3/files")) return QStringLiteral("drive-list");
  if (path == QLatin1String("/drive/v3/about")) return QStringLiteral("drive-about");
  if (path.startsWith(QLatin1String("/drive/v3/files/"))) return QStringLiteral("drive-media");
  if (path == QLatin1String("/upload/drive/v3/files")) return QStringLiteral("drive-create");
  if (path.startsWith(QLatin1String("/upload/drive/v3/files/"))) return QStringLiteral("drive-update");
  return QStringLiteral("unknown");
}

QCoro::Task<void> FakeCloudServer::handle(std::shared_ptr<net::HttpExchange> exchange) {
  const net::BodyRead read = co_await exchange->readBody(200 * 1024 * 1024);
  if (read.status != net::BodyStatus::ok) co_return;
  SeenRequest request;
  request.method = exchange->head().method;
  request.url = QUrl(base() + QString::fromLatin1(exchange->head().target));
  // Names are stored in lower case because all lookups use lower case, however the client spelled
  // them.
  for (const auto& [name, value] : exchange->head().headers) request.headers.insert(name.toLower(), value);
  request.body = read.bytes;
  request.route = routeOf(request.method, request.url.path(QUrl::FullyDecoded), request.url);
  const Scripted reply = answer(request.route, request);
  // Logged before the reply is sent, so a client that has its answer can already find the request
  // in requestsOf. The afterAnswer hook also runs in this gap, when the request has changed the
  // stored state but the client does not know yet.
  seen_.push_back(request);
  if (afterAnswer) afterAnswer(request);
  if (reply.hang) {
    // Keeping the exchange holds the request open without an answer until releaseHeld drops it.
    held_.push_back(exchange);
    co_return;
  }
  exchange->respond(reply.status, reply.headers, reply.body);
}

void FakeCloudServer::serveDownload(QTcpSocket* socket, const QByteArray& head) {
  SeenRequest request;
  const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
  const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
  request.method = start.value(0);
  request.url = QUrl(downloadBase() + QString::fromLatin1(start.value(1)));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    // Splits at the first colon only, so "Host: localhost:8080" keeps its port in the value. Lines
    // without a name before the colon are skipped.
    if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  request.route = QStringLiteral("graph-download");
  const Scripted reply = answer(request.route, request);
  seen_.push_back(request);
  if (afterAnswer) afterAnswer(request);
  if (reply.hang) {
    heldDownloads_.append(socket);
    return;
  }
  QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  // The length and the closing connection both mark the end of the body. disconnectFromHost sends
  // what is still waiting to be written before it closes.
  out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
  socket->write(out);
  socket->disconnectFromHost();
}

Scripted FakeCloudServer::answer(const QString& route, SeenRequest& request) {
  // Checked before the scripts, so a hanging route uses up none of its queued replies.
  if (hanging_[route]) return Scripted{0, {}, {}, true};
  auto& queue = scripts_[route];
  if (!queue.empty()) {
    Scripted scripted = queue.front();
    // Each scripted reply serves one request and skips the built-in handling: a scripted error for
    // graph-put stores nothing and leaves the eTag alone.
    queue.pop_front();
    return scripted;
  }
  if (route.startsWith(QLatin1String("ms-")) || route.startsWith(QLatin1String("graph-"))) {
    return microsoft(route, request);
  }
  return google(route, request);
}

Scripted FakeCloudServer::microsoft(const QString& route, SeenRequest& request) {
  if (route == QLatin1String("graph-download")) {
    // A pre-authenticated address: good once, and refused with a bearer token as Graph refuses it.
    const auto found = downloadable_.find(request.url.path());
    // An unknown or used address is 404 before the token is looked at. A request refused for its
    // bearer token does not use up the address, so the same address still works without one.
    if (request.method != "GET" || found == downloadable_.end()) return {404, {}, {}};
    if (request.headers.contains("authorization")) return json(401, Json{{"error", Json{{"code", "unauthenticated"}}}});
    const QByteArray bytes = found->second;
    downloadable_.erase(found);
    return {200, bytes, {{"Content-Type", "application/octet-stream"}}};
  }
  if (route == QLatin1String("ms-authorize")) {
    if (request.method != "GET") return {405, {}, {}};
    return {302, {}, {{"Location", consent(request.url).toEncoded()}}};
  }
  if (route == QLatin1String("ms-token")) {
    const QString grant = request.form(QStringLiteral("grant_type"));
    const bool exchange = grant == QLatin1String("authorization_code");
    if (!exchange && grant != QLatin1String("refresh_token")) return oauthError(400, "unsupported_grant_type");
    if (const auto refused = exchange ? formRefused(request, {"client_id", "code", "redirect_uri", "code_verifier", "scope"})
                                      : formRefused(request, {"client_id", "refresh_token", "scope"})) {
      return *refused;
    }
    if (request.form(QStringLiteral("client_id")) != config().oneDriveClientId) return oauthError(400, "invalid_client");
    if (exchange) {
      const Scripted refused = redeemCode(request, request.form(QStringLiteral("client_id")));
      if (refused.status != 200) return refused;
      return json(200, Json{{"access_token", toUtf8(msAccessToken)},
                            {"refresh_token", toUtf8(msRefreshToken)},
                            {"expires_in", 3600}});
    }
    if (request.form(QStringLiteral("refresh_token")) == msRefreshToken) {
      // The new token replaces the old one, which the bearer check below then refuses: "t" becomes
      // "t+", then "t++". The answer names no refresh token, so the client has to go on using the
      // one it has.
      msAccessToken = msAccessToken + QStringLiteral("+");
      return json(200, Json{{"access_token", toUtf8(msAccessToken)}, {"expires_in", 3600}});
    }
    return oauthError(400, "invalid_grant");
  }
  // Every route below needs the current access token. Downloads, authorize and token requests were
  // answered above, because they come without one.
  if (request.headers.value("authorization") != "Bearer " + msAccessToken.toUtf8()) {
    return json(401, Json{{"error", Json{{"code", "InvalidAuthenticationToken"}}}});
  }
  if (route == QLatin1String("graph-me")) return {200, msProfile, {{"Content-Type", "application/json"}}};
  if (route == QLatin1String("graph-meta")) {
    if (!oneDriveContent) return json(404, Json{{"error", Json{{"code", "itemNotFound"}}}});
    // The size is counted in UTF-8 bytes, not in characters, so it matches what a download
    // delivers.
    return json(200, Json{{"eTag", toUtf8(currentEtag())},
                          {"lastModifiedDateTime", "2026-12-01T10:00:00Z"},
                          {"size", oneDriveContent->toUtf8().size()}});
  }
  if (route == QLatin1String("graph-content")) {
    if (request.method != "GET") return json(405, Json{{"error", Json{{"code", "invalidRequest"}}}});
    if (!oneDriveContent) return json(404, Json{{"error", Json{{"code", "itemNotFound"}}}});
    const QString path = QStringLiteral("/download/%1").arg(nextDownload_++);
    // Each request gets an address of its own with a copy of the bytes as they are now. An upload
    // before the download does not change what that address gives.
    downloadable_[path] = oneDriveContent->toUtf8();
    const QByteArray location = (downloadBase() + path).toUtf8();
    return {302, {}, {{"Location", location}}};
  }
  if (route == QLatin1String("graph-put")) {
    const QByteArray ifMatch = request.headers.value("if-match");
    // Without If-Match the upload is unconditional. With it, the file must exist and still have
    // that eTag; a missing file also gives 412.
    if (!ifMatch.isEmpty() && (!oneDriveContent || ifMatch != currentEtag().toUtf8())) {
      return json(412, Json{{"error", Json{{"code", "preconditionFailed"}}}});
    }
    // The create-only form of the upload: it succeeds while there is no file and gives 409 once
    // one exists.
    if (request.url.query(QUrl::FullyDecoded).contains(QLatin1String("conflictBehavior=fail")) && oneDriveContent) {
      return json(409, Json{{"error", Json{{"code", "nameAlreadyExists"}}}});
    }
    // Taken before the content is set, as it decides between 201 and 200. The eTag is raised
    // before the answer is built, so the client gets the one its next If-Match needs.
    const bool created = !oneDriveContent;
    oneDriveContent = QString::fromUtf8(request.body);
    ++oneDriveEtag;
    return json(created ? 201 : 200, Json{{"eTag", toUtf8(currentEtag())}});
  }
  return {404, {}, {}};
}

Scripted FakeCloudServer::google(const QString& route, SeenRequest& request) {
  if (route == QLatin1String("google-authorize")) {
    if (request.method != "GET") return {405, {}, {}};
    return {302, {}, {{"Location", consent(request.url).toEncoded()}}};
  }
  if (route == QLatin1String("google-token")) {
    const QString grant = request.form(QStringLiteral("grant_type"));
    const bool exchange = grant == QLatin1String("authorization_code");
    if (!exchange && grant != QLatin1String("refresh_token")) return oauthError(400, "unsupported_grant_type");
    if (const auto refused =
            exchange ? formRefused(request, {"client_id", "client_secret", "code", "code_verifier", "redirect_uri"})
                     : formRefused(request, {"client_id", "client_secret", "refresh_token"})) {
      return *refused;
    }
    const CloudServiceConfig known = config();
    // Both grant types need the client secret here as well as the id, and a mismatch gives 401,
    // where the Microsoft token route gives 400.
    if (request.form(QStringLiteral("client_id")) != known.googleClientId ||
        request.form(QStringLiteral("client_secret")) != known.googleClientSecret) {
      return oauthError(401, "invalid_client");
    }
    if (exchange) {
      const Scripted refused = redeemCode(request, request.form(QStringLiteral("client_id")));
      if (refused.status != 200) return refused;
      // The refresh token's text does not change between sign-ins, so after a revoke it would stay
      // refused. A new sign-in makes it valid again.
      revokedTokens.erase(googleRefreshToken);
      Json answer{{"access_token", toUtf8(googleAccessToken)},
                  {"refresh_token", toUtf8(googleRefreshToken)},
                  {"expires_in", 3599}};
      if (googleIdTokenEmail) answer["id_token"] = toUtf8(fakeIdToken(*googleIdTokenEmail));
      return json(200, answer);
    }
    // A revoked refresh token is refused like an unknown one. Otherwise the access token grows by
    // a plus, and the one before it stops working.
    if (request.form(QStringLiteral("refresh_token")) == googleRefreshToken && !revokedTokens.count(googleRefreshToken)) {
      googleAccessToken = googleAccessToken + QStringLiteral("+");
      return json(200, Json{{"access_token", toUtf8(googleAccessToken)}, {"expires_in", 3599}});
    }
    return oauthError(400, "invalid_grant");
  }
  if (route == QLatin1String("google-revoke")) {
    // A POST of the token as a form field; any other method finds no such page.
    if (request.method != "POST") return {404, {}, {}};
    if (const auto refused = formRefused(request, {"token"})) return *refused;
    const QString token = request.form(QStringLiteral("token"));
    if (token != googleRefreshToken && token != googleAccessToken) return oauthError(400, "invalid_token");
    revokedTokens.insert(token);
    return {200, {}, {}};
  }
  if (request.headers.value("authorization") != "Bearer " + googleAccessToken.toUtf8()) {
    return json(401, Json{{"error", Json{{"code", 401}, {"errors", Json::array({Json{{"reason", "authError"}}})}}}});
  }
  if (route == QLatin1String("drive-about")) {
    if (request.method != "GET") return driveError(405, "methodNotAllowed", QStringLiteral("Method not allowed"));
    const Json about{{"kind", "drive#about"},
                     {"user", Json{{"kind", "drive#user"},
                                   {"displayName", "Drive User"},
                                   {"emailAddress", toUtf8(googleAboutEmail)},
                                   {"permissionId", "01234"},
                                   {"me", true}}},
                     {"storageQuota", Json{{"limit", "16106127360"}, {"usage", "1024"}}}};
    // No fallback: a request without "fields" is refused with 400.
    return driveAnswer(request, about, std::nullopt);
  }
  const QUrlQuery query(request.url);
  // The whole resource; an answer gives what its "fields" asks for.
  auto fileJson = [](const DriveFile& f) {
    return Json{{"kind", "drive#file"},
                {"id", toUtf8(f.id)},
                {"name", toUtf8(f.name)},
                {"mimeType", "application/octet-stream"},
                {"parents", Json::array({"appDataFolder"})},
                {"createdTime", "2026-11-01T10:00:00.000Z"},
                {"modifiedTime", "2026-12-01T10:00:00.000Z"},
                {"version", std::to_string(f.version)},
                {"size", std::to_string(f.content.toUtf8().size())}};
  };
  if (route == QLatin1String("drive-list")) {
    if (request.method != "GET") return driveError(405, "methodNotAllowed", QStringLiteral("Method not allowed"));
    const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    // Both the space and the parent clause in the query must name the app data folder.
    if (query.queryItemValue(QStringLiteral("spaces")) != QLatin1String("appDataFolder") ||
        !q.contains(QLatin1String("'appDataFolder' in parents"))) {
      return json(400, Json{{"error", Json{{"code", 400}}}});
    }
    Json files = Json::array();
    for (const DriveFile& f : driveFiles) {
      // A file is listed when the query holds its exact name clause. Files that share a name are
      // all listed, and a query without a name clause gives an empty list.
      if (q.contains(QStringLiteral("name = '%1'").arg(f.name))) files.push_back(fileJson(f));
    }
    return driveAnswer(request, Json{{"kind", "drive#fileList"}, {"incompleteSearch", false}, {"files", files}},
                       kListFields);
  }
  const QString id = request.url.path().section(u'/', -1);
  // Gives a pointer into driveFiles, so an update changes the stored file itself; null when no
  // file has the id.
  auto find = [&]() -> DriveFile* {
    for (DriveFile& f : driveFiles) {
      if (f.id == id) return &f;
    }
    return nullptr;
  };
  if (route == QLatin1String("drive-media")) {
    DriveFile* file = find();
    if (!file || query.queryItemValue(QStringLiteral("alt")) != QLatin1String("media")) {
      return json(404, Json{{"error", Json{{"code", 404}, {"errors", Json::array({Json{{"reason", "notFound"}}})}}}});
    }
    return {200, file->content.toUtf8(), {{"Content-Type", "application/octet-stream"}}};
  }
  if (route == QLatin1String("drive-create")) {
    if (request.method != "POST") return json(405, Json{{"error", Json{{"code", 405}}}});
    // multipart/related: the metadata part, then the media part.
    const QByteArray type = request.headers.value("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (query.queryItemValue(QStringLiteral("uploadType")) != QLatin1String("multipart") || at < 0) {
      return json(400, Json{{"error", Json{{"code", 400}}}});
    }
    // Takes all that follows "boundary=", which is nine characters long, so the boundary must be
    // the last parameter and stand without quotes.
    const QByteArray boundary = "--" + type.mid(at + 9);
    QList<QByteArray> sections;
    qsizetype from = 0;
    // Cuts the body at each boundary. For "--b", part one, "--b", part two, "--b--" the sections
    // are the text before the first boundary, the two parts, and the closing "--". That makes
    // four, the least accepted below, with the metadata at 1 and the media at 2.
    for (qsizetype next; (next = request.body.indexOf(boundary, from)) >= 0; from = next + boundary.size()) {
      sections.append(request.body.mid(from, next - from));
    }
    sections.append(request.body.mid(from));
    if (sections.size() < 4) return json(400, Json{{"error", Json{{"code", 400}}}});
    auto partBody = [](const QByteArray& section) {
      const qsizetype start = section.indexOf("\r\n\r\n");
      QByteArray out = section.mid(start + 4);
      // The line break before the next boundary belongs to the boundary, not to the part. Just one
      // is removed, so a content that ends in a line break keeps its own.
      if (out.endsWith("\r\n")) out.chop(2);
      return out;
    };
    const Json metadata = parseJson(partBody(sections[1]));
    DriveFile file;
    file.id = QStringLiteral("file-%1").arg(nextDriveId++);
    file.name = jsonString(metadata, "name").value_or(QString());
    // The parent must be the app data folder and nothing else. A refused file is not stored, but
    // its id number is used up.
    if (!metadata.contains("parents") || metadata["parents"] != Json::array({"appDataFolder"})) {
      return json(400, Json{{"error", Json{{"code", 400}}}});
    }
    file.content = QString::fromUtf8(partBody(sections[2]));
    // Names are not checked for duplicates: creating the same name twice gives two files with
    // different ids.
    driveFiles.push_back(file);
    return driveAnswer(request, fileJson(file), kFileFields);
  }
  if (route == QLatin1String("drive-update")) {
    if (request.method != "PATCH") return json(405, Json{{"error", Json{{"code", 405}}}});
    DriveFile* file = find();
    if (!file) return json(404, Json{{"error", Json{{"code", 404}, {"errors", Json::array({Json{{"reason", "notFound"}}})}}}});
    // The body is the new content as it stands, without the parts a create has. The id and the
    // name stay, and the version goes up by one.
    file->content = QString::fromUtf8(request.body);
    ++file->version;
    return driveAnswer(request, fileJson(*file), kFileFields);
  }
  // Reached by an unknown route that carries the current access token; without the token it has
  // already been answered with 401.
  return {404, {}, {}};
}

}  // namespace kv::test
