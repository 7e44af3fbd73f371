/*
 * Pins down how a vault row is read from and written to JSON, how its payload text is decoded, and
 * how a password history grows on save. The reader tests mostly build a row with one column under
 * test, pass it through VaultItem::fromMap and compare a single field, so a wrong type has to show
 * up as a default and not as an exception. Exceptions are expected just for an unusable id and for
 * payload text that is no JSON object, and there the exact message counts. The tests share no
 * state and can run in any order.
 */
#include "app/models/vault_item.h"

#include "app/models/custom_field.h"
#include "app/models/passkey_credential.h"
#include "app/models/vault_tags.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv {
namespace {

// The id comes along because fromMap throws without one. Passing "id" as the key would overwrite
// it.
Json rowWith(const char* key, const Json& value) {
  Json row = {{"id", "a"}};
  row[key] = value;
  return row;
}

// ADD_FAILURE records the failure when the call returns normally. Only FormatException is caught
// here; another exception type leaves the helper and fails the running test.
void expectMessage(const std::function<void()>& call, const char* message) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const FormatException& e) {
    EXPECT_EQ(e.message(), QString::fromLatin1(message));
  }
}

// An empty id, a numeric one, a missing one and a row that is an array must all end in the same
// message, so a number is not turned into text.
TEST(VaultItemTest, FromMapRefusesRowsWithoutUsableId) {
  for (const Json& row : {Json::parse(R"({"id":""})"), Json::parse(R"({"id":7})"), Json::parse(R"({})"),
                          Json::parse(R"([1])")}) {
    SCOPED_TRACE(row.dump());
    expectMessage([&] { VaultItem::fromMap(row); }, "Vault item without an id");
  }
}

// Each wrongly typed column falls back by itself without spoiling the row. "4x" counts as wrong
// although it starts with a digit, and the absent deleted column reads as false.
TEST(VaultItemTest, FromMapDefaultsForWrongTypes) {
  const VaultItem item = VaultItem::fromMap(Json::parse(R"({"id":"x","title":3,"category_type":null,
      "encrypted_payload":false,"color":"4x","created_at":[1],"updated_at":{}})"));
  EXPECT_EQ(item.title, QString());
  EXPECT_EQ(item.categoryType, QStringLiteral("credential"));
  EXPECT_EQ(item.encryptedPayload, QString());
  EXPECT_EQ(item.color, 0);
  EXPECT_EQ(item.createdAt, 0);
  EXPECT_EQ(item.updatedAt, 0);
  EXPECT_FALSE(item.deleted);
}

// Text is compared trimmed and without regard to case, so "TRUE " and " 1 " count while "yes" does
// not. A number has to equal 1: 1.0 passes, 2 fails, so this is no test for non-zero.
TEST(VaultItemTest, DeletedFlagReader) {
  struct Case {
    Json value;
    bool deleted;
  } cases[] = {
      {"TRUE ", true}, {"1", true},  {1, true},     {1.0, true},  {true, true},  {"yes", false},
      {2, false},      {0, false},   {"0", false},  {false, false}, {nullptr, false}, {" 1 ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(VaultItem::fromMap(rowWith("deleted", c.value)).deleted, c.deleted);
  }
}

// Fractions are cut towards zero, so -3.9 gives -3 and not -4. NaN, infinity, 1e300 and the
// twenty-digit text have no 64-bit value and give 0. 4278190080 is 0xFF000000, which does not fit
// a signed 32-bit field.
TEST(VaultItemTest, IntegerReader) {
  struct Case {
    Json value;
    std::int64_t color;
  } cases[] = {
      {" 42 ", 42},
      {"4x", 0},
      {3.9, 3},
      {-3.9, -3},
      {"-17", -17},
      {"+5", 5},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {1e300, 0},
      {"99999999999999999999", 0},
      {4278190080LL, 4278190080LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(VaultItem::fromMap(rowWith("color", c.value)).color, c.color);
  }
}

// The fraction is cut before the sign is checked: 0.5 becomes 0 and is refused, though it is
// positive itself. Unlike the color column, the text "123" is not parsed.
TEST(VaultItemTest, TrashedAtReader) {
  struct Case {
    Json value;
    std::optional<std::int64_t> trashedAt;
  } cases[] = {
      {0, std::nullopt},   {-5, std::nullopt},  {"123", std::nullopt},
      {1.7e12, 1700000000000}, {0.5, std::nullopt}, {42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(VaultItem::trashedAtFrom(c.value), c.trashedAt);
  }
}

TEST(VaultItemTest, ToMapKeyOrderAndTrashTimeOnlyWhenDeleted) {
  VaultItem item;
  item.id = QStringLiteral("i1");
  item.title = QStringLiteral("Mail");
  item.categoryType = QStringLiteral("template_gmail");
  item.encryptedPayload = QStringLiteral("env");
  item.color = 0xFF000000;
  item.createdAt = 10;
  item.updatedAt = 11;
  // Set while deleted is still false, so the dump below must leave it out and trashedAtIfTrashed
  // must hide it.
  item.trashedAt = 99;
  EXPECT_EQ(item.toMap().dump(),
            R"({"id":"i1","title":"Mail","category_type":"template_gmail","encrypted_payload":"env",)"
            R"("color":4278190080,"created_at":10,"updated_at":11,"deleted":0})");
  EXPECT_EQ(item.trashedAtIfTrashed(), std::nullopt);

  item.deleted = true;
  const Json map = item.toMap();
  EXPECT_EQ(map["deleted"], 1);
  // The flag has to be stored as the number 1; a JSON true would fail here.
  EXPECT_TRUE(map["deleted"].is_number_integer());
  EXPECT_EQ(map["trashed_at"], 99);
  // The round trip works with deleted set; before that, toMap would have dropped the 99.
  EXPECT_EQ(VaultItem::fromMap(map), item);
  EXPECT_EQ(item.trashedAtIfTrashed(), 99);

  // A deleted item without a time leaves the key out instead of writing null, and still reads back
  // as equal.
  item.trashedAt.reset();
  EXPECT_FALSE(item.toMap().contains("trashed_at"));
  EXPECT_EQ(VaultItem::fromMap(item.toMap()), item);
}

// Keys keep their stored order, b before a. Valid JSON of another type and broken text have
// separate messages, and an empty payload counts as broken.
TEST(VaultItemTest, DecodePayload) {
  EXPECT_EQ(decodeVaultPayload(QStringLiteral(R"({"b":1,"a":2})")).dump(), R"({"b":1,"a":2})");
  expectMessage([] { decodeVaultPayload(QStringLiteral("[1,2]")); }, "Vault item payload is not a JSON object");
  expectMessage([] { decodeVaultPayload(QStringLiteral("{")); }, "Vault item payload is not valid JSON");
  expectMessage([] { decodeVaultPayload(QString()); }, "Vault item payload is not valid JSON");
}

// Rewriting the parts a save knows (custom fields, passkey, tags) keeps every other key, in its place.
TEST(VaultItemTest, PayloadRoundTripKeepsUnknownKeysInOrder) {
  const QString text = QString::fromUtf8(
      R"({"title":"Mail","zeta":{"b":1,"a":[true,null]},"customFields":[{"x":1,"label":"PIN","value":"12",)"
      R"("isObscured":true,"type":"pin"},"odd"],"passkey":{"rpId":"ex.com","transports":["usb"]},)"
      R"("alpha":"ü","category":"Work"})");
  Json payload = decodeVaultPayload(text);
  // Checked before anything is rewritten, so that a difference further down can only come from the
  // rewriting. The ü must come out unescaped.
  EXPECT_EQ(QString::fromUtf8(dumpJson(payload)), text);

  Json fields = Json::array();
  for (const Json& entry : payload["customFields"]) {
    // The entry "odd" is no object, so it is carried over as it stands.
    fields.push_back(entry.is_object() ? CustomFieldData::fromJson(entry).toJson() : entry);
  }
  payload["customFields"] = fields;
  // Assigning to an existing key keeps its place between customFields and alpha. toJson writes the
  // full set of fields, so the expected text gains defaults such as "signCount":0.
  payload["passkey"] = PasskeyCredential::fromJson(payload["passkey"])->toJson();
  // The category alone yields one tag, so category is rewritten in place and no tags key appears.
  VaultTags::writeTags(payload, VaultTags::tagsOf(payload));

  EXPECT_EQ(QString::fromUtf8(dumpJson(payload)),
            QString::fromUtf8(
                R"({"title":"Mail","zeta":{"b":1,"a":[true,null]},"customFields":[{"x":1,"label":"PIN",)"
                R"("value":"12","isObscured":true,"type":"pin"},"odd"],"passkey":{"credentialId":"",)"
                R"("rpId":"ex.com","rpName":"","userName":"","userDisplayName":"","userHandle":"",)"
                R"("algorithm":"Ed25519","coseAlgorithm":-8,"privateKeySeed":"","publicKey":"","signCount":0,)"
                R"("transports":["usb"]},"alpha":"ü","category":"Work"})"));
}

TEST(PasswordHistoryTest, ChangeOnFullHistoryKeepsTenNewestFirst) {
  Json stored = Json::array();
  for (int i = 0; i < 10; ++i) stored.push_back({{"password", "p" + std::to_string(i)}, {"changedAt", 100 - i},
                                                 {"_isHidden", true}});
  // Stored are p0 to p9 with times 100 down to 91. The former password goes in front and p9 falls
  // off the end, which leaves p8 at index 9. The _isHidden key is not carried over.
  const Json history = vault_item::passwordHistoryOnSave(stored, QStringLiteral("old"), QStringLiteral("new"), 500);
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(history[0].dump(), R"({"password":"old","changedAt":500})");
  EXPECT_EQ(history[1].dump(), R"({"password":"p0","changedAt":100})");
  EXPECT_EQ(history[9]["password"], "p8");

  EXPECT_EQ(vault_item::passwordHistoryOnSave(stored, QStringLiteral("same"), QStringLiteral("same"), 1).size(), 10u);
  // Without a former password there is nothing to remember, so the history stays empty.
  EXPECT_TRUE(vault_item::passwordHistoryOnSave(Json(), QString(), QStringLiteral("new"), 1).empty());
}

// A list longer than ten (written by another build) and entries that are no objects stay as stored until a
// change adds an entry; then the newest ten remain.
TEST(PasswordHistoryTest, ALongerStoredHistoryIsCutOnlyWhenAnEntryIsAdded) {
  // Twelve entries: "odd" and p0 to p10. Adding one makes thirteen, of which ten remain; the other
  // two cases must leave all twelve alone.
  Json stored = Json::array();
  stored.push_back("odd");
  for (int i = 0; i < 11; ++i) stored.push_back({{"password", "p" + std::to_string(i)}, {"changedAt", 100 - i}});
  struct Case {
    const char* name;
    QString oldPassword;
    QString newPassword;
    size_t size;
    Json first;
  } cases[] = {
      {"unchanged", QStringLiteral("same"), QStringLiteral("same"), 12u, "odd"},
      {"no former password", QString(), QStringLiteral("new"), 12u, "odd"},
      {"changed", QStringLiteral("old"), QStringLiteral("new"), 10u, Json{{"password", "old"}, {"changedAt", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json history = vault_item::passwordHistoryOnSave(stored, c.oldPassword, c.newPassword, 7);
    // Must stop the test on a wrong size, because the next line reads index 0.
    ASSERT_EQ(history.size(), c.size);
    EXPECT_EQ(history[0], c.first);
  }
}

}  // namespace
}  // namespace kv
