#pragma once

// The pieces of an OAuth authorization-code round trip with PKCE (RFC 7636, S256) that both stores' sign-ins share.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include "platform/net/http_client.h"

#include <optional>

namespace kv {

// 32 bytes from the secure random source as base64url without padding (43 characters); also used for the state.
QString makeCodeVerifier();
// base64url of SHA-256 of the verifier's bytes, without padding.
QString codeChallengeFor(const QString& verifier);
// An application/x-www-form-urlencoded body with the fields in the given order.
QByteArray formBody(const QList<QPair<QString, QString>>& fields);
// A form POST to a token endpoint, with one time-out for its head and its body and a small answer cap.
net::HttpRequest formPost(const QUrl& url, const QList<QPair<QString, QString>>& fields, qint64 timeoutMs);

// The query of the redirect that ends a sign-in in the browser, each value decoded in full. Any web page or local
// process can send one: only a state that matches the round trip's makes it the answer.
struct OAuthRedirect {
  std::optional<QString> state;
  QString code;   // empty when there is none
  QString error;  // empty when there is none
};
OAuthRedirect readOAuthRedirect(const QUrl& url);

}  // namespace kv
