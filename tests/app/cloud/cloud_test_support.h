#pragma once

// Shared set-up of the store tests: secure storage that refuses chosen keys, and the edges of a store pointed at
// the fake server with test time.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <set>
#include <vector>

#include "app/services/cloud/one_drive_service.h"
#include "app/services/crypto_errors.h"
#include "platform/async/testing/test_clock.h"
#include "platform/net/http_client.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_key_value_store.h"
#include "tests/app/cloud/fake_cloud_server.h"
#include "tests/app/desktop/fake_host.h"

namespace kv::test {

// Secure storage in memory whose writes and deletes of the keys in `refuse` fail (with a platform error code).
class RefusingStore final : public SecureKeyValueStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (refuseReads) throw PlatformException(QStringLiteral("-25300"), QStringLiteral("refused"));
    co_return contents.contains(key) ? std::optional<QString>(contents.value(key)) : std::nullopt;
  }
  QCoro::Task<QMap<QString, QString>> readAll() override { co_return contents; }
  QCoro::Task<> write(QString key, std::optional<QString> value) override {
    log.push_back(QStringLiteral("write ") + key);
    check(key);
    if (value) {
      contents.insert(key, *value);
    } else {
      contents.remove(key);
    }
    co_return;
  }
  QCoro::Task<> delete_(QString key) override {
    log.push_back(QStringLiteral("delete ") + key);
    check(key);
    contents.remove(key);
    co_return;
  }
  QCoro::Task<> deleteAll() override {
    contents.clear();
    co_return;
  }

  QMap<QString, QString> contents;
  std::set<QString> refuse;
  bool refuseReads = false;
  std::vector<QString> log;

 private:
  void check(const QString& key) {
    if (refuse.count(key)) throw PlatformException(QStringLiteral("-25299"), QStringLiteral("refused"));
  }
};

// The text of the failure when it is of type E; none otherwise (also when there was none).
template <typename E>
std::optional<std::string> failureText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const E& e) {
    return std::string(e.what());
  } catch (...) {
  }
  return std::nullopt;
}

template <typename E>
bool failsWith(const std::exception_ptr& error, const char* text = nullptr) {
  const std::optional<std::string> what = failureText<E>(error);
  return what && (!text || *what == text);
}

// Turns the event loop until `done` holds, for at most ten seconds: the fake server answers over real sockets,
// which a loaded machine can delay well past any fixed number of quick turns.
inline bool spinUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

struct TestEdges {
  std::shared_ptr<kv::testing::TestClock> clock = std::make_shared<kv::testing::TestClock>();
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(*clock);
  std::shared_ptr<RefusingStore> storage = std::make_shared<RefusingStore>();
  std::vector<qint64> pauses;
  std::vector<QUrl> opened;
  std::function<bool(const QUrl&)> browser = [](const QUrl&) { return true; };
  std::shared_ptr<QTemporaryDir> folder = std::make_shared<QTemporaryDir>();
  std::shared_ptr<PreferencesStore> preferences = std::make_shared<PreferencesStore>(folder->path());

  CloudStoreEdges edges() {
    CloudStoreEdges e;
    e.clock = clock;
    e.timers = timers;
    e.storage = [s = storage]() -> SecureKeyValueStore& { return *s; };
    e.preferences = [p = preferences]() -> PreferencesStore& { return *p; };
    e.httpClient = [t = timers] { return std::make_unique<net::HttpClient>(*t); };
    e.openBrowser = [this](const QUrl& url) {
      opened.push_back(url);
      return browser(url);
    };
    e.sleep = [this](qint64 ms) -> QCoro::Task<> {
      pauses.push_back(ms);
      co_return;
    };
    return e;
  }
};

}  // namespace kv::test
