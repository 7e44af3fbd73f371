// The sync file's writer and reader, and sync runs over a store in memory.
#include "app/models/json_guard.h"
#include "app/services/trash_service.h"
#include "tests/app/sync/sync_test_support.h"

namespace kv::test {
namespace {

using SyncFileTest = SyncTest;
using SyncRunTest = SyncTest;

// Seals an inner object with the installed key into the "DATA:" form or into an outer object of our own.
QString sealedInner(const Json& inner) {
  return CryptoService::sealBytes(keyOf(1), byteView(dumpJson(inner)));
}

QString v2(Json outer) { return SyncService::kPrefix + QString::fromUtf8(dumpJson(outer)); }

TEST_F(SyncFileTest, TheWriterKeepsTheKeyOrderAndTheReaderGetsTheItemsBack) {
  const VaultItem a = item(QStringLiteral("a"), Json{{"title", "Alpha"}});
  const VaultItem b = item(QStringLiteral("b"), Json{{"title", "Beta"}, {"deleted", 1}, {"trashed_at", 7}});
  const QString text = await(sync->_encryptVaultItems({a, b}, {Json(5), Json{{"x", 1}}}));
  ASSERT_TRUE(text.startsWith(SyncService::kPrefix));
  const Json outer = parseJson(text.mid(SyncService::kPrefix.size()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : outer.items()) keys.push_back(key);
  const std::vector<std::string> expected{"version",      "recovery_salt", "wrapped_dek_recovery", "verification_token",
                                          "master_salt",  "wrapped_dek_master", "key_wraps_mac", "vault_id",
                                          "dek_generation", "dek_id",      "data"};
  // The proofs appear only when the key service has one; none for a first key.
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(outer["version"], 2);

  const RemoteVaultRead read = await(sync->readRemote(text));
  EXPECT_EQ(read.state, RemoteKeyState::current);
  ASSERT_TRUE(read.items);
  ASSERT_EQ(read.items->size(), 2);
  EXPECT_EQ(read.items->at(0), a);
  EXPECT_EQ(read.items->at(1), b);
  EXPECT_EQ(read.preserved, (QList<Json>{Json(5), Json{{"x", 1}}}));
  ASSERT_TRUE(read.identity);
  EXPECT_EQ(read.identity, await(CryptoService::currentVaultIdentity()));
}

TEST_F(SyncFileTest, EveryFormIsClassifiedAgainstTheLocalKey) {
  const VaultKeyIdentity local = *await(CryptoService::currentVaultIdentity());
  const Json items = Json::array({item(QStringLiteral("a"), Json::object()).toMap()});
  auto outerWith = [&](Json fields, const QString& data) {
    Json outer{{"version", 2}, {"recovery_salt", "s"}, {"wrapped_dek_recovery", "w"}, {"verification_token", "t"}};
    for (const auto& [k, v] : fields.items()) outer[k] = v;
    outer["data"] = toUtf8(data);
    return v2(outer);
  };
  const Json id = local.toEnvelopeFields();
  Json innerWithId{{"version", 1}, {"items", items}};
  for (const auto& [k, v] : id.items()) innerWithId[k] = v;
  Json otherVault = id;
  otherVault["vault_id"] = "another-vault";
  Json otherKeyId = id;
  otherKeyId["dek_id"] = toUtf8(CryptoService::dekIdFor(keyOf(7)));
  Json newer = id;
  newer["dek_generation"] = local.dekGeneration + 1;
  Json textGeneration = id;
  textGeneration["dek_generation"] = "0";
  Json innerOtherId = innerWithId;
  innerOtherId["vault_id"] = "another-vault";
  QString deep = QStringLiteral("[");
  for (int i = 0; i < 10; ++i) deep += u'[';

  struct Case {
    const char* name;
    std::optional<QString> text;
    RemoteKeyState state;
    int items;
  };
  const Case cases[] = {
      {"absent", std::nullopt, RemoteKeyState::none, -1},
      {"empty", QString(), RemoteKeyState::none, -1},
      {"data form", QStringLiteral("DATA:") + sealedInner(Json{{"version", 1}, {"items", items}}),
       RemoteKeyState::current, 1},
      {"salt form", QStringLiteral("SALT:x:DATA:") + sealedInner(Json{{"items", items}}), RemoteKeyState::current, 1},
      {"bare form", sealedInner(Json{{"items", items}}), RemoteKeyState::current, 1},
      {"salt form in three parts",
       QStringLiteral("SALT:x:DATA:y:DATA:") + sealedInner(Json{{"items", items}}), RemoteKeyState::foreign, -1},
      {"unparsed envelope within bounds", SyncService::kPrefix + QStringLiteral("{not json"), RemoteKeyState::foreign,
       -1},
      {"envelope over the bounds", SyncService::kPrefix + deep, RemoteKeyState::tampered, -1},
      {"generation as text", outerWith(textGeneration, sealedInner(innerWithId)), RemoteKeyState::tampered, -1},
      {"same generation, other key id", outerWith(otherKeyId, sealedInner(innerWithId)),
       RemoteKeyState::newerGeneration, -1},
      {"newer generation", outerWith(newer, QStringLiteral("x")), RemoteKeyState::newerGeneration, -1},
      {"another vault that opens", outerWith(otherVault, sealedInner(innerWithId)), RemoteKeyState::tampered, -1},
      {"another vault", outerWith(otherVault, foreignCipher()), RemoteKeyState::foreign, -1},
      {"same identity, other key", outerWith(id, foreignCipher()), RemoteKeyState::tampered, -1},
      {"inner identity differs", outerWith(id, sealedInner(innerOtherId)), RemoteKeyState::tampered, -1},
      {"inner identity without outer", outerWith(Json::object(), sealedInner(innerWithId)), RemoteKeyState::tampered,
       -1},
      {"inner version 3", outerWith(id, sealedInner(Json{{"version", 3}, {"vault_id", id["vault_id"]}})),
       RemoteKeyState::unsupportedVersion, -1},
      {"items not a list", QStringLiteral("DATA:") + sealedInner(Json{{"items", 5}}), RemoteKeyState::tampered, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RemoteVaultRead read = await(sync->readRemote(c.text));
    EXPECT_EQ(remoteKeyStateName(read.state), remoteKeyStateName(c.state));
    EXPECT_EQ(read.items ? int(read.items->size()) : -1, c.items);
  }
}

// The version found travels with the read, so a caller can name it; a version that is no integer is -1.
// The outer object's data is taken in whole when the decoder would read it unchanged; every other text goes
// through the decoder. Either way the object (or its absence) is what the bounded decoder gives.
TEST(SyncEnvelopeDecodeTest, TheOuterObjectIsTheBoundedDecodersOwn) {
  const QString big = QString(300'000, u'Q');
  const QStringList bodies{
      QStringLiteral(R"({"version":2,"data":"QUJD"})"),
      QStringLiteral(" { \"data\" \t:\r\n \"QUJD\" , \"vault_id\" : \"v\" } "),
      QStringLiteral(R"({"vault_id":"v","data":"QU\/JD","dek_generation":1})"),
      QStringLiteral(R"({"d\u0061ta":"first","data":"second"})"),
      QStringLiteral(R"({"data":"first","data":"second"})"),
      QStringLiteral("{\"data\":\"a\tb\"}"),
      QStringLiteral(R"({"data":"unterminated)"),
      QStringLiteral(R"({"data":"x")"),
      QStringLiteral(R"({"data":5,"x":"data"})"),
      QStringLiteral(R"({"inner":{"data":"nested"},"list":["data","x"],"data":"top"})"),
      QStringLiteral(R"({"a":"data","data":"z"})"),
      QStringLiteral(R"(["data","x"])"),
      QStringLiteral(R"(["a","data" "x"])"),
      QStringLiteral(R"({"data"::"x"})"),
      QStringLiteral(R"({"data":"x"} trailing)"),
      QStringLiteral(R"({"data":"x","deep":[[[[[[[1]]]]]]]})"),
      QStringLiteral(u"{\"data\":\"\u00e9\u20ac\U0001F600\"}"),
      QStringLiteral(R"({"data":")") + big + QStringLiteral(R"(","version":2})"),
      QStringLiteral(R"({"version":2,"data":")") + big + QStringLiteral(R"(\n"})"),
  };
  for (const QString& body : bodies) {
    SCOPED_TRACE(body.left(80).toStdString());
    std::optional<Json> expected;
    try {
      Json outer = JsonGuard::decodeSyncEnvelope(body);
      if (outer.is_object()) expected = std::move(outer);
    } catch (...) {
    }
    const std::optional<Json> got = SyncService::_envelopeMeta(SyncService::kPrefix + body);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_EQ(dumpJson(*got), dumpJson(*expected));
    }
  }
}

// The envelope is the compact outer object whatever its data holds.
TEST(SyncEnvelopeWriteTest, TheEnvelopeIsTheCompactOuterObject) {
  const QList<std::pair<QString, QString>> metadata{{QStringLiteral("recovery_salt"), QStringLiteral("s")},
                                                    {QStringLiteral("wrapped_dek_recovery"), QStringLiteral("w")},
                                                    {QStringLiteral("verification_token"), QStringLiteral("t")}};
  const VaultKeyIdentity identity{QStringLiteral("vault"), 2, QStringLiteral("AAAAAAAAAAA")};
  const Json proofs = Json::array({Json{{"v", 1}, {"from_generation", 1}}});
  for (const QString& data : {QStringLiteral("QUJD+/=="), QString(), QStringLiteral("a\"b\\c"),
                              QStringLiteral("tab\there"), QStringLiteral(u"\u00e9\u20ac\U0001F600"),
                              QString(300'000, u'Z')}) {
    SCOPED_TRACE(data.left(20).toStdString());
    for (const bool withIdentity : {false, true}) {
      Json outer{{"version", 2}, {"recovery_salt", "s"}, {"wrapped_dek_recovery", "w"}, {"verification_token", "t"}};
      if (withIdentity) {
        const Json fields = identity.toEnvelopeFields();
        for (const auto& [key, value] : fields.items()) outer[key] = value;
        outer["dek_proofs"] = proofs;
      }
      outer["data"] = toUtf8(data);
      const auto written = SyncService::_envelope(data, withIdentity ? std::optional(identity) : std::nullopt,
                                                  proofs, metadata);
      EXPECT_EQ(written, SyncService::kPrefix + QString::fromUtf8(dumpJson(outer)));
    }
  }
}

TEST_F(SyncFileTest, AnUnsupportedVersionCarriesTheVersionFound) {
  for (const auto& [version, expected] : {std::pair{Json(3), 3}, std::pair{Json("1"), -1}}) {
    const RemoteVaultRead read =
        await(sync->readRemote(QStringLiteral("DATA:") + sealedInner(Json{{"version", version}})));
    EXPECT_EQ(read.state, RemoteKeyState::unsupportedVersion);
    EXPECT_EQ(read.version, expected);
  }
}

TEST_F(SyncFileTest, PreservedRecordsComeBackUnlessTheyShadowAnItem) {
  const VaultItem a = item(QStringLiteral("a"), Json::object());
  const Json inner{{"version", 1},
                   {"items", Json::array({5, Json{{"title", "no id"}}, a.toMap(), Json{{"id", "a"}, {"title", 3}}})}};
  // The last element is a valid row for "a" too (a wrong type falls back); a record with "a"'s id shadows it.
  const RemoteVaultRead read = await(sync->readRemote(QStringLiteral("DATA:") + sealedInner(inner)));
  ASSERT_EQ(read.state, RemoteKeyState::current);
  EXPECT_EQ(read.preserved.size(), 2);
  EXPECT_EQ(SyncService::_preservedFor(read, {}), read.preserved);

  RemoteVaultRead clash = read;
  clash.preserved.append(Json{{"id", "a"}, {"broken", true}});
  EXPECT_THROW(SyncService::_preservedFor(clash, {a}), StateError);
}

TEST_F(SyncRunTest, AFirstRunUploadsTheVaultAndRecordsSuccess) {
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
  EXPECT_EQ(await(sync->autoSync(store)), 0);
  EXPECT_EQ(store->conditionalUploads, 1);
  const QList<VaultItem> remote = remoteItems();
  ASSERT_EQ(remote.size(), 1);
  EXPECT_EQ(title(remote[0]), QStringLiteral("Alpha"));
  EXPECT_TRUE(status().lastSuccessAt);
  EXPECT_FALSE(status().failureCode);
  EXPECT_EQ(CloudAccountMemory::matches(CloudProvider::oneDrive, store->label), true);

  // Nothing changed: the next run downloads and uploads nothing.
  EXPECT_EQ(await(sync->autoSync(store)), 0);
  EXPECT_EQ(store->conditionalUploads, 1);
}

TEST_F(SyncRunTest, ConflictsAreMergedAgainTwiceAndTheThirdFails) {
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
  for (int conflicts : {2, 3}) {
    SCOPED_TRACE(conflicts);
    store->content.reset();
    store->conditionalUploads = 0;
    int left = conflicts;
    // Another device writes the file between every download and upload, until `left` runs out.
    store->beforeConditionalUpload = [&] {
      if (left-- > 0) store->write(QStringLiteral(""));
    };
    if (conflicts == 2) {
      EXPECT_EQ(await(sync->autoSync(store)), 0);
      EXPECT_EQ(store->conditionalUploads, 3);
      EXPECT_EQ(remoteItems().size(), 1);
      EXPECT_FALSE(status().failureCode);
    } else {
      EXPECT_THROW(await(sync->autoSync(store)), CloudBackupConflictException);
      EXPECT_EQ(store->conditionalUploads, 3);
      EXPECT_EQ(status().failureCode, QStringLiteral("conflict"));
    }
  }
}

TEST_F(SyncRunTest, AFileThatCannotBeUsedStopsTheRunWithItsState) {
  insert(QStringLiteral("a"), Json::object());
  store->write(QStringLiteral("DATA:") + foreignCipher());
  EXPECT_EQ(await(sync->autoSync(store)), std::nullopt);
  EXPECT_EQ(store->conditionalUploads, 0);
  EXPECT_EQ(status().failureCode, QStringLiteral("remote-foreign"));
  EXPECT_EQ(scope.read(remoteKeyStateProvider).state(), RemoteKeyState::foreign);

  // The backup replaces a file of another vault.
  EXPECT_EQ(await(sync->backup(store)), 1);
  EXPECT_EQ(remoteItems().size(), 1);
  EXPECT_FALSE(status().failureCode);
}

TEST_F(SyncRunTest, AnAccountOtherThanTheRememberedOneUploadsNothing) {
  CloudAccountMemory::remember(CloudProvider::oneDrive, QStringLiteral("first@example.com"));
  insert(QStringLiteral("a"), Json::object());
  EXPECT_EQ(await(sync->autoSync(store)), std::nullopt);
  EXPECT_EQ(store->authorizations, 0);
  EXPECT_FALSE(store->content);
  EXPECT_EQ(status().failureCode, QStringLiteral("account-unconfirmed"));
  EXPECT_THROW(await(sync->backup(store)), CloudAccountUnconfirmedException);
}

// A lock after the merge wrote its rows leaves the needed upload unmade: the run must not count as a success.
TEST_F(SyncRunTest, ALockBeforeANeededUploadRecordsNoSuccess) {
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
  // The store holds a row this vault lacks, so the merge writes locally and the store still needs "a".
  const VaultItem remoteOnly = item(QStringLiteral("b"), Json{{"title", "Beta"}, {"updated_at", 2000}});
  store->write(await(sync->_encryptVaultItems({remoteOnly})));
  const int subscription = service->changes.listen([] { CryptoService::lock(); });
  const auto result = await(sync->autoSync(store));
  service->changes.cancel(subscription);
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(store->conditionalUploads, 0);
  EXPECT_FALSE(status().lastSuccessAt);
  EXPECT_FALSE(status().failureCode);
}

// The backup keeps the file's unreadable records only when none of them shadows a vault item.
TEST_F(SyncRunTest, TheBackupRefusesAnUnreadableRecordWithAnItemsId) {
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
  // A record that fromMap refuses but whose id, taken as text, is a vault item's id.
  const QString before = QStringLiteral("DATA:") +
                         sealedInner(Json{{"version", 1}, {"items", Json::array({Json{{"id", 0}}, Json{{"id", ""}}})}});
  store->write(before);
  EXPECT_EQ(await(sync->backup(store)), 1);
  const RemoteVaultRead after = await(sync->readRemote(store->content));
  EXPECT_EQ(after.preserved.size(), 2);

  insert(QStringLiteral("0"), Json{{"title", "Zero"}});
  store->write(before);
  const QString kept = *store->content;
  EXPECT_TRUE(failureOf(sync->backup(store)));
  EXPECT_EQ(store->content, kept);
}

TEST_F(SyncRunTest, TheBackupNamesTheVersionOfANewerFormat) {
  insert(QStringLiteral("a"), Json::object());
  store->write(QStringLiteral("DATA:") + sealedInner(Json{{"version", 4}}));
  const auto message = failureMessage<UnsupportedSyncFileVersionException>(sync->backup(store));
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("(version 4)"), std::string::npos);
  EXPECT_EQ(status().failureCode, QStringLiteral("newer-format"));
}

TEST_F(SyncRunTest, AStoreWithoutVersionsIsWrittenUnconditionally) {
  insert(QStringLiteral("a"), Json::object());
  store->withVersions = false;
  store->write(QString());
  EXPECT_EQ(await(sync->autoSync(store)), 0);
  EXPECT_EQ(store->unconditionalUploads, 1);
  EXPECT_EQ(store->conditionalUploads, 0);
}

TEST_F(SyncRunTest, TheBridgeEnvelopeMergesOnlyTextsOfTheActiveKey) {
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
  const VaultItem b = item(QStringLiteral("b"), Json{{"title", "Beta"}});
  const ExternalMergeResult merged = await(sync->mergeExternalVaultEnvelope(await(sync->_encryptVaultItems({b}))));
  EXPECT_EQ(merged.appliedLocally, 1);
  EXPECT_EQ(allIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(await(sync->readRemote(merged.mergedEnvelope)).items->size(), 2);
  const auto refused = failureMessage<std::runtime_error>(
      sync->mergeExternalVaultEnvelope(QStringLiteral("DATA:") + foreignCipher()));
  EXPECT_EQ(refused, std::string("Remote vault envelope is not encrypted with the active vault key."));
}


// A lock while one of the run's workers is busy (the file's read, the merge plan, the sealing of the upload): the
// run gives up and records neither success nor failure, the store keeps its file, nothing further is written
// to the rows, and the worker's copy of the key is gone once the run returns.
class SyncLockInWorkerTest : public SyncTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SyncLockInWorkerTest, TheRunGivesUpAndLeavesNothingBehind) {
  const std::string step = GetParam();
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
  // The store holds a row this vault lacks, so the run reads, plans, writes "b" locally and seals an upload.
  const VaultItem remoteOnly = item(QStringLiteral("b"), Json{{"title", "Beta"}, {"updated_at", 2000}});
  store->write(await(sync->_encryptVaultItems({remoteOnly})));
  const QString before = *store->content;
  int calls = 0;
  std::weak_ptr<const SecureBytes> workerKey;
  sync->_onWorker = [&](const char* at, std::weak_ptr<const SecureBytes> key) {
    if (at != step) return;
    ++calls;
    workerKey = std::move(key);
    // The worker waits here until the UI thread has locked the vault.
    QMetaObject::invokeMethod(qApp, [] { CryptoService::lock(); }, Qt::BlockingQueuedConnection);
  };
  const auto result = await(sync->autoSync(store));
  sync->_onWorker = nullptr;

  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(CryptoService::isUnlocked());
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(store->content, before);
  EXPECT_EQ(store->conditionalUploads, 0);
  EXPECT_FALSE(status().lastSuccessAt);
  EXPECT_FALSE(status().failureCode);
  EXPECT_TRUE(workerKey.expired());
  // Rows are written only by a plan made before the lock; the sealing comes after them.
  const QStringList rows = step == "seal" ? QStringList{QStringLiteral("a"), QStringLiteral("b")}
                                          : QStringList{QStringLiteral("a")};
  EXPECT_EQ(allIds(), rows);
}

// The file read while the vault locks is not another vault's file: the refresh fails with the lock and neither
// publishes nor records "foreign".
TEST_F(SyncRunTest, ALockWhileTheFileIsOpenedIsNoForeignFile) {
  store->write(await(sync->_encryptVaultItems({item(QStringLiteral("a"), Json{{"title", "Alpha"}})})));
  sync->_onWorker = [](const char* at, std::weak_ptr<const SecureBytes>) {
    if (std::string_view(at) != "read") return;
    QMetaObject::invokeMethod(qApp, [] { CryptoService::lock(); }, Qt::BlockingQueuedConnection);
  };
  EXPECT_THROW(await(sync->refreshRemoteState(store)), KeyServiceException);
  sync->_onWorker = nullptr;
  EXPECT_FALSE(CryptoService::isUnlocked());
  EXPECT_EQ(scope.read(remoteKeyStateProvider).state(), std::nullopt);
  EXPECT_FALSE(status().failureCode);
}

INSTANTIATE_TEST_SUITE_P(EveryWorker, SyncLockInWorkerTest, ::testing::Values("read", "plan", "seal"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace kv::test
