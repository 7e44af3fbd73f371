#pragma once

// Where the cloud stores and their sign-in reach their servers, and the OAuth clients they sign in as. Every
// endpoint is a setting that accepts only https; the client ids have no value of their own, and without one a
// store answers "not-configured". The Google client secret lives in secure storage, never in the preferences.

#include <QString>
#include <QUrl>

#include <optional>

#include "platform/state/provider.h"

namespace kv {

class PreferencesStore;

struct CloudServiceConfig {
  static inline const QString kOneDriveClientIdKey = QStringLiteral("cloud_onedrive_client_id");
  static inline const QString kGoogleClientIdKey = QStringLiteral("cloud_google_client_id");
  static inline const QString kMicrosoftLoginKey = QStringLiteral("cloud_microsoft_login_endpoint");
  static inline const QString kMicrosoftGraphKey = QStringLiteral("cloud_microsoft_graph_endpoint");
  static inline const QString kGoogleAuthKey = QStringLiteral("cloud_google_auth_endpoint");
  static inline const QString kGoogleTokenKey = QStringLiteral("cloud_google_token_endpoint");
  static inline const QString kGoogleApisKey = QStringLiteral("cloud_google_apis_endpoint");
  // Secure-storage key of the Google desktop client's secret.
  static inline const QString kGoogleClientSecretKey = QStringLiteral("cloud_google_client_secret");

  QString microsoftLoginBase = QStringLiteral("https://login.microsoftonline.com");
  QString microsoftGraphBase = QStringLiteral("https://graph.microsoft.com");
  QString googleAuthBase = QStringLiteral("https://accounts.google.com");
  QString googleTokenBase = QStringLiteral("https://oauth2.googleapis.com");
  QString googleApisBase = QStringLiteral("https://www.googleapis.com");
  std::optional<QString> oneDriveClientId;
  std::optional<QString> googleClientId;
  // Read from secure storage by the Google sign-in service when none is given here.
  std::optional<QString> googleClientSecret;

  // The settings of the preferences store; an endpoint that is not an https address keeps its default.
  static CloudServiceConfig load(const PreferencesStore& preferences);

  QUrl url(const QString& base, const QString& path) const { return QUrl(base + path); }
};

// An https address with a host and nothing after the path; the only form an endpoint setting may take.
bool isHttpsEndpoint(const QString& text);
// Only in the test build: a plain http address on 127.0.0.1 with a port, for a local stand-in of the services.
bool isLoopbackTestEndpoint(const QString& text);

// Read once from the preferences at first use.
extern const Provider<CloudServiceConfig> cloudServiceConfigProvider;

}  // namespace kv
