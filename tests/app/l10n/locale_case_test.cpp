/*
 * Checks that upper-casing follows the rules of the given language and not one general mapping.
 */
#include <gtest/gtest.h>

#include "app/l10n/locale_case.h"

namespace kv {
namespace {

TEST(UpperCaseForTest, FollowsTheCaseRulesOfTheLanguage) {
  // "Dil" gives "DİL" in Turkish but "DIL" in English. The result can be longer than the input, as
  // ß becomes SS, Greek capitals lose their accents, and text without case stays unchanged.
  const struct {
    const char* locale;
    QString text;
    QString expected;
  } cases[] = {
      {"tr", QStringLiteral("Dil"), QStringLiteral("DİL")},
      {"tr", QStringLiteral("Güvenlik"), QStringLiteral("GÜVENLİK")},
      {"tr", QStringLiteral("ılık"), QStringLiteral("ILIK")},
      {"en", QStringLiteral("Dil"), QStringLiteral("DIL")},
      {"de", QStringLiteral("Straße"), QStringLiteral("STRASSE")},
      {"ru", QStringLiteral("Язык"), QStringLiteral("ЯЗЫК")},
      {"el", QStringLiteral("Ρυθμίσεις"), QStringLiteral("ΡΥΘΜΙΣΕΙΣ")},
      {"ja", QStringLiteral("言語 and Wi-Fi"), QStringLiteral("言語 AND WI-FI")},
      {"tr", QString(), QString()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upperCaseFor(c.text, QString::fromLatin1(c.locale)), c.expected)
        << c.locale << " " << c.text.toStdString();
  }
}

}  // namespace
}  // namespace kv
