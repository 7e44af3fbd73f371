/*
 * Turns a key combination into its stored, displayed and host forms, registers it as a global
 * shortcut through the host, and keeps the user's setting in step with what the host accepted. The
 * setting is loaded from the preferences on construction, copied into the state and applied from
 * there. Later changes edit the state first, because applying reads the combination from it. A new
 * combination is stored only after the host has taken it, whereas switching on or off is stored at
 * once. Coroutines of the notifier hold a shared alive flag and check it before touching members
 * after a wait.
 */
#include "app/services/desktop/quick_access.h"

#include "app/state/preferences_store_provider.h"
#include "app/services/crypto_errors.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

#include <QStringList>

namespace kv {

QuickAccessHotkey QuickAccessHotkey::defaultHotkey() {
  QuickAccessHotkey hotkey;
  hotkey.key = QStringLiteral("space");
  hotkey.ctrl = true;
  hotkey.alt = true;
  return hotkey;
}

// Built once on first use: 1 + 26 + 10 + 12 = 49 names. They are lower case and compared exactly,
// so "K" or "F5" is not valid.
const QSet<QString>& QuickAccessHotkey::validKeys() {
  static const QSet<QString> keys = [] {
    QSet<QString> out{QStringLiteral("space")};
    for (char c = 'a'; c <= 'z'; ++c) out.insert(QString(QChar(c)));
    for (char c = '0'; c <= '9'; ++c) out.insert(QString(QChar(c)));
    for (int f = 1; f <= 12; ++f) out.insert(QStringLiteral("f%1").arg(f));
    return out;
  }();
  return keys;
}

bool QuickAccessHotkey::isValid() const { return validKeys().contains(key) && (ctrl || alt || meta); }

namespace {

// The fixed order gives equal combinations equal text, whatever order the modifiers were read in.
// The same names go into the preferences and to the host.
QStringList modifierNames(const QuickAccessHotkey& h) {
  QStringList names;
  if (h.ctrl) names << QStringLiteral("ctrl");
  if (h.alt) names << QStringLiteral("alt");
  if (h.shift) names << QStringLiteral("shift");
  if (h.meta) names << QStringLiteral("meta");
  return names;
}

}  // namespace

QString QuickAccessHotkey::encode() const { return (modifierNames(*this) << key).join(u'+'); }

// The last part is the key, and modifiers are looked up anywhere in the list: "ctrl+alt+k" gives
// key k with Ctrl and Alt. Unknown parts before the key are ignored. The stored words "off" and
// "default" also come out as none, because neither is a known key; the loading of the setting
// relies on that.
std::optional<QuickAccessHotkey> QuickAccessHotkey::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  const QStringList parts = text->split(u'+');
  QuickAccessHotkey hotkey;
  hotkey.key = parts.last();
  hotkey.ctrl = parts.contains(QStringLiteral("ctrl"));
  hotkey.alt = parts.contains(QStringLiteral("alt"));
  hotkey.shift = parts.contains(QStringLiteral("shift"));
  hotkey.meta = parts.contains(QStringLiteral("meta"));
  if (!hotkey.isValid()) return std::nullopt;
  return hotkey;
}

QString QuickAccessHotkey::label(const QHash<QString, QString>& keyNames) const {
  QStringList parts;
  if (ctrl) parts << QStringLiteral("Ctrl");
  if (alt) parts << QStringLiteral("Alt");
  if (shift) parts << QStringLiteral("Shift");
  if (meta) parts << QStringLiteral("Win");
  // Without a display name the key itself is upper-cased: "k" becomes "K" and "f5" becomes "F5".
  parts << keyNames.value(key, key.toUpper());
  return parts.join(u'+');
}

ChannelValue QuickAccessHotkey::toWindows() const {
  ChannelList modifiers;
  for (const QString& name : modifierNames(*this)) modifiers.emplace_back(name);
  return ChannelValue(ChannelMap{{"key", key}, {"modifiers", ChannelValue(std::move(modifiers))}});
}

// Accepts the macOS names control, option and command beside the ones sent by toWindows(). Entries
// that are not strings, and unknown names, are skipped rather than failing the whole map.
std::optional<QuickAccessHotkey> QuickAccessHotkey::fromNative(const ChannelValue& value) {
  if (!value.isMap() || !value["key"].isString() || !value["modifiers"].isList()) return std::nullopt;
  QuickAccessHotkey hotkey;
  hotkey.key = value["key"].toString();
  for (const ChannelValue& entry : value["modifiers"].toList()) {
    if (!entry.isString()) continue;
    const QString name = entry.toString();
    if (name == QLatin1String("ctrl") || name == QLatin1String("control")) hotkey.ctrl = true;
    if (name == QLatin1String("alt") || name == QLatin1String("option")) hotkey.alt = true;
    if (name == QLatin1String("shift")) hotkey.shift = true;
    if (name == QLatin1String("meta") || name == QLatin1String("command")) hotkey.meta = true;
  }
  return hotkey;
}

// Hashes the same five fields that equality compares, which hashed containers need; a field added
// to the class must be added here too.
size_t qHash(const QuickAccessHotkey& h, size_t seed) {
  return qHashMulti(seed, h.key, h.ctrl, h.alt, h.shift, h.meta);
}

// An error outranks everything else in the answer, and one that is not recognised still counts as
// a failure. Without an error, "registered" must be exactly true and the combination readable. So
// registered true with key "k" and modifiers ["ctrl"] succeeds as Ctrl+K, while the same map
// without "registered" fails.
QuickAccessHotkeyResult quickAccessWindowsResult(const ChannelValue& answer) {
  auto failed = [](QuickAccessHotkeyError e) { return QuickAccessHotkeyResult{std::nullopt, e}; };
  if (!answer.isMap()) return failed(QuickAccessHotkeyError::failed);
  const ChannelValue& error = answer["error"];
  if (error == ChannelValue("in_use")) return failed(QuickAccessHotkeyError::inUse);
  if (error == ChannelValue("invalid")) return failed(QuickAccessHotkeyError::invalid);
  if (!error.isNull()) return failed(QuickAccessHotkeyError::failed);
  if (answer["registered"] != ChannelValue(true)) return failed(QuickAccessHotkeyError::failed);
  std::optional<QuickAccessHotkey> hotkey = QuickAccessHotkey::fromNative(answer);
  if (!hotkey) return failed(QuickAccessHotkeyError::failed);
  return QuickAccessHotkeyResult{hotkey, std::nullopt};
}

// A conflict counts as another program's shortcut only if the details say "in_use"; without such
// details it is taken for a system shortcut.
QuickAccessHotkeyError quickAccessMacErrorOf(const QString& code, const ChannelValue& details) {
  if (code == QLatin1String("HOTKEY_CONFLICT")) {
    return details.isMap() && details["reason"] == ChannelValue("in_use") ? QuickAccessHotkeyError::inUse
                                                                          : QuickAccessHotkeyError::systemShortcut;
  }
  if (code == QLatin1String("INVALID_ARGUMENT")) return QuickAccessHotkeyError::invalid;
  return QuickAccessHotkeyError::failed;
}

DesktopQuickAccessService::DesktopQuickAccessService(BinaryMessenger* messenger, bool supported)
    : _channel(kChannelName, messenger), _supported(supported) {}

// Installs the handler at most once. It needs shared ownership of the object, so it cannot be
// called from the constructor.
void DesktopQuickAccessService::listen() {
  if (_listening || !_supported) return;
  _listening = true;
  _channel.setAsyncHandler(shared_from_this(), &DesktopQuickAccessService::handleCall);
}

// Unknown methods are answered with a null value, just like the known one, instead of an error.
QCoro::Task<ChannelValue> DesktopQuickAccessService::handleCall(MethodCall call) {
  if (call.method == QLatin1String("onQuickAccess")) emit requested();
  co_return ChannelValue();
}

// An empty argument means the default combination, not "no shortcut"; disable() is what removes
// it. The checks run first, so an invalid combination never reaches the host.
QCoro::Task<QuickAccessHotkeyResult> DesktopQuickAccessService::setHotkey(std::optional<QuickAccessHotkey> hotkey) {
  std::shared_ptr<DesktopQuickAccessService> self = shared_from_this();
  if (!_supported) co_return QuickAccessHotkeyResult{std::nullopt, QuickAccessHotkeyError::unsupported};
  if (hotkey && !hotkey->isValid()) co_return QuickAccessHotkeyResult{std::nullopt, QuickAccessHotkeyError::invalid};
  // The handler is in place before the host registers the key, so that even the first press finds
  // a receiver.
  listen();
  const ChannelValue args = hotkey.value_or(QuickAccessHotkey::defaultHotkey()).toWindows();
  try {
    auto invoking = _channel.invoke("setHotkey", args);
    const ChannelValue answer = co_await invoking;
    co_return quickAccessWindowsResult(answer);
  } catch (const MissingPluginException&) {
    co_return QuickAccessHotkeyResult{std::nullopt, QuickAccessHotkeyError::unsupported};
  } catch (const PlatformException& e) {
    co_return QuickAccessHotkeyResult{std::nullopt, quickAccessMacErrorOf(e.code(), ChannelValue())};
  }
}

QCoro::Task<> DesktopQuickAccessService::disable() {
  std::shared_ptr<DesktopQuickAccessService> self = shared_from_this();
  if (!_supported) co_return;
  try {
    auto invoking = _channel.invoke("disable");
    co_await invoking;
  } catch (const MissingPluginException&) {
  } catch (const PlatformException& e) {
    log::print(QStringLiteral("DesktopQuickAccessService: disable failed (") + e.code() + u')');
  }
}

QuickAccessSettingNotifier::QuickAccessSettingNotifier(std::shared_ptr<DesktopQuickAccessService> service,
                                                       std::shared_ptr<PreferencesStore> preferences)
    : StateNotifier<QuickAccessSetting>(QuickAccessSetting{}),
      _service(std::move(service)),
      _preferences(std::move(preferences)) {
  _load();
}

// Edits a copy and sets it in one step, so that listeners do not see a state with only some of the
// fields changed.
void QuickAccessSettingNotifier::_update(const std::function<void(QuickAccessSetting&)>& change) {
  QuickAccessSetting next = state();
  change(next);
  setState(next);
}

// Reading the preference does not suspend, so the first wait comes only when the setting is
// applied, after the state has been filled.
QCoro::Task<> QuickAccessSettingNotifier::_load() {
  std::shared_ptr<bool> alive = _alive;
  bool enabled = true;
  std::optional<QuickAccessHotkey> custom;
  try {
    const std::optional<QString> stored = _preferences->getString(QString::fromLatin1(kKey));
    // Only "off" disables. A missing value, "default" and unreadable text all leave the shortcut
    // enabled with no custom combination, which means the default one.
    enabled = stored != QStringLiteral("off");
    custom = QuickAccessHotkey::decode(stored);
  } catch (...) {
    log::print(QStringLiteral("QuickAccessSetting: setting not read (") + desktopErrorType() + u')');
    // Both values are set back, since the failure may have come after one of them was assigned.
    enabled = true;
    custom.reset();
  }
  if (!*alive) co_return;
  const bool supported = _service->supported();
  _update([&](QuickAccessSetting& s) {
    s.supported = supported;
    s.enabled = enabled;
    s.custom = custom;
  });
  auto applying = _apply();
  co_await applying;
}

// Brings the host in line with the state and returns the host's error, if any. An unsupported
// setting yields no error, so callers treat it like success.
QCoro::Task<std::optional<QuickAccessHotkeyError>> QuickAccessSettingNotifier::_apply() {
  std::shared_ptr<bool> alive = _alive;
  // The local copy keeps the service usable even if the notifier is destroyed during the wait.
  std::shared_ptr<DesktopQuickAccessService> service = _service;
  if (!state().supported) co_return std::nullopt;
  if (state().enabled) {
    auto setting = service->setHotkey(state().custom);
    const QuickAccessHotkeyResult result = co_await setting;
    if (*alive) {
      // A host that cannot register global keys in this session (Wayland) has no such feature here.
      const bool missing = result.error == QuickAccessHotkeyError::unsupported;
      _update([&](QuickAccessSetting& s) {
        // The active combination is the one the host reported back, not the one asked for. After a
        // refusal it keeps its earlier value and only the error changes.
        if (!result.error) s.active = result.hotkey;
        s.error = result.error;
        if (missing) s.supported = false;
      });
    }
    co_return result.error;
  }
  auto disabling = service->disable();
  co_await disabling;
  if (*alive) {
    _update([](QuickAccessSetting& s) {
      s.active.reset();
      s.error.reset();
    });
  }
  co_return std::nullopt;
}

// "off" takes precedence over a custom combination, and "default" is written when there is none. A
// failed write is only logged; the state in memory stays as it is.
void QuickAccessSettingNotifier::_store() {
  const QuickAccessSetting& s = state();
  const QString value = !s.enabled ? QStringLiteral("off") : s.custom ? s.custom->encode() : QStringLiteral("default");
  try {
    _preferences->setString(QString::fromLatin1(kKey), value);
  } catch (...) {
    log::print(QStringLiteral("QuickAccessSetting: setting not stored (") + desktopErrorType() + u')');
  }
}

// The switch is stored before the host is asked, so it persists even if registering then fails.
// The old error is cleared first, as it belonged to the earlier attempt.
QCoro::Task<> QuickAccessSettingNotifier::setEnabled(bool enabled) {
  std::shared_ptr<bool> alive = _alive;
  _update([&](QuickAccessSetting& s) {
    s.enabled = enabled;
    s.error.reset();
  });
  _store();
  auto applying = _apply();
  co_await applying;
}

QCoro::Task<std::optional<QuickAccessHotkeyError>> QuickAccessSettingNotifier::choose(QuickAccessHotkey hotkey) {
  std::shared_ptr<bool> alive = _alive;
  if (!hotkey.isValid()) co_return QuickAccessHotkeyError::invalid;
  // Remembered so that a refusal can put the earlier custom combination back; the error itself
  // stays in the state for display.
  const std::optional<QuickAccessHotkey> previous = state().custom;
  _update([&](QuickAccessSetting& s) {
    s.enabled = true;
    s.custom = hotkey;
  });
  auto applying = _apply();
  const std::optional<QuickAccessHotkeyError> error = co_await applying;
  if (!error) {
    // Storing reads the state, so it is skipped once the notifier is gone, even though the host
    // has taken the combination.
    if (*alive) _store();
    co_return std::nullopt;
  }
  if (*alive) _update([&](QuickAccessSetting& s) { s.custom = previous; });
  co_return error;
}

QCoro::Task<std::optional<QuickAccessHotkeyError>> QuickAccessSettingNotifier::useDefault() {
  std::shared_ptr<bool> alive = _alive;
  // Like a choice: the working shortcut stays chosen and stored until the host has taken the default.
  const std::optional<QuickAccessHotkey> previous = state().custom;
  const bool wasEnabled = state().enabled;
  _update([](QuickAccessSetting& s) {
    s.enabled = true;
    s.custom.reset();
  });
  auto applying = _apply();
  const std::optional<QuickAccessHotkeyError> error = co_await applying;
  // From here on members are used on both paths, so a destroyed notifier must leave first.
  if (!*alive) co_return error;
  if (!error) {
    _store();
    co_return std::nullopt;
  }
  _update([&](QuickAccessSetting& s) {
    s.enabled = wasEnabled;
    s.custom = previous;
  });
  co_return error;
}

// The test variable only has to be set for the feature to be off; its value does not matter.
const Provider<DesktopQuickAccessService> desktopQuickAccessServiceProvider(
    "desktopQuickAccessService", [](ProviderScope& scope) {
      return std::make_shared<DesktopQuickAccessService>(scope.read(desktopHostLinkProvider).messenger,
                                                         !qEnvironmentVariableIsSet("KESTRAVIN_TEST_NO_DIALOGS"));
    });

const Provider<QuickAccessSettingNotifier> quickAccessSettingProvider("quickAccessSetting", [](ProviderScope& scope) {
  return std::make_shared<QuickAccessSettingNotifier>(scope.readShared(desktopQuickAccessServiceProvider),
                                                      scope.readShared(preferencesStoreProvider));
});

}  // namespace kv
