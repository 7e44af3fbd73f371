#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoroTask>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/crypto/secure_bytes.h"
#include "platform/sql/database.h"

namespace kv::sql::test {

inline const QByteArray kPassphrase = QByteArrayLiteral("c2VjcmV0IHBhc3NwaHJhc2U='quote");

// Keys every connection with the passphrase, as the vault's configure callback does.
inline OpenOptions keyed(const QByteArray& passphrase = kPassphrase) {
  OpenOptions options;
  options.onConfigure = [passphrase](Executor& e) { e.key(byteView(passphrase)); };
  return options;
}

template <typename T>
struct Settled {
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct Settled<void> {
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task) {
  Settled<T> settled;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      settled.value.emplace(co_await std::move(task));
    }
  } catch (...) {
    settled.error = std::current_exception();
  }
  co_return settled;
}

// Runs the task to its end in a nested event loop. QCoro::waitFor never returns when the task throws, so the
// exception is caught inside a coroutine and rethrown here.
template <typename T>
T waitTask(QCoro::Task<T> task) {
  Settled<T> settled = QCoro::waitFor(settle(std::move(task)));
  if (settled.error) std::rethrow_exception(settled.error);
  if constexpr (!std::is_void_v<T>) return std::move(*settled.value);
}

inline std::shared_ptr<Database> open(const QString& path, OpenOptions options = keyed()) {
  return waitTask(openDatabase(path, std::move(options)));
}

// The result code a task fails with; 0 when it succeeds.
template <typename T>
int failureCode(QCoro::Task<T> task) {
  try {
    waitTask(std::move(task));
  } catch (const DatabaseException& e) {
    return e.code();
  }
  return 0;
}

inline QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString path(const QString& name = QStringLiteral("vault.db")) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
};

}  // namespace kv::sql::test
