#pragma once

// Links of the program's own scheme and one-time-password links (channel "com.kestravin.app/deep_link"), the
// requests to open the settings screen, and the reserved window-state channel.

#include "app/services/desktop/host_channel.h"
#include "app/services/serial_queue.h"
#include "platform/async/timer.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kv {

// No link of the program's scheme arrived in time.
class DeepLinkTimeoutException : public std::runtime_error {
 public:
  DeepLinkTimeoutException() : std::runtime_error("DeepLinkTimeoutException") {}
};

class DesktopDeepLinkService : public QObject, public std::enable_shared_from_this<DesktopDeepLinkService> {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/deep_link";
  static constexpr const char* kScheme = "kestravin";
  static constexpr qint64 kWaitForSchemeMs = 180'000;

  DesktopDeepLinkService(BinaryMessenger* messenger, std::shared_ptr<TimerFactory> timers);

  // otpauth:// or apple-otpauth://, ignoring leading white space and case.
  static bool isOtpAuthLink(const QString& text);
  // Trimmed; apple-otpauth:// becomes otpauth://.
  static QString normalizeOtpAuthLink(const QString& text);

  // Asks the host for the start-up link once; never fails.
  QCoro::Task<> initialize();
  // Serves the host's links from now on (also done by initialize()).
  void listen();
  // The newest one-time-password link not taken yet (the start-up one or one handed over since), handed out
  // once.
  QCoro::Task<std::optional<QString>> getPendingOtpAuthUrl();
  // The next link of the program's scheme that `accept` takes (any, without one), whole; links it refuses are
  // passed over. DeepLinkTimeoutException 180 seconds after the call.
  QCoro::Task<QString> waitForScheme(std::function<bool(const QString&)> accept = {});
  // Whether the window came to the foreground; never fails.
  QCoro::Task<bool> bringToFront();

 signals:
  // Every non-otpauth start-up link and every link the host sends later, trimmed.
  void linkReceived(const QString& link);
  // The one-time-password links among them, normalised; while nobody listens, the newest waits for
  // getPendingOtpAuthUrl instead.
  void otpAuthLinkReceived(const QString& link);

 private:
  void _emitLink(const QString& link);

  HostChannel _channel;
  std::shared_ptr<TimerFactory> _timers;
  bool _handlerInstalled = false;
  std::shared_ptr<Completion> _initialized;
  std::optional<QString> _pendingOtpAuth;
};

// Requests to open the settings screen; nothing in this system adds one yet.
class DesktopAppWindowService : public QObject {
  Q_OBJECT

 public:
  static DesktopAppWindowService& instance();

 signals:
  void settingsRequested();
};

// The reserved channel "com.kestravin.app/window_state": no handler is installed and the host serves none.
class DesktopWindowStateService {
 public:
  static constexpr const char* kChannelName = "com.kestravin.app/window_state";

  explicit DesktopWindowStateService(BinaryMessenger* messenger) : _channel(kChannelName, messenger) {}
  // Removes any application-side handler.
  void stop() { _channel.setHandler({}); }

 private:
  HostChannel _channel;
};

extern const Provider<DesktopDeepLinkService> deepLinkServiceProvider;
extern const Provider<DesktopWindowStateService> windowStateServiceProvider;

}  // namespace kv
