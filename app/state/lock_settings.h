#pragma once

// The settings that steer the automatic protections, each a notifier that loads its stored value once when
// made and stores every change, and the gate that turns capture setting, lock state and open sensitive
// screens into the one capture permission applied to the main window.

#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <functional>
#include <memory>
#include <optional>

namespace kv {

class PreferencesStore;

class AutoLockNotifier : public StateNotifier<int> {
 public:
  static constexpr const char* kKey = "auto_lock_minutes";
  static constexpr int kDefaultMinutes = 5;

  explicit AutoLockNotifier(std::shared_ptr<PreferencesStore> preferences);
  void setMinutes(int minutes);
  // Reads the stored value again (after the vault reset wiped the settings).
  void reload();

 private:
  void _load();
  std::shared_ptr<PreferencesStore> _preferences;
  // A change made before the stored value loaded must not be overwritten by the load.
  bool _userChanged = false;
};

class LockOnMinimizeNotifier : public StateNotifier<bool> {
 public:
  static constexpr const char* kKey = "lock_on_minimize";

  explicit LockOnMinimizeNotifier(std::shared_ptr<PreferencesStore> preferences);
  void setEnabled(bool enabled);
  void reload();

 private:
  void _load();
  std::shared_ptr<PreferencesStore> _preferences;
  bool _userChanged = false;
};

// Null until loaded.
class ScreenCaptureAllowedNotifier : public StateNotifier<std::optional<bool>> {
 public:
  static constexpr const char* kKey = "screen_capture_allowed";

  ScreenCaptureAllowedNotifier(std::function<PreferencesStore&()> preferences, bool defaultAllowed);
  void setAllowed(bool allowed);
  void reload();

 private:
  void _load();
  std::function<PreferencesStore&()> _preferences;
  bool _defaultAllowed;
  bool _userChanged = false;
};

// The screen-privacy service's part the gate needs.
class ScreenPrivacyAccess {
 public:
  virtual ~ScreenPrivacyAccess() = default;
  // Capture is allowed by default on this platform.
  virtual bool defaultAllowed() const = 0;
  // Whether the platform can keep the window out of captures at all.
  virtual bool supported() const = 0;
  virtual void setCaptureAllowed(bool allowed) = 0;
  // Open screens that show secrets, and the notifier of changes to that count.
  virtual int sensitiveScreens() const = 0;
  virtual NotifierBase& sensitiveScreensChanged() = 0;
};

class ScreenCaptureGate {
 public:
  using Apply = std::function<void(bool allowed)>;

  explicit ScreenCaptureGate(Apply apply) : _apply(std::move(apply)) {}

  void update(int sensitiveScreens, std::optional<bool> allowedSetting, bool unlocked);
  std::optional<bool> last() const { return _last; }

 private:
  Apply _apply;
  std::optional<bool> _last;
};

// The settings screen offers the capture setting only where the platform can honour it: not on Linux.
bool screenCaptureSettingShownOn();

extern const Provider<AutoLockNotifier> autoLockMinutesProvider;
extern const Provider<LockOnMinimizeNotifier> lockOnMinimizeProvider;
extern const Provider<ScreenCaptureAllowedNotifier> screenCaptureAllowedProvider;
extern const Provider<ScreenPrivacyAccess> screenPrivacyProvider;

}  // namespace kv
