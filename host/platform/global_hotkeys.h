#pragma once

// System-wide hot keys. On X11 a key grab on the root window (with the NumLock and CapsLock variants, so the
// key works whatever the lock keys say); Wayland has no way for a program to take a global key, so there the
// backend refuses every registration.
//
// Combinations use the Windows modifier bits and virtual-key codes that the channels speak.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv::host {

namespace hotkey_mod {
inline constexpr uint32_t kAlt = 0x0001;
inline constexpr uint32_t kControl = 0x0002;
inline constexpr uint32_t kShift = 0x0004;
inline constexpr uint32_t kMeta = 0x0008;
}  // namespace hotkey_mod

class HotkeyBackend {
 public:
  struct Outcome {
    enum class Kind { Registered, InUse, Failed };
    Kind kind = Kind::Failed;
    unsigned long errorCode = 0;  // for the log line; 0 when registered
    bool registered() const { return kind == Kind::Registered; }
  };

  virtual ~HotkeyBackend() = default;

  // Whether this display lets a program take a global key at all.
  virtual bool available() const { return true; }

  // Takes the combination under `id`; another program holding it gives InUse.
  virtual Outcome grab(int id, uint32_t modifiers, uint32_t virtualKey) = 0;
  virtual void release(int id) = 0;

  // Set by the owner; called on the UI thread with the id of the pressed hot key.
  std::function<void(int id)> onPressed;
};

// Refuses every registration: no global hot keys on this display.
class UnavailableHotkeys final : public HotkeyBackend {
 public:
  // The error code of a refusal: nothing on this display can take a global key.
  static constexpr unsigned long kUnsupported = 0xFFFF;
  bool available() const override { return false; }
  Outcome grab(int, uint32_t, uint32_t) override { return {Outcome::Kind::Failed, kUnsupported}; }
  void release(int) override {}
};

// The key events of the grabbed combinations, one press per hold: holding the keys down gives one event. The
// X server repeats a held key either as further presses (detectable auto-repeat) or as a release and a press
// with the same time stamp; both are repeats.
class GrabbedKeyPresses {
 public:
  enum class Event { NotOurs, Pressed, Repeated, Released };

  void add(int id, uint8_t keycode, uint16_t mask);
  void remove(int id);
  bool empty() const { return _grabs.empty(); }

  // `state` without the lock-key bits; `pressedId` is set for Pressed.
  Event press(uint8_t keycode, uint16_t state, uint32_t time, int& pressedId);
  Event release(uint8_t keycode, uint32_t time);

 private:
  struct Grab {
    int id;
    uint8_t keycode;
    uint16_t mask;
    bool held = false;
    bool released = false;
    uint32_t releasedAt = 0;
  };
  std::vector<Grab> _grabs;
};

// The backend for the running display: X11 grabs under the xcb platform, else UnavailableHotkeys.
std::unique_ptr<HotkeyBackend> createHotkeyBackend();

// The X keysym of a virtual key: letters, digits, space and F1 to F24; 0 for anything else.
uint32_t keysymOfVirtualKey(uint32_t virtualKey);

}  // namespace kv::host
