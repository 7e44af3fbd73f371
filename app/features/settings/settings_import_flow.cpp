// The Import row of the backup section: a password-protected backup file chosen in the open dialog goes to the
// backup service with the password it was made with. The lock owner's exemption covers the dialog and the password
// page only; the import itself runs without it.

#include <QFileInfo>
#include <QPointer>

#include "app/features/auth/auth_notifier.h"
#include "app/features/settings/lifecycle_hold.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/settings/settings_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/services/backup_service.h"
#include "app/state/error_type_name.h"
#include "app/state/vault_filter_state.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/desktop/file_dialogs.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

constexpr qint64 kImportNoticeMs = 6000;

bool unlocked(const std::shared_ptr<AuthNotifier>& auth) { return auth->state() == AuthState::unlocked; }

}  // namespace

QCoro::Task<> SettingsScreen::handleImport() {
  if (_importRunning) co_return;
  const QPointer<SettingsScreen> self(this);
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
  try {
    ScopedLifecycleHold hold;
    hold.take(*auth);
    std::optional<QString> path;
    try {
      auto picking = dialogs->openPath(window(), FileDialogRequest{l10n.settingsImportPickerTitle(), QString(),
                                                                   {QStringLiteral("json")}});
      path = co_await std::move(picking);
    } catch (...) {
      log::print(QStringLiteral("Import: picker exception on cancel/error (%1)").arg(currentErrorTypeName()));
      path.reset();
    }
    if (!path || path->isEmpty()) {
      log::print(QStringLiteral("Import: no file selected"));
    } else if (self && unlocked(auth)) {
      if (QFileInfo(*path).size() > BackupService::kMaxBytes) {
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
          } else {
            show(backup->lastImportTooLarge ? l10n.backupFileTooLarge() : l10n.importFailed(), KvStatus::danger,
                 kImportNoticeMs);
          }
        }
        wipe(password);
      }
    }
  } catch (...) {
    log::print(QStringLiteral("Import: failed (%1)").arg(currentErrorTypeName()));
  }
  if (!self) co_return;
  _importRunning = false;
  emit flowsChanged();
}

}  // namespace kv
