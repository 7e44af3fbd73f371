// The manage tags page follows the stored catalogue; its settings row opens it.
#include "app/features/tags/manage_tags_screen.h"

#include "app/features/tags/tag_editor_sheet.h"
#include "app/state/vault_filter_state.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "tests/app/tags/tag_screen_fixture.h"

#include <QPointer>

namespace kv::test {
namespace {

// The tests find widgets by object name. Rows are named after a tag's key, which is lower case
// here even where the tag was written "Work" or "Garden". Items and tags that the first list must
// show are stored before show() builds the page.
class ManageTagsScreenTest : public TagScreenTest {
 protected:
  // Returns once the loading widget is gone, which holds for a list and for a failed load alike,
  // so the failure test can use it too. A failed ASSERT here leaves only this helper; the calling
  // test runs on.
  void show() {
    screen = new ManageTagsScreen;
    window->push(screen);
    ASSERT_TRUE(waitFor([] { return find(QStringLiteral("manage_tags_loading")) == nullptr; }));
  }
  // The usage line of a tag's row.
  QString usage(const QString& key) {
    // A missing row or label comes back as a marker text, so the caller's comparison fails with
    // the reason in its message instead of on a null pointer.
    QWidget* row = find(QStringLiteral("manage_tag_") + key);
    if (!row) return QStringLiteral("<no row>");
    auto* label = row->findChild<QLabel*>(QStringLiteral("manage_tag_usage"));
    return label ? label->text() : QStringLiteral("<no usage>");
  }
  // Searches inside one card, so a row that landed in the other card counts as missing. Null can
  // also mean that the card itself is absent.
  QWidget* inCard(const char* card, const QString& key) {
    QWidget* box = find(QString::fromLatin1(card));
    return box ? box->findChild<QWidget*>(QStringLiteral("manage_tag_") + key) : nullptr;
  }

  ManageTagsScreen* screen = nullptr;
};

TEST_F(ManageTagsScreenTest, ListsDefaultAndOwnTagsWithTheirUsage) {
  await(tags->create(QStringLiteral("Garden"), 0xFF34C759));
  // Work is carried by a and b, so its count is 2; Boat only by a, so 1. Boat is never created in
  // the catalogue, unlike Garden, and that is what brings the longer usage line below.
  insertTagged(QStringLiteral("a"), {QStringLiteral("Work"), QStringLiteral("Boat")});
  insertTagged(QStringLiteral("b"), {QStringLiteral("Work"), QStringLiteral("Home")});
  // A tag carried only by an item in the trash is still in use.
  TrashService trash(*service);
  ASSERT_TRUE(await(trash.moveToTrash(QStringLiteral("a"))));
  show();

  for (const char* key : {"general", "personal", "work", "finance"}) {
    EXPECT_NE(inCard("manage_tags_default_card", QString::fromLatin1(key)), nullptr) << key;
  }
  EXPECT_EQ(usage(QStringLiteral("work")), QStringLiteral("Used in 2 items"));
  EXPECT_EQ(usage(QStringLiteral("finance")), QStringLiteral("Not used"));
  EXPECT_NE(inCard("manage_tags_custom_card", QStringLiteral("garden")), nullptr);
  EXPECT_EQ(usage(QStringLiteral("garden")), QStringLiteral("Not used"));
  EXPECT_EQ(usage(QStringLiteral("boat")),
            QStringLiteral("Used in 1 item · Added by an import or another device. Save it to choose its colour."));
  EXPECT_EQ(find(QStringLiteral("manage_tags_none")), nullptr);
  EXPECT_NE(find(QStringLiteral("manage_tags_add_bottom")), nullptr);
}

TEST_F(ManageTagsScreenTest, WithoutOwnTagsSaysSoAndDefaultRowsOpenNothing) {
  show();
  ASSERT_NE(find(QStringLiteral("manage_tags_none")), nullptr);
  EXPECT_EQ(labelText(QStringLiteral("manage_tags_none")),
            QStringLiteral("No tags of your own yet. Add one to sort your items your way."));
  // The next test finds the sheet straight after its click, without waiting, so looking at once is
  // enough here as well.
  click(QStringLiteral("manage_tag_work"));
  EXPECT_EQ(find(QStringLiteral("tag_editor_sheet")), nullptr);
}

TEST_F(ManageTagsScreenTest, ATagMadeOrDeletedInTheSheetShowsWithoutFurtherSteps) {
  show();
  click(QStringLiteral("manage_tags_add"));
  ASSERT_NE(find(QStringLiteral("tag_editor_sheet")), nullptr);
  type(find<QLineEdit>(QStringLiteral("tag_name_field")), QStringLiteral("Garden"));
  click(QStringLiteral("tag_save"));
  // The page is not shown again: the new row has to arrive through the page's own update after the
  // save.
  ASSERT_TRUE(waitFor([this] { return inCard("manage_tags_custom_card", QStringLiteral("garden")) != nullptr; }));

  click(QStringLiteral("manage_tag_garden"));
  ASSERT_NE(find(QStringLiteral("tag_editor_sheet")), nullptr);
  EXPECT_EQ(labelText(QStringLiteral("tag_editor_title")), QStringLiteral("Edit tag"));
  click(QStringLiteral("tag_delete"));
  // Deleting takes two clicks; the row goes only after this second one.
  click(QStringLiteral("tag_delete_confirm"));
  ASSERT_TRUE(waitFor([] { return find(QStringLiteral("manage_tag_garden")) == nullptr; }));
  EXPECT_NE(find(QStringLiteral("manage_tags_none")), nullptr);
}

TEST_F(ManageTagsScreenTest, ACatalogueThatFailsToLoadShowsTheFailureText) {
  // Built by the scope, so the scope's reset takes it away before the database goes.
  scope.override<VaultTagCatalogNotifier>(vaultTagCatalogProvider, [this](ProviderScope&) {
    // The fixture keeps ownership of the database service, so this pointer's deleter does nothing.
    return std::make_shared<VaultTagCatalogNotifier>(
        std::shared_ptr<DatabaseService>(service.get(), [](DatabaseService*) {}),
        std::make_shared<VaultRefreshNotifier>(),
        []() -> QCoro::Task<VaultTagCatalog> { throw std::runtime_error("unreadable"); });
  });
  show();
  ASSERT_NE(find(QStringLiteral("manage_tags_error")), nullptr);
  EXPECT_EQ(labelText(QStringLiteral("manage_tags_error")), QStringLiteral("The tag could not be saved. Try again."));
  EXPECT_EQ(find(QStringLiteral("manage_tags_default_card")), nullptr);
}

// The theme reaches every widget in one walk of the application's widgets; the list's old body, deleted inside
// that walk, was visited afterwards. The dark list comes on the next turn, with its rows.
TEST_F(ManageTagsScreenTest, ANewThemeReplacesTheListAfterTheApplicationsWalk) {
  AppTheme::installOnApplication(AppTheme::lightTheme());
  show();
  // QPointer turns null when the widget is destroyed, so the old body can be checked later without
  // touching freed memory.
  QPointer<QWidget> before = find(QStringLiteral("manage_tags_body"));
  ASSERT_FALSE(before.isNull());
  const QColor light = screen->palette().color(QPalette::Window);

  AppTheme::installOnApplication(AppTheme::darkTheme());
  EXPECT_FALSE(before.isNull()) << "the list went while the theme was still being applied";
  settle();
  EXPECT_TRUE(before.isNull()) << "the dark theme's list was not built";
  EXPECT_NE(find(QStringLiteral("manage_tags_body")), nullptr);
  EXPECT_NE(inCard("manage_tags_default_card", QStringLiteral("work")), nullptr);
  EXPECT_EQ(screen->palette().color(QPalette::Window), KvThemeBuildContext::kv(screen).background());
  // Guards against both themes sharing one background, which would let the check above pass
  // without a change.
  EXPECT_NE(screen->palette().color(QPalette::Window), light);
  // The theme belongs to the whole application, so the light one is put back for tests that run
  // later in this process.
  AppTheme::installOnApplication(AppTheme::lightTheme());
  settle();
}

TEST_F(ManageTagsScreenTest, TheSettingsRowPushesThePage) {
  auto* tile = new ManageTagsSettingsTile;
  window->push(tile);
  settle();
  ASSERT_NE(find(QStringLiteral("settings_manage_tags_tile")), nullptr);
  click(tile);
  // The tile and the page it opens make two; the window held one page before them.
  ASSERT_EQ(window->depth(), 3);
  EXPECT_NE(qobject_cast<ManageTagsScreen*>(window->currentPage()), nullptr);
  click(QStringLiteral("manage_tags_back"));
  EXPECT_EQ(window->currentPage(), tile);
}

}  // namespace
}  // namespace kv::test
