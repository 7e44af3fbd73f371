// Archives of replaced keys: before the key set of the local vault is replaced, every stored value of it is
// copied into one record of "vault_archives", so the old data key can still be opened with the old secrets.
#include <QPromise>

#include <QCoroFuture>

#include "app/models/format_exception.h"
#include "app/services/crypto_service.h"
#include "app/services/kdf_service.h"
#include "app/services/master_wrap_upgrade.h"
#include "platform/crypto/base64.h"
#include "app/services/crypto_service_state.h"
#include "app/services/recovery_key_text.h"
#include "platform/crypto/hash.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

using crypto_service_detail::logLine;
using crypto_service_detail::misplaced;
using crypto_service_detail::nowMs;
using crypto_service_detail::state;
using namespace key_store;

namespace {

// The names that make up one archive. kMasterHash is not among them, so a new record does not
// bring back the old password hash that scrubLegacyHashFromArchives takes out of earlier ones. A
// new kind of wrap or salt has to be added here too, or it is missing from the archive once the
// key set is replaced.
const QStringList& archivedKeys() {
  static const QStringList keys = {kMasterSalt,     kWrappedDekMaster,     kRecoverySalt,
                                   kWrappedDekRecovery, kVerificationToken, kDbKeyWrapped,
                                   kDbKey,          kDekSalt,              kVaultId,
                                   kDekGeneration,  kDekId,                kRotationPending,
                                   kDekPrevWrapped, kDekAbandonedWrapped,  kDekProofs,
                                   kDekRetiredIds,  kDbPageKeyWrapped,     kDbCreated};
  return keys;
}

// A list of objects, or a FormatException.
Json decodeArchiveList(const QString& text) {
  Json list = parseJson(text);
  if (!list.is_array()) throw FormatException(QStringLiteral("Vault archive list is not a list"));
  // One element that is not an object rejects the whole list. Skipping it would let
  // _appendVaultArchive write the list back without it.
  for (const Json& element : list) {
    if (!element.is_object()) throw FormatException(QStringLiteral("Vault archive record is not an object"));
  }
  return list;
}

// The values of `key` in an archived record: the value, then its set-aside copy.
QStringList archivedValues(const Json& keys, const QString& key) {
  QStringList out;
  for (const QString& name : {key, misplaced(key)}) {
    if (const std::optional<QString> value = jsonString(keys, toUtf8(name))) out << *value;
  }
  return out;
}

}  // namespace

// Runs actions on the archive list one after another. Each call leaves its own future at
// archiveTail and waits for the one it found there: if A, B and C arrive together, B waits for A
// and C for B. An action must not await this method itself, because the inner call would wait for
// the outer one, which could not finish.
QCoro::Task<> CryptoService::_withVaultArchives(std::function<QCoro::Task<>()> action) {
  auto& s = state();
  std::shared_ptr<QFuture<void>> previous = s.archiveTail;
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  // Replaced before the first co_await, so a call that arrives during the wait queues behind this
  // one and not beside it.
  s.archiveTail = std::make_shared<QFuture<void>>(done->future());
  // Finishes the promise on every way out, also when the action throws; otherwise the calls queued
  // behind would wait for good. The exception itself reaches this caller only.
  struct Release {
    std::shared_ptr<QPromise<void>> promise;
    ~Release() { promise->finish(); }
  } release{done};
  if (previous && !previous->isFinished()) co_await *previous;
  // The action is a parameter and so lives in this coroutine's frame until the end. A lambda
  // coroutine reads its captures from the function object, which must outlive the awaited task.
  auto running = action();
  co_await running;
}

// Gives a list that a record can be pushed onto: the stored one, or an empty one if nothing is
// stored or the text does not decode. It belongs inside _withVaultArchives, because the caller
// writes the list back later.
QCoro::Task<Json> CryptoService::_vaultArchivesForAppend() {
  const std::optional<QString> text = co_await storage().read(kVaultArchives);
  if (!text || text->isEmpty()) co_return Json::array();
  // A catch block cannot contain co_await, so the handler notes only the kind of error and the
  // copy is written after it.
  QString kind;
  try {
    co_return decodeArchiveList(*text);
  } catch (...) {
    kind = errorKind(std::current_exception());
  }
  // Never overwritten before its text is kept under a name of its own.
  co_await storage().write(kVaultArchivesUnreadable + QString::number(nowMs()), *text);
  logLine(QStringLiteral("CryptoService: unreadable vault archive list kept aside (") + kind + u')');
  co_return Json::array();
}

QCoro::Task<> CryptoService::_appendVaultArchive(Json record) {
  auto body = [record]() -> QCoro::Task<> {
    SecureKeyValueStore& store = storage();
    // The raw text is read apart from the decoded list, so a failed check puts back exactly what
    // was there, even text that did not decode.
    const std::optional<QString> before = co_await store.read(kVaultArchives);
    Json list = co_await _vaultArchivesForAppend();
    list.push_back(record);
    const QString text = QString::fromUtf8(dumpJson(list));
    co_await store.write(kVaultArchives, text);
    // The keys are replaced only once the archive holding them is known to be stored.
    const std::optional<QString> readBack = co_await store.read(kVaultArchives);
    // An absent value also differs from the text, so a write that left nothing behind counts as
    // failed. The exception keeps the caller from going on to replace the keys.
    if (readBack != text) {
      co_await store.write(kVaultArchives, before);
      throw StateError(QStringLiteral("vault archive append not verified"));
    }
    logLine(QStringLiteral("CryptoService: archived the keys of the replaced vault (") +
            QString::number(list.size()) + QStringLiteral(" archive(s))"));
  };
  co_await _withVaultArchives(body);
}

QCoro::Task<> CryptoService::archiveLocalVaultKeys(QString reason) {
  SecureKeyValueStore& store = storage();
  Json keys = Json::object();
  for (const QString& key : archivedKeys()) {
    // A value is kept under the name it was found at. If a salt exists under both names, the
    // record holds two entries and unwrapArchivedVaultDek later tries each.
    for (const QString& name : {key, misplaced(key)}) {
      const std::optional<QString> value = co_await store.read(name);
      if (value) keys[toUtf8(name)] = toUtf8(*value);
    }
  }
  // With nothing stored there is nothing to lose, so no empty record is added.
  if (keys.empty()) co_return;
  Json record = Json::object();
  record["archived_at"] = nowMs();
  record["reason"] = toUtf8(reason);
  record["keys"] = std::move(keys);
  co_await _appendVaultArchive(std::move(record));
}

QCoro::Task<bool> CryptoService::_hasLocalVaultWraps() { co_return co_await _localVaultHasWraps(); }

// Answers yes in doubt: only a missing or empty text, or a readable empty list, counts as no
// archive, and then only if no set-aside copy exists. This can be true while listVaultArchives
// returns an empty list, because that one cannot show unreadable text.
QCoro::Task<bool> CryptoService::hasVaultArchives() {
  const std::optional<QString> text = co_await storage().read(kVaultArchives);
  if (text && !text->isEmpty()) {
    bool emptyList = false;
    try {
      const Json list = parseJson(*text);
      emptyList = list.is_array() && list.empty();
    } catch (...) {
    }
    if (!emptyList) co_return true;
  }
  try {
    const QMap<QString, QString> all = co_await storage().readAll();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
      if (it.key().startsWith(kVaultArchivesUnreadable) && !it.value().isEmpty()) co_return true;
    }
  } catch (...) {
    logLine(QStringLiteral("CryptoService: vault archive copies could not be listed (") +
            errorKind(std::current_exception()) + u')');
    // If the names cannot be listed, a copy may still exist, so the answer stays yes.
    co_return true;
  }
  co_return false;
}

QCoro::Task<Json> CryptoService::listVaultArchives() {
  const std::optional<QString> text = co_await storage().read(kVaultArchives);
  if (!text || text->isEmpty()) co_return Json::array();
  try {
    co_return decodeArchiveList(*text);
  } catch (...) {
    logLine(QStringLiteral("CryptoService: unreadable vault archive list: ") + errorKind(std::current_exception()));
  }
  co_return Json::array();
}

// Tries the secret first as the master password and then as a recovery key, and returns the first
// data key that also opens an archived verification token. A record without a token gives nullopt
// even if a wrap opens.
QCoro::Task<std::optional<SecureBytes>> CryptoService::unwrapArchivedVaultDek(Json record, QString secret) {
  const Json keys = record.is_object() && record.contains("keys") ? record["keys"] : Json::object();
  struct Attempt {
    QString text, salt, wrap;
  };
  std::vector<Attempt> attempts;
  // Salts and wraps are paired in every combination, since a set-aside salt may belong to the
  // other wrap. With two of each there are 4 master attempts; two recovery variants with two salts
  // and two wraps add 8 more, each with a key derivation of its own.
  for (const QString& salt : archivedValues(keys, kMasterSalt)) {
    for (const QString& wrap : archivedValues(keys, kWrappedDekMaster)) attempts.push_back({secret, salt, wrap});
  }
  for (const QString& variant : RecoveryKeyFormat::kekInputs(secret)) {
    for (const QString& salt : archivedValues(keys, kRecoverySalt)) {
      for (const QString& wrap : archivedValues(keys, kWrappedDekRecovery)) attempts.push_back({variant, salt, wrap});
    }
  }
  const QStringList tokens = archivedValues(keys, kVerificationToken);
  for (const Attempt& attempt : attempts) {
    SecureBytes dek;
    try {
      SecureBytes kek = co_await _deriveKek(attempt.text, attempt.salt);
      dek = openBytes(kek, attempt.wrap);
      kek.clear();
    } catch (...) {
      continue;
    }
    for (const QString& token : tokens) {
      try {
        if (_tokenOpensWith(dek, token)) co_return std::move(dek);
      } catch (...) {
      }
    }
    dek.clear();
  }
  co_return std::nullopt;
}

// Removes a record only if both its position and its archived_at match, so a list that changed
// since the caller read it does not lose another record. Returns false if nothing matched and
// throws if the stored result does not read back the same.
QCoro::Task<bool> CryptoService::removeVaultArchive(qint64 archivedAt, int position) {
  auto removed = std::make_shared<bool>(false);
  auto body = [archivedAt, position, removed]() -> QCoro::Task<> {
    SecureKeyValueStore& store = storage();
    const std::optional<QString> text = co_await store.read(kVaultArchives);
    if (!text || text->isEmpty()) co_return;
    Json list;
    try {
      list = parseJson(*text);
    } catch (...) {
      co_return;
    }
    // The upper bound is exclusive: with 3 records, positions 0 to 2 pass.
    if (!list.is_array() || position < 0 || position >= static_cast<int>(list.size())) co_return;
    const Json& element = list[static_cast<size_t>(position)];
    if (!element.is_object() || jsonInt(element, "archived_at") != archivedAt) co_return;
    list.erase(list.begin() + position);
    // Removing the last record stores an empty list and not an absent value; hasVaultArchives
    // treats both alike.
    const QString next = QString::fromUtf8(dumpJson(list));
    co_await store.write(kVaultArchives, next);
    const std::optional<QString> readBack = co_await store.read(kVaultArchives);
    if (readBack != next) {
      co_await store.write(kVaultArchives, *text);
      throw StateError(QStringLiteral("vault archive removal not verified"));
    }
    logLine(QStringLiteral("CryptoService: a vault archive was removed (") + QString::number(list.size()) +
            QStringLiteral(" left)"));
    *removed = true;
  };
  co_await _withVaultArchives(body);
  co_return *removed;
}

QCoro::Task<bool> CryptoService::scrubLegacyHashFromArchives() {
  auto scrubbed = std::make_shared<bool>(false);
  auto body = [scrubbed]() -> QCoro::Task<> {
    SecureKeyValueStore& store = storage();
    const std::optional<QString> text = co_await store.read(kVaultArchives);
    // A cheap text search that spares most calls the parsing. A hit may lie elsewhere in the text,
    // so removedAny decides whether anything is written.
    if (!text || !text->contains(kMasterHash)) co_return;
    Json list;
    try {
      list = parseJson(*text);
    } catch (...) {
      co_return;
    }
    if (!list.is_array()) co_return;
    bool removedAny = false;
    for (Json& element : list) {
      if (!element.is_object() || !element.contains("keys") || !element["keys"].is_object()) continue;
      Json& keys = element["keys"];
      // The |= operator does not short-circuit, so the second erase runs even if the first one
      // removed something.
      removedAny |= keys.erase(toUtf8(kMasterHash)) > 0;
      removedAny |= keys.erase(toUtf8(misplaced(kMasterHash))) > 0;
    }
    if (!removedAny) co_return;
    const QString next = QString::fromUtf8(dumpJson(list));
    co_await store.write(kVaultArchives, next);
    const std::optional<QString> readBack = co_await store.read(kVaultArchives);
    if (readBack != next) {
      co_await store.write(kVaultArchives, *text);
      throw StateError(QStringLiteral("vault archive clean-up not verified"));
    }
    logLine(QStringLiteral("CryptoService: legacy password hash removed from vault archives"));
    *scrubbed = true;
  };
  co_await _withVaultArchives(body);
  co_return *scrubbed;
}

// --- Legacy vaults ---

QCoro::Task<bool> CryptoService::_migrateLegacyVault(QString password) {
  // The guard needs a name: an unnamed one would end with this statement and not at the end of the
  // coroutine.
  const auto held = wipedAtScopeEnd(password);
  SecureKeyValueStore& store = storage();
  const std::optional<QString> dekSalt = co_await store.read(kDekSalt);
  const std::optional<QString> masterHash = co_await store.read(kMasterHash);
  // Both legacy values must exist. Without them this is not an old vault, and false leaves the
  // stored keys as they are.
  if (!dekSalt || !masterHash) co_return false;
  QByteArray utf8 = password.toUtf8();
  const QString hash = crypto::toBase64(crypto::sha256(byteView(utf8)));
  if (!_sameText(hash, *masterHash)) {
    wipe(utf8);
    co_return false;
  }
  SecureBytes dek;
  try {
    const std::optional<SecureBytes> salt = crypto::fromBase64(QStringView(*dekSalt));
    if (!salt) throw FormatException(QStringLiteral("Salt is not valid Base64"));
    SecureBytes secret(utf8);
    wipe(utf8);
    // In the old scheme the key derived from the password is the data key itself. It is kept as
    // the data key and only wrapped anew, so data sealed with it stays readable.
    dek = co_await KdfService::pbkdf2Sha256(std::move(secret), salt->toByteArray(), kLegacyIterations);
    _setDek(dek);
    const DekWrap master = co_await _wrapDek(password, dek.clone());
    // This recovery key is never shown: the user is asked to make one they know.
    const QString unseen = _newRecoveryKey();
    const DekWrap recovery = co_await _wrapDek(RecoveryKeyFormat::kekInputOf(unseen), dek.clone());
    const QString token = _verificationTokenFor(dek);
    // The new values are written before _removeLegacyTraces deletes the old ones. If a write
    // throws, the old salt and hash are still there and the migration can run again.
    co_await store.write(kMasterSalt, master.salt);
    co_await store.write(kWrappedDekMaster, master.wrapped);
    co_await store.write(kRecoverySalt, recovery.salt);
    co_await store.write(kWrappedDekRecovery, recovery.wrapped);
    co_await store.write(kVerificationToken, token);
    co_await store.write(kRecoveryKeyUnconfirmed, QStringLiteral("true"));
    auto refresh = hooks().refreshHardwareWrap;
    co_await refresh(HardwareUnlockEvent::passwordEntry);
    co_await _removeLegacyTraces();
    dek.clear();
    logLine(QStringLiteral("CryptoService: Successfully migrated legacy vault to Key-Wrapping"));
    co_return true;
  } catch (...) {
    // Covers a throw before the wipe in the try block, such as a salt that is not Base64.
    wipe(utf8);
    dek.clear();
    logLine(QStringLiteral("CryptoService: Legacy migration failed: ") + errorKind(std::current_exception()));
  }
  co_return false;
}

// Replaces the wrap only for a legacy salt and only while no key rotation is recorded. A failure
// is logged and not passed on, because the existing wrap still opens the vault.
QCoro::Task<> CryptoService::_upgradeMasterWrapIfLegacy(QString password, QString salt, SecureBytes dek) {
  const auto held = wipedAtScopeEnd(password);
  try {
    if (!_isLegacySalt(salt)) co_return;
    const bool pending = co_await _rotationRecordExists();
    if (pending) co_return;
    const DekWrap wrap = co_await _wrapDek(password, dek.clone());
    co_await _replaceMasterWrap(wrap.salt, wrap.wrapped);
    logLine(QStringLiteral("CryptoService: upgraded master password wrap to 600000 iterations"));
  } catch (...) {
    logLine(QStringLiteral("CryptoService: master wrap upgrade failed (vault still unlocks): ") +
            errorKind(std::current_exception()));
  }
  dek.clear();
}

QCoro::Task<> upgradeMasterWrapOfInstalledKey(QString password, QString salt) {
  if (!CryptoService::isUnlocked()) co_return;
  // The upgrade gets its own clone of the data key, so it does not depend on the vault staying
  // unlocked while it waits.
  auto upgrade = CryptoService::_upgradeMasterWrapIfLegacy(std::move(password), std::move(salt),
                                                           CryptoService::_requireDek().clone());
  co_await upgrade;
}

QCoro::Task<> CryptoService::_removeLegacyTraces() {
  try {
    auto scrub = scrubLegacyHashFromArchives();
    co_await scrub;
  } catch (...) {
    logLine(QStringLiteral("CryptoService: archive clean-up postponed (") + errorKind(std::current_exception()) + u')');
  }
  SecureKeyValueStore& store = storage();
  // Without a master wrap the legacy salt may be the only way to the data key, so nothing is
  // deleted. A failed clean-up of the archives above does not hold this step back.
  const std::optional<QString> master = co_await store.read(kWrappedDekMaster);
  if (!master) co_return;
  co_await store.delete_(kDekSalt);
  co_await store.delete_(kCachedPassword);
  co_await store.delete_(kMasterHash);
}

}  // namespace kv
