#pragma once

// The global quick-access hot key: the key combination value, the client of the host channel
// "kestravin/quick_access", and the user's setting ("quick_access_hotkey") applied on start and every change.

#include "app/services/desktop/host_channel.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kv {

class PreferencesStore;

class QuickAccessHotkey {
 public:
  QString key;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;

  // Ctrl+Alt+Space.
  static QuickAccessHotkey defaultHotkey();
  // "space", "a"–"z", "0"–"9", "f1"–"f12".
  static const QSet<QString>& validKeys();

  // A known key and at least one of Ctrl, Alt or Meta (Shift alone is not enough).
  bool isValid() const;
  // "ctrl+alt+space": the set modifiers in the order ctrl, alt, shift, meta, then the key.
  QString encode() const;
  QString toString() const { return encode(); }
  // None for an empty text and for anything that is not valid ("default", "ctrl+shift", "shift+k").
  static std::optional<QuickAccessHotkey> decode(const std::optional<QString>& text);
  // "Ctrl+Alt+Space" with the display names given for keys ("space" → the localized word), else upper case.
  QString label(const QHash<QString, QString>& keyNames = {}) const;
  // The arguments of the host's "setHotkey".
  ChannelValue toWindows() const;
  // A host map {"key", "modifiers"}; validity is not checked.
  static std::optional<QuickAccessHotkey> fromNative(const ChannelValue& value);

  bool operator==(const QuickAccessHotkey&) const = default;
};

size_t qHash(const QuickAccessHotkey& hotkey, size_t seed = 0);

enum class QuickAccessHotkeyError { failed, inUse, invalid, systemShortcut, unsupported };

// Exactly one of the two is set.
struct QuickAccessHotkeyResult {
  std::optional<QuickAccessHotkey> hotkey;
  std::optional<QuickAccessHotkeyError> error;
};

// The host answer of "setHotkey" as a result.
QuickAccessHotkeyResult quickAccessWindowsResult(const ChannelValue& answer);
// For hosts that answer with channel errors.
QuickAccessHotkeyError quickAccessMacErrorOf(const QString& code, const ChannelValue& details);

class DesktopQuickAccessService : public QObject, public std::enable_shared_from_this<DesktopQuickAccessService> {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "kestravin/quick_access";

  DesktopQuickAccessService(BinaryMessenger* messenger, bool supported);

  bool supported() const { return _supported; }
  QCoro::Task<QuickAccessHotkeyResult> setHotkey(std::optional<QuickAccessHotkey> hotkey);
  QCoro::Task<> disable();
  // Serves the host's calls from now on; requested() fires once per "onQuickAccess".
  void listen();
  QCoro::Task<ChannelValue> handleCall(MethodCall call);

 signals:
  void requested();

 private:
  HostChannel _channel;
  bool _supported;
  bool _listening = false;
};

struct QuickAccessSetting {
  bool supported = false;
  bool enabled = true;
  std::optional<QuickAccessHotkey> custom;
  std::optional<QuickAccessHotkey> active;
  std::optional<QuickAccessHotkeyError> error;

  bool operator==(const QuickAccessSetting&) const = default;
};

class QuickAccessSettingNotifier : public StateNotifier<QuickAccessSetting> {
 public:
  static constexpr const char* kKey = "quick_access_hotkey";

  // Starts the load (and the apply) at once.
  QuickAccessSettingNotifier(std::shared_ptr<DesktopQuickAccessService> service,
                             std::shared_ptr<PreferencesStore> preferences);
  ~QuickAccessSettingNotifier() override { *_alive = false; }

  QCoro::Task<> setEnabled(bool enabled);
  QCoro::Task<std::optional<QuickAccessHotkeyError>> choose(QuickAccessHotkey hotkey);
  QCoro::Task<std::optional<QuickAccessHotkeyError>> useDefault();

 private:
  QCoro::Task<> _load();
  QCoro::Task<std::optional<QuickAccessHotkeyError>> _apply();
  void _store();
  void _update(const std::function<void(QuickAccessSetting&)>& change);

  std::shared_ptr<DesktopQuickAccessService> _service;
  std::shared_ptr<PreferencesStore> _preferences;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

extern const Provider<DesktopQuickAccessService> desktopQuickAccessServiceProvider;
extern const Provider<QuickAccessSettingNotifier> quickAccessSettingProvider;

}  // namespace kv
