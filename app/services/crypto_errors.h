#pragma once

// Failures of the key service. A state error means a call came in the wrong state; a general error carries a
// message. The two are separate hierarchies on purpose: a handler of one never catches the other.

#include <QString>

#include <exception>
#include <stdexcept>

namespace kv {

class StateError : public std::logic_error {
 public:
  explicit StateError(const QString& message) : std::logic_error(message.toStdString()), message_(message) {}
  const QString& message() const noexcept { return message_; }

 private:
  QString message_;
};

class KeyServiceException : public std::runtime_error {
 public:
  explicit KeyServiceException(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const noexcept { return message_; }

 private:
  QString message_;
};

// The database key of this vault is expected but not stored.
class DbKeyMissingException : public std::runtime_error {
 public:
  DbKeyMissingException() : std::runtime_error("The database key of this vault cannot be read now") {}
};

// A sealed database key is stored but does not open with the installed key.
class DbKeyUnavailableException : public std::runtime_error {
 public:
  DbKeyUnavailableException() : std::runtime_error("The database key cannot be opened with this vault key") {}
};

// Refused because a key renewal is pending.
class DekRotationPendingException : public std::runtime_error {
 public:
  DekRotationPendingException() : std::runtime_error("DekRotationPendingException") {}
};

// A host channel answered with an error.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(const QString& code, const QString& message)
      : std::runtime_error(code.toStdString()), code_(code), message_(message) {}
  const QString& code() const noexcept { return code_; }
  const QString& message() const noexcept { return message_; }

 private:
  QString code_;
  QString message_;
};

// Nobody on the host side handles the channel or the method.
class MissingPluginException : public std::runtime_error {
 public:
  explicit MissingPluginException(const QString& channel)
      : std::runtime_error("No implementation found on channel " + channel.toStdString()) {}
};

// The diagnostics name of a failure: "PlatformException(<code>)" for a host error, else the failure's type name
// (never its message).
QString errorKind(const std::exception_ptr& error);

namespace key_errors {
inline constexpr const char* kVaultLocked = "Vault is locked";
}  // namespace key_errors

}  // namespace kv
