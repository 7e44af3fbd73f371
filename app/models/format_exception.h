#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace kv {

// Text that does not have the expected form. Every handler of malformed outside input catches this type.
class FormatException : public std::runtime_error {
 public:
  explicit FormatException(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}

  const QString& message() const noexcept { return message_; }

 private:
  QString message_;
};

}  // namespace kv
