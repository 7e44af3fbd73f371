#include "app/features/editor/text_model_binding.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "app/core/ui/field_input_binding.h"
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
    ASSERT_NE(FieldInputBinding::attach(&edit, c.format, QStringLiteral("en")), nullptr);
    edit.show();
    edit.setFocus();
    QTest::keyClicks(&edit, QString::fromLatin1(c.typed));
    EXPECT_EQ(edit.text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(model.text(), QString::fromLatin1(c.shown));
  }
}

}  // namespace
}  // namespace kv
