// The preferences file, as anyone with access to the data folder may have left it: the store reads it or sets
// it aside, never crashes, and a value written afterwards keeps every value it read.
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// One key seen through each of the typed getters. Comparing all five answers catches a value that
// changed its type as well as one that changed its content.
struct Read {
  std::optional<bool> b;
  std::optional<qint64> i;
  std::optional<double> d;
  std::optional<QString> s;
  std::optional<QStringList> l;
  bool operator==(const Read&) const = default;
};

Read readAll(const kv::PreferencesStore& store, const QString& key) {
  return {store.getBool(key), store.getInt(key), store.getDouble(key), store.getString(key),
          store.getStringList(key)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Created once and shared by the runs of the process, so each run has to empty the data folder
  // itself.
  static QTemporaryDir root;
  static const bool quiet = (kv::log::setSink(kv::log::droppingSink()), true);
  (void)quiet;
  const QString folder = root.filePath(QStringLiteral("data"));
  // Whatever the last input left in the folder would otherwise be there when the store opens on
  // this one.
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  {
    // The enclosing block closes the file, and so flushes it, before the store is built on the
    // folder.
    QFile file(folder + u'/' + QString::fromLatin1(kv::PreferencesStore::kFileName));
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  kv::PreferencesStore store(folder, [] { return qint64(1'700'000'000'000); });
  const QStringList keys = store.keys();
  // Counts on a copy, because removeDuplicates edits the list it is called on.
  if (QStringList(keys).removeDuplicates() != 0) std::abort();
  std::vector<Read> before;
  for (const QString& key : keys) {
    if (!store.containsKey(key)) std::abort();
    before.push_back(readAll(store, key));
  }
  const QString added = QStringLiteral("fuzz_added_key");
  // An input that already holds this key would have its value replaced below, and the final
  // comparison would then fail for a correct store.
  if (keys.contains(added)) return 0;
  store.setString(added, QStringLiteral("value"));
  store.reload();
  if (store.getString(added) != QStringLiteral("value")) std::abort();
  // Entry k of the earlier readings belongs to keys[k], since both follow the same list.
  for (qsizetype k = 0; k < keys.size(); ++k) {
    if (!(readAll(store, keys[k]) == before[static_cast<std::size_t>(k)])) std::abort();
  }
  return 0;
}
