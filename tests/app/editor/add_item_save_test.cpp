// Saving: refusals, the sealed row, and compare-and-write against rows that change between read and write.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <stdexcept>

#include "tests/app/editor/editor_fixture.h"

namespace kv::test {
namespace {

// The time a save is expected to read. Stored times in these tests are set relative to it, to
// place a row before or after the clock.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Gives the tests the two sides of a save: openStored leaves a form holding the row as it was
// opened, and replaceStored then changes the store behind that form's back. A save has to bring
// the two together.
class SaveTest : public EditorTest {
 protected:
  // A stored credential, in the store and opened in a form.
  std::unique_ptr<AddItemForm> openStored(Json payload = Json{{"username", "u"}, {"password", "old"}}) {
    // Kept in the fixture so that a test can compare the saved row with the one first opened.
    stored = storedRow(QStringLiteral("item-1"), std::move(payload));
    rows.rows[stored.id] = stored.encryptedPayload;
    return openForm(stored);
  }

  // Another writer replaces the stored row.
  void replaceStored(Json payload) {
    // The same title that openStored's row ends up with, so a replacement does not look like a
    // title change made elsewhere.
    if (!payload.contains("title")) payload["title"] = "item-1";
    rows.rows[QStringLiteral("item-1")] = seal(payload);
  }

  // The row as opened. replaceStored does not update it.
  VaultItem stored;
};

// The refused form is used again for the second save, so this also shows that a refusal leaves it
// usable. "  Mail  " must be trimmed both in the row and in the sealed payload.
TEST_F(SaveTest, TitleIsRequiredAndStoredTrimmed) {
  auto form = newForm();
  form->usernameController->setText(QStringLiteral("u"));
  form->passwordController->setText(QStringLiteral("p"));
  form->titleController->setText(QStringLiteral("   "));
  EXPECT_FALSE(save(*form).has_value());
  EXPECT_EQ(screen.notices, std::vector<AddItemNotice>{AddItemNotice::titleRequired});
  EXPECT_EQ(rows.writes, 0);

  form->titleController->setText(QStringLiteral("  Mail  "));
  const auto written = save(*form);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->title, QStringLiteral("Mail"));
  EXPECT_EQ(savedPayload(*written).at("title"), "Mail");
}

TEST_F(SaveTest, RequiredFieldRefusalIsShownAndNothingWritten) {
  auto form = newForm(QStringLiteral("creditCard"));
  // The title check would otherwise refuse first and hide the card reason.
  form->titleController->setText(QStringLiteral("Card"));
  EXPECT_FALSE(save(*form).has_value());
  EXPECT_EQ(screen.notices, std::vector<AddItemNotice>{AddItemNotice::creditCardRequired});
  EXPECT_EQ(rows.writes, 0);
  // A flag left on would make later saves do nothing, as the next test shows.
  EXPECT_FALSE(form->isSaving);
}

TEST_F(SaveTest, BusyOrClosedEditorsDoNotWrite) {
  auto form = newForm();
  form->titleController->setText(QStringLiteral("T"));
  form->usernameController->setText(QStringLiteral("u"));
  form->passwordController->setText(QStringLiteral("p"));
  // The form is complete, so each flag alone must be what stops the save. It is switched off again
  // before the next one is tried.
  for (bool AddItemForm::*flag : {&AddItemForm::isSaving, &AddItemForm::isLoadingPayload, &AddItemForm::loadFailed}) {
    (*form).*flag = true;
    EXPECT_FALSE(save(*form).has_value());
    (*form).*flag = false;
  }
  EXPECT_TRUE(screen.notices.empty());

  screen.shown = false;
  std::vector<bool> savingSeen;
  // Records the flag at every update signal. A closed screen does not stop the save at its start
  // as the flags above do: it begins, then ends without a write or a notice. The exact list also
  // means that just two signals are sent.
  QObject::connect(form.get(), &AddItemForm::updated, [&] { savingSeen.push_back(form->isSaving); });
  EXPECT_FALSE(save(*form).has_value());
  EXPECT_EQ(savingSeen, (std::vector<bool>{true, false}));
  EXPECT_EQ(rows.writes, 0);
  EXPECT_TRUE(screen.notices.empty());
}

TEST_F(SaveTest, NewItemGetsARandomIdAndEqualTimes) {
  auto form = newForm();
  form->titleController->setText(QStringLiteral("T"));
  form->usernameController->setText(QStringLiteral("u"));
  form->passwordController->setText(QStringLiteral("p"));
  // "work " equals "Work" once trimmed and compared without case, so it is dropped and the first
  // spelling stays. The first tag is also the expected category.
  form->selectedTags = {QStringLiteral("Work"), QStringLiteral("work "), QStringLiteral("Home")};
  form->selectedIcon = QStringLiteral("sym:bank");
  const auto first = save(*form);
  ASSERT_TRUE(first.has_value());
  // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                  .match(first->id)
                  .hasMatch());
  EXPECT_EQ(first->createdAt, kNow);
  EXPECT_EQ(first->updatedAt, kNow);
  // This is 0xFF000000, the colour given to an item for which none was chosen.
  EXPECT_EQ(first->color, 4278190080);
  EXPECT_FALSE(first->deleted);
  const Json payload = savedPayload(*first);
  EXPECT_EQ(payload.at("created_at"), kNow);
  EXPECT_EQ(payload.at("updated_at"), kNow);
  EXPECT_EQ(payload.at("color"), 4278190080LL);
  EXPECT_EQ(payload.at("deleted"), 0);
  EXPECT_EQ(payload.at("category_type"), "credential");
  EXPECT_EQ(payload.at("category"), "Work");
  EXPECT_EQ(payload.at("tags"), Json::array({"Work", "Home"}));
  EXPECT_EQ(payload.at("icon"), "sym:bank");

  // Filled in just like the first form, so a different id cannot come from the content.
  auto second = newForm();
  second->titleController->setText(QStringLiteral("T"));
  second->usernameController->setText(QStringLiteral("u"));
  second->passwordController->setText(QStringLiteral("p"));
  const auto other = save(*second);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->id, first->id);
  EXPECT_FALSE(savedPayload(*other).contains("tags"));
}

TEST_F(SaveTest, EditedItemKeepsItsIdAndCreationAndMovesOn) {
  auto form = openStored(Json{{"username", "u"}, {"password", "old"}, {"created_at", 500}, {"updated_at", kNow + 50},
                              {"color", 0xFF00FF00LL}, {"icon", "sym:bank"}});
  // Clearing the icon must remove its key from the payload, not store an empty value.
  form->selectedIcon = std::nullopt;
  const auto written = save(*form);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->id, QStringLiteral("item-1"));
  EXPECT_EQ(written->createdAt, 500);
  EXPECT_EQ(written->updatedAt, kNow + 51);  // the stored time is ahead of the clock
  EXPECT_EQ(written->color, 0xFF00FF00LL);
  EXPECT_FALSE(savedPayload(*written).contains("icon"));
  EXPECT_EQ(rows.writes, 1);
}

// The merge goes field by field. The password was not touched in the form, so the stored one wins,
// while the notes typed here are kept. The passkey, which the form never had, is taken over, and
// the replaced password "old" goes into the history.
TEST_F(SaveTest, ChangeStoredBySyncWhileEditingIsMerged) {
  auto form = openStored();
  replaceStored(Json{{"username", "u"}, {"password", "from-sync"}, {"updated_at", kNow + 10}, {"created_at", 500},
                     {"passkey", Json{{"credentialId", "c9"}, {"rpId", "a.example"}}}});
  form->notesController->setText(QStringLiteral("edited here"));
  const auto written = save(*form);
  ASSERT_TRUE(written.has_value());
  const Json payload = savedPayload(*written);
  EXPECT_EQ(payload.at("password"), "from-sync");
  EXPECT_EQ(payload.at("notes"), "edited here");
  EXPECT_EQ(payload.at("passkey").at("credentialId"), "c9");
  ASSERT_TRUE(payload.contains("passwordHistory"));
  EXPECT_EQ(payload.at("passwordHistory").at(0).at("password"), "old");
  // The new time must lie after the stored row's time as well as after the opened one, or the
  // merged row would look older than the change it contains.
  EXPECT_GT(written->updatedAt, kNow + 10);
  EXPECT_GT(written->updatedAt, stored.updatedAt);
}

TEST_F(SaveTest, RowChangedOnceBetweenReadAndWriteIsWrittenOnTheSecondAttempt) {
  auto form = openStored();
  form->notesController->setText(QStringLiteral("mine"));
  // The hook runs after the save has read the row and before it writes. Changing the row only at
  // the first call makes that write fail its comparison, so the save reads and merges once more.
  rows.beforeWrite = [this](int n) {
    if (n == 1) replaceStored(Json{{"username", "u"}, {"password", "racer"}, {"updated_at", kNow + 5}});
  };
  const auto written = save(*form);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(rows.reads, 2);
  // The refused write counts too.
  EXPECT_EQ(rows.writes, 2);
  const Json payload = savedPayload(*written);
  EXPECT_EQ(payload.at("password"), "racer");
  EXPECT_EQ(payload.at("notes"), "mine");
  // The first attempt's merge did not leak into the second: one history entry for the one lost password.
  ASSERT_EQ(payload.at("passwordHistory").size(), 1u);
  EXPECT_TRUE(screen.notices.empty());
}

TEST_F(SaveTest, RowChangedTwiceFailsAndKeepsTheEditForAnotherTry) {
  auto form = openStored();
  form->notesController->setText(QStringLiteral("mine"));
  // The row changes before every write, so both attempts fail and the save gives up after the
  // second.
  rows.beforeWrite = [this](int n) {
    replaceStored(Json{{"username", "u"}, {"password", "racer" + std::to_string(n)}, {"updated_at", kNow + n}});
  };
  EXPECT_FALSE(save(*form).has_value());
  EXPECT_EQ(rows.writes, 2);
  EXPECT_EQ(screen.notices, std::vector<AddItemNotice>{AddItemNotice::saveFailed});
  EXPECT_FALSE(form->isSaving);
  EXPECT_EQ(form->notesController->text(), QStringLiteral("mine"));
  EXPECT_EQ(logLines().filter(QStringLiteral("AddItemScreen: save failed (VaultRowChangedException)")).size(), 1);

  rows.beforeWrite = nullptr;
  const auto retried = save(*form);
  ASSERT_TRUE(retried.has_value());
  // The retry starts from the row now stored. "racer2" is the password put there before the second
  // write, and the form never changed that field.
  EXPECT_EQ(savedPayload(*retried).at("password"), "racer2");
}

TEST_F(SaveTest, ItemTrashedMeanwhileIsWrittenBackLive) {
  auto form = openStored();
  // A trashed row still has its fields and a trashed_at, so saving brings it back under its own
  // id. Compare the row deleted for good further down, which has neither.
  replaceStored(Json{{"username", "u"}, {"password", "old"}, {"deleted", 1}, {"trashed_at", kNow - 5},
                     {"updated_at", kNow - 5}});
  const auto written = save(*form);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->id, QStringLiteral("item-1"));
  EXPECT_FALSE(written->deleted);
  const Json payload = savedPayload(*written);
  EXPECT_EQ(payload.at("deleted"), 0);
  EXPECT_FALSE(payload.contains("trashed_at"));
  // No second row means the item was not saved as a copy.
  EXPECT_EQ(rows.rows.size(), 1u);
}

// A missing row, unlike one marked as deleted for good, does not lead to a new id.
TEST_F(SaveTest, ItemWhoseRowVanishedIsWrittenAgainUnderItsId) {
  auto form = openStored();
  rows.rows.clear();
  const auto written = save(*form);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->id, QStringLiteral("item-1"));
  EXPECT_EQ(savedPayload(*written).at("username"), "u");
}

TEST_F(SaveTest, ItemDeletedForGoodMeanwhileIsSavedAsANewItem) {
  auto form = openStored();
  form->passwordController->setText(QStringLiteral("typed"));
  // What is left of an item deleted for good: marked deleted, with an empty title, no login fields
  // and no trashed_at.
  const Json tomb{{"title", ""}, {"category_type", "credential"}, {"color", 0}, {"created_at", 500},
                  {"updated_at", kNow + 3}, {"deleted", 1}};
  rows.rows[QStringLiteral("item-1")] = seal(tomb);
  const QString tombCipher = rows.rows.at(QStringLiteral("item-1"));
  const auto written = save(*form);
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written->id, QStringLiteral("item-1"));
  EXPECT_EQ(rows.rows.at(QStringLiteral("item-1")), tombCipher);  // the deletion stands
  // The copy counts as a new item, so the original creation time of 500 is not carried over.
  EXPECT_EQ(written->createdAt, written->updatedAt);
  const Json payload = savedPayload(*written);
  EXPECT_EQ(payload.at("password"), "typed");
  EXPECT_EQ(payload.at("deleted"), 0);
  EXPECT_EQ(payload.at("title"), "item-1");
  EXPECT_EQ(screen.notices, std::vector<AddItemNotice>{AddItemNotice::savedAsNewItem});
}

TEST_F(SaveTest, UnreadableStoredRowFailsTheSave) {
  auto form = openStored();
  // One value is sealed under another key and the other is a null string. Neither can be opened,
  // so there is nothing to merge with.
  for (const QString& bad : {CryptoService::sealBytes(keyOf(77), byteView(QByteArrayLiteral("{}"))), QString()}) {
    rows.rows[QStringLiteral("item-1")] = bad;
    screen.notices.clear();
    EXPECT_FALSE(save(*form).has_value());
    EXPECT_EQ(screen.notices, std::vector<AddItemNotice>{AddItemNotice::saveFailed});
    // The row must stay as it is. Overwriting it would destroy data that this save could not read.
    EXPECT_EQ(rows.rows.at(QStringLiteral("item-1")), bad);
  }
  EXPECT_EQ(rows.writes, 0);
}

TEST_F(SaveTest, LockedVaultFailsTheSave) {
  auto form = newForm();
  form->titleController->setText(QStringLiteral("T"));
  form->usernameController->setText(QStringLiteral("u"));
  form->passwordController->setText(QStringLiteral("p"));
  // The key goes away only after the form is filled in, so the save gets past its checks and fails
  // at the encryption.
  CryptoService::_destroyDek();
  EXPECT_FALSE(save(*form).has_value());
  EXPECT_EQ(screen.notices, std::vector<AddItemNotice>{AddItemNotice::saveFailed});
  EXPECT_FALSE(form->isSaving);
  EXPECT_TRUE(rows.rows.empty());
}

TEST_F(SaveTest, FailingNoticeStillEndsTheSave) {
  class ThrowingScreen : public RecordingScreen {
   public:
    // Stands for a screen that fails while it reports a failure, so the error arises inside the
    // save's own error handling.
    void showNotice(AddItemNotice) override { throw std::runtime_error("snack bar gone"); }
  };
  ThrowingScreen throwing;
  auto form = newForm();
  form->titleController->setText(QStringLiteral("T"));
  form->usernameController->setText(QStringLiteral("u"));
  form->passwordController->setText(QStringLiteral("p"));
  // Makes the save fail, which is what leads to the notice call.
  CryptoService::_destroyDek();
  // The screen's error reaches the caller, and the flag must be reset all the same.
  EXPECT_TRUE(failureMessage<std::runtime_error>(form->save(throwing, rows)).has_value());
  EXPECT_FALSE(form->isSaving);
}

TEST_F(SaveTest, WhatIsSavedIsFixedBeforeTheFirstAttempt) {
  auto form = openStored();
  form->notesController->setText(QStringLiteral("at save"));
  // Types into the form while the save is under way. The text written must be the one present when
  // the save began.
  rows.beforeWrite = [&form](int) { form->notesController->setText(QStringLiteral("typed during the save")); };
  const auto written = save(*form);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(savedPayload(*written).at("notes"), "at save");
}

}  // namespace
}  // namespace kv::test
