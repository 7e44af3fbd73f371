/*
 * Checks the link that bindTextModel sets up between a TextFieldModel and a Qt text input, in both
 * directions. Typing must reach the model in its formatted form, and text set on the model in code
 * must reach the input without moving the caret more than needed. The caret cases run on QLineEdit
 * and QPlainTextEdit alike, and need a platform that can activate windows.
 */
#include "app/features/editor/text_model_binding.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include "app/ui/parts/field_input_binding.h"
#include "app/features/editor/text_field_model.h"

namespace kv {
namespace {

TEST(TextModelBindingTest, FormattedTypingReachesTheModelAndStaysOnScreen) {
  const struct {
    const char* name;
    FieldFormat format;
    const char* typed;
    const char* shown;
  } cases[] = {
      {"card number", FieldFormat::cardNumber, "4111111111111111", "4111 1111 1111 1111"},
      {"iban", FieldFormat::iban, "de89370400440532013000", "DE89 3704 0044 0532 0130 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QLineEdit edit;
    TextFieldModel model;
    bindTextModel(&edit, &model);
    // The formatter joins after the model is bound, so its rewritten text has to pass through an
    // existing binding.
    ASSERT_NE(FieldInputBinding::attach(&edit, c.format, QStringLiteral("en")), nullptr);
    edit.show();
    edit.setFocus();
    QTest::keyClicks(&edit, QString::fromLatin1(c.typed));
    EXPECT_EQ(edit.text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(model.text(), QString::fromLatin1(c.shown));
  }
}

// A model changed in code (a pasted one-time-code link reduced to its secret) while the user edits the input.
TEST(TextModelBindingTest, TextSetInCodeKeepsTheCaretOfTheFocusedInput) {
  const struct {
    const char* name;
    QString before;
    int caret;
    QString after;
    // The old caret, cut to the new length: 26 becomes 2 for "AB", while 2 stays 2 in "abXYcd".
    int expected;
  } cases[] = {
      {"shorter: the caret stops at the end", QStringLiteral("otpauth://totp/x?secret=AB"), 26, QStringLiteral("AB"),
       2},
      {"longer: the caret stays", QStringLiteral("abcd"), 2, QStringLiteral("abXYcd"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QLineEdit edit;
      TextFieldModel model(c.before);
      bindTextModel(&edit, &model);
      edit.show();
      edit.activateWindow();
      // An input has keyboard focus only in an active window, so the caret rule would go untested
      // without this wait.
      ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
      edit.setFocus();
      edit.setCursorPosition(c.caret);
      model.setText(c.after);
      EXPECT_EQ(edit.text(), c.after);
      EXPECT_EQ(edit.cursorPosition(), c.expected);
    }
    {
      QPlainTextEdit edit;
      TextFieldModel model(c.before);
      bindTextModel(&edit, &model);
      edit.show();
      edit.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
      edit.setFocus();
      // textCursor() returns a copy, so the moved cursor must be set back on the widget.
      QTextCursor at = edit.textCursor();
      at.setPosition(c.caret);
      edit.setTextCursor(at);
      model.setText(c.after);
      EXPECT_EQ(edit.toPlainText(), c.after);
      EXPECT_EQ(edit.textCursor().position(), c.expected);
    }
  }
}

}  // namespace
}  // namespace kv
