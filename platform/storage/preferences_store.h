#pragma once

#include "platform/json/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace kv {

// The preferences file could not be written (or may not be, see PreferencesStore); memory and disk are unchanged.
class PreferencesStoreException : public std::runtime_error {
 public:
  explicit PreferencesStoreException(const std::string& what)
      : std::runtime_error("PreferencesStoreException: " + what) {}
};

// The application's settings: one JSON object in `preferences.json` of the data folder.
//
// Reads come from memory. Every change is written at once, on the calling thread (the file is tiny), through a
// temporary file that is flushed and renamed over the old one, with mode 0600; a failed write throws
// PreferencesStoreException and leaves both the file and the values as they were. Setting the value a key already
// holds writes nothing.
//
// A file that is not a JSON object (or is too large to be one) is renamed aside to
// "preferences.json.damaged-<milliseconds>" and the store starts empty. While an unreadable or damaged file is
// still in place, writes are refused instead of replacing it.
//
// A value of another type than asked for reads as absent. `changed` fires once per key whose value changed,
// after it reached the disk (or after a reload found it changed). Use from one thread.
class PreferencesStore : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kFileName = "preferences.json";
  static constexpr const char* kDamagedInfix = ".damaged-";
  static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

  using NowMs = std::function<qint64()>;

  // The data folder (organisation and application both "Kestravin"): <generic data location>/Kestravin/Kestravin,
  // e.g. ~/.local/share/Kestravin/Kestravin, beside the key file and the database.
  static QString defaultFolder();

  // Reads the file of `folder` (created 0700 with the first write when absent). `nowMs` names set-aside files;
  // empty means the wall clock.
  explicit PreferencesStore(QString folder, NowMs nowMs = {}, QObject* parent = nullptr);
  ~PreferencesStore() override;

  QString folder() const { return _folder; }
  QString filePath() const;

  std::optional<bool> getBool(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QString> getString(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  bool containsKey(const QString& key) const;
  // In the file's order.
  QStringList keys() const;

  void setBool(const QString& key, bool value);
  void setInt(const QString& key, qint64 value);
  // NaN and infinities have no JSON form: std::invalid_argument.
  void setDouble(const QString& key, double value);
  void setString(const QString& key, const QString& value);
  void setStringList(const QString& key, const QStringList& value);
  void remove(const QString& key);
  void clear();

  // Reads the file again, for changes made by someone else. Same damage handling as at construction.
  void reload();

 signals:
  void changed(const QString& key);

 private:
  void load();
  void setAsideDamaged();
  void ensureWritable();
  void set(const QString& key, Json value);
  void commit(Json next);
  void writeFile(const Json& values);
  void emitChanges(const Json& before);

  QString _folder;
  NowMs _nowMs;
  Json _values = Json::object();
  // A file that must not be replaced is still in place: writes are refused.
  bool _writeBlocked = false;
};

}  // namespace kv
