// The state-container providers over the database, and the tolerant re-encryption of a key renewal.
#include "app/state/vault_filter_state.h"
#include "app/models/format_exception.h"
#include "app/services/tag_service.h"
#include "app/services/trash_service.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "tests/app/database/database_test_support.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <algorithm>
#include <functional>

namespace kv::test {
namespace {

class DatabaseProvidersTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    scope.override<DatabaseService>(databaseServiceProvider,
                                    std::shared_ptr<DatabaseService>(service.get(), [](DatabaseService*) {}));
  }
  void TearDown() override {
    // The notifiers hold the service; they go first.
    scope.reset();
    DatabaseTest::TearDown();
  }

  // Counts the loads a notifier starts while the counter lives.
  template <typename Notifier>
  struct LoadCounter {
    QObject context;
    int loads = 0;
    explicit LoadCounter(Notifier& notifier) {
      notifier.listen(&context, [this](const auto& state) {
        if (state.isLoading()) ++loads;
      });
    }
  };
};

TEST_F(DatabaseProvidersTest, TrashListFollowsTheDatabaseAndIsEmptyWhileLocked) {
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
  insert(QStringLiteral("b"), Json{{"title", "Beta"}});
  ASSERT_TRUE(await(scope.read(trashServiceProvider).moveToTrash(QStringLiteral("a"))));

  TrashEntriesNotifier& entries = scope.read(trashEntriesProvider);
  TrashCountNotifier& count = scope.read(trashCountProvider);
  await(entries.reload());
  ASSERT_TRUE(entries.state().hasValue());
  ASSERT_EQ(entries.state().value().size(), 1);
  EXPECT_EQ(entries.state().value()[0].item.id, QStringLiteral("a"));
  EXPECT_EQ(entries.state().value()[0].daysLeft, 30);
  ASSERT_TRUE(count.state().hasValue());
  EXPECT_EQ(count.state().value(), 1);

  // A change event of the database starts a new load at once.
  LoadCounter<TrashEntriesNotifier> loads(entries);
  ASSERT_TRUE(await(service->moveToTrash(QStringLiteral("b"), clock->nowMs())));
  EXPECT_EQ(loads.loads, 1);
  await(entries.reload());
  ASSERT_TRUE(entries.state().hasValue());
  EXPECT_EQ(entries.state().value().size(), 2);
  EXPECT_EQ(count.state().value(), 2);

  CryptoService::lock();
  await(entries.reload());
  ASSERT_TRUE(entries.state().hasValue());
  EXPECT_TRUE(entries.state().value().isEmpty());
  EXPECT_EQ(count.state().value(), 0);
}

// Runs the event loop until `done`, for at most ten seconds (the count's own read runs on the engine's and the
// pool's threads, which a loaded machine can delay past any fixed number of quick turns).
bool eventually(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

TEST_F(DatabaseProvidersTest, TrashCountComesFromTheReadOfAllItemsWithoutAScanOfItsOwn) {
  const std::int64_t now = clock->nowMs();
  insert(QStringLiteral("live"));
  insert(QStringLiteral("recent"), Json{{"deleted", 1}, {"trashed_at", now - 1000}});
  insert(QStringLiteral("expired"), Json{{"deleted", 1}, {"trashed_at", now - kTrashPeriodMs}});
  // A deleted row without a trash time (a tag record, a tombstone) is not in the trash.
  insert(QStringLiteral("tombstone"), Json{{"deleted", 1}});

  TrashCountNotifier& count = scope.read(trashCountProvider);
  const VaultItemsWithPayloads all = await(service->getAllVaultItemsWithPayloads());
  ASSERT_EQ(all.items.size(), 1);
  ASSERT_TRUE(count.state().hasValue());
  EXPECT_EQ(count.state().value(), 1);
  EXPECT_EQ(service->trashScanOpenings(), 0);
  // Trash past its period is cleaned up, as the trash list does.
  ASSERT_TRUE(eventually([&] { return !storedPayload(QStringLiteral("expired")).contains("trashed_at"); }));
  EXPECT_EQ(count.state().value(), 1);

  // A change that no other read follows: the count reads the rows itself, still without the scan.
  ASSERT_TRUE(await(service->moveToTrash(QStringLiteral("live"), now)));
  ASSERT_TRUE(eventually([&] { return count.state().hasValue() && count.state().value() == 2; }));
  EXPECT_EQ(service->trashScanOpenings(), 0);
}

TEST_F(DatabaseProvidersTest, AfterTheReadOfAllItemsTheTrashScanOpensOnlyTheTrash) {
  // Both reads of all items, the one that keeps payloads and the one that digests them.
  for (const bool digested : {false, true}) {
    SCOPED_TRACE(digested);
    await(service->closeDatabase());
    CryptoService::lock();
    CryptoService::_setDek(keyOf(1));
    insert(QStringLiteral("live1"));
    insert(QStringLiteral("live2"));
    insert(QStringLiteral("gone"), Json{{"deleted", 1}, {"trashed_at", clock->nowMs()}});
    const int before = service->trashScanOpenings();
    if (digested) {
      await(service->getAllVaultItemsDigested([](const VaultItem&, Json&) { return std::any(); }));
    } else {
      await(service->getAllVaultItemsWithPayloads());
    }
    const QList<VaultItem> trashed = await(service->getTrashedItems());
    ASSERT_EQ(trashed.size(), 1);
    EXPECT_EQ(trashed[0].id, QStringLiteral("gone"));
    EXPECT_EQ(service->trashScanOpenings() - before, 1);
    // A row written after the read is opened again: the scan knows its text changed.
    insert(QStringLiteral("live2"), Json{{"notes", "changed"}});
    ASSERT_EQ(await(service->getTrashedItems()).size(), 1);
    EXPECT_EQ(service->trashScanOpenings() - before, 3);
  }
}

TEST_F(DatabaseProvidersTest, TagValuesFollowTheDatabaseAndTheRefreshCounter) {
  VaultTagDefinitionsNotifier& definitions = scope.read(vaultTagDefinitionsProvider);
  VaultTagCatalogNotifier& catalog = scope.read(vaultTagCatalogProvider);
  await(definitions.reload());
  await(catalog.reload());
  ASSERT_TRUE(definitions.state().hasValue());
  EXPECT_TRUE(definitions.state().value().isEmpty());

  LoadCounter<VaultTagDefinitionsNotifier> definitionLoads(definitions);
  LoadCounter<VaultTagCatalogNotifier> catalogLoads(catalog);
  const QString name = await(scope.read(tagServiceProvider).create(QStringLiteral("Travel"), 0xFF336699u));
  EXPECT_EQ(definitionLoads.loads, 1);
  EXPECT_EQ(catalogLoads.loads, 1);
  await(definitions.reload());
  await(catalog.reload());
  ASSERT_TRUE(definitions.state().hasValue());
  ASSERT_EQ(definitions.state().value().size(), 1);
  EXPECT_EQ(definitions.state().value()[0].name, name);
  ASSERT_TRUE(catalog.state().hasValue());
  EXPECT_TRUE(std::any_of(catalog.state().value().entries().begin(), catalog.state().value().entries().end(),
                          [&](const VaultTagEntry& e) { return e.name == name; }));

  const int definitionsBefore = definitionLoads.loads;
  const int catalogBefore = catalogLoads.loads;
  scope.read(vaultRefreshProvider).bump();
  EXPECT_EQ(definitionLoads.loads, definitionsBefore + 1);
  EXPECT_EQ(catalogLoads.loads, catalogBefore + 1);
  await(definitions.reload());
  await(catalog.reload());
  ASSERT_TRUE(definitions.state().hasValue());
  EXPECT_EQ(definitions.state().value().size(), 1);
}

TEST_F(DatabaseProvidersTest, AFailedDefinitionsReadIsLoggedAndGivesNoTags) {
  VaultTagDefinitionsNotifier& definitions = scope.read(vaultTagDefinitionsProvider);
  await(definitions.reload());
  // A closed service on a folder that cannot be made: the read fails.
  await(service->closeDatabase());
  QFile blocker(dir.filePath(QStringLiteral("blocker")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  service->setDataFolderForTesting([this] { return dir.filePath(QStringLiteral("blocker/data")); });
  await(definitions.reload());
  ASSERT_TRUE(definitions.state().hasValue());
  EXPECT_TRUE(definitions.state().value().isEmpty());
  const QStringList lines = logLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
    return line.startsWith(QStringLiteral("Tags: definitions not readable (")) && line.endsWith(u')');
  }));
}

// The renewal's re-encryption opens under the old key and seals under the new one; a row the old key does not
// open, or that is no envelope, keeps its text; any other failure ends the renewal.
TEST_F(DatabaseTest, KeepUnreadableRowsKeepsOnlyWhatDoesNotOpen) {
  const SecureBytes oldKey = keyOf(1);
  const SecureBytes newKey = keyOf(2);
  bool handleClosed = false;
  const DatabaseService::PayloadTransform reencrypt = [&](const QString& text) {
    if (handleClosed) throw KeyServiceException(QStringLiteral("closed"));
    const SecureBytes plain = CryptoService::openBytes(oldKey, text);
    return CryptoService::sealBytes(newKey, plain.span());
  };
  const DatabaseService::PayloadTransform tolerant = DatabaseService::keepUnreadableRows(reencrypt);

  const QString readable = CryptoService::sealBytes(oldKey, byteView(QByteArrayLiteral("{\"title\":\"a\"}")));
  const QString renewed = tolerant(readable);
  EXPECT_NE(renewed, readable);
  EXPECT_EQ(CryptoService::openText(newKey, renewed), QStringLiteral("{\"title\":\"a\"}"));

  const QString kept[] = {foreignCipher(), QStringLiteral("not an envelope"), QString(),
                          crypto::toBase64(crypto::randomBytes(12).span())};
  for (const QString& text : kept) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(tolerant(text), text);
  }

  handleClosed = true;
  EXPECT_THROW(tolerant(readable), KeyServiceException);
  const DatabaseService::PayloadTransform failing =
      DatabaseService::keepUnreadableRows([](const QString&) -> QString { throw std::runtime_error("disk"); });
  EXPECT_THROW(failing(readable), std::runtime_error);
}

}  // namespace
}  // namespace kv::test
