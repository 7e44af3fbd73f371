#pragma once

#include <QString>

namespace kv {

// Random passwords for the generator panel. Every choice comes from the secure random source, uniform over the
// size of the set it is drawn from.
class PasswordGenerator final {
 public:
  PasswordGenerator() = delete;

  static constexpr const char* kLowerCase = "abcdefghijklmnopqrstuvwxyz";
  static constexpr const char* kUpperCase = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr const char* kDigits = "0123456789";
  static constexpr const char* kSymbols = "!@#$%^&*()-_=+[]{}|;:,.<>?";

  // `length` characters from lower case plus each chosen set. When the length allows, every chosen set
  // (lower case included) appears at least once; the result is shuffled. Empty for a length below 1.
  static QString generate(int length, bool upperCase, bool digits, bool symbols);
};

}  // namespace kv
