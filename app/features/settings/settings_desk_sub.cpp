// The import wizard as a page of the backup pane on a wide window: it opens beside the settings' column, stays
// alive behind the page while another pane is chosen, and is asked to leave when the user turns away while it
// holds an export that is not imported yet. A file handed over that nobody takes is zeroed.

#include <QCoroTimer>
#include <QPointer>

#include <chrono>

#include "app/features/import/import_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/vault/vault_first_run_offers.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/async/uncaught_errors.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

QCoro::Task<> SettingsScreen::openImportWizard() {
  std::shared_ptr<ImportWizardLauncher> wizard = rootScope().readShared(importWizardLauncherProvider);
  if (!wizard->available()) co_return;
  auto opening = _openImportWizard(std::nullopt);
  co_await std::move(opening);
}

ImportScreen* SettingsScreen::deskWizard() const {
  if (!_desk || !_desk->sub()) return nullptr;
  return qobject_cast<ImportScreen*>(_desk->sub()->currentPage());
}

QCoro::Task<> SettingsScreen::_openDeskSub(std::optional<PickedImportFile> file) {
  const QPointer<SettingsScreen> self(this);
  const QPointer<SettingsDesktopLayout> desk(_desk);
  if (!desk) {
    if (file) file->wipe();
    co_return;
  }
  if (ui::Navigator* open = desk->sub(); open && open->canPop()) {
    desk->showPane(SettingsPane::backup);
    if (!file) co_return;
    if (auto* wizard = qobject_cast<ImportScreen*>(open->currentPage())) {
      if (wizard->openFile(std::move(*file))) co_return;
    } else {
      file->wipe();
    }
    _showDeskImportBusy();
    co_return;
  }
  if (ui::Navigator* stale = desk->sub()) desk->closeSub(stale);
  desk->showPane(SettingsPane::backup, false);
  const QPointer<ui::Navigator> navigator(desk->openSub());
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!self || !desk || !navigator) {
    if (file) file->wipe();
    if (desk && navigator) desk->closeSub(navigator);
    co_return;
  }
  auto* wizard = new ImportScreen(std::move(file), std::nullopt, true);
  QObject::connect(wizard, &ImportScreen::finished, navigator,
                   [navigator, screen = QPointer<ImportScreen>(wizard)](bool imported) {
                     if (navigator && screen) navigator->popPage(screen, imported);
                   });
  auto showing = navigator->pushForResult(wizard);
  co_await std::move(showing);
  // A layout that goes (narrow, or the screen closing) ends the wait from the navigator's destructor, while the
  // widgets around it are already half torn down: nothing may be touched then.
  if (!navigator || ui::Navigator::closingAround(navigator)) co_return;
  // The page shows again.
  if (self && desk) desk->closeSub(navigator);
}

void SettingsScreen::_leaveDeskWizardIfHolding() {
  ImportScreen* wizard = deskWizard();
  if (wizard && wizard->holdsUnimportedFile()) startDetached(wizard->leave());
}

void SettingsScreen::_deskSettingsHidden() { _leaveDeskWizardIfHolding(); }

void SettingsScreen::_showDeskImportBusy() {
  if (!isVisible()) return;
  ui::SnackBarHost& messenger = ui::SnackBarHost::of(this);
  messenger.hideCurrent();
  ui::SnackBarRequest request;
  request.key = QStringLiteral("settings_desk_import_busy");
  request.objectName = request.key;
  request.message = catalogueOrEnglish(this).importWizardBusyTryAgain();
  messenger.show(std::move(request));
}

}  // namespace kv
