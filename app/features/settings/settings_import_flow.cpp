// The Import row of the backup section: a password-protected backup file chosen in the open dialog goes to the
// backup service with the password it was made with; any other file (another app's export) is read and handed to
// the import wizard. The lock owner's exemption covers the dialog and the password page only; the import itself,
// and the wizard (which takes its own for its own dialogs), run without it.

#include <QFileInfo>
#include <QPointer>

#include "app/features/auth/auth_notifier.h"
#include "app/features/import/import_wizard_launcher.h"
#include "app/features/settings/lifecycle_hold.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/settings/settings_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/services/backup_service.h"
#include "app/services/import/import_file_picker.h"
#include "app/services/import/import_records.h"
#include "app/services/import/import_source.h"
#include "app/state/error_type_name.h"
#include "app/state/vault_filter_state.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "app/ui/texts/import_text.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/desktop/chosen_file.h"
#include "platform/desktop/file_dialogs.h"
#include "platform/log/log.h"
#include "platform/ui/focus_return.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

constexpr qint64 kImportNoticeMs = 6000;

bool unlocked(const std::shared_ptr<AuthNotifier>& auth) { return auth->state() == AuthState::unlocked; }

bool unlocked() { return rootScope().read(authProvider).state() == AuthState::unlocked; }

// A danger notice on the screen's window, while the screen still shows.
void showDanger(const QPointer<SettingsScreen>& screen, const QString& text, qint64 ms) {
  if (!screen || !screen->isVisible()) return;
  KvStatusSnackBarOptions options;
  options.durationMs = ms;
  ui::SnackBarHost::of(screen).show(kvStatusSnackBar(text, KvStatus::danger, options));
}

}  // namespace

QCoro::Task<> SettingsScreen::handleImport() {
  if (_importRunning) co_return;
  const QPointer<SettingsScreen> self(this);
  // The keyboard goes back to the row that started the import (drawn again meanwhile) however it ends.
  const ui::FocusReturn focusBack(this);
  _importRunning = true;
  emit flowsChanged();
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(this));
  const QPointer<ui::Navigator> navigator(ui::Navigator::of(this));
  ProviderScope& scope = rootScope();
  const std::shared_ptr<AuthNotifier> auth = scope.readShared(authProvider);
  const std::shared_ptr<FileDialogs> dialogs = scope.readShared(fileDialogsProvider);
  const std::shared_ptr<BackupService> backup = scope.readShared(backupServiceProvider);
  const auto show = [&](const QString& text, KvStatus status, qint64 ms) {
    if (!self || !messenger || !self->isVisible()) return;
    KvStatusSnackBarOptions options;
    options.durationMs = ms;
    messenger->show(kvStatusSnackBar(text, status, options));
  };
  bool handedOver = false;
  try {
    ScopedLifecycleHold hold;
    hold.take(*auth);
    std::optional<QString> path;
    try {
      auto picking = dialogs->openPath(window(), FileDialogRequest{l10n.settingsImportPickerTitle(), QString(),
                                                                   VaultImportChoice::pickerExtensions()});
      path = co_await std::move(picking);
    } catch (...) {
      log::print(QStringLiteral("Import: picker exception on cancel/error (%1)").arg(currentErrorTypeName()));
      path.reset();
    }
    std::optional<ChosenImportFile> chosen;
    if (path && !path->isEmpty()) {
      const QFileInfo info(*path);
      chosen = ChosenImportFile{*path, info.fileName(), info.size()};
    }
    VaultImportRoute route = VaultImportRoute::encryptedBackup;
    if (chosen && self && unlocked(auth)) {
      auto routing = VaultImportChoice::routeFile(*chosen);
      route = co_await std::move(routing);
    }
    if (!chosen) {
      log::print(QStringLiteral("Import: no file selected"));
    } else if (route == VaultImportRoute::otherApp) {
      // The wizard owns the file from here on, and holds its own exemption for its own dialogs.
      hold.release();
      handedOver = true;
      if (self && unlocked(auth)) {
        auto opening = _openPickedInImportFlow(std::move(*chosen));
        co_await std::move(opening);
      }
    } else if (self && unlocked(auth)) {
      if (!isRegularFile(*path)) {
        // A FIFO or a device answers no read: no password is asked for it.
        log::print(QStringLiteral("Import: chosen file not read (not a regular file)"));
        show(l10n.settingsCouldNotReadFile(), KvStatus::danger, 4000);
      } else if (*chosen->size > BackupService::kMaxBytes) {
        show(l10n.backupFileTooLarge(), KvStatus::danger, 4000);
      } else if (navigator && navigator->isVisible()) {
        auto asking = navigator->pushForResult(new PasswordInputPage(l10n.importVault(), l10n.enterImportPasswordDescription()));
        QVariant typed = co_await std::move(asking);
        QString password = typed.toString().trimmed();
        typed = QVariant();
        // Only the dialog and the page can take the focus; the import runs in the open window.
        hold.release();
        if (!password.isEmpty() && unlocked(auth)) {
          bool imported = false;
          try {
            auto importing = backup->importVault(*path, password);
            imported = co_await std::move(importing);
          } catch (...) {
            log::print(QStringLiteral("Import: failed (%1)").arg(currentErrorTypeName()));
            imported = false;
          }
          log::print(QStringLiteral("Import: success=") + (imported ? QStringLiteral("true") : QStringLiteral("false")));
          if (imported) {
            rootScope().read(vaultRefreshProvider).bump();
            show(l10n.importSuccess(), KvStatus::success, kImportNoticeMs);
          } else if (backup->lastImportTooLarge) {
            show(l10n.backupFileTooLarge(), KvStatus::danger, kImportNoticeMs);
          } else {
            show(backup->lastImportUnreadable ? l10n.settingsCouldNotReadFile() : l10n.importFailed(),
                 KvStatus::danger, kImportNoticeMs);
          }
        }
        wipe(password);
      }
    }
  } catch (...) {
    log::print(QStringLiteral("Import: failed (%1)").arg(currentErrorTypeName()));
  }
  if (!handedOver) co_await ImportFilePicker::discardPickedCopy();
  if (!self) co_return;
  _importRunning = false;
  emit flowsChanged();
}

QCoro::Task<> SettingsScreen::_openPickedInImportFlow(ChosenImportFile chosen) {
  const QPointer<SettingsScreen> self(this);
  std::optional<PickedImportFile> file;
  std::exception_ptr failure;
  try {
    // A 1PUX export is among the kinds accepted, so the larger limit applies.
    auto reading = ImportFilePicker::readPicked(std::move(chosen),
                                                ImportFilePicker::maxBytesFor(ImportSources::allExtensions()));
    file = co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const ImportFormatException& e) {
      if (self) showDanger(self, ImportText::formatError(catalogueOrEnglish(self), e), 4000);
    } catch (...) {
      log::print(QStringLiteral("Import: chosen file not read (%1)").arg(currentErrorTypeName()));
      if (self) showDanger(self, catalogueOrEnglish(self).settingsCouldNotReadFile(), 4000);
    }
    co_return;
  }
  if (!self || !isVisible() || !unlocked()) {
    file->wipe();
    co_return;
  }
  auto opening = _openImportWizard(std::move(file));
  co_await std::move(opening);
}

QCoro::Task<> SettingsScreen::_openImportWizard(std::optional<PickedImportFile> file) {
  if (_desk) {
    auto opening = _openDeskSub(std::move(file));
    co_await std::move(opening);
    co_return;
  }
  if (file) {
    auto opening = ImportWizard::openWithFile(this, std::move(*file));
    co_await std::move(opening);
    co_return;
  }
  std::shared_ptr<ImportWizardLauncher> wizard = rootScope().readShared(importWizardLauncherProvider);
  auto opening = wizard->open(this, std::nullopt);
  co_await std::move(opening);
}

}  // namespace kv
