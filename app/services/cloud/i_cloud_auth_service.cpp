/*
 * Sorts failures and mirrors session problems into the sync status. The first functions inspect a
 * stored exception by rethrowing it, to decide on a retry or to derive a failure code. The binding
 * listens to both the problem source and the status, and each change runs the same evaluation,
 * which remembers the last problem it saw.
 */
#include "app/services/cloud/i_cloud_auth_service.h"

#include <QRegularExpression>
#include <QTimer>

#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/crypto_errors.h"

namespace kv {

// An HTTP client error is judged by its kind alone; other exceptions are judged by their text.
bool isPassingNetworkFault(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::HttpClientException& e) {
    return e.failure == net::HttpFailure::network || e.failure == net::HttpFailure::timeout;
  } catch (const std::exception& e) {
    // Lower-cased to match the tokens, so the "TimeoutException" in GoogleDriveTimeoutException's
    // text counts as passing.
    const QString text = QString::fromUtf8(e.what()).toLower();
    for (const char* token : {"socketexception", "network is unreachable", "connection failed", "connection closed",
                              "handshakeexception", "timeoutexception"}) {
      if (text.contains(QLatin1String(token))) return true;
    }
  } catch (...) {
  }
  return false;
}

// Takes one to ten digits with an optional minus: "-50" gives "keychain--50", while "denied" gives
// none.
std::optional<QString> keychainFailureCode(const QString& platformCode) {
  static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,10}$"));
  if (!number.match(platformCode).hasMatch()) return std::nullopt;
  return QStringLiteral("keychain-") + platformCode;
}

QString credentialStoreFailureCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException& e) {
    if (auto code = keychainFailureCode(e.code())) return *code;
  } catch (...) {
  }
  return QStringLiteral("keychain-write");
}

// Keeps references to both, so the status and the source must outlive the binding.
CloudSessionProblemBinding::CloudSessionProblemBinding(CloudSyncStatusNotifier& status, CloudProvider provider,
                                                       CloudSessionProblemSource& source)
    : status_(status), provider_(provider), source_(source) {
  source_.sessionProblem().listen(this, [this] { evaluate(); });
  status_.listen(this, [this] { evaluate(); });
  // Right after the current event, as the binding's owner may still be setting up.
  QTimer::singleShot(0, this, [this] { evaluate(); });
}

void CloudSessionProblemBinding::evaluate() {
  const std::optional<QString> problem = source_.sessionProblem().state();
  const std::optional<QString> recorded = status_.of(provider_).failureCode;
  if (!problem) {
    // Clears only the code seen here last. If a sync run has since recorded another, that one
    // stays.
    if (applied_ && recorded == applied_) status_.clearFailure(provider_);
  } else if ((problem != applied_ || !recorded) && recorded != problem) {
    status_.recordFailure(provider_, *problem);
  }
  applied_ = problem;
}

std::unique_ptr<CloudSessionProblemBinding> bindCloudSessionProblem(CloudSyncStatusNotifier& status,
                                                                    CloudProvider provider,
                                                                    CloudSessionProblemSource& source) {
  return std::make_unique<CloudSessionProblemBinding>(status, provider, source);
}

}  // namespace kv
