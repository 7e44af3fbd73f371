/*
 * Checks the eight-character minimum for master passwords, the length, strength and base-word
 * rules for backup passwords, and the English text for the two backup problems. The first two
 * tests walk tables of hand-picked passwords, while the last hands problem values straight to the
 * text lookup without checking a password.
 */
#include "app/models/password_policy.h"

#include <gtest/gtest.h>

#include <QString>

#include "app/l10n/app_localizations.h"

namespace kv {
namespace {

TEST(MasterPasswordPolicyTest, CountsCodePoints) {
  struct Case {
    QString password;
    bool longEnough;
  };
  // The seven emoji tell the two ways of counting apart: each is a surrogate pair, so counting
  // QString units would give 14 and wrongly pass a limit of eight.
  const Case cases[] = {
      {QStringLiteral("abcdefg"), false},
      {QStringLiteral("abcdefgh"), true},
      {QStringLiteral("😀😁😂🤣😃😄😅"), false},  // 14 UTF-16 units, 7 code points
      {QStringLiteral("😀😁😂🤣😃😄😅😆"), true},
      {QString(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.toStdString());
    EXPECT_EQ(MasterPasswordPolicy::isLongEnough(c.password), c.longEnough);
  }
}

TEST(BackupPasswordPolicyTest, ChecksLengthStrengthAndBaseWords) {
  using P = BackupPasswordProblem;
  struct Case {
    const char* what;
    QString password;
    std::optional<P> expected;
  };
  // Outer whitespace goes before counting, so the padded row still has 11 characters. The
  // base-word rows compare letters only: "Pass#93word!7" leaves "Password" and is weak, while
  // "P4ss#W0rd!92" leaves "PssWrd" and passes. The whole remainder must match, so one added x is
  // enough to be accepted.
  const Case cases[] = {
      {"eleven characters, strong otherwise", QStringLiteral("Hx#b7wtrq4z"), P::tooShort},
      {"surrounding spaces do not count", QStringLiteral("   Hx#b7wtrq4z  "), P::tooShort},
      {"twelve lower-case letters rate fair", QStringLiteral("hxmbpwtrqkzv"), std::nullopt},
      {"twelve lower-case letters with a run", QStringLiteral("hxmbabcdeqkz"), P::weak},
      {"one letter twelve times", QStringLiteral("aaaaaaaaaaaa"), P::weak},
      {"strong", QStringLiteral("Hxmb7wtrq4zv"), std::nullopt},
      {"strong, trimmed", QStringLiteral("  Hxmb7wtrq4zv\t"), std::nullopt},
      {"digits in place of letters", QStringLiteral("P4ss#W0rd!92"), std::nullopt},
      {"letters spell password", QStringLiteral("Pass#93word!7"), P::weak},
      {"letters spell monkey", QStringLiteral("19MON#key$42"), P::weak},
      {"Turkish base word", QStringLiteral("Şif7#re!2024"), P::weak},
      {"base word plus one letter", QStringLiteral("Pass#93wordx!7"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BackupPasswordPolicy::check(c.password), c.expected);
  }
}

TEST(BackupPasswordPolicyTest, ProblemTextsComeFromTheCatalogue) {
  const AppLocalizations& en = englishAppLocalizations();
  EXPECT_EQ(backupPasswordProblemText(BackupPasswordProblem::tooShort, en),
            QStringLiteral("Use at least 12 characters."));
  EXPECT_EQ(backupPasswordProblemText(BackupPasswordProblem::weak, en),
            QStringLiteral("This password is too easy to guess. Mix words, numbers and symbols, or make it longer."));
  // No problem gives no text at all, not an empty string.
  EXPECT_EQ(backupPasswordProblemText(std::nullopt, en), std::nullopt);
}

}  // namespace
}  // namespace kv
