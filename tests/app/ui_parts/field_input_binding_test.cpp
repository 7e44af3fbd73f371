/*
 * Drives a QLineEdit with a FieldInputBinding attached and checks the text and caret that result.
 * Key events and insert() are reformatted according to the field's kind and language, whereas
 * setText() leaves the value as given. Kinds without a format get no binding, which attach()
 * reports as nullptr.
 */
#include "app/ui/parts/field_input_binding.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace kv {
namespace {

struct Keys {
  QString text;
  int caret;  // -1: leave the caret at the end
};

// One user session in a line edit: a starting value set by code, a caret, then typed keys.
struct EditCase {
  const char* name;
  FieldFormat kind;
  const char* language;
  Keys start;
  const char* typed;  // characters; "\b" is Backspace
  const char* expectedText;
  int expectedCaret;
};

// Sends one key at a time, so the binding reformats after each character and the next key meets
// the already formatted text and moved caret.
void typeInto(QLineEdit& edit, const char* typed) {
  for (const char* p = typed; *p; ++p) {
    if (*p == '\b') {
      QTest::keyClick(&edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(&edit, QString(QChar::fromLatin1(*p)));
    }
  }
}

TEST(FieldInputBinding, ReformatsTypingAndKeepsTheCaret) {
  // The caret keeps its place among the digits, not its column. Typing 9 after "12" makes
  // 129345678, regrouped as "1293 4567 8" with the caret at 3, behind the 9. Backspace at 5
  // removes just the blank; formatting puts it back, and the caret stays at 4, before it.
  const EditCase cases[] = {
      {"fifth digit at the end", FieldFormat::cardNumber, "en", {"1234", -1}, "5", "1234 5", 6},
      {"digit typed in the middle", FieldFormat::cardNumber, "en", {"1234 5678", 2}, "9", "1293 4567 8", 3},
      {"deleting the blank", FieldFormat::cardNumber, "en", {"1234 5678", 5}, "\b", "1234 5678", 4},
      {"expiry month padded", FieldFormat::cardExpiry, "en", {"", -1}, "13", "01/3", 4},
      {"german date", FieldFormat::date, "de", {"", -1}, "0503", "05.03", 5},
      {"letters leave a phone number", FieldFormat::phone, "en", {"+90 5", -1}, "x", "+90 5", 5},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new edit for each case, so no binding or text carries over.
    QLineEdit edit;
    ASSERT_NE(FieldInputBinding::attach(&edit, c.kind, QString::fromLatin1(c.language)), nullptr);
    edit.setText(c.start.text);
    EXPECT_EQ(edit.text(), c.start.text);  // values set by code are left alone
    edit.setCursorPosition(c.start.caret < 0 ? static_cast<int>(c.start.text.size()) : c.start.caret);
    typeInto(edit, c.typed);
    EXPECT_EQ(edit.text(), QString::fromLatin1(c.expectedText));
    EXPECT_EQ(edit.cursorPosition(), c.expectedCaret);
  }
}

TEST(FieldInputBinding, PasteFormatsWholeAndPutsTheCaretAtTheEnd) {
  QLineEdit edit;
  FieldInputBinding::attach(&edit, FieldFormat::cardNumber, QStringLiteral("en"));
  // All sixteen digits arrive in one edit, as in a paste. Three blanks are added between the
  // groups, so the end is at 16 + 3 = 19.
  edit.insert(QStringLiteral("4111111111111111"));
  EXPECT_EQ(edit.text(), QStringLiteral("4111 1111 1111 1111"));
  EXPECT_EQ(edit.cursorPosition(), 19);
}

TEST(FieldInputBinding, PassThroughKindsGetNoBinding) {
  for (FieldFormat kind : {FieldFormat::text, FieldFormat::password, FieldFormat::email, FieldFormat::country}) {
    QLineEdit edit;
    EXPECT_EQ(FieldInputBinding::attach(&edit, kind, QStringLiteral("en")), nullptr);
  }
}

}  // namespace
}  // namespace kv
