#pragma once

// "com.kestravin.app/windows_hello": unlocking with a key held by the device's security hardware. This desktop
// offers no such key store to programs, so the channel checks its arguments as on every system and then answers
// that the feature is not available: the application hides its hardware-unlock rows.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/channel/method_channel.h"

namespace kv {
class BinaryMessenger;
}

namespace kv::host {

// Why a hardware-unlock request's arguments are refused; null when they are acceptable. `withChallenge`:
// "create" and "sign" also need a challenge of 16 to 1024 bytes.
const char* hardwareUnlockArgumentError(const ChannelValue& arguments, bool withChallenge);

class HardwareUnlockChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/windows_hello";

  HardwareUnlockChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window);
  ~HardwareUnlockChannel() override;

  void shutdown();

 private:
  void handle(const MethodCall& call, MethodResult result);

  QPointer<QWidget> _window;
  MethodChannel _channel;
};

}  // namespace kv::host
