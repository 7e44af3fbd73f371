/*
 * Keeps a notification-area icon and its menu in step with the application over a method channel.
 * Content is fetched with an asynchronous "buildMenu" call, either to refresh the menu quietly or
 * to open it once the answer is in. Two flags and a generation counter steer this: one request at
 * a time, a popup counted as part of its request, and answers from before a lock or shutdown
 * dropped. Chosen entries, quick-access conflicts and notices go through the same object.
 */
#include "host/core/desktop_tray.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "host/core/host_log.h"
#include "host/platform/global_hotkeys.h"
#include "host/platform/tray_icon.h"
#include "host/platform/tray_toast.h"

namespace kv::host {

namespace {

constexpr const char* kItemIdProperty = "trayItemId";

// Cuts to `max` UTF-16 units without splitting a surrogate pair.
QString cutText(const QString& text, int max) {
  if (text.size() <= max) return text;
  int keep = max;
  // A high surrogate in the last kept place has its partner just past the cut: with max 5 and a
  // high surrogate at index 4, four units are kept.
  if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
  return text.left(keep);
}

QString stringArg(const ChannelValue& arguments, const char* key) {
  const ChannelValue& value = arguments.toMap().value(key);
  return value.isString() ? value.toString() : QString();
}

bool boolArg(const ChannelValue& arguments, const char* key) {
  const ChannelValue& value = arguments.toMap().value(key);
  return value.isBool() && value.toBool();
}

}  // namespace

QString menuLabelText(const QString& label) {
  QString text = label;
  // Cut before "&" is doubled, so the limit counts the label's own units and no doubled pair is
  // split. A label of 61 units becomes 59 plus the ellipsis, while 60 "&" pass the limit and grow
  // to 120.
  if (text.size() > DesktopTray::kMaxLabel) text = cutText(text, DesktopTray::kMaxLabel - 1) + QChar(0x2026);
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  for (QChar& c : text) {
    // Qt shows what follows a tab in a menu text as the shortcut column, so a label must not
    // contain one.
    if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
  }
  return text;
}

// Counts this level alone: a separator and a submenu with three leaves make 2. Nodes that are no
// map, and leaves without a usable id, are skipped without stopping the rest.
int parseTrayMenu(QMenu* menu, const ChannelList& nodes, int depth) {
  int count = 0;
  for (const ChannelValue& node : nodes) {
    if (!node.isMap()) continue;
    const ChannelMap& map = node.toMap();
    if (map.value("separator").toBool(false)) {
      menu->addSeparator();
      ++count;
      continue;
    }
    const ChannelValue& label = map.value("label");
    const QString text = menuLabelText(label.isString() ? label.toString() : QString());
    const ChannelValue& enabledValue = map.value("enabled");
    // A missing or mistyped "enabled" means enabled, whereas "checked" falls back to false.
    const bool enabled = enabledValue.isBool() ? enabledValue.toBool() : true;
    const bool checked = map.value("checked").toBool(false);
    const ChannelValue& children = map.value("children");
    // With kMaxDepth 2, submenus can be made at depth 0 and 1. At depth 2 the "children" are
    // ignored and the node is treated as a leaf, which then needs an id.
    if (children.isList() && depth < DesktopTray::kMaxDepth) {
      // A submenu: its own "id" is not an entry's id, so none is needed.
      QMenu* submenu = menu->addMenu(text);
      submenu->setEnabled(enabled);
      submenu->menuAction()->setEnabled(enabled);
      // The parent menu shows the submenu through its menuAction(), so the check mark is set
      // there. Unchecked entries stay non-checkable.
      if (checked) {
        submenu->menuAction()->setCheckable(true);
        submenu->menuAction()->setChecked(true);
      }
      parseTrayMenu(submenu, children.toList(), depth + 1);
      ++count;
      continue;
    }
    const ChannelValue& id = map.value("id");
    // Without a valid id a click could not be reported, so the entry is left out.
    if (!id.isInteger()) continue;
    const int64_t value = id.toInt64();
    if (value < 1 || value > DesktopTray::kMaxItemId) continue;
    QAction* action = menu->addAction(text);
    action->setEnabled(enabled);
    if (checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    // Read back by the constructor's triggered handler. The range check above makes the narrowing
    // to int lossless.
    action->setProperty(kItemIdProperty, static_cast<int>(value));
    ++count;
  }
  return count;
}

DesktopTray::DesktopTray(BinaryMessenger& messenger, QObject* parent, WindowHooks hooks,
                         std::unique_ptr<TrayIconBackend> icon, HotkeyBackend* hotkeys, TimerFactory& timers)
    : QObject(parent),
      _hooks(std::move(hooks)),
      _icon(std::move(icon)),
      _hotkeys(hotkeys),
      _toast(std::make_unique<TrayToast>(timers)),
      _menu(std::make_unique<QMenu>()),
      _channel(QString::fromLatin1(kChannelName), messenger) {
  _menu->setObjectName(QStringLiteral("tray_menu"));
  _icon->setContextMenu(_menu.get());
  _icon->onClicked = [this](TrayIconBackend::Click click) {
    // A primary click opens the same menu as the context click; the panel opens that one itself.
    if (click == TrayIconBackend::Click::Primary) requestMenu(QStringLiteral("tray"), true);
  };
  _icon->onMessageClicked = [this] { showMainWindowFromTray(); };
  _icon->onAreaAppeared = [this] { onAreaAppeared(); };
  // requestMenu() sets _popupOpen before its own popup, so a showing without that flag was started
  // by the panel.
  connect(_menu.get(), &QMenu::aboutToShow, this, [this] {
    // Shown by the panel: fetch the current content for this and the next showing.
    if (!_popupOpen) requestMenu(QStringLiteral("tray"), false);
  });
  connect(_menu.get(), &QMenu::aboutToHide, this, [this] { onMenuHidden(); });
  // Qt passes a submenu's triggered action up to its parent menus, so this one connection serves
  // all levels. Actions without the property are ignored.
  connect(_menu.get(), &QMenu::triggered, this, [this](QAction* action) {
    const QVariant id = action->property(kItemIdProperty);
    if (!id.isValid() || _shutDown) return;
    _channel.invokeMethod(QStringLiteral("onMenuItemClick"), ChannelValue(static_cast<int32_t>(id.toInt())),
                          [](const MethodResponse&) {});
  });
  _channel.setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

// A "buildMenu" answer can arrive after the tray is gone. Its handler holds a weak pointer to
// _alive, which expires with this object, and checks it before touching any member.
DesktopTray::~DesktopTray() {
  shutdown();
  *_alive = false;
}

// _shutDown is set first because hiding the menu below can run onMenuHidden(), whose request for
// new content must then do nothing. The hot key is released only if it was grabbed here, and the
// icon drops the menu before the menu is emptied. A second call returns at once.
void DesktopTray::shutdown() {
  if (_shutDown) return;
  _shutDown = true;
  ++_menuGeneration;
  _toast->close();
  if (_hotkeyRegistered && _hotkeys) _hotkeys->release(kHotkeyId);
  _hotkeyRegistered = false;
  _icon->hide();
  _icon->setContextMenu(nullptr);
  _iconAdded = false;
  _channel.setMethodCallHandler({});
  _menu->hide();
  clearMenu();
}

void DesktopTray::handle(const MethodCall& call, MethodResult result) {
  const QString& method = call.method;
  const ChannelValue& args = call.arguments;
  if (method == QLatin1String("setIconVisible")) {
    const QString tooltip = stringArg(args, "tooltip");
    // An empty or missing tooltip keeps the previous one.
    if (!tooltip.isEmpty()) _tooltip = tooltip;
    // The wish is kept apart from _iconAdded, so that onAreaAppeared() can show the icon later if
    // there is no notification area now.
    _iconWanted = boolArg(args, "visible");
    if (_iconWanted) {
      _iconAdded = _icon->show(cutText(_tooltip, kTooltipMax));
      // The panel may show the menu without asking: have one ready.
      if (_iconAdded) requestMenu(QStringLiteral("tray"), false);
      if (!_iconAdded) HostLog("tray: no notification area yet; the icon waits for one");
      result.success(_iconAdded);
    } else {
      _icon->hide();
      _iconAdded = false;
      result.success(true);
    }
  } else if (method == QLatin1String("setHotkeyEnabled")) {
    result.success(setHotkeyEnabled(boolArg(args, "enabled")));
  } else if (method == QLatin1String("onVaultLocked")) {
    // The open menu and any answer still on its way go; the content is fetched again for the locked vault.
    ++_menuGeneration;
    // The outdated answer will not reset this flag, so it is cleared here; otherwise the request
    // below would be refused. _popupOpen is cleared before hide() so that onMenuHidden() returns
    // early and sends no request of its own.
    _menuRequestPending = false;
    _popupOpen = false;
    _menu->hide();
    clearMenu();
    if (_iconAdded) requestMenu(QStringLiteral("tray"), false);
    result.success();
  } else if (method == QLatin1String("showMainWindow")) {
    showMainWindowFromTray();
    result.success(true);
  } else if (method == QLatin1String("showNotice")) {
    result.success(showNotice(stringArg(args, "title"), stringArg(args, "text")));
  } else if (method == QLatin1String("takeQuickAccessConflict")) {
    // Handed out once: the record is dropped on reading, and a null value answers when there is
    // none.
    ChannelValue record = _pendingConflict.value_or(ChannelValue());
    _pendingConflict.reset();
    result.success(record);
  } else if (method == QLatin1String("showToast")) {
    _toast->show(stringArg(args, "text"));
    result.success(true);
  } else {
    result.notImplemented();
  }
}

void DesktopTray::onAreaAppeared() {
  // As after a panel's restart: an icon the application asked for goes up once there is somewhere to show it.
  if (_shutDown || !_iconWanted || _iconAdded) return;
  _iconAdded = _icon->show(cutText(_tooltip, kTooltipMax));
  HostLog("tray: a notification area appeared; icon %s", _iconAdded ? "shown" : "still not shown");
  if (_iconAdded) requestMenu(QStringLiteral("tray"), false);
}

// Fetches the menu's content and, with `open`, pops it up when the answer arrives. While a request
// is pending or its popup is open, further calls are ignored, so a menu on screen is not refilled
// by another request.
void DesktopTray::requestMenu(const QString& source, bool open) {
  if (_menuRequestPending || _shutDown) return;
  _menuRequestPending = true;
  const uint64_t generation = _menuGeneration;
  std::weak_ptr<bool> alive = _alive;
  _channel.invokeMethod(
      QStringLiteral("buildMenu"), ChannelValue(ChannelMap{{"source", source}}),
      [this, alive, generation, open, source](const MethodResponse& response) {
        // The pending flag is left alone here, since it may already belong to a newer request. A
        // request sent at generation 0 is dropped after a lock moves the counter to 1, while the
        // one sent after the lock still fills the menu.
        if (alive.expired() || generation != _menuGeneration) return;  // dropped by a lock or shutdown
        // A failed answer keeps the earlier content.
        if (!response.isSuccess() || !response.value().isList()) {
          _menuRequestPending = false;
          return;
        }
        fillMenu(response.value().toList());
        // An empty menu is not opened; no hide would follow to clear the pending flag.
        if (!open || _menu->isEmpty()) {
          _menuRequestPending = false;
          return;
        }
        // Stays pending until the menu closes, so no second request goes out meanwhile.
        _popupOpen = true;
        _popupFromHotkey = source == QLatin1String("hotkey");
        _icon->popup(_menu.get());
      });
}

void DesktopTray::fillMenu(const ChannelList& nodes) {
  clearMenu();
  parseTrayMenu(_menu.get(), nodes, 0);
}

void DesktopTray::clearMenu() {
  // Submenus are children of the menu: clear() leaves them, so delete them too.
  const auto submenus = _menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
  // Only direct children were collected: a nested submenu is deleted with its parent, and listing
  // it as well would delete it twice.
  _menu->clear();
  qDeleteAll(submenus);
}

void DesktopTray::onMenuHidden() {
  // False when the panel showed the menu itself, or when a lock has already reset the state; there
  // is nothing to finish then.
  if (!_popupOpen) return;
  // Both flags must fall before the request below, which is refused while one is pending.
  _popupOpen = false;
  _menuRequestPending = false;
  // The hot key's menu has the codes at the top; the panel's menu goes back to the icon's content.
  if (_popupFromHotkey && _iconAdded) requestMenu(QStringLiteral("tray"), false);
}

void DesktopTray::onHotkeyPressed() { requestMenu(QStringLiteral("hotkey"), true); }

// Prefers the window's own hook. Without one, a minimized window needs showNormal(), since show()
// alone would leave it minimized.
void DesktopTray::showMainWindowFromTray() {
  QWidget* window = _hooks.window.data();
  if (!window) return;
  if (_hooks.showMainWindow) {
    _hooks.showMainWindow();
    return;
  }
  if (window->isMinimized()) {
    window->showNormal();
  } else {
    window->show();
  }
  window->raise();
  window->activateWindow();
}

// Answers false when no icon is up, the text is empty or the tray is shut down. An empty title is
// allowed.
bool DesktopTray::showNotice(const QString& title, const QString& text) {
  if (!_iconAdded || text.isEmpty() || _shutDown) return false;
  return _icon->showMessage(cutText(title, kNoticeTitleMax), cutText(text, kNoticeTextMax));
}

// For enabling, the answer tells whether the key is held, and a repeated call does not grab it
// again. For disabling it is true even if the key was not held.
bool DesktopTray::setHotkeyEnabled(bool enabled) {
  if (!_hotkeys || _shutDown) return false;
  if (enabled) {
    if (_hotkeyRegistered) return true;
    _hotkeyRegistered =
        _hotkeys->grab(kHotkeyId, hotkey_mod::kControl | hotkey_mod::kShift, '2').registered();
    return _hotkeyRegistered;
  }
  if (_hotkeyRegistered) _hotkeys->release(kHotkeyId);
  _hotkeyRegistered = false;
  return true;
}

void DesktopTray::reportQuickAccessConflict(const QStringList& modifiers, const QString& key,
                                            const QString& error) {
  ChannelList names;
  for (const QString& name : modifiers) names.emplace_back(name);
  // Only the latest conflict is kept. It is stored before the application is told, because that
  // message carries no data and the application fetches the record with "takeQuickAccessConflict".
  _pendingConflict = ChannelValue(ChannelMap{{"modifiers", names}, {"key", key}, {"error", error}});
  if (!_shutDown) {
    _channel.invokeMethod(QStringLiteral("onQuickAccessConflict"), ChannelValue(), [](const MethodResponse&) {});
  }
}

}  // namespace kv::host
