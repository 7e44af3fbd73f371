#pragma once

// How the desktop services reach the host: the host's messenger, handed over by the program at start-up, and
// one channel wrapper that turns the host's answers into values or failures the same way for every service.

#include "platform/channel/method_channel.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace kv {

class BinaryMessenger;

// The application's end of the host link; no messenger in a process without a host (every channel then
// counts as not served).
struct DesktopHostLink {
  BinaryMessenger* messenger = nullptr;
};

// Start-up binds the embedding's messenger; the default has none.
extern const Provider<DesktopHostLink> desktopHostLinkProvider;

// One host channel. invoke() answers the host's value; a host that does not serve the channel or method
// throws MissingPluginException, an error answer PlatformException (code and message).
class HostChannel {
 public:
  using Handler = MethodChannel::MethodCallHandler;

  HostChannel(const char* name, BinaryMessenger* messenger);
  ~HostChannel();
  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  const QString& name() const { return _name; }
  bool connected() const { return static_cast<bool>(_channel); }

  QCoro::Task<ChannelValue> invoke(const char* method, ChannelValue arguments = {}) const;
  // Sends without waiting; the answer (if any) goes to `done`, also when the channel is gone.
  void send(const char* method, ChannelValue arguments = {},
            std::function<void(const MethodResponse&)> done = {}) const;
  // Serves the host's calls on this channel; nothing happens without a messenger.
  void setHandler(Handler handler);

  // Serves calls with an asynchronous handler: its value is the success answer, a failure answers with the
  // channel's handler error.
  template <typename Service>
  void setAsyncHandler(std::shared_ptr<Service> service,
                       QCoro::Task<ChannelValue> (Service::*member)(MethodCall call)) {
    std::weak_ptr<Service> weak = service;
    setHandler([weak, member](const MethodCall& call, MethodResult result) {
      std::shared_ptr<Service> self = weak.lock();
      if (!self) {
        result.success();
        return;
      }
      answerLater(((*self).*member)(call), std::move(result), self);
    });
  }

 private:
  static QCoro::Task<> answerLater(QCoro::Task<ChannelValue> task, MethodResult result,
                                   std::shared_ptr<void> keepAlive);

  QString _name;
  std::unique_ptr<MethodChannel> _channel;
};

// The diagnostics name of the failure being handled ("PlatformException", "MissingPluginException").
QString desktopErrorType();

}  // namespace kv
