#pragma once

#include <stdexcept>
#include <string>

namespace kv::sql {

// The engine's primary result codes that callers test for.
inline constexpr int kResultError = 1;
inline constexpr int kResultBusy = 5;
inline constexpr int kResultConstraint = 19;
inline constexpr int kResultMisuse = 21;
inline constexpr int kResultRange = 25;
inline constexpr int kResultNotADatabase = 26;

// A failure of the engine or of the layer's own checks. It carries the engine's primary result code (a wrong key
// is kResultNotADatabase) and its extended code, and a short fixed message: the engine's text for the code and
// the step that failed, never a statement, a value or a path.
class DatabaseException : public std::runtime_error {
 public:
  DatabaseException(int extendedCode, const std::string& message);

  // The primary result code (the low byte of the extended code).
  int code() const { return extendedCode_ & 0xff; }
  int extendedCode() const { return extendedCode_; }

 private:
  int extendedCode_;
};

}  // namespace kv::sql
