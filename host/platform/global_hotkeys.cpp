/*
 * Grabs key combinations on the X11 root window and turns raw xcb events into one callback per key
 * hold. A virtual key becomes a keysym and then a keycode, which is grabbed once per lock-key
 * variant and registered with the press tracker under the same id. The native event filter asks
 * that tracker whether an event belongs to a grab and calls onPressed for a fresh press. Without
 * an xcb connection and screen, the factory returns the backend that refuses every registration.
 */
#include "host/platform/global_hotkeys.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <map>
#include <vector>

namespace kv::host {

namespace {

constexpr uint8_t kBadAccess = 10;  // another client holds the grab
// X compares a grab's modifiers exactly, so each lock-key state needs its own grab: Control (0x04)
// is grabbed as 0x04, 0x06, 0x14 and 0x16.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                      XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};  // CapsLock, NumLock

// Bits outside the four known modifiers are dropped. Control with Shift (0x0006) becomes the X
// mask 0x05.
uint16_t xModifiers(uint32_t modifiers) {
  uint16_t mask = 0;
  if (modifiers & hotkey_mod::kControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & hotkey_mod::kAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & hotkey_mod::kShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & hotkey_mod::kMeta) mask |= XCB_MOD_MASK_4;
  return mask;
}

class XcbHotkeys final : public HotkeyBackend, public QAbstractNativeEventFilter {
 public:
  XcbHotkeys(xcb_connection_t* connection, xcb_window_t root) : _connection(connection), _root(root) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~XcbHotkeys() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    while (!_grabs.empty()) release(_grabs.begin()->first);
  }

  Outcome grab(int id, uint32_t modifiers, uint32_t virtualKey) override {
    const xcb_keycode_t keycode = keycodeOf(keysymOfVirtualKey(virtualKey));
    // This return comes before release(id), so a key without a keycode leaves the id's present
    // combination grabbed.
    if (keycode == 0) return {Outcome::Kind::Failed, 0};
    const uint16_t mask = xModifiers(modifiers);
    // An id takes one combination; taking it again first lets go of the old one.
    release(id);
    std::vector<uint16_t> taken;
    for (uint16_t variant : kLockVariants) {
      xcb_void_cookie_t cookie = xcb_grab_key_checked(_connection, 1, _root, mask | variant, keycode,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      // The check waits for the server's answer, so a conflict is known here and does not arrive
      // later as an error event.
      if (xcb_generic_error_t* error = xcb_request_check(_connection, cookie)) {
        const uint8_t code = error->error_code;
        std::free(error);
        // Variants already granted are given back, so a refused combination leaves no partial grab
        // behind.
        for (uint16_t done : taken) xcb_ungrab_key(_connection, keycode, _root, done);
        xcb_flush(_connection);
        return {code == kBadAccess ? Outcome::Kind::InUse : Outcome::Kind::Failed, code};
      }
      taken.push_back(mask | variant);
    }
    // The mask is stored without lock bits: release() adds each variant again, and the tracker
    // compares it with a state stripped of them.
    _grabs[id] = {keycode, mask};
    _presses.add(id, keycode, mask);
    return {Outcome::Kind::Registered, 0};
  }

  void release(int id) override {
    auto it = _grabs.find(id);
    if (it == _grabs.end()) return;
    for (uint16_t variant : kLockVariants) {
      xcb_ungrab_key(_connection, it->second.keycode, _root, it->second.mask | variant);
    }
    xcb_flush(_connection);
    _grabs.erase(it);
    _presses.remove(id);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client, so it is cleared before the kind is
    // compared.
    const uint8_t kind = event->response_type & ~0x80;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    // Press and release events share one layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (kind == XCB_KEY_RELEASE) {
      return _presses.release(key->detail, key->time) != GrabbedKeyPresses::Event::NotOurs;
    }
    // Lock bits and the mouse-button bits above the low byte are dropped, so Control with NumLock
    // (0x14) matches the stored 0x04.
    const uint16_t state = key->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2) & 0xFF;
    int id = 0;
    const GrabbedKeyPresses::Event found = _presses.press(key->detail, state, key->time, id);
    if (found == GrabbedKeyPresses::Event::Pressed && onPressed) onPressed(id);
    // Repeats are swallowed too, although they do not call onPressed.
    return found != GrabbedKeyPresses::Event::NotOurs;
  }

 private:
  struct Grab {
    xcb_keycode_t keycode;
    uint16_t mask;
  };

  // Searches the server's current keyboard mapping on each call; the lowest matching keycode wins.
  // X keycodes start at 8, which leaves 0 free to mean not found.
  xcb_keycode_t keycodeOf(uint32_t keysym) const {
    if (keysym == 0) return 0;
    const xcb_setup_t* setup = xcb_get_setup(_connection);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        _connection, xcb_get_keyboard_mapping(_connection, first, static_cast<uint8_t>(count)), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int code = 0; code < count && found == 0; ++code) {
      for (int column = 0; column < perCode; ++column) {
        // The mapping is one flat array with perCode entries per keycode: with 7 columns, the
        // second keycode starts at index 7.
        if (syms[code * perCode + column] == keysym) {
          found = static_cast<xcb_keycode_t>(first + code);
          break;
        }
      }
    }
    std::free(reply);
    return found;
  }

  xcb_connection_t* _connection;
  xcb_window_t _root;
  std::map<int, Grab> _grabs;
  GrabbedKeyPresses _presses;
};

}  // namespace

void GrabbedKeyPresses::add(int id, uint8_t keycode, uint16_t mask) {
  // Dropping the old entry keeps one per id and starts the new one with a clean hold state.
  remove(id);
  _grabs.push_back({id, keycode, mask});
}

void GrabbedKeyPresses::remove(int id) {
  std::erase_if(_grabs, [id](const Grab& grab) { return grab.id == id; });
}

GrabbedKeyPresses::Event GrabbedKeyPresses::press(uint8_t keycode, uint16_t state, uint32_t time, int& pressedId) {
  for (Grab& grab : _grabs) {
    if (grab.keycode != keycode || grab.mask != state) continue;
    // After a release stamped 5000, a press at 5000 is a repeat, while one at 5030 is a new press.
    const bool repeat = grab.held || (grab.released && grab.releasedAt == time);
    grab.held = true;
    grab.released = false;
    if (repeat) return Event::Repeated;
    pressedId = grab.id;
    return Event::Pressed;
  }
  return Event::NotOurs;
}

// Matches by keycode alone, because the modifiers may be let go before the key. Every held grab on
// that keycode ends its hold.
GrabbedKeyPresses::Event GrabbedKeyPresses::release(uint8_t keycode, uint32_t time) {
  Event found = Event::NotOurs;
  for (Grab& grab : _grabs) {
    if (grab.keycode != keycode || !grab.held) continue;
    grab.held = false;
    grab.released = true;
    grab.releasedAt = time;
    found = Event::Released;
  }
  return found;
}

// For example, 0x41 gives 0x61 and 0x74 (F5) gives 0xFFC2.
uint32_t keysymOfVirtualKey(uint32_t virtualKey) {
  if (virtualKey == 0x20) return 0x20;
  if (virtualKey >= 0x30 && virtualKey <= 0x39) return virtualKey;
  if (virtualKey >= 0x41 && virtualKey <= 0x5A) return virtualKey + 0x20;  // lower-case keysyms
  if (virtualKey >= 0x70 && virtualKey <= 0x87) return 0xFFBE + (virtualKey - 0x70);  // F1..F24
  return 0;
}

std::unique_ptr<HotkeyBackend> createHotkeyBackend() {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
      if (xcb_connection_t* connection = x11->connection()) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        if (screen) return std::make_unique<XcbHotkeys>(connection, screen->root);
      }
    }
  }
  return std::make_unique<UnavailableHotkeys>();
}

}  // namespace kv::host
