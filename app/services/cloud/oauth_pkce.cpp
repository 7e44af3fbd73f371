/*
 * Makes the values and requests a PKCE sign-in needs and reads the redirect that answers it. The
 * caller keeps the verifier, puts its challenge in the authorize address, and sends the verifier
 * itself later in a formPost body.
 */
#include "app/services/cloud/oauth_pkce.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

#include <QUrl>
#include <QUrlQuery>

namespace kv {

QString makeCodeVerifier() { return crypto::toBase64Url(crypto::randomBytes(32)); }

QString codeChallengeFor(const QString& verifier) {
  const QByteArray bytes = verifier.toUtf8();
  return crypto::toBase64Url(crypto::sha256(byteView(bytes)));
}

QByteArray formBody(const QList<QPair<QString, QString>>& fields) {
  QByteArray out;
  for (const auto& [name, value] : fields) {
    if (!out.isEmpty()) out += '&';
    // Name and value are encoded apart, so an & or = inside one cannot split a field: scope with
    // the value "a b" becomes scope=a%20b.
    out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  return out;
}

net::HttpRequest formPost(const QUrl& url, const QList<QPair<QString, QString>>& fields, qint64 timeoutMs) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = formBody(fields);
  request.headTimeoutMs = timeoutMs;
  request.bodyTimeoutMs = timeoutMs;
  request.maxBodyBytes = 1 << 20;
  return request;
}

OAuthRedirect readOAuthRedirect(const QUrl& url) {
  const QUrlQuery query(url);
  OAuthRedirect redirect;
  // A missing state stays none, distinct from an empty one, so it never equals a state that was
  // sent.
  if (query.hasQueryItem(QStringLiteral("state"))) {
    redirect.state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
  }
  redirect.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  redirect.error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
  return redirect;
}

}  // namespace kv
