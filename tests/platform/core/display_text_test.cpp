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
    EXPECT_EQ(userTextForOwnParagraph(c.stored), c.shown);
    EXPECT_EQ(userTextForDisplay(c.stored), kOpen + c.shown + kClose);
  }
}

// An edited field gives each of its marks back the character it stood for, in order.
TEST(DisplayTextTest, MarksTakeBackTheControlsTheyStoodFor) {
  const struct {
    const char* name;
    QString shown;
    QString original;
    QString expected;
  } cases[] = {
      {"unchanged", QStringLiteral("Evil \uFFFDgnp.exe"), QStringLiteral("Evil \u202Egnp.exe"),
       QStringLiteral("Evil \u202Egnp.exe")},
      {"typed after the mark", QStringLiteral("\uFFFDEvilX"), QStringLiteral("\u202EEvil"),
       QStringLiteral("\u202EEvilX")},
      {"two controls keep their order", QStringLiteral("a\uFFFDb\uFFFDc"), QStringLiteral("a\u2067b\u2069c"),
       QStringLiteral("a\u2067b\u2069c")},
      {"a mark of the original stays a mark", QStringLiteral("\uFFFD-\uFFFD"), QStringLiteral("\uFFFD-\u202D"),
       QStringLiteral("\uFFFD-\u202D")},
      {"a mark too many stays a mark", QStringLiteral("\uFFFD\uFFFD"), QStringLiteral("\u202E"),
       QStringLiteral("\u202E\uFFFD")},
      {"no mark left", QStringLiteral("plain"), QStringLiteral("\u202Eplain"), QStringLiteral("plain")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withDirectionControlsRestored(c.shown, c.original), c.expected);
  }
}

// In a right-to-left text each Latin run, with the marks inside it, the digits joined to it and the Latin words that
// follow it across blanks, stands in a left-to-right isolate; a bracket stays outside, where it pairs; a text without
// right-to-left letters stays as it is.
TEST(DisplayTextTest, LatinRunsOfARightToLeftTextAreIsolated) {
  const QString lri(QChar(0x2066));
  const QString pdi(QChar(0x2069));
  const struct {
    const char* name;
    QString text;
    QString expected;
  } cases[] = {
      {"a link at the end", QString::fromUtf8("رابط otpauth://"), QString::fromUtf8("رابط ") + lri + "otpauth://" + pdi},
      {"a key name joined to a letter", QString::fromUtf8("اضغط Ctrl+K، وCtrl+E"),
       QString::fromUtf8("اضغط ") + lri + "Ctrl+K" + pdi + QString::fromUtf8("، و") + lri + "Ctrl+E" + pdi},
      {"a sentence's full stop stays outside", QString::fromUtf8("اضغط Ctrl+E."),
       QString::fromUtf8("اضغط ") + lri + "Ctrl+E" + pdi + "."},
      {"a run at the start", QString::fromUtf8("Base32 کلید"), lri + "Base32" + pdi + QString::fromUtf8(" کلید")},
      {"brackets stay outside", QString::fromUtf8("آيبان (IBAN)"), QString::fromUtf8("آيبان (") + lri + "IBAN" + pdi + ")"},
      {"digits joined to letters", QString::fromUtf8("رموز 2FA و1Password"),
       QString::fromUtf8("رموز ") + lri + "2FA" + pdi + QString::fromUtf8(" و") + lri + "1Password" + pdi},
      {"a name of two words", QString::fromUtf8("تستخدم Google Drive أو OneDrive"),
       QString::fromUtf8("تستخدم ") + lri + "Google Drive" + pdi + QString::fromUtf8(" أو ") + lri + "OneDrive" + pdi},
      {"a number after a name, the full stop outside", QString::fromUtf8("شريحة TPM 2.0."),
       QString::fromUtf8("شريحة ") + lri + "TPM 2.0" + pdi + "."},
      {"a comma between names ends the run", QString::fromUtf8("Face ID، Touch ID یا"),
       lri + "Face ID" + pdi + QString::fromUtf8("، ") + lri + "Touch ID" + pdi + QString::fromUtf8(" یا")},
      {"digits alone stay", QString::fromUtf8("بعد 30 يومًا"), QString::fromUtf8("بعد 30 يومًا")},
      {"no right-to-left letter", QStringLiteral("Base32 key or otpauth:// link"),
       QStringLiteral("Base32 key or otpauth:// link")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withLatinRunsIsolated(c.text), c.expected);
  }
}

TEST(DisplayTextTest, AnEmptyTextStaysEmpty) {
  EXPECT_TRUE(userTextForDisplay(QString()).isEmpty());
  EXPECT_TRUE(isolated(QString()).isEmpty());
}

}  // namespace
}  // namespace kv
