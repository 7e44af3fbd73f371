// Trash rules, the trash service and the trash writes.
#include "app/services/trash_service.h"
#include "tests/app/database/database_test_support.h"

namespace kv::test {
namespace {

// These tests run the trash operations against a real encrypted database and then decrypt the
// stored rows to see what each write left. A row passes through three states: live, in the trash
// (deleted with a trashed_at), and tombstone (deleted without one). TrashService works on the
// fixture's database service, and both share the test clock, so now() in a check equals the time a
// write used unless the test advanced it. Races are staged with EngineGate: hold the worker, start
// the call, queue the rival statement, then release. The last test checks the pure rule functions
// without a database.
constexpr std::int64_t kDay = 86'400'000;

class DatabaseTrashTest : public DatabaseTest {
 protected:
  // The base set-up comes first because it creates the service that the trash service is built on.
  void SetUp() override {
    DatabaseTest::SetUp();
    trash = std::make_unique<TrashService>(*service);
  }
  void TearDown() override {
    // The trash service was built on the database service, so it goes before the base closes and
    // destroys that one.
    trash.reset();
    DatabaseTest::TearDown();
  }
  std::int64_t now() const { return clock->nowMs(); }
  std::unique_ptr<TrashService> trash;
};

TEST_F(DatabaseTrashTest, ListsDaysLeftAndPurgesExpiredItems) {
  struct Case {
    const char* id;
    // Milliseconds before now; a negative value puts the trashing in the future.
    std::int64_t trashedAgo;
    int daysLeft;  // -1: expired and purged
  };
  // Retention is 30 days and a started day counts as whole: after 29 days and 1 hour, 23 hours
  // remain, which gives 1. At exactly 30 days the item has already expired. A trashing time one
  // day ahead, as from another device's clock, is capped at 30 instead of giving 31.
  const std::vector<Case> cases = {{"now", 0, 30},
                                   {"29d1h", 29 * kDay + 3'600'000, 1},
                                   {"30d", 30 * kDay, -1},
                                   {"future", -kDay, 30}};
  for (const Case& c : cases) {
    insert(QString::fromLatin1(c.id),
           Json{{"deleted", 1}, {"trashed_at", now() - c.trashedAgo}, {"updated_at", 700}});
  }
  // Listing has a side effect: it purges the expired rows, and no other call in this test does.
  const QList<TrashEntry> entries = await(trash->list());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const TrashEntry& e) { return e.item.id == QString::fromLatin1(c.id); });
    // An expired item leaves the list but its row stays as a tombstone; storedPayload needs that
    // row to exist.
    if (c.daysLeft < 0) {
      EXPECT_EQ(it, entries.end());
      const Json tomb = storedPayload(QString::fromLatin1(c.id));
      EXPECT_FALSE(tomb.contains("trashed_at"));
      // The purge writes the old value + 1, however late it runs.
      EXPECT_EQ(tomb["updated_at"], 701);
    } else {
      ASSERT_NE(it, entries.end());
      EXPECT_EQ(it->daysLeft, c.daysLeft);
    }
  }
}

TEST_F(DatabaseTrashTest, MoveRestoreAndDeleteForever) {
  // The password and the passkey's extra member k are there to be erased later; credentialId,
  // created_at and category_type are there to survive.
  insert(QStringLiteral("i"), Json{{"password", "pw"}, {"passkey", Json{{"credentialId", "cred"}, {"k", 1}}},
                                   {"created_at", 3}, {"category_type", "card"}, {"updated_at", 100}});
  EXPECT_TRUE(await(trash->moveToTrash(QStringLiteral("i"))));
  // The item is already in the trash, so a second move changes nothing and answers false.
  EXPECT_FALSE(await(trash->moveToTrash(QStringLiteral("i"))));
  Json payload = storedPayload(QStringLiteral("i"));
  EXPECT_EQ(payload["deleted"], 1);
  EXPECT_EQ(payload["trashed_at"], now());
  EXPECT_TRUE(payload.contains("passkey"));

  // Without this step a timestamp left over from the trashing would pass the updated_at check
  // below.
  clock->advance(10);
  EXPECT_EQ(await(trash->restore(QStringLiteral("i"))).status, TrashRestoreStatus::restored);
  payload = storedPayload(QStringLiteral("i"));
  EXPECT_EQ(payload["deleted"], 0);
  EXPECT_FALSE(payload.contains("trashed_at"));
  EXPECT_EQ(payload["updated_at"], now());
  EXPECT_EQ(await(trash->restore(QStringLiteral("i"))).status, TrashRestoreStatus::notInTrash);

  // A restored item is no longer in the trash: it is not deleted for good.
  EXPECT_FALSE(await(trash->deleteForever(QStringLiteral("i"))));
  EXPECT_EQ(storedPayload(QStringLiteral("i"))["deleted"], 0);
  clock->advance(10);
  ASSERT_TRUE(await(trash->moveToTrash(QStringLiteral("i"))));
  EXPECT_TRUE(await(trash->deleteForever(QStringLiteral("i"))));
  const Json tomb = storedPayload(QStringLiteral("i"));
  // Only an outline survives: the title is blanked, the password is dropped and the passkey is cut
  // down to its credentialId. The clock stood still since the move, so now() + 1 makes the
  // tombstone newer than the trashed copy it replaces.
  EXPECT_EQ(tomb, (Json{{"title", ""}, {"category_type", "card"}, {"color", 0}, {"created_at", 3},
                        {"updated_at", now() + 1}, {"deleted", 1}, {"passkey", Json{{"credentialId", "cred"}}}}));
  // The tombstone still has deleted set but no trashed_at, so it no longer counts as being in the
  // trash.
  EXPECT_FALSE(await(trash->deleteForever(QStringLiteral("i"))));
}

TEST_F(DatabaseTrashTest, ManyIdsCountOnceAndUnknownIdsAreSkipped) {
  insert(QStringLiteral("a"));
  const QStringList moved =
      await(trash->moveManyToTrash({QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("nope")}));
  // The answer holds the ids really moved: the repeated one once, the one without a row not at
  // all.
  EXPECT_EQ(moved, QStringList{QStringLiteral("a")});
  EXPECT_EQ(await(trash->restoreManyFromTrash({QStringLiteral("a"), QStringLiteral("a")})).restoredCount, 1);
  EXPECT_EQ(await(trash->restoreManyFromTrash({QStringLiteral("a")})).restoredCount, 0);
}

// Mended: the unreadable text is kept under a set-aside id before its id gets the tombstone.
TEST_F(DatabaseTrashTest, UnreadableRowIsSetAsideBeforeItsTombstone) {
  const QString unreadable = foreignCipher();
  // Written past the service, since the text is sealed under a key that is not installed.
  putRaw(QStringLiteral("u"), unreadable);
  EXPECT_TRUE(await(trash->moveToTrash(QStringLiteral("u"))));
  const Json tomb = storedPayload(QStringLiteral("u"));
  EXPECT_EQ(tomb["deleted"], 1);
  EXPECT_EQ(tomb["title"], "");
  const QStringList ids = allIds();
  // One row is the tombstone under the old id, the other the set-aside copy.
  ASSERT_EQ(ids.size(), 2);
  // value(0) gives an empty string when nothing matches, which the next assertion catches.
  const QString aside = ids.filter(QStringLiteral("u.set-aside-")).value(0);
  ASSERT_FALSE(aside.isEmpty());
  EXPECT_EQ(storedText(aside), unreadable);
  // A restore leaves unreadable rows alone.
  putRaw(QStringLiteral("r"), unreadable);
  EXPECT_FALSE(await(service->restoreFromTrash(QStringLiteral("r"), now())));
  EXPECT_EQ(storedText(QStringLiteral("r")), unreadable);
}

// Mended: the count is of rows changed, and nothing changed sends no event.
TEST_F(DatabaseTrashTest, EmptyTrashCountsRowsChangedAndNotifiesOnlyThen) {
  ChangeCounter events(service->changes);
  EXPECT_EQ(await(trash->emptyTrash()), 0);
  EXPECT_EQ(events.count, 0);
  insert(QStringLiteral("t1"), Json{{"deleted", 1}, {"trashed_at", now()}});
  insert(QStringLiteral("t2"), Json{{"deleted", 1}, {"trashed_at", now()}});
  insert(QStringLiteral("live"));
  // Drops whatever the inserts signalled, so that only the emptying is counted.
  events.count = 0;
  EXPECT_EQ(await(trash->emptyTrash()), 2);
  // One event covers the whole batch, not one for each row.
  EXPECT_EQ(events.count, 1);
  // Emptying stamps the current time, unlike the purge of expired rows, which adds 1 to the old
  // value.
  EXPECT_EQ(storedPayload(QStringLiteral("t1"))["updated_at"], now());
  EXPECT_EQ(await(trash->list()).size(), 0);
}

// Emptying by ids writes only the given rows that are still in the trash: a row trashed later, a live row and a
// row restored before the write keep their text; the count is what was deleted, with one change event.
TEST_F(DatabaseTrashTest, EmptyTrashOfIdsDeletesOnlyThoseStillInTheTrash) {
  insert(QStringLiteral("t1"), Json{{"deleted", 1}, {"trashed_at", now()}});
  insert(QStringLiteral("t2"), Json{{"deleted", 1}, {"trashed_at", now()}});
  insert(QStringLiteral("back"), Json{{"deleted", 0}, {"title", "restored"}});
  insert(QStringLiteral("later"), Json{{"deleted", 1}, {"trashed_at", now()}});
  insert(QStringLiteral("live"));
  const std::optional<QString> back = storedText(QStringLiteral("back"));
  const std::optional<QString> later = storedText(QStringLiteral("later"));
  const std::optional<QString> live = storedText(QStringLiteral("live"));
  ChangeCounter events(service->changes);
  // Five ids go in and two count: "back" and "live" are not in the trash and "gone" has no row.
  // "later" is in the trash but not named.
  EXPECT_EQ(await(trash->emptyTrash({QStringLiteral("t1"), QStringLiteral("back"), QStringLiteral("t2"),
                                     QStringLiteral("live"), QStringLiteral("gone")})),
            2);
  EXPECT_EQ(events.count, 1);
  for (const char* id : {"t1", "t2"}) {
    const Json tomb = storedPayload(QString::fromLatin1(id));
    EXPECT_EQ(tomb["deleted"], 1) << id;
    EXPECT_FALSE(tomb.contains("trashed_at")) << id;
    EXPECT_EQ(tomb["updated_at"], now()) << id;
  }
  EXPECT_EQ(storedText(QStringLiteral("back")), back);
  EXPECT_EQ(storedText(QStringLiteral("later")), later);
  EXPECT_EQ(storedText(QStringLiteral("live")), live);
  events.count = 0;
  // An empty list means no rows, not the whole trash: "later" is still there and must not be
  // deleted.
  EXPECT_EQ(await(trash->emptyTrash(QStringList())), 0);
  EXPECT_EQ(events.count, 0);
}

// Mended: a row rewritten between the read and its conditional update is not counted.
TEST_F(DatabaseTrashTest, EmptyTrashDoesNotCountARowRewrittenMeanwhile) {
  insert(QStringLiteral("t1"), Json{{"deleted", 1}, {"trashed_at", now()}});
  insert(QStringLiteral("t2"), Json{{"deleted", 1}, {"trashed_at", now()}});
  auto db = await(service->database());
  // Sealed before the gate closes, so that the rewrite can be queued at once.
  const QString elsewhere = seal(Json{{"title", "restored elsewhere"}});
  EngineGate gate(*db);
  auto emptying = service->emptyTrash(now());
  // Queued behind the write's read of the rows, before its updates.
  auto rewrite = db->update(QStringLiteral("VaultItems"), {{QStringLiteral("encrypted_payload"), elsewhere}},
                            QStringLiteral("id = ?"), {QStringLiteral("t1")});
  // The worker now runs the read, then the rewrite of t1, then the updates. The text of t1 no
  // longer matches what was read, so its update changes no row and only t2 counts.
  gate.release();
  EXPECT_EQ(await(std::move(emptying)), 1);
  EXPECT_EQ(await(std::move(rewrite)), 1);
  EXPECT_EQ(storedText(QStringLiteral("t1")), elsewhere);
  EXPECT_FALSE(storedPayload(QStringLiteral("t2")).contains("trashed_at"));
}

// Mended: the trash-only rule is judged on the row the write replaces, so a restore landing after the delete
// began keeps the item; an unreadable row is left as it is.
TEST_F(DatabaseTrashTest, DeleteForeverKeepsAnItemRestoredWhileItRuns) {
  insert(QStringLiteral("t"), Json{{"deleted", 1}, {"trashed_at", now()}, {"username", "kept"}});
  auto db = await(service->database());
  const QString restored = seal(Json{{"title", "restored elsewhere"}, {"username", "kept"}, {"deleted", 0}});
  EngineGate gate(*db);
  // Starts while the row is still in the trash, but its statements wait behind the gate.
  auto deleting = trash->deleteForever(QStringLiteral("t"));
  auto restore = db->update(QStringLiteral("VaultItems"), {{QStringLiteral("encrypted_payload"), restored}},
                            QStringLiteral("id = ?"), {QStringLiteral("t")});
  gate.release();
  EXPECT_FALSE(await(std::move(deleting)));
  EXPECT_EQ(await(std::move(restore)), 1);
  EXPECT_EQ(storedText(QStringLiteral("t")), restored);

  putRaw(QStringLiteral("odd"), foreignCipher());
  const QString odd = *storedText(QStringLiteral("odd"));
  EXPECT_FALSE(await(trash->deleteForever(QStringLiteral("odd"))));
  EXPECT_EQ(storedText(QStringLiteral("odd")), odd);
  // Two ids and no set-aside copy: unlike moveToTrash, deleteForever does not replace an
  // unreadable row.
  EXPECT_EQ(allIds(), (QStringList{QStringLiteral("odd"), QStringLiteral("t")}));
}

// A lock (and unlock) while a multi-row write awaits its reads ends it before anything is written.
TEST_F(DatabaseTrashTest, ALockDuringAWriteStoresNothing) {
  insert(QStringLiteral("a"));
  insert(QStringLiteral("b"));
  const QString a = *storedText(QStringLiteral("a"));
  EngineGate gate(*await(service->database()));
  auto moving = service->moveManyToTrash({QStringLiteral("a"), QStringLiteral("b")}, now());
  // The same key is installed again at once, so the failure comes from the lock having happened
  // and not from a missing or different key.
  CryptoService::lock();
  CryptoService::_setDek(keyOf(1));
  gate.release();
  const std::exception_ptr error = failureOf(std::move(moving));
  ASSERT_TRUE(error);
  // The caller gets an exception rather than an empty result, so an interrupted move cannot pass
  // for one that found nothing to do.
  EXPECT_THROW(std::rethrow_exception(error), VaultRowChangedException);
  EXPECT_EQ(storedText(QStringLiteral("a")), a);
  EXPECT_EQ(storedPayload(QStringLiteral("b"))["deleted"], 0);
}

TEST_F(DatabaseTrashTest, TrashScanDecryptsLiveRowsOncePerUnlock) {
  insert(QStringLiteral("live1"));
  insert(QStringLiteral("live2"));
  insert(QStringLiteral("gone"), Json{{"deleted", 1}, {"trashed_at", now()}});
  await(service->getTrashedItems());
  const int first = service->trashScanOpenings();
  // The first scan has to decrypt all three rows to learn which are in the trash.
  EXPECT_EQ(first, 3);
  EXPECT_EQ(await(service->getTrashedItems()).size(), 1);
  // The two live rows are remembered as not trashed, so only the trashed one is opened again.
  EXPECT_EQ(service->trashScanOpenings() - first, 1);
  CryptoService::lock();
  CryptoService::_setDek(keyOf(1));
  await(service->getTrashedItems());
  // Locking discards what was remembered: 1 opening from the second scan plus 3 from this one.
  EXPECT_EQ(service->trashScanOpenings() - first, 4);
}

TEST(TrashRules, CopiesAndRestoreTimes) {
  const Json payload{{"passkey", Json{{"credentialId", "c"}}}, {"updated_at", 50}, {"title", "t"}};
  // The copy loses the passkey, whereas an item moved to the trash keeps it; the source payload
  // stays untouched.
  const Json copy = trashedCopyPayload(payload, 1000);
  EXPECT_FALSE(copy.contains("passkey"));
  EXPECT_EQ(copy["deleted"], 1);
  EXPECT_EQ(copy["trashed_at"], 1000);
  EXPECT_EQ(copy["updated_at"], 1000);
  EXPECT_TRUE(payload.contains("passkey"));
  // A last change 10 seconds old lets the restore take the current time. One at 1001, ahead of the
  // clock at 1000, gives 1003, so the restore still ends up newer than the stored value.
  EXPECT_EQ(trashRestoreUpdatedAt(1000 - 10'000, 1000), 1000);
  EXPECT_EQ(trashRestoreUpdatedAt(1001, 1000), 1003);

  VaultItem live;
  VaultItem tomb;
  tomb.deleted = true;
  // Even with a clock at 2^50 ms neither item expires: one is not deleted, and the other has no
  // trashing time to count from.
  EXPECT_FALSE(isTrashExpired(live, 1LL << 50));
  EXPECT_FALSE(isTrashExpired(tomb, 1LL << 50));
}

}  // namespace
}  // namespace kv::test
