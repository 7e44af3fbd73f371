// Saving through the real vault database while another writer changes the row between the save's read and its
// compare-and-write.

#include <gtest/gtest.h>

#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_save.h"
#include "tests/app/database/database_test_support.h"
#include "tests/app/editor/editor_fixture.h"

namespace kv::test {
namespace {

// The database's own row store, with a hook that runs before each write reaches the database.
class InterleavedStore : public AddItemRowStore {
 public:
  // The inner store wraps the same service the test reads through, so nothing here is simulated:
  // the compare and the write are the database's own.
  explicit InterleavedStore(DatabaseService& database) : _inner(database) {}

  QCoro::Task<VaultRow> readVaultRow(QString id) override {
    auto reading = _inner.readVaultRow(std::move(id));
    VaultRow row = co_await std::move(reading);
    co_return row;
  }

  // The attempt is counted before the hook runs, so the hook sees 1 on the first attempt. It is
  // awaited to its end before the write is forwarded, which places its change after the form's
  // read and before the compare.
  QCoro::Task<bool> writeVaultItemIfUnchanged(VaultItem item, std::optional<QString> expected) override {
    ++writes;
    // An empty hook tests false, and the store then simply forwards.
    if (beforeWrite) {
      auto other = beforeWrite(writes);
      co_await std::move(other);
    }
    auto writing = _inner.writeVaultItemIfUnchanged(std::move(item), std::move(expected));
    const bool written = co_await std::move(writing);
    // A refused write returns false and still counts in writes, so writes minus successes is the
    // number of refused attempts.
    if (written) ++successes;
    co_return written;
  }

  std::function<QCoro::Task<>(int)> beforeWrite;
  int writes = 0;
  int successes = 0;

 private:
  DatabaseRowStore _inner;
};

class EditorDatabaseTest : public DatabaseTest {
 protected:
  // Another writer (sync, the browser bridge) stores a new version of the row.
  QCoro::Task<> otherWriter(QString id, std::string password, std::int64_t updatedAt) {
    // The row must exist and have a readable payload, because both are dereferenced without a
    // check. The cipher read here is also the expected value of the write below, which is why that
    // write has to succeed.
    const VaultRow row = co_await service->readVaultRow(id);
    Json payload = *row.payload;
    payload["password"] = password;
    // Keys not set here, such as username and created_at, are carried over from the row as read.
    payload["updated_at"] = updatedAt;
    const QString cipher = co_await CryptoService::encrypt(QString::fromUtf8(dumpJson(payload)));
    VaultItem item = DatabaseService::_itemFrom(id, cipher, payload);
    const bool written = co_await service->writeVaultItemIfUnchanged(item, row.item->encryptedPayload);
    EXPECT_TRUE(written);
  }

  RecordingScreen screen;
};

TEST_F(EditorDatabaseTest, ChangeBetweenReadAndWriteIsMergedOnTheSecondAttempt) {
  insert(QStringLiteral("item-1"), Json{{"category_type", "credential"}, {"username", "u"}, {"password", "old"},
                                        {"created_at", 400}, {"updated_at", 1000}});
  const VaultRow opened = await(service->readVaultRow(QStringLiteral("item-1")));
  ASSERT_TRUE(opened.item.has_value());
  AddItemForm form(*opened.item);
  form.applyInitial(opened.item->categoryType);
  ASSERT_TRUE(await(form.loadPayload(opened.item->encryptedPayload)));
  // The password is left alone, so the two writers touch different keys and the merge can keep
  // both changes.
  form.notesController->setText(QStringLiteral("edited"));

  InterleavedStore store(*service);
  // The hook is a coroutine that uses its capture, so the closure has to live until the coroutine
  // ends; the store holds it for the whole save. On attempt 2 it does nothing and the write goes
  // through.
  store.beforeWrite = [this](int n) -> QCoro::Task<> {
    if (n == 1) co_await otherWriter(QStringLiteral("item-1"), "from-sync", 5000);
  };
  ChangeCounter changes(service->changes);
  const std::optional<VaultItem> written = await(form.save(screen, store));
  ASSERT_TRUE(written.has_value());
  // Attempt 1 still expects the cipher that was read before "from-sync" was stored, so the compare
  // refuses it. The form reads again, merges and writes: two attempts, one success.
  EXPECT_EQ(store.writes, 2);
  EXPECT_EQ(store.successes, 1);
  EXPECT_TRUE(screen.notices.empty());
  EXPECT_GE(changes.count, 2);  // the other writer's change and the save

  const Json stored = storedPayload(QStringLiteral("item-1"));
  EXPECT_EQ(stored.at("password"), "from-sync");
  EXPECT_EQ(stored.at("notes"), "edited");
  EXPECT_EQ(stored.at("created_at"), 400);
  EXPECT_GT(stored.at("updated_at").get<std::int64_t>(), 5000);
  ASSERT_TRUE(stored.contains("passwordHistory"));
  // The other writer replaced the password without adding any history, so this entry must come
  // from the merge in the save.
  EXPECT_EQ(stored.at("passwordHistory").at(0).at("password"), "old");
  EXPECT_EQ(allIds(), QStringList{QStringLiteral("item-1")});
}

TEST_F(EditorDatabaseTest, ItemDeletedForGoodIsNotWrittenBackToLife) {
  insert(QStringLiteral("item-1"), Json{{"category_type", "credential"}, {"username", "u"}, {"password", "old"}});
  const VaultRow opened = await(service->readVaultRow(QStringLiteral("item-1")));
  ASSERT_TRUE(opened.item.has_value());
  AddItemForm form(*opened.item);
  form.applyInitial(opened.item->categoryType);
  ASSERT_TRUE(await(form.loadPayload(opened.item->encryptedPayload)));
  form.notesController->setText(QStringLiteral("my edit"));

  // The row is deleted after the form has loaded it, so the form still holds the full contents
  // while the database does not. The change comes before the save's own read, so the plain store
  // is enough here.
  ASSERT_TRUE(await(service->deleteForever(QStringLiteral("item-1"), 2000)));
  DatabaseRowStore store(*service);
  const std::optional<VaultItem> written = await(form.save(screen, store));
  ASSERT_TRUE(written.has_value());
  // The edit is kept under a fresh id, and the user is told through the notice.
  EXPECT_NE(written->id, QStringLiteral("item-1"));
  EXPECT_EQ(screen.notices, std::vector<AddItemNotice>{AddItemNotice::savedAsNewItem});

  // The old row stays behind as a deletion marker: deleted is 1 and the contents are gone. Writing
  // the form back under that id would have undone the deletion.
  const Json tomb = storedPayload(QStringLiteral("item-1"));
  EXPECT_EQ(tomb.at("deleted"), 1);
  EXPECT_FALSE(tomb.contains("username"));
  const Json copy = storedPayload(written->id);
  EXPECT_EQ(copy.at("notes"), "my edit");
  EXPECT_EQ(copy.at("deleted"), 0);
}

}  // namespace
}  // namespace kv::test
