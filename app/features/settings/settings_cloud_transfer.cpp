// The cloud section's two vault-wide flows: the restore from a store's sync file and the back-up to it.

#include "app/features/settings/settings_cloud.h"

#include <QPointer>

#include "app/features/auth/auth_notifier.h"
#include "app/features/settings/cloud_sync_issue_banner.h"
#include "app/features/settings/lifecycle_hold.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/vault/vault_key_flows.h"
#include "app/l10n/app_localizations.h"
#include "app/models/format_exception.h"
#include "app/services/brake_ops.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_account_check.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/cloud_store_choice.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/crypto_service.h"
#include "app/services/key_lifecycle_types.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/cloud_restore_flow.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_service.h"
#include "app/state/error_type_name.h"
#include "app/state/vault_filter_state.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "platform/crypto/crypto_error.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

// An exception_ptr can only be inspected by rethrowing it, so the pointer must not be null;
// restore() passes the one it has just caught. Only a DekAdoptionException whose reason is
// unverified gives true. The same type with another reason, or any other exception, gives false
// and is reported as an ordinary restore error.
bool isUnverifiedRenewal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DekAdoptionException& e) {
    return e.reason() == DekAdoptionFailure::unverified;
  } catch (...) {
  }
  return false;
}

}  // namespace

// Reads the store's file first, asks before replacing one that is unreadable or foreign, then
// writes. An account that still needs confirming diverts to confirmAccount(), either before
// anything starts or after the attempt has ended.
QCoro::Task<> CloudSyncSection::backUp(CloudProvider provider) {
  // The section can be deleted while a co_await is suspended, so this pointer is tested before the
  // widget is used again.
  QPointer<CloudSyncSection> self(this);
  const AppLocalizations* l10n = &catalogueOrEnglish(this);
  const QString failed = cloudStoreFailureTitle(*l10n, provider);
  std::shared_ptr<CloudStorageProvider> store = _serviceFor(provider);
  // Either sign is enough: the recorded status, or an account change pending on the store itself.
  // The second is asked only of a signed-in store.
  const bool unconfirmed = _services.status->of(provider).needsAccountConfirmation() ||
                           (store->isSignedIn() && cloudAccountChangePending(provider, *store));
  if (unconfirmed) {
    auto confirming = confirmAccount(provider);
    co_await std::move(confirming);
    co_return;
  }
  // Set only after the early return above, so that path has no flag to clear.
  _setBusy(_backingUp, true);
  // C++ allows no co_await inside a catch handler, so the handler only sets this flag and the
  // confirmation runs further down.
  bool confirmAfter = false;
  std::optional<QString> danger;
  // Stays empty unless the write finished. When danger is empty too, the user declined the
  // overwrite or the account needs confirming, and no notice is shown.
  std::optional<int> written;
  {
    // The braces end the hold's lifetime before the notice and before any account confirmation.
    ScopedLifecycleHold hold;
    if (_services.auth) hold.take(*_services.auth);
    try {
      auto ensuring = _ensureConnected(provider);
      const bool connected = co_await std::move(ensuring);
      bool go = connected;
      if (!connected) danger = failed;
      if (go) {
        SyncService* sync = _services.syncService;
        auto reading = sync->getRemoteSnapshot(store);
        const std::optional<VaultSnapshot> remote = co_await std::move(reading);
        // With no remote file, or with this vault's own readable one (itemCount 12, foreignVault
        // false), the write goes ahead unasked. An itemCount of -1 gets the legacy wording even if
        // foreignVault is also set, because legacy is tested first.
        if (remote && (remote->itemCount < 0 || remote->foreignVault)) {
          // A file this vault cannot read, or another vault's: replaced only when the user says so.
          if (!self) co_return;
          const bool legacy = remote->itemCount < 0;
          auto asking = _confirmDialog(QStringLiteral("cloudBackupOverwriteDialog"),
                                       legacy ? l10n->settingsLegacyBackupTitle() : l10n->cloudBackupForeignTitle(),
                                       legacy ? l10n->settingsLegacyBackupOverwriteMessage()
                                              : l10n->cloudBackupForeignMessage(),
                                       QStringLiteral("cloudBackupOverwriteConfirm"), l10n->overwriteAndContinue());
          go = co_await std::move(asking);
        }
        if (go) {
          auto writing = sync->backup(store);
          written = co_await std::move(writing);
        }
      }
    } catch (const CloudAccountUnconfirmedException&) {
      confirmAfter = true;
    } catch (...) {
      // The log gets the error's type name only; the user gets the formatted text.
      log::print(QStringLiteral("Backup error: %1").arg(currentErrorTypeName()));
      danger = formatCloudException(std::current_exception(), *l10n, l10n->backupFailed());
    }
  }
  if (!self) co_return;
  if (danger) {
    _notify(*danger, int(KvStatus::danger));
  } else if (written) {
    _notify(l10n->backupSuccess(*written), int(KvStatus::success), QStringLiteral("cloudBackupDoneNotice"));
  }
  // Cleared before the confirmation below, so the section does not count as backing up while that
  // runs.
  _setBusy(_backingUp, false);
  if (confirmAfter) {
    auto confirming = confirmAccount(provider);
    co_await std::move(confirming);
  }
}

// --- Restore ---

QCoro::Task<> CloudSyncSection::restore(CloudProvider provider) {
  // Builds the callbacks, hands them to the flow, then reduces its outcome or exception to at most
  // one notice. Each callback that needs a widget tests its own guarded pointer, since the section
  // may go away in mid-flow.
  QPointer<CloudSyncSection> self(this);
  const AppLocalizations* l10n = &catalogueOrEnglish(this);
  const QString failed = cloudStoreFailureTitle(*l10n, provider);
  const std::shared_ptr<CloudStorageProvider> store = _serviceFor(provider);
  QPointer<ui::Navigator> navigator(ui::Navigator::of(this));
  QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(this));
  AuthNotifier* auth = _services.auth;
  // Taken once the store is being connected, after the backup password was given.
  ScopedLifecycleHold hold;
  CloudRestoreFlow flow(*_services.syncService, [](QString password) { return CryptoService::verifyMasterPassword(password); },
                        _services.scope->readShared(vaultBrakeProvider));
  // Left empty unless this store is the active one when the restore starts: restoring from
  // OneDrive while Google Drive is active triggers no follow-up sync. It captures the sync service
  // rather than the section, so it does not depend on the widget.
  std::function<QCoro::Task<>(CloudRestoreFlow::Store)> followUp;
  if (_services.active->state() == provider) {
    AutoSyncService* sync = _services.sync;
    followUp = [sync](CloudRestoreFlow::Store restored) -> QCoro::Task<> {
      auto following = sync->syncAfterRestore(std::move(restored));
      co_await std::move(following);
    };
  }
  // An invalid QVariant means the page closed without an answer and becomes nullopt, while an
  // empty string that was entered still counts as an answer. A coroutine lambda reads its captures
  // from the closure object, so these callbacks must stay alive until flow.run has finished.
  auto askPage = [navigator](QString title, QString message) -> QCoro::Task<std::optional<QString>> {
    if (!navigator) co_return std::nullopt;
    auto pushing = navigator->pushForResult(new PasswordInputPage(title, message));
    const QVariant answer = co_await std::move(pushing);
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
  };
  std::function<QCoro::Task<std::optional<QString>>()> askBackup = [askPage, l10n] {
    return askPage(l10n->backupPasswordLabel(), l10n->settingsBackupPasswordMessage());
  };
  // Only the page: the flow checks the answer once, under the throttle, and says how it went.
  std::function<QCoro::Task<std::optional<QString>>()> askCurrent = [askPage, l10n] {
    return askPage(l10n->settingsCurrentMasterPasswordTitle(), l10n->settingsCurrentMasterPasswordMessage());
  };
  std::function<QCoro::Task<bool>()> confirmForeign = [self, l10n]() -> QCoro::Task<bool> {
    // A section that is gone counts as a refusal, so a foreign vault is never accepted without an
    // answer.
    if (!self) co_return false;
    auto asking = self->_confirmDialog(QStringLiteral("cloudRestoreForeignDialog"), l10n->cloudBackupForeignTitle(),
                                       l10n->foreignVaultRestoreRecoveryKeyMessage(),
                                       QStringLiteral("cloudRestoreForeignConfirm"), l10n->overwriteAndContinue());
    const bool yes = co_await std::move(asking);
    co_return yes;
  };
  // The hold is captured by reference, which works because restore() awaits the flow while its own
  // frame still owns the hold. An empty Store tells the flow that no connection was made.
  std::function<QCoro::Task<CloudRestoreFlow::Store>()> connectStore = [self, provider, store, auth,
                                                                        &hold]() -> QCoro::Task<CloudRestoreFlow::Store> {
    if (!self) co_return CloudRestoreFlow::Store();
    self->_setBusy(self->_restoring, true);
    if (auth) hold.take(*auth);
    auto ensuring = self->_ensureConnected(provider);
    const bool connected = co_await std::move(ensuring);
    co_return connected ? store : CloudRestoreFlow::Store();
  };

  std::optional<CloudRestoreOutcome> outcome;
  bool unverifiedRenewal = false;
  std::optional<QString> text;
  KvStatus kind = KvStatus::danger;
  qint64 durationMs = 4000;
  try {
    auto running = flow.run(followUp, askBackup, askCurrent, confirmForeign, connectStore);
    outcome = co_await std::move(running);
  } catch (const ForeignVaultRestoreException&) {
    text = l10n->cloudBackupForeignTitle();
    kind = KvStatus::warning;
    durationMs = 6000;
  } catch (const AuthenticationFailed&) {
    text = l10n->settingsWrongBackupPassword();
    durationMs = 5000;
  } catch (const WrongBackupPasswordException&) {
    // The file's master wrap did not open: the same wrong key, found one step earlier.
    text = l10n->settingsWrongBackupPassword();
    durationMs = 5000;
  } catch (const FormatException&) {
    text = l10n->settingsCloudBackupCorrupt();
    kind = KvStatus::warning;
    durationMs = 5000;
  } catch (...) {
    // Captured inside the handler, the only place where current_exception() still refers to this
    // error. For an unverified renewal text stays empty, so no error notice follows the choice
    // made below.
    const std::exception_ptr error = std::current_exception();
    unverifiedRenewal = isUnverifiedRenewal(error);
    if (!unverifiedRenewal) {
      log::print(QStringLiteral("Restore error: %1").arg(currentErrorTypeName()));
      text = formatCloudException(error, *l10n);
      durationMs = 8000;
    }
  }
  // The cloud's vault key was renewed without proof: its own flow asks whether to use the cloud's vault, and
  // says no more here.
  if (unverifiedRenewal && self) {
    auto choosing = runVaultKeyUnverified(self, *_services.scope, store);
    co_await std::move(choosing);
  }
  // Released after the vault key choice but before the notice, and also when the section is gone.
  // The flow may have ended before connectStore ran, so nothing may have been taken.
  hold.release();
  if (!self) co_return;
  // The flag is set only in connectStore; a restore cancelled at the backup password never raised
  // it.
  if (_restoring) _setBusy(_restoring, false);
  std::optional<QString> plain;
  // After an exception there is no outcome, and the text chosen in the handler stands.
  if (outcome) {
    switch (outcome->step) {
      case CloudRestoreStep::restored: {
        _services.scope->read(vaultRefreshProvider).bump();
        // The count is kept on the sync service, not in the outcome, so it is read here before
        // another restore can change it. With 40 restored and 3 set aside, the notice has two
        // lines, warning status and 10 seconds; with 0 set aside, one line, success and 4 seconds.
        const int setAside = _services.syncService->lastRestoreSetAsideCount;
        text = l10n->restoreSuccess(outcome->restoredCount);
        if (setAside > 0) *text += u'\n' + restoreSetAsideText(*l10n, setAside);
        kind = setAside > 0 ? KvStatus::warning : KvStatus::success;
        durationMs = setAside > 0 ? 10'000 : 4000;
        break;
      }
      case CloudRestoreStep::cancelled: plain = l10n->settingsRestoreCancelled(); break;
      case CloudRestoreStep::notConnected: text = failed; break;
      case CloudRestoreStep::noBackup:
        text = l10n->noCloudBackupFoundProvider(cloudStoreDisplayName(provider));
        kind = KvStatus::warning;
        break;
      case CloudRestoreStep::legacyUnreadable:
        text = l10n->settingsLegacyBackupUnreadable();
        kind = KvStatus::warning;
        durationMs = 6000;
        break;
      case CloudRestoreStep::noCurrentPassword: plain = l10n->settingsRestoreCancelledNoLocalPassword(); break;
      case CloudRestoreStep::wrongCurrentPassword: text = l10n->incorrectPasswordError(); break;
      case CloudRestoreStep::throttled: text = l10n->plainExportTryAgainIn(outcome->waitSeconds); break;
    }
  }
  // At most one of the two is set: plain for the cancelled steps, sent without a KvStatus, and
  // text for the rest. Both use the same notice key.
  if (plain) {
    _notify(*plain, -1, QStringLiteral("cloudRestoreNotice"));
  } else if (text) {
    _notify(*text, int(kind), QStringLiteral("cloudRestoreNotice"), durationMs);
  }
}


}  // namespace kv
