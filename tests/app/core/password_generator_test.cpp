#include "app/models/password_generator.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QString>

#include <string_view>
#include <vector>

namespace kv {
namespace {

struct Switches {
  bool upper;
  bool digits;
  bool symbols;
};

// The sets a password of these switches may use, in the generator's order.
std::vector<std::string_view> setsOf(Switches s) {
  std::vector<std::string_view> sets{PasswordGenerator::kLowerCase};
  if (s.upper) sets.emplace_back(PasswordGenerator::kUpperCase);
  if (s.digits) sets.emplace_back(PasswordGenerator::kDigits);
  if (s.symbols) sets.emplace_back(PasswordGenerator::kSymbols);
  return sets;
}

int setIndexOf(const std::vector<std::string_view>& sets, QChar c) {
  for (size_t i = 0; i < sets.size(); ++i) {
    if (c.unicode() < 128 && sets[i].find(static_cast<char>(c.unicode())) != std::string_view::npos) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TEST(PasswordGeneratorTest, NoLengthGivesNoPassword) {
  EXPECT_TRUE(PasswordGenerator::generate(0, true, true, true).isEmpty());
  EXPECT_TRUE(PasswordGenerator::generate(-5, true, true, true).isEmpty());
}

// Every chosen set appears whenever the length leaves room for one of each, and nothing outside them does.
TEST(PasswordGeneratorTest, HonoursLengthAndCharacterClasses) {
  const Switches switches[] = {{false, false, false}, {true, false, false}, {false, true, false},
                               {false, false, true},  {true, true, false},  {true, true, true}};
  for (const Switches& s : switches) {
    const std::vector<std::string_view> sets = setsOf(s);
    for (int length : {static_cast<int>(sets.size()), 8, 16, 64}) {
      SCOPED_TRACE(testing::Message() << "upper " << s.upper << " digits " << s.digits << " symbols "
                                      << s.symbols << " length " << length);
      for (int round = 0; round < 50; ++round) {
        const QString password = PasswordGenerator::generate(length, s.upper, s.digits, s.symbols);
        ASSERT_EQ(password.size(), length);
        std::vector<int> seen(sets.size(), 0);
        for (QChar c : password) {
          const int set = setIndexOf(sets, c);
          ASSERT_GE(set, 0) << "unexpected character " << int(c.unicode());
          ++seen[static_cast<size_t>(set)];
        }
        for (size_t i = 0; i < sets.size(); ++i) ASSERT_GT(seen[i], 0) << "set " << i << " missing";
      }
    }
  }
}

// Four characters, four sets: one of each, and each set lands in every position over enough runs (a missing
// or one-short shuffle would pin the guaranteed characters to fixed places).
TEST(PasswordGeneratorTest, ShufflesTheGuaranteedCharacters) {
  const std::vector<std::string_view> sets = setsOf({true, true, true});
  bool seenAt[4][4] = {};
  for (int round = 0; round < 400; ++round) {
    const QString password = PasswordGenerator::generate(4, true, true, true);
    ASSERT_EQ(password.size(), 4);
    QSet<int> setsInPassword;
    for (int pos = 0; pos < 4; ++pos) {
      const int set = setIndexOf(sets, password[pos]);
      ASSERT_GE(set, 0);
      setsInPassword.insert(set);
      seenAt[set][pos] = true;
    }
    ASSERT_EQ(setsInPassword.size(), 4) << qPrintable(password);
  }
  for (int set = 0; set < 4; ++set) {
    for (int pos = 0; pos < 4; ++pos) EXPECT_TRUE(seenAt[set][pos]) << "set " << set << " never at " << pos;
  }
}

// Below one character per set nothing is guaranteed: a single character is drawn from all 88.
TEST(PasswordGeneratorTest, ShortPasswordsDrawFromTheWholeAlphabet) {
  QSet<QChar> seen;
  for (int round = 0; round < 3000; ++round) {
    const QString password = PasswordGenerator::generate(1, true, true, true);
    ASSERT_EQ(password.size(), 1);
    seen.insert(password[0]);
  }
  const QString alphabet = QString::fromLatin1(PasswordGenerator::kLowerCase) +
                           QString::fromLatin1(PasswordGenerator::kUpperCase) +
                           QString::fromLatin1(PasswordGenerator::kDigits) +
                           QString::fromLatin1(PasswordGenerator::kSymbols);
  ASSERT_EQ(alphabet.size(), 88);
  for (QChar c : alphabet) EXPECT_TRUE(seen.contains(c)) << "never drew " << c.toLatin1();
  EXPECT_EQ(seen.size(), 88);
}

}  // namespace
}  // namespace kv
