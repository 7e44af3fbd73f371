/*
 * Keeps settings as one JSON object in memory and mirrors it to a file. Getters answer from
 * memory. A change is made on a copy, written to disk, and only then put in place and announced
 * with changed(), so a failed write leaves the held values alone. Loading treats trouble in two
 * ways: an unreadable file blocks writing, while a damaged one is renamed aside and the store
 * starts empty. A blocked store loads again before it refuses a change.
 */
#include "platform/storage/preferences_store.h"

#include "platform/log/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace kv {
namespace {

void logLine(const char* what) { log::print(QStringLiteral("PreferencesStore: ") + QLatin1String(what)); }

}  // namespace

QString PreferencesStore::defaultFolder() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath(QStringLiteral("Kestravin/Kestravin"));
}

PreferencesStore::PreferencesStore(QString folder, NowMs nowMs, QObject* parent)
    : QObject(parent), _folder(std::move(folder)), _nowMs(std::move(nowMs)) {
  // The clock must be set before load(), which uses it to name a damaged file's copy.
  if (!_nowMs) _nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  load();
}

PreferencesStore::~PreferencesStore() = default;

QString PreferencesStore::filePath() const { return QDir(_folder).filePath(QLatin1String(kFileName)); }

void PreferencesStore::load() {
  // Reset first, so each early return below leaves an empty object. A missing file is no failure:
  // writing stays allowed.
  _values = Json::object();
  _writeBlocked = false;
  QFile file(filePath());
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    logLine("file not readable (OpenError)");
    _writeBlocked = true;
    return;
  }
  // As much as the file holds, one byte past the bound at most: a buffer of the bound for every small file would
  // cost a large allocation at each read.
  const QByteArray bytes = file.read(std::min<qint64>(file.size(), kMaxFileBytes) + 1);
  // Taken before close(), which may reset the error state.
  const bool readFailed = file.error() != QFileDevice::NoError;
  file.close();
  if (readFailed) {
    logLine("file not readable (ReadError)");
    _writeBlocked = true;
    return;
  }
  // The extra byte asked for above tells a file of exactly kMaxFileBytes, which passes, from a
  // larger one.
  if (bytes.size() > kMaxFileBytes) {
    logLine("file damaged (TooLarge)");
    setAsideDamaged();
    return;
  }
  try {
    Json parsed = parseJson(bytes);
    if (!parsed.is_object()) {
      logLine("file damaged (NotAnObject)");
      setAsideDamaged();
      return;
    }
    _values = std::move(parsed);
  } catch (const JsonParseException&) {
    logLine("file damaged (JsonParseException)");
    setAsideDamaged();
  }
}

void PreferencesStore::setAsideDamaged() {
  const QString base = filePath() + QLatin1String(kDamagedInfix) + QString::number(_nowMs());
  QString target = base;
  // Two set-asides within one millisecond must not meet: the first copy is never replaced.
  for (int n = 1; QFileInfo::exists(target) && n < 100; ++n) target = base + QLatin1Char('-') + QString::number(n);
  // The loop tries the plain name, then "-1" up to "-99", and may end on a name still taken. If
  // the damaged file stays in its place, writing is blocked so that the next setting does not
  // overwrite it.
  if (QFileInfo::exists(target) || !QFile::rename(filePath(), target)) {
    logLine("damaged file not set aside (RenameError)");
    _writeBlocked = true;
  }
}

void PreferencesStore::reload() {
  // load() replaces the values, so the old ones are kept for comparison; keys that vanished from
  // the file are announced too.
  const Json before = _values;
  load();
  emitChanges(before);
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const { return jsonBool(_values, toUtf8(key)); }

std::optional<qint64> PreferencesStore::getInt(const QString& key) const { return jsonInt(_values, toUtf8(key)); }

std::optional<double> PreferencesStore::getDouble(const QString& key) const {
  return jsonDouble(_values, toUtf8(key));
}

std::optional<QString> PreferencesStore::getString(const QString& key) const {
  return jsonString(_values, toUtf8(key));
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
  return jsonStringList(_values, toUtf8(key));
}

bool PreferencesStore::containsKey(const QString& key) const { return _values.contains(toUtf8(key)); }

QStringList PreferencesStore::keys() const {
  QStringList result;
  result.reserve(static_cast<qsizetype>(_values.size()));
  for (const auto& [key, value] : _values.items()) result.append(fromUtf8(key));
  return result;
}

void PreferencesStore::setBool(const QString& key, bool value) { set(key, Json(value)); }

void PreferencesStore::setInt(const QString& key, qint64 value) {
  set(key, Json(static_cast<Json::number_integer_t>(value)));
}

void PreferencesStore::setDouble(const QString& key, double value) {
  // JSON has no form for NaN or infinity, so they are refused before anything changes.
  if (!std::isfinite(value)) throw std::invalid_argument("PreferencesStore: a double must be finite");
  set(key, Json(value));
}

void PreferencesStore::setString(const QString& key, const QString& value) { set(key, toJson(value)); }

void PreferencesStore::setStringList(const QString& key, const QStringList& value) { set(key, toJson(value)); }

void PreferencesStore::set(const QString& key, Json value) {
  // Comes first because it may reload: the comparison and the copy below must start from the
  // values it leaves.
  ensureWritable();
  // The value already held, in the form the file keeps: nothing changes, so nothing waits on the disk.
  if (const auto held = _values.find(toUtf8(key)); held != _values.end() && dumpJson(*held) == dumpJson(value)) return;
  Json next = _values;
  // An existing key keeps its place in the file.
  next[toUtf8(key)] = std::move(value);
  commit(std::move(next));
}

void PreferencesStore::remove(const QString& key) {
  ensureWritable();
  // Removing an absent key neither writes the file nor emits a signal.
  if (!containsKey(key)) return;
  Json next = _values;
  next.erase(toUtf8(key));
  commit(std::move(next));
}

void PreferencesStore::clear() {
  ensureWritable();
  // Writes the file even when no key is held; changed() fires for each key that was.
  commit(Json::object());
}

void PreferencesStore::ensureWritable() {
  // A file that could not be read or set aside may have become readable meanwhile; look once more before
  // refusing, so that a passing failure does not block every later setting.
  if (!_writeBlocked) return;
  // This may itself emit changed() for keys found in the file, before the caller's own change is
  // made.
  reload();
  if (_writeBlocked) throw PreferencesStoreException("the existing file cannot be read");
}

void PreferencesStore::commit(Json next) {
  // Must come first, since it throws on failure. The signals come last, so a listener that reads
  // the store gets the new values.
  writeFile(next);
  const Json before = std::move(_values);
  _values = std::move(next);
  emitChanges(before);
}

void PreferencesStore::writeFile(const Json& values) {
  QDir dir(_folder);
  if (!dir.exists()) {
    if (!QDir().mkpath(_folder)) throw PreferencesStoreException("the folder cannot be created");
    // Only a folder made here is limited to its owner; an existing one keeps its mode.
    QFile::setPermissions(_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QSaveFile file(filePath());
  if (!file.open(QIODevice::WriteOnly)) throw PreferencesStoreException("the temporary file cannot be created");
  // The mode is set on the temporary file before any content goes in, and that file then takes the
  // old one's place at commit().
  if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
    file.cancelWriting();
    throw PreferencesStoreException("the file mode cannot be set");
  }
  const QByteArray bytes = dumpJson(values);
  // Written bytes may still sit in a buffer, so a full disk may show only at flush().
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    file.cancelWriting();
    throw PreferencesStoreException("the file cannot be written");
  }
  if (!file.commit()) throw PreferencesStoreException("the file cannot be replaced");
}

void PreferencesStore::emitChanges(const Json& before) {
  QStringList changedKeys;
  for (const auto& [key, value] : before.items()) {
    const auto it = _values.find(key);
    if (it == _values.end() || *it != value) changedKeys.append(fromUtf8(key));
  }
  for (const auto& [key, value] : _values.items()) {
    if (!before.contains(key)) changedKeys.append(fromUtf8(key));
  }
  // Emitted after both passes, because a listener may call a setter, which would replace _values
  // during the iteration. From {a:1, b:2} to {a:1, b:3, c:4} the signals are b, then c.
  for (const QString& key : changedKeys) emit changed(key);
}

}  // namespace kv
