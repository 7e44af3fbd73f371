/*
 * Holds lowerCased to the results of QString::toLower, over ASCII, other scripts, surrogate pairs
 * and a lone surrogate, and checks that its argument is left unchanged.
 */
#include "platform/core/lower_case.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(LowerCaseTest, GivesWhatQtGives) {
  const QString cases[] = {
      QString(),
      QStringLiteral("already lower, with digits 0123 and signs !~"),
      QStringLiteral("Harbor Bank"),
      QStringLiteral("@AZ[`az{"),  // the neighbours of both letter ranges
      QStringLiteral("MAIL.EXAMPLE.COM/LOGIN?USER=ME"),
      QString(QChar(0x7f)) + QStringLiteral("DEL"),
      QStringLiteral("\u00c4RGER \u00dcBER \u00d6L"),
      QStringLiteral("STRASSE \u00df \u0130STANBUL"),
      QStringLiteral("\u039f\u0394\u039f\u03a3 ASCII after"),
      QStringLiteral("ASCII before \U0001D400\U00010400 and after"),
      QString(QChar(0xd801)) + QStringLiteral("LONE SURROGATE"),
      QStringLiteral("A"),
      QStringLiteral("z"),
  };
  // The expected text is computed by Qt during the run, so the two stay comparable whatever
  // Unicode tables Qt carries.
  for (const QString& text : cases) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(lowerCased(text), text.toLower());
  }
}

// QString copies share one buffer until one is written to, so lowering in place without detaching
// would change both title and copy.
TEST(LowerCaseTest, LeavesASharedTextAsItWas) {
  const QString title = QStringLiteral("Shared Title");
  const QString copy = title;
  EXPECT_EQ(lowerCased(copy), QStringLiteral("shared title"));
  EXPECT_EQ(title, QStringLiteral("Shared Title"));
  EXPECT_EQ(copy, QStringLiteral("Shared Title"));
}

}  // namespace
}  // namespace kv
