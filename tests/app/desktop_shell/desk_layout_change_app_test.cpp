// An open edit across changes of the window's layout, through the real app root: the wide pane's inline editor
// and the narrow editor hand one edit to each other, so one editor of the item lives at a time and what was typed
// is saved once. Also the editors' keyboard order and where the keyboard goes when a row or a tag goes.
#include "tests/app/desktop_shell/desk_pane_app_fixture.h"

#include <QAbstractScrollArea>
#include <QListView>

#include "app/features/editor/add_item_screen.h"
#include "app/features/tags/tag_widgets.h"
#include "app/features/vault/vault_item_card.h"
#include "app/models/vault_tags.h"

namespace kv::test {
namespace {

constexpr int kNarrow = 600;
constexpr int kWide = 1280;

class DeskLayoutChangeAppTest : public DeskPaneAppTest {
 protected:
  void SetUp() override {
    DeskPaneAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(storeAndSelectLogin(QStringLiteral("home"), QStringLiteral("Home WiFi"), QStringLiteral("me")));
  }

  bool wide() const { return slot->width() >= kWide; }
  void toWidth(int width) {
    widen(width);
    // The narrow list's first visit shows its help sheet once.
    if (width < kWide && shown(QStringLiteral("help_sheet_all_topics"))) press(Qt::Key_Escape);
    settle();
  }

  QList<AddItemScreen*> narrowEditors() const { return slot->findChildren<AddItemScreen*>(); }
  QList<DeskItemEditor*> wideEditors() const { return slot->findChildren<DeskItemEditor*>(); }
  QWidget* userField() const {
    return shown(wide() ? QStringLiteral("desk_edit_field_username") : QStringLiteral("field-username"));
  }
  // The one editor of the item there is, as the layout shows it, with the user name it holds.
  ::testing::AssertionResult oneEditorHolding(const QString& expected) const {
    const qsizetype editors = narrowEditors().size() + wideEditors().size();
    if (editors != 1) return ::testing::AssertionFailure() << editors << " editors live";
    if (wide() != (wideEditors().size() == 1)) return ::testing::AssertionFailure() << "the other layout's editor lives";
    auto* line = qobject_cast<QLineEdit*>(userField());
    if (!line) return ::testing::AssertionFailure() << "no user name field shown";
    if (line->text() != expected) return ::testing::AssertionFailure() << "it shows " << line->text().toStdString();
    return ::testing::AssertionSuccess();
  }
  bool unsavedInShownEditor() const {
    if (wide()) return !wideEditors().isEmpty() && wideEditors().first()->dirty();
    return !narrowEditors().isEmpty() && narrowEditors().first()->hasUnsavedChanges();
  }

  // The item's card in the narrow list, clicked.
  void openInNarrowList(const QString& id) {
    QListView* list = vault()->listView();
    int row = -1;
    ASSERT_TRUE(until([&] {
      for (int i = 0; i < vault()->model()->rowCount(); ++i) {
        if (const VaultListModel::Row* r = vault()->model()->rowAt(i); r && r->item.id == id) row = i;
      }
      return row >= 0;
    }));
    const QPoint at = list->visualRect(vault()->model()->index(row, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(until([&] { return !narrowEditors().isEmpty() && !narrowEditors().first()->form().isLoadingPayload; }));
    settle();
  }
  void openEditor() {
    if (wide()) {
      ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("home")));
    } else {
      ASSERT_NO_FATAL_FAILURE(openInNarrowList(QStringLiteral("home")));
    }
  }
  // Appends to the user name by the keyboard, at the end of what the field holds.
  void typeAtEnd(const QString& text) {
    QWidget* field = userField();
    ASSERT_NE(field, nullptr);
    clickOn(field);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClicks(QApplication::focusWidget(), text);
    settle();
  }
  void save() {
    if (wide()) {
      chord(Qt::Key_S);
    } else {
      clickNamed(QStringLiteral("add_item_save"));
    }
    settle();
  }
  std::int64_t storedUpdatedAt() {
    const VaultRow row = await(WindowsDatabaseService::_instance().readVaultRow(QStringLiteral("home")));
    return row.item ? row.item->updatedAt : 0;
  }
};

// Steps: "edit" opens the item's editor in the layout shown, "+text" types at the end of the user name,
// "narrow" and "wide" change the window, "save" saves in the editor shown, "clean" says the editor shown counts
// as unchanged.
struct LayoutWalk {
  const char* name;
  int startWidth;
  std::vector<std::string> steps;
  const char* stored;
};

class EditAcrossLayouts : public DeskLayoutChangeAppTest, public ::testing::WithParamInterface<LayoutWalk> {};

TEST_P(EditAcrossLayouts, TheTypedValueCrossesWholeAndIsSavedOnce) {
  const LayoutWalk& walk = GetParam();
  ASSERT_NO_FATAL_FAILURE(toWidth(walk.startWidth));
  QString holding = QStringLiteral("me");
  bool open = false;
  bool saved = false;
  std::int64_t savedAt = 0;
  for (const std::string& step : walk.steps) {
    SCOPED_TRACE(step);
    if (step == "edit") {
      ASSERT_NO_FATAL_FAILURE(openEditor());
      open = true;
    } else if (step[0] == '+') {
      ASSERT_NO_FATAL_FAILURE(typeAtEnd(QString::fromStdString(step.substr(1))));
      holding += QString::fromStdString(step.substr(1));
    } else if (step == "narrow" || step == "wide") {
      ASSERT_NO_FATAL_FAILURE(toWidth(step == "wide" ? kWide : kNarrow));
      if (open) {
        ASSERT_TRUE(oneEditorHolding(holding));
      } else {
        // Nothing was left open: no editor comes back, hidden or shown.
        EXPECT_TRUE(narrowEditors().isEmpty());
        EXPECT_TRUE(wideEditors().isEmpty());
      }
    } else if (step == "save") {
      const bool hadEditor = open;
      ASSERT_NO_FATAL_FAILURE(save());
      if (hadEditor) {
        ASSERT_TRUE(until([&] { return narrowEditors().isEmpty() && wideEditors().isEmpty(); }));
        saved = true;
        savedAt = storedUpdatedAt();
        open = false;
      } else {
        // With no editor open the chord writes nothing.
        EXPECT_EQ(storedUpdatedAt(), savedAt);
      }
    } else if (step == "clean") {
      EXPECT_FALSE(unsavedInShownEditor());
    }
  }
  ASSERT_TRUE(saved);
  EXPECT_EQ(text(storedPayload(QStringLiteral("home")), "username"), walk.stored);
  EXPECT_EQ(storedUpdatedAt(), savedAt) << "written again after the save";
}

INSTANTIATE_TEST_SUITE_P(
    Walks, EditAcrossLayouts,
    ::testing::Values(
        LayoutWalk{"WideNarrowWide", kWide, {"edit", "+-a", "narrow", "+-b", "wide", "save", "save"}, "me-a-b"},
        LayoutWalk{"NarrowWideNarrow", kNarrow, {"edit", "+-a", "wide", "+-b", "narrow", "save", "wide", "save"},
                   "me-a-b"},
        LayoutWalk{"SavedNarrowAfterWide", kWide, {"edit", "+-a", "narrow", "save", "wide", "save"}, "me-a"},
        LayoutWalk{"SavedWideAfterNarrow", kNarrow, {"edit", "+-a", "wide", "save", "narrow", "wide", "save"}, "me-a"},
        LayoutWalk{"UntouchedStaysUnchanged", kWide, {"edit", "clean", "narrow", "clean", "wide", "clean", "+-c", "save"},
                   "me-c"}),
    [](const ::testing::TestParamInfo<LayoutWalk>& info) { return std::string(info.param.name); });

// A new item's editor crosses the layouts too, and its save makes one item.
TEST_F(DeskLayoutChangeAppTest, ANewItemCrossesBothWaysAndIsSavedOnce) {
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  typeInto(QStringLiteral("desk_edit_field_title"), QStringLiteral("Fresh"));
  typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("ann"));
  typeInto(QStringLiteral("desk_edit_field_password"), QStringLiteral("pw-fresh"));
  ASSERT_NO_FATAL_FAILURE(toWidth(kNarrow));
  ASSERT_TRUE(wideEditors().isEmpty());
  ASSERT_EQ(narrowEditors().size(), 1);
  EXPECT_FALSE(narrowEditors().first()->isEditMode());
  EXPECT_EQ(textOf(QStringLiteral("field-title")), QStringLiteral("Fresh"));
  clickNamed(QStringLiteral("field-title"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("-x"));
  settle();
  ASSERT_NO_FATAL_FAILURE(toWidth(kWide));
  ASSERT_TRUE(narrowEditors().isEmpty());
  ASSERT_EQ(wideEditors().size(), 1);
  EXPECT_TRUE(wideEditors().first()->isNew());
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_field_title")), QStringLiteral("Fresh-x"));
  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return wideEditors().isEmpty() && itemTitled(QStringLiteral("Fresh-x")).has_value(); }));
  int made = 0;
  for (const VaultItem& item : vault()->listState().items()) made += item.title.startsWith(u"Fresh") ? 1 : 0;
  EXPECT_EQ(made, 1);
  const Json stored = storedPayload(itemTitled(QStringLiteral("Fresh-x"))->id);
  EXPECT_EQ(text(stored, "username"), "ann");
  EXPECT_EQ(text(stored, "password"), "pw-fresh");
}

// A custom field's row: Tab goes from the name to the value, then to the row's buttons; a delete pressed from the
// keyboard leaves the keyboard on the row that takes the place, and on the add button once none is left.
struct CustomRowKeys {
  const char* layout;
  int width;
  const char* add;
  const char* name;
  QStringList tabs;  // after the name, in order; the last one deletes
  const char* afterLast;
};

class CustomRowOrder : public DeskLayoutChangeAppTest, public ::testing::WithParamInterface<CustomRowKeys> {};

TEST_P(CustomRowOrder, TabReadsNameValueButtonsAndADeleteLeavesTheKeyboardOnTheNeighbour) {
  const CustomRowKeys& keys = GetParam();
  ASSERT_NO_FATAL_FAILURE(toWidth(keys.width));
  ASSERT_NO_FATAL_FAILURE(openEditor());
  for (int row = 0; row < 2; ++row) clickNamed(QString::fromLatin1(keys.add));
  const QString name0 = QString::fromLatin1(keys.name) + QLatin1Char('0');
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    clickNamed(name0);
    QStringList reached;
    for (qsizetype i = 0; i < keys.tabs.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      settle();
      reached << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    ASSERT_EQ(reached, keys.tabs);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->isVisible());
    EXPECT_EQ(focus->objectName(), round == 0 ? name0 : QString::fromLatin1(keys.afterLast));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CustomRowOrder,
    ::testing::Values(CustomRowKeys{"Wide", kWide, "desk_edit_add_field", "desk_edit_custom_label_",
                                    {"desk_edit_custom_value_0", "desk_edit_custom_type_0", "desk_edit_custom_delete_0"},
                                    "desk_edit_add_field"},
                      CustomRowKeys{"Narrow", kNarrow, "custom_field_add", "custom-name-",
                                    {"custom-value-0", "custom-field-type", "custom-delete-0"}, "custom_field_add"}),
    [](const ::testing::TestParamInfo<CustomRowKeys>& info) { return std::string(info.param.layout); });

// A tag made with "+ New tag" in the narrow editor after a date held the keyboard is on the item.
TEST_F(DeskLayoutChangeAppTest, ATagMadeAfterADateWasTypedIsOnTheItem) {
  Json payload{{"title", "Passport"},      {"category_type", "identity"}, {"fullName", "Ann"}, {"identityNumber", "X-123"},
               {"updated_at", 1'700'000'000'000LL}, {"created_at", 1'600'000'000'000LL}};
  ASSERT_NO_FATAL_FAILURE(storeAndSelect(QStringLiteral("pass"), QStringLiteral("Passport"), payload));
  ASSERT_NO_FATAL_FAILURE(toWidth(kNarrow));
  ASSERT_NO_FATAL_FAILURE(openInNarrowList(QStringLiteral("pass")));
  clickNamed(QStringLiteral("field-dateOfBirth"));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("01/02/1990"));
  settle();
  clickNamed(QStringLiteral("tag_chip_new"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("tag_name_field")) != nullptr; }));
  clickOn(shown(QStringLiteral("tag_name_field")));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Travel"));
  clickNamed(QStringLiteral("tag_save"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("tag_name_field")) == nullptr; }));
  const QString key = VaultTagNames::keyOf(QStringLiteral("Travel"));
  ASSERT_TRUE(until([&] {
    auto* chip = qobject_cast<TagChip*>(shown(QStringLiteral("tag_chip_") + key));
    return chip && chip->selected();
  })) << "the new tag is not shown selected";
  ASSERT_EQ(narrowEditors().size(), 1);
  EXPECT_TRUE(narrowEditors().first()->form().selectedTags.contains(QStringLiteral("Travel")));
  clickNamed(QStringLiteral("add_item_save"));
  ASSERT_TRUE(until([&] { return narrowEditors().isEmpty(); })) << "the save did not close the editor";
  EXPECT_TRUE(VaultTags::tagsOf(storedPayload(QStringLiteral("pass"))).contains(QStringLiteral("Travel")));
}

}  // namespace
}  // namespace kv::test
