/*
 * Wraps one host method channel so that answers become values or exceptions, and calls from the
 * host can be answered by coroutines. Without a messenger no channel is created: invoke throws,
 * send reports not implemented and setHandler does nothing.
 */
#include "app/services/desktop/host_channel.h"

#include "app/services/crypto_errors.h"
#include "app/state/error_type_name.h"

namespace kv {

const Provider<DesktopHostLink> desktopHostLinkProvider("desktopHostLink", [](ProviderScope&) {
  return std::make_shared<DesktopHostLink>();
});

HostChannel::HostChannel(const char* name, BinaryMessenger* messenger) : _name(QString::fromLatin1(name)) {
  if (messenger) _channel = std::make_unique<MethodChannel>(_name, *messenger);
}

HostChannel::~HostChannel() = default;

QCoro::Task<ChannelValue> HostChannel::invoke(const char* method, ChannelValue arguments) const {
  // Inside a coroutine the exception is stored in the task, so the caller sees it on co_await and
  // not at the call itself.
  if (!_channel) throw MissingPluginException(_name);
  // Nothing of this object is used after the wait: its owner may be gone by then.
  const QString channelName = _name;
  const QString name = QString::fromLatin1(method);
  auto invoking = _channel->invokeMethod(name, arguments);
  MethodResponse response = co_await invoking;
  if (response.isNotImplemented()) throw MissingPluginException(channelName);
  if (response.isError()) throw PlatformException(response.error().code, response.error().message);
  ChannelValue value = response.value();
  co_return value;
}

void HostChannel::send(const char* method, ChannelValue arguments,
                       std::function<void(const MethodResponse&)> done) const {
  if (!_channel) {
    if (done) done(MethodResponse::notImplemented());
    return;
  }
  // The callback owns done and nothing of this object, so the answer may come after the wrapper is
  // gone.
  _channel->invokeMethod(QString::fromLatin1(method), arguments, [done = std::move(done)](const MethodResponse& r) {
    if (done) done(r);
  });
}

void HostChannel::setHandler(Handler handler) {
  if (_channel) _channel->setMethodCallHandler(std::move(handler));
}

QCoro::Task<> HostChannel::answerLater(QCoro::Task<ChannelValue> task, MethodResult result,
                                       std::shared_ptr<void> keepAlive) {
  try {
    ChannelValue value = co_await task;
    result.success(value);
  } catch (...) {
    // The host gets a fixed text, so details of the failure stay in this process.
    result.error(QString::fromLatin1(channel_error::kHandlerException), QStringLiteral("The call failed."));
  }
  // Holds the service until the answer is sent, because the task runs one of its member functions.
  keepAlive.reset();
}

// Call it inside a catch block, while the exception is still being handled.
QString desktopErrorType() { return currentErrorTypeName(); }

}  // namespace kv
