#pragma once

// "kestravin/quick_access": one system-wide hot key that brings the main window forward and asks the
// application to open its quick-access search ("onQuickAccess"). The application picks the combination; a
// new one is taken before the old one is let go, so a refusal leaves the old one working.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "host/core/window_hooks.h"
#include "platform/channel/method_channel.h"

namespace kv {
class BinaryMessenger;
}

namespace kv::host {

class HotkeyBackend;

struct ParsedHotkey {
  uint32_t modifiers = 0;
  uint32_t virtualKey = 0;
  // Rebuilt from the bits in the order ctrl, alt, shift, meta.
  QStringList modifierNames;
  QString keyName;
};

// Checks "setHotkey"'s arguments: a text "key" of the accepted names and at most four known modifier names,
// one of them ctrl, alt or meta.
bool parseHotkey(const ChannelValue& arguments, ParsedHotkey& out);

class QuickAccessChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "kestravin/quick_access";
  // Distinct from each other and from the tray's hot key; at most one is held at any time.
  static constexpr int kFirstId = 0x7A10;
  static constexpr int kSecondId = 0x7A11;

  // `hotkeys` must outlive the channel.
  QuickAccessChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window, HotkeyBackend& hotkeys);
  ~QuickAccessChannel() override;

  // Run when the hot key made a hidden window visible.
  void setShownCallback(std::function<void()> shown) { _shown = std::move(shown); }
  // Run when the first valid request fails while nothing is held (modifier names, key name, error code).
  void setConflictCallback(std::function<void(const QStringList&, const QString&, const QString&)> conflict) {
    _conflict = std::move(conflict);
  }

  // A pressed hot key; false for an id that is not one of ours.
  bool sendQuickAccess(int id);

  // Releases the held hot key and the channel's handler.
  void shutdown();

  bool registered() const { return _registered; }
  int currentId() const { return _currentId; }

 private:
  void handle(const MethodCall& call, MethodResult result);
  ChannelValue status(const char* error) const;

  QPointer<QWidget> _window;
  HotkeyBackend& _hotkeys;
  bool _registered = false;
  int _currentId = 0;
  ParsedHotkey _current;
  bool _requestedBefore = false;
  bool _shutDown = false;
  std::function<void()> _shown;
  std::function<void(const QStringList&, const QString&, const QString&)> _conflict;
  MethodChannel _channel;
};

}  // namespace kv::host
