#include "platform/core/display_text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

const QString kMark{QChar(kDirectionControlMark)};
const QString kOpen{QChar(0x2068)};
const QString kClose{QChar(0x2069)};

TEST(DisplayTextTest, DirectionControlsShowAsMarksAndTheTextIsIsolated) {
  struct Case {
    QString stored;
    QString shown;  // before the isolate
  };
  const Case cases[] = {
      {QStringLiteral("Harbor Bank"), QStringLiteral("Harbor Bank")},
      {QStringLiteral("\u202EEvil"), kMark + QStringLiteral("Evil")},
      {QStringLiteral("Evil \u202Egnp.exe"), QStringLiteral("Evil ") + kMark + QStringLiteral("gnp.exe")},
      // Every embedding, override and isolate control, and the neighbours just outside both ranges.
      {QStringLiteral("\u2029\u202A\u202B\u202C\u202D\u202E\u202F"),
       QStringLiteral("\u2029") + kMark + kMark + kMark + kMark + kMark + QStringLiteral("\u202F")},
      {QStringLiteral("\u2065\u2066\u2067\u2068\u2069\u206A"),
       QStringLiteral("\u2065") + kMark + kMark + kMark + kMark + QStringLiteral("\u206A")},
      // Marks change no order beyond their neighbours and are part of right-to-left writing.
      {QStringLiteral("\u05E9\u05DC\u05D5\u05DD\u200F 1\u200E\u061C"), QStringLiteral("\u05E9\u05DC\u05D5\u05DD\u200F 1\u200E\u061C")},
      {QStringLiteral("\U0001F512 Lock\u202B"), QStringLiteral("\U0001F512 Lock") + kMark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    EXPECT_EQ(withVisibleDirectionControls(c.stored), c.shown);
    EXPECT_EQ(userTextForDisplay(c.stored), kOpen + c.shown + kClose);
  }
}

TEST(DisplayTextTest, AnEmptyTextStaysEmpty) {
  EXPECT_TRUE(userTextForDisplay(QString()).isEmpty());
  EXPECT_TRUE(isolated(QString()).isEmpty());
}

}  // namespace
}  // namespace kv
