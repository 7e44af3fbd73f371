// Tags, the merge decision table, the merge write and the import write.
#include "app/services/tag_service.h"
#include "app/services/trash_service.h"
#include "app/services/vault_merge.h"
#include "tests/app/database/database_test_support.h"

#include <limits>

namespace kv::test {
namespace {

// Checks tag edits, the merge of two vault copies, and the bulk writes that store a merge or an
// import. The tag and write tests go through the database service and read the stored rows back,
// while the VaultMerge tests pass bare rows and a fixed time straight to the merge functions. The
// database writes share one rule: a write resting on an earlier read carries what that read saw, a
// lock count or a row's stored text. When this no longer matches, a tag change or an import stores
// nothing at all, while a merge write skips just that row and reports its id.
constexpr std::int64_t kDay = 86'400'000;

using DatabaseTagTest = DatabaseTest;

// The catalog is loaded after the inserts, and the entry taken from it is what the rename works
// from. A trashed item is renamed like a live one, so it still has a known tag if it is restored.
TEST_F(DatabaseTagTest, RenameRewritesRecordsAndItemsTogether) {
  TagService tags(*service);
  const QString name = await(tags.create(QStringLiteral("Travel"), 0xff00ff00u));
  EXPECT_EQ(name, QStringLiteral("Travel"));
  insert(QStringLiteral("a"), Json{{"tags", Json::array({"travel"})}});
  insert(QStringLiteral("b"), Json{{"tags", Json::array({"Work"})}});
  insert(QStringLiteral("c"), Json{{"tags", Json::array({"Travel"})}, {"deleted", 1}, {"trashed_at", 5}});

  const VaultTagCatalog catalog = await(tags.loadCatalog());
  const VaultTagEntry entry = catalog.byKey().value(VaultTagNames::keyOf(QStringLiteral("Travel")));
  ASSERT_FALSE(entry.definitionIds.isEmpty());
  // Listening starts after the inserts, so the single event counted below stands for the whole
  // rename: the tag record and both items.
  ChangeCounter events(service->changes);
  // "a" and the trashed "c" carry the key in another spelling or the same; only differing spellings change.
  EXPECT_EQ(await(tags.update(entry, 0xff0000ffu, QStringLiteral("Trips"))), 2);
  EXPECT_EQ(events.count, 1);
  EXPECT_EQ(VaultTags::tagsOf(storedPayload(QStringLiteral("a"))), QStringList{QStringLiteral("Trips")});
  EXPECT_EQ(VaultTags::tagsOf(storedPayload(QStringLiteral("c"))), QStringList{QStringLiteral("Trips")});
  EXPECT_EQ(VaultTags::tagsOf(storedPayload(QStringLiteral("b"))), QStringList{QStringLiteral("Work")});
  const QList<VaultTagDefinition> definitions = await(service->getTagDefinitions());
  // One definition after the rename shows that no record is left behind under the old name.
  ASSERT_EQ(definitions.size(), 1);
  EXPECT_EQ(definitions[0].name, QStringLiteral("Trips"));
  EXPECT_EQ(definitions[0].color, 0xff0000ffu);
}

TEST_F(DatabaseTagTest, ALockSinceTheReadStoresNothing) {
  insert(QStringLiteral("a"), Json{{"tags", Json::array({"Home"})}});
  const QString before = *storedText(QStringLiteral("a"));
  // The count is taken before the lock. Installing the same key again makes the rows readable as
  // before, so only this count tells the write that its read belongs to an earlier unlock.
  const int readSince = service->_lockCountWhileUnlocked();
  CryptoService::lock();
  CryptoService::_setDek(keyOf(1));
  // This retag answers with a new list for every row, so "a" would be rewritten if the write went
  // ahead; the id list at the end would likewise show the record.
  DatabaseService::Retag retag = [](const QStringList&) -> std::optional<QStringList> {
    return QStringList{QStringLiteral("Other")};
  };
  VaultTagDefinition record{VaultTags::kRecordIdPrefix + QStringLiteral("x"), QStringLiteral("Other"), 1, false, 1, 1};
  const auto error = failureOf(service->writeTagChange(clock->nowMs(), {record}, retag, std::nullopt, readSince));
  EXPECT_TRUE(error);
  EXPECT_EQ(storedText(QStringLiteral("a")), before);
  EXPECT_EQ(allIds(), QStringList{QStringLiteral("a")});
}

// Records and item rewrites land in one transaction: an item changed before its update stores none of them.
TEST_F(DatabaseTagTest, AnItemChangedBeforeTheTransactionStoresNothing) {
  insert(QStringLiteral("a"), Json{{"tags", Json::array({"Home"})}});
  insert(QStringLiteral("b"), Json{{"tags", Json::array({"Home"})}});
  const QString a = *storedText(QStringLiteral("a"));
  // The handle is fetched before the gate closes, because the outside update below goes straight
  // to the engine and not through the service.
  auto db = await(service->database());
  const QString elsewhere = seal(Json{{"title", "edited elsewhere"}});
  DatabaseService::Retag retag = [](const QStringList&) -> std::optional<QStringList> {
    return QStringList{QStringLiteral("Away")};
  };
  VaultTagDefinition record{VaultTags::kRecordIdPrefix + QStringLiteral("x"), QStringLiteral("Away"), 1, false, 1, 1};
  // The gate is in place before either write starts and opens once both are queued. That fixes the
  // order: the service reads the rows, the outside update changes "b", then the transaction finds
  // "b" different from what was read.
  EngineGate gate(*db);
  auto writing = service->writeTagChange(clock->nowMs(), {record}, retag);
  // Queued behind the write's read of the rows, before its transaction.
  auto rewrite = db->update(QStringLiteral("VaultItems"), {{QStringLiteral("encrypted_payload"), elsewhere}},
                            QStringLiteral("id = ?"), {QStringLiteral("b")});
  gate.release();
  const std::exception_ptr error = failureOf(std::move(writing));
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), VaultRowChangedException);
  EXPECT_EQ(await(std::move(rewrite)), 1);
  // Nobody else touched "a", so its unchanged text shows that a conflict on "b" alone holds back
  // the other item too, and the id list shows the same for the record.
  EXPECT_EQ(storedText(QStringLiteral("a")), a);
  EXPECT_EQ(allIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(DatabaseTagTest, DeletingATagUsedInTheTrashIsRefused) {
  TagService tags(*service);
  await(tags.create(QStringLiteral("Old"), 1));
  // The only use of the tag is in a trashed item, so the usage count of 1 below can come from
  // nowhere else.
  insert(QStringLiteral("t"), Json{{"tags", Json::array({"Old"})}, {"deleted", 1}, {"trashed_at", 5}});
  const VaultTagEntry entry = await(tags.loadCatalog()).byKey().value(VaultTagNames::keyOf(QStringLiteral("Old")));
  const auto error = failureOf(tags.delete_(entry));
  ASSERT_TRUE(error);
  // An exception of another type is not caught here and fails the test.
  try {
    std::rethrow_exception(error);
  } catch (const VaultTagInUseException& e) {
    EXPECT_EQ(e.usageCount(), 1);
  }
}

TEST_F(DatabaseTagTest, BulkRetagSkipsTrashAndKeepsALoneGeneral) {
  TagService tags(*service);
  insert(QStringLiteral("g"), Json{{"tags", Json::array({"General"})}});
  insert(QStringLiteral("w"), Json{{"tags", Json::array({"Work"})}});
  insert(QStringLiteral("t"), Json{{"tags", Json::array({"Work"})}, {"deleted", 1}, {"trashed_at", 5}});
  const QSet<QString> all{QStringLiteral("g"), QStringLiteral("w"), QStringLiteral("t")};
  // The last argument is the tag to remove. "g" has General as its only tag and keeps it, and the
  // others do not carry it, so 0 items change.
  EXPECT_EQ(await(tags.retagItems(all, std::nullopt, VaultTagNames::keyOf(QStringLiteral("General")))), 0);
  // Both "w" and "t" carry Work, but "t" is in the trash and is passed over, which leaves 1.
  EXPECT_EQ(await(tags.retagItems(all, std::nullopt, VaultTagNames::keyOf(QStringLiteral("Work")))), 1);
  EXPECT_EQ(VaultTags::tagsOf(storedPayload(QStringLiteral("t"))), QStringList{QStringLiteral("Work")});
}

// --- Merge ---

VaultItem row(const char* id, std::int64_t updatedAt, bool deleted = false, std::optional<std::int64_t> trashedAt = {}) {
  VaultItem item;
  item.id = QString::fromLatin1(id);
  item.updatedAt = updatedAt;
  item.deleted = deleted;
  item.trashedAt = trashedAt;
  // The payload is plain text made of id and time, "x5" for row("x", 5). No key is needed, and
  // rows with the same id and time have equal payloads.
  item.encryptedPayload = QString::fromLatin1(id) + QString::number(updatedAt);
  return item;
}

TEST(VaultMerge, DecisionTable) {
  const std::int64_t now = 100 * kDay;
  const std::int64_t recent = now - kDay;       // trashed a day ago: period running
  const std::int64_t old = now - 40 * kDay;     // period ended
  struct Case {
    const char* name;
    std::optional<VaultItem> base;
    VaultItem incoming;
    // Matters only when both rows have the same time: with 5 against 5 the base row stays on false
    // and the incoming row wins on true.
    bool incomingWinsTies;
    std::int64_t mergedUpdatedAt;
    bool fromIncoming;
  };
  // A deleted row with a trash time is in the trash; one without is a tombstone. The newer row
  // normally wins, but a tombstone exactly 1 newer than a trashed row loses while the trash period
  // runs: local trash at 10 against a remote tombstone at 11 gives 10. Once the period has ended,
  // as with 40 days here, the same pair gives 11.
  const std::vector<Case> cases = {
      {"new id", std::nullopt, row("x", 5), false, 5, true},
      {"incoming newer", row("x", 5), row("x", 6), false, 6, true},
      {"incoming older", row("x", 6), row("x", 5), false, 6, false},
      {"tie kept", row("x", 5), row("x", 5), false, 5, false},
      {"tie won", row("x", 5), row("x", 5), true, 5, true},
      {"local tombstone +1 over trashed incoming", row("x", 11, true), row("x", 10, true, recent), false, 10, false},
      {"remote tombstone +1 over trashed local", row("x", 10, true, recent), row("x", 11, true), false, 10, false},
      {"period ended: tombstone wins", row("x", 10, true, old), row("x", 11, true), false, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<VaultItem> base;
    if (c.base) base << *c.base;
    const VaultMergeResult result = mergeVaultItems(base, {c.incoming}, c.incomingWinsTies, now);
    ASSERT_TRUE(result.items.contains(QStringLiteral("x")));
    EXPECT_EQ(result.items[QStringLiteral("x")].updatedAt, c.mergedUpdatedAt);
    EXPECT_EQ(result.fromIncoming.contains(QStringLiteral("x")), c.fromIncoming);
  }
}

TEST(VaultMerge, OldDeletionRecordsAreDroppedOnlyWhereBothSidesAgree) {
  const std::int64_t now = 1000 * kDay;
  const std::int64_t ancient = now - 400 * kDay;
  const VaultItem tomb = row("t", ancient, true);
  VaultItem tag = row("t", ancient, true);
  // Only the id differs from the tombstone above; the prefix alone makes this a tag record.
  tag.id = VaultTags::kRecordIdPrefix + QStringLiteral("1");

  TwoWaySyncPlan plan = planTwoWaySync({tomb}, QList<VaultItem>{tomb}, now);
  EXPECT_TRUE(plan.merged.isEmpty());
  // Dropping the record from the merge is not enough: the local store still holds the row, so the
  // plan also names it for deletion.
  EXPECT_EQ(plan.localDeletes, QStringList{QStringLiteral("t")});
  plan = planTwoWaySync({tomb}, QList<VaultItem>{row("t", ancient - 5)}, now);
  // The other side still has a live row 5 ms older. Without the deletion record that row would win
  // the next merge and bring the item back.
  EXPECT_EQ(plan.merged.size(), 1);
  plan = planTwoWaySync({tag}, std::nullopt, now);
  // With no other copy to agree, the equally old tag record is kept and has to be uploaded.
  EXPECT_EQ(plan.merged.size(), 1);
  EXPECT_TRUE(plan.uploadNeeded);
  EXPECT_FALSE(planTwoWaySync({}, std::nullopt, now).uploadNeeded);
  // Without a clock nothing is dropped.
  EXPECT_EQ(planTwoWaySync({tomb}, QList<VaultItem>{tomb}).merged.size(), 1);
}

// Times are read from the other copy as any 64-bit value; the trash arithmetic must not overflow on them. A
// trash time at the end of the range never expires (it wrapped to the past before and counted as expired).
TEST(VaultMerge, TimesAtTheEndsOfTheRangeAreCompared) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t now = 100 * kDay;
  EXPECT_FALSE(isTrashExpired(row("x", 1, true, kMax), now));
  // The period would end at kMax + 1, which does not fit in 64 bits, so the row counts as not
  // expired even at the last moment but one.
  EXPECT_FALSE(isTrashExpired(row("x", 1, true, kMax - kTrashPeriodMs + 1), kMax - 1));
  // This is the latest trash time whose end still fits, landing exactly on kMax. The next check
  // shows that the end itself already counts as expired.
  EXPECT_EQ(trashExpiresAt(row("x", 1, true, kMax - kTrashPeriodMs)), kMax);
  EXPECT_TRUE(isTrashExpired(row("x", 1, true, kMax - kTrashPeriodMs), kMax));
  // The newest trashed row meets the oldest tombstone: no purge pair, the trashed row is newer and stays.
  VaultMergeResult result = mergeVaultItems({row("x", kMax, true, now)}, {row("x", kMin, true)}, false, now);
  // The pair is chosen for the edges: in wrapping arithmetic kMax + 1 is kMin, so the tombstone
  // would seem exactly 1 newer than the trashed row.
  EXPECT_EQ(result.items[QStringLiteral("x")].updatedAt, kMax);
  result = mergeVaultItems({row("x", kMin, true)}, {row("x", kMax, true, now)}, false, now);
  EXPECT_EQ(result.items[QStringLiteral("x")].updatedAt, kMax);
  EXPECT_EQ(result.fromIncoming, QStringList{QStringLiteral("x")});
}

TEST(VaultMerge, PlanSkipsForeignTombstonesAndFlagsUploads) {
  const std::int64_t now = 100 * kDay;
  TwoWaySyncPlan plan = planTwoWaySync({}, QList<VaultItem>{row("gone", 5, true), row("new", 5)}, now);
  // The tombstone "gone" is for an item this side never had, so there is nothing to delete and no
  // row is written for it.
  ASSERT_EQ(plan.localWrites.size(), 1);
  EXPECT_EQ(plan.localWrites[0].id, QStringLiteral("new"));
  plan = planTwoWaySync({row("x", 10, true, now - kDay)}, QList<VaultItem>{row("x", 11, true)}, now);
  // The local trashed row wins over the tombstone, so nothing changes here, but the other side
  // still holds the tombstone and needs the upload.
  EXPECT_TRUE(plan.localWrites.isEmpty());
  EXPECT_TRUE(plan.uploadNeeded);
}

using DatabaseMergeTest = DatabaseTest;

TEST_F(DatabaseMergeTest, ApplyMergedItemsNeverOverwritesUnseenChanges) {
  const VaultItem seen = insert(QStringLiteral("seen"), Json{{"title", "s"}});
  insert(QStringLiteral("changed"), Json{{"title", "c"}});
  putRaw(QStringLiteral("unreadable"), foreignCipher());
  // The second value of each write is the stored text the merge saw, or std::nullopt where it saw
  // no readable row. The write compares it with the row as it is now.
  const QList<MergedWrite> writes = {
      {item(QStringLiteral("seen"), Json{{"title", "s2"}, {"updated_at", 2000}}), seen.encryptedPayload},
      {item(QStringLiteral("changed"), Json{{"title", "c2"}}), QStringLiteral("stale")},
      {item(QStringLiteral("appeared"), Json{{"title", "a"}}), std::nullopt},
      {item(QStringLiteral("unreadable"), Json{{"title", "u2"}}), std::nullopt},
  };
  // Stored after the writes were built, so a readable row now stands where the merge expected
  // none, and it must survive.
  putRaw(QStringLiteral("appeared"), seal(Json{{"title", "local"}}));
  bool sawMergeFlag = false;
  // The flag is read inside the listener because it is set only while the listeners are being
  // told; after the call it is false again.
  const int sub = service->changes.listen([&] { sawMergeFlag = service->notifyingMerge; });
  const MergedWriteResult result = await(service->applyMergedItems(writes));
  service->changes.cancel(sub);
  // The two written are "seen", whose text matched, and "unreadable", whose old row did not open
  // and was moved to a set-aside id first.
  EXPECT_EQ(result.written, 2);
  EXPECT_EQ(result.setAside, 1);
  EXPECT_EQ(result.changedIds, (QStringList{QStringLiteral("changed"), QStringLiteral("appeared")}));
  EXPECT_TRUE(sawMergeFlag);
  EXPECT_FALSE(service->notifyingMerge);
  EXPECT_EQ(storedPayload(QStringLiteral("seen"))["title"], "s2");
  EXPECT_EQ(storedPayload(QStringLiteral("unreadable"))["title"], "u2");
  EXPECT_EQ(allIds().filter(QStringLiteral("unreadable.set-aside-")).size(), 1);
}

TEST_F(DatabaseMergeTest, ImportReplacesWithATrashedCopyOrStoresNothing) {
  const VaultItem target = insert(QStringLiteral("t"), Json{{"title", "Bank"}, {"password", "old"},
                                                             {"passkey", Json{{"credentialId", "c"}}},
                                                             {"updated_at", clock->nowMs() + 50}});
  const std::int64_t now = clock->nowMs();
  VaultReplacement replacement{QStringLiteral("t"), target.encryptedPayload,
                               [](Json payload) {
                                 payload["password"] = "new";
                                 payload["title"] = "Renamed";
                                 return payload;
                               },
                               QStringLiteral("copy")};
  const VaultItem added = item(QStringLiteral("n"), Json{{"title", "New"}});

  // A stale expectation on one replacement stores nothing, the new item included.
  VaultReplacement stale = replacement;
  // One failed expectation must also hold back the new item "n", which has no conflict of its own.
  stale.expectedCipher = QStringLiteral("stale");
  EXPECT_TRUE(failureOf(service->writeImport({added}, now, {stale})));
  EXPECT_EQ(allIds(), QStringList{QStringLiteral("t")});

  ChangeCounter events(service->changes);
  await(service->writeImport({added}, now, {replacement}));
  EXPECT_EQ(events.count, 1);
  const Json replaced = storedPayload(QStringLiteral("t"));
  EXPECT_EQ(replaced["password"], "new");
  // The edit set the title to "Renamed", yet the stored title stays: an import replaces the
  // content but not the item's name.
  EXPECT_EQ(replaced["title"], "Bank");
  EXPECT_EQ(replaced["deleted"], 0);
  // The stored time was 50 ms ahead of the clock. Using now would make the replacement older than
  // what it replaces, so the time becomes (now + 50) + 1.
  EXPECT_EQ(replaced["updated_at"], now + 51);
  const Json copy = storedPayload(QStringLiteral("copy"));
  EXPECT_EQ(copy["password"], "old");
  EXPECT_EQ(copy["deleted"], 1);
  EXPECT_EQ(copy["trashed_at"], now);
  // The trashed copy keeps the old password but leaves out the passkey.
  EXPECT_FALSE(copy.contains("passkey"));
  EXPECT_TRUE(storedText(QStringLiteral("n")).has_value());

  // The item went to the trash after the preview: refused.
  const QString current = *storedText(QStringLiteral("t"));
  ASSERT_TRUE(await(service->moveToTrash(QStringLiteral("t"), now)));
  VaultReplacement late = replacement;
  // The expected text is refreshed to that of the trashed row, so the comparison passes and the
  // refusal can only come from the item being in the trash.
  late.expectedCipher = *storedText(QStringLiteral("t"));
  late.trashedCopyId = QStringLiteral("copy2");
  EXPECT_TRUE(failureOf(service->writeImport({}, now, {late})));
  EXPECT_FALSE(storedText(QStringLiteral("copy2")).has_value());
  // Moving to the trash rewrote the row's text, so the text from before the move would have been
  // refused as stale anyway.
  EXPECT_NE(current, *storedText(QStringLiteral("t")));
}

}  // namespace
}  // namespace kv::test
