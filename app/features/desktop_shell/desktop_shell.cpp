#include "app/features/desktop_shell/desktop_shell.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include "app/state/appearance_settings.h"
#include "app/state/lock_settings.h"
#include "app/state/error_type_name.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "app/features/auth/auth_notifier.h"
#include "app/features/desktop_shell/desk_detail_pane.h"
#include "app/features/home/main_screen.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desk_item_table.h"
#include "app/features/desktop_shell/desk_notice_strips.h"
#include "app/features/desktop_shell/desk_shell_scope.h"
#include "app/features/desktop_shell/desk_sidebar.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desk_toolbar.h"
#include "app/features/desktop_shell/desk_trash_view.h"
#include "app/features/desktop_shell/desk_security_view.h"
#include "app/features/desktop_shell/desk_vault_states.h"
#include "app/features/desktop_shell/desk_warm_up.h"
#include "app/ui/parts/bottom_inset.h"
#include "app/features/desktop_shell/desk_window_chrome.h"
#include "app/features/settings/settings_screen.h"
#include "platform/ui/snack_bar_host.h"
#include "app/features/trash/trash_screen.h"
#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/features/vault/vault_key_notice.h"
#include "app/features/vault/vault_list_state.h"
#include "app/l10n/app_localizations.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/services/tag_service.h"
#include "platform/async/clock.h"
#include "platform/async/time_providers.h"
#include "platform/async/uncaught_errors.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/tab_order.h"

namespace kv {

namespace {

QWidget* divider(QWidget* parent, Qt::Orientation orientation) {
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("desk_divider"));
  line->setAutoFillBackground(true);
  if (orientation == Qt::Vertical) {
    line->setFixedWidth(1);
  } else {
    line->setFixedHeight(1);
  }
  return line;
}

void paintFill(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, color);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

}  // namespace

DesktopShell::DesktopShell(VaultDesktopHost& host, ProviderScope& scope, QWidget* parent)
    : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("desktop_shell"));
  // The shell's own focus: it holds the keyboard when no control inside does, so its commands reach it. A reader
  // meets it as a named pane, not as an empty filler.
  setFocusPolicy(Qt::ClickFocus);
  ui::setAccessibleRole(this, QAccessible::Pane);
  DeskShellEnv env;
  std::shared_ptr<Clock> clock = scope.readShared(clockProvider);
  env.nowMs = [clock] { return clock->nowMs(); };
  env.tagFilter = &scope.read(vaultTagFilterProvider);
  env.post = [this](std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); };
  env.breachScan = deskBreachScanner(scope);
  env.onBreachScanFailedWhole = [this] {
    ui::SnackBarHost::of(this).show(
        kvStatusSnackBar(catalogueOrEnglish(this).settingsCloudErrorNetwork(), KvStatus::danger));
  };
  state_ = std::make_unique<DeskShellState>(host_, std::move(env));
  // Asked only while the list's screen still holds this shell.
  host_.shellQuiet = [this] {
    const DeskShellState& s = *state_;
    return s.mode == DeskMode::vault && !s.settingsOpen && !s.trashOpen && !s.paletteOpen && !s.quickAccessOpen &&
           !s.editing && s.query.trimmed().isEmpty() && s.bulkIds.isEmpty();
  };
  autoLock_ = scope.readShared(autoLockMinutesProvider);
  clipboard_ = scope.readShared(clipboardServiceProvider);
  density_ = scope.readShared(listDensityProvider);
  if (density_) density_->listen(this, [this] { _scheduleRefresh(); });
  std::shared_ptr<VaultTagDefinitionsNotifier> definitions = scope.readShared(vaultTagDefinitionsProvider);
  tagDefinitions_ = [definitions]() -> std::optional<QList<VaultTagDefinition>> {
    if (!definitions || !definitions->state().hasValue()) return std::nullopt;
    return definitions->state().value();
  };
  if (definitions) definitions->listen(this, [this] { _scheduleRefresh(); });
  if (autoLock_) autoLock_->listen(this, [this] { _scheduleRefresh(); });
  syncScope_ = &scope;
  DeskSyncState::watch(scope, this, [this] { _scheduleRefresh(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("desk_content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  frame_ = new DeskWindowFrame(content, scope.readShared(windowChromeServiceProvider),
                               DeskWindowFrame::underTestEnvironment(), this);
  frame_->setTimers(&scope.read(timerFactoryProvider));
  outer->addWidget(frame_);

  toolbar_ = new DeskToolbar(content);
  toolbar_->onToggleSidebar = [this] { state_->_toggleSidebar(state_->sidebarVisible(windowWidth())); };
  toolbar_->onSearchChanged = [this](const QString& text) {
    DeskShellState& s = *state_;
    if (s.mode != DeskMode::vault || s.settingsOpen || s.trashOpen) {
      s.mode = DeskMode::vault;
      s.settingsOpen = false;
      s.trashOpen = false;
    }
    s._setQuery(text);
  };
  toolbar_->onLock = [this] { _lock(); };
  toolbar_->onNewItem = [this] { _newItem(); };
  toolbar_->onLayoutChanged = [this](bool table) { state_->_setTableLayout(table); };
  toolbar_->onSettings = [this] { _openSettings(); };
  toolbar_->onGenerator = [this] { startDetached(_openGenerator()); };
  toolbar_->onModeChanged = [this](DeskMode mode) { state_->_setMode(mode); };
  column->addWidget(toolbar_);
  notices_ = new DeskNoticeStrips(content);
  notices_->setKeyBanner(new VaultKeyBanner(scope.readShared(authProvider), scope.readShared(vaultKeyNoticeProvider)));
  notices_->onSyncOpen = [this] { _openSettingsSection(SettingsSection::cloud); };
  column->addWidget(notices_);

  scope_ = new DeskShellScope([this] { state_->_openTrash(); }, [this] { state_->_closeSettings(); }, content);
  auto* centre = new QWidget(scope_);
  auto* row = new QHBoxLayout(centre);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new DeskSidebar(host_, centre);
  sidebar_->onSetView = [this](DeskView view) { state_->_setView(std::move(view)); };
  sidebar_->onToggleTag = [this](const QString& key) { state_->_toggleTag(key); };
  sidebar_->onOpenTrash = [this] { scope_->openTrash(); };
  sidebar_->onOpenSettings = [this] { _openSettings(); };
  row->addWidget(sidebar_);
  sidebarDivider_ = divider(centre, Qt::Vertical);
  row->addWidget(sidebarDivider_);
  body_ = new QStackedWidget(centre);
  body_->setObjectName(QStringLiteral("desk_vault_body"));
  loading_ = deskSpinnerPage(QStringLiteral("desk_loading"), body_);
  listLayout_ = new QWidget(body_);
  auto* lrow = new QHBoxLayout(listLayout_);
  lrow->setContentsMargins(0, 0, 0, 0);
  lrow->setSpacing(0);
  list_ = new DeskItemList(host_, listLayout_);
  list_->onSortToggle = [this] { state_->_toggleListSort(); };
  list_->onSelect = [this](const QString& id) { state_->_select(id); };
  list_->onCopyPassword = [this](const VaultItem& item) { startDetached(host_.copySecret(item)); };
  list_->onCopyUsername = [this](const VaultItem& item) { startDetached(_copyUsername(item)); };
  list_->onKeepOnScreen = [this](const VaultItem& item) { startDetached(host_.keepOnScreen(item)); };
  list_->onShare = [this](const VaultItem& item) { startDetached(host_.share(item)); };
  list_->onTrash = [this](const VaultItem& item) { startDetached(host_.trashItem(item)); };
  lrow->addWidget(list_);
  lrow->addWidget(divider(listLayout_, Qt::Vertical));
  auto* pane = new QWidget(listLayout_);
  pane->setObjectName(QStringLiteral("desk_detail_pane"));
  paneLayout_ = new QVBoxLayout(pane);
  paneLayout_->setContentsMargins(0, 0, 0, 0);
  pane_ = pane;
  lrow->addWidget(pane_, 1);
  body_->addWidget(loading_);
  body_->addWidget(listLayout_);
  trashSlot_ = new QWidget(body_);
  trashSlot_->setObjectName(QStringLiteral("desk_trash_slot"));
  (new QVBoxLayout(trashSlot_))->setContentsMargins(0, 0, 0, 0);
  body_->addWidget(trashSlot_);
  securitySlot_ = new QWidget(body_);
  securitySlot_->setObjectName(QStringLiteral("desk_security_slot"));
  (new QVBoxLayout(securitySlot_))->setContentsMargins(0, 0, 0, 0);
  body_->addWidget(securitySlot_);
  row->addWidget(body_, 1);
  _buildSettingsLayer(centre);
  scope_->layout()->addWidget(centreStack_);
  column->addWidget(scope_, 1);
  status_ = new DeskStatusBar(content);
  status_->onSyncTap = [this] { _openSettings(); };
  column->addWidget(status_);

  connect(state_.get(), &DeskShellState::changed, this, [this] { _scheduleRefresh(); });
  // When a sheet over the shell closes and hands the focus back to nowhere or to the page around the shell,
  // the shell takes it again.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    if (now && !now->isAncestorOf(this)) {
      // A page that went (the unlock screen) passed the focus down the window's Tab chain to a control of ours,
      // which nobody chose: the shell takes it, unless the focus was placed anew meanwhile.
      const auto gone = [](const QWidget* w) {
        for (; w; w = w->parentWidget()) {
          if (!w->isVisible()) return true;
        }
        return false;
      };
      if (old && gone(old) && !isAncestorOf(old) && isAncestorOf(now)) {
        passedFocus_ = now;
        QTimer::singleShot(0, this, [this, passed = QPointer<QWidget>(now)] {
          if (passedFocus_ == passed) passedFocus_.clear();
          if (!passed || QApplication::focusWidget() != passed) return;
          // Back from a page over the shell (an import that ended), the body's first control; arriving from the
          // unlock page, the shell's own node.
          if (returning_) {
            _focusBody();
          } else {
            _claimFocus(true);
          }
        });
      }
      return;
    }
    QTimer::singleShot(0, this, [this] { _claimFocus(); });
  });
  host_.onChanged(this, [this] {
    state_->_maybeReindex();
    _scheduleRefresh();
  });
  // The sync indicators follow the active store, the automatic-sync setting and the store's outcome.
  state_->confirmDiscard = [this]() -> QCoro::Task<bool> { return showDiscardDialog(this, QStringLiteral("desk")); };
  QPointer<DesktopShell> self(this);
  newItemHandler_ = std::make_shared<std::function<QCoro::Task<bool>(DeskNewSeed)>>(
      [self](DeskNewSeed seed) -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await self->_onNewItemRequest(std::move(seed));
      });
  DeskNewItemRequests::attach(newItemHandler_);
  _installOverlays(scope);
  state_->_maybeReindex();
  // Built into a shown window while the vault's first read runs: the window keeps the frame it shows until the
  // rows are in. A read that outlasts the bound shows the whole shell with its loading page.
  if (host_.isLoading() && window()->isVisible()) {
    firstFrameHold_ = std::make_unique<ui::FrameHold>(window(), scope.read(timerFactoryProvider), kFirstReadHoldMs,
                                                      [this] { frame_->setDrawingHeld(false); });
    if (firstFrameHold_->holding()) frame_->setDrawingHeld(true);
  }
  _refresh();
}

DesktopShell::~DesktopShell() {
  DeskNewItemRequests::detach(newItemHandler_);
  // The pane's editor leaves the draft store and the controller while the state still stands.
  delete paneContent_.data();
}

int DesktopShell::windowWidth() const {
  const QWidget* w = window();
  return w ? w->width() : width();
}

int DesktopShell::listColumnWidth() const { return windowWidth() >= 1100 ? 332 : 290; }

void DesktopShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _placeOverlays();
  // A hidden shell is laid out when it shows.
  if (isVisible()) _refresh();
}

void DesktopShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) {
    returning_ = shownOnce_;
    shownOnce_ = true;
  }
  _refresh();
  QTimer::singleShot(0, this, [this] {
    if (!draftRestoreStarted_) {
      _claimFocus();
      draftRestoreStarted_ = true;
      startDetached(_restorePendingDraft());
    } else {
      // Shown again: the page over it went (an import wizard that ended, a screen of its own).
      _focusBodyIfLost();
    }
  });
}

void DesktopShell::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _endFirstFrameHold();
}

void DesktopShell::_endFirstFrameHold() {
  if (!firstFrameHold_) return;
  firstFrameHold_.reset();
  frame_->setDrawingHeld(false);
}

bool DesktopShell::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // A command that applies wins over the window's other shortcuts; the key press then comes here.
    const std::optional<DeskCmd> cmd = deskCommandOf(*static_cast<QKeyEvent*>(event));
    if (cmd && _shortcutEnabled(*cmd)) {
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void DesktopShell::keyPressEvent(QKeyEvent* event) {
  const std::optional<DeskCmd> cmd = deskCommandOf(*event);
  if (!cmd || !_shortcutEnabled(*cmd)) {
    // Passes on unhandled.
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  _runShortcut(*cmd);
}

namespace {

// The commands whose flows this program has; the others pass their keys on.
bool deskCommandBuilt(DeskCmd cmd) {
  switch (cmd) {
    case DeskCmd::newItem:
    case DeskCmd::edit:
    case DeskCmd::save:
    case DeskCmd::search:
    case DeskCmd::copyPassword:
    case DeskCmd::copyUsername:
    case DeskCmd::lock:
    case DeskCmd::sidebar:
    case DeskCmd::shortcutList:
    case DeskCmd::selectAll:
    case DeskCmd::palette:
    case DeskCmd::quickAccess:
    case DeskCmd::escape:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool DesktopShell::_isTyping() const {
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
        qobject_cast<QAbstractSpinBox*>(w)) {
      return true;
    }
  }
  return false;
}

std::optional<VaultItem> DesktopShell::_currentItem() const {
  const DeskShellState& s = *state_;
  if (!s.selectedId || s.createRequest || s.trashOpen || (s.tableLayout && !s.drawerOpen)) return std::nullopt;
  for (const VaultItem& item : host_.items()) {
    if (item.id == *s.selectedId) return item;
  }
  return std::nullopt;
}

bool DesktopShell::_shortcutEnabled(DeskCmd cmd) const {
  if (!deskCommandBuilt(cmd) || !isVisible()) return false;
  const DeskShellState& s = *state_;
  const bool overlay = s.paletteOpen || s.quickAccessOpen;
  const bool vaultShown = s.mode == DeskMode::vault && !s.settingsOpen && !s.trashOpen;
  switch (cmd) {
    case DeskCmd::newItem:
      return !s.editing && !_vaultUnreadable();
    case DeskCmd::search:
    case DeskCmd::palette:
    case DeskCmd::lock:
    case DeskCmd::shortcutList:
    case DeskCmd::quickAccess:
      return true;
    case DeskCmd::edit:
      return !overlay && !s.editing && !s.settingsOpen && s.mode == DeskMode::vault && _currentItem();
    case DeskCmd::save:
      return !overlay && s.editing && vaultShown;
    case DeskCmd::copyPassword:
      return !overlay && !_isTyping() && !s.editing && !s.settingsOpen && _currentItem();
    case DeskCmd::copyUsername:
      return !overlay && !s.editing && !s.settingsOpen && _currentItem();
    case DeskCmd::sidebar:
      return !overlay;
    case DeskCmd::selectAll:
      return !overlay && !_isTyping() && s.tableLayout && vaultShown;
    case DeskCmd::escape: {
      if (overlay) return false;
      const QLineEdit* field = toolbar_->searchField();
      return (field && field->hasFocus()) || (vaultShown && s.editing) || (vaultShown && s.createRequest) ||
             (s.tableLayout && s.drawerOpen && !s.settingsOpen);
    }
  }
  return false;
}

void DesktopShell::_runShortcut(DeskCmd cmd) {
  DeskShellState& s = *state_;
  switch (cmd) {
    case DeskCmd::search:
      _focusSearch();
      return;
    case DeskCmd::copyPassword:
      if (const std::optional<VaultItem> item = _currentItem()) startDetached(host_.copySecret(*item));
      return;
    case DeskCmd::copyUsername:
      if (const std::optional<VaultItem> item = _currentItem()) startDetached(_copyUsername(*item));
      return;
    case DeskCmd::newItem:
      _newItem();
      return;
    case DeskCmd::edit:
      if (_currentItem() && !s.editing) s.paneController.edit();
      return;
    case DeskCmd::save:
      if (std::optional<QCoro::Task<>> saving = s.paneController.save()) startDetached(std::move(*saving));
      return;
    case DeskCmd::lock:
      _lock();
      return;
    case DeskCmd::sidebar:
      s._toggleSidebar(s.sidebarVisible(windowWidth()));
      return;
    case DeskCmd::shortcutList:
      startDetached(_showShortcutList());
      return;
    case DeskCmd::selectAll:
      s._toggleBulkAll(s._visibleItems());
      return;
    case DeskCmd::palette:
    case DeskCmd::quickAccess: {
      // Opens the one overlay and closes the other, or closes it when it is open.
      bool& flag = cmd == DeskCmd::palette ? s.paletteOpen : s.quickAccessOpen;
      const bool open = !flag;
      s.paletteOpen = false;
      s.quickAccessOpen = false;
      flag = open;
      if (!open) setFocus(Qt::ShortcutFocusReason);
      _syncOverlays();
      emit s.changed();
      return;
    }
    case DeskCmd::escape:
      if (QLineEdit* field = toolbar_->searchField(); field && field->hasFocus()) {
        field->clear();
        s._setQuery(QString());
        setFocus(Qt::ShortcutFocusReason);
      } else if (s.editing) {
        if (std::optional<QCoro::Task<>> cancelling = s.paneController.cancel()) startDetached(std::move(*cancelling));
      } else if (s.createRequest) {
        // The picker's Cancel.
        s._onCreateClosed(s.createRequest->serial, std::nullopt);
      } else if (s.tableLayout && s.drawerOpen) {
        s.drawerOpen = false;
        setFocus(Qt::ShortcutFocusReason);
        emit s.changed();
      }
      return;
    default:
      return;
  }
}

void DesktopShell::_focusSearch() {
  DeskShellState& s = *state_;
  s.mode = DeskMode::vault;
  s.settingsOpen = false;
  s.trashOpen = false;
  s.paletteOpen = false;
  s.quickAccessOpen = false;
  emit s.changed();
  QLineEdit* field = toolbar_->searchField();
  field->setFocus(Qt::ShortcutFocusReason);
  field->setSelection(0, int(field->text().size()));
}

void DesktopShell::_claimFocus(bool arriving) {
  if (!isVisible()) return;
  const QWidget* focus = QApplication::focusWidget();
  if (focus == this) return;
  const bool ours = focus && isAncestorOf(focus);
  if (ours && !arriving) return;
  // Only a focus that is nowhere or on the page around the shell is taken: a sheet or dialog open over the
  // shell keeps its own.
  if (!ours && focus && focus->window() == window() && !focus->isAncestorOf(this)) return;
  setFocus(Qt::OtherFocusReason);
}

QWidget* DesktopShell::_firstBodyControl() const {
  const DeskShellState& s = *state_;
  const QWidget* body = s.settingsOpen && centreStack_->currentWidget() != centreStack_->widget(0)
                            ? centreStack_->currentWidget()
                            : body_->currentWidget();
  if (!body || !body->isVisible()) return nullptr;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (ui::isTabStop(w) && w->isVisible() && w->isEnabled() && body->isAncestorOf(w)) return w;
  }
  return nullptr;
}

void DesktopShell::_focusBodyIfLost() {
  if (!isVisible()) return;
  const QWidget* focus = QApplication::focusWidget();
  const bool lost =
      !focus || focus == this || focus == passedFocus_ || focus->isAncestorOf(this) || !focus->isVisible();
  if (!lost && !(isAncestorOf(focus) && !ui::isTabStop(focus))) {
    _claimFocus();
    return;
  }
  _focusBody();
}

void DesktopShell::_focusBody() {
  passedFocus_.clear();
  if (QWidget* first = _firstBodyControl()) {
    first->setFocus(Qt::OtherFocusReason);
  } else {
    _claimFocus(true);
    bodyFocusPending_ = true;
  }
}

void DesktopShell::_focusRowsOrBody() {
  QListView* rows = list_->view();
  QWidget* target = rows->isVisible() && rows->model()->rowCount() > 0 ? rows : _firstBodyControl();
  if (target) {
    target->setFocus(Qt::OtherFocusReason);
  } else {
    _claimFocus(true);
    bodyFocusPending_ = true;
  }
}

bool DesktopShell::focusNextPrevChild(bool next) {
  // Tab from the shell's own focus goes on where the body begins, not at the window's first control.
  if (next && QApplication::focusWidget() == this) {
    if (QWidget* first = _firstBodyControl()) {
      first->setFocus(Qt::TabFocusReason);
      return true;
    }
  }
  return QWidget::focusNextPrevChild(next);
}

void DesktopShell::_nameRoot(const AppLocalizations& t, const DeskTags& tags) {
  const DeskShellState& s = *state_;
  QString name;
  if (s.settingsOpen) {
    name = t.settings();
  } else if (s.mode == DeskMode::security) {
    name = t.deskGroupSecurity();
  } else if (s.trashOpen) {
    name = t.trashTitle();
  } else {
    name = s._viewTitle(t, tags);
  }
  if (accessibleName() != name) setAccessibleName(name);
}

QCoro::Task<> DesktopShell::_showShortcutList() {
  QPointer<DesktopShell> self(this);
  state_->paletteOpen = false;
  state_->quickAccessOpen = false;
  _syncOverlays();
  const AppLocalizations& t = catalogueOrEnglish(this);
  const std::pair<DeskCmd, QString> all[] = {
      {DeskCmd::newItem, t.deskNewItem()},
      {DeskCmd::search, t.searchVault()},
      {DeskCmd::palette, t.deskCommandPalette()},
      {DeskCmd::edit, t.deskEdit()},
      // Ctrl S has no row: it works only while editing, where the Save button shows its key cap.
      {DeskCmd::copyPassword, t.deskCmdCopyPassword()},
      {DeskCmd::copyUsername, t.deskCmdCopyUsername()},
      {DeskCmd::lock, t.deskLockVault()},
      {DeskCmd::sidebar, t.deskToggleSidebar()},
      {DeskCmd::quickAccess, t.deskQuickAccess()},
      {DeskCmd::selectAll, t.vaultSelectAll()},
      {DeskCmd::shortcutList, t.deskShortcuts()},
      {DeskCmd::escape, t.deskKeyClose()},
  };
  QList<DeskShortcutRow> rows;
  // Only what works in this program is listed.
  for (const auto& [cmd, text] : all) {
    if (deskCommandBuilt(cmd)) rows.append({deskShortcutOf(cmd), text});
  }
  co_await showDeskShortcutList(this, t.deskShortcuts(), rows);
  if (self) self->_claimFocus();
}

void DesktopShell::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new theme or language: the same state drawn again in it.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::LanguageChange) {
    _scheduleRefresh();
  }
}

void DesktopShell::_scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QTimer::singleShot(0, this, [this] { _runScheduledRefresh(); });
}

void DesktopShell::_runScheduledRefresh() {
  // A new large list: the tables its first pass reads over every row are built one per turn before it, so no
  // turn holds the window for all of them.
  if (_prepareNext()) {
    QTimer::singleShot(0, this, [this] { _runScheduledRefresh(); });
    return;
  }
  refreshQueued_ = false;
  _refresh();
}

bool DesktopShell::_prepareNext() {
  if (host_.isLoading() || host_.items().size() < kPrepareAheadFrom) return false;
  if (!_deskTagsCurrent(_tagDefinitions())) {
    _deskTags();
    return true;
  }
  if (state_->_prepareNext()) return true;
  return state_->sidebarVisible(windowWidth()) && sidebar_->countTypes();
}

QList<VaultTagDefinition> DesktopShell::_tagDefinitions() const {
  const std::optional<QList<VaultTagDefinition>> defs = tagDefinitions_ ? tagDefinitions_() : std::nullopt;
  return defs.value_or(QList<VaultTagDefinition>());
}

bool DesktopShell::_deskTagsCurrent(const QList<VaultTagDefinition>& definitions) const {
  return tagCache_.tags && tagCache_.revision == host_.itemsRevision() && tagCache_.definitions == definitions &&
         tagCache_.localeName == catalogueOrEnglish(this).localeName;
}

const DeskTags& DesktopShell::_deskTags() {
  const QList<VaultTagDefinition> definitions = _tagDefinitions();
  if (!_deskTagsCurrent(definitions)) {
    const AppLocalizations& t = catalogueOrEnglish(this);
    QList<QStringList> itemTags;
    const QHash<QString, QStringList>& all = host_.allItemTags();
    itemTags.reserve(all.size());
    for (const VaultItem& item : host_.items()) itemTags.append(all.value(item.id, {QStringLiteral("General")}));
    tagCache_.revision = host_.itemsRevision();
    tagCache_.definitions = definitions;
    tagCache_.localeName = t.localeName;
    tagCache_.tags.emplace(VaultTagCatalog::build(definitions, itemTags), &host_, catalogueLookupOf(t));
  }
  return *tagCache_.tags;
}

void DesktopShell::_refresh() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  DeskShellState& s = *state_;
  const int width = windowWidth();
  const bool sidebarVisible = s.sidebarVisible(width);
  const bool compact = width < 1200;
  paintFill(this, pal.surface());
  for (QWidget* line : findChildren<QWidget*>(QStringLiteral("desk_divider"))) paintFill(line, pal.line());
  paintFill(pane_, pal.surface());
  // The tab bar floats over the bottom of the page: the status bar and the sidebar's foot stay above it.
  if (QLayout* column = status_->parentWidget()->layout()) column->setContentsMargins(0, 0, 0, bottomInset(this));

  const DeskTags& tags = _deskTags();
  const QList<qsizetype> base = s._baseRows();
  const TagFacets facets = s._facetsOfRows(base);
  const QList<qsizetype> visible = s._visibleRows(&base);
  s._keepSelectionCurrent(visible);

  DeskToolbarInput bar{compact, sidebarVisible, s.settingsOpen};
  bar.quickAccessLabel = deskShortcutOf(DeskCmd::quickAccess);
  bar.tableLayout = s.tableLayout;
  bar.layoutOffered = s.mode == DeskMode::vault && !s.settingsOpen && !s.trashOpen;
  bar.mode = s.mode;
  bar.newItemEnabled = !_vaultUnreadable();
  toolbar_->setInput(bar);
  const DeskSyncState sync = DeskSyncState::read(*syncScope_);
  notices_->setSyncState(sync);
  status_->setValues(sync, int(host_.items().size()), autoLock_ ? autoLock_->state() : 0);

  sidebar_->setVisible(sidebarVisible);
  sidebarDivider_->setVisible(sidebarVisible);
  if (sidebarVisible) {
    DeskSidebarInput in;
    in.view = s.view;
    in.tags = tags;
    in.facets = facets;
    in.selectedTags = s.selectedTags();
    in.health = s.health();
    in.trashOpen = s.trashOpen;
    in.sync = sync;
    sidebar_->setInput(in);
  }

  _syncSettingsArea();
  _refreshModeViews();
  if (s.mode == DeskMode::security) {
    body_->setCurrentWidget(securitySlot_);
  } else if (host_.isLoading()) {
    body_->setCurrentWidget(loading_);
  } else if (_vaultUnreadable()) {
    body_->setCurrentWidget(_loadErrorPage());
  } else if (s.trashOpen) {
    body_->setCurrentWidget(trashSlot_);
  } else if (host_.items().isEmpty() && !s.createRequest) {
    // An editor whose item was the last to leave the list ends with it, as it does beside other items.
    _refreshPane(tags);
    body_->setCurrentWidget(_emptyPage());
  } else if (s.tableLayout) {
    _refreshTable(tags, visible);
  } else {
    _placePane(false);
    body_->setCurrentWidget(listLayout_);
    list_->setFixedWidth(listColumnWidth());
    DeskItemListInput in;
    in.title = s._viewTitle(t, tags);
    in.source = host_.items();
    in.rows = visible;
    in.facts = s.facts();
    in.health = s.health();
    in.tags = tags;
    in.selectedId = s.createRequest ? std::nullopt : s.selectedId;
    in.pendingNew = s.createRequest.has_value();
    in.sortByChanged = s.sortKey == DeskSortKey::changed;
    in.searching = !s.query.trimmed().isEmpty();
    in.compact = density_ && density_->state() == ListDensity::compact;
    list_->setInput(in);
    _refreshPane(tags);
  }
  _syncOverlays();
  _orderTabStops();
  _nameRoot(t, tags);
  // A flow that ended while the body had no control yet (its list still loading) hands the keyboard on to the
  // body's first control once there is one, unless the user moved it meanwhile.
  if (bodyFocusPending_) {
    if (QApplication::focusWidget() != this) {
      bodyFocusPending_ = false;
    } else if (QWidget* first = _firstBodyControl()) {
      bodyFocusPending_ = false;
      first->setFocus(Qt::OtherFocusReason);
    }
  }
  if (!host_.isLoading()) _endFirstFrameHold();
}

void DesktopShell::_orderTabStops() {
  // Each part keeps its own order; the parts follow one another as they are read, whatever order they were made
  // in (Qt appends a widget made later to the end of the window's chain).
  QWidget* top = window();
  QList<QWidget*> chained;
  for (QWidget* w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain()) {
    if (ui::isTabStop(w) && isAncestorOf(w)) chained.append(w);
  }
  QList<QWidget*> stops = toolbar_->tabStops();
  for (QWidget* part : {static_cast<QWidget*>(notices_), static_cast<QWidget*>(sidebar_),
                        static_cast<QWidget*>(scope_), static_cast<QWidget*>(status_)}) {
    for (QWidget* w : std::as_const(chained)) {
      if (part->isAncestorOf(w) && (part == sidebar_ || !sidebar_->isAncestorOf(w))) stops.append(w);
    }
  }
  if (stops.isEmpty()) return;
  // Nothing to do while the chain already runs so; the overlays over the shell hold Tab themselves.
  const QSet<QWidget*> placed(stops.cbegin(), stops.cend());
  chained.removeIf([&](QWidget* w) { return !placed.contains(w); });
  QWidget* first = nextInFocusChain();
  while (first && first != this && !ui::isTabStop(first)) first = first->nextInFocusChain();
  if (chained == stops && first == stops.first()) return;
  ui::chainTabStops(this, stops);
}

// The load failed with nothing loaded before: the load error shows, and no new item can be shown or saved.
bool DesktopShell::_vaultUnreadable() const {
  return !host_.isLoading() && host_.loadFailed() && host_.items().isEmpty();
}

// A failed load and an empty vault are rare on a start: their pages are made the first time they show.
QWidget* DesktopShell::_loadErrorPage() {
  if (!loadError_) {
    loadError_ = new DeskLoadError([this] { host_.retryLoad(); }, body_);
    body_->addWidget(loadError_);
  }
  return loadError_;
}

QWidget* DesktopShell::_emptyPage() {
  if (!empty_) {
    empty_ = new DeskEmptyVault([this] { _newItem(); }, body_);
    body_->addWidget(empty_);
  }
  return empty_;
}

void DesktopShell::_refreshModeViews() {
  DeskShellState& s = *state_;
  // The trash view lives while the trash is shown: leaving it drops its selection and checks.
  if (s.trashOpen && s.mode == DeskMode::vault) {
    if (!trashView_) {
      trashView_ = new DeskTrashView(trashSlot_);
      // Nothing is left in the trash to take the keyboard: it waits on the entry that shows the trash.
      trashView_->onEmptiedWithFocus = [this] {
        QWidget* entry = sidebar_->findChild<QWidget*>(QStringLiteral("desk_side_trash"));
        if (entry && entry->isVisible()) {
          entry->setFocus(Qt::OtherFocusReason);
        } else {
          _focusBodyIfLost();
        }
      };
      trashSlot_->layout()->addWidget(trashView_);
    }
  } else if (trashView_) {
    delete trashView_.data();
  }
  if (s.mode == DeskMode::security) {
    if (!securityView_) {
      securityView_ = new DeskSecurityView(host_, securitySlot_);
      securityView_->onScan = [this] { startDetached(state_->_runBreachScan()); };
      securityView_->onShowHealth = [this](DeskHealthFilter filter) {
        const QWidget* focus = QApplication::focusWidget();
        const bool held = focus && securityView_->isAncestorOf(focus);
        state_->_showHealth(filter);
        // The view goes with its focused card: the keyboard goes on where the items of the finding begin.
        if (!held) return;
        QTimer::singleShot(0, this, [self = QPointer<DesktopShell>(this)] {
          if (QWidget* first = self ? self->_firstBodyControl() : nullptr) first->setFocus(Qt::OtherFocusReason);
        });
      };
      securityView_->onReveal = [this](const QString& id) {
        state_->_reveal(id);
        if (state_->query.isEmpty()) toolbar_->searchField()->clear();
        // The view goes with its focused row: the keyboard goes on at the item's row in the list or table.
        QTimer::singleShot(0, this, [self = QPointer<DesktopShell>(this)] {
          if (!self) return;
          QWidget* items = self->state_->tableLayout && self->itemTable() ? static_cast<QWidget*>(self->itemTable()->body())
                                                                           : self->list_->view();
          if (items->isVisible()) items->setFocus(Qt::OtherFocusReason);
        });
      };
      securitySlot_->layout()->addWidget(securityView_);
    }
    DeskSecurityInput in;
    in.health = s.health();
    in.scanning = s.breachScanRunning();
    in.canScan = s.breachScanAvailable();
    securityView_->setInput(in);
  } else if (securityView_) {
    delete securityView_.data();
  }
}

QCoro::Task<> DesktopShell::_copyUsername(VaultItem item) {
  QPointer<DesktopShell> self(this);
  Json payload;
  QString failure;
  try {
    payload = co_await host_.openPayload(item);
  } catch (...) {
    failure = currentErrorTypeName();
  }
  if (!self) {
    wipePayload(payload);
    co_return;
  }
  if (!failure.isEmpty()) {
    wipePayload(payload);
    TovikToast::showItemOpenFailed(this, failure);
    co_return;
  }
  QString username;
  try {
    username = host_.credentialsOf(item, payload).username.trimmed();
  } catch (...) {
  }
  wipePayload(payload);
  if (username.isEmpty() || !self || !clipboard_) co_return;
  std::shared_ptr<ClipboardService> clipboard = clipboard_;
  auto copying = clipboard->copy(username);
  co_await copying;
  if (!self) co_return;
  TovikToastOptions options;
  options.icon = KvGlyph::copy;
  options.countdownSeconds = static_cast<int>(ClipboardService::kClearAfterMs / 1000);
  TovikToast::show(this, catalogueOrEnglish(this).addItemFieldCopied(catalogueOrEnglish(this).deskColUsername()),
                   options);
}

void installDesktopShell(ProviderScope& scope) {
  // The trash's entry points open the shell's own trash view when they stand inside a shell.
  setDesktopTrashOpener([](QWidget* context) {
    DeskShellScope* shellScope = DeskShellScope::maybeOf(context);
    if (!shellScope) return false;
    shellScope->openTrash();
    return true;
  });
  scope.override<DesktopShellFactory>(desktopShellFactoryProvider, [](ProviderScope&) {
    auto factory = std::make_shared<DesktopShellFactory>();
    factory->build = [](VaultDesktopHost& host, QWidget* parent) -> QWidget* {
      return new DesktopShell(host, rootScope(), parent);
    };
    factory->warmUp = &warmDesktopShell;
    factory->takeEdit = [](QWidget* shell) -> std::optional<AddItemDraft> {
      auto* desk = qobject_cast<DesktopShell*>(shell);
      return desk ? desk->handOverEdit() : std::nullopt;
    };
    factory->resumeEdit = [](QWidget* shell, AddItemDraft draft) {
      auto* desk = qobject_cast<DesktopShell*>(shell);
      return desk && desk->resumeEdit(std::move(draft));
    };
    return factory;
  });
}

}  // namespace kv
