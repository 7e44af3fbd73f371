// The editor's sheets and dialogs as a new user meets them, through the real app root with mouse and key
// events: dialogs readable in both themes, a new tag selected at once, Escape closing only what is on top, and
// the focus coming back to the control that opened a dialog.

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QScrollArea>
#include <QToolButton>

#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_screen.h"
#include "app/features/tags/tag_widgets.h"
#include "app/models/vault_tags.h"
#include "app/state/appearance_settings.h"
#include "app/ui/parts/contrast.h"
#include "app/ui/theme/app_theme.h"
#include "platform/ui/modal_route.h"
#include "tests/app/auth_e2e/app_run_fixture.h"

namespace kv {
namespace {

using test::await;

class EditorDialogsTest : public test::AppRunTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    offerQuickAccess();
  }

  using AppRunTest::tap;
  void tap(const char* name) {
    ASSERT_TRUE(untilShown(QString::fromLatin1(name))) << name;
    tap(shown(QString::fromLatin1(name)));
  }
  // A key as the keyboard sends it: to whatever holds the focus.
  void key(Qt::Key k) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target != nullptr ? target : slot.get(), k);
    settle();
  }
  QList<ui::ModalRoute*> routes() const {
    QList<ui::ModalRoute*> open;
    for (auto* route : slot->findChildren<ui::ModalRoute*>()) {
      if (route->isVisible()) open << route;
    }
    return open;
  }

  // A new vault in the theme under test, then a new note with a title typed into it.
  void openEditorWithChanges() {
    createVault();
    ASSERT_FALSE(HasFatalFailure());
    await(scope->read(themeProvider).setTheme(GetParam() ? ThemeMode::dark : ThemeMode::light));
    ASSERT_TRUE(until([&] { return qApp->property(AppTheme::kDarkProperty).toBool() == GetParam(); }));
    ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));
    // The first visit's help sheet, and the import offer that follows it.
    for (const char* sheet : {"help_sheet_all_topics", "import_suggestion_sheet"}) {
      if (!untilShown(QString::fromLatin1(sheet))) continue;
      key(Qt::Key_Escape);
      ASSERT_TRUE(untilGone(QString::fromLatin1(sheet))) << sheet;
    }
    tap("vault_add_button");
    tap("category_tile_secureNote");
    ASSERT_TRUE(untilShown(QStringLiteral("add_item_screen")));
    tap("field-title");
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Door codes"));
    settle();
    editor = slot->findChild<AddItemScreen*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(until([&] { return editor->hasUnsavedChanges(); }));
  }

  // The editor's "+ New tag", with the sheet's name field taking the keys.
  void openNewTagSheet() {
    tap("tag_chip_new");
    ASSERT_TRUE(untilShown(QStringLiteral("tag_name_field")));
    ASSERT_TRUE(until([&] { return QApplication::focusWidget() == shown(QStringLiteral("tag_name_field")); }));
  }

  // The contrast of a text as drawn: its strongest pixel against the colour most of its box is painted in.
  static double drawnContrast(QWidget* text) {
    const QImage image = text->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
      if (it.value() > most) {
        most = it.value();
        ground = it.key();
      }
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) best = std::max(best, kvContrastRatio(it.key(), ground));
    return best;
  }
  // A label of a dialog or sheet grabbed over the panel it sits on.
  static double contrastOnPanel(QLabel* label) {
    ui::ModalRoute* route = ui::ModalRoute::of(label);
    if (route == nullptr || route->panel() == nullptr) return 0;
    const QRect box(label->mapTo(route->panel(), QPoint(0, 0)), label->size());
    QLabel probe;
    const QImage panel = route->panel()->grab(box).toImage();
    probe.setPixmap(QPixmap::fromImage(panel));
    probe.resize(panel.size());
    return drawnContrast(&probe);
  }

  AddItemScreen* editor = nullptr;
};

TEST_P(EditorDialogsTest, TheDiscardDialogAndTheNewTagSheetAreReadableInTheTheme) {
  openEditorWithChanges();
  ASSERT_FALSE(HasFatalFailure());
  tap("add_item_back");
  ASSERT_TRUE(untilShown(QStringLiteral("tablet_discard_dialog")));
  auto* title = qobject_cast<QLabel*>(shown(QStringLiteral("tablet_discard_title")));
  ASSERT_NE(title, nullptr);
  QLabel* body = nullptr;
  for (QLabel* label : shown(QStringLiteral("tablet_discard_dialog"))->findChildren<QLabel*>()) {
    if (label->text() == en().deskDiscardBody()) body = label;
  }
  ASSERT_NE(body, nullptr);
  EXPECT_GE(contrastOnPanel(title), 4.5);
  EXPECT_GE(contrastOnPanel(body), 4.5);
  tap("tablet_discard_cancel");
  ASSERT_TRUE(untilGone(QStringLiteral("tablet_discard_dialog")));

  tap("tag_chip_new");
  ASSERT_TRUE(untilShown(QStringLiteral("tag_editor_sheet")));
  auto* sheetTitle = qobject_cast<QLabel*>(shown(QStringLiteral("tag_editor_title")));
  ASSERT_NE(sheetTitle, nullptr);
  EXPECT_GE(contrastOnPanel(sheetTitle), 4.5);
}

TEST_P(EditorDialogsTest, ATagMadeInTheEditorIsShownAndSelectedAtOnce) {
  openEditorWithChanges();
  ASSERT_FALSE(HasFatalFailure());
  openNewTagSheet();
  ASSERT_FALSE(HasFatalFailure());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Travel"));
  key(Qt::Key_Return);
  ASSERT_TRUE(untilGone(QStringLiteral("tag_editor_sheet")));
  const QString chip = QStringLiteral("tag_chip_") + VaultTagNames::keyOf(QStringLiteral("Travel"));
  ASSERT_TRUE(untilShown(chip));
  auto* made = qobject_cast<TagChip*>(shown(chip));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->selected());
  EXPECT_TRUE(editor->form().selectedTags.contains(QStringLiteral("Travel")));
  // A tap takes it off again, as with any other tag.
  tap(made);
  ASSERT_TRUE(until([&] { return !editor->form().selectedTags.contains(QStringLiteral("Travel")); }));
}

TEST_P(EditorDialogsTest, EscapeClosesOnlyWhatIsOnTop) {
  openEditorWithChanges();
  ASSERT_FALSE(HasFatalFailure());
  openNewTagSheet();
  ASSERT_FALSE(HasFatalFailure());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Tra"));
  key(Qt::Key_Escape);
  EXPECT_TRUE(untilGone(QStringLiteral("tag_editor_sheet")));
  EXPECT_EQ(shown(QStringLiteral("tablet_discard_dialog")), nullptr);
  EXPECT_NE(shown(QStringLiteral("add_item_screen")), nullptr);
  EXPECT_TRUE(routes().isEmpty());

  // With the sheet gone, the editor is on top: Escape asks about the changes, and a second one closes the
  // question and leaves the editor open.
  key(Qt::Key_Escape);
  ASSERT_TRUE(untilShown(QStringLiteral("tablet_discard_dialog")));
  EXPECT_EQ(routes().size(), 1);
  key(Qt::Key_Escape);
  EXPECT_TRUE(untilGone(QStringLiteral("tablet_discard_dialog")));
  EXPECT_NE(shown(QStringLiteral("add_item_screen")), nullptr);
}

TEST_P(EditorDialogsTest, FocusReturnsToTheControlThatOpenedADialog) {
  openEditorWithChanges();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* opener;
    const char* shows;
    const char* closeWith;  // a button of the dialog, or null for Escape
  };
  const Case cases[] = {{"add_item_back", "tablet_discard_dialog", "tablet_discard_cancel"},
                        {"add_item_back", "tablet_discard_dialog", nullptr},
                        {"tag_chip_new", "tag_editor_sheet", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opener) + " / " + (c.closeWith ? c.closeWith : "Escape"));
    tap(c.opener);
    ASSERT_TRUE(untilShown(QString::fromLatin1(c.shows)));
    if (c.closeWith != nullptr) {
      tap(c.closeWith);
    } else {
      key(Qt::Key_Escape);
    }
    ASSERT_TRUE(untilGone(QString::fromLatin1(c.shows)));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName().toStdString(), c.opener);
    EXPECT_TRUE(focus->isVisible());
  }
}

// Settings draws its section anew once a choice is saved: the focus follows the row that opened the dialog
// into the new section, rather than falling to the last link of the page.
TEST_P(EditorDialogsTest, FocusReturnsToTheSettingsRowThatOpenedADialog) {
  openEditorWithChanges();
  ASSERT_FALSE(HasFatalFailure());
  tap("add_item_back");
  tap("tablet_discard_confirm");
  ASSERT_TRUE(untilGone(QStringLiteral("add_item_screen")));
  tap("home_tab_settings");
  struct Case {
    const char* row;
    const char* closeWith;  // a button of the dialog, or null for Escape
  };
  const Case cases[] = {{"settings_auto_lock_tile", "settings_auto_lock_option_15"},
                        {"settings_auto_lock_tile", nullptr},
                        {"settings_quick_access_change", "quick_access_recorder_cancel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " / " + (c.closeWith ? c.closeWith : "Escape"));
    tap(c.row);
    ASSERT_EQ(routes().size(), 1);
    if (c.closeWith != nullptr) {
      tap(c.closeWith);
    } else {
      key(Qt::Key_Escape);
    }
    ASSERT_TRUE(until([&] { return routes().isEmpty(); }));
    settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName().toStdString(), c.row);
    EXPECT_TRUE(focus->isVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, EditorDialogsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace kv
