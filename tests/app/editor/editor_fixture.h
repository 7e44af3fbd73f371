#pragma once

// A key service holding a data key, a small template set, a row store kept in memory whose rows can be changed
// by "another writer" between a save's read and its write, and a screen that records its notices.

#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_save.h"
#include "app/models/password_template.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "tests/app/services/key_service_fixture.h"
#include "tests/support/await_task.h"

namespace kv::test {

// "acme": a template with a required e-mail and password and a one-time-code seed; "github": a template whose id
// is also a title users type, with a sign-in address.
inline constexpr char kEditorTemplates[] = R"({"templates":[
  {"id":"acme","categoryId":"social","name":"Acme","icon":"github.svg","color":"#112233",
   "urls":["https://acme.example/login"],
   "fields":[{"labelKey":"field_email","type":"email","isRequired":true},
             {"labelKey":"field_password","isSecure":true,"isRequired":true},
             {"labelKey":"field_totp_seed","type":"totp","isSecure":true}]},
  {"id":"github","categoryId":"development","name":"GitHub","icon":"github.svg",
   "urls":["https://github.com/login"],"fields":[{"labelKey":"field_username"}]}
]})";

// Rows by id as the database holds them: the sealed payload text.
class MemoryRowStore : public AddItemRowStore {
 public:
  QCoro::Task<VaultRow> readVaultRow(QString id) override {
    ++reads;
    VaultRow row;
    const auto it = rows.find(id);
    if (it == rows.end()) co_return row;
    row.exists = true;
    const QString cipher = it->second;
    if (cipher.isEmpty()) co_return row;
    try {
      QString plain = co_await CryptoService::decrypt(cipher);
      Json payload = decodeVaultPayload(plain);
      row.item = DatabaseService::_itemFrom(id, cipher, payload);
      row.payload = std::move(payload);
    } catch (...) {
      row.item.reset();
      row.payload.reset();
    }
    co_return row;
  }

  QCoro::Task<bool> writeVaultItemIfUnchanged(VaultItem item, std::optional<QString> expected) override {
    ++writes;
    if (beforeWrite) beforeWrite(writes);
    std::optional<QString> stored;
    if (const auto it = rows.find(item.id); it != rows.end()) stored = it->second;
    if (stored != expected) co_return false;
    rows[item.id] = item.encryptedPayload;
    co_return true;
  }

  std::map<QString, QString> rows;
  // Runs before the compare of write number n (from 1): another writer's chance to change the row.
  std::function<void(int n)> beforeWrite;
  int reads = 0;
  int writes = 0;
};

class RecordingScreen : public AddItemSaveHost {
 public:
  bool isStillShown() const override { return shown; }
  void showNotice(AddItemNotice notice) override { notices.push_back(notice); }

  bool shown = true;
  std::vector<AddItemNotice> notices;
};

class EditorTest : public KeyServiceTest {
 protected:
  void SetUp() override {
    KeyServiceTest::SetUp();
    CryptoService::_setDek(keyOf(1));
    TemplateRepository::clearCachesForTest();
    TemplateRepository repository(
        [](const QString&) { return std::optional<QByteArray>(QByteArray(kEditorTemplates)); });
    repository.loadTemplates();
  }

  void TearDown() override {
    TemplateRepository::clearCachesForTest();
    KeyServiceTest::TearDown();
  }

  QString seal(const Json& payload) { return await(CryptoService::encrypt(QString::fromUtf8(dumpJson(payload)))); }
  Json open(const QString& cipher) { return parseJson(await(CryptoService::decrypt(cipher))); }

  // A stored row whose fields are those of its payload, as the database keeps them.
  VaultItem storedRow(const QString& id, Json payload) {
    if (!payload.contains("title")) payload["title"] = toUtf8(id);
    if (!payload.contains("category_type")) payload["category_type"] = "credential";
    if (!payload.contains("created_at")) payload["created_at"] = 500;
    if (!payload.contains("updated_at")) payload["updated_at"] = 1000;
    if (!payload.contains("deleted")) payload["deleted"] = 0;
    return DatabaseService::_itemFrom(id, seal(payload), payload);
  }

  // A form opened on a stored row the way an editor opens it.
  std::unique_ptr<AddItemForm> openForm(const VaultItem& row) {
    auto form = std::make_unique<AddItemForm>(row);
    form->applyInitial(row.categoryType);
    const bool loaded = await(form->loadPayload(row.encryptedPayload));
    EXPECT_TRUE(loaded);
    return form;
  }

  std::unique_ptr<AddItemForm> newForm(const QString& category = QStringLiteral("credential")) {
    auto form = std::make_unique<AddItemForm>();
    form->applyInitial(category);
    return form;
  }

  // Saves through the memory store and returns the row written (or none).
  std::optional<VaultItem> save(AddItemForm& form) { return await(form.save(screen, rows)); }

  Json savedPayload(const VaultItem& row) { return open(rows.rows.at(row.id)); }

  MemoryRowStore rows;
  RecordingScreen screen;
};

// The same members, keys compared without their order.
inline ::testing::AssertionResult sameObject(const Json& actual, const Json& expected) {
  const nlohmann::json a = nlohmann::json::parse(dumpJson(actual).toStdString());
  const nlohmann::json e = nlohmann::json::parse(dumpJson(expected).toStdString());
  if (a == e) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "actual   " << a.dump() << "\nexpected " << e.dump()
                                       << "\ndiff     " << nlohmann::json::diff(a, e).dump();
}

// The payload without the keys that sealing writes.
inline Json withoutRowKeys(Json payload) {
  for (const char* key : {"title", "category_type", "color", "created_at", "updated_at", "deleted"}) {
    payload.erase(key);
  }
  return payload;
}

}  // namespace kv::test
