/*
 * Drives a two-step page: choose a cloud and sign in, then enter the password of the backup found
 * there. Button clicks start coroutines that change the state fields and call _refresh, which
 * writes that state onto the widgets. _chooseProvider leaves the downloaded backup in _downloaded,
 * and _restore needs it together with the provider and a password before it runs. The page can be
 * destroyed while a coroutine waits, so each one holds a QPointer to it and tests that before
 * touching a member again. _busy keeps a second cloud choice or restore from starting while one
 * runs.
 */
#include "app/features/auth/first_launch_restore_screen.h"

#include "app/features/auth/auth_notifier.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/models/format_exception.h"
#include "app/services/cloud/google_drive_service.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/sync/locked_cloud_restore.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_failure_code.h"
#include "app/state/error_type_name.h"
#include "app/ui/texts/restore_error_text.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/announce.h"
#include "platform/ui/navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv {

namespace {

// Every value other than googleDrive gets the OneDrive service, so a new provider needs its own
// branch here.
std::shared_ptr<CloudStorageProvider> serviceFor(CloudProvider provider) {
  if (provider == CloudProvider::googleDrive) return rootScope().readShared(googleDriveServiceProvider);
  return rootScope().readShared(oneDriveServiceProvider);
}

}  // namespace

// Widgets are created once and mostly without text; the _refresh call at the end supplies texts,
// visibility and enabled state, so it has to come after the last widget exists. The widgets are
// children of the content widget and are deleted with it.
FirstLaunchRestoreScreen::FirstLaunchRestoreScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("firstLaunchRestoreScreen"));
  _auth = rootScope().readShared(authProvider);
  _layout = buildRestorePage(this, 420);
  _layout.description->setObjectName(QStringLiteral("firstRestoreDescription"));
  QVBoxLayout* column = _layout.column;
  QWidget* content = _layout.title->parentWidget();
  _google = new QPushButton(QStringLiteral("Google Drive"), content);
  _google->setObjectName(QStringLiteral("firstRestore_googleDrive"));
  _oneDrive = new QPushButton(QStringLiteral("OneDrive"), content);
  _oneDrive->setObjectName(QStringLiteral("firstRestore_oneDrive"));
  for (QPushButton* button : {_google, _oneDrive}) {
    button->setMinimumHeight(50);
    AppTheme::setButtonKind(button, KvButtonKind::outlined);
    column->addWidget(button);
  }
  // The returned task is dropped and the coroutine runs on by itself, so no caller receives its
  // exceptions: failures have to become page state inside it.
  connect(_google, &QPushButton::clicked, this, [this] { _chooseProvider(CloudProvider::googleDrive); });
  connect(_oneDrive, &QPushButton::clicked, this, [this] { _chooseProvider(CloudProvider::oneDrive); });

  _passwordLabel = new QLabel(content);
  column->addWidget(_passwordLabel);
  _password = buildSecretField(content, QStringLiteral("firstRestorePassword"), "lock", true);
  column->addWidget(_password.frame);
  // The hold is on exactly while the password is readable, so it changes together with _obscure.
  connect(_password.eye, &QToolButton::clicked, this, [this] {
    _obscure = !_obscure;
    _revealHold.update(!_obscure);
    _refresh();
  });
  connect(_password.input, &QLineEdit::textChanged, this, [this] { _refresh(); });
  // Enter reaches _restore even when the submit button is disabled, which is why _restore repeats
  // the checks for an empty password and a running action.
  connect(_password.input, &QLineEdit::returnPressed, this, [this] { _restore(); });
  _submit = new QPushButton(content);
  _submit->setObjectName(QStringLiteral("firstRestoreSubmit"));
  _submit->setMinimumHeight(50);
  AppTheme::setButtonKind(_submit, KvButtonKind::filled);
  connect(_submit, &QPushButton::clicked, this, [this] { _restore(); });
  column->addWidget(_submit);
  _otherProvider = new QPushButton(content);
  _otherProvider->setObjectName(QStringLiteral("firstRestoreOtherProvider"));
  AppTheme::setButtonKind(_otherProvider, KvButtonKind::text);
  connect(_otherProvider, &QPushButton::clicked, this, [this] { _backToProviders(); });
  column->addWidget(_otherProvider);
  _busyRow = new QLabel(QStringLiteral("…"), content);
  _busyRow->setAlignment(Qt::AlignCenter);
  column->addWidget(_busyRow);
  _noBackupRow = new QLabel(content);
  _noBackupRow->setObjectName(QStringLiteral("firstRestoreNoBackup"));
  _noBackupRow->setWordWrap(true);
  _noBackupRow->setTextFormat(Qt::PlainText);
  column->addWidget(_noBackupRow);
  _errorLine = restoreErrorLine(content, QStringLiteral("firstRestoreError"));
  column->addWidget(_errorLine);
  _createNew = new QPushButton(content);
  _createNew->setObjectName(QStringLiteral("firstRestoreCreateNew"));
  AppTheme::setButtonKind(_createNew, KvButtonKind::text);
  connect(_createNew, &QPushButton::clicked, this, [this] {
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this);
  });
  column->addWidget(_createNew);
  connect(&LocalizationScope::instance(), &LocalizationScope::changed, this, [this] { _refresh(); });
  _refresh();
}

// A page closed while the password is shown would otherwise leave the reveal hold on.
FirstLaunchRestoreScreen::~FirstLaunchRestoreScreen() {
  _revealHold.update(false);
  _password.input->clear();
}

// Derives the whole look of the page from _step, _busy, _provider, _noBackup, _error and _obscure,
// so it can be called at any time and any number of times. Code that changes one of these fields
// has to call it afterwards. Before a cloud is chosen _provider is empty, but the texts that use
// its name are then replaced or hidden.
void FirstLaunchRestoreScreen::_refresh() {
  const AppLocalizations& t = restoreL10n(this);
  const QString name = cloudStorageDisplayName(_provider);
  const bool choosing = _step == Step::chooseProvider;
  _layout.title->setText(t.firstRestoreTitle());
  _layout.description->setText(choosing ? t.firstRestoreChooseProvider() : t.firstRestoreFound(name));
  _google->setVisible(choosing);
  _oneDrive->setVisible(choosing);
  _google->setEnabled(!_busy);
  _oneDrive->setEnabled(!_busy);
  _passwordLabel->setText(t.lockedRestorePasswordLabel());
  for (QWidget* part : {static_cast<QWidget*>(_passwordLabel), _password.frame, static_cast<QWidget*>(_submit),
                        static_cast<QWidget*>(_otherProvider)}) {
    part->setVisible(!choosing);
  }
  setSecretShown(_password, !_obscure, t);
  _password.input->setEnabled(!_busy);
  _submit->setText(t.firstRestoreButton());
  _submit->setEnabled(!_busy && !_password.input->text().isEmpty());
  _otherProvider->setText(t.firstRestoreOtherProvider());
  _otherProvider->setEnabled(!_busy);
  _busyRow->setVisible(_busy);
  _noBackupRow->setText(t.firstRestoreNoBackup(name));
  _noBackupRow->setVisible(_noBackup);
  // Compared before the label is overwritten, so a refresh caused by typing or by the eye button
  // does not announce the same error again. Each new attempt first refreshes with an empty _error,
  // so the same message after a second failure counts as new.
  const bool newError = _errorLine->text() != _error;
  _errorLine->setText(_error);
  _errorLine->setVisible(!_error.isEmpty());
  if (newError) ui::sayLineShown(_errorLine);
  _createNew->setText(t.firstRestoreCreateNew());
  _createNew->setEnabled(!_busy);
  _layout.back->setEnabled(!_busy);
  _layout.back->setToolTip(t.cancel());
}

// Rethrows the stored error to sort it by type. Types without a handler fall out of the try block
// and are then tested for a network cause, before the general message is used.
QString FirstLaunchRestoreScreen::_messageFor(const std::exception_ptr& error, const QString& name) const {
  const AppLocalizations& t = restoreL10n(this);
  try {
    std::rethrow_exception(error);
  } catch (const TamperedBackupException&) {
    return t.firstRestoreUnreadable();
  } catch (const UnsupportedSyncFileVersionException&) {
    return t.firstRestoreUnreadable();
  } catch (const BackupWithoutMasterMetadataException&) {
    return t.firstRestoreUnreadable();
  } catch (const RestoreKeyInstallException&) {
    return t.firstRestoreKeychainError();
  } catch (const KeychainAccessRequiredException&) {
    return t.firstRestoreKeychainError();
  } catch (const WrongBackupPasswordException&) {
    return t.lockedRestoreWrongPassword();
  } catch (const RestoreThrottledException& e) {
    return t.lockedRestoreThrottled(e.seconds);
  } catch (const FormatException&) {
    return t.firstRestoreUnreadable();
  } catch (...) {
  }
  if (isNetworkError(error)) return t.firstRestoreNetworkError(name);
  return t.firstRestoreFailed();
}

// Signs in and downloads in two separate try blocks, because a failed sign-in has a message of its
// own. _busy is set before the first suspension, so a second click returns at the first line. On
// success the step moves to password; on a failure or a cloud without a backup it stays at the
// provider choice.
QCoro::Task<> FirstLaunchRestoreScreen::_chooseProvider(CloudProvider provider) {
  if (_busy) co_return;
  QPointer<FirstLaunchRestoreScreen> self(this);
  const QString name = cloudStorageDisplayName(provider);
  _busy = true;
  _error.clear();
  _noBackup = false;
  _provider = provider;
  _refresh();
  std::shared_ptr<CloudStorageProvider> store = serviceFor(provider);
  std::exception_ptr signInFailure;
  try {
    auto connecting = LockedCloudRestore::connect(store);
    co_await std::move(connecting);
  } catch (...) {
    signInFailure = std::current_exception();
  }
  if (signInFailure) {
    // Logged before the page is tested, so the failure is recorded even if the page has gone; only
    // the error's type name is written.
    log::print(QStringLiteral("FirstLaunchRestore: sign-in failed (") + errorTypeName(signInFailure) + u')');
    if (!self) co_return;
    const AppLocalizations& t = restoreL10n(this);
    _error = isNetworkError(signInFailure) ? t.firstRestoreNetworkError(name) : t.firstRestoreSignInFailed(name);
    _busy = false;
    _refresh();
    co_return;
  }
  try {
    // The restorer is a local of the coroutine and so stays alive until the awaited download ends.
    FirstLaunchCloudRestore restorer(rootScope());
    auto fetching = restorer.fetch(store);
    std::shared_ptr<DownloadedBackup> downloaded = co_await std::move(fetching);
    if (self) {
      _downloaded = std::move(downloaded);
      _step = Step::password;
    }
  } catch (const NoCloudBackupException&) {
    if (self) _noBackup = true;
  } catch (...) {
    log::print(QStringLiteral("FirstLaunchRestore: download failed (") + currentErrorTypeName() + u')');
    if (self) _error = _messageFor(std::current_exception(), name);
  }
  if (!self) co_return;
  _busy = false;
  _refresh();
  // Focus comes after _refresh, because the field is disabled while _busy is set and a disabled
  // widget does not take focus.
  if (_step == Step::password) _password.input->setFocus();
}

// Installs the downloaded backup with the password exactly as typed, without trimming. After a
// failure both the typed password and _downloaded are kept, so the user can correct a typing error
// and try again without another download.
QCoro::Task<> FirstLaunchRestoreScreen::_restore() {
  const QString password = _password.input->text();
  if (!_downloaded || !_provider || password.isEmpty() || _busy) co_return;
  QPointer<FirstLaunchRestoreScreen> self(this);
  _busy = true;
  _error.clear();
  _refresh();
  // A shared copy in the coroutine keeps the notifier usable after the page and its _auth member
  // are destroyed.
  std::shared_ptr<AuthNotifier> auth = _auth;
  std::exception_ptr failure;
  int count = 0;
  try {
    FirstLaunchCloudRestore restorer(rootScope());
    auto restoring = restorer.restore(_downloaded, *_provider, password);
    count = co_await std::move(restoring);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // The vault is installed: it opens whether or not this page is still there.
    auth->setUnlocked();
    if (!self) co_return;
    _password.input->clear();
    _busy = false;
    // The window is looked up before the pop, because the page may no longer belong to it
    // afterwards. The message is shown on that window; this path has no set-aside count to report
    // and passes 0.
    QWidget* host = window();
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popToFirst();
    showRestoreSuccess(host, count, 0);
    co_return;
  }
  log::print(QStringLiteral("FirstLaunchRestore: restore failed (") + errorTypeName(failure) + u')');
  if (!self) co_return;
  _error = _messageFor(failure, cloudStorageDisplayName(_provider));
  _busy = false;
  _refresh();
}

// Forgets the downloaded backup, so the next choice downloads afresh. It has no busy check of its
// own and relies on its button being disabled during an action. _provider keeps its old value
// until the next choice overwrites it.
void FirstLaunchRestoreScreen::_backToProviders() {
  _password.input->clear();
  _step = Step::chooseProvider;
  _downloaded.reset();
  _error.clear();
  _noBackup = false;
  _refresh();
}

}  // namespace kv
