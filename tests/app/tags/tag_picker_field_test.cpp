// The tag picker: which chips it shows, what a tap hands back, and a new tag made from it.
#include "app/features/tags/tag_picker_field.h"

#include "app/features/tags/tag_editor_sheet.h"
#include "app/features/tags/tag_widgets.h"
#include "tests/app/tags/tag_screen_fixture.h"

namespace kv::test {
namespace {

// Shows the tag picker in a window under an owner that behaves like an editor. A tap makes the
// field hand a whole new list to the callback, which records it in `changes` and gives it back
// through setChosen(); the chips show the new state only after that round trip. The catalogue
// loads separately, and show() counts each finished load in `loads`. Tests wait on that count
// before they check tags or colours that come from storage.
class TagPickerFieldTest : public TagScreenTest {
 protected:
  // A field in the window whose owner builds it again with every new list, as an editor does.
  void show(QStringList chosen, bool waitForLoad = true) {
    loads = 0;
    // The lambda reads the member `field` when it runs, so it must not be called before the
    // constructor has returned and the member is set.
    field = new TagPickerField(std::move(chosen), [this](QStringList next) {
      changes.append(next);
      field->setChosen(next);
    });
    // Connected before the field is pushed, so that even a load that ends early is counted. With
    // `field` as the context, the connection ends together with the widget.
    QObject::connect(field, &TagPickerField::catalogLoaded, field, [this] { ++loads; });
    window->push(field);
    // A test whose catalogue cannot load passes false, as the wait would fail after its time
    // limit.
    if (waitForLoad) {
      ASSERT_TRUE(waitFor([this] { return loads > 0; }));
    }
    settle();
  }

  // Keeps the order in which the field shows its entries, so tests can compare the order of the
  // chips too.
  QStringList chipKeys() const {
    QStringList keys;
    for (const VaultTagEntry& e : field->shownEntries()) keys.append(e.key);
    return keys;
  }
  TagChip* chip(const QString& key) { return find<TagChip>(QStringLiteral("tag_chip_") + key); }

  TagPickerField* field = nullptr;
  QList<QStringList> changes;
  int loads = 0;
};

TEST_F(TagPickerFieldTest, TapsAddTheStoredNameAndRemoveTheTagAndHandBackANewList) {
  show({QStringLiteral("Work")});
  EXPECT_EQ(chipKeys(), (QStringList{"general", "personal", "work", "finance"}));
  ASSERT_NE(chip(QStringLiteral("work")), nullptr);
  EXPECT_TRUE(chip(QStringLiteral("work"))->selected());
  EXPECT_FALSE(chip(QStringLiteral("personal"))->selected());
  EXPECT_EQ(find(QStringLiteral("tag_picker_none")), nullptr);

  click(chip(QStringLiteral("personal")));
  ASSERT_EQ(changes.size(), 1);
  // The chip is found by its key "personal", but the list receives the stored name "Personal",
  // added after the names already chosen.
  EXPECT_EQ(changes.last(), (QStringList{"Work", "Personal"}));
  EXPECT_TRUE(chip(QStringLiteral("personal"))->selected());

  click(chip(QStringLiteral("work")));
  click(chip(QStringLiteral("personal")));
  // Three taps give three lists: {Work, Personal}, then {Personal}, then an empty one.
  ASSERT_EQ(changes.size(), 3);
  EXPECT_TRUE(changes.last().isEmpty());
  ASSERT_NE(find(QStringLiteral("tag_picker_none")), nullptr);
  EXPECT_EQ(labelText(QStringLiteral("tag_picker_none")), QStringLiteral("No tag chosen: the item counts as General."));
  // An empty choice is saved as General, while a list with a name in it is saved unchanged.
  EXPECT_EQ(tagsToSave(changes.last()), QStringList{"General"});
  EXPECT_EQ(tagsToSave({QStringLiteral("Work")}), QStringList{"Work"});
}

TEST_F(TagPickerFieldTest, TwoFormsOfOneNameShowOneChipAndGoTogether) {
  // "travel" and " TRAVEL " share the key "travel". They show as one chip, and one tap must remove
  // both forms, or the tag would still be chosen after it.
  show({QStringLiteral("travel"), QStringLiteral("Work"), QStringLiteral(" TRAVEL ")});
  EXPECT_EQ(chipKeys().count(QStringLiteral("travel")), 1);
  click(chip(QStringLiteral("travel")));
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes.last(), QStringList{"Work"});
}

TEST_F(TagPickerFieldTest, AChosenNameTheCatalogueLacksShowsInItsFallbackColourUntilUnselected) {
  show({QStringLiteral("Holiday")});
  TagChip* holiday = chip(QStringLiteral("holiday"));
  ASSERT_NE(holiday, nullptr);
  EXPECT_TRUE(holiday->selected());
  // There is no stored colour for this name, so the chip takes the one worked out from the name
  // itself.
  EXPECT_EQ(holiday->color(), VaultTags::fallbackColor(QStringLiteral("Holiday")));
  click(holiday);
  // Only the choice kept this chip on show, so it goes as soon as the name is no longer chosen.
  EXPECT_FALSE(chipKeys().contains(QStringLiteral("holiday")));
  EXPECT_EQ(chip(QStringLiteral("holiday")), nullptr);
}

TEST_F(TagPickerFieldTest, ShowsTheStoredTagsOnceTheCatalogueIsLoaded) {
  await(tags->create(QStringLiteral("Garden"), 0xFF34C759));
  // Carried by an item in the trash only: still a tag in use.
  insertTagged(QStringLiteral("a"), {QStringLiteral("Boat"), QStringLiteral("Work")});
  TrashService trash(*service);
  ASSERT_TRUE(await(trash.moveToTrash(QStringLiteral("a"))));
  // Nothing is chosen, so the chips for "garden" and "boat" can only come from the loaded
  // catalogue.
  show({});
  EXPECT_TRUE(chipKeys().contains(QStringLiteral("garden")));
  EXPECT_TRUE(chipKeys().contains(QStringLiteral("boat")));
  ASSERT_NE(chip(QStringLiteral("garden")), nullptr);
  EXPECT_EQ(chip(QStringLiteral("garden"))->color(), 0xFF34C759u);
  EXPECT_FALSE(chip(QStringLiteral("garden"))->selected());
}

TEST_F(TagPickerFieldTest, ANewTagFromThePickerIsAddedAndShowsItsOwnColour) {
  show({QStringLiteral("Work")});
  click(QStringLiteral("tag_chip_new"));
  auto* name = find<QLineEdit>(QStringLiteral("tag_name_field"));
  ASSERT_NE(name, nullptr);
  type(name, QStringLiteral("Garden"));
  click(find(QStringLiteral("tag_color_#5856D6")));
  click(QStringLiteral("tag_save"));
  // The first load belongs to show(), the second follows the save. The new chip can show its
  // stored colour only once that second load is in.
  ASSERT_TRUE(waitFor([this] { return loads >= 2; }));
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes.last(), (QStringList{"Work", "Garden"}));
  TagChip* garden = chip(QStringLiteral("garden"));
  ASSERT_NE(garden, nullptr);
  EXPECT_TRUE(garden->selected());
  EXPECT_EQ(garden->color(), 0xFF5856D6u);
}

TEST_F(TagPickerFieldTest, ADismissedNewTagSheetChangesNothing) {
  show({QStringLiteral("Work")});
  click(QStringLiteral("tag_chip_new"));
  QWidget* sheet = find(QStringLiteral("tag_editor_sheet"));
  ASSERT_NE(sheet, nullptr);
  ui::ModalRoute::of(sheet)->dismissFromOutside();
  settle();
  // A sheet that closes without a name must not reach the callback, not even with an unchanged
  // list.
  EXPECT_TRUE(changes.isEmpty());
  EXPECT_EQ(field->chosen(), QStringList{"Work"});
}

TEST_F(TagPickerFieldTest, ACatalogueThatCannotLoadIsLoggedAndTheFieldGoesOn) {
  CryptoService::lock();
  // Closing the database makes the field's load open it again, which cannot work without the key.
  await(service->closeDatabase());
  show({QStringLiteral("Work")}, false);
  // catalogLoaded is not awaited here, so the log line is the sign that the load has failed.
  ASSERT_TRUE(waitFor([this] {
    for (const QString& line : logLines()) {
      if (line.startsWith(QStringLiteral("Tags: catalogue not loaded ("))) return true;
    }
    return false;
  }));
  // Without a key the database cannot open: the field keeps the default tags it started with.
  EXPECT_EQ(chipKeys(), (QStringList{"general", "personal", "work", "finance"}));
  bool logged = false;
  for (const QString& line : logLines()) logged = logged || line.startsWith(QStringLiteral("Tags: catalogue not loaded ("));
  EXPECT_TRUE(logged);
  // Sets a data key again, because the lock() above changes state that outlives this test.
  CryptoService::_setDek(keyOf(1));
}

}  // namespace
}  // namespace kv::test
