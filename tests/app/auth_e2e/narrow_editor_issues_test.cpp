// The narrow editor through the real start-up and app root: a save that validation refuses marks the field at
// fault with its message.
#include "tests/app/auth_e2e/app_run_fixture.h"

#include <QLabel>
#include <QLineEdit>

#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_screen.h"
#include "app/ui/parts/field_parts.h"

namespace kv::test {
namespace {

class NarrowEditorIssuesTest : public AppRunTest {
 protected:
  void tap(const char* name) {
    ASSERT_TRUE(untilShown(QString::fromLatin1(name))) << name;
    AppRunTest::tap(shown(QString::fromLatin1(name)));
  }
  // Clicks into the field and types, as the keyboard sends the keys.
  void typeInto(const char* name, const QString& text) {
    ASSERT_NO_FATAL_FAILURE(tap(name));
    QTest::keyClicks(QApplication::focusWidget(), text);
    settle();
  }
  // The messages of the issue lines shown under the editor's fields.
  QStringList shownIssues() const {
    QStringList out;
    for (FieldIssueLine* line : slot->findChildren<FieldIssueLine*>()) {
      if (line->isVisible() && line->issue()) out << line->messageLabel()->text();
    }
    return out;
  }
};

TEST_F(NarrowEditorIssuesTest, AnImpossibleDateMarksItsFieldWhenTheSaveIsRefused) {
  createVault();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));
  // The first visit's help sheet, then the import offer that follows it.
  for (const char* sheet : {"help_sheet_all_topics", "import_suggestion_sheet"}) {
    if (!untilShown(QString::fromLatin1(sheet))) continue;
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : slot.get(), Qt::Key_Escape);
    ASSERT_TRUE(untilGone(QString::fromLatin1(sheet))) << sheet;
  }
  ASSERT_NO_FATAL_FAILURE(tap("vault_add_button"));
  ASSERT_NO_FATAL_FAILURE(tap("category_tile_identity"));
  ASSERT_TRUE(untilShown(QStringLiteral("add_item_screen")));
  auto* editor = slot->findChild<AddItemScreen*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_NO_FATAL_FAILURE(typeInto("field-title", QStringLiteral("Me")));
  ASSERT_NO_FATAL_FAILURE(typeInto("field-dateOfBirth", QStringLiteral("31/13/2020")));
  ASSERT_TRUE(shownIssues().isEmpty()) << "marked while still typing";
  ASSERT_NO_FATAL_FAILURE(tap("add_item_save"));
  ASSERT_TRUE(until([&] { return !shownIssues().isEmpty(); })) << "no field marked";
  EXPECT_EQ(shownIssues().size(), 1) << shownIssues().join(QStringLiteral(" | ")).toStdString();
  // The mark sits under the date of birth.
  auto* field = slot->findChild<QLineEdit*>(QStringLiteral("field-dateOfBirth"));
  ASSERT_NE(field, nullptr);
  bool underTheField = false;
  for (FieldIssueLine* line : slot->findChildren<FieldIssueLine*>()) {
    if (line->isVisible() && line->issue() && line->parentWidget() &&
        line->parentWidget()->isAncestorOf(field)) {
      underTheField = true;
    }
  }
  EXPECT_TRUE(underTheField);
  EXPECT_NE(shown(QStringLiteral("add_item_screen")), nullptr) << "saved an impossible date";
}

}  // namespace
}  // namespace kv::test
