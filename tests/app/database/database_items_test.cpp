// Row reads and writes: compare-and-write, the write guards, the mended row reader and delete.
#include "app/services/item_edit_merge.h"
#include "tests/app/database/database_test_support.h"

#include <QSemaphore>
#include <QThreadPool>

#include <any>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

namespace kv::test {
namespace {

using DatabaseItemsTest = DatabaseTest;

TEST_F(DatabaseItemsTest, ListsSortedByTitleAndLeavesOutDeletedAndUnreadableRows) {
  insert(QStringLiteral("1"), Json{{"title", "beta"}});
  insert(QStringLiteral("2"), Json{{"title", "Alpha"}});
  insert(QStringLiteral("3"), Json{{"title", "gone"}, {"deleted", true}, {"trashed_at", 5}});
  insert(QStringLiteral("4"), Json{{"title", "gone too"}, {"deleted", 1}});
  putRaw(QStringLiteral("5"), foreignCipher());

  const QList<VaultItem> live = await(service->getAllVaultItems());
  ASSERT_EQ(live.size(), 2);
  EXPECT_EQ(live[0].title, QStringLiteral("Alpha"));
  EXPECT_EQ(live[1].title, QStringLiteral("beta"));

  EXPECT_EQ(logLines().filter(QStringLiteral("DatabaseService: Failed to decrypt item 5 in getAllVaultItems")).size(), 1);
  const QList<VaultItem> all = await(service->getAllVaultItems(true));
  EXPECT_EQ(all.size(), 4);
  EXPECT_EQ(await(service->countVaultRows()), 5);
}

// A vault larger than one decoding group, in a UTF-8 file and in a UTF-16 one (whose texts come as texts): every
// readable row once, in title order, with its own payload; unreadable and deleted rows left out in any group.
TEST_F(DatabaseItemsTest, ReadAllOfALargeVaultKeepsEveryReadableRowInEitherEncoding) {
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    SCOPED_TRACE(encoding);
    await(service->closeDatabase());
    QFile::remove(dbFile());
    QDir().mkpath(dataFolder());
    {
      // The file takes its text encoding from the first page written.
      sql::OpenOptions options;
      options.singleInstance = false;
      const QByteArray key = await(CryptoService::getDbPasswordCandidates()).first().toUtf8();
      options.onConfigure = [key, encoding](sql::Executor& e) {
        e.key(byteView(key));
        e.execute(QStringLiteral("PRAGMA encoding = '%1'").arg(QLatin1String(encoding)));
      };
      auto db = await(sql::openDatabase(dbFile(), options));
      await(db->execute(QStringLiteral("CREATE TABLE Placeholder(x)")));
      await(db->close());
    }
    constexpr int kRows = 1203;
    QList<VaultItem> items;
    for (int i = 0; i < kRows; ++i) {
      items << item(QStringLiteral("id-%1").arg(i), Json{{"title", QStringLiteral("T%1 \u00e9").arg(kRows - i, 4, 10, QLatin1Char('0')).toStdString()},
                                                          {"n", i},
                                                          {"deleted", i % 400 == 7 ? 1 : 0}});
    }
    await(service->writeImport(items, 5000, {}));
    putRaw(QStringLiteral("foreign-a"), foreignCipher());
    putRaw(QStringLiteral("zz-foreign-b"), foreignCipher());
    auto db = await(service->database());
    const sql::Rows stored = await(db->rawQuery(QStringLiteral("PRAGMA encoding")));
    EXPECT_EQ(stored.at(0).at(0).toText(), QString::fromLatin1(encoding));

    const VaultItemsWithPayloads all = await(service->getAllVaultItemsWithPayloads());
    ASSERT_EQ(all.items.size(), kRows - 3);  // rows 7, 407 and 807 are deleted
    ASSERT_EQ(all.payloads.size(), all.items.size());
    for (qsizetype i = 0; i < all.items.size(); ++i) {
      const VaultItem& it = all.items[i];
      const int n = it.id.mid(3).toInt();
      EXPECT_EQ(it.title, QStringLiteral("T%1 \u00e9").arg(kRows - n, 4, 10, QLatin1Char('0')));
      EXPECT_EQ(all.payloads.value(it.id)["n"], n);
      EXPECT_NE(n % 400, 7);
      if (i > 0) {
        EXPECT_LT(all.items[i - 1].title, it.title);
      }
    }
    EXPECT_EQ(await(service->getAllVaultItems(true)).size(), kRows);
    // The read of the items alone drops each payload as it decodes it: the same items, in the same order.
    EXPECT_EQ(await(service->getAllVaultItems()), all.items);

    // The digested read: the same items, in the order read, each with what the digest made of its own row, and
    // no payload kept. Each stored text is kept once beside the items, and given back exactly.
    const VaultItemsWithPayloads digested =
        await(service->getAllVaultItemsDigested([](const VaultItem& it, Json& payload) -> std::any {
          return std::pair<QString, int>(it.id, payload["n"].get<int>());
        }));
    EXPECT_TRUE(digested.payloads.isEmpty());
    ASSERT_EQ(digested.items.size(), all.items.size());
    ASSERT_EQ(digested.sealedTexts.size(), digested.items.size());
    QHash<QString, VaultItem> restored;
    for (VaultItem it : digested.items) {
      EXPECT_TRUE(it.encryptedPayload.isEmpty());
      it.encryptedPayload = digested.sealedTexts.textOf(it.id).value_or(QString());
      restored.insert(it.id, it);
    }
    for (const VaultItem& it : all.items) EXPECT_EQ(restored.value(it.id), it);
    ASSERT_EQ(digested.digests.size(), digested.items.size());
    for (const VaultItem& it : digested.items) {
      const auto digest = std::any_cast<std::pair<QString, int>>(digested.digests.value(it.id));
      EXPECT_EQ(digest.first, it.id);
      EXPECT_EQ(digest.second, it.id.mid(3).toInt());
    }
  }
}

// A row whose payload is no text, or empty text, is left out unlogged; text that is no envelope is logged.
// A lock while the read-all decrypts: the workers stop at their next row and nothing opened reaches the caller.
TEST_F(DatabaseItemsTest, ALockDuringTheReadAllDropsWhatWasOpened) {
  for (int i = 0; i < 20; ++i) insert(QStringLiteral("id-%1").arg(i), Json{{"title", "secret title"}});
  // With its payloads, of the items alone and digested: no digest is worked out after the lock either.
  std::atomic<int> digestedAfterLock = 0;
  std::atomic<bool> locked = false;
  const std::vector<std::function<QCoro::Task<VaultItemsWithPayloads>()>> reads{
      [this] { return service->getAllVaultItemsWithPayloads(); },
      [this]() -> QCoro::Task<VaultItemsWithPayloads> {
        VaultItemsWithPayloads out;
        out.items = co_await service->getAllVaultItems();
        co_return out;
      },
      [this, &digestedAfterLock, &locked] {
        return service->getAllVaultItemsDigested([&](const VaultItem&, Json&) -> std::any {
          if (locked) ++digestedAfterLock;
          return 0;
        });
      }};
  for (const auto& read : reads) {
    CryptoService::_setDek(keyOf(1));
    locked = false;
    auto db = await(service->database());
    // Every worker of the pool busy: the decoding cannot start before the lock.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int workers = pool->maxThreadCount();
    QSemaphore started;
    QSemaphore gate;
    for (int i = 0; i < workers; ++i) {
      pool->start([&started, &gate] {
        started.release();
        gate.acquire();
      });
    }
    started.acquire(workers);
    auto reading = read();
    // Each round trip of the engine lets the read get past its key copy and its query.
    for (int i = 0; i < 3; ++i) await(db->rawQuery(QStringLiteral("SELECT 1")));
    CryptoService::lock();
    locked = true;
    gate.release(workers);
    EXPECT_THROW(await(std::move(reading)), KeyServiceException);
    pool->waitForDone();
  }
  EXPECT_EQ(digestedAfterLock, 0);
}

TEST_F(DatabaseItemsTest, ReadAllSkipsRowsWithoutPayloadTextAndLogsTextThatDoesNotOpen) {
  insert(QStringLiteral("1"), Json{{"title", "kept"}, {"notes", "\u00fcber 2024-01-05 field-0"}});
  putRaw(QStringLiteral("empty"), QStringLiteral(""));
  putRaw(QStringLiteral("odd"), QStringLiteral("not an envelope \u00fc"));
  auto db = await(service->database());
  await(db->execute(QStringLiteral("INSERT INTO VaultItems(id, encrypted_payload) VALUES ('blob', x'41424344')")));

  const VaultItemsWithPayloads all = await(service->getAllVaultItemsWithPayloads());
  ASSERT_EQ(all.items.size(), 1);
  EXPECT_EQ(all.items[0].id, QStringLiteral("1"));
  EXPECT_EQ(all.items[0].encryptedPayload, *storedText(QStringLiteral("1")));
  EXPECT_EQ(all.payloads.value(QStringLiteral("1"))["notes"], "\u00fcber 2024-01-05 field-0");
  EXPECT_EQ(logLines().filter(QStringLiteral("Failed to decrypt item")).size(), 1);
  EXPECT_EQ(logLines().filter(QStringLiteral("Failed to decrypt item odd in getAllVaultItems")).size(), 1);
}

// Mended: a wrongly typed colour or time falls back to its default instead of hiding the item.
TEST_F(DatabaseItemsTest, WronglyTypedMetadataFallsBackToDefaults) {
  putRaw(QStringLiteral("odd"), seal(Json{{"title", "Odd"}, {"color", "red"}, {"created_at", "soon"},
                                          {"updated_at", Json::array()}, {"category_type", 3}}));
  const QList<VaultItem> items = await(service->getAllVaultItems());
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].title, QStringLiteral("Odd"));
  EXPECT_EQ(items[0].color, 0);
  EXPECT_EQ(items[0].createdAt, 0);
  EXPECT_EQ(items[0].updatedAt, 0);
  EXPECT_EQ(items[0].categoryType, QStringLiteral("credential"));
}

TEST_F(DatabaseItemsTest, CompareAndWriteWritesOnlyOverTheExpectedText) {
  const VaultItem first = item(QStringLiteral("x"), Json{{"title", "One"}});
  EXPECT_TRUE(await(service->writeVaultItemIfUnchanged(first, std::nullopt)));
  EXPECT_FALSE(await(service->writeVaultItemIfUnchanged(first, std::nullopt)));

  const QString stored = *storedText(QStringLiteral("x"));
  const VaultItem second = item(QStringLiteral("x"), Json{{"title", "Two"}});
  const VaultItem third = item(QStringLiteral("x"), Json{{"title", "Three"}});
  // Two saves queued together from the same base: only the first lands.
  auto a = service->writeVaultItemIfUnchanged(second, stored);
  auto b = service->writeVaultItemIfUnchanged(third, stored);
  EXPECT_TRUE(await(std::move(a)));
  EXPECT_FALSE(await(std::move(b)));
  EXPECT_EQ(storedPayload(QStringLiteral("x"))["title"], "Two");
}

TEST_F(DatabaseItemsTest, CompareAndWriteWritesTheRowFieldsIntoThePayload) {
  VaultItem it = item(QStringLiteral("m"), Json{{"title", "Old"}, {"deleted", 1}, {"trashed_at", 9}});
  it.title = QStringLiteral("New");
  it.deleted = false;
  it.color = 42;
  ASSERT_TRUE(await(service->writeVaultItemIfUnchanged(it, std::nullopt)));
  const Json payload = storedPayload(QStringLiteral("m"));
  EXPECT_EQ(payload["title"], "New");
  EXPECT_EQ(payload["color"], 42);
  EXPECT_EQ(payload["deleted"], 0);
  EXPECT_FALSE(payload.contains("trashed_at"));
}

// The editor's save path: the stored row changed meanwhile, the form merges and the second attempt lands.
TEST_F(DatabaseItemsTest, ConcurrentChangesAreMergedBeforeTheSecondAttempt) {
  const VaultItem loaded = insert(QStringLiteral("e"), Json{{"title", "Mail"}, {"password", "old"}});
  const QString loadedCipher = loaded.encryptedPayload;
  // Another window changed the password meanwhile.
  const VaultItem elsewhere = item(QStringLiteral("e"), Json{{"title", "Mail"}, {"password", "fresh"}, {"updated_at", 2000}});
  ASSERT_TRUE(await(service->writeVaultItemIfUnchanged(elsewhere, loadedCipher)));

  Json edited{{"title", "Mail"}, {"password", "old"}, {"notes", "edited here"}, {"updated_at", 2001}};
  VaultItem first = item(QStringLiteral("e"), edited);
  ASSERT_FALSE(await(service->writeVaultItemIfUnchanged(first, loadedCipher)));

  const VaultRow row = await(service->readVaultRow(QStringLiteral("e")));
  ASSERT_TRUE(row.payload);
  keepConcurrentChanges(QStringLiteral("old"), edited, QStringLiteral("old"), *row.payload, QStringLiteral("fresh"),
                        clock->nowMs());
  const VaultItem second = item(QStringLiteral("e"), edited);
  ASSERT_TRUE(await(service->writeVaultItemIfUnchanged(second, row.item->encryptedPayload)));

  const Json stored = storedPayload(QStringLiteral("e"));
  EXPECT_EQ(stored["password"], "fresh");
  EXPECT_EQ(stored["notes"], "edited here");
  ASSERT_EQ(stored["passwordHistory"].size(), 1u);
  EXPECT_EQ(stored["passwordHistory"][0]["password"], "old");
}

TEST_F(DatabaseItemsTest, HistoryMergeCases) {
  struct Case {
    const char* name;
    QString loaded, edited, stored;
    Json storedHistory;
    QString password;  // expected primary password afterwards
    std::vector<std::string> history;
  };
  const Json hidden = Json::array({Json{{"password", "p0"}, {"changedAt", 10}, {"_isHidden", true}}});
  const std::vector<Case> cases = {
      {"both changed differently", "a", "b", "c", Json::array(), "b", {"c"}},
      {"both changed alike", "a", "c", "c", Json::array(), "c", {}},
      {"hidden marker dropped", "a", "a", "a", hidden, "a", {"p0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json edited{{"password", toUtf8(c.edited)}};
    const Json stored{{"password", toUtf8(c.stored)}, {"passwordHistory", c.storedHistory}};
    keepConcurrentChanges(c.loaded, edited, c.edited, stored, c.stored, 5000);
    EXPECT_EQ(edited["password"], toUtf8(c.password));
    std::vector<std::string> history;
    if (edited.contains("passwordHistory")) {
      for (const Json& entry : edited["passwordHistory"]) {
        history.push_back(entry["password"].get<std::string>());
        EXPECT_FALSE(entry.contains("_isHidden"));
      }
    }
    EXPECT_EQ(history, c.history);
  }
}

TEST_F(DatabaseItemsTest, HistoryKeepsTheNewestTen) {
  Json storedHistory = Json::array();
  for (int i = 0; i < 12; ++i) storedHistory.push_back(Json{{"password", "h" + std::to_string(i)}, {"changedAt", i}});
  Json edited{{"password", "a"}};
  const Json stored{{"password", "s"}, {"passwordHistory", storedHistory}};
  keepConcurrentChanges(QStringLiteral("a"), edited, QStringLiteral("a"), stored, QStringLiteral("s"), 100);
  ASSERT_EQ(edited["passwordHistory"].size(), 10u);
  EXPECT_EQ(edited["passwordHistory"][0]["password"], "a");
  EXPECT_EQ(edited["passwordHistory"][1]["password"], "h11");
  EXPECT_EQ(edited["password"], "s");
}

// Mended: the outright delete joins the chain and deletes only the row the caller read.
TEST_F(DatabaseItemsTest, PermanentDeleteComparesTheStoredText) {
  const VaultItem it = insert(QStringLiteral("d"), Json{{"deleted", 1}});
  const VaultItem rewritten = insert(QStringLiteral("d"), Json{{"title", "back"}, {"updated_at", 5000}});
  ChangeCounter events(service->changes);
  EXPECT_FALSE(await(service->permanentlyDeleteVaultItem(QStringLiteral("d"), it.encryptedPayload)));
  EXPECT_TRUE(storedText(QStringLiteral("d")).has_value());
  EXPECT_EQ(events.count, 0);
  EXPECT_TRUE(await(service->permanentlyDeleteVaultItem(QStringLiteral("d"), rewritten.encryptedPayload)));
  EXPECT_FALSE(storedText(QStringLiteral("d")).has_value());
  EXPECT_EQ(events.count, 1);
}

TEST_F(DatabaseItemsTest, LockCountGuard) {
  const int count = service->_lockCountWhileUnlocked();
  EXPECT_NO_THROW(service->_checkNotLockedSince(count));
  CryptoService::lock();
  EXPECT_THROW(service->_lockCountWhileUnlocked(), VaultRowChangedException);
  CryptoService::_setDek(keyOf(1));
  // Unlocked again, but a lock happened since the count was taken.
  EXPECT_THROW(service->_checkNotLockedSince(count), VaultRowChangedException);
}

TEST_F(DatabaseItemsTest, ReadablePayloadNeverThrows) {
  for (const auto& text : {std::optional<QString>(), std::optional<QString>(QString()),
                           std::optional<QString>(seal(Json::array({1}))), std::optional<QString>(foreignCipher()),
                           std::optional<QString>(QStringLiteral("not base64 !"))}) {
    EXPECT_EQ(await(service->_readablePayload(text)), std::nullopt);
  }
  EXPECT_EQ(await(service->_readablePayload(seal(Json{{"a", 1}})))->at("a"), 1);
}

TEST(NextUpdatedAt, AdvancesPastThePreviousValue) {
  EXPECT_EQ(nextUpdatedAt(std::nullopt, 100), 100);
  EXPECT_EQ(nextUpdatedAt(99, 100), 100);
  EXPECT_EQ(nextUpdatedAt(100, 100), 101);
  EXPECT_EQ(nextUpdatedAt(500, 100), 501);
}

}  // namespace
}  // namespace kv::test
