// The tag editor sheet over the real tag service: create, rename with its name errors, recolour, delete.
#include "app/features/tags/tag_editor_sheet.h"

#include <QPushButton>

#include "tests/app/tags/tag_screen_fixture.h"

namespace kv::test {
namespace {

// Drives the real tag editor sheet in a visible window, against a tag service on a real vault
// database, and checks both what the sheet shows and what a fresh load of the catalogue returns.
// Tests that need tags or tagged items store them before open(), which starts the sheet's
// coroutine and looks the sheet up. That coroutine reports through the shared `done` and `result`;
// `done` tells whether the sheet has closed, since `result` is empty after a delete too. Presses
// that start a service call go through press(), so that checks run only once the call has ended.
constexpr Argb kGreen = 0xFF34C759;
constexpr Argb kBlue = 0xFF0A84FF;

class TagEditorSheetTest : public TagScreenTest {
 protected:
  // Opens the sheet over the window; the outcome lands in `result` once it closes.
  void open(std::optional<VaultTagEntry> edited = std::nullopt) {
    // Reset before run(), because press() returns at once on a `done` that is still true.
    done = false;
    result.reset();
    // The returned task is dropped on purpose: a QCoro task starts at once and goes on without its
    // handle, so run() stays suspended in the sheet while the test works on it.
    run(std::move(edited));
    settle();
    sheet = find<TagEditorSheet>(QStringLiteral("tag_editor_sheet"));
    ASSERT_NE(sheet, nullptr);
  }
  // Writes `result` before `done`, so a test that sees `done` can read the outcome: the saved
  // name, or nullopt after a delete.
  QCoro::Task<> run(std::optional<VaultTagEntry> edited) {
    result = co_await showTagEditorSheet(home, std::move(edited));
    done = true;
  }

  QLineEdit* nameField() { return find<QLineEdit>(QStringLiteral("tag_name_field")); }
  // The object name ends in the colour's label, so kBlue is looked up as tag_color_#0A84FF.
  QAbstractButton* circle(Argb color) { return find<QAbstractButton>(QStringLiteral("tag_color_") + tagColorLabel(color)); }
  // `sheet` is a QPointer and turns null when the sheet is destroyed; the placeholder then fails a
  // comparison with a readable text instead of reading a dead widget.
  QString errorText() { return sheet ? sheet->errorText() : QStringLiteral("<closed>"); }
  // Presses a button that starts a service call and waits until the call has ended.
  void press(const QString& name) {
    click(name);
    // Two endings count: a call that succeeds closes the sheet and sets `done`, one that is
    // refused leaves it open and no longer busy. The null check covers a sheet that is already
    // gone while `done` is not yet set.
    ASSERT_TRUE(waitFor([this] { return done || (sheet && !sheet->busy()); }));
  }

  QPointer<TagEditorSheet> sheet;
  bool done = false;
  std::optional<QString> result;
};

TEST_F(TagEditorSheetTest, NewTagStartsRedAndFocusedAndSavesTheCleanedNameWithTheChosenColour) {
  open();
  EXPECT_EQ(labelText(QStringLiteral("tag_editor_title")), QStringLiteral("New tag"));
  EXPECT_TRUE(circle(kTagPalette.front())->isChecked());
  EXPECT_FALSE(circle(kGreen)->isChecked());
  EXPECT_TRUE(nameField()->hasFocus());
  // A new tag has no stored record, so there is nothing to delete.
  EXPECT_EQ(find(QStringLiteral("tag_delete")), nullptr);

  // The blanks at both ends are dropped and the inner run of three becomes one, which gives
  // "Travel plans". The tag is then found under its lower-case key "travel plans".
  type(nameField(), QStringLiteral("  Travel   plans "));
  click(circle(kGreen));
  EXPECT_TRUE(circle(kGreen)->isChecked());
  EXPECT_FALSE(circle(kTagPalette.front())->isChecked());
  press(QStringLiteral("tag_save"));

  ASSERT_TRUE(done);
  EXPECT_EQ(result, QStringLiteral("Travel plans"));
  EXPECT_EQ(find(QStringLiteral("tag_editor_sheet")), nullptr);
  const VaultTagEntry saved = entry(QStringLiteral("travel plans"));
  EXPECT_EQ(saved.kind, VaultTagKind::custom);
  EXPECT_EQ(saved.name, QStringLiteral("Travel plans"));
  EXPECT_EQ(saved.color, kGreen);
}

TEST_F(TagEditorSheetTest, SubmittingTheFieldSaves) {
  open();
  type(nameField(), QStringLiteral("Garden"));
  QTest::keyClick(nameField(), Qt::Key_Return);
  // Waits on `done` itself, because the save starts from the Return key and not from a button that
  // press() could click.
  ASSERT_TRUE(waitFor([this] { return done; }));
  EXPECT_EQ(result, QStringLiteral("Garden"));
}

TEST_F(TagEditorSheetTest, NameErrorsShowUnderTheFieldKeepTheTextAndWriteNothing) {
  await(tags->create(QStringLiteral("Travel"), kBlue));
  // Counted after "Travel" is stored, so that the check at the end sees only records written by
  // the refused saves.
  const qsizetype before = definitions().size();
  struct Case {
    const char* typed;
    const char* error;
  };
  // Names are compared by key, without outer blanks or case: "work" meets the default tag Work,
  // and " TRAVEL " meets the stored "Travel".
  const Case cases[] = {
      {"", "Enter a name."},
      {"   ", "Enter a name."},
      {"Bills; rent", "A tag name cannot contain a comma or a semicolon."},
      {"a,b", "A tag name cannot contain a comma or a semicolon."},
      {"work", "This name belongs to a default tag."},
      {" TRAVEL ", "A tag with this name already exists."},
  };
  // One sheet serves all the cases, so each save also shows that the refusal before it left the
  // sheet usable.
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    type(nameField(), QString::fromUtf8(c.typed));
    press(QStringLiteral("tag_save"));
    EXPECT_FALSE(done);
    EXPECT_EQ(errorText(), QString::fromUtf8(c.error));
    EXPECT_EQ(labelText(QStringLiteral("tag_name_error")), QString::fromUtf8(c.error));
    // The field keeps the raw text, blanks included; cleaning the name must not rewrite what the
    // user typed.
    EXPECT_EQ(nameField()->text(), QString::fromUtf8(c.typed));
    EXPECT_FALSE(sheet->busy());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("tag_save"))->isEnabled());
  }
  EXPECT_EQ(definitions().size(), before);
}

TEST_F(TagEditorSheetTest, RenameAndRecolourRewriteTheTagAndTheItemsThatCarryIt) {
  await(tags->create(QStringLiteral("Travel"), kGreen));
  insertTagged(QStringLiteral("a"), {QStringLiteral("Travel"), QStringLiteral("Work")});
  open(entry(QStringLiteral("travel")));
  EXPECT_EQ(labelText(QStringLiteral("tag_editor_title")), QStringLiteral("Edit tag"));
  EXPECT_EQ(nameField()->text(), QStringLiteral("Travel"));
  EXPECT_TRUE(circle(kGreen)->isChecked());
  EXPECT_FALSE(circle(kTagPalette.front())->isChecked());
  // Only a new tag takes the focus at once; an existing one opens without it.
  EXPECT_FALSE(nameField()->hasFocus());

  type(nameField(), QStringLiteral("Trips"));
  click(circle(kBlue));
  press(QStringLiteral("tag_save"));

  ASSERT_TRUE(done);
  EXPECT_EQ(result, QStringLiteral("Trips"));
  const VaultTagCatalog after = catalog();
  // The key follows the name, so a rename must move the entry from "travel" to "trips" and leave
  // nothing under the old key.
  EXPECT_FALSE(after.byKey().contains(QStringLiteral("travel")));
  EXPECT_EQ(after.byKey().value(QStringLiteral("trips")).color, kBlue);
  // The new name takes the place of the old one in the item's list, and the item's other tag stays
  // as it was.
  EXPECT_EQ(VaultTags::tagsOf(storedPayload(QStringLiteral("a"))), (QStringList{"Trips", "Work"}));
}

TEST_F(TagEditorSheetTest, RenamingOntoAnotherTagIsRefusedButKeepingItsOwnNameIsAllowed) {
  await(tags->create(QStringLiteral("Travel"), kGreen));
  await(tags->create(QStringLiteral("Home"), kGreen));
  open(entry(QStringLiteral("travel")));
  // "home" differs from the stored "Home" only in case, so both have the same key and the rename
  // is refused.
  type(nameField(), QStringLiteral("home"));
  press(QStringLiteral("tag_save"));
  EXPECT_FALSE(done);
  EXPECT_EQ(errorText(), QStringLiteral("A tag with this name already exists."));

  // "TRAVEL" has the key of the tag being edited. That is no duplicate, so only the spelling
  // changes.
  type(nameField(), QStringLiteral("TRAVEL"));
  press(QStringLiteral("tag_save"));
  ASSERT_TRUE(done);
  EXPECT_EQ(result, QStringLiteral("TRAVEL"));
}

TEST_F(TagEditorSheetTest, AnEntryOutsideThePaletteShowsNoCircleChosen) {
  await(tags->create(QStringLiteral("Odd"), 0xFF123456));
  open(entry(QStringLiteral("odd")));
  for (const Argb color : kTagPalette) EXPECT_FALSE(circle(color)->isChecked()) << tagColorLabel(color).toStdString();
  // The sheet holds on to the stored colour although no circle stands for it.
  EXPECT_EQ(sheet->chosenColor(), 0xFF123456u);
}

TEST_F(TagEditorSheetTest, DeleteAsksFirstAndDismissingLeavesTheSheetIdle) {
  await(tags->create(QStringLiteral("Spare"), kGreen));
  open(entry(QStringLiteral("spare")));
  auto* remove = find<QPushButton>(QStringLiteral("tag_delete"));
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_EQ(find(QStringLiteral("tag_delete_in_use")), nullptr);

  click(remove);
  ASSERT_NE(find(QStringLiteral("tag_delete_dialog")), nullptr);
  EXPECT_EQ(labelText(QStringLiteral("tag_delete_title")), QStringLiteral("Delete the tag “Spare”?"));
  click(QStringLiteral("tag_delete_cancel"));
  EXPECT_FALSE(done);
  // Asking the question must not leave the sheet busy after Cancel, or its buttons could not be
  // used again.
  EXPECT_FALSE(sheet->busy());
  EXPECT_TRUE(catalog().byKey().contains(QStringLiteral("spare")));

  // Escape on the dialog counts as Cancel too.
  click(remove);
  QWidget* dialog = find(QStringLiteral("tag_delete_dialog"));
  ASSERT_NE(dialog, nullptr);
  ui::ModalRoute::of(dialog)->dismissFromOutside();
  settle();
  EXPECT_FALSE(done);
  EXPECT_TRUE(catalog().byKey().contains(QStringLiteral("spare")));

  click(remove);
  press(QStringLiteral("tag_delete_confirm"));
  ASSERT_TRUE(done);
  // The tag is gone, so there is no name to hand back; `done` alone shows that the sheet closed.
  EXPECT_EQ(result, std::nullopt);
  EXPECT_FALSE(catalog().byKey().contains(QStringLiteral("spare")));
}

// A tag name is the user's text: markup in it shows as typed, not as formatting.
TEST_F(TagEditorSheetTest, ATagNameWithMarkupShowsLiterallyInTheDeleteQuestion) {
  await(tags->create(QStringLiteral("<b>x</b>"), kGreen));
  // entry() returns a default entry for an unknown key, so this makes sure the name was stored
  // with its markup before the sheet opens on it.
  ASSERT_TRUE(catalog().byKey().contains(QStringLiteral("<b>x</b>")));
  open(entry(QStringLiteral("<b>x</b>")));
  click(QStringLiteral("tag_delete"));
  auto* title = find<QLabel>(QStringLiteral("tag_delete_title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Delete the tag “<b>x</b>”?"));
  // text() returns the raw string even when a label renders it as rich text, so the format has to
  // be checked as well.
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  click(QStringLiteral("tag_delete_cancel"));
}

TEST_F(TagEditorSheetTest, ATagThatItemsCarryCannotBeDeleted) {
  await(tags->create(QStringLiteral("Travel"), kGreen));
  insertTagged(QStringLiteral("a"), {QStringLiteral("Travel"), QStringLiteral("Work")});
  open(entry(QStringLiteral("travel")));
  auto* remove = find<QPushButton>(QStringLiteral("tag_delete"));
  ASSERT_NE(remove, nullptr);
  // One item carries the tag, so the button is disabled and the reason is shown before any service
  // call.
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_EQ(labelText(QStringLiteral("tag_delete_in_use")),
            QStringLiteral("Used in 1 item (trash included). Remove the tag from it to delete the tag."));
}

TEST_F(TagEditorSheetTest, ADeleteThatTheServiceRefusesShowsTheCountAndKeepsTheTag) {
  await(tags->create(QStringLiteral("Travel"), kGreen));
  // The sheet was opened while nothing carried the tag; two items took it since.
  const VaultTagEntry unused = entry(QStringLiteral("travel"));
  insertTagged(QStringLiteral("a"), {QStringLiteral("Travel"), QStringLiteral("Work")});
  insertTagged(QStringLiteral("b"), {QStringLiteral("Travel"), QStringLiteral("Home")});
  // The old entry still counts no items, so the button can be clicked and the refusal has to come
  // from the service, with the current count of 2.
  open(unused);
  click(QStringLiteral("tag_delete"));
  press(QStringLiteral("tag_delete_confirm"));
  EXPECT_FALSE(done);
  EXPECT_EQ(errorText(),
            QStringLiteral("Used in 2 items (trash included). Remove the tag from them to delete the tag."));
  EXPECT_FALSE(sheet->busy());
  EXPECT_TRUE(catalog().byKey().contains(QStringLiteral("travel")));
}

TEST_F(TagEditorSheetTest, AnImplicitTagOffersNoDeleteAndSavingGivesItAStoredColour) {
  insertTagged(QStringLiteral("a"), {QStringLiteral("Imported"), QStringLiteral("Work")});
  const VaultTagEntry implicit = entry(QStringLiteral("imported"));
  // An implicit tag exists only because an item carries its name; no record with a colour is
  // stored for it yet.
  ASSERT_EQ(implicit.kind, VaultTagKind::implicit);
  open(implicit);
  EXPECT_EQ(find(QStringLiteral("tag_delete")), nullptr);
  click(circle(kBlue));
  press(QStringLiteral("tag_save"));
  ASSERT_TRUE(done);
  const VaultTagEntry stored = entry(QStringLiteral("imported"));
  // Saving under the unchanged name is enough to turn it into a custom tag with a record of its
  // own.
  EXPECT_EQ(stored.kind, VaultTagKind::custom);
  EXPECT_EQ(stored.color, kBlue);
}

TEST_F(TagEditorSheetTest, AStorageFailureShowsTheSaveFailedTextAndLogsOnlyTheErrorType) {
  open();
  type(nameField(), QStringLiteral("Garden"));
  // Without the data key the record cannot be sealed.
  CryptoService::lock();
  press(QStringLiteral("tag_save"));
  EXPECT_FALSE(done);
  EXPECT_EQ(errorText(), QStringLiteral("The tag could not be saved. Try again."));
  EXPECT_FALSE(sheet->busy());
  bool logged = false;
  for (const QString& line : logLines()) {
    if (line.startsWith(QStringLiteral("Tags: save failed ("))) {
      logged = true;
      // The tag name is the user's text and must not reach the log.
      EXPECT_FALSE(line.contains(QStringLiteral("Garden")));
    }
  }
  EXPECT_TRUE(logged);
  // lock() is a static call whose effect outlives the sheet, so a data key is set again before the
  // test ends.
  CryptoService::_setDek(keyOf(1));
}

TEST_F(TagEditorSheetTest, NameErrorTextsCoverEveryError) {
  const AppLocalizations& en = englishAppLocalizations();
  // None of the names typed in the tests above is too long, so this text is checked by a direct
  // call.
  EXPECT_EQ(tagNameErrorText(en, VaultTagNameError::tooLong), QStringLiteral("The name is too long."));
  EXPECT_EQ(tagNameErrorText(en, VaultTagNameError::duplicate), QStringLiteral("A tag with this name already exists."));
  // The label leaves out the alpha byte: 0xFF0A84FF becomes #0A84FF.
  EXPECT_EQ(tagColorLabel(0xFF0A84FF), QStringLiteral("#0A84FF"));
}

}  // namespace
}  // namespace kv::test
