// The reads that open a row for one fact (the item, the row for a save, whether a live item is left, the payload
// a share writes out) leave no copy of the item's password behind, held or freed.
#include "app/services/share_text.h"
#include "platform/json/json_wipe.h"
#include "tests/app/database/database_test_support.h"
#include "tests/support/memory_scan.h"

#include <functional>

namespace kv::test {
namespace {

using OpenedTextWipeTest = DatabaseTest;

// "Saffron-Lantern-7713-Quartz-Meadow-58", each unit one higher: neither the test nor the scan holds the password itself.
const char16_t* const kShiftedPassword = u"Tbggspo.Mboufso.8824.Rvbsu{.Nfbepx.69";
// Its part past the first 16 characters: a freed block's first bytes are taken by the allocator's own
// bookkeeping, the rest of a text left in it stays readable.
const char16_t* const kShiftedTail = kShiftedPassword + 16;

// The payload's text is made in one buffer from the shifted units, sealed and wiped, and the row is stored as
// it is: nothing of the test's own is left holding the password.
QString sealShiftedLogin() {
  // The password is the payload's last text, as a parser's last token stays in its buffer.
  const QString head = QStringLiteral("{\"category_type\":\"credential\",\"created_at\":1600000000000,\"deleted\":0,"
                                      "\"title\":\"Wren\",\"updated_at\":1700000000000,\"username\":\"w\","
                                      "\"password\":\"");
  const QString tail = QStringLiteral("\"}");
  qsizetype length = 0;
  while (kShiftedPassword[length] != 0) ++length;
  QString text;
  text.reserve(head.size() + length + tail.size());
  text.append(head);
  for (qsizetype i = 0; i < length; ++i) text.append(QChar(char16_t(kShiftedPassword[i] - 1)));
  text.append(tail);
  QString cipher = await(CryptoService::encrypt(text));
  wipe(text);
  return cipher;
}

TEST_F(OpenedTextWipeTest, AReadThatOpensARowLeavesNoCopyOfItsPassword) {
  struct Case {
    const char* name;
    std::function<void(const VaultItem&)> read;
  };
  const QList<Case> cases{
      {"the item", [&](const VaultItem& item) { EXPECT_TRUE(await(service->getVaultItem(item.id)).has_value()); }},
      {"the row a save reads",
       [&](const VaultItem& item) {
         VaultRow row = await(service->readVaultRow(item.id));
         ASSERT_TRUE(row.payload.has_value());
         // As the save does: only the item is kept.
         wipeJson(*row.payload);
       }},
      {"whether a live item is left", [&](const VaultItem&) { EXPECT_TRUE(await(service->hasLiveVaultItem())); }},
      {"the payload a share writes out",
       [&](const VaultItem& item) {
         Json payload = await(openVaultItemPayload(item));
         EXPECT_TRUE(payload.contains("password"));
         wipeJson(payload);
       }},
  };
  const QString cipher = sealShiftedLogin();
  putRaw(QStringLiteral("wren"), cipher);
  VaultItem item;
  item.id = QStringLiteral("wren");
  item.encryptedPayload = cipher;
  {
    // The scan finds a copy that is there.
    QString held = secretFromShifted(kShiftedPassword);
    ASSERT_TRUE(memoryHoldsShifted(kShiftedPassword));
    wipe(held);
  }
  ASSERT_FALSE(memoryHoldsShifted(kShiftedTail)) << "the row was stored with a copy left";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.read(item);
    EXPECT_FALSE(memoryHoldsShifted(kShiftedTail));
  }
}

// The row's facts put into an opened payload that lacks some of them: the object grows around the password's own
// buffer instead of copying it and freeing the old copy unwiped.
TEST(RowMetadataTest, TheFactsPutIntoAPayloadKeepItsSecretsInTheirOwnBuffers) {
  Json payload = Json::object();
  payload["username"] = "w";
  payload["password"] = "a password longer than a short text";
  const char* held = payload["password"].get_ref<const std::string&>().data();
  VaultItem item;
  item.title = QStringLiteral("Wren");
  item.categoryType = QStringLiteral("credential");
  item.createdAt = 1'600'000'000'000LL;
  item.updatedAt = 1'700'000'000'000LL;
  ASSERT_TRUE(DatabaseService::putRowMetadata(payload, item));
  EXPECT_EQ(payload["title"], "Wren");
  EXPECT_EQ(payload["password"].get_ref<const std::string&>().data(), held) << "the password was copied";
  wipeJson(payload);
}

}  // namespace
}  // namespace kv::test
