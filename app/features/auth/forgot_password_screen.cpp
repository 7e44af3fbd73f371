/*
 * Offers three ways out of a lost master password: a reset with the recovery key, a restore from a
 * cloud backup with the same key, and deletion of the local vault. The first two share the input
 * fields and pass through _fieldsPass, which also checks for a running unlock wait, before they
 * start. Results come back as enum values or exceptions and end as an error line, a message or a
 * closed page. The coroutines outlive a closed page: they test a QPointer after waiting and keep
 * their own reference to the lock owner where they need it.
 */
#include "app/features/auth/forgot_password_screen.h"

#include "app/features/vault/vault_key_flows.h"

#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/unlock_throttle.h"
#include "app/features/auth/vault_reset_flow.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/models/password_policy.h"
#include "app/services/cloud/google_drive_service.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/locked_cloud_restore.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_service.h"
#include "app/state/error_type_name.h"
#include "app/ui/parts/toast.h"
#include "app/ui/texts/restore_error_text.h"
#include "app/ui/texts/unlock_wait_text.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv {

namespace {

// Values other than googleDrive fall through to OneDrive, so a further provider needs a branch
// here.
std::shared_ptr<CloudStorageProvider> storeFor(CloudProvider provider) {
  if (provider == CloudProvider::googleDrive) return rootScope().readShared(googleDriveServiceProvider);
  return rootScope().readShared(oneDriveServiceProvider);
}

// Created without text; _retranslate fills it in, so a language change reaches it too.
QLabel* fieldLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

}  // namespace

// Builds the widgets, then lets _retranslate supply the texts, which therefore has to run after
// the last widget is created.
ForgotPasswordScreen::ForgotPasswordScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("forgotPasswordScreen"));
  _auth = rootScope().readShared(authProvider);
  _layout = buildRestorePage(this, 400);
  QVBoxLayout* column = _layout.column;
  QWidget* content = _layout.title->parentWidget();

  _keyLabel = fieldLabel(content);
  column->addWidget(_keyLabel);
  _key = buildSecretField(content, QStringLiteral("forgotPasswordRecoveryKey"), "shield", false);
  // Only a hint of the shape, four groups of five characters and one of six, 26 without the
  // dashes. The typed text is not checked against it here; it is passed on trimmed.
  _key.input->setPlaceholderText(QStringLiteral("XXXXX-XXXXX-XXXXX-XXXXX-XXXXXX"));
  column->addWidget(_key.frame);
  _newLabel = fieldLabel(content);
  column->addWidget(_newLabel);
  _newPassword = buildSecretField(content, QStringLiteral("forgotPasswordNew"), "lock", true);
  column->addWidget(_newPassword.frame);
  _confirmLabel = fieldLabel(content);
  column->addWidget(_confirmLabel);
  _confirm = buildSecretField(content, QStringLiteral("forgotPasswordConfirm"), "check_circle", true);
  column->addWidget(_confirm.frame);
  // Both eyes switch the one _obscure flag, so the new password and its confirmation are always
  // shown or hidden together.
  for (const SecretField* field : {&_newPassword, &_confirm}) {
    connect(field->eye, &QToolButton::clicked, this, [this] {
      _obscure = !_obscure;
      _revealHold.update(!_obscure);
      _retranslate();
    });
  }

  // The label sits in a row with its icon. The row is what goes into the layout and what _setError
  // shows or hides; hiding the label alone would leave the icon.
  _errorLine = warningErrorLine(content, QStringLiteral("forgotPasswordErrorRow"),
                                QStringLiteral("forgotPasswordErrorIcon"), QStringLiteral("forgotPasswordError"));
  column->addWidget(_errorLine->parentWidget());

  _reset = new QPushButton(content);
  _reset->setObjectName(QStringLiteral("forgotPasswordReset"));
  _reset->setMinimumHeight(50);
  AppTheme::setButtonKind(_reset, KvButtonKind::filled);
  connect(_reset, &QPushButton::clicked, this, [this] { _submit(); });
  column->addWidget(_reset);
  _cloud = new QPushButton(content);
  _cloud->setObjectName(QStringLiteral("forgotPasswordRestoreFromCloud"));
  _cloud->setMinimumHeight(44);
  AppTheme::setButtonKind(_cloud, KvButtonKind::outlined);
  connect(_cloud, &QPushButton::clicked, this, [this] { _showCloudRestoreModal(); });
  column->addWidget(_cloud);
  _vaultReset = new QPushButton(content);
  _vaultReset->setObjectName(QStringLiteral("vaultResetLink"));
  AppTheme::setButtonKind(_vaultReset, KvButtonKind::text);
  AppTheme::setTextRole(_vaultReset, KvTextRole::danger);
  connect(_vaultReset, &QPushButton::clicked, this, [this] { _resetVault(); });
  column->addWidget(_vaultReset);

  connect(&LocalizationScope::instance(), &LocalizationScope::changed, this, [this] { _retranslate(); });
  _retranslate();
  _key.input->setFocus();
}

// Ends the hold when the page closes with the passwords still readable.
ForgotPasswordScreen::~ForgotPasswordScreen() { _revealHold.update(false); }

// Sets the texts that depend on the language and reapplies the shown or hidden state of both
// passwords, which is why the eye buttons call it as well. An error already on the page keeps the
// language it was written in.
void ForgotPasswordScreen::_retranslate() {
  const AppLocalizations& t = restoreL10n(this);
  _layout.title->setText(t.recoverVault());
  _layout.description->setText(t.recoverVaultDescription());
  _layout.back->setToolTip(t.cancel());
  _keyLabel->setText(t.recoveryKey());
  _newLabel->setText(t.newMasterPassword());
  _confirmLabel->setText(t.confirmNewPassword());
  // Each field is named by the label above it.
  _key.input->setAccessibleName(t.recoveryKey());
  _newPassword.input->setAccessibleName(t.newMasterPassword());
  _confirm.input->setAccessibleName(t.confirmNewPassword());
  setSecretShown(_newPassword, !_obscure, t);
  setSecretShown(_confirm, !_obscure, t);
  _reset->setText(t.resetPassword());
  _cloud->setText(t.restoreFromCloud());
  _vaultReset->setText(t.resetVaultLink());
}

// Locks the three action buttons only. The fields and the back button stay usable, so the page can
// be closed in the middle of an action, and a running action works on copies of the texts.
void ForgotPasswordScreen::_setBusy(bool busy) {
  _busy = busy;
  _reset->setEnabled(!busy);
  _cloud->setEnabled(!busy);
  _vaultReset->setEnabled(!busy);
}

// An empty text hides the whole row, so this also clears the error.
void ForgotPasswordScreen::_setError(const QString& error) {
  _error = error;
  _errorLine->setText(error);
  _errorLine->parentWidget()->setVisible(!error.isEmpty());
}

// True means that a wait of at least one second is running and is now on the error line. With 0
// seconds left the line is untouched and the answer is false; it is also false when the page has
// gone.
QCoro::Task<bool> ForgotPasswordScreen::_showsRunningWait() {
  QPointer<ForgotPasswordScreen> self(this);
  auto asking = rootScope().read(unlockThrottleProvider).remainingSeconds();
  const int seconds = co_await std::move(asking);
  if (!self || seconds < 1) co_return false;
  _setError(unlockWaitText(restoreL10n(this), seconds));
  co_return true;
}

// Checks run from the simplest to the one that has to wait: empty fields, length, confirmation,
// then the running unlock wait. The first failure sets the error line and ends the check.
QCoro::Task<bool> ForgotPasswordScreen::_fieldsPass() {
  const AppLocalizations& t = restoreL10n(this);
  // _submit and _executeRestore trim in the same way, so the text checked here has the form of the
  // text used later. A field with nothing but spaces counts as empty, and outer spaces never
  // become part of the password.
  const QString key = _key.input->text().trimmed();
  const QString password = _newPassword.input->text().trimmed();
  const QString confirmation = _confirm.input->text().trimmed();
  if (key.isEmpty() || password.isEmpty()) {
    _setError(t.fillInAllFields());
    co_return false;
  }
  if (!MasterPasswordPolicy::isLongEnough(password)) {
    _setError(t.masterPasswordTooShort(MasterPasswordPolicy::kMinimumLength));
    co_return false;
  }
  if (password != confirmation) {
    _setError(t.newPasswordsDoNotMatch());
    co_return false;
  }
  auto waiting = _showsRunningWait();
  const bool waits = co_await std::move(waiting);
  // If the page was destroyed during the wait, waits is false and the result is true; callers
  // therefore have to test their page pointer before relying on it.
  co_return !waits;
}

// The blocked notice wins over the snapshot. For example, a pending notice with a snapshot not yet
// adopted gives the pending text plus the advice to keep the key, while no snapshot at all gives
// the pending text alone.
QString renewalFirstMessage(std::optional<VaultKeyNotice> notice, const std::optional<PendingRotationSnapshot>& snapshot,
                            const AppLocalizations& t) {
  if (notice == VaultKeyNotice::blocked) {
    return t.vaultKeyRenewalBlocked() + QStringLiteral("\n\n") + t.vaultKeyRenewalPending();
  }
  if (snapshot && !snapshot->adopted) {
    return t.vaultKeyRenewalPending() + QStringLiteral("\n\n") + t.vaultKeyRenewalPendingKeepKey();
  }
  return t.vaultKeyRenewalPending();
}

// Resets the password through the lock owner and hands it settle as a callback, so the owner
// decides whether and when a pending renewal is settled. Wrong key, throttling and unexpected
// errors keep the page open with an error line; the remaining results close it after any message.
QCoro::Task<> ForgotPasswordScreen::_submit() {
  if (_busy) co_return;
  QPointer<ForgotPasswordScreen> self(this);
  auto checking = _fieldsPass();
  const bool pass = co_await std::move(checking);
  if (!self || !pass) co_return;
  _setBusy(true);
  std::shared_ptr<AuthNotifier> auth = _auth;
  const QString key = _key.input->text().trimmed();
  const QString password = _newPassword.input->text().trimmed();
  // A pending key renewal is settled with its cloud before the reset goes on; where it then stands decides what
  // the page says afterwards.
  struct Renewal {
    std::optional<PendingRotationSnapshot> snapshot;
    std::optional<VaultKeyNotice> notice;
  };
  // Shared between this coroutine and the callback, so what settle writes is visible here even if
  // the notifier runs a copy of the callback.
  auto renewal = std::make_shared<Renewal>();
  auto settle = [renewal]() -> QCoro::Task<> {
    // Taken before settling, so the evaluation below judges the renewal as it stood at the start.
    // Without a pending renewal the snapshot stays empty and no notice is formed.
    auto taking = CryptoService::takePendingRotationSnapshot();
    renewal->snapshot = co_await std::move(taking);
    // The error is held back so that the renewal is still evaluated after a failed settlement, and
    // is rethrown at the end for the reset to deal with. The evaluation cannot stand in the
    // handler, because C++ forbids co_await there.
    std::exception_ptr failure;
    try {
      auto settling = rootScope().read(autoSyncServiceProvider).settlePendingRotation();
      co_await std::move(settling);
    } catch (...) {
      failure = std::current_exception();
    }
    if (renewal->snapshot) {
      auto evaluating = VaultKeyUnlockCheck::evaluate(*renewal->snapshot);
      renewal->notice = co_await std::move(evaluating);
    }
    if (failure) std::rethrow_exception(failure);
  };
  RecoveryResetResult result = RecoveryResetResult::wrongKey;
  bool failed = false;
  try {
    auto resetting = auth->resetMasterPasswordWithRecoveryKey(key, password, settle);
    result = co_await std::move(resetting);
  } catch (...) {
    log::print(QStringLiteral("ForgotPassword: reset failed (") + currentErrorTypeName() + u')');
    failed = true;
  }
  if (!self) co_return;
  _setBusy(false);
  const AppLocalizations& t = restoreL10n(this);
  if (failed) {
    _setError(t.unexpectedError());
    co_return;
  }
  switch (result) {
    // The remaining time is asked for again here. If the wait has just run out, so that 0 seconds
    // are left, the line shows one second rather than staying empty after a refused attempt.
    case RecoveryResetResult::throttled: {
      auto waiting = _showsRunningWait();
      const bool waits = co_await std::move(waiting);
      if (self && !waits) _setError(unlockWaitText(t, 1));
      co_return;
    }
    case RecoveryResetResult::wrongKey: _setError(t.invalidRecoveryKey()); co_return;
    case RecoveryResetResult::finishRenewalFirst: {
      _setError(QString());
      const QString message = renewalFirstMessage(renewal->notice, renewal->snapshot, t);
      // When no notice could be formed, for example because there was no snapshot, the state is
      // published as pending.
      rootScope().read(vaultKeyNoticeProvider).set(renewal->notice.value_or(VaultKeyNotice::pending));
      auto telling = showVaultKeyMessage(this, message);
      co_await std::move(telling);
      if (!self) co_return;
      break;
    }
    // The reset itself has succeeded; an abandoned renewal only adds a message before the page
    // closes.
    case RecoveryResetResult::reset:
      _setError(QString());
      if (renewal->notice == VaultKeyNotice::abandoned) {
        auto telling = showVaultKeyMessage(this, t.vaultKeyRenewalAbandonedAfterReset());
        co_await std::move(telling);
        if (!self) co_return;
      }
      break;
  }
  if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this);
}

// Runs the same field check as the reset before asking for a cloud, so the choice is not offered
// for input that would be refused anyway.
QCoro::Task<> ForgotPasswordScreen::_showCloudRestoreModal() {
  if (_busy) co_return;
  QPointer<ForgotPasswordScreen> self(this);
  auto checking = _fieldsPass();
  const bool pass = co_await std::move(checking);
  if (!self || !pass) co_return;
  const AppLocalizations& t = restoreL10n(this);
  auto* sheet = new QWidget;
  sheet->setObjectName(QStringLiteral("forgotPasswordCloudSheet"));
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(20, 16, 20, 20);
  auto* title = new QLabel(t.selectCloudProvider(), sheet);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPixelSize(18);
  title->setFont(bold);
  layout->addWidget(title);
  auto* description = new QLabel(t.forgotPasswordCloudRestoreDescription(), sheet);
  description->setWordWrap(true);
  AppTheme::setTextRole(description, KvTextRole::secondary);
  layout->addWidget(description);
  for (CloudProvider provider : {CloudProvider::googleDrive, CloudProvider::oneDrive}) {
    auto* tile = new QPushButton(cloudStorageDisplayName(provider), sheet);
    tile->setObjectName(QStringLiteral("forgotPasswordCloud_") + cloudProviderName(provider));
    tile->setMinimumHeight(48);
    // The provider travels as an integer through the route's result and is cast back after the
    // sheet closes.
    connect(tile, &QPushButton::clicked, tile, [tile, provider] {
      ui::ModalRoute::closeRouteOf(tile, static_cast<int>(provider));
    });
    layout->addWidget(tile);
  }
  ui::SheetOptions options;
  options.showGrabHandle = true;
  options.maxWidth = 520;
  auto showing = ui::SheetHost::showForResult(this, sheet, options);
  const QVariant chosen = co_await std::move(showing);
  // An invalid variant means that nothing was chosen. Without this test toInt() would give 0,
  // which could pass for a provider.
  if (!self || !chosen.isValid()) co_return;
  _executeRestore(static_cast<CloudProvider>(chosen.toInt()));
}

// Signs in and restores with the recovery key. A backup of another vault is refused on the first
// run; once the user agrees, the method calls itself with replaceLocalVault set, which repeats the
// sign-in and reads the fields again.
QCoro::Task<> ForgotPasswordScreen::_executeRestore(CloudProvider provider, bool replaceLocalVault) {
  QPointer<ForgotPasswordScreen> self(this);
  const QString key = _key.input->text().trimmed();
  const QString password = _newPassword.input->text().trimmed();
  _setBusy(true);
  _setError(QString());
  std::shared_ptr<AuthNotifier> auth = _auth;
  auth->temporarilyIgnoreLifecycle();
  SyncService& sync = rootScope().read(syncServiceProvider);
  std::shared_ptr<CloudStorageProvider> store = storeFor(provider);
  std::exception_ptr failure;
  // Kept apart from failure because it leads to a question, not to an error text, and the dialog
  // cannot be awaited inside the handler.
  bool foreign = false;
  int count = 0;
  try {
    auto connecting = LockedCloudRestore::connect(store);
    co_await std::move(connecting);
    auto restoring = sync.restoreWithRecoveryKey(store, password, key, replaceLocalVault);
    count = co_await std::move(restoring);
  } catch (const ForeignVaultRestoreException&) {
    foreign = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!foreign && !failure) {
    // The restore installed the key: the vault is open whether or not this page is still there.
    auth->setUnlocked();
    if (!self) co_return;
    _setBusy(false);
    // The service keeps this number for its latest restore, so it is read at once. The window is
    // fetched before the pop, while the page still belongs to it.
    const int setAside = sync.lastRestoreSetAsideCount;
    QWidget* host = window();
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this);
    showRestoreSuccess(host, count, setAside);
    co_return;
  }
  if (!self) co_return;
  // Unlocked before the question is asked; an agreed second run sets the busy state again itself.
  _setBusy(false);
  if (foreign) {
    auto asking = confirmReplaceLocalVault(this);
    const bool agreed = co_await std::move(asking);
    if (self && agreed) {
      auto again = _executeRestore(provider, true);
      co_await std::move(again);
    }
    co_return;
  }
  log::print(QStringLiteral("ForgotPassword: cloud restore failed (") + errorTypeName(failure) + u')');
  const AppLocalizations& t = restoreL10n(this);
  // Rethrown to reach the seconds carried by the throttling error. Anything else falls through to
  // the general restore text, which names the cloud.
  try {
    std::rethrow_exception(failure);
  } catch (const UnlockThrottledException& e) {
    _setError(unlockWaitText(t, e.seconds));
    co_return;
  } catch (...) {
  }
  _setError(restoreErrorText(failure, t, cloudStorageDisplayName(provider)));
}

// Deletes the local vault after a confirmation. The outcome is reported even if the page
// disappears during the reset: success returns to the first page, failure shows a message on the
// window.
QCoro::Task<> ForgotPasswordScreen::_resetVault() {
  if (_busy) co_return;
  QPointer<ForgotPasswordScreen> self(this);
  auto confirming = confirmVaultReset(this);
  const bool confirmed = co_await std::move(confirming);
  if (!self || !confirmed) co_return;
  _setBusy(true);
  // Navigator and window are fetched before the wait, since they cannot be looked up through a
  // destroyed page. Both are guarded pointers, because they can go away as well.
  QPointer<ui::Navigator> navigator = ui::Navigator::of(this);
  QPointer<QWidget> host = window();
  auto resetting = runVaultReset(rootScope());
  const bool ok = co_await std::move(resetting);
  if (self) _setBusy(false);
  if (ok) {
    if (navigator) navigator->popToFirst();
    co_return;
  }
  if (host) {
    ui::SnackBarHost::of(host).show(kvStatusSnackBar(restoreL10n(host).resetVaultFailed(), KvStatus::danger));
  }
}

}  // namespace kv
