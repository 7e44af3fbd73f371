/*
 * Keeps ordered key and value strings in one protected key file with a .bak copy, and repairs the
 * file from the copy. Public calls queue a step, and each step loads the file afresh, works on its
 * own values and saves them through _save(), _commit() and _syncBackup(). The steps share
 * _verified, _integrity and _backupStale, which say whether the start check ran, what it found and
 * whether the copy lags behind. Code inside a step must not await a public method that queues
 * another one, since that step would wait behind its own caller.
 */
#include "app/services/guarded_secure_storage.h"

#include "app/state/error_type_name.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

#include <QRegularExpression>

#include <cerrno>

namespace kv {

namespace {

void logLine(const QString& what) {
  log::print(QStringLiteral("SecureStorageGuard: ") + what);
}

// Log lines carry the bare file name, not the user's folder. A path without a slash comes back
// whole, as lastIndexOf gives -1 and the cut starts at 0.
QString fileName(const QString& path) {
  return path.mid(path.lastIndexOf(u'/') + 1);
}

// The rename of a file that someone holds open or has locked: worth another try.
bool busyRename(const FileSystemException& e) {
  return e.osError() == EACCES || e.osError() == EBUSY || e.osError() == EAGAIN || e.osError() == ETXTBSY;
}

SecureBytes encodeValues(const KeyFileValues& values) {
  Json object = Json::object();
  for (const auto& [key, value] : values) object[toUtf8(key)] = toUtf8(value);
  QByteArray text = dumpJson(object);
  SecureBytes plaintext(text);
  // SecureBytes holds its own copy by now; without the wipe the secrets would stay readable in
  // this buffer's freed memory.
  wipe(text);
  return plaintext;
}

// None means the text is not a JSON object, which openKeyFile() treats as damage. Entries whose
// value is not a string are skipped.
std::optional<KeyFileValues> decodeValues(const SecureBytes& plaintext) {
  QByteArray text(reinterpret_cast<const char*>(plaintext.data()), static_cast<qsizetype>(plaintext.size()));
  std::optional<KeyFileValues> values;
  try {
    const Json object = parseJson(text);
    if (object.is_object()) {
      // Set before the loop, so that {} gives an empty list, a valid storage, and not none.
      values.emplace();
      for (const auto& [key, value] : object.items()) {
        if (value.is_string())
          values->emplace_back(fromUtf8(key), fromUtf8(value.get_ref<const std::string&>()));
      }
    }
  } catch (const JsonParseException&) {
  }
  // Reached after a parse error too, because the handler above falls through to it.
  wipe(text);
  return values;
}

KeyFileValues::iterator find(KeyFileValues& values, const QString& key) {
  return std::find_if(values.begin(), values.end(), [&](const auto& entry) { return entry.first == key; });
}

}  // namespace

QString secureStorageIntegrityName(SecureStorageIntegrity integrity) {
  // There is no default case, so a compiler can warn when a new enumerator has no name here.
  switch (integrity) {
    case SecureStorageIntegrity::ok:
      return QStringLiteral("ok");
    case SecureStorageIntegrity::empty:
      return QStringLiteral("empty");
    case SecureStorageIntegrity::restoredFromBackup:
      return QStringLiteral("restoredFromBackup");
    case SecureStorageIntegrity::unrecoverable:
      return QStringLiteral("unrecoverable");
    case SecureStorageIntegrity::unavailable:
      return QStringLiteral("unavailable");
    case SecureStorageIntegrity::setAsideByUser:
      return QStringLiteral("setAsideByUser");
  }
  return QString();
}

SecureStorageDamagedException::SecureStorageDamagedException()
    : std::runtime_error(
          "SecureStorageDamagedException: key file damaged and no usable backup copy; kept aside") {}

SecureStorageUnavailableException::SecureStorageUnavailableException()
    : std::runtime_error(
          "SecureStorageUnavailableException: key file could not be opened now; nothing was moved") {}

SecureStorageNotCheckedException::SecureStorageNotCheckedException()
    : std::runtime_error("SecureStorageNotCheckedException: the start check recorded no result") {}

GuardedSecureStorage::GuardedSecureStorage(FolderFunction folder, Dependencies dependencies)
    : _folderFunction(std::move(folder)),
      _protector(std::move(dependencies.protector)),
      _io(dependencies.io ? std::move(dependencies.io) : std::make_shared<PosixKeyFileIo>()),
      _clock(dependencies.clock ? std::move(dependencies.clock) : std::make_shared<SystemClock>()),
      _timers(dependencies.timers ? std::move(dependencies.timers) : std::make_shared<QtTimerFactory>()),
      _claimWriterFor(std::move(dependencies.claimWriter)) {
  // The protector is the one dependency without a fallback: io, clock and timers get standard ones
  // above, and an empty claimWriter simply means nothing is claimed.
  if (!_protector) throw std::invalid_argument("GuardedSecureStorage: no protector");
}

// Matches "secure_storage.dat.tmp" and "secure_storage.dat.bak.corrupt-1700000000000". The last
// group is required, so the live file and its plain .bak copy never match and the clean-up after a
// reset leaves them alone.
bool GuardedSecureStorage::isLeftoverName(const QString& name) {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("secure_storage\\.dat(\\.bak)?(\\.corrupt-[0-9]+|\\.unavailable-[0-9]+|\\.tmp)")));
  return pattern.match(name).hasMatch();
}

// ---- queue ------------------------------------------------------------------------------------------------

template <typename T>
QCoro::Task<T> GuardedSecureStorage::_run(std::function<QCoro::Task<T>(Loaded)> operation) {
  // The load follows the prelude because the check may have restored or moved files. The operation
  // gets its own copy of the values, so a failed save leaves nothing in memory to undo.
  std::function<QCoro::Task<T>()> step = [this, operation = std::move(operation)]() -> QCoro::Task<T> {
    co_await _prelude();
    Loaded loaded = co_await _load();
    co_return co_await operation(std::move(loaded));
  };
  auto queued = _queue.run<T>(std::move(step));
  co_return co_await queued;
}

QCoro::Task<> GuardedSecureStorage::_prelude() {
  // The check syncs the copy itself; if that fails it sets _backupStale, and the next line tries
  // once more in the same step.
  if (!_verified) co_await _verifyNow();
  if (_backupStale) co_await _refreshStaleBackup();
}

// ---- facade -----------------------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> GuardedSecureStorage::read(QString key) {
  std::function<QCoro::Task<std::optional<QString>>(Loaded)> operation =
      [key](Loaded loaded) -> QCoro::Task<std::optional<QString>> {
    std::optional<QString> value;
    auto found = find(loaded.values, key);
    // An absent key gives none and is not an error.
    if (found != loaded.values.end()) value = found->second;
    co_return value;
  };
  auto task = _run<std::optional<QString>>(std::move(operation));
  co_return co_await task;
}

QCoro::Task<KeyFileValues> GuardedSecureStorage::readAllOrdered() {
  std::function<QCoro::Task<KeyFileValues>(Loaded)> operation =
      [](Loaded loaded) -> QCoro::Task<KeyFileValues> {
    KeyFileValues values = loaded.values;
    co_return values;
  };
  auto task = _run<KeyFileValues>(std::move(operation));
  co_return co_await task;
}

QCoro::Task<QMap<QString, QString>> GuardedSecureStorage::readAll() {
  const KeyFileValues values = co_await readAllOrdered();
  QMap<QString, QString> map;
  // QMap sorts by key, so the order of the file is kept only by readAllOrdered().
  for (const auto& [key, value] : values) map.insert(key, value);
  co_return map;
}

QCoro::Task<> GuardedSecureStorage::write(QString key, std::optional<QString> value) {
  if (!value) {
    // Called before any step is queued here, because delete_() queues its own.
    co_await delete_(key);
    co_return;
  }
  std::function<QCoro::Task<void>(Loaded)> operation = [this, key,
                                                        value = *value](Loaded loaded) -> QCoro::Task<> {
    auto found = find(loaded.values, key);
    if (found != loaded.values.end()) {
      // An unchanged value ends the step without touching the disk. A changed one keeps its place
      // in the order, and a new key goes to the end.
      if (found->second == value) co_return;
      found->second = value;
    } else {
      loaded.values.emplace_back(key, value);
    }
    co_await _save(std::move(loaded.values));
  };
  auto task = _run<void>(std::move(operation));
  co_await task;
}

QCoro::Task<> GuardedSecureStorage::delete_(QString key) {
  std::function<QCoro::Task<void>(Loaded)> operation = [this, key](Loaded loaded) -> QCoro::Task<> {
    auto found = find(loaded.values, key);
    if (found == loaded.values.end()) co_return;
    loaded.values.erase(found);
    co_await _save(std::move(loaded.values));
  };
  auto task = _run<void>(std::move(operation));
  co_await task;
}

QCoro::Task<> GuardedSecureStorage::deleteAll() {
  // Does not go through _run(), where damage would end the step before the reset.
  // SecureStorageUnavailableException still passes out, so files that might open later are not
  // overwritten.
  std::function<QCoro::Task<void>()> step = [this]() -> QCoro::Task<> {
    // A damaged key file is set aside by the load itself; a reset then goes on with an empty storage.
    try {
      co_await _prelude();
    } catch (const SecureStorageDamagedException&) {
    }
    // Needed even after the prelude: once _verified is set the prelude may load nothing, and this
    // load is then the one that finds damage and moves the files aside.
    try {
      co_await _load();
    } catch (const SecureStorageDamagedException&) {
    }
    // Saving an empty list also carries the empty content on to .bak, so that old values are not
    // restored from the copy later.
    co_await _save({});
    // Last, so the files set aside go only after the empty storage has been written.
    _deleteLeftovers(co_await _folder());
  };
  auto task = _queue.run<void>(std::move(step));
  co_await task;
}

void GuardedSecureStorage::_deleteLeftovers(const QString& folder) {
  try {
    for (const QString& name : _io->listFiles(folder)) {
      if (isLeftoverName(name)) _io->removeQuietly(folder + u'/' + name);
    }
  } catch (...) {
    logLine(QStringLiteral("leftover clean-up after reset failed (") + currentErrorTypeName() + u')');
  }
}

// ---- checks -----------------------------------------------------------------------------------------------

QCoro::Task<SecureStorageIntegrity> GuardedSecureStorage::verify() {
  std::function<QCoro::Task<SecureStorageIntegrity>()> step =
      [this]() -> QCoro::Task<SecureStorageIntegrity> {
    if (!_verified) co_await _verifyNow();
    // An unexpected error in _verifyNow() leaves _verified set but no result; a later call then
    // ends here instead of returning a made-up answer.
    if (!_integrity) throw SecureStorageNotCheckedException();
    const SecureStorageIntegrity integrity = *_integrity;
    co_return integrity;
  };
  auto task = _queue.run<SecureStorageIntegrity>(std::move(step));
  co_return co_await task;
}

QCoro::Task<> GuardedSecureStorage::recheck() {
  // Only clears the flags; the next step does the check. Going through the queue keeps the flags
  // from changing under a running step.
  std::function<QCoro::Task<void>()> step = [this]() -> QCoro::Task<> {
    _verified = false;
    _backupStale = false;
    _integrity.reset();
    co_return;
  };
  auto task = _queue.run<void>(std::move(step));
  co_await task;
}

QCoro::Task<bool> GuardedSecureStorage::flush(qint64 timeoutMs) {
  // Only work queued up to this moment is waited for. A later step does not extend the wait.
  std::shared_ptr<Completion> tail = _queue.tail();
  if (tail->isCompleted()) co_return true;
  // Completed by the queue or by the timer. Both objects are shared because the queue's callback
  // can still fire after a timeout has ended this coroutine.
  auto settled = std::make_shared<Completion>();
  tail->whenCompleted([settled] { settled->complete(); });
  auto timedOut = std::make_shared<bool>(false);
  std::unique_ptr<Timer> timer = _timers->startSingleShot(timeoutMs, [settled, timedOut] {
    *timedOut = true;
    settled->complete();
  });
  co_await *settled;
  // False means only that the time ran out; the queued work is not cancelled.
  co_return !*timedOut;
}

QCoro::Task<bool> GuardedSecureStorage::setAsideUnavailableFiles() {
  std::function<QCoro::Task<bool>()> step = [this]() -> QCoro::Task<bool> {
    bool unavailable = false;
    try {
      co_await _load();
      // The files open after all, so nothing is moved and the next step runs the full check again.
      _verified = false;
      co_return false;
    } catch (const SecureStorageDamagedException&) {
      co_return false;
    } catch (const SecureStorageUnavailableException&) {
      // Only noted here, since the language does not allow co_await inside a catch handler and the
      // renames below need it.
      unavailable = true;
    }
    Q_ASSERT(unavailable);
    co_await _claimWriter();
    // One stamp for both files, so that the main file and its copy can be recognised as a pair.
    const QString stamp = QString::number(_clock->nowMs());
    for (const char* suffix : {"", ".bak"}) {
      const QString path = co_await _path(suffix);
      if (!_io->exists(path)) continue;
      const QString target = path + QStringLiteral(".unavailable-") + stamp;
      co_await _renameRetrying(path, target);
      logLine(fileName(path) + QStringLiteral(" set aside as ") + fileName(target) +
              QStringLiteral(" (user choice)"));
    }
    // Marked as checked so that the next step does not run the check and replace this result with
    // "empty".
    _verified = true;
    _backupStale = false;
    _integrity = SecureStorageIntegrity::setAsideByUser;
    co_return true;
  };
  auto task = _queue.run<bool>(std::move(step));
  co_return co_await task;
}

QCoro::Task<> GuardedSecureStorage::_verifyNow() {
  // Stays set after damage, so the damage is reported once and later steps go on with what the
  // load left. Only the unavailable case clears it, to check again at the next step.
  _verified = true;
  std::exception_ptr failure;
  std::optional<Loaded> loaded;
  try {
    loaded.emplace(co_await _load());
  } catch (const SecureStorageDamagedException&) {
    _integrity = SecureStorageIntegrity::unrecoverable;
    failure = std::current_exception();
  } catch (const SecureStorageUnavailableException&) {
    _verified = false;
    _integrity = SecureStorageIntegrity::unavailable;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  _integrity = loaded->integrity;
  // An empty storage has no bytes to copy. After a restore the bytes equal the copy, and
  // _syncBackup() writes nothing.
  if (loaded->bytes) co_await _syncBackup(*loaded->bytes);
}

QCoro::Task<> GuardedSecureStorage::_refreshStaleBackup() {
  std::optional<QByteArray> bytes;
  try {
    bytes = co_await _readIfExists(co_await _path(""));
  } catch (...) {
    // _backupStale stays set, so the next step tries again.
    co_return;
  }
  if (!bytes) co_return;
  const Opened opened = co_await _open(*bytes);
  // Only bytes that open are copied; otherwise a main file damaged since the last step would
  // overwrite the good copy.
  if (opened.values) co_await _syncBackup(*bytes);
}

// ---- paths and files --------------------------------------------------------------------------------------

QCoro::Task<QString> GuardedSecureStorage::_folder() {
  // Asked for once and then kept. If the function throws, nothing is kept and the next call asks
  // again.
  if (!_folderPath) _folderPath = co_await _folderFunction();
  const QString folder = *_folderPath;
  co_return folder;
}

// Comes before each rename or write of the storage files, so a claim that throws leaves them as
// they were. Loading files that open needs no claim.
QCoro::Task<> GuardedSecureStorage::_claimWriter() {
  if (!_claimWriterFor) co_return;
  const QString folder = co_await _folder();
  _claimWriterFor(folder);
}

QCoro::Task<QString> GuardedSecureStorage::_path(const char* suffix) {
  const QString folder = co_await _folder();
  co_return folder + u'/' + QString::fromLatin1(kKeyFileName) + QString::fromLatin1(suffix);
}

QCoro::Task<> GuardedSecureStorage::_retryIo(std::function<void()> operation,
                                             std::function<bool(const FileSystemException&)> retryable) {
  co_await retryFileOperation(*_timers, std::move(operation), std::move(retryable));
}

QCoro::Task<std::optional<QByteArray>> GuardedSecureStorage::_readIfExists(QString path) {
  std::optional<QByteArray> bytes;
  // Capturing the local by reference is sound because the task is awaited before this coroutine
  // returns.
  std::function<void()> operation = [this, &bytes, path] { bytes = _io->readIfExists(path); };
  auto task = _retryIo(std::move(operation), {});
  co_await task;
  co_return bytes;
}

QCoro::Task<> GuardedSecureStorage::_writeFlushed(QString path, QByteArray bytes) {
  std::function<void()> operation = [this, path, bytes] { _io->writeFlushed(path, bytes); };
  auto task = _retryIo(std::move(operation), {});
  co_await task;
}

QCoro::Task<> GuardedSecureStorage::_replaceFileDurably(QString source, QString target) {
  std::function<void()> operation = [this, source, target] { _io->replaceDurably(source, target); };
  // The one operation here with its own retry test; the others pass an empty one and leave the
  // choice to retryFileOperation().
  auto task = _retryIo(std::move(operation), busyRename);
  co_await task;
}

QCoro::Task<> GuardedSecureStorage::_renameRetrying(QString source, QString target) {
  std::function<void()> operation = [this, source, target] { _io->rename(source, target); };
  auto task = _retryIo(std::move(operation), {});
  co_await task;
}

// ---- the open rule ----------------------------------------------------------------------------------------

QCoro::Task<GuardedSecureStorage::Opened> GuardedSecureStorage::openKeyFile(KeyFileProtector& protector,
                                                                            QByteArray bytes) {
  // The result has three forms: values, damaged, or neither. The last means the bytes could not be
  // opened now, and _load() then moves nothing.
  Opened opened;
  // An existing file without content is damage, not an empty storage; an empty storage is a
  // protected {}.
  if (bytes.isEmpty()) {
    opened.damaged = true;
    co_return opened;
  }
  SecureBytes plaintext;
  try {
    plaintext = co_await protector.unprotect(bytes);
  } catch (const SecureBlobOpenException& e) {
    opened.damaged = e.damaged();
    co_return opened;
  } catch (...) {
    // An unknown failure says nothing about the bytes, so they are not marked as damaged and the
    // file stays in place.
    co_return opened;
  }
  opened.values = decodeValues(plaintext);
  // Bytes that were unprotected but do not hold a JSON object will not improve with another try,
  // so they count as damaged.
  opened.damaged = !opened.values;
  co_return opened;
}

QCoro::Task<GuardedSecureStorage::Opened> GuardedSecureStorage::_open(QByteArray bytes) {
  co_return co_await openKeyFile(*_protector, std::move(bytes));
}

QCoro::Task<std::optional<KeyFileValues>> GuardedSecureStorage::_tryDecode(QByteArray bytes) {
  Opened opened = co_await _open(std::move(bytes));
  std::optional<KeyFileValues> values = opened.values;
  co_return values;
}

// ---- load and commit --------------------------------------------------------------------------------------

QCoro::Task<GuardedSecureStorage::Loaded> GuardedSecureStorage::_load() {
  const QString mainPath = co_await _path("");
  const QString backupPath = co_await _path(".bak");
  const std::optional<QByteArray> mainBytes = co_await _readIfExists(mainPath);
  Opened main;
  if (mainBytes) {
    main = co_await _open(*mainBytes);
    // A main file that opens settles the load; the copy is not even read.
    if (main.values) {
      Loaded loaded{*main.values, mainBytes, SecureStorageIntegrity::ok};
      co_return loaded;
    }
  }
  const std::optional<QByteArray> backupBytes = co_await _readIfExists(backupPath);
  Opened backup;
  if (backupBytes) backup = co_await _open(*backupBytes);
  if (!backup.values) {
    // One file that may open later is enough to stop here. With a damaged main file and a copy
    // that cannot be opened now, the main file also stays where it is.
    if ((mainBytes && !main.damaged) || (backupBytes && !backup.damaged)) {
      _integrity = SecureStorageIntegrity::unavailable;
      _verified = false;
      throw SecureStorageUnavailableException();
    }
    // From here on each file present is damaged. Once they are renamed, the next load finds
    // neither and starts with an empty storage.
    if (backupBytes) co_await _setAside(backupPath);
    if (mainBytes) {
      co_await _setAside(mainPath);
      throw SecureStorageDamagedException();
    }
    // Without a main file there is nothing to throw about: the storage starts empty, and a damaged
    // copy is only recorded as unrecoverable.
    Loaded loaded{{},
                  std::nullopt,
                  backupBytes ? SecureStorageIntegrity::unrecoverable : SecureStorageIntegrity::empty};
    co_return loaded;
  }
  // Moved first, since the replace in _commit() would destroy the unreadable bytes. If the process
  // stops between the two, the next load finds the main file missing and restores from the copy
  // again.
  if (mainBytes) co_await _setAside(mainPath);
  // No sync, because these bytes came from the copy.
  co_await _commit(*backupBytes, *backup.values, false);
  logLine(QStringLiteral("key file ") +
          (mainBytes ? QStringLiteral("unreadable") : QStringLiteral("missing")) +
          QStringLiteral("; restored from the backup copy"));
  Loaded loaded{*backup.values, backupBytes, SecureStorageIntegrity::restoredFromBackup};
  co_return loaded;
}

QCoro::Task<> GuardedSecureStorage::_setAside(QString path) {
  co_await _claimWriter();
  const QString target = path + QStringLiteral(".corrupt-") + QString::number(_clock->nowMs());
  co_await _renameRetrying(path, target);
  logLine(QStringLiteral("unreadable ") + fileName(path) + QStringLiteral(" kept as ") + fileName(target));
}

// Puts the bytes in a temporary file, opens that file again and compares the values, and only then
// replaces the key file, so a bad write never reaches it. A failure removes the temporary file and
// passes on.
QCoro::Task<> GuardedSecureStorage::_commit(QByteArray bytes, KeyFileValues values, bool syncBackup) {
  co_await _claimWriter();
  const QString temporary = co_await _path(".tmp");
  const QString target = co_await _path("");
  std::exception_ptr failure;
  try {
    co_await _writeFlushed(temporary, bytes);
    const std::optional<QByteArray> written = co_await _readIfExists(temporary);
    std::optional<KeyFileValues> readBack;
    if (written) readBack = co_await _tryDecode(*written);
    // Compares the pairs in order, so the encoding must keep the order as well as the content.
    if (!readBack || *readBack != values) {
      logLine(QStringLiteral("written key file did not verify"));
      throw FileSystemException(QStringLiteral("SecureStorageGuard: written key file did not verify"),
                                temporary);
    }
    co_await _replaceFileDurably(temporary, target);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _io->removeQuietly(temporary);
    std::rethrow_exception(failure);
  }
  // The key file is already in place, so a failure of the copy is not a failure of the save;
  // _syncBackup() keeps it to itself.
  if (syncBackup) co_await _syncBackup(bytes);
}

QCoro::Task<> GuardedSecureStorage::_save(KeyFileValues values) {
  SecureBytes plaintext = encodeValues(values);
  const QByteArray blob = co_await _protector->protect(std::move(plaintext));
  co_await _commit(blob, std::move(values), true);
}

// Does not pass on file errors: it logs them and sets _backupStale, and the prelude of a later
// step retries.
QCoro::Task<> GuardedSecureStorage::_syncBackup(QByteArray bytes) {
  const QString backup = co_await _path(".bak");
  const QString temporary = co_await _path(".bak.tmp");
  std::exception_ptr failure;
  try {
    co_await _claimWriter();
    const std::optional<QByteArray> existing = co_await _readIfExists(backup);
    // Equal bytes need no write, which makes repeated calls cheap.
    if (!existing || *existing != bytes) {
      std::exception_ptr writeFailure;
      try {
        co_await _writeFlushed(temporary, bytes);
        co_await _replaceFileDurably(temporary, backup);
      } catch (...) {
        writeFailure = std::current_exception();
      }
      if (writeFailure) {
        _io->removeQuietly(temporary);
        std::rethrow_exception(writeFailure);
      }
    }
    _backupStale = false;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _backupStale = true;
    logLine(QStringLiteral("backup copy not updated (") + errorTypeName(failure) +
            QStringLiteral("); will retry"));
  }
}

}  // namespace kv
