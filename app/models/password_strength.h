#pragma once

#include <QString>
#include <QStringView>

namespace kv {

// In rank order: screens compare ratings by their position.
enum class PasswordStrength { weak = 0, fair = 1, good = 2, strong = 3 };

// A quick rating of a password by length, variety of characters, common passwords and simple runs.
class PasswordStrengthEstimator final {
 public:
  PasswordStrengthEstimator() = delete;

  static PasswordStrength evaluate(QStringView password);

  // At most three distinct characters (case-folded), or five consecutive characters of the alphabet, the
  // digits or a keyboard row, in forward order.
  static bool _isPredictable(QStringView password);
};

}  // namespace kv
