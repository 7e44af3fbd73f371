// A vault key renewal across cloud stores: which store may settle it, what its answer does, the adoption of a
// renewal made elsewhere, the drop of an unconfirmed one and the refusal to change stores meanwhile.
#include <QMetaObject>
#include <QSemaphore>
#include <QTest>

#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/key_labels.h"
#include "tests/app/sync/renewal_test_support.h"
#include "tests/app/sync/sync_test_support.h"

namespace kv::test {
namespace {

class KeyRenewalSyncTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    local = *await(CryptoService::currentVaultIdentity());
    keys = RenewalKeys::of(keyOf(1), local, 77);
    first = insert(QStringLiteral("first"), Json{{"title", "First"}});
    insert(QStringLiteral("second"), Json{{"title", "Second"}});
  }

  QList<VaultItem> rows() { return await(service->getAllVaultItems(true)); }

  // The target a renewing device records: the store and the fingerprint of its account.
  static DekRotationUploadTarget oneDriveTarget(const QString& label = QStringLiteral("user@example.com")) {
    return {QStringLiteral("oneDrive"), CloudAccountMemory::fingerprint(CloudProvider::oneDrive, label)};
  }

  bool pending() { return stored(key_store::kRotationPending).has_value(); }

  // Every row opens with exactly this key.
  void expectRowsUnder(ByteView key) {
    for (const VaultItem& row : rows()) {
      SCOPED_TRACE(row.id.toStdString());
      EXPECT_NO_THROW(CryptoService::openText(key, row.encryptedPayload));
    }
  }

  VaultKeyIdentity local;
  RenewalKeys keys;
  VaultItem first;
};

TEST_F(KeyRenewalSyncTest, WithoutAPendingRenewalNothingIsAsked) {
  store->write(renewedSyncFile(rows(), keys));
  EXPECT_EQ(await(sync->resumePendingRotation(store)), DekRotationResume::none);
  EXPECT_EQ(store->downloads, 0);
  EXPECT_EQ(store->authorizations, 0);
}

struct WrongStoreCase {
  const char* what;
  CloudProvider store;
  const char* label;
  const char* line;
};

TEST_F(KeyRenewalSyncTest, ARenewalBoundToOneStoreAndAccountIsNeverSettledWithAnother) {
  const WrongStoreCase cases[] = {
      {"another store", CloudProvider::googleDrive, "user@example.com",
       "Sync: key renewal belongs to oneDrive, not asked here"},
      {"another account of the same store", CloudProvider::oneDrive, "someone@example.com",
       "Sync: key renewal not settled with another cloud account"},
  };
  writeUploadingRecord(keys, oneDriveTarget());
  for (const WrongStoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = std::make_shared<FakeCloudStore>(c.store);
    other->label = QString::fromLatin1(c.label);
    // The file would confirm the renewal, if this store were asked.
    other->write(renewedSyncFile(rows(), keys));
    EXPECT_EQ(await(sync->resumePendingRotation(other)), DekRotationResume::deferred);
    EXPECT_EQ(other->downloads, 0);
    EXPECT_TRUE(logLines().contains(QString::fromLatin1(c.line)));
    EXPECT_TRUE(pending());
    EXPECT_EQ(await(CryptoService::currentVaultIdentity()), local);
  }
  // A sync run over it skips the store, so nothing is merged or uploaded under the old key.
  auto other = std::make_shared<FakeCloudStore>(CloudProvider::googleDrive);
  EXPECT_EQ(await(sync->autoSync(other)), std::nullopt);
  EXPECT_EQ(status(CloudProvider::googleDrive).failureCode, QStringLiteral("key-renewal-pending"));
  EXPECT_FALSE(other->content);
}

TEST_F(KeyRenewalSyncTest, AStoreThatDoesNotAnswerInTimeDefersTheRenewal) {
  writeUploadingRecord(keys, oneDriveTarget());
  store->write(renewedSyncFile(rows(), keys));
  store->downloadGate = std::make_shared<Completion>();
  const auto outcome = started(sync->resumePendingRotation(store));
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->downloads == 1; }, 5000));
  clock->advance(SyncService::cloudDekIdTimeout - 1);
  QTest::qWait(20);
  EXPECT_FALSE(*outcome);
  clock->advance(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->has_value(); }, 5000));
  EXPECT_EQ(**outcome, DekRotationResume::deferred);
  EXPECT_TRUE(logLines().contains(
      QStringLiteral("CryptoService: cloud key id unavailable (TimeoutException); rotation deferred")));
  EXPECT_TRUE(pending());
  store->downloadGate->complete();
  QTest::qWait(20);
  expectRowsUnder(keyOf(1));
}

TEST_F(KeyRenewalSyncTest, ConcurrentSettlesShareOneAttemptAndADropWaitsForIt) {
  writeUploadingRecord(keys, oneDriveTarget());
  store->write(renewedSyncFile(rows(), keys));
  store->downloadGate = std::make_shared<Completion>();
  const auto first = started(sync->resumePendingRotation(store));
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->downloads == 1; }, 5000));
  const auto second = started(sync->resumePendingRotation(store));
  const auto drop = started(sync->dropPendingRotation());
  QTest::qWait(20);
  EXPECT_TRUE(sync->resumeRunning());
  EXPECT_EQ(await(sync->cloudProviderChangeRefusal(std::nullopt)), CloudProviderChangeRefusal::keyRenewalPending);
  store->downloadGate->complete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->has_value() && second->has_value() && drop->has_value(); }, 5000));
  EXPECT_EQ(**first, DekRotationResume::completed);
  EXPECT_EQ(**second, DekRotationResume::completed);
  EXPECT_EQ(store->downloads, 1);
  // The drop waited for the settle and found nothing left to stop.
  EXPECT_EQ(**drop, DekRotationResume::none);
  EXPECT_FALSE(sync->resumeRunning());
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), keys.to);
}

TEST_F(KeyRenewalSyncTest, AFileThatNamesAndOpensWithTheNewKeyCompletesTheRenewal) {
  // Bound to OneDrive only by the sealed preference, as a renewing device without a recorded target leaves it.
  writeUploadingRecord(keys, std::nullopt);
  prefs->setString(RotationCloudBinding::kPreference, cloudBinding(keys, QStringLiteral("oneDrive")));
  EXPECT_EQ(await(sync->pendingRotationUploadTarget()).toString(), QStringLiteral("bound(oneDrive)"));
  const VaultItem remoteOnly = item(QStringLiteral("remote"), Json{{"title", "Remote"}});
  store->write(renewedSyncFile({remoteOnly}, keys));

  // The sync run settles it first, then merges under the new key.
  EXPECT_EQ(await(sync->autoSync(store)), 1);
  EXPECT_FALSE(pending());
  EXPECT_FALSE(prefs->containsKey(RotationCloudBinding::kPreference));
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), keys.to);
  EXPECT_EQ(await(service->dekId()), keys.to.dekId);
  expectRowsUnder(keys.newKey);
  EXPECT_EQ(rows().size(), 3);
  const RemoteVaultRead read = await(sync->readRemote(store->content));
  EXPECT_EQ(read.state, RemoteKeyState::current);
  EXPECT_EQ(read.identity, keys.to);
  EXPECT_EQ(read.items->size(), 3);
}

TEST_F(KeyRenewalSyncTest, AFileThatNamesTheNewKeyButDoesNotOpenWithItCountsAsNoAnswer) {
  writeUploadingRecord(keys, std::nullopt);
  // Outer fields name the new key, the data is sealed under another one.
  const RenewalKeys forged{keys.oldKey.clone(), keyOf(90), keys.from, keys.to};
  store->write(renewedSyncFile(rows(), forged));
  EXPECT_EQ(await(sync->resumePendingRotation(store)), DekRotationResume::abandoned);
  const QStringList lines = logLines();
  EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
    return line.startsWith(QStringLiteral("Sync: cloud file names the new key but does not open with it ("));
  }));
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), local);
  expectRowsUnder(keyOf(1));
}

TEST_F(KeyRenewalSyncTest, ASignedInStoreWithoutAFileAbandonsAnUnboundRenewal) {
  writeUploadingRecord(keys, std::nullopt);
  EXPECT_EQ(await(sync->resumePendingRotation(store)), DekRotationResume::abandoned);
  EXPECT_EQ(store->downloads, 1);
  EXPECT_FALSE(pending());
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), local);
  expectRowsUnder(keyOf(1));
  // The dropped key is kept as an abandoned key, so nothing sealed under it is lost.
  EXPECT_TRUE(await(CryptoService::abandonedDekIds()).contains(keys.to.dekId));
}

TEST_F(KeyRenewalSyncTest, TheCloudBindingOpensOnlyForItsOwnRenewal) {
  writeUploadingRecord(keys, std::nullopt);
  const DekRotation rotation = *await(CryptoService::pendingDekRotation());
  const RenewalKeys otherRenewal = RenewalKeys::of(keyOf(1), local, 88);
  const SecureBytes strangeKey = keyOf(90);
  struct Case {
    const char* what;
    std::optional<QString> stored;
    const char* expected;
  };
  const Case cases[] = {
      {"none", std::nullopt, "unknown"},
      {"another renewal's binding", cloudBinding(otherRenewal, QStringLiteral("oneDrive")), "unknown"},
      {"a newer format", cloudBinding(keys, QStringLiteral("oneDrive"), 2), "unreadable"},
      {"sealed under another key", cloudBinding(keys, QStringLiteral("oneDrive"), 1, ByteView(strangeKey)),
       "unreadable"},
      {"an unknown store", cloudBinding(keys, QStringLiteral("dropbox")), "unreadable"},
      {"not JSON", QStringLiteral("{"), "unreadable"},
      {"its own", cloudBinding(keys, QStringLiteral("googleDrive")), "bound(googleDrive)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stored) {
      prefs->setString(RotationCloudBinding::kPreference, *c.stored);
    } else {
      prefs->remove(RotationCloudBinding::kPreference);
    }
    EXPECT_EQ(RotationCloudBinding::read(rotation).toString(), QString::fromLatin1(c.expected));
  }
  // An unreadable binding asks no store at all.
  prefs->setString(RotationCloudBinding::kPreference, QStringLiteral("{"));
  EXPECT_EQ(await(sync->resumePendingRotation(store)), DekRotationResume::deferred);
  EXPECT_EQ(store->downloads, 0);
  EXPECT_TRUE(logLines().contains(QStringLiteral("Sync: key renewal cloud binding unreadable, nothing asked")));
  RotationCloudBinding::clear();
  EXPECT_FALSE(prefs->containsKey(RotationCloudBinding::kPreference));
}

TEST_F(KeyRenewalSyncTest, AdoptionFollowsARenewalMadeElsewhereAndKeepsLocalEdits) {
  // The other device renewed the key over a file that lacks this device's latest edit.
  const VaultItem remoteOnly = item(QStringLiteral("remote"), Json{{"title", "Remote"}});
  store->write(renewedSyncFile({first, remoteOnly}, keys));
  EXPECT_EQ(await(sync->autoSync(store)), std::nullopt);
  EXPECT_EQ(scope.read(remoteKeyStateProvider).state(), RemoteKeyState::newerGeneration);
  EXPECT_EQ(await(sync->cloudProviderChangeRefusal(CloudProvider::oneDrive)),
            CloudProviderChangeRefusal::keyRenewedElsewhere);
  EXPECT_EQ(await(sync->cloudProviderChangeRefusal(std::nullopt)), std::nullopt);

  // Wrong secret: nothing changes.
  EXPECT_THROW(await(sync->adoptVaultKeyRotation(store, *store->content, QStringLiteral("wrong"))),
               DekAdoptionException);
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), local);
  EXPECT_FALSE(sync->keySwitching);
  EXPECT_EQ(sync->adoptionCount, 0);

  EXPECT_EQ(await(sync->adoptVaultKeyRotation(store, *store->content, QString::fromLatin1(kPassword))), 1);
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), keys.to);
  EXPECT_FALSE(pending());
  expectRowsUnder(keys.newKey);
  EXPECT_EQ(rows().size(), 3);
  const RemoteVaultRead read = await(sync->readRemote(store->content));
  EXPECT_EQ(read.state, RemoteKeyState::current);
  EXPECT_EQ(read.items->size(), 3);
  EXPECT_TRUE(logLines().contains(QStringLiteral("Sync: followed the vault key renewal (generation 1)")));
  EXPECT_EQ(scope.read(remoteKeyStateProvider).state(), RemoteKeyState::current);
}

// A sync run that began under the old key while a renewal made elsewhere is followed to its end: the run gives
// up at the switch and merges again under the new key, so every row and the uploaded file open with the new key.
TEST_F(KeyRenewalSyncTest, ASyncRunAcrossAKeySwitchLeavesEveryItemReadableWithTheNewKey) {
  // The store holds a row this vault lacks, sealed under the old key: the run inserts it and uploads.
  const VaultItem remoteOnly = item(QStringLiteral("remote"), Json{{"title", "Remote"}, {"updated_at", 2000}});
  store->write(await(sync->_encryptVaultItems({remoteOnly})));
  const Json renewal = *SyncService::_envelopeMeta(renewedSyncFile(rows(), keys));
  bool switched = false;
  sync->_onWorker = [&](const char* at, std::weak_ptr<const SecureBytes>) {
    if (std::string_view(at) != "plan" || switched) return;
    switched = true;
    // While the run's plan is made, the UI thread adopts the renewal and switches every row to the new key.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        qApp,
        [this, renewal, done] {
          startDetached([](SyncService* s, Json outer, std::shared_ptr<QSemaphore> finished) -> QCoro::Task<> {
            try {
              auto adopting = CryptoService::prepareDekAdoption(outer, QString::fromLatin1(kPassword));
              co_await adopting;
              auto resuming = s->resumePendingRotation(nullptr);
              co_await resuming;
            } catch (...) {
              ADD_FAILURE() << "the key switch failed";
            }
            finished->release();
          }(sync, renewal, done));
        },
        Qt::BlockingQueuedConnection);
    done->acquire();
  };
  const std::optional<int> written = await(sync->autoSync(store));
  sync->_onWorker = nullptr;

  ASSERT_TRUE(switched);
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), keys.to);
  EXPECT_TRUE(written.has_value());
  EXPECT_EQ(rows().size(), 3);
  expectRowsUnder(keys.newKey);
  const RemoteVaultRead read = await(sync->readRemote(store->content));
  EXPECT_EQ(read.state, RemoteKeyState::current);
  ASSERT_TRUE(read.items);
  EXPECT_EQ(read.items->size(), 3);
  for (const VaultItem& row : *read.items) EXPECT_NO_THROW(CryptoService::openText(keys.newKey, row.encryptedPayload));
  EXPECT_TRUE(logLines().contains(QStringLiteral("Sync: the vault key was switched during the sync, merging again")));
}

TEST_F(KeyRenewalSyncTest, AdoptionOfATextWithoutAnEnvelopeIsRefusedAsTampered) {
  for (const QString& text : {QStringLiteral("DATA:abc"), SyncService::kPrefix + QStringLiteral("{not json")}) {
    const std::exception_ptr error = failureOf(sync->adoptVaultKeyRotation(store, text, QString::fromLatin1(kPassword)));
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const DekAdoptionException& e) {
      EXPECT_EQ(e.reason(), DekAdoptionFailure::tampered);
    }
  }
  EXPECT_FALSE(pending());
  EXPECT_EQ(sync->adoptionCount, 0);
}

TEST_F(KeyRenewalSyncTest, DroppingStopsOnlyARenewalTheCloudNeverConfirmed) {
  // While a renewal step runs, nothing is dropped.
  writeUploadingRecord(keys, oneDriveTarget());
  sync->adoptionCount = 1;
  EXPECT_EQ(failureMessage<StateError>(sync->dropPendingRotation()), "A vault key renewal step is running");
  sync->adoptionCount = 0;
  EXPECT_TRUE(pending());

  prefs->setString(RotationCloudBinding::kPreference, cloudBinding(keys, QStringLiteral("oneDrive")));
  EXPECT_EQ(await(sync->cloudProviderChangeRefusal(CloudProvider::oneDrive)),
            CloudProviderChangeRefusal::keyRenewalPending);
  EXPECT_EQ(await(sync->dropPendingRotation()), DekRotationResume::abandoned);
  EXPECT_TRUE(logLines().contains(QStringLiteral("Sync: unconfirmed vault key renewal stopped by the user")));
  EXPECT_FALSE(pending());
  EXPECT_FALSE(prefs->containsKey(RotationCloudBinding::kPreference));
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), local);
  EXPECT_EQ(await(sync->cloudProviderChangeRefusal(CloudProvider::oneDrive)), std::nullopt);
  EXPECT_EQ(await(sync->dropPendingRotation()), DekRotationResume::none);

  // An adopted renewal came from the cloud: it is finished, never dropped.
  const std::optional<Json> outer = SyncService::_envelopeMeta(renewedSyncFile(rows(), keys));
  await(CryptoService::prepareDekAdoption(*outer, QString::fromLatin1(kPassword)));
  EXPECT_EQ(await(sync->dropPendingRotation()), DekRotationResume::deferred);
  EXPECT_TRUE(pending());
  EXPECT_EQ(await(sync->resumePendingRotation(nullptr)), DekRotationResume::completed);
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), keys.to);
  expectRowsUnder(keys.newKey);
}

}  // namespace
}  // namespace kv::test
