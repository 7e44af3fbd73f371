/*
 * Keeps one global shortcut for the application and brings the window forward when it is pressed.
 * A setHotkey call runs through parseHotkey() and the backend's grab(), and status() describes the
 * outcome. Two ids take turns, so a new combination is grabbed before the old one is released and
 * a refused change leaves the working shortcut alone. Presses come in through sendQuickAccess(),
 * which acts only on the current id. _registered, _currentId and _current describe one shortcut
 * and must change together.
 */
#include "host/core/quick_access_channel.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "host/core/host_log.h"
#include "host/platform/global_hotkeys.h"

namespace kv::host {

namespace {

// The error code of a combination another program holds.
constexpr unsigned long kAlreadyRegistered = 1409;

struct ModifierName {
  const char* name;
  uint32_t bit;
};
// The order here is the order in which names are reported back, whatever order the call used.
constexpr ModifierName kModifiers[] = {{"ctrl", hotkey_mod::kControl},
                                       {"alt", hotkey_mod::kAlt},
                                       {"shift", hotkey_mod::kShift},
                                       {"meta", hotkey_mod::kMeta}};

// Only lower-case names are known, and 0 means not recognised. "c" gives 0x43 and "f12" gives 111
// + 12 = 123, while "F1", "f0" and "f25" give 0. A lone "f" is the letter, since single characters
// are handled first.
uint32_t virtualKeyOf(const QString& key) {
  if (key == QLatin1String("space")) return 0x20;
  if (key.size() == 1) {
    const char16_t c = key.at(0).unicode();
    if (c >= u'a' && c <= u'z') return c - u'a' + 0x41;
    if (c >= u'0' && c <= u'9') return c;
    return 0;
  }
  // Refusing a zero after the f keeps "f05" from being a second spelling of "f5".
  if (key.size() < 2 || key.size() > 3 || key.at(0) != QLatin1Char('f') || key.at(1) == QLatin1Char('0')) return 0;
  int number = 0;
  for (int i = 1; i < key.size(); ++i) {
    const char16_t c = key.at(i).unicode();
    if (c < u'0' || c > u'9') return 0;
    number = number * 10 + (c - u'0');
  }
  return number >= 1 && number <= 24 ? static_cast<uint32_t>(111 + number) : 0;
}

}  // namespace

bool parseHotkey(const ChannelValue& arguments, ParsedHotkey& out) {
  if (!arguments.isMap()) return false;
  const ChannelMap& map = arguments.toMap();
  const ChannelValue& key = map.value("key");
  const ChannelValue& modifiers = map.value("modifiers");
  if (!key.isString() || !modifiers.isList() || modifiers.toList().size() > 4) return false;
  const uint32_t virtualKey = virtualKeyOf(key.toString());
  if (virtualKey == 0) return false;
  uint32_t bits = 0;
  for (const ChannelValue& element : modifiers.toList()) {
    if (!element.isString()) return false;
    const QString name = element.toString();
    const ModifierName* found = nullptr;
    for (const ModifierName& m : kModifiers) {
      if (name == QLatin1String(m.name)) found = &m;
    }
    if (!found) return false;
    // A name given twice sets the same bit again, so a repeated "ctrl" is accepted and reported
    // once.
    bits |= found->bit;
  }
  // Shift alone is not enough: a global shortcut on Shift and a letter would take an ordinary
  // capital away from whatever program the user types in.
  if ((bits & (hotkey_mod::kControl | hotkey_mod::kAlt | hotkey_mod::kMeta)) == 0) return false;
  // `out` is written only after the last check, so a refused call leaves it as it was.
  out.modifiers = bits;
  out.virtualKey = virtualKey;
  out.modifierNames.clear();
  for (const ModifierName& m : kModifiers) {
    if (bits & m.bit) out.modifierNames << QString::fromLatin1(m.name);
  }
  out.keyName = key.toString();
  return true;
}

QuickAccessChannel::QuickAccessChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window,
                                       HotkeyBackend& hotkeys)
    : QObject(parent), _window(window), _hotkeys(hotkeys), _channel(QString::fromLatin1(kChannelName), messenger) {
  _channel.setMethodCallHandler([this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

QuickAccessChannel::~QuickAccessChannel() { shutdown(); }

// May run before the destructor calls it again; the flag makes the second run do nothing.
void QuickAccessChannel::shutdown() {
  if (_shutDown) return;
  _shutDown = true;
  if (_registered) _hotkeys.release(_currentId);
  _registered = false;
  _currentId = 0;
  _current = {};
  _channel.setMethodCallHandler({});
}

// Without a shortcut the list is empty and the key null. After a refused change these fields still
// show the old shortcut, next to the error.
ChannelValue QuickAccessChannel::status(const char* error) const {
  ChannelList names;
  if (_registered) {
    for (const QString& name : _current.modifierNames) names.emplace_back(name);
  }
  return ChannelMap{{"registered", _registered},
                    {"modifiers", names},
                    {"key", _registered ? ChannelValue(_current.keyName) : ChannelValue()},
                    {"error", error ? ChannelValue(error) : ChannelValue()}};
}

void QuickAccessChannel::handle(const MethodCall& call, MethodResult result) {
  if (call.method == QLatin1String("getStatus")) {
    result.success(status(nullptr));
  } else if (call.method == QLatin1String("disable")) {
    if (_registered) _hotkeys.release(_currentId);
    _registered = false;
    _currentId = 0;
    _current = {};
    HostLog("quick access: shortcut disabled");
    result.success(true);
  } else if (call.method == QLatin1String("setHotkey")) {
    // A session without global keys (Wayland) is no conflict with another program: the application hears
    // that the feature is missing here.
    if (!_hotkeys.available()) {
      HostLog("quick access: global shortcuts are not available in this session");
      result.notImplemented();
      return;
    }
    ParsedHotkey parsed;
    if (!parseHotkey(call.arguments, parsed)) {
      // A malformed request is answered as a success with "invalid" in the status, and does not
      // count as the first request below.
      result.success(status("invalid"));
      return;
    }
    const bool requestedBefore = _requestedBefore;
    _requestedBefore = true;
    // The same combination again is answered without a grab, which would ask for keys this program
    // already holds under its other id.
    if (_registered && _current.modifiers == parsed.modifiers && _current.virtualKey == parsed.virtualKey) {
      result.success(status(nullptr));
      return;
    }
    const int id = _currentId == kFirstId ? kSecondId : kFirstId;
    const HotkeyBackend::Outcome outcome = _hotkeys.grab(id, parsed.modifiers, parsed.virtualKey);
    if (outcome.registered()) {
      if (_registered) _hotkeys.release(_currentId);
      _registered = true;
      _currentId = id;
      _current = parsed;
      HostLog("quick access: shortcut registered");
      result.success(status(nullptr));
      return;
    }
    // The number only goes to the log; the application gets "in_use" or "failed".
    const unsigned long code = outcome.kind == HotkeyBackend::Outcome::Kind::InUse ? kAlreadyRegistered
                                                                                    : outcome.errorCode;
    HostLog("quick access: shortcut not registered (error %lu)", code);
    const char* error = outcome.kind == HotkeyBackend::Outcome::Kind::InUse ? "in_use" : "failed";
    result.success(status(error));
    // The conflict callback fires only for the first well-formed request, and only while no
    // shortcut is active. Later failures reach the caller through the status alone.
    if (!requestedBefore && !_registered && _conflict) {
      _conflict(parsed.modifierNames, parsed.keyName, QString::fromLatin1(error));
    }
  } else {
    result.notImplemented();
  }
}

// The result says whether the id belongs to this channel, not whether anything happened: a press
// of a replaced or released shortcut is still claimed with true, then ignored.
bool QuickAccessChannel::sendQuickAccess(int id) {
  if (id != kFirstId && id != kSecondId) return false;
  if (!_registered || id != _currentId || _shutDown) return true;
  if (QWidget* window = _window.data()) {
    const bool wasVisible = window->isVisible();
    if (window->isMinimized()) {
      // Only the minimised bit is taken out, so a maximised window comes back maximised.
      window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
      window->show();
    } else if (!window->isVisible()) {
      window->show();
    }
    // Qt counts a minimised window as visible, so _shown runs for a window that was hidden, not
    // for one merely restored.
    if (!wasVisible && window->isVisible() && _shown) _shown();
    window->raise();
    window->activateWindow();
    // Where the desktop refuses the focus, the window asks for attention instead.
    if (!window->isActiveWindow()) QApplication::alert(window);
  }
  // Sent even when the window is gone, and the reply is not used.
  _channel.invokeMethod(QStringLiteral("onQuickAccess"), ChannelValue(ChannelMap{{"source", "hotkey"}}),
                        [](const MethodResponse&) {});
  return true;
}

}  // namespace kv::host
