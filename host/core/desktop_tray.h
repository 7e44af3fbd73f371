#pragma once

// The notification-area icon and its channel "com.kestravin.app/desktop_tray".
//
// The menu's content comes from the application ("buildMenu"). Panels that speak StatusNotifierItem show the
// exported menu themselves without asking us first, so the menu is kept current: rebuilt when the icon is
// shown, when the vault locks and whenever the menu is about to show, and opened at the pointer after a
// fresh answer for a primary click or the tray hot key. The chosen entry goes back as "onMenuItemClick".
// Balloons go out as desktop notifications; "showToast" shows the small toast window.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/core/window_hooks.h"
#include "platform/async/timer.h"
#include "platform/channel/method_channel.h"

class QMenu;

namespace kv {
class BinaryMessenger;
}

namespace kv::host {

class HotkeyBackend;
class TrayIconBackend;
class TrayToast;

// The text a menu entry shows: longer than 60 UTF-16 units keeps 59 and adds "…"; "&" is doubled so that it
// shows instead of marking an access key; tab, line feed and carriage return become blanks.
QString menuLabelText(const QString& label);

// Appends the menu nodes to `menu` (submenus at depth 0 and 1; a leaf needs an "id" from 1 to 61439, which
// the action carries as its data). Answers the number of entries appended.
int parseTrayMenu(QMenu* menu, const ChannelList& nodes, int depth = 0);

class DesktopTray : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/desktop_tray";
  static constexpr int kMaxLabel = 60;
  static constexpr int64_t kMaxItemId = 61439;
  static constexpr int kMaxDepth = 2;
  static constexpr int kNoticeTitleMax = 63;
  static constexpr int kNoticeTextMax = 255;
  static constexpr int kTooltipMax = 127;
  // The tray hot key, Ctrl+Shift+2, under an id of its own.
  static constexpr int kHotkeyId = 0x7A01;

  // `hotkeys` may be null (no tray hot key) and must outlive the tray.
  DesktopTray(BinaryMessenger& messenger, QObject* parent, WindowHooks hooks,
              std::unique_ptr<TrayIconBackend> icon, HotkeyBackend* hotkeys, TimerFactory& timers);
  ~DesktopTray() override;

  // Closes the toast, releases the hot key, removes the icon and the channel's handler; later menu answers
  // are dropped.
  void shutdown();

  // Keeps a quick-access hot key that could not be registered until the application fetches it.
  void reportQuickAccessConflict(const QStringList& modifiers, const QString& key, const QString& error);

  // The tray hot key was pressed.
  void onHotkeyPressed();

  bool iconShown() const { return _iconAdded; }
  bool menuRequestPending() const { return _menuRequestPending; }
  QMenu* menu() const { return _menu.get(); }
  TrayToast& toast() { return *_toast; }

 private:
  void handle(const MethodCall& call, MethodResult result);
  void onAreaAppeared();
  void requestMenu(const QString& source, bool open);
  void fillMenu(const ChannelList& nodes);
  void clearMenu();
  void onMenuHidden();
  void showMainWindowFromTray();
  bool showNotice(const QString& title, const QString& text);
  bool setHotkeyEnabled(bool enabled);

  WindowHooks _hooks;
  std::unique_ptr<TrayIconBackend> _icon;
  HotkeyBackend* _hotkeys;
  std::unique_ptr<TrayToast> _toast;
  std::unique_ptr<QMenu> _menu;
  QString _tooltip = QStringLiteral("Kestravin");
  std::optional<ChannelValue> _pendingConflict;
  bool _iconAdded = false;
  bool _iconWanted = false;
  bool _hotkeyRegistered = false;
  bool _menuRequestPending = false;
  bool _popupOpen = false;
  bool _popupFromHotkey = false;
  bool _shutDown = false;
  // Moves on every lock and at shutdown: an answer to an older request is dropped.
  uint64_t _menuGeneration = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  MethodChannel _channel;
};

}  // namespace kv::host
