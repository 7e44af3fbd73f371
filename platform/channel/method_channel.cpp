/*
 * Turns method calls into encoded messages and encoded replies back into responses, on top of a
 * BinaryMessenger. On the receiving side a wrapper decodes the call, runs the handler and passes
 * it a MethodResult whose shared state accepts one answer. On the calling side the reply is
 * decoded for a callback, and the coroutine form is that callback plus an object that resumes the
 * waiting coroutine. Codec failures on either side become error responses, so the caller still
 * hears back.
 */
#include "platform/channel/method_channel.h"

#include <atomic>
#include <coroutine>
#include <optional>

#include "platform/channel/standard_method_codec.h"
#include "platform/log/log.h"

namespace kv {

namespace {

QByteArray encodeOrFail(const QString& channel, const MethodResponse& response) {
  try {
    return StandardMethodCodec::encodeResponse(response);
  } catch (const ChannelCodecError&) {
    log::print(QStringLiteral("Channel: result not encodable (%1)").arg(channel));
    // This envelope holds two short strings and null details, so neither the depth nor the size
    // limit that stopped the result can stop it.
    return StandardMethodCodec::encodeErrorEnvelope({QString::fromLatin1(channel_error::kEncodingFailed),
                                                     QStringLiteral("The result could not be encoded."),
                                                     {}});
  }
}

// The answer a coroutine waits for; completed on the main thread.
struct PendingResponse {
  std::optional<MethodResponse> response;
  std::coroutine_handle<> waiter;

  void complete(MethodResponse r) {
    // The response is stored before the resume because the resumed coroutine reads it straight
    // away. If nobody waits yet, waiter is null and await_ready() finds the stored response later.
    response = std::move(r);
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};

struct PendingAwaiter {
  std::shared_ptr<PendingResponse> pending;

  bool await_ready() const noexcept { return pending->response.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
  // Moves the response out, so one PendingResponse serves a single await.
  MethodResponse await_resume() { return std::move(*pending->response); }
};

// The awaiter is a named local: GCC 12 destroys a class-type temporary of a co_await expression twice, which
// here dropped a reference the reply callback still held.
QCoro::Task<MethodResponse> awaitResponse(std::shared_ptr<PendingResponse> pending) {
  PendingAwaiter awaiter{std::move(pending)};
  MethodResponse response = co_await awaiter;
  co_return response;
}

}  // namespace

struct MethodResult::State {
  State(QString c, MessageReply r) : channel(std::move(c)), reply(std::move(r)) {}
  ~State() {
    // Reached when the last copy of the result goes. Without the explicit error below, the dropped
    // MessageReply would send its empty reply, and the caller would take a forgotten answer for
    // "not implemented".
    if (done.exchange(true)) return;
    log::print(QStringLiteral("Channel: call not answered (%1)").arg(channel));
    reply(StandardMethodCodec::encodeErrorEnvelope(
        {QString::fromLatin1(channel_error::kNoReply), QStringLiteral("The call was not answered."), {}}));
  }

  QString channel;
  MessageReply reply;
  std::atomic<bool> done{false};
};

void MethodResult::respond(const MethodResponse& response) const {
  // The answer is claimed before encoding, so of two threads answering at once just one encodes
  // and sends.
  if (state_->done.exchange(true)) {
    log::print(QStringLiteral("Channel: duplicate reply (%1)").arg(state_->channel));
    return;
  }
  state_->reply(encodeOrFail(state_->channel, response));
}

void MethodResult::success(const ChannelValue& value) const { respond(MethodResponse::success(value)); }

void MethodResult::error(const QString& code, const QString& message, const ChannelValue& details) const {
  respond(MethodResponse::failure(code, message, details));
}

void MethodResult::notImplemented() const { respond(MethodResponse::notImplemented()); }

bool MethodResult::answered() const { return state_->done.load(); }

MethodChannel::MethodChannel(QString name, BinaryMessenger& messenger)
    : name_(std::move(name)), messenger_(&messenger) {}

MethodChannel::~MethodChannel() {
  // A channel that only makes calls must not clear the table entry, since another channel of the
  // same name on this messenger may have set it.
  if (ownsHandler_) messenger_->setMessageHandler(name_, {});
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  // Has to be read before handler is moved into the closure below.
  ownsHandler_ = static_cast<bool>(handler);
  if (!handler) {
    messenger_->setMessageHandler(name_, {});
    return;
  }
  // The closure captures the name by value and not the channel, because the messenger runs a copy
  // of it that can outlast this object.
  messenger_->setMessageHandler(
      name_, [name = name_, handler = std::move(handler)](const QByteArray& message, MessageReply reply) {
        MethodCall call;
        try {
          call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const ChannelCodecError&) {
          log::print(QStringLiteral("Channel: malformed call (%1)").arg(name));
          reply(StandardMethodCodec::encodeErrorEnvelope({QString::fromLatin1(channel_error::kMalformedCall),
                                                          QStringLiteral("The call could not be decoded."),
                                                          {}}));
          return;
        }
        // The handler receives a copy; this one stays so that the catch block can still answer. If
        // the handler returns without answering or keeping its copy, the state dies at the end of
        // this closure and sends NO_REPLY.
        const MethodResult result(std::make_shared<MethodResult::State>(name, std::move(reply)));
        try {
          handler(call, result);
        } catch (...) {
          // The exception's text may hold anything; neither the caller nor the log gets it.
          log::print(QStringLiteral("Channel: handler failed (%1)").arg(name));
          // A handler may answer first and throw afterwards; its answer then stands and no
          // duplicate is logged.
          if (!result.answered()) {
            result.error(QString::fromLatin1(channel_error::kHandlerException),
                         QStringLiteral("The handler failed."));
          }
        }
      });
}

void MethodChannel::invokeMethod(const QString& method, const ChannelValue& arguments,
                                 ResponseCallback callback) const {
  QByteArray message;
  try {
    message = StandardMethodCodec::encodeMethodCall({method, arguments});
  } catch (const ChannelCodecError&) {
    log::print(QStringLiteral("Channel: call not encodable (%1)").arg(name_));
    if (callback) {
      // Posted instead of called directly, so the callback runs at a later turn here too, never
      // inside invokeMethod().
      channel_detail::postToUiThread([callback = std::move(callback)]() {
        callback(MethodResponse::failure(QString::fromLatin1(channel_error::kEncodingFailed),
                                         QStringLiteral("The call could not be encoded.")));
      });
    }
    return;
  }
  messenger_->send(name_, message, [name = name_, callback = std::move(callback)](const QByteArray& reply) {
    if (!callback) return;
    MethodResponse response;
    try {
      // An empty reply decodes to "not implemented" and does not throw, so a channel without a
      // handler is not reported as malformed.
      response = StandardMethodCodec::decodeEnvelope(reply);
    } catch (const ChannelCodecError&) {
      log::print(QStringLiteral("Channel: malformed reply (%1)").arg(name));
      response = MethodResponse::failure(QString::fromLatin1(channel_error::kMalformedReply),
                                         QStringLiteral("The reply could not be decoded."));
    }
    callback(response);
  });
}

QCoro::Task<MethodResponse> MethodChannel::invokeMethod(const QString& method,
                                                        const ChannelValue& arguments) const {
  // Shared by the reply callback and the coroutine, so it lives until both are done with it. This
  // function is not a coroutine itself: method and arguments are encoded before it returns, so no
  // suspended frame keeps references to them.
  auto pending = std::make_shared<PendingResponse>();
  invokeMethod(method, arguments, [pending](const MethodResponse& response) { pending->complete(response); });
  return awaitResponse(std::move(pending));
}

}  // namespace kv
