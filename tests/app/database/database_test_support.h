#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>

#include <memory>

#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/windows_database_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "tests/app/services/key_service_fixture.h"

namespace kv::test {

// A real vault database in a data folder of its own, opened by the desktop service under an installed data key.
class DatabaseTest : public KeyServiceTest {
 protected:
  void SetUp() override {
    KeyServiceTest::SetUp();
    timers = std::make_shared<testing::TestTimerFactory>(*clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    CryptoService::_setDek(keyOf(1));
    service = std::make_unique<WindowsDatabaseService>();
    service->setDataFolderForTesting([this] { return dataFolder(); });
  }

  void TearDown() override {
    if (service) await(service->closeDatabase());
    service.reset();
    KeyServiceTest::TearDown();
  }

  QString dataFolder() const { return dir.filePath(QStringLiteral("data")); }
  QString dbFile() const { return QDir(dataFolder()).filePath(QStringLiteral("kestravin.db")); }

  QString seal(const Json& payload) { return await(CryptoService::encrypt(QString::fromUtf8(dumpJson(payload)))); }
  Json open(const QString& cipher) { return parseJson(await(CryptoService::decrypt(cipher))); }

  // An item with its payload sealed; the row fields are those of the payload.
  VaultItem item(const QString& id, Json payload) {
    if (!payload.contains("title")) payload["title"] = toUtf8(id);
    if (!payload.contains("updated_at")) payload["updated_at"] = 1000;
    const QString cipher = seal(payload);
    VaultItem it = DatabaseService::_itemFrom(id, cipher, payload);
    return it;
  }

  // The row as stored: the insert writes the row fields into the payload, which seals it again when one was
  // missing, so the caller's text is not the stored one.
  VaultItem insert(const QString& id, Json payload = Json::object()) {
    VaultItem it = item(id, std::move(payload));
    await(service->insertVaultItem(it));
    it.encryptedPayload = *storedText(id);
    return it;
  }

  // The stored text of a row; none when there is no row.
  std::optional<QString> storedText(const QString& id) {
    auto db = await(service->database());
    const sql::Rows rows = await(db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE id = ?"),
                                              {id}));
    if (rows.empty()) return std::nullopt;
    return rows[0].at(0).toText().value_or(QString());
  }
  Json storedPayload(const QString& id) { return open(*storedText(id)); }

  QStringList allIds() {
    auto db = await(service->database());
    QStringList ids;
    for (const auto& row : await(db->rawQuery(QStringLiteral("SELECT id FROM VaultItems ORDER BY id")))) {
      ids << row.at(0).toText().value_or(QString());
    }
    return ids;
  }

  // Writes a row as it is, bypassing the service's own checks (a row written by another process or build).
  void putRaw(const QString& id, const QString& text) {
    auto db = await(service->database());
    await(db->insert(QStringLiteral("VaultItems"),
                     {{QStringLiteral("id"), id}, {QStringLiteral("encrypted_payload"), text}},
                     sql::ConflictAlgorithm::replace));
  }

  // Counts change events while it lives.
  struct ChangeCounter {
    ChangeStream& stream;
    int count = 0;
    int id;
    explicit ChangeCounter(ChangeStream& s) : stream(s), id(s.listen([this] { ++count; })) {}
    ~ChangeCounter() { stream.cancel(id); }
  };

  // Holds the engine's worker until released, so the calls queued meanwhile run in the order queued and a
  // service call started meanwhile is certain to wait at its first statement.
  class EngineGate {
   public:
    explicit EngineGate(sql::Database& db)
        : open_(std::make_shared<QSemaphore>()), held_(db.transaction([open = open_](sql::Executor&) { open->acquire(); })) {}
    ~EngineGate() { release(); }
    void release() {
      if (released_) return;
      released_ = true;
      open_->release();
      await(std::move(held_));
    }

   private:
    std::shared_ptr<QSemaphore> open_;
    QCoro::Task<> held_;
    bool released_ = false;
  };

  // A sealed text that no installed key opens.
  static QString foreignCipher() {
    const SecureBytes other = keyOf(99);
    return CryptoService::sealBytes(other, byteView(QByteArrayLiteral("{\"title\":\"x\"}")));
  }

  std::shared_ptr<testing::TestTimerFactory> timers;
  std::unique_ptr<WindowsDatabaseService> service;
};

}  // namespace kv::test
