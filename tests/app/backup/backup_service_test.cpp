#include "app/services/backup_service.h"

#include "app/models/category_presets.h"
#include "app/models/custom_field.h"
#include "app/models/passkey_credential.h"
#include "app/models/vault_tags.h"
#include "app/services/key_file_io.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/random.h"
#include "platform/desktop/file_dialogs.h"
#include "tests/app/database/database_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace kv::test {
namespace {

const QString kBackupPassword = QStringLiteral("Harbour-Violet-Copper-917");

// The parts of a backup file, so a test can make one that the service would never write.
struct FileParts {
  Json inner;
  QString password = kBackupPassword;
  std::optional<qint64> iterations = 100'000;
  int saltBytes = 32;
  int nonceBytes = 12;
  int tagBytes = 16;
  bool flipCipher = false;
  // The inner text as given in place of `inner` written compactly, and a change to the outer text's spelling.
  std::optional<QByteArray> innerText;
  std::function<QString(QString)> respell;
};

QString makeFile(const FileParts& parts) {
  const SecureBytes salt = crypto::randomBytes(static_cast<size_t>(parts.saltBytes));
  const QByteArray password = parts.password.toUtf8();
  const SecureBytes key = crypto::pbkdf2HmacSha256(byteView(password), salt,
                                                   static_cast<uint32_t>(parts.iterations.value_or(100'000)), 32);
  const QByteArray plain = parts.innerText ? *parts.innerText : dumpJson(parts.inner);
  crypto::AesGcmSealed sealed = crypto::aesGcmEncryptWithRandomNonce(key, byteView(plain));
  QByteArray cipher = sealed.ciphertextAndTag.left(sealed.ciphertextAndTag.size() - 16);
  if (parts.flipCipher) cipher[0] = static_cast<char>(cipher[0] ^ 1);
  Json outer = Json::object();
  outer["version"] = 3;
  if (parts.iterations) outer["kdf_iterations"] = *parts.iterations;
  outer["salt"] = toUtf8(crypto::toBase64(salt));
  outer["nonce"] = toUtf8(crypto::toBase64(byteView(sealed.nonce.left(parts.nonceBytes))));
  outer["mac"] = toUtf8(crypto::toBase64(byteView(sealed.ciphertextAndTag.right(16).left(parts.tagBytes))));
  outer["ciphertext"] = toUtf8(crypto::toBase64(byteView(cipher)));
  const QString text = QString::fromUtf8(dumpJson(outer));
  return parts.respell ? parts.respell(text) : text;
}

Json innerOf(const QString& file, const QString& password = kBackupPassword) {
  const Json outer = parseJson(file);
  const SecureBytes salt = *crypto::fromBase64(jsonString(outer, "salt").value());
  const QByteArray pw = password.toUtf8();
  const SecureBytes key =
      crypto::pbkdf2HmacSha256(byteView(pw), salt, static_cast<uint32_t>(jsonInt(outer, "kdf_iterations").value()), 32);
  QByteArray sealed = crypto::fromBase64(jsonString(outer, "ciphertext").value())->toByteArray();
  sealed.append(crypto::fromBase64(jsonString(outer, "mac").value())->toByteArray());
  const SecureBytes nonce = *crypto::fromBase64(jsonString(outer, "nonce").value());
  return parseJson(crypto::aesGcmDecrypt(key, nonce, byteView(sealed)).toByteArray());
}

Json v3Item(const QString& id, qint64 updatedAt, const Json& payload) {
  Json item = Json::object();
  item["id"] = toUtf8(id);
  item["title"] = toUtf8(id);
  item["category_type"] = "credential";
  item["color"] = 0;
  item["created_at"] = 1;
  item["updated_at"] = updatedAt;
  item["deleted"] = 0;
  item["payload"] = toUtf8(QString::fromUtf8(dumpJson(payload)));
  return item;
}

Json innerWith(Json items, int version = 3) {
  Json inner = Json::object();
  inner["version"] = version;
  inner["items"] = std::move(items);
  return inner;
}

class BackupServiceTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    dialogs = std::make_shared<PreparedFileDialogs>();
    backup = std::make_unique<BackupService>(*service, dialogs, std::make_shared<PosixKeyFileIo>());
  }

  Json payloadWith(const char* title, qint64 updatedAt, const char* password) {
    Json payload = Json::object();
    payload["title"] = title;
    payload["updated_at"] = updatedAt;
    payload["password"] = password;
    return payload;
  }

  bool import(const QString& text) { return await(backup->importVaultFromContent(text, kBackupPassword)); }

  std::shared_ptr<PreparedFileDialogs> dialogs;
  std::unique_ptr<BackupService> backup;
};

TEST_F(BackupServiceTest, AFileHoldsTheLiveItemsAndTagRecordsUnderTheWrittenParameters) {
  insert(QStringLiteral("live"), payloadWith("Live", 10, "p1"));
  Json trashed = payloadWith("Trashed", 20, "p2");
  trashed["deleted"] = 1;
  trashed["trashed_at"] = 30;
  insert(QStringLiteral("trashed"), trashed);
  const QString tagId = VaultTags::kRecordIdPrefix + QStringLiteral("work");
  Json tag = payloadWith("Work", 40, "");
  tag["deleted"] = 1;
  insert(tagId, tag);

  const QString file = await(backup->createExportContent(kBackupPassword));
  const Json outer = parseJson(file);
  EXPECT_EQ(jsonInt(outer, "version"), 3);
  EXPECT_EQ(jsonInt(outer, "kdf_iterations"), 600'000);
  EXPECT_EQ(crypto::fromBase64(jsonString(outer, "salt").value())->size(), 32u);
  EXPECT_EQ(crypto::fromBase64(jsonString(outer, "nonce").value())->size(), 12u);
  EXPECT_EQ(crypto::fromBase64(jsonString(outer, "mac").value())->size(), 16u);
  QStringList keys;
  for (auto it = outer.begin(); it != outer.end(); ++it) keys << QString::fromStdString(it.key());
  EXPECT_EQ(keys, (QStringList{"version", "kdf_iterations", "salt", "nonce", "mac", "ciphertext"}));

  const Json inner = innerOf(file);
  EXPECT_EQ(jsonInt(inner, "version"), 3);
  QStringList ids;
  for (const Json& item : inner["items"]) ids << jsonString(item, "id").value();
  ids.sort();
  EXPECT_EQ(ids, (QStringList{tagId, QStringLiteral("live")}));
  for (const Json& item : inner["items"]) {
    EXPECT_FALSE(item.contains("encrypted_payload"));
    if (jsonString(item, "id") == QStringLiteral("live")) {
      EXPECT_EQ(jsonString(parseJson(jsonString(item, "payload").value()), "password"), QStringLiteral("p1"));
    }
  }
}

TEST_F(BackupServiceTest, ARoundTripBringsEveryItemBackIntoAnEmptiedVault) {
  for (int i = 0; i < 50; ++i) {
    insert(QStringLiteral("item-%1").arg(i), payloadWith(QStringLiteral("T%1").arg(i).toUtf8().constData(), 100 + i,
                                                         QStringLiteral("s%1").arg(i).toUtf8().constData()));
  }
  const QString file = await(backup->createExportContent(kBackupPassword));
  auto db = await(service->database());
  await(db->rawQuery(QStringLiteral("DELETE FROM VaultItems")));
  ASSERT_TRUE(allIds().isEmpty());

  ASSERT_TRUE(import(file));
  EXPECT_EQ(backup->lastImportCounts.imported, 50);
  EXPECT_EQ(allIds().size(), 50);
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("item-7")), "password"), QStringLiteral("s7"));

  // The same file again changes nothing: every item is held unchanged.
  const QString before = *storedText(QStringLiteral("item-7"));
  ASSERT_TRUE(import(file));
  EXPECT_EQ(backup->lastImportCounts.imported, 0);
  EXPECT_EQ(backup->lastImportCounts.keptNewer, 50);
  EXPECT_EQ(*storedText(QStringLiteral("item-7")), before);
}

// A vault as a user fills it: one item of every type with a colour, tags, a one-time code, a custom field of
// every format, a password history, a passkey and its type's own fields; one in the trash; a tag definition.
QList<std::pair<QString, Json>> everyKindOfItem() {
  QList<std::pair<QString, Json>> out;
  Json customFields = Json::array();
  for (const FieldFormat format : field_format::kAll) {
    const QString name = typeName(format);
    customFields.push_back(
        CustomFieldData::create(format, QStringLiteral("Field ") + name, QStringLiteral("value of ") + name).toJson());
  }
  // An entry another writer added, kept as it came.
  Json foreignField = CustomFieldData::create(FieldFormat::text, QStringLiteral("Kept"), QStringLiteral("as is")).toJson();
  foreignField["origin"] = "elsewhere";
  customFields.push_back(foreignField);
  const Json passkey = PasskeyCredential::fromJson(Json{{"credentialId", "Y3JlZC1pZA"},
                                                        {"rpId", "example.com"},
                                                        {"rpName", "Example"},
                                                        {"userName", "ann@example.com"},
                                                        {"userDisplayName", "Ann"},
                                                        {"userHandle", "dXNlcg"},
                                                        {"privateKeySeed", "c2VlZC1ieXRlcw"},
                                                        {"publicKey", "cHVibGljLWtleQ"},
                                                        {"signCount", 7},
                                                        {"createdAt", 1'700'000'000'000},
                                                        {"lastUsedAt", 1'700'000'500'000}})
                           ->toJson();
  // The fixed fields of the three types that have their own form.
  const std::map<QString, Json> ownFields = {
      {QStringLiteral("credential"), Json{{"username", "ann"},
                                          {"password", "Ünïcode-pässword 🔑"},
                                          {"url", "https://example.com/login"},
                                          {"notes", "first line\nsecond line"},
                                          {"credentialType", "website"}}},
      {QStringLiteral("creditCard"), Json{{"cardHolder", "Ann Example"},
                                          {"cardNumber", "4111111111111111"},
                                          {"expiryDate", "12/29"},
                                          {"cvv", "123"},
                                          {"pin", "9876"}}},
      {QStringLiteral("identity"), Json{{"fullName", "Ann Example"},
                                        {"identityNumber", "X1234567"},
                                        {"dateOfBirth", "1990-02-03"},
                                        {"dateOfIssue", "2020-04-05"},
                                        {"dateOfExpiry", "2030-04-05"}}},
  };
  const Json history = Json::array({Json{{"password", "older-2"}, {"changedAt", 1'690'000'000'000}},
                                    Json{{"password", "older-1"}, {"changedAt", 1'680'000'000'000}}});
  qint64 stamp = 1'700'000'000'000;
  for (const CategoryPreset& preset : CategoryPresets::all()) {
    stamp += 1000;
    Json payload = Json::object();
    payload["title"] = toUtf8(QStringLiteral("My ") + preset.id);
    payload["category_type"] = toUtf8(preset.id);
    payload["color"] = static_cast<qint64>(0xFF000000u | static_cast<quint32>(stamp % 0xFFFFFF));
    payload["created_at"] = stamp - 500;
    payload["updated_at"] = stamp;
    VaultTags::writeTags(payload, {QStringLiteral("Work"), QStringLiteral("Travel"), QStringLiteral("Family")});
    for (const CustomFieldTemplate& field : preset.fields) {
      payload[toUtf8(field.key)] = toUtf8(QStringLiteral("the ") + field.key + QStringLiteral(" of ") + preset.id);
    }
    if (const auto own = ownFields.find(preset.id); own != ownFields.end()) payload.update(own->second);
    payload["field_totp_seed"] = "otpauth://totp/Example:ann?secret=JBSWY3DPEHPK3PXP&issuer=Example&digits=8&period=60";
    payload["customFields"] = customFields;
    payload["passwordHistory"] = history;
    payload["passkey"] = passkey;
    out.append({QStringLiteral("item-") + preset.id, payload});
  }
  Json trashed = out.front().second;
  trashed["title"] = "Thrown away";
  trashed["deleted"] = 1;
  trashed["trashed_at"] = stamp + 5000;
  out.append({QStringLiteral("item-trashed"), trashed});
  VaultTagDefinition tag;
  tag.id = VaultTags::kRecordIdPrefix + QStringLiteral("travel");
  tag.name = QStringLiteral("Travel");
  tag.color = 0xFF3366CCu;
  tag.createdAt = 1'600'000'000'000;
  tag.updatedAt = 1'600'000'100'000;
  out.append({tag.id, tag.toRecordPayload()});
  return out;
}

// The round trip a user makes when moving to a new device: the backup of every kind of item goes into a new,
// empty vault under another vault key, and every row and every field of every payload comes back as it left.
TEST_F(BackupServiceTest, EveryKindOfItemComesBackWholeIntoANewVaultUnderAnotherKey) {
  for (const auto& [id, payload] : everyKindOfItem()) insert(id, payload);
  const VaultItemsWithPayloads before = await(service->getAllVaultItemsWithPayloads(true));
  const QString file = await(backup->createExportContent(kBackupPassword));

  // Another device: its own data folder, its own vault key, and a key file that has made no database yet.
  await(service->closeDatabase());
  QMap<QString, QString> keys = memory->contents();
  keys.remove(key_store::kDbCreated);
  keys.remove(key_store::kDbPageKeyWrapped);
  memory->setContents(keys);
  CryptoService::_setDek(keyOf(2));
  service = std::make_unique<WindowsDatabaseService>();
  service->setDataFolderForTesting([this] { return dir.filePath(QStringLiteral("new-device")); });
  backup = std::make_unique<BackupService>(*service, dialogs, std::make_shared<PosixKeyFileIo>());
  ASSERT_TRUE(allIds().isEmpty());

  ASSERT_TRUE(import(file));
  const VaultItemsWithPayloads after = await(service->getAllVaultItemsWithPayloads(true));
  // The trash stays behind; everything else arrives.
  QStringList expected;
  for (const VaultItem& row : before.items) {
    if (!row.deleted || VaultTags::isRecordId(row.id)) expected << row.id;
  }
  QStringList arrived;
  for (const VaultItem& row : after.items) arrived << row.id;
  expected.sort();
  arrived.sort();
  EXPECT_EQ(arrived, expected);
  EXPECT_EQ(backup->lastImportCounts.imported, expected.size());
  for (const VaultItem& row : before.items) {
    if (!expected.contains(row.id)) continue;
    SCOPED_TRACE(row.id.toStdString());
    const auto found = std::find_if(after.items.begin(), after.items.end(),
                                    [&](const VaultItem& other) { return other.id == row.id; });
    ASSERT_NE(found, after.items.end());
    Json arrivedRow = found->toMap();
    Json leftRow = row.toMap();
    arrivedRow.erase("encrypted_payload");
    leftRow.erase("encrypted_payload");
    EXPECT_EQ(arrivedRow, leftRow);
    EXPECT_EQ(after.payloads.value(row.id), before.payloads.value(row.id));
    // Sealed under the new vault's key, which the old one does not open.
    EXPECT_NO_THROW(CryptoService::openText(keyOf(2), found->encryptedPayload));
    EXPECT_ANY_THROW(CryptoService::openText(keyOf(1), found->encryptedPayload));
  }
}

// Ten thousand items go out and come back whole; the same file with one changed byte of its sealed text is refused
// and writes nothing.
TEST_F(BackupServiceTest, TenThousandItemsRoundTripAndTheTamperedFileIsRefused) {
  constexpr int kCount = 10'000;
  QList<VaultItem> rows;
  for (int i = 0; i < kCount; ++i) {
    rows.append(item(QStringLiteral("bulk-%1").arg(i), payloadWith(QStringLiteral("Bulk %1").arg(i).toUtf8().constData(),
                                                                   1000 + i, QStringLiteral("secret-%1").arg(i).toUtf8().constData())));
  }
  await(service->writeImport(rows, 5000, {}));
  ASSERT_EQ(allIds().size(), kCount);
  const QString file = await(backup->createExportContent(kBackupPassword));
  auto db = await(service->database());
  await(db->rawQuery(QStringLiteral("DELETE FROM VaultItems")));
  ASSERT_TRUE(allIds().isEmpty());

  Json tampered = parseJson(file);
  std::string cipher = tampered["ciphertext"].get<std::string>();
  const size_t middle = cipher.size() / 2;
  cipher[middle] = cipher[middle] == 'A' ? 'B' : 'A';
  tampered["ciphertext"] = cipher;
  EXPECT_FALSE(import(QString::fromUtf8(dumpJson(tampered))));
  EXPECT_TRUE(allIds().isEmpty());

  ASSERT_TRUE(import(file));
  EXPECT_EQ(backup->lastImportCounts.imported, kCount);
  EXPECT_EQ(allIds().size(), kCount);
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("bulk-9999")), "password"), QStringLiteral("secret-9999"));
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("bulk-0")), "title"), QStringLiteral("Bulk 0"));
}

TEST_F(BackupServiceTest, TheNewerSideOfEachItemWins) {
  insert(QStringLiteral("localNewer"), payloadWith("A", 500, "local"));
  insert(QStringLiteral("sameTime"), payloadWith("B", 300, "local"));
  insert(QStringLiteral("fileNewer"), payloadWith("C", 100, "local"));
  insert(QStringLiteral("unchanged"), payloadWith("D", 200, "same"));
  const Json unchangedPayload = storedPayload(QStringLiteral("unchanged"));

  Json items = Json::array();
  items.push_back(v3Item(QStringLiteral("localNewer"), 400, payloadWith("A", 400, "file")));
  items.push_back(v3Item(QStringLiteral("sameTime"), 300, payloadWith("B", 300, "file")));
  items.push_back(v3Item(QStringLiteral("fileNewer"), 200, payloadWith("C", 200, "file")));
  Json unchanged = v3Item(QStringLiteral("unchanged"), 200, unchangedPayload);
  items.push_back(unchanged);
  items.push_back(v3Item(QStringLiteral("new"), 50, payloadWith("E", 50, "file")));
  ASSERT_TRUE(import(makeFile({innerWith(items)})));

  const auto password = [&](const char* id) {
    return jsonString(storedPayload(QString::fromLatin1(id)), "password").value_or(QString());
  };
  EXPECT_EQ(password("localNewer"), QStringLiteral("local"));
  EXPECT_EQ(password("sameTime"), QStringLiteral("file"));
  EXPECT_EQ(password("fileNewer"), QStringLiteral("file"));
  EXPECT_EQ(password("unchanged"), QStringLiteral("same"));
  EXPECT_EQ(password("new"), QStringLiteral("file"));
  EXPECT_EQ(backup->lastImportCounts.imported, 3);
  EXPECT_EQ(backup->lastImportCounts.keptNewer, 2);
}

TEST_F(BackupServiceTest, TheRowsTitleTypeAndTimesAreWrittenIntoTheStoredPayload) {
  // The file's payload lacks what its row says; the vault keeps both in step, whichever version wrote the file.
  Json bare = Json::object();
  bare["password"] = "pw";
  Json newer = v3Item(QStringLiteral("fromNewer"), 700, bare);
  newer["title"] = "Row title";
  newer["category_type"] = "note";
  Json older = newer;
  older["id"] = "fromOlder";
  older.erase("payload");
  older["encrypted_payload"] = toUtf8(await(CryptoService::encrypt(QString::fromUtf8(dumpJson(bare)))));
  for (const auto& [id, file] : {std::pair{"fromNewer", makeFile({innerWith(Json::array({newer}))})},
                                 std::pair{"fromOlder", makeFile({innerWith(Json::array({older}), 2)})}}) {
    ASSERT_TRUE(import(file)) << id;
    const Json stored = storedPayload(QString::fromLatin1(id));
    EXPECT_EQ(jsonString(stored, "title"), QStringLiteral("Row title")) << id;
    EXPECT_EQ(jsonString(stored, "category_type"), QStringLiteral("note")) << id;
    EXPECT_EQ(jsonInt(stored, "updated_at"), 700) << id;
    EXPECT_EQ(jsonInt(stored, "created_at"), 1) << id;
    EXPECT_EQ(jsonString(stored, "password"), QStringLiteral("pw")) << id;
  }
}

TEST_F(BackupServiceTest, ARowThatNoLongerOpensIsSetAsideNotOverwritten) {
  putRaw(QStringLiteral("broken"), foreignCipher());
  Json items = Json::array();
  items.push_back(v3Item(QStringLiteral("broken"), 10, payloadWith("Back", 10, "file")));
  ASSERT_TRUE(import(makeFile({innerWith(items)})));
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("broken")), "password"), QStringLiteral("file"));
  // The unreadable row is kept under a marked id.
  EXPECT_EQ(allIds().size(), 2);
}

// Files the service refuses: each gives false, throws nothing and writes nothing.
struct RefusedFile {
  const char* name;
  std::function<QString()> file;
};

class RefusedFileTest : public BackupServiceTest, public ::testing::WithParamInterface<RefusedFile> {};

Json oneItem() {
  Json items = Json::array();
  items.push_back(v3Item(QStringLiteral("x"), 1, Json{{"title", "x"}}));
  return innerWith(items);
}

// A file of one good item, with one part changed.
QString oneItemFile(void (*change)(FileParts&)) {
  FileParts parts{oneItem()};
  change(parts);
  return makeFile(parts);
}

TEST_P(RefusedFileTest, GivesFalseAndWritesNothing) {
  const QString file = GetParam().file();
  EXPECT_FALSE(import(file));
  EXPECT_TRUE(allIds().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        RefusedFile{"WrongPassword", [] { return oneItemFile([](FileParts& parts) { parts.password = QStringLiteral("another-password-entirely"); }); }},
        RefusedFile{"ChangedCipherText", [] { return oneItemFile([](FileParts& parts) { parts.flipCipher = true; }); }},
        RefusedFile{"ShortNonce", [] { return oneItemFile([](FileParts& parts) { parts.nonceBytes = 11; }); }},
        RefusedFile{"ShortTag", [] { return oneItemFile([](FileParts& parts) { parts.tagBytes = 12; }); }},
        RefusedFile{"ShortSalt", [] { return oneItemFile([](FileParts& parts) { parts.saltBytes = 16; }); }},
        RefusedFile{"TooFewIterations", [] { return oneItemFile([](FileParts& parts) { parts.iterations = 99'999; }); }},
        RefusedFile{"TooManyIterations", [] { return oneItemFile([](FileParts& parts) { parts.iterations = 2'400'001; }); }},
        RefusedFile{"InnerVersionOne", [] { return makeFile({Json{{"items", Json::array()}}}); }},
        RefusedFile{"PayloadNotJson",
                    [] {
                      Json item = v3Item(QStringLiteral("x"), 1, Json::object());
                      item["payload"] = "not json {";
                      return makeFile({innerWith(Json::array({item}))});
                    }},
        RefusedFile{"PayloadAbsent",
                    [] {
                      Json item = v3Item(QStringLiteral("x"), 1, Json::object());
                      item.erase("payload");
                      return makeFile({innerWith(Json::array({item}))});
                    }},
        RefusedFile{"VersionTwoOfAnotherVault",
                    [] {
                      Json item = v3Item(QStringLiteral("x"), 1, Json::object());
                      item.erase("payload");
                      item["encrypted_payload"] = toUtf8(CryptoService::sealBytes(keyOf(99), byteView(QByteArrayLiteral("{\"title\":\"x\"}"))));
                      return makeFile({innerWith(Json::array({item}), 2)});
                    }},
        RefusedFile{"AnItemThatIsNoObject",
                    [] {
                      Json items = oneItem()["items"];
                      items.push_back(7);
                      return makeFile({innerWith(items)});
                    }},
        RefusedFile{"ItemsThatAreNoList", [] { return makeFile({innerWith(Json("x"))}); }},
        RefusedFile{"InnerListWithATrailingComma",
                    [] {
                      FileParts parts;
                      parts.innerText = QByteArrayLiteral(R"({"version":3,"items":[{"id":"x","payload":"{}"},]})");
                      return makeFile(parts);
                    }},
        RefusedFile{"InnerTextAfterTheObject",
                    [] {
                      FileParts parts;
                      parts.innerText = dumpJson(oneItem()) + "]";
                      return makeFile(parts);
                    }},
        RefusedFile{"OuterTextAfterTheObject", [] { return oneItemFile([](FileParts& parts) { parts.respell = [](QString t) { return t + u'}'; }; }); }},
        RefusedFile{"NoSalt", [] { return QStringLiteral("{\"ciphertext\":\"AAAA\"}"); }},
        RefusedFile{"NotJson", [] { return QStringLiteral("kestravin"); }},
        RefusedFile{"TooDeep", [] { return QString(70, QLatin1Char('[')) + QString(70, QLatin1Char(']')); }}),
    [](const ::testing::TestParamInfo<RefusedFile>& info) { return std::string(info.param.name); });

// Valid JSON that the service never writes reads as the same file: the outer object with escapes and spaces,
// the inner one with a byte order mark, spaces, an escaped key and a member of its own before the list.
TEST_F(BackupServiceTest, AFileSpelledAnotherWayImportsAlike) {
  auto withItems = [](const QByteArray& first, const QByteArray& second) {
    return QByteArray("\xEF\xBB\xBF {\n \"extra\" : [ {\"a\" : \"] }\\\"\"} ] ,\n \"it\\u0065ms\" : [ ") + first +
           " ,\r\n\t" + second + " ] , \"version\" : 3 }\n";
  };
  const QByteArray a = dumpJson(v3Item(QStringLiteral("a"), 5, payloadWith("A", 5, "pa")));
  const QByteArray b = dumpJson(v3Item(QStringLiteral("b"), 6, payloadWith("B", 6, "pb")));
  struct Spelling {
    const char* name;
    std::function<QString(QString)> outer;
  };
  const std::vector<Spelling> spellings{
      {"escaped slashes", [](QString t) { return t.replace(u'/', QStringLiteral("\\/")); }},
      {"indented", [](QString t) { return QString::fromUtf8(parseJson(t).dump(2)); }},
  };
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.name);
    auto db = await(service->database());
    await(db->rawQuery(QStringLiteral("DELETE FROM VaultItems")));
    FileParts parts;
    parts.innerText = withItems(a, b);
    parts.respell = spelling.outer;
    ASSERT_TRUE(import(makeFile(parts)));
    EXPECT_EQ(backup->lastImportCounts.imported, 2);
    EXPECT_EQ(allIds().size(), 2);
    EXPECT_EQ(jsonString(storedPayload(QStringLiteral("b")), "password"), QStringLiteral("pb"));
  }
}

TEST_F(BackupServiceTest, IterationBoundsAndAnEmptyListAreAccepted) {
  FileParts absent{innerWith(Json::array())};
  absent.iterations.reset();
  EXPECT_TRUE(import(makeFile(absent)));
  FileParts highest{oneItem()};
  highest.iterations = 2'400'000;
  EXPECT_TRUE(import(makeFile(highest)));
  EXPECT_EQ(allIds(), QStringList{QStringLiteral("x")});
}

TEST_F(BackupServiceTest, AFileOverTheLimitIsRefusedBeforeItIsRead) {
  const QString path = dir.filePath(QStringLiteral("big.json"));
  QFile big(path);
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  ASSERT_TRUE(big.resize(BackupService::kMaxBytes + 1));
  big.close();
  EXPECT_FALSE(await(backup->importVault(path, kBackupPassword)));
  EXPECT_TRUE(backup->lastImportTooLarge);
  EXPECT_FALSE(await(backup->importVault(dir.filePath(QStringLiteral("missing.json")), kBackupPassword)));
  EXPECT_FALSE(backup->lastImportTooLarge);
}

// A name that stands for no regular file is refused without being read: a FIFO would hold the open until a
// writer came, and the zero device would fill the memory.
TEST_F(BackupServiceTest, WhatIsNotARegularFileIsRefusedUnread) {
  const QString fifo = dir.filePath(QStringLiteral("backup.json"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = dir.filePath(QStringLiteral("zero.json"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
  const QString folder = dir.filePath(QStringLiteral("folder.json"));
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const QString& path : {fifo, zero, folder}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_FALSE(await(backup->importVault(path, kBackupPassword)));
    EXPECT_TRUE(backup->lastImportUnreadable);
    EXPECT_FALSE(backup->lastImportTooLarge);
  }
  EXPECT_TRUE(allIds().isEmpty());
  // A readable backup clears the mark.
  const QString good = dir.filePath(QStringLiteral("good.json"));
  QFile file(good);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(makeFile({oneItem()}).toUtf8());
  file.close();
  EXPECT_TRUE(await(backup->importVault(good, kBackupPassword)));
  EXPECT_FALSE(backup->lastImportUnreadable);
  EXPECT_EQ(allIds(), QStringList{QStringLiteral("x")});
}

TEST_F(BackupServiceTest, AnImportWhileLockedGivesFalse) {
  const QString file = makeFile({oneItem()});
  CryptoService::lock();
  EXPECT_FALSE(import(file));
}

// Exports to a file: the path chosen, the name made free, mode 0600, never half written.
class BackupExportTest : public BackupServiceTest {
 protected:
  void SetUp() override {
    BackupServiceTest::SetUp();
    insert(QStringLiteral("live"), payloadWith("Live", 10, "p1"));
    folder = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(folder);
  }
  std::optional<bool> exportTo(std::optional<QString> path) {
    dialogs->answer(std::move(path));
    return await(backup->exportVault(kBackupPassword, QStringLiteral("Save backup")));
  }
  QString folder;
};

TEST_F(BackupExportTest, AWeakPasswordIsRefusedBeforeTheDialog) {
  try {
    await(backup->exportVault(QStringLiteral(" short pass "), QStringLiteral("Save")));
    FAIL() << "no refusal";
  } catch (const WeakBackupPasswordException& e) {
    EXPECT_EQ(e.problem, BackupPasswordProblem::tooShort);
    EXPECT_STREQ(e.what(), "WeakBackupPasswordException(tooShort)");
  }
  EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(BackupExportTest, ACancelledDialogWritesNothing) {
  EXPECT_EQ(exportTo(std::nullopt), std::nullopt);
  EXPECT_EQ(exportTo(QStringLiteral("  ")), std::nullopt);
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
  ASSERT_EQ(dialogs->asked.size(), 2u);
  EXPECT_EQ(dialogs->asked[0].request.proposedName, QStringLiteral("kestravin_backup.json"));
  EXPECT_EQ(dialogs->asked[0].request.extensions, QStringList{QStringLiteral("json")});
}

TEST_F(BackupExportTest, TheExtensionIsAddedToAFreeNameAndAChosenFileIsReplaced) {
  const QString bare = folder + QStringLiteral("/mine");
  QFile existing(bare + QStringLiteral(".json"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("keep me");
  existing.close();

  ASSERT_EQ(exportTo(bare), true);
  EXPECT_EQ(backup->lastExportPath, bare + QStringLiteral(" (1).json"));
  QFile kept(bare + QStringLiteral(".json"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("keep me"));

  // A name the dialog confirmed is replaced whole.
  ASSERT_EQ(exportTo(bare + QStringLiteral(".JSON")), true);
  EXPECT_EQ(backup->lastExportPath, bare + QStringLiteral(".JSON"));
  for (const QString& written : {bare + QStringLiteral(" (1).json"), bare + QStringLiteral(".JSON")}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(written).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << written.toStdString();
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(jsonString(innerOf(QString::fromUtf8(file.readAll()))["items"][0], "id"), QStringLiteral("live"));
  }
  // No temporary file is left beside them.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(BackupExportTest, AFailedWriteLeavesNoFileAndGivesFalse) {
  EXPECT_EQ(exportTo(folder + QStringLiteral("/missing-folder/backup.json")), false);
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace kv::test
