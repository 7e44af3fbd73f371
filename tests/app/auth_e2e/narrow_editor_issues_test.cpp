// The narrow editor through the real start-up and app root: a save that validation refuses marks the field at
// fault with its message.
#include "tests/app/auth_e2e/app_run_fixture.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <initializer_list>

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
  // Clicks into the field and types, as the keyboard sends the keys; a character no key of the test's keyboard
  // gives comes as an input method's key event would carry it.
  void typeInto(const char* name, const QString& text) {
    ASSERT_NO_FATAL_FAILURE(tap(name));
    for (QChar c : text) {
      QWidget* focus = QApplication::focusWidget();
      if (c.unicode() < 0x80) {
        QTest::keyClick(focus, c.toLatin1());
        continue;
      }
      for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(focus, &key);
      }
    }
    settle();
  }
  // A new vault, its first-visit help sheet and the import offer after it gone, then the narrow editor of a new
  // item reached through `taps` from the add button.
  void openNewItem(std::initializer_list<const char*> taps) {
    createVault();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));
    for (const char* sheet : {"help_sheet_all_topics", "import_suggestion_sheet"}) {
      if (!untilShown(QString::fromLatin1(sheet))) continue;
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : slot.get(), Qt::Key_Escape);
      ASSERT_TRUE(untilGone(QString::fromLatin1(sheet))) << sheet;
    }
    ASSERT_NO_FATAL_FAILURE(tap("vault_add_button"));
    for (const char* name : taps) ASSERT_NO_FATAL_FAILURE(tap(name));
    ASSERT_TRUE(untilShown(QStringLiteral("add_item_screen")));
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
  ASSERT_NO_FATAL_FAILURE(openNewItem({"category_tile_identity"}));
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

// A direction override typed or pasted into the title or the user name shows as a mark, so it cannot turn what
// follows it around, while the form keeps the character for the save.
TEST_F(NarrowEditorIssuesTest, ADirectionOverrideInTheTitleOrUserNameShowsAsAMarkAndIsKept) {
  ASSERT_NO_FATAL_FAILURE(openNewItem({"category_tile_credential", "template_manual_entry"}));
  auto* editor = slot->findChild<AddItemScreen*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_NO_FATAL_FAILURE(typeInto("field-title", QStringLiteral("\u202EEvil")));
  ASSERT_NO_FATAL_FAILURE(typeInto("field-username", QStringLiteral("Evil \u202Egnp.exe")));
  const struct {
    const char* field;
    QString typed;
    QString kept;
  } cases[] = {
      {"field-title", QStringLiteral("\uFFFDEvil"), editor->form().titleController->text()},
      {"field-username", QStringLiteral("Evil \uFFFDgnp.exe"), editor->form().usernameController->text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto* field = slot->findChild<QLineEdit*>(QString::fromLatin1(c.field));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->displayText(), c.typed);
    EXPECT_EQ(c.kept, QString(c.typed).replace(QChar(0xFFFD), QChar(0x202E)));
  }
}

}  // namespace
}  // namespace kv::test
