// The shell's commands that lead out of the vault view: the settings kept alive in the centre area, one section
// of them, and the password generator dialog. Also the breach scan's network edge and the lock chord over the
// shell's own dialogs.

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_dialog.h"
#include "app/features/desktop_shell/desk_shell_scope.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/features/settings/settings_desk_search.h"
#include "app/features/settings/settings_desktop_layout.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/vault/vault_health_sheet.h"
#include "app/l10n/app_localizations.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/services/desktop/deep_link_service.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/desk_center_card.h"
#include "app/ui/parts/toast.h"
#include "platform/async/time_providers.h"
#include "platform/async/uncaught_errors.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

DeskBreachScanner deskBreachScanner(ProviderScope& scope) {
  std::shared_ptr<TimerFactory> timers = scope.readShared(timerFactoryProvider);
  const QUrl baseUrl = scope.read(breachCheckEndpointProvider).baseUrl;
  return [timers, baseUrl](QList<VaultHealthEntry> entries, std::function<bool()> isCancelled,
                           std::function<void(const QString&, int)> onBreached) {
    return runVaultBreachScan(std::move(entries), std::move(isCancelled), std::move(onBreached),
                              VaultBreachScanSetup{*timers, baseUrl, nullptr});
  };
}

void DesktopShell::_buildSettingsLayer(QWidget* centre) {
  centreStack_ = new QStackedWidget(scope_);
  centreStack_->setObjectName(QStringLiteral("desk_centre"));
  centreStack_->addWidget(centre);
  // Empty until the settings are first opened.
  settingsArea_ = new QWidget(centreStack_);
  settingsArea_->setObjectName(QStringLiteral("desk_settings_area"));
  auto* column = new QVBoxLayout(settingsArea_);
  column->setContentsMargins(0, 0, 0, 0);
  centreStack_->addWidget(settingsArea_);
  // A settings screen that outlived a rebuild (or the narrow layout's) is taken over with its state.
  state_->settingsBuilt = settingsScreenKey.currentState() != nullptr;
  connect(&DesktopAppWindowService::instance(), &DesktopAppWindowService::settingsRequested, this,
          [this] { _onSettingsMenu(); });
  qApp->installEventFilter(this);
}

void DesktopShell::_syncSettingsArea() {
  DeskShellState& s = *state_;
  // Only a shown shell on a wide window takes the one settings screen: a narrow window's tab gives it its own
  // place meanwhile.
  if (s.settingsBuilt && isVisible() && useDesktopShell(windowWidth())) {
    SettingsScreen* live = settingsScreenKey.currentState();
    if (!live) live = new SettingsScreen(settingsArea_);
    if (live->parentWidget() != settingsArea_) live->setParent(settingsArea_);
    if (settingsArea_->layout()->indexOf(live) < 0) settingsArea_->layout()->addWidget(live);
    live->show();
  }
  centreStack_->setCurrentWidget(s.settingsOpen && s.settingsBuilt ? settingsArea_ : centreStack_->widget(0));
  // Hidden settings hear of it after the frame: a wizard holding an export leaves.
  if (s.settingsWereOpen && !s.settingsOpen) {
    QPointer<DesktopShell> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self || !self->isVisible() || self->state_->settingsOpen) return;
      if (SettingsScreen* live = settingsScreenKey.currentState()) live->_deskSettingsHidden();
    });
  }
  // Settings just opened with the focus left nowhere useful (the shell itself, or a control the settings now
  // cover): after the frame it goes to the selected pane's entry, where Tab leads into that pane.
  if (s.settingsOpen && s.settingsBuilt && !s.settingsWereOpen) {
    QPointer<DesktopShell> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self || !self->isVisible() || !self->state_->settingsOpen) return;
      SettingsScreen* live = self->settingsScreen();
      SettingsDesktopLayout* desk = live ? live->desktopLayout() : nullptr;
      if (!desk || !desk->isVisible()) return;
      const QWidget* focus = QApplication::focusWidget();
      if (focus && focus != self.data() && focus->isVisible() && focus->window() == self->window()) return;
      const QString name = QStringLiteral("settings_desk_nav_") + settingsPaneKey(desk->selectedPane());
      if (QWidget* entry = desk->findChild<QWidget*>(name); entry && entry->isVisible()) {
        entry->setFocus(Qt::OtherFocusReason);
      }
    });
  }
  s.settingsWereOpen = s.settingsOpen;
}

SettingsScreen* DesktopShell::settingsScreen() const {
  SettingsScreen* live = settingsScreenKey.currentState();
  return live && settingsArea_->isAncestorOf(live) ? live : nullptr;
}

void DesktopShell::_openSettings() { state_->_openSettings(); }

void DesktopShell::_onSettingsMenu() {
  if (!isVisible() || (deskVaultUnlocked && !deskVaultUnlocked()) || state_->settingsOpen) return;
  // A sheet, a dialog or a pushed page over the shell keeps the window.
  if (!_isTopmost()) return;
  _openSettings();
}

void DesktopShell::_runInSettings(std::function<void(SettingsScreen&)> action) {
  QPointer<DesktopShell> self(this);
  state_->_showSettings([self, action = std::move(action)] {
    // After the frame, so that a settings area built for the first time exists.
    QTimer::singleShot(0, self, [self, action] {
      if (!self || !self->isVisible()) return;
      self->_syncSettingsArea();
      if (SettingsScreen* screen = self->settingsScreen()) action(*screen);
    });
  });
}

void DesktopShell::_exportVault() {
  _runInSettings([](SettingsScreen& screen) { startDetached(screen.startExport()); });
}

void DesktopShell::_openSettingsSection(SettingsSection section) {
  // A section the screen does not have yet leaves it where it was: the settings still show.
  _runInSettings([section](SettingsScreen& screen) { screen.showSection(section); });
}

QCoro::Task<> DesktopShell::_openGenerator() {
  QPointer<DesktopShell> self(this);
  state_->paletteOpen = false;
  state_->quickAccessOpen = false;
  emit state_->changed();
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("desk_generator_dialog"));
  content->setMaximumHeight(680);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 14, 14, 0);
  column->setSpacing(4);
  QHBoxLayout* head = deskDialogHeader(content, t.generatePassword(), QStringLiteral("desk_generator"));
  head->setContentsMargins(16, 0, 0, 0);
  column->addLayout(head);

  auto remembered = std::make_shared<std::optional<QString>>();
  std::shared_ptr<ClipboardService> clipboard = clipboard_;
  QPointer<QWidget> dialog(content);
  PasswordGeneratorSheet::Params params;
  params.embedded = true;
  params.visible = true;
  params.onUsePassword = [clipboard, dialog](const QString& password) {
    startDetached([](std::shared_ptr<ClipboardService> clipboard, QPointer<QWidget> dialog,
                     QString password) -> QCoro::Task<> {
      if (clipboard) {
        auto copying = clipboard->copy(std::move(password));
        co_await std::move(copying);
      }
      if (!dialog || !dialog->isVisible()) co_return;
      TovikToastOptions options;
      options.icon = KvGlyph::copy;
      options.countdownSeconds = static_cast<int>(ClipboardService::kClearAfterMs / 1000);
      TovikToast::show(dialog, catalogueOrEnglish(dialog).passwordCopiedToClipboard(), options);
    }(clipboard, dialog, password));
  };
  params.onCreateItem = [remembered, content](const QString& password) {
    *remembered = password;
    ui::ModalRoute::closeRouteOf(content);
  };
  auto* scroll = new QScrollArea(content);
  scroll->setObjectName(QStringLiteral("desk_generator_scroll"));
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  QPalette bg = body->palette();
  bg.setColor(QPalette::Window, pal.surface());
  body->setPalette(bg);
  body->setAutoFillBackground(true);
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(16, 4, 16, 16);
  auto* panel = new PasswordGeneratorSheet(std::move(params), body);
  bodyColumn->addWidget(panel);
  bodyColumn->addStretch(1);
  scroll->setWidget(body);
  // As tall as the panel needs at the dialog's width, within its 680.
  const int bodyWidth = 560 - 2 - 14;
  const int needed = body->layout()->hasHeightForWidth() ? body->layout()->totalHeightForWidth(bodyWidth)
                                                         : body->sizeHint().height();
  scroll->setMinimumHeight(std::min(needed, 680 - 14 - 34));
  column->addWidget(scroll, 1);

  ui::DialogOptions options = deskDialogOptions(this, 560);
  // 560 wide where the window has the room.
  options.minWidth = 560;
  options.insetH = 24;
  options.insetV = 24;
  co_await ui::DialogHost::showForResult(this, content, options);
  if (!self || !*remembered || !self->isVisible()) {
    if (*remembered) wipe(**remembered);
    co_return;
  }
  DeskNewSeed seed;
  seed.categoryType = QStringLiteral("credential");
  seed.password = std::move(**remembered);
  // The guard asks first when an edit is open.
  self->state_->_openCreate(std::move(seed));
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyPress && watched != this && watched->isWidgetType() && isVisible()) {
    // A chord that applies runs whatever control inside the shell holds the focus: a button would press itself
    // on Space, a drop-down would search its entries for the letter. The overlays answer their own keys first.
    auto* target = static_cast<QWidget*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool inOverlay = (palette_ && (palette_ == target || palette_->isAncestorOf(target))) ||
                           (quickAccess_ && (quickAccess_ == target || quickAccess_->isAncestorOf(target)));
    if (!inOverlay && isAncestorOf(target)) {
      const std::optional<DeskCmd> cmd = deskCommandOf(*key);
      if (cmd && _shortcutEnabled(*cmd)) {
        event->accept();
        _runShortcut(*cmd);
        return true;
      }
    }
  }
  if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) && watched->isWidgetType() && isVisible()) {
    // The lock chord also works over the shell's dialogs and sheets, which live in the window's overlay and so
    // outside the shell; what lies in the shell reaches it anyway.
    auto* target = static_cast<QWidget*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (target != this && !isAncestorOf(target) && target->window() == window() && ui::ModalRoute::of(target) &&
        deskCommandOf(*key) == DeskCmd::lock) {
      event->accept();
      if (type == QEvent::KeyPress) _lock();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kv
