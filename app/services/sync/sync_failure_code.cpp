/*
 * Turns an exception into a short code and decides from such a code whether the user must sign in
 * again. `syncFailureCode` tries the concrete types first, then the network test, then the message
 * text, and ends with "other-" and the type name. OAuth error names and Drive reasons enter a code
 * only through a fixed list or `isSafeFailureToken`, which keeps free text from a server out.
 * `needsSignInAgain` compares the finished strings, so a code's spelling must change in both
 * places.
 */
#include "app/services/sync/sync_failure_code.h"

#include <QRegularExpression>

#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/i_cloud_auth_service.h"
#include "app/services/crypto_errors.h"
#include "app/services/desktop/deep_link_service.h"
#include "app/state/error_type_name.h"
#include "app/services/key_lifecycle_types.h"
#include "app/services/sync/sync_errors.h"
#include "platform/net/http_client.h"

namespace kv {

namespace {

// Names outside this list are dropped from the code: status 400 with an unlisted error gives plain
// "oauth-400".
const QStringList& knownOAuthErrors() {
  static const QStringList names{
      QStringLiteral("invalid_grant"),          QStringLiteral("invalid_client"),
      QStringLiteral("unauthorized_client"),    QStringLiteral("invalid_request"),
      QStringLiteral("invalid_scope"),          QStringLiteral("unsupported_grant_type"),
      QStringLiteral("access_denied"),          QStringLiteral("admin_policy_enforced"),
      QStringLiteral("org_internal"),           QStringLiteral("disabled_client"),
      QStringLiteral("deleted_client")};
  return names;
}

// A negative status becomes 0. Status 400 with "invalid_grant" gives "oauth-400-invalid_grant",
// one of the codes `needsSignInAgain` looks for.
QString oauthCode(int status, const std::optional<QString>& error) {
  QString code = QStringLiteral("oauth-") + QString::number(std::max(0, status));
  if (error && knownOAuthErrors().contains(*error)) code += u'-' + *error;
  return code;
}

// The text is lowered before the search, so a word added here must be in lower case or it will not
// match.
bool textSaysNetwork(const QString& text) {
  const QString lower = text.toLower();
  for (const char* word : {"socketexception", "network is unreachable", "connection failed", "connection closed",
                           "handshakeexception", "timeoutexception", "failed host lookup"}) {
    if (lower.contains(QLatin1String(word))) return true;
  }
  return false;
}

}  // namespace

// Digits, spaces and hyphens are refused, which keeps the hyphen free as the separator between the
// parts of a code. "rateLimitExceeded" passes, "error 12" does not.
bool isSafeFailureToken(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_]{1,40}$"));
  return pattern.match(text).hasMatch();
}

// An HTTP client failure is judged by its kind alone, other standard exceptions by their message.
// The pointer must hold an exception, since rethrowing a null one is undefined.
bool isNetworkError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::HttpClientException& e) {
    return e.failure == net::HttpFailure::network || e.failure == net::HttpFailure::timeout;
  } catch (const std::exception& e) {
    return textSaysNetwork(QString::fromStdString(e.what()));
  } catch (...) {
    return false;
  }
}

QString oneDriveRefusalCode(const OneDriveSessionRefusedException& error) { return oauthCode(error.status, error.error); }

// Handlers are tried from top to bottom, so a type derived from another listed here must stand
// before it. A handler that does not return falls through to the network and text tests below.
QString syncFailureCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CloudAccountUnconfirmedException&) {
    return QStringLiteral("account-unconfirmed");
  } catch (const ICloudBackupPendingException&) {
    return QStringLiteral("icloud-pending");
  } catch (const CloudBackupConflictException&) {
    return QStringLiteral("conflict");
  } catch (const SyncFileTooLargeException&) {
    return QStringLiteral("remote-tooLarge");
  } catch (const VaultKeyRenewedElsewhereException&) {
    return QStringLiteral("key-renewed-elsewhere");
  } catch (const TamperedBackupException&) {
    return QStringLiteral("tampered");
  } catch (const StaleBackupGenerationException& e) {
    return e.retiredKey ? QStringLiteral("retired-key") : QStringLiteral("older-key");
  } catch (const DekAdoptionException& e) {
    // Only `unverified` has a code of its own; other reasons leave the handler and are classified
    // by the tests further down.
    if (e.reason() == DekAdoptionFailure::unverified) return QStringLiteral("key-renewal-unverified");
  } catch (const UnsupportedSyncFileVersionException&) {
    return QStringLiteral("newer-format");
  } catch (const DekRotationPendingException&) {
    return QStringLiteral("key-renewal-pending");
  } catch (const SyncRunSkippedException& e) {
    return e.code;
  } catch (const CloudNotConfiguredException&) {
    return QStringLiteral("not-configured");
  } catch (const OAuthRequestException& e) {
    std::optional<QString> name;
    // The shape is checked first because a reply need not be an object with a text "error";
    // without one the code holds the status alone.
    if (e.body.is_object() && e.body.contains("error") && e.body["error"].is_string()) {
      name = QString::fromStdString(e.body["error"].get<std::string>());
    }
    return oauthCode(e.status, name);
  } catch (const OAuthConsentRefusedException&) {
    return QStringLiteral("oauth-denied");
  } catch (const PlatformException& e) {
    // Keychain failures arrive as platform exceptions too, so they are sorted out before the
    // general "platform-" code.
    if (auto keychain = keychainFailureCode(e.code())) return *keychain;
    return QStringLiteral("platform-") + (isSafeFailureToken(e.code()) ? e.code() : QStringLiteral("other"));
  } catch (const DriveRequestException& e) {
    QString code = QStringLiteral("drive-") + QString::number(std::max(0, e.status));
    // The first reason that passes the token test is used and the rest ignored: status 403 with
    // "error 12" and "rateLimitExceeded" gives "drive-403-rateLimitExceeded".
    for (const QString& reason : e.reasons) {
      if (isSafeFailureToken(reason)) {
        code += u'-' + reason;
        break;
      }
    }
    return code;
  } catch (const OneDriveSessionRefusedException& e) {
    return oneDriveRefusalCode(e);
  } catch (const OneDriveRequestException& e) {
    return QStringLiteral("onedrive-") + QString::number(std::max(0, e.status));
  } catch (...) {
  }
  // Comes after the typed handlers, so an exception with its own code keeps it even when its
  // message mentions a connection.
  if (isNetworkError(error)) return QStringLiteral("network");
  try {
    // Thrown a second time because the type is needed again: a deep link that timed out counts as
    // a network failure, and the rest are judged by message.
    std::rethrow_exception(error);
  } catch (const DeepLinkTimeoutException&) {
    return QStringLiteral("network");
  } catch (const std::exception& e) {
    const QString lower = QString::fromStdString(e.what()).toLower();
    if (lower.contains(QLatin1String("google drive is not authorized")) ||
        lower.contains(QLatin1String("not connected"))) {
      return QStringLiteral("not-connected");
    }
    return QStringLiteral("other-") + currentErrorTypeName();
  } catch (...) {
    return QStringLiteral("other-") + currentErrorTypeName();
  }
}

bool needsSignInAgain(const QString& code) {
  // Status 401 always asks for a new sign-in, with or without a reason: "drive-401" matches here
  // and "drive-401-authError" by prefix. An OAuth 400 does so only with the three names listed, so
  // "oauth-400-invalid_scope" gives false.
  static const QStringList exact{QStringLiteral("no-session"),          QStringLiteral("not-connected"),
                                 QStringLiteral("oauth-denied"),        QStringLiteral("drive-401"),
                                 QStringLiteral("onedrive-401"),        QStringLiteral("oauth-400-invalid_grant"),
                                 QStringLiteral("oauth-400-invalid_client"),
                                 QStringLiteral("oauth-400-unauthorized_client")};
  return exact.contains(code) || code.startsWith(QLatin1String("drive-401-")) ||
         code.startsWith(QLatin1String("oauth-401"));
}

}  // namespace kv
