#pragma once

// The vault list's sheets over a loaded list state (items and payloads from a fake read), with the tag records
// in a real vault database.

#include <memory>

#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_list_state.h"
#include "tests/app/tags/tag_screen_fixture.h"

namespace kv::test {

class VaultSheetTest : public TagScreenTest {
 protected:
  void TearDown() override {
    window.reset();
    settle();
    list.reset();
    TagScreenTest::TearDown();
  }

  struct Row {
    QString id;
    QString title;
    Json payload;
    QString category = QStringLiteral("credential");
    // None: changed just now.
    std::optional<qint64> updatedAt;
  };

  // Loads the rows into a fresh list state, in the order given.
  void load(QList<Row> rows) {
    VaultListSources s;
    s.loadTemplates = [] { return QList<PasswordTemplate>(); };
    const qint64 now = clock->nowMs();
    s.readItems = [rows, now]() -> QCoro::Task<VaultItemsWithPayloads> {
      VaultItemsWithPayloads out;
      for (const Row& row : rows) {
        VaultItem item;
        item.id = row.id;
        item.title = row.title;
        item.categoryType = row.category;
        item.encryptedPayload = QStringLiteral("sealed");
        item.updatedAt = row.updatedAt.value_or(now);
        out.items.append(item);
        out.payloads.insert(row.id, row.payload);
      }
      co_return out;
    };
    s.writeItem = [](VaultItem) -> QCoro::Task<> { co_return; };
    s.encrypt = [](QString text) -> QCoro::Task<QString> { co_return text; };
    s.decryptPayload = [rows](VaultItem item) -> QCoro::Task<Json> {
      for (const Row& row : rows) {
        if (row.id == item.id) co_return row.payload;
      }
      co_return Json::object();
    };
    s.yieldToLoop = []() -> QCoro::Task<> { co_return; };
    list = std::make_unique<VaultListState>(std::move(s), *clock);
    await(list->_loadItems());
  }

  static Json tagged(const QStringList& names, const char* extra = nullptr) {
    Json payload = extra ? parseJson(QByteArray(extra)) : Json::object();
    VaultTags::writeTags(payload, names);
    return payload;
  }

  std::unique_ptr<VaultListState> list;
};

}  // namespace kv::test
