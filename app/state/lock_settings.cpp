/*
 * Loads and stores the auto-lock time, lock on minimise and the screen capture choice, and decides
 * when a capture permission is applied. The notifiers read the preferences synchronously in their
 * constructors, and a failing read or write never reaches the caller. ScreenCaptureGate combines
 * the capture choice with the lock state and the count of sensitive screens, and passes on only
 * changes. The screen privacy provider supplies the default for the capture choice.
 */
#include "app/state/lock_settings.h"

#include "app/state/preferences_store_provider.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

namespace kv {

namespace {

// Call only inside a catch block, because the type name is taken from the exception being handled.
// A line reads like "AutoLock: setting not stored (SomeError)".
void logSetting(const char* component, const char* what) {
  log::print(QStringLiteral("%1: setting %2 (%3)")
                 .arg(QLatin1String(component), QLatin1String(what), currentErrorTypeName()));
}

}  // namespace

// --- Auto-lock minutes ---

AutoLockNotifier::AutoLockNotifier(std::shared_ptr<PreferencesStore> preferences)
    : StateNotifier<int>(kDefaultMinutes), _preferences(std::move(preferences)) {
  _load();
}

void AutoLockNotifier::_load() {
  try {
    const std::optional<qint64> stored = _preferences->getInt(QString::fromLatin1(kKey));
    // Zero is accepted, a negative value is ignored and leaves the default of 5. The clamp comes
    // before the narrowing cast: a stored 3000000000 becomes 2147483647 instead of wrapping.
    if (stored && *stored >= 0 && !_userChanged) setState(static_cast<int>(std::min<qint64>(*stored, INT_MAX)));
  } catch (...) {
    logSetting("AutoLock", "not read");
  }
}

void AutoLockNotifier::setMinutes(int minutes) {
  _userChanged = true;
  // Published before the write, so a failed write is logged and the new value still holds for this
  // run.
  setState(minutes);
  try {
    _preferences->setInt(QString::fromLatin1(kKey), minutes);
  } catch (...) {
    logSetting("AutoLock", "not stored");
  }
}

void AutoLockNotifier::reload() {
  // The flag must be cleared first or _load would ignore the stored value. The default is
  // published before reading because _load changes nothing when no value is stored: after a wipe,
  // 30 goes back to 5.
  _userChanged = false;
  setState(kDefaultMinutes);
  _load();
}

// --- Lock on minimise ---

LockOnMinimizeNotifier::LockOnMinimizeNotifier(std::shared_ptr<PreferencesStore> preferences)
    : StateNotifier<bool>(true), _preferences(std::move(preferences)) {
  _load();
}

void LockOnMinimizeNotifier::_load() {
  try {
    const std::optional<bool> stored = _preferences->getBool(QString::fromLatin1(kKey));
    if (stored && !_userChanged) setState(*stored);
  } catch (...) {
    logSetting("AutoLock", "not read");
  }
}

void LockOnMinimizeNotifier::setEnabled(bool enabled) {
  _userChanged = true;
  setState(enabled);
  try {
    _preferences->setBool(QString::fromLatin1(kKey), enabled);
  } catch (...) {
    logSetting("AutoLock", "not stored");
  }
}

void LockOnMinimizeNotifier::reload() {
  _userChanged = false;
  // Back to the default first, for a store that no longer holds a value.
  setState(true);
  _load();
}

// --- Screen capture ---

ScreenCaptureAllowedNotifier::ScreenCaptureAllowedNotifier(std::function<PreferencesStore&()> preferences,
                                                           bool defaultAllowed)
    : StateNotifier<std::optional<bool>>(std::nullopt),
      _preferences(std::move(preferences)),
      _defaultAllowed(defaultAllowed) {
  _load();
}

void ScreenCaptureAllowedNotifier::_load() {
  try {
    const std::optional<bool> stored = _preferences().getBool(QString::fromLatin1(kKey));
    // A missing value publishes the default, so after a successful read the state is no longer
    // null, and reload needs no reset beforehand.
    if (!_userChanged) setState(stored.value_or(_defaultAllowed));
  } catch (...) {
    // Stays unloaded: the gate then applies nothing while the vault is unlocked.
  }
}

void ScreenCaptureAllowedNotifier::setAllowed(bool allowed) {
  _userChanged = true;
  try {
    _preferences().setBool(QString::fromLatin1(kKey), allowed);
  } catch (...) {
    logSetting("ScreenCapture", "not stored");
  }
  setState(allowed);
}

void ScreenCaptureAllowedNotifier::reload() {
  _userChanged = false;
  _load();
}

// --- Gate ---

void ScreenCaptureGate::update(int sensitiveScreens, std::optional<bool> allowedSetting, bool unlocked) {
  // A locked vault or an open sensitive screen gives false whatever the setting is, even one not
  // loaded yet. Unlocked with no such screen, the setting decides: true with a count of 0 allows
  // capture, with a count of 1 it does not.
  const std::optional<bool> permission =
      unlocked && sensitiveScreens <= 0 ? allowedSetting : std::optional<bool>(false);
  // With the setting not loaded, the permission applied last stays in force.
  if (!permission) return;
  // Nothing has been applied at first, so the first permission always gets through, including
  // false.
  if (permission == _last) return;
  _last = permission;
  if (_apply) _apply(*permission);
}

bool screenCaptureSettingShownOn() { return false; }

namespace {

// Linux offers no way to keep one window out of screenshots or screen sharing.
class UnsupportedScreenPrivacy final : public ScreenPrivacyAccess {
 public:
  bool defaultAllowed() const override { return false; }
  bool supported() const override { return false; }
  void setCaptureAllowed(bool) override {}
  int sensitiveScreens() const override { return 0; }
  // Never notified in this class, in keeping with the constant count of 0; it exists because
  // callers need a notifier to refer to.
  NotifierBase& sensitiveScreensChanged() override { return _changed; }

 private:
  NotifierBase _changed;
};

}  // namespace

const Provider<AutoLockNotifier> autoLockMinutesProvider("autoLockMinutes", [](ProviderScope& scope) {
  return std::make_shared<AutoLockNotifier>(scope.readShared(preferencesStoreProvider));
});

const Provider<LockOnMinimizeNotifier> lockOnMinimizeProvider("lockOnMinimize", [](ProviderScope& scope) {
  return std::make_shared<LockOnMinimizeNotifier>(scope.readShared(preferencesStoreProvider));
});

const Provider<ScreenPrivacyAccess> screenPrivacyProvider("screenPrivacy", [](ProviderScope&) {
  return std::make_shared<UnsupportedScreenPrivacy>();
});

const Provider<ScreenCaptureAllowedNotifier> screenCaptureAllowedProvider(
    "screenCaptureAllowed", [](ProviderScope& scope) {
      std::shared_ptr<PreferencesStore> preferences = scope.readShared(preferencesStoreProvider);
      return std::make_shared<ScreenCaptureAllowedNotifier>(
          [preferences]() -> PreferencesStore& { return *preferences; },
          scope.read(screenPrivacyProvider).defaultAllowed());
    });

}  // namespace kv
