#pragma once

// One Google sign-in round trip for an installed application: the consent page in the system browser, the answer
// on a small server on 127.0.0.1, the code exchanged for tokens (PKCE, S256), and the landing page at the end.

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <stdexcept>

#include "app/services/cloud/cloud_service_config.h"
#include "app/services/cloud/one_drive_service.h"

namespace kv {

struct GoogleCredentials {
  QString accessToken;
  // Milliseconds since the epoch (UTC).
  qint64 expiresAtMs = 0;
  QString refreshToken;
  std::optional<QString> idToken;
  QStringList scopes;
};

class GoogleOAuthCancelledException : public std::runtime_error {
 public:
  explicit GoogleOAuthCancelledException(QString error)
      : std::runtime_error("Google sign-in was not completed (" + error.toStdString() + ")."), error(std::move(error)) {}
  QString error;
};

// The sign-in could not go on (no browser, a refused or malformed token answer).
class GoogleSignInStateException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GoogleLoopbackOAuth {
 public:
  static inline const QStringList kScopes = {QStringLiteral("https://www.googleapis.com/auth/drive.appdata"),
                                             QStringLiteral("email")};
  static constexpr qint64 kTimeoutMs = 180'000;
  static constexpr qint64 kLandingGraceMs = 3'000;
  static constexpr qint64 kTokenTimeoutMs = 30'000;

  // `config` carries the client id and secret; `onAnswer` runs once the browser has delivered the answer.
  GoogleLoopbackOAuth(CloudServiceConfig config, CloudStoreEdges edges, std::optional<QString> languageCode,
                      std::function<void()> onAnswer);

  QCoro::Task<GoogleCredentials> authorize();
  QUrl buildAuthorizationUrl(const QString& challenge, const QString& redirectUri, const QString& state) const;
  QCoro::Task<GoogleCredentials> exchangeCode(QString code, QString redirectUri, QString verifier);

 private:
  CloudServiceConfig config_;
  CloudStoreEdges edges_;
  std::optional<QString> language_;
  std::function<void()> onAnswer_;
};

// The token answer of a code exchange: the credentials, or the state errors of a refused or malformed answer.
GoogleCredentials readGoogleTokenAnswer(int status, const QByteArray& body, qint64 nowMs);

}  // namespace kv
