// Drafts across a lock: the draft record, restoring a form from it, and the store that seals the most recent
// editor on the lock path and hands the draft out once.

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/features/editor/add_item_draft.h"
#include "tests/app/editor/editor_fixture.h"

namespace kv::test {
namespace {

// One fixed time for both forms' historyForSave, so that their entries can be compared for
// equality. The lock test stamps the other writer's change 20 later.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Seals by prefixing; can be told it holds no key or that sealing or opening fails.
class FakeSealer : public DraftSealer {
 public:
  bool holdsKey() const override { return *key; }
  // As this is a coroutine, the exception is kept in the task and rethrown where the task is
  // awaited, not at the call. The count goes up after the failure check, so a failed seal is not
  // counted.
  QCoro::Task<QString> sealBeforeLock(QString text) override {
    if (*failSeal) throw std::runtime_error("seal");
    ++*seals;
    co_return QStringLiteral("sealed:") + text;
  }
  QCoro::Task<QString> open(QString sealed) override {
    if (*failOpen) throw std::runtime_error("open");
    // Drops the seven characters of "sealed:", which undoes the prefix added when sealing.
    co_return sealed.mid(7);
  }

  // The settings are read anew on each call, so a test can change them after the store has taken
  // ownership of the sealer.
  std::shared_ptr<bool> key = std::make_shared<bool>(true);
  std::shared_ptr<bool> failSeal = std::make_shared<bool>(false);
  std::shared_ptr<bool> failOpen = std::make_shared<bool>(false);
  std::shared_ptr<int> seals = std::make_shared<int>(0);
};

class DraftTest : public EditorTest {
 protected:
  // A template item with something in every part of the form.
  std::unique_ptr<AddItemForm> richForm() {
    // The second custom field has a list as its label and cannot be shown as a field, so it ends
    // up among the unread values. The first carries an extra key "x", which its original has to
    // preserve.
    Json payload{{"category_type", "template_acme"},
                 {"title", "Acme"},
                 {"color", 0xFF123456LL},
                 {"icon", "brand:github.svg"},
                 {"tags", Json::array({"Work", "Home"})},
                 {"category", "Work"},
                 {"field_email", "ann@a.example"},
                 {"field_password", "pw1"},
                 {"field_totp_seed", "JBSWY3DPEHPK3PXP"},
                 {"extra", "carried"},
                 {"passwordHistory", Json::array({Json{{"password", "pw0"}, {"changedAt", 7}}})},
                 {"passkey", Json{{"credentialId", "c1"}, {"rpId", "acme.example"}}},
                 {"customFields", Json::array({Json{{"label", "Card"}, {"value", "4111111111111111"},
                                                    {"isObscured", true}, {"type", "cardNumber"}, {"x", 1}},
                                               Json{{"label", Json::array()}, {"value", "unread"}}})}};
    // The row is also put into the fixture's row store under its id, so a later save finds the
    // version this form was loaded from.
    stored = storedRow(QStringLiteral("item-1"), payload);
    rows.rows[stored.id] = stored.encryptedPayload;
    auto form = openForm(stored);
    // Typed after the load, so the form holds "pw1" as the loaded password and "pw2 typed" as the
    // current one. A draft has to carry both, or the save could not tell that the password was
    // changed.
    form->dynamicController(QStringLiteral("field_password"))->setText(QStringLiteral("pw2 typed"));
    form->customFields.push_back(std::make_unique<AddItemCustomField>(QStringLiteral("New"), QStringLiteral("1234"),
                                                                      true, FieldFormat::pin));
    // The reveal flags are opened on purpose here. With them left closed, the test could not show
    // that a restore closes them again.
    form->customFields.front()->revealed = true;
    form->isObscure = false;
    form->dynamicObscure.insert(QStringLiteral("field_password"), false);
    form->isAdvancedExpanded = true;
    return form;
  }

  // Goes through real JSON text, so a value that does not survive writing and parsing would show
  // up. The template is handed over separately because fromJson takes it as its own argument.
  static AddItemDraft throughJson(const AddItemDraft& draft) {
    return AddItemDraft::fromJson(parseJson(dumpJson(draft.toJson())), draft.template_);
  }

  // Builds the form from the draft alone. loadPayload is not called, so what the draft lacks is
  // missing from the restored form too.
  std::unique_ptr<AddItemForm> restore(const AddItemDraft& draft) {
    auto form = std::make_unique<AddItemForm>(draft.vaultItem);
    form->applyDraft(draft);
    return form;
  }

  VaultItem stored;
};

TEST_F(DraftTest, RestoredFormHoldsEverythingAndHidesItsSecrets) {
  auto form = richForm();
  const AddItemDraft draft = throughJson(form->snapshot());
  ASSERT_TRUE(draft.template_.has_value());
  auto restored = restore(draft);

  // The signature covers the contents that count as unsaved changes. The checks after it look at
  // the bookkeeping that a save also relies on, such as the loaded password, the stored formats
  // and the unread values.
  EXPECT_EQ(restored->contentSignature(), form->contentSignature());
  EXPECT_EQ(restored->existingItem, form->existingItem);
  EXPECT_EQ(restored->selectedCategoryType, QStringLiteral("template_acme"));
  EXPECT_EQ(restored->selectedTags, QStringList({"Work", "Home"}));
  EXPECT_EQ(restored->selectedColor, std::optional<std::int64_t>(0xFF123456LL));
  EXPECT_EQ(restored->selectedIcon, std::optional<QString>(QStringLiteral("brand:github.svg")));
  EXPECT_EQ(restored->passwordHistory, form->passwordHistory);
  EXPECT_EQ(restored->initialLoadedPassword, QStringLiteral("pw1"));
  EXPECT_EQ(restored->passkey, form->passkey);
  EXPECT_EQ(restored->customFieldsUnread, form->customFieldsUnread);
  EXPECT_EQ(restored->formatStored, form->formatStored);
  EXPECT_EQ(restored->formatLoaded, form->formatLoaded);
  EXPECT_TRUE(restored->isAdvancedExpanded);
  ASSERT_EQ(restored->customFields.size(), 2u);
  const AddItemCustomField& card = *restored->customFields[0];
  EXPECT_EQ(card.format, FieldFormat::cardNumber);
  EXPECT_TRUE(card.isObscured);
  EXPECT_FALSE(card.revealed);
  EXPECT_EQ(card.original, form->customFields[0]->original);
  // The loaded text is the grouped form shown on screen, not the stored digits. The field holds
  // the same text, so it counts as unchanged and the card number is not treated as edited.
  EXPECT_EQ(card.loadedText, std::optional<QString>(QStringLiteral("4111 1111 1111 1111")));
  EXPECT_FALSE(card.isValueChanged());
  EXPECT_EQ(restored->customFields[1]->format, FieldFormat::pin);
  // A field added in the editor has no stored entry behind it, and the draft must not invent one.
  EXPECT_FALSE(restored->customFields[1]->original.has_value());

  // richForm had opened these. A restored editor starts with its secrets covered, whatever was
  // visible when the lock came.
  EXPECT_TRUE(restored->isObscure);
  EXPECT_TRUE(restored->dynamicObscure.isEmpty());
  EXPECT_FALSE(restored->anySecretShown());

  // The restored form saves exactly what the interrupted one would have.
  const AddItemPayloadResult a = form->buildPayload();
  const AddItemPayloadResult b = restored->buildPayload();
  ASSERT_TRUE(a.payload && b.payload);
  EXPECT_TRUE(sameObject(*b.payload, *a.payload));
  EXPECT_EQ(restored->historyForSave(QStringLiteral("pw2 typed"), kNow),
            form->historyForSave(QStringLiteral("pw2 typed"), kNow));
}

TEST_F(DraftTest, DraftReadingRulesForMissingAndShortValues) {
  // An empty record is a valid draft: the tags fall back to "General" and the password is hidden.
  const AddItemDraft bare = AddItemDraft::fromJson(Json::object(), std::nullopt);
  auto form = restore(bare);
  EXPECT_EQ(form->selectedTags, QStringList{QStringLiteral("General")});
  EXPECT_FALSE(form->existingItem.has_value());
  EXPECT_TRUE(bare.isObscure);

  // Without a usable tag list the single selectedCategory is taken as the one tag. A vaultItem
  // that is no object counts as absent, while an object without an id makes the whole draft
  // unreadable, as the next test shows.
  const AddItemDraft tagged = AddItemDraft::fromJson(
      Json{{"selectedCategory", "Work"}, {"vaultItem", "not a row"}, {"selectedTags", "no list"}}, std::nullopt);
  EXPECT_FALSE(tagged.vaultItem.has_value());
  EXPECT_EQ(restore(tagged)->selectedTags, QStringList{QStringLiteral("Work")});

  // The 3 is skipped and its neighbours keep their order, giving A and B.
  const AddItemDraft mixed =
      AddItemDraft::fromJson(Json{{"selectedTags", Json::array({"A", 3, "B"})}}, std::nullopt);
  EXPECT_EQ(restore(mixed)->selectedTags, QStringList({"A", "B"}));

  // Meta entries belong to the custom fields by position. The second field has none, so it becomes
  // a plain text field with no original, an empty value and no hiding.
  const AddItemDraft shortMeta = AddItemDraft::fromJson(
      Json{{"customFields", Json::array({Json{{"label", "a"}, {"value", "1"}, {"isObscured", true}},
                                         Json{{"label", "b"}}})},
           {"customFieldMeta", Json::array({Json{{"type", "pin"}, {"loaded", "1"}}})}},
      std::nullopt);
  auto restored = restore(shortMeta);
  ASSERT_EQ(restored->customFields.size(), 2u);
  EXPECT_EQ(restored->customFields[0]->format, FieldFormat::pin);
  EXPECT_EQ(restored->customFields[0]->loadedText, std::optional<QString>(QStringLiteral("1")));
  EXPECT_EQ(restored->customFields[1]->format, FieldFormat::text);
  EXPECT_EQ(restored->customFields[1]->valueController->text(), QString());
  EXPECT_FALSE(restored->customFields[1]->isObscured);
  EXPECT_FALSE(restored->customFields[1]->original.has_value());

  // The flag says that the stored customFields value was not a list and was kept whole as a single
  // unread value. It is therefore honoured with exactly one unread value: two make it false, one
  // leaves it true.
  EXPECT_FALSE(AddItemDraft::fromJson(Json{{"customFieldsNotList", true},
                                           {"customFieldsUnread", Json::array({1, 2})}},
                                      std::nullopt)
                   .customFieldsNotList);
  EXPECT_TRUE(AddItemDraft::fromJson(Json{{"customFieldsNotList", true}, {"customFieldsUnread", Json::array({1})}},
                                     std::nullopt)
                  .customFieldsNotList);

  // The raw value is used when passkey does not read as a record. If it does, as with the
  // credentialId below, the raw value is dropped, so the two are not set together.
  const AddItemDraft rawWins = AddItemDraft::fromJson(Json{{"passkey", "text"}, {"passkeyRaw", 5}}, std::nullopt);
  EXPECT_FALSE(rawWins.passkey.has_value());
  EXPECT_EQ(rawWins.passkeyRaw, std::optional<Json>(Json(5)));
  const AddItemDraft readWins = AddItemDraft::fromJson(
      Json{{"passkey", Json{{"credentialId", "c"}}}, {"passkeyRaw", 5}}, std::nullopt);
  EXPECT_TRUE(readWins.passkey.has_value());
  EXPECT_FALSE(readWins.passkeyRaw.has_value());
}

TEST_F(DraftTest, ValueOfTheWrongTypeMakesTheDraftUnreadable) {
  // Each case is otherwise an empty draft with a single bad value, so the exception can have no
  // other cause. The draft is rejected as a whole instead of being restored with parts silently
  // missing.
  const Json cases[] = {
      Json{{"title", 5}},
      Json{{"isObscure", "yes"}},
      Json{{"selectedColor", "red"}},
      Json{{"dynamicValues", Json{{"k", 1}}}},
      Json{{"dynamicObscure", Json{{"k", "no"}}}},
      Json{{"customFields", Json::array({"not an object"})}},
      Json{{"customFields", Json::array({Json{{"label", 1}}})}},
      Json{{"customFieldMeta", Json::array({Json{{"type", 1}}})}},
      Json{{"passwordHistory", Json::array({1})}},
      Json{{"formatStored", Json::array()}},
      Json{{"customFieldsUnread", Json::object()}},
      Json{{"vaultItem", Json{{"title", "row without an id"}}}},
  };
  for (const Json& bad : cases) {
    SCOPED_TRACE(dumpJson(bad).toStdString());
    EXPECT_ANY_THROW(AddItemDraft::fromJson(bad, std::nullopt));
  }
}

class DraftStoreTest : public DraftTest {
 protected:
  void SetUp() override {
    DraftTest::SetUp();
    auto owned = std::make_unique<FakeSealer>();
    // The plain pointer is taken before ownership moves to the store. It stays valid as long as
    // the store lives.
    sealer = owned.get();
    store = std::make_unique<AddItemDraftStore>(std::move(owned));
  }

  // The caller owns the form and the store gets a plain pointer to it. The order of these calls
  // decides which editor counts as the most recent.
  std::unique_ptr<AddItemForm> titled(const char* title) {
    auto form = newForm();
    form->titleController->setText(QString::fromUtf8(title));
    store->attach(form.get());
    return form;
  }

  // Reading the title uses up the draft, so a second call finds nothing unless another capture
  // came in between.
  std::optional<QString> consumedTitle() {
    const std::optional<AddItemDraft> draft = await(store->consumePendingDraft());
    if (!draft) return std::nullopt;
    return draft->title;
  }

  FakeSealer* sealer = nullptr;
  std::unique_ptr<AddItemDraftStore> store;
};

TEST_F(DraftStoreTest, MostRecentlyOpenedEditorSurvivesAndIsHandedOutOnce) {
  auto first = titled("first");
  auto second = titled("second");
  // Both editors are open, but one draft is kept, and it is that of the editor attached last.
  store->captureActiveIfOpen();
  EXPECT_EQ(consumedTitle(), std::optional<QString>(QStringLiteral("second")));
  EXPECT_EQ(consumedTitle(), std::nullopt);

  store->attach(first.get());  // opened again: now the most recent
  store->captureActiveIfOpen();
  EXPECT_EQ(consumedTitle(), std::optional<QString>(QStringLiteral("first")));
}

TEST_F(DraftStoreTest, LoadingOrFailedEditorDropsThePendingDraft) {
  auto ready = titled("ready");
  store->captureActiveIfOpen();
  auto loading = titled("loading");
  // A form that is still loading does not hold the item's contents yet. The capture does not fall
  // back to the older "ready" editor, and it discards the draft sealed from it earlier.
  loading->isLoadingPayload = true;
  store->captureActiveIfOpen();
  EXPECT_FALSE(store->hasPending());
  EXPECT_EQ(consumedTitle(), std::nullopt);

  loading->isLoadingPayload = false;
  loading->loadFailed = true;
  store->captureActiveIfOpen();
  EXPECT_EQ(consumedTitle(), std::nullopt);
  // The single seal is the one for "ready"; neither the loading nor the failed form reached the
  // sealer.
  EXPECT_EQ(*sealer->seals, 1);
}

TEST_F(DraftStoreTest, LockWithoutAnEditorOrKeyKeepsTheEarlierDraft) {
  auto form = titled("kept");
  store->captureActiveIfOpen();
  store->detach(form.get());
  // With no editor attached there is nothing to replace the draft with, so the pending one stays.
  // This differs from a loading editor, which clears it.
  store->captureActiveIfOpen();
  EXPECT_TRUE(store->hasPending());

  auto later = titled("later");
  later->dispose();  // closed editors are not captured
  store->captureActiveIfOpen();
  // This editor is open and ready, but without a key its contents cannot be sealed. The earlier
  // draft is already sealed and is left alone.
  auto unlockedOnly = titled("while locked");
  *sealer->key = false;
  store->captureActiveIfOpen();
  EXPECT_EQ(consumedTitle(), std::optional<QString>(QStringLiteral("kept")));
  // Of the four captures, the first alone sealed something.
  EXPECT_EQ(*sealer->seals, 1);
}

TEST_F(DraftStoreTest, FailuresToSealOrOpenLoseTheDraftWithALogLine) {
  auto form = titled("Qzv title");
  *sealer->failSeal = true;
  // The sealer's exception does not come out of the capture or the consume. The draft is lost, and
  // the log names the exception's type without its message.
  store->captureActiveIfOpen();
  EXPECT_EQ(consumedTitle(), std::nullopt);
  EXPECT_EQ(logLines().filter(QStringLiteral("AddItemDraftStore: draft not kept (runtime_error)")).size(), 1);

  *sealer->failSeal = false;
  *sealer->failOpen = true;
  // The form is still attached, so the same title is captured again. This time sealing works and
  // opening fails.
  store->captureActiveIfOpen();
  EXPECT_EQ(consumedTitle(), std::nullopt);
  EXPECT_EQ(logLines().filter(QStringLiteral("AddItemDraftStore: draft could not be opened (runtime_error)")).size(),
            1);
  // "Qzv" is a marker that occurs nowhere but in the title, so finding it in a log line would mean
  // that draft contents had leaked there.
  for (const QString& line : logLines()) EXPECT_FALSE(line.contains(QStringLiteral("Qzv"))) << line.toStdString();
}

// The real key service: the key is wiped right after the capture, as on the lock path, and the draft opens
// after the next unlock with the same key only.
class DraftAcrossLockTest : public DraftTest {
 protected:
  AddItemDraftStore store{std::make_unique<CryptoServiceDraftSealer>()};
};

TEST_F(DraftAcrossLockTest, DraftSealedBeforeTheLockOpensAfterUnlockAndMergesStoredChanges) {
  auto form = richForm();
  store.attach(form.get());
  const QString signature = form->contentSignature();
  // The capture has to come before the lock: once the key is gone there is nothing to seal with,
  // as the last test of this fixture shows.
  store.captureActiveIfOpen();
  CryptoService::lock();
  ASSERT_FALSE(CryptoService::isUnlocked());
  form.reset();  // the lock closes the editor

  // Another writer changed the stored password while the vault was locked.
  CryptoService::_setDek(keyOf(1));
  // The key set above is the one the row was sealed with, otherwise the stored payload could not
  // be opened here.
  Json changed = open(stored.encryptedPayload);
  changed["field_password"] = "synced";
  // Newer than the time of the fixture's own version, so the save has to go beyond it to stay the
  // latest.
  changed["updated_at"] = kNow + 20;
  rows.rows[stored.id] = seal(changed);

  const std::optional<AddItemDraft> draft = await(store.consumePendingDraft());
  ASSERT_TRUE(draft.has_value());
  auto restored = restore(*draft);
  EXPECT_EQ(restored->contentSignature(), signature);
  // The form was loaded with "pw1", the row now holds "synced" and the user typed "pw2 typed". The
  // save merges these three, which works because the draft kept the loaded password next to the
  // typed one.
  const auto written = save(*restored);
  ASSERT_TRUE(written.has_value());
  const Json payload = savedPayload(*written);
  // The user typed a new password: theirs wins, and the synced one goes into the history.
  EXPECT_EQ(payload.at("field_password"), "pw2 typed");
  QStringList history;
  for (const Json& entry : payload.at("passwordHistory")) history << fromUtf8(entry.at("password").get<std::string>());
  // Both passwords that lost are kept: the one the user replaced and the one the other writer had
  // stored meanwhile.
  EXPECT_TRUE(history.contains(QStringLiteral("pw1")));
  EXPECT_TRUE(history.contains(QStringLiteral("synced")));
  EXPECT_GT(written->updatedAt, kNow + 20);
}

TEST_F(DraftAcrossLockTest, DraftDoesNotOpenUnderAnotherKey) {
  auto form = newForm();
  form->titleController->setText(QStringLiteral("secret title"));
  store.attach(form.get());
  store.captureActiveIfOpen();
  CryptoService::lock();
  // The vault is unlocked again, but with a different key, so the sealed text is there and cannot
  // be opened. That gives no draft and one log line, not an exception.
  CryptoService::_setDek(keyOf(2));
  EXPECT_FALSE(await(store.consumePendingDraft()).has_value());
  // The filter stops at the bracket, so the test does not depend on which exception type the key
  // service throws.
  const QStringList lines = logLines().filter(QStringLiteral("AddItemDraftStore: draft could not be opened ("));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_FALSE(lines.front().contains(QStringLiteral("secret")));
}

TEST_F(DraftAcrossLockTest, CaptureWhileLockedKeepsNothingNew) {
  auto form = newForm();
  store.attach(form.get());
  // The form is attached and complete; the missing key is the single reason why nothing is kept.
  CryptoService::lock();
  store.captureActiveIfOpen();
  EXPECT_FALSE(store.hasPending());
}

}  // namespace
}  // namespace kv::test
