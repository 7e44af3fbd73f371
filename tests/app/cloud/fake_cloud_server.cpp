#include "tests/app/cloud/fake_cloud_server.h"

#include <QUrlQuery>

#include "platform/crypto/base64.h"
#include "platform/json/json.h"

namespace kv::test {

namespace {

const QString kGraphFile = QStringLiteral("/v1.0/me/drive/special/approot:/kestravin_sync.enc");

Scripted json(int status, const Json& body) { return {status, dumpJson(body), {{"Content-Type", "application/json"}}}; }

QString fakeIdToken(const QString& email) {
  const QByteArray payload = dumpJson(Json{{"email", toUtf8(email)}});
  return QStringLiteral("eyJhbGciOiJub25lIn0.") + crypto::toBase64Url(byteView(payload)) +
         QStringLiteral(".sig");
}

}  // namespace

QByteArray jsonBody(const char* text) { return QByteArray(text); }

QString SeenRequest::form(const QString& field) const {
  return QUrlQuery(QString::fromUtf8(body).replace(u'+', u' ')).queryItemValue(field, QUrl::FullyDecoded);
}

FakeCloudServer::FakeCloudServer() {
  net::HttpServerLimits limits;
  limits.port = 0;
  limits.maxBufferedBodyBytes = 300 * 1024 * 1024;
  server_ = std::make_unique<net::LoopbackHttpServer>(
      limits, timers_, [this](std::shared_ptr<net::HttpExchange> exchange) { handle(std::move(exchange), false); });
  server_->listen();
  downloads_ = std::make_unique<net::LoopbackHttpServer>(
      limits, timers_, [this](std::shared_ptr<net::HttpExchange> exchange) { handle(std::move(exchange), true); });
  downloads_->listen();
}

FakeCloudServer::~FakeCloudServer() = default;

QString FakeCloudServer::base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_->port()); }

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

QString FakeCloudServer::routeOf(const QByteArray& method, const QString& path, const QUrl&) {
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

QCoro::Task<void> FakeCloudServer::handle(std::shared_ptr<net::HttpExchange> exchange, bool downloads) {
  const net::BodyRead read = co_await exchange->readBody(200 * 1024 * 1024);
  if (read.status != net::BodyStatus::ok) co_return;
  SeenRequest request;
  request.method = exchange->head().method;
  const QString origin = downloads ? QStringLiteral("http://127.0.0.1:%1").arg(downloads_->port()) : base();
  request.url = QUrl(origin + QString::fromLatin1(exchange->head().target));
  for (const auto& [name, value] : exchange->head().headers) request.headers.insert(name.toLower(), value);
  request.body = read.bytes;
  request.route = downloads ? QStringLiteral("graph-download")
                            : routeOf(request.method, request.url.path(QUrl::FullyDecoded), request.url);
  const Scripted reply = answer(request.route, request);
  seen_.push_back(request);
  if (reply.hang) {
    held_.push_back(exchange);
    co_return;
  }
  exchange->respond(reply.status, reply.headers, reply.body);
}

Scripted FakeCloudServer::answer(const QString& route, SeenRequest& request) {
  if (hanging_[route]) return Scripted{0, {}, {}, true};
  auto& queue = scripts_[route];
  if (!queue.empty()) {
    Scripted scripted = queue.front();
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
    if (request.method != "GET" || found == downloadable_.end()) return {404, {}, {}};
    if (request.headers.contains("authorization")) return json(401, Json{{"error", Json{{"code", "unauthenticated"}}}});
    const QByteArray bytes = found->second;
    downloadable_.erase(found);
    return {200, bytes, {{"Content-Type", "application/octet-stream"}}};
  }
  if (route == QLatin1String("ms-token")) {
    const QString grant = request.form(QStringLiteral("grant_type"));
    if (grant == QLatin1String("authorization_code") && request.form(QStringLiteral("code")) == msIssuedCode &&
        !request.form(QStringLiteral("code_verifier")).isEmpty()) {
      return json(200, Json{{"access_token", toUtf8(msAccessToken)},
                            {"refresh_token", toUtf8(msRefreshToken)},
                            {"expires_in", 3600}});
    }
    if (grant == QLatin1String("refresh_token") && request.form(QStringLiteral("refresh_token")) == msRefreshToken) {
      msAccessToken = msAccessToken + QStringLiteral("+");
      return json(200, Json{{"access_token", toUtf8(msAccessToken)}, {"expires_in", 3600}});
    }
    return json(400, Json{{"error", "invalid_grant"}});
  }
  if (request.headers.value("authorization") != "Bearer " + msAccessToken.toUtf8()) {
    return json(401, Json{{"error", Json{{"code", "InvalidAuthenticationToken"}}}});
  }
  if (route == QLatin1String("graph-me")) return {200, msProfile, {{"Content-Type", "application/json"}}};
  if (route == QLatin1String("graph-meta")) {
    if (!oneDriveContent) return json(404, Json{{"error", Json{{"code", "itemNotFound"}}}});
    return json(200, Json{{"eTag", toUtf8(currentEtag())},
                          {"lastModifiedDateTime", "2026-12-01T10:00:00Z"},
                          {"size", oneDriveContent->toUtf8().size()}});
  }
  if (route == QLatin1String("graph-content")) {
    if (request.method != "GET") return json(405, Json{{"error", Json{{"code", "invalidRequest"}}}});
    if (!oneDriveContent) return json(404, Json{{"error", Json{{"code", "itemNotFound"}}}});
    const QString path = QStringLiteral("/download/%1").arg(nextDownload_++);
    downloadable_[path] = oneDriveContent->toUtf8();
    const QByteArray location = QStringLiteral("http://127.0.0.1:%1%2").arg(downloads_->port()).arg(path).toUtf8();
    return {302, {}, {{"Location", location}}};
  }
  if (route == QLatin1String("graph-put")) {
    const QByteArray ifMatch = request.headers.value("if-match");
    if (!ifMatch.isEmpty() && (!oneDriveContent || ifMatch != currentEtag().toUtf8())) {
      return json(412, Json{{"error", Json{{"code", "preconditionFailed"}}}});
    }
    if (request.url.query(QUrl::FullyDecoded).contains(QLatin1String("conflictBehavior=fail")) && oneDriveContent) {
      return json(409, Json{{"error", Json{{"code", "nameAlreadyExists"}}}});
    }
    const bool created = !oneDriveContent;
    oneDriveContent = QString::fromUtf8(request.body);
    ++oneDriveEtag;
    return json(created ? 201 : 200, Json{{"eTag", toUtf8(currentEtag())}});
  }
  return {404, {}, {}};
}

Scripted FakeCloudServer::google(const QString& route, SeenRequest& request) {
  if (route == QLatin1String("google-token")) {
    const QString grant = request.form(QStringLiteral("grant_type"));
    if (grant == QLatin1String("authorization_code") && request.form(QStringLiteral("code")) == googleIssuedCode &&
        !request.form(QStringLiteral("client_secret")).isEmpty()) {
      Json answer{{"access_token", toUtf8(googleAccessToken)},
                  {"refresh_token", toUtf8(googleRefreshToken)},
                  {"expires_in", 3599}};
      if (googleIdTokenEmail) answer["id_token"] = toUtf8(fakeIdToken(*googleIdTokenEmail));
      return json(200, answer);
    }
    if (grant == QLatin1String("refresh_token") &&
        request.form(QStringLiteral("refresh_token")) == googleRefreshToken) {
      googleAccessToken = googleAccessToken + QStringLiteral("+");
      return json(200, Json{{"access_token", toUtf8(googleAccessToken)}, {"expires_in", 3599}});
    }
    return json(400, Json{{"error", "invalid_grant"}});
  }
  if (route == QLatin1String("google-revoke")) return {200, {}, {}};
  if (request.headers.value("authorization") != "Bearer " + googleAccessToken.toUtf8()) {
    return json(401, Json{{"error", Json{{"code", 401}, {"errors", Json::array({Json{{"reason", "authError"}}})}}}});
  }
  if (route == QLatin1String("drive-about")) {
    return json(200, Json{{"user", Json{{"emailAddress", toUtf8(googleAboutEmail)}}}});
  }
  const QUrlQuery query(request.url);
  auto fileJson = [](const DriveFile& f) {
    return Json{{"id", toUtf8(f.id)},
                {"name", toUtf8(f.name)},
                {"modifiedTime", "2026-12-01T10:00:00.000Z"},
                {"version", std::to_string(f.version)},
                {"size", std::to_string(f.content.toUtf8().size())}};
  };
  if (route == QLatin1String("drive-list")) {
    const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    if (query.queryItemValue(QStringLiteral("spaces")) != QLatin1String("appDataFolder") ||
        !q.contains(QLatin1String("'appDataFolder' in parents"))) {
      return json(400, Json{{"error", Json{{"code", 400}}}});
    }
    Json files = Json::array();
    for (const DriveFile& f : driveFiles) {
      if (q.contains(QStringLiteral("name = '%1'").arg(f.name))) files.push_back(fileJson(f));
    }
    return json(200, Json{{"files", files}});
  }
  const QString id = request.url.path().section(u'/', -1);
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
    const QByteArray boundary = "--" + type.mid(at + 9);
    QList<QByteArray> sections;
    qsizetype from = 0;
    for (qsizetype next; (next = request.body.indexOf(boundary, from)) >= 0; from = next + boundary.size()) {
      sections.append(request.body.mid(from, next - from));
    }
    sections.append(request.body.mid(from));
    if (sections.size() < 4) return json(400, Json{{"error", Json{{"code", 400}}}});
    auto partBody = [](const QByteArray& section) {
      const qsizetype start = section.indexOf("\r\n\r\n");
      QByteArray out = section.mid(start + 4);
      if (out.endsWith("\r\n")) out.chop(2);
      return out;
    };
    const Json metadata = parseJson(partBody(sections[1]));
    DriveFile file;
    file.id = QStringLiteral("file-%1").arg(nextDriveId++);
    file.name = jsonString(metadata, "name").value_or(QString());
    if (!metadata.contains("parents") || metadata["parents"] != Json::array({"appDataFolder"})) {
      return json(400, Json{{"error", Json{{"code", 400}}}});
    }
    file.content = QString::fromUtf8(partBody(sections[2]));
    driveFiles.push_back(file);
    return json(200, fileJson(file));
  }
  if (route == QLatin1String("drive-update")) {
    if (request.method != "PATCH") return json(405, Json{{"error", Json{{"code", 405}}}});
    DriveFile* file = find();
    if (!file) return json(404, Json{{"error", Json{{"code", 404}, {"errors", Json::array({Json{{"reason", "notFound"}}})}}}});
    file->content = QString::fromUtf8(request.body);
    ++file->version;
    return json(200, fileJson(*file));
  }
  return {404, {}, {}};
}

}  // namespace kv::test
