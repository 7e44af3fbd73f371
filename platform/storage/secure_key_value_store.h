#pragma once

#include <QMap>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace kv {

// The facade over secure key-value storage: text values under text keys, for key material, tokens and throttle
// records. The backend is chosen at start-up. Failures are exceptions of the backend's own types, raised when the
// task is awaited; a failed call changes nothing.
class SecureKeyValueStore {
 public:
  virtual ~SecureKeyValueStore() = default;

  // Absent when the key holds nothing.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // A copy of every key and value.
  virtual QCoro::Task<QMap<QString, QString>> readAll() = 0;
  // Writing an absent value deletes the key.
  virtual QCoro::Task<> write(QString key, std::optional<QString> value) = 0;
  // Deleting a key that holds nothing succeeds.
  virtual QCoro::Task<> delete_(QString key) = 0;
  virtual QCoro::Task<> deleteAll() = 0;
};

}  // namespace kv
