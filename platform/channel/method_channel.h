#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "platform/channel/binary_messenger.h"
#include "platform/channel/channel_value.h"
#include "platform/channel/method_response.h"

namespace kv {

// Answers one method call, now or later, from any thread. Copies share one answer: the first counts, a later
// one is ignored and logged ("Channel: duplicate reply (<channel>)"). When the last copy goes without an
// answer, the caller gets the error NO_REPLY, so a forgotten answer never leaves a caller waiting.
class MethodResult {
 public:
  void success(const ChannelValue& value = {}) const;
  void error(const QString& code, const QString& message, const ChannelValue& details = {}) const;
  void notImplemented() const;
  void respond(const MethodResponse& response) const;
  bool answered() const;

 private:
  friend class MethodChannel;
  struct State;
  explicit MethodResult(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A named channel of method calls over a messenger, with the standard method codec.
//
// A handler that throws is answered with the error HANDLER_EXCEPTION and a fixed message (the exception's own
// text stays out of the reply and the log); a call whose bytes do not decode is answered with MALFORMED_CALL.
// A reply that does not decode reaches the caller as MALFORMED_REPLY; a call or result that cannot be encoded
// (nesting too deep) as ENCODING_FAILED. Replies and handlers run on the main (UI) thread.
//
// The messenger must outlive the channel. Destroying a channel that set a handler removes that handler, so a
// handler may safely use the object that owns the channel.
class MethodChannel {
 public:
  using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;
  using ResponseCallback = std::function<void(const MethodResponse& response)>;

  MethodChannel(QString name, BinaryMessenger& messenger);
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const QString& name() const { return name_; }

  // Handles the calls that the other end makes on this channel; an empty handler removes it (callers then get
  // "not implemented").
  void setMethodCallHandler(MethodCallHandler handler);

  // Calls method on the other end. The task finishes on the main thread once the answer is in; it never
  // throws.
  QCoro::Task<MethodResponse> invokeMethod(const QString& method, const ChannelValue& arguments = {}) const;
  // The same for code that is not a coroutine: callback runs once, on the main thread, at a later turn.
  void invokeMethod(const QString& method, const ChannelValue& arguments, ResponseCallback callback) const;

 private:
  QString name_;
  BinaryMessenger* messenger_;
  bool ownsHandler_ = false;
};

}  // namespace kv
