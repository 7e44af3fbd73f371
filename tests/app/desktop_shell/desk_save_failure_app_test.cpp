// A save that cannot reach the vault's database file ends, says so and leaves the editor with what was typed.

#include "tests/app/desktop_shell/desk_pane_app_fixture.h"

#include "app/services/app_data_location.h"
#include "app/ui/parts/toast.h"

namespace kv::test {
namespace {

class DeskSaveFailureAppTest : public DeskPaneAppTest {};

// The database file deleted under the running program: Ctrl S of a new item and of an edit shows that the item
// could not be saved, the editor stays open with the typed values, and nothing claims it was stored.
TEST_F(DeskSaveFailureAppTest, ASaveWhileTheDatabaseFileIsGoneSaysItFailedAndKeepsTheText) {
  storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("pw"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")).has_value(); }));
  const QString path =
      QDir(AppDataLocation::supportDirectory()).filePath(DatabaseService::kDatabaseFileName);
  ASSERT_TRUE(QFile::remove(path));

  struct Case {
    const char* name;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"a new item",
       [&] {
         chord(Qt::Key_N);
         ASSERT_TRUE(until([&] { return pickerShown(); }));
         clickNamed(QStringLiteral("desk_new_type_credential"));
         ASSERT_TRUE(until([&] { return editor() != nullptr; }));
         typeInto(QStringLiteral("desk_edit_field_title"), QStringLiteral("Router"));
         typeInto(QStringLiteral("desk_edit_field_password"), QStringLiteral("Lantern-Quartz-58"));
       }},
      {"an edit", [&] { ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("mail"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.open());
    typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("admin@router"));
    TovikToast::dismiss();
    chord(Qt::Key_S);
    EXPECT_TRUE(until([&] {
      return TovikToast::current() && TovikToast::current()->message() == englishAppLocalizations().ui2ItemSaveFailed();
    })) << "no word of the failed save";
    ASSERT_TRUE(until([&] { return editor() != nullptr && !editor()->form().isSaving; })) << "the save never ended";
    EXPECT_EQ(textOf(QStringLiteral("desk_edit_field_username")), QStringLiteral("admin@router"));
    // The editor is left as it was: the guard keeps the edit.
    chord(Qt::Key_Escape, Qt::NoModifier);
    if (shown(QStringLiteral("desk_discard_dialog"))) clickNamed(QStringLiteral("desk_discard_confirm"));
    ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  }
  EXPECT_FALSE(QFileInfo::exists(path)) << "a new database was made under the lost file's name";
}

}  // namespace
}  // namespace kv::test
