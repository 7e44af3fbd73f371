/*
 * Asks for the master password on a pushed page and checks it under the unlock throttle.
 * askMasterPassword runs in a fixed order: wait check, page, second wait check, verification, then
 * recording the outcome. confirmMasterPassword runs the same flow and reduces the result to a
 * bool.
 */
#include "app/features/settings/master_password_gate.h"

#include <QPointer>

#include <memory>

#include "app/ui/parts/toast.h"
#include "app/ui/texts/unlock_wait_text.h"
#include "app/features/auth/unlock_throttle.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_service.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

void showNotice(const QPointer<ui::SnackBarHost>& messenger, const QString& text, const QString& key) {
  if (!messenger) return;
  KvStatusSnackBarOptions options;
  options.key = key;
  messenger->show(kvStatusSnackBar(text, KvStatus::danger, options));
}

}  // namespace

QCoro::Task<std::optional<QString>> askMasterPassword(ui::Navigator* navigatorIn, ui::SnackBarHost* messengerIn,
                                                      const AppLocalizations& l10n, QString message, QString title,
                                                      QString waitNoticeKey, QString wrongPasswordKey) {
  // The coroutine suspends several times, and either widget may be destroyed meanwhile. The
  // guarded pointers then turn null, which the visibility test and showNotice check.
  const QPointer<ui::Navigator> navigator(navigatorIn);
  const QPointer<ui::SnackBarHost> messenger(messengerIn);
  const std::shared_ptr<UnlockThrottle> throttle = rootScope().readShared(unlockThrottleProvider);

  int waitSeconds = co_await throttle->remainingSeconds();
  if (waitSeconds > 0) {
    showNotice(messenger, unlockWaitText(l10n, waitSeconds), waitNoticeKey);
    co_return std::nullopt;
  }
  // The first await may have outlasted the screen, so a missing or hidden navigator ends the flow
  // without a notice.
  if (!navigator || !navigator->isVisible()) co_return std::nullopt;
  auto pushing = navigator->pushForResult(new PasswordInputPage(title, message));
  QVariant result = co_await std::move(pushing);
  QString typed = result.toString();
  result = QVariant();
  std::optional<QString> trimmed = typed.trimmed();
  // A reference into the optional, so wiping password acts on the same string that is returned on
  // success.
  QString& password = *trimmed;
  wipe(typed);
  // An empty entry ends before verification and is not recorded as a failed attempt.
  if (password.isEmpty()) co_return std::nullopt;

  // A wait may have started elsewhere while the page was open.
  waitSeconds = co_await throttle->remainingSeconds();
  if (waitSeconds > 0) {
    wipe(password);
    showNotice(messenger, unlockWaitText(l10n, waitSeconds), waitNoticeKey);
    co_return std::nullopt;
  }
  bool verified = false;
  try {
    auto verifying = CryptoService::verifyMasterPassword(password);
    verified = co_await std::move(verifying);
  } catch (...) {
    verified = false;
  }
  if (verified) {
    co_await throttle->recordSuccess();
    co_return trimmed;
  }
  wipe(password);
  // Recorded before the notice, so the failure already counts when the user can react to the
  // message.
  co_await throttle->recordFailure();
  showNotice(messenger, l10n.incorrectPasswordError(), wrongPasswordKey);
  co_return std::nullopt;
}

QCoro::Task<bool> confirmMasterPassword(ui::Navigator* navigator, ui::SnackBarHost* messenger,
                                        const AppLocalizations& l10n, QString message, QString title,
                                        QString waitNoticeKey, QString wrongPasswordKey) {
  auto asking = askMasterPassword(navigator, messenger, l10n, std::move(message), std::move(title),
                                  std::move(waitNoticeKey), std::move(wrongPasswordKey));
  std::optional<QString> password = co_await std::move(asking);
  // The password only proves the check here; it is wiped before returning, so callers receive just
  // the answer.
  if (!password) co_return false;
  wipe(*password);
  co_return true;
}

}  // namespace kv
