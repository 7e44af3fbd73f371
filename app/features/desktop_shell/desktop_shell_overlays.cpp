// The shell's side of its two overlays: the palette's command list, opening and closing the palette and quick
// access as the state says, the host program's quick-access hot key, and revealing the item they chose.

#include <QApplication>
#include <QTimer>

#include "app/features/desktop_shell/desk_shell_scope.h"
#include "app/features/desktop_shell/desk_toolbar.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/vault/vault_first_run_offers.h"
#include "app/features/tags/manage_tags_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/services/desktop/quick_access.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/async/uncaught_errors.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"

namespace kv {

// Each handler sets the state's flags first, then lets _syncOverlays build or drop the widgets,
// and tells listeners last, once the overlay exists. Opening one overlay clears the other's flag,
// so the two are not up together.
void DesktopShell::_installOverlays(ProviderScope& scope) {
  toolbar_->onPalette = [this] {
    state_->quickAccessOpen = false;
    state_->paletteOpen = true;
    _syncOverlays();
    emit state_->changed();
  };
  toolbar_->onQuickAccess = [this] {
    state_->paletteOpen = false;
    state_->quickAccessOpen = true;
    _syncOverlays();
    emit state_->changed();
  };
  // The state empties the field through this hook and needs no pointer to the toolbar.
  state_->clearSearchField = [this] { toolbar_->searchField()->clear(); };
  // The host's global hot key: the window is already in front when the press arrives.
  if (std::shared_ptr<DesktopQuickAccessService> quick = scope.readShared(desktopQuickAccessServiceProvider)) {
    // With the shell as context object the connection ends when the shell is destroyed. It does
    // not keep the service alive, since only the raw pointer is passed.
    connect(quick.get(), &DesktopQuickAccessService::requested, this, [this] { _onSystemQuickAccess(); });
  }
}

// In the palette's order: new, generator, the four health filters, the current item's four, security, vault,
// layout, trash, settings, manage_tags, the four settings sections, import, export, sidebar, shortcuts, lock.
QList<DeskCommand> DesktopShell::_commands() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  DeskShellState& s = *state_;
  const QString security = t.deskGroupSecurity();
  QList<DeskCommand> out;
  // No new item while the vault could not be loaded: it could be neither shown nor saved.
  if (!_vaultUnreadable()) {
    out.append({QStringLiteral("new"), t.deskNewItem(), deskShortcutOf(DeskCmd::newItem), QStringLiteral("add"),
                [this] { _newItem(); }});
  }
  out.append({QStringLiteral("generator"), t.generatePassword(), t.generator(), QStringLiteral("auto_fix_high"),
              [this] { startDetached(_openGenerator()); }});
  const std::tuple<const char*, QString, const char*, DeskHealthFilter> health[] = {
      {"weak", t.deskCmdShowWeak(), "warning_amber", DeskHealthFilter::weak},
      {"reused", t.deskCmdShowReused(), "sync", DeskHealthFilter::reused},
      {"breached", t.deskCmdShowBreached(), "gpp_maybe", DeskHealthFilter::breached},
      {"old", t.deskCmdShowOld(), "schedule", DeskHealthFilter::old},
  };
  for (const auto& [id, title, icon, filter] : health) {
    // The loop's names refer into a local array that is gone by the time a command runs, so the
    // filter is captured as a copy.
    const DeskHealthFilter f = filter;
    out.append({QString::fromLatin1(id), title, security, QString::fromLatin1(icon), [&s, f] { s._showHealth(f); }});
  }
  if (const std::optional<VaultItem> current = _currentItem()) {
    // Keep on screen and the two copy commands hold this copy, so they act on the item that was
    // current when the list was built, even if the selection moves afterwards.
    const VaultItem item = *current;
    out.append({QStringLiteral("kos"), t.keepOnScreenLabel(), t.deskSelectedItem(), QStringLiteral("push_pin"),
                [this, item] { startDetached(host_.keepOnScreen(item)); }});
    out.append({QStringLiteral("copyPassword"), t.deskCmdCopyPassword(), deskShortcutOf(DeskCmd::copyPassword),
                QStringLiteral("content_copy"), [this, item] { startDetached(host_.copySecret(item)); }});
    out.append({QStringLiteral("copyUsername"), t.deskCmdCopyUsername(), deskShortcutOf(DeskCmd::copyUsername),
                QStringLiteral("content_copy"), [this, item] { startDetached(_copyUsername(item)); }});
    // Unlike its neighbours this one holds no item: it asks again when run, and does nothing if no
    // item is current or an edit is already open.
    out.append({QStringLiteral("edit"), t.deskEdit(), deskShortcutOf(DeskCmd::edit), QStringLiteral("edit"), [this] {
                  if (_currentItem() && !state_->editing) state_->paneController.edit();
                }});
  }
  out.append({QStringLiteral("security"), security, t.deskCmdOpenView(), QStringLiteral("shield"),
              [&s] { s._setMode(DeskMode::security); }});
  out.append({QStringLiteral("vault"), t.vault(), t.deskCmdOpenView(), QStringLiteral("grid_view"),
              [&s] { s._setMode(DeskMode::vault); }});
  // Read once, so that title, icon and action agree. With the table showing, the entry offers the
  // list and runs _setTableLayout(false).
  const bool table = s.tableLayout;
  out.append({QStringLiteral("layout"), table ? t.deskLayoutList() : t.deskLayoutTable(), t.deskCmdOpenView(),
              table ? QStringLiteral("view_list") : QStringLiteral("table_rows"),
              [&s, table] { s._setTableLayout(!table); }});
  out.append({QStringLiteral("trash"), t.deskCmdOpenTrash(), t.trashTitle(), QStringLiteral("delete_outline"),
              [this] { scope_->openTrash(); }});
  out.append({QStringLiteral("settings"), t.settings(), t.settings(), QStringLiteral("settings"),
              [this] { _openSettings(); }});
  // The navigator is looked up when the command runs; without one nothing opens.
  out.append({QStringLiteral("manage_tags"), t.manageTagsTitle(), t.settings(), QStringLiteral("label"), [this] {
                if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->push(new ManageTagsScreen);
              }});
  // The tags entry carries the settings prefix, which tells it apart from manage_tags above: that
  // one pushes a screen of its own, this one opens a section inside the settings.
  const std::tuple<const char*, QString, const char*, SettingsSection> sections[] = {
      {"settings_security", t.settingsPaneSecurity(), "lock", SettingsSection::security},
      {"settings_backup", t.backupAndRestoreSection(), "share", SettingsSection::backup},
      {"settings_tags", t.settings() + QStringLiteral(": ") + t.manageTagsTitle(), "label", SettingsSection::tags},
      {"settings_cloud", t.cloudSyncSection(), "cloud", SettingsSection::cloud},
  };
  for (const auto& [id, title, icon, section] : sections) {
    const SettingsSection target = section;
    out.append({QString::fromLatin1(id), title, t.settings(), QString::fromLatin1(icon),
                [this, target] { _openSettingsSection(target); }});
  }
  ImportWizardLauncher& importer = rootScope().read(importWizardLauncherProvider);
  // Decided while the list is built: without an available importer the entry is left out rather
  // than shown disabled.
  if (importer.available()) {
    out.append({QStringLiteral("import"), t.importFromAppTitle(), t.settings(), QStringLiteral("file_download"),
                [this] {
                  // The wizard belongs to the settings screen, so it starts through
                  // _runInSettings, which shows the settings and waits for the screen to exist.
                  _runInSettings([](SettingsScreen& screen) { startDetached(screen.openImportWizard()); });
                }});
  }
  out.append({QStringLiteral("export"), t.exportVault(), t.settings(), QStringLiteral("share"),
              [this] { _exportVault(); }});
  // Whether the sidebar shows depends on the window's width, which is read when the command runs
  // and not when the list is built.
  out.append({QStringLiteral("sidebar"), t.deskToggleSidebar(), deskShortcutOf(DeskCmd::sidebar), QStringLiteral("menu"),
              [this] { state_->_toggleSidebar(state_->sidebarVisible(windowWidth())); }});
  out.append({QStringLiteral("shortcuts"), t.deskShortcuts(), deskShortcutOf(DeskCmd::shortcutList),
              QStringLiteral("keyboard"), [this] { startDetached(_showShortcutList()); }});
  out.append({QStringLiteral("lock"), t.deskLockVault(), deskShortcutOf(DeskCmd::lock), QStringLiteral("lock"),
              [this] { _lock(); }});
  return out;
}

namespace {

// Does nothing for an overlay that is not there, so _syncOverlays can call it on every pass. The
// shell's pointer is emptied before focus moves or the widget hides, so code reached from those
// events already finds the overlay gone.
template <typename Overlay>
void dropOverlay(QWidget* shell, QPointer<Overlay>& overlay) {
  if (!overlay) return;
  Overlay* gone = overlay.data();
  overlay = nullptr;
  // The keyboard goes back to the shell, not to whatever control follows the overlay's field.
  if (gone->isAncestorOf(QApplication::focusWidget())) shell->setFocus(Qt::OtherFocusReason);
  // Hidden at once, because the deletion below waits for the event loop. It has to wait: the drop
  // can be reached from the overlay's own onClose, and deleting there would return into a
  // destroyed object.
  gone->hide();
  gone->onClose = nullptr;
  gone->deleteLater();
}

}  // namespace

// Brings the widgets in line with the flags, which callers set beforehand. A repeated call keeps
// an overlay that is already right. Drops come before builds: a drop may hand the keyboard to the
// shell, and the new overlay's field must take it after that.
void DesktopShell::_syncOverlays() {
  DeskShellState& s = *state_;
  if (!s.paletteOpen) dropOverlay(this, palette_);
  // A changed serial replaces an open panel too. Built at serial 3, it is dropped when the hot key
  // raises the state to 4, then built again below and marked 4. The toolbar button leaves the
  // serial alone, so it keeps an open panel.
  if (!s.quickAccessOpen || quickAccessBuiltSerial_ != s.quickAccessSerial) dropOverlay(this, quickAccess_);
  if (s.paletteOpen && !palette_) {
    palette_ = new DeskCommandPalette(host_, titleOrder_, _commands(), this);
    palette_->onClose = [this] { _closeOverlay(); };
    palette_->onReveal = [this](const QString& id) { _revealFromOverlay(id); };
    // Covers the whole shell; _placeOverlays repeats this for an overlay that is already open.
    palette_->setGeometry(rect());
    palette_->show();
    palette_->raise();
    palette_->field()->setFocus(Qt::OtherFocusReason);
  }
  if (s.quickAccessOpen && !quickAccess_) {
    quickAccessBuiltSerial_ = s.quickAccessSerial;
    quickAccess_ = new DeskQuickAccess(host_, titleOrder_, s.facts(), this);
    quickAccess_->onClose = [this] { _closeOverlay(); };
    quickAccess_->onReveal = [this](const QString& id) { _revealFromOverlay(id); };
    quickAccess_->onCopyPassword = [this](const VaultItem& item) { startDetached(host_.copySecret(item)); };
    quickAccess_->onCopyUsername = [this](const VaultItem& item) { startDetached(_copyUsername(item)); };
    // Closes the overlay first, which the two copy handlers above do not do. The panel object
    // outlasts this handler, since dropOverlay only schedules its deletion.
    quickAccess_->onKeepOnScreen = [this](const VaultItem& item) {
      _closeOverlay();
      startDetached(host_.keepOnScreen(item));
    };
    quickAccess_->setGeometry(rect());
    quickAccess_->show();
    quickAccess_->raise();
    quickAccess_->field()->setFocus(Qt::OtherFocusReason);
  }
  // Items loaded or indexed while an overlay is open show at once.
  if (palette_) palette_->followItems();
  if (quickAccess_) quickAccess_->followItems();
}

// An overlay is a child of the shell, so the shell's own rect is already in the right coordinates.
// Either one may be absent.
void DesktopShell::_placeOverlays() {
  if (palette_) palette_->setGeometry(rect());
  if (quickAccess_) quickAccess_->setGeometry(rect());
}

// Clears both flags, whichever overlay asked. The shell takes the keyboard before the drop, and
// listeners hear of the change after it.
void DesktopShell::_closeOverlay() {
  state_->paletteOpen = false;
  state_->quickAccessOpen = false;
  setFocus(Qt::OtherFocusReason);
  _syncOverlays();
  emit state_->changed();
}

// Closing comes first, because it gives the keyboard to the shell and would otherwise take it back
// from wherever the reveal puts it.
void DesktopShell::_revealFromOverlay(const QString& id) {
  _closeOverlay();
  state_->_reveal(id);
}

// False as soon as one of three things covers the shell: a visible modal route in this window, a
// modal widget other than this window, or a navigator page that neither is nor contains the shell.
// Without a navigator the last check is skipped.
bool DesktopShell::_isTopmost() const {
  QWidget* win = window();
  for (ui::ModalRoute* route : win->findChildren<ui::ModalRoute*>()) {
    if (route->isVisible()) return false;
  }
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != win) return false;
  if (ui::Navigator* navigator = ui::Navigator::of(this)) {
    QWidget* page = navigator->currentPage();
    if (page && page != this && !page->isAncestorOf(this)) return false;
  }
  return true;
}

void DesktopShell::_onSystemQuickAccess() {
  // A missing unlock check counts as locked here, whereas _onSettingsMenu lets the command through
  // without one.
  if (!isVisible() || !deskVaultUnlocked || !deskVaultUnlocked() || !_isTopmost()) return;
  DeskShellState& s = *state_;
  s.paletteOpen = false;
  s.quickAccessOpen = true;
  // Must be raised before the sync, which compares it with the serial the open panel was built at;
  // a second press thus brings a fresh panel.
  ++s.quickAccessSerial;
  _syncOverlays();
  emit s.changed();
}

}  // namespace kv
