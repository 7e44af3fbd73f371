#pragma once

#include <QString>
#include <utility>
#include <variant>

#include "platform/channel/channel_value.h"

namespace kv {

// One call on a method channel: the method's name and its arguments (by convention a map with fixed keys).
struct MethodCall {
  QString method;
  ChannelValue arguments;

  bool operator==(const MethodCall&) const = default;
};

// A failed call. Codes are upper-case ("NO_REPLY"); details are null when there are none.
struct MethodError {
  QString code;
  QString message;
  ChannelValue details;

  bool operator==(const MethodError&) const = default;
};

// Error codes that the channel layer itself answers with.
namespace channel_error {
inline constexpr const char* kHandlerException = "HANDLER_EXCEPTION";  // the handler threw
inline constexpr const char* kNoReply = "NO_REPLY";                    // the handler dropped its responder
inline constexpr const char* kMalformedCall = "MALFORMED_CALL";        // the call's bytes did not decode
inline constexpr const char* kMalformedReply = "MALFORMED_REPLY";      // the reply's bytes did not decode
inline constexpr const char* kEncodingFailed = "ENCODING_FAILED";      // a value could not be encoded
}  // namespace channel_error

// The answer to a call: a value, an error, or "not implemented" (nobody handles the channel or the method).
class MethodResponse {
 public:
  struct NotImplemented {
    bool operator==(const NotImplemented&) const = default;
  };

  MethodResponse() : data_(NotImplemented{}) {}
  static MethodResponse success(ChannelValue value) { return MethodResponse(std::move(value)); }
  static MethodResponse failure(MethodError error) { return MethodResponse(std::move(error)); }
  static MethodResponse failure(QString code, QString message, ChannelValue details = {}) {
    return MethodResponse(MethodError{std::move(code), std::move(message), std::move(details)});
  }
  static MethodResponse notImplemented() { return MethodResponse(); }

  bool isSuccess() const { return std::holds_alternative<ChannelValue>(data_); }
  bool isError() const { return std::holds_alternative<MethodError>(data_); }
  bool isNotImplemented() const { return std::holds_alternative<NotImplemented>(data_); }

  // The value of a success, a null value otherwise.
  const ChannelValue& value() const;
  // The error of a failure, an empty error otherwise.
  const MethodError& error() const;

  bool operator==(const MethodResponse&) const = default;

 private:
  explicit MethodResponse(ChannelValue value) : data_(std::move(value)) {}
  explicit MethodResponse(MethodError error) : data_(std::move(error)) {}

  std::variant<ChannelValue, MethodError, NotImplemented> data_;
};

inline const ChannelValue& MethodResponse::value() const {
  static const ChannelValue none;
  const auto* v = std::get_if<ChannelValue>(&data_);
  return v ? *v : none;
}

inline const MethodError& MethodResponse::error() const {
  static const MethodError none;
  const auto* e = std::get_if<MethodError>(&data_);
  return e ? *e : none;
}

}  // namespace kv
