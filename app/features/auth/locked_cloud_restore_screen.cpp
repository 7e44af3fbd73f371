/*
 * Builds a page with one password field and two provider buttons, and runs the chosen restore as a
 * coroutine. _refresh derives texts, enabled states and the busy row from _busy, _obscure and the
 * password text, so handlers change those and then call it. _restore goes through preflight,
 * connect and run in that order. Success unlocks the AuthNotifier and leaves the page, a foreign
 * vault asks first and calls _restore again with replacement allowed, and another failure becomes
 * a line of text through _messageFor.
 */
#include "app/features/auth/locked_cloud_restore_screen.h"

#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/forgot_password_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/services/cloud/google_drive_service.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/sync/locked_cloud_restore.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_service.h"
#include "app/state/error_type_name.h"
#include "app/ui/texts/restore_error_text.h"
#include "app/ui/theme/app_theme.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv {

LockedCloudRestoreScreen::LockedCloudRestoreScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("lockedCloudRestoreScreen"));
  _auth = rootScope().readShared(authProvider);
  _layout = buildRestorePage(this, 420);
  QVBoxLayout* column = _layout.column;
  QWidget* content = _layout.title->parentWidget();
  _passwordLabel = new QLabel(content);
  column->addWidget(_passwordLabel);
  _password = buildSecretField(content, QStringLiteral("lockedRestorePassword"), "lock", true);
  column->addWidget(_password.frame);
  connect(_password.eye, &QToolButton::clicked, this, [this] {
    _obscure = !_obscure;
    // The hold follows the field: on while the password is readable, off once it is masked again.
    _revealHold.update(!_obscure);
    _refresh();
  });
  connect(_password.input, &QLineEdit::textChanged, this, [this] { _refresh(); });
  _google = new QPushButton(QStringLiteral("Google Drive"), content);
  _google->setObjectName(QStringLiteral("lockedRestoreGoogleDrive"));
  _oneDrive = new QPushButton(QStringLiteral("OneDrive"), content);
  _oneDrive->setObjectName(QStringLiteral("lockedRestoreOneDrive"));
  for (QPushButton* button : {_google, _oneDrive}) {
    button->setMinimumHeight(48);
    AppTheme::setButtonKind(button, KvButtonKind::outlined);
    column->addWidget(button);
  }
  connect(_google, &QPushButton::clicked, this, [this] { _restore(CloudProvider::googleDrive); });
  connect(_oneDrive, &QPushButton::clicked, this, [this] { _restore(CloudProvider::oneDrive); });
  _busyRow = new QLabel(QStringLiteral("…"), content);
  _busyRow->setAlignment(Qt::AlignCenter);
  _busyRow->hide();
  column->addWidget(_busyRow);
  _errorLine = restoreErrorLine(content, QStringLiteral("lockedRestoreError"));
  _errorLine->setAlignment(Qt::AlignCenter);
  column->addWidget(_errorLine);
  _other = new QPushButton(content);
  _other->setObjectName(QStringLiteral("lockedRestoreOtherOptions"));
  AppTheme::setButtonKind(_other, KvButtonKind::text);
  connect(_other, &QPushButton::clicked, this, [this] {
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->push(new ForgotPasswordScreen);
  });
  column->addWidget(_other);
  connect(&LocalizationScope::instance(), &LocalizationScope::changed, this, [this] { _refresh(); });
  _refresh();
  _password.input->setFocus();
}

// The page can close with the password still shown, so the hold is ended here as well as by the
// eye button.
LockedCloudRestoreScreen::~LockedCloudRestoreScreen() { _revealHold.update(false); }

void LockedCloudRestoreScreen::_refresh() {
  const AppLocalizations& t = restoreL10n(this);
  _layout.title->setText(t.lockedRestoreTitle());
  _layout.description->setText(t.lockedRestoreDescription());
  _passwordLabel->setText(t.lockedRestorePasswordLabel());
  _other->setText(t.lockedRestoreOtherOptions());
  setSecretShown(_password, !_obscure, t);
  // A running restore turns both buttons off, which is what keeps a second one from being started
  // by a click.
  const bool ready = !_busy && !_password.input->text().isEmpty();
  _google->setEnabled(ready);
  _oneDrive->setEnabled(ready);
  _password.input->setEnabled(!_busy);
  _other->setEnabled(!_busy);
  _busyRow->setVisible(_busy);
}

void LockedCloudRestoreScreen::_setBusy(bool busy) {
  _busy = busy;
  _refresh();
}

void LockedCloudRestoreScreen::_setError(const QString& error) {
  _errorLine->setText(error);
  _errorLine->setVisible(!error.isEmpty());
}

// Rethrows the stored exception to choose a text by its type; a type without a handler here falls
// through to restoreErrorText. The pointer must not be null, as rethrowing a null one is
// undefined; _restore calls this only when failure is set.
QString LockedCloudRestoreScreen::_messageFor(const std::exception_ptr& error, CloudProvider provider) const {
  const AppLocalizations& t = restoreL10n(this);
  try {
    std::rethrow_exception(error);
  } catch (const BackupWithoutMasterMetadataException&) {
    return t.lockedRestoreNoMetadata();
  } catch (const RestoreKeyInstallException&) {
    return lockedRestoreKeychainText(t);
  } catch (const KeychainAccessRequiredException&) {
    return lockedRestoreKeychainText(t);
  } catch (const WrongBackupPasswordException&) {
    return t.lockedRestoreWrongPassword();
  } catch (const RestoreThrottledException& e) {
    return t.lockedRestoreThrottled(e.seconds);
  } catch (...) {
  }
  return restoreErrorText(error, t, cloudStorageDisplayName(provider));
}

QCoro::Task<> LockedCloudRestoreScreen::_restore(CloudProvider provider, bool replaceLocalVault) {
  // Copied before the first wait, because run needs it after two waits and the page with its input
  // may be gone by then.
  const QString password = _password.input->text();
  if (password.isEmpty()) co_return;
  // Turns null when the page is deleted during a wait; members are touched after a wait only once
  // this has been checked.
  QPointer<LockedCloudRestoreScreen> self(this);
  _busy = true;
  _setError(QString());
  _refresh();
  // A local share of the notifier, so its state can still be settled when the page, and _auth with
  // it, is gone.
  std::shared_ptr<AuthNotifier> auth = _auth;
  std::unique_ptr<LockedCloudRestore> restorer = LockedCloudRestore::standard(rootScope());
  // Each way out below has its own resetIgnoreLifecycle, so a new early return after this point
  // needs one too.
  auth->temporarilyIgnoreLifecycle();
  std::shared_ptr<CloudStorageProvider> store =
      provider == CloudProvider::googleDrive
          ? std::static_pointer_cast<CloudStorageProvider>(rootScope().readShared(googleDriveServiceProvider))
          : std::static_pointer_cast<CloudStorageProvider>(rootScope().readShared(oneDriveServiceProvider));
  std::exception_ptr failure;
  bool foreign = false;
  int count = 0;
  try {
    auto checking = restorer->preflight();
    co_await std::move(checking);
    auto connecting = LockedCloudRestore::connect(store);
    co_await std::move(connecting);
    auto running = restorer->run(store, password, replaceLocalVault);
    count = co_await std::move(running);
  } catch (const ForeignVaultRestoreException&) {
    // Only noted here: co_await is not allowed inside a handler, so the question to the user has
    // to wait until the catch is left.
    foreign = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!foreign && !failure) {
    // The key is installed: the lock state follows it whether or not this page is still there.
    auth->setUnlocked();
    auth->resetIgnoreLifecycle();
    if (!self) co_return;
    _password.input->clear();
    _busy = false;
    const int setAside = rootScope().read(syncServiceProvider).lastRestoreSetAsideCount;
    // Read before the pop, since afterwards this page may no longer have a window to give.
    QWidget* host = window();
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popToFirst();
    showRestoreSuccess(host, count, setAside);
    co_return;
  }
  if (self && foreign) {
    // Not busy while the question is open; a refusal then leaves the page ready for another try,
    // with no error text.
    _setBusy(false);
    auto asking = confirmReplaceLocalVault(this);
    const bool agreed = co_await std::move(asking);
    if (self && agreed) {
      // The second pass repeats the whole sequence from preflight on and reads the password from
      // the field again.
      auto again = _restore(provider, true);
      co_await std::move(again);
    }
  } else if (self) {
    log::print(QStringLiteral("LockedCloudRestore: restore failed (") + errorTypeName(failure) + u')');
    _setError(_messageFor(failure, provider));
  }
  auth->resetIgnoreLifecycle();
  // The failure branch leaves _busy set, so the field and buttons come back here; the foreign
  // branch has already cleared it.
  if (self && _busy) _setBusy(false);
}

}  // namespace kv
