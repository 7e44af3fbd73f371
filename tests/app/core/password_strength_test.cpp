/*
 * Pins the rating of a password from its length, its kinds of characters and its predictability.
 * One table checks the final rating, where several of these act together; the other calls the
 * predictability check alone, so a failure there separates a wrong run or distinct-character rule
 * from wrong scoring.
 */
#include "app/models/password_strength.h"

#include <gtest/gtest.h>

#include <QString>

namespace kv {
namespace {

// Turns a rating into its name so that a failed comparison prints words instead of raw enum
// values.
const char* nameOf(PasswordStrength s) {
  switch (s) {
    case PasswordStrength::weak: return "weak";
    case PasswordStrength::fair: return "fair";
    case PasswordStrength::good: return "good";
    case PasswordStrength::strong: return "strong";
  }
  // Reached only by a value outside the four enumerators.
  return "?";
}

TEST(PasswordStrengthEstimatorTest, RatesTypicalPasswords) {
  struct Case {
    const char* what;
    QString password;
    PasswordStrength expected;
  };
  // The ratings fit a point count: one each for reaching 10, 12 and 16 code points, one each for a
  // second and third kind of character, and two off when predictable. Up to 1 is weak, 2 fair, 3
  // good, 4 or more strong. So "Hxmb7wtrq4zv" has 2 + 2 = 4, strong, and "Zp4#ASDFGm9k" drops from
  // 4 to 2, fair. Fewer than eight code points, or a common password, is weak whatever the points:
  // "Password123" would otherwise have 3.
  const Case cases[] = {
      {"seven characters", QStringLiteral("Ab3$xyQ"), PasswordStrength::weak},
      {"seven emoji", QStringLiteral("😀😁😂🤣😃😄😅"), PasswordStrength::weak},
      {"eight lower-case letters", QStringLiteral("hxmbpwtr"), PasswordStrength::weak},
      {"eight with three kinds", QStringLiteral("Hxmb7wtr"), PasswordStrength::fair},
      {"nine with four kinds is still fair", QStringLiteral("Hx#b7wtrq"), PasswordStrength::fair},
      {"nine code points, most of them emoji", QStringLiteral("a😀😁😂🤣😃😄K1"), PasswordStrength::fair},
      {"ten lower and digits", QStringLiteral("hxmb7wtrq4"), PasswordStrength::fair},
      {"ten with three kinds", QStringLiteral("Hxmb7wtrq4"), PasswordStrength::good},
      {"eleven with four kinds", QStringLiteral("Hx#b7wtrq4z"), PasswordStrength::good},
      {"twelve lower-case letters", QStringLiteral("hxmbpwtrqkzv"), PasswordStrength::fair},
      {"twelve lower and digits", QStringLiteral("hxmb7wtrq4zv"), PasswordStrength::good},
      {"twelve with three kinds", QStringLiteral("Hxmb7wtrq4zv"), PasswordStrength::strong},
      {"sixteen with two kinds", QStringLiteral("hxpz0vtsh0cvuggl"), PasswordStrength::strong},
      {"25 lower-case letters without a run", QStringLiteral("hxmbpwtrqkzvnjgyfhxmbpwtr"), PasswordStrength::good},
      {"common password", QStringLiteral("password"), PasswordStrength::weak},
      {"common password in mixed case", QStringLiteral("GalataSaray"), PasswordStrength::weak},
      {"common password, long with variety", QStringLiteral("Password123"), PasswordStrength::weak},
      {"alphabet run takes two", QStringLiteral("bcdef7wq4z"), PasswordStrength::weak},
      {"keyboard run in upper case takes two", QStringLiteral("Zp4#ASDFGm9k"), PasswordStrength::fair},
      {"run in sixteen characters", QStringLiteral("Hx7wtq4zv#Np12345"), PasswordStrength::good},
      {"four-letter run is not a run", QStringLiteral("Hxmb7abcdq4z"), PasswordStrength::strong},
      {"reversed run does not count", QStringLiteral("Hxm7fedcbq4z"), PasswordStrength::strong},
      {"same letter twenty times", QString(20, QChar(u'a')), PasswordStrength::weak},
      {"three distinct characters take two", QStringLiteral("aB1aB1aB1aB1aB1aB1"), PasswordStrength::good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(nameOf(PasswordStrengthEstimator::evaluate(c.password)), nameOf(c.expected));
  }
}

TEST(PasswordStrengthEstimatorTest, PredictabilityTable) {
  struct Case {
    const char* what;
    QString password;
    bool predictable;
  };
  // Two things make a password predictable: at most three distinct characters once case is folded,
  // or five neighbours in forward order from the alphabet, the digits or a keyboard row. "aAbBcC"
  // folds to a, b and c, so it counts; "abcdabcd" has four distinct characters and a run of only
  // four, so it does not.
  const Case cases[] = {
      {"three distinct characters", QStringLiteral("abcabcabc"), true},
      {"case folds before counting", QStringLiteral("aAbBcC"), true},
      {"four distinct characters", QStringLiteral("abcdabcd"), false},
      {"end of the alphabet", QStringLiteral("x1vwxyz"), true},
      {"digits run", QStringLiteral("pass56789!"), true},
      {"qwerty row", QStringLiteral("Xwertyu!"), true},
      {"home row", QStringLiteral("9sdfgh"), true},
      {"bottom row end", QStringLiteral("#xcvbnm"), true},
      {"reversed digits", QStringLiteral("98765zz!"), false},
      {"four of a run", QStringLiteral("rtyu!90a"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PasswordStrengthEstimator::_isPredictable(c.password), c.predictable);
  }
}

}  // namespace
}  // namespace kv
