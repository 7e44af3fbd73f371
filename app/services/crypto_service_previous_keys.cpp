// Earlier data keys: the previous key of the last renewal, the keys of dropped renewals and the ids of replaced
// keys.
#include <QRegularExpression>

#include "app/models/format_exception.h"
#include "app/services/crypto_service.h"
#include "app/services/crypto_service_state.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

using crypto_service_detail::logLine;
using crypto_service_detail::nowMs;
using crypto_service_detail::state;
using namespace key_store;

namespace {

// Thirty days in milliseconds (30 * 86,400,000).
constexpr qint64 kPreviousKeyMaxAgeMs = 2'592'000'000LL;
constexpr int kMaxRetiredIds = 16;

// Missing, empty, broken and non-object texts all give nullopt, so callers treat a damaged record
// like an absent one.
std::optional<Json> parseObject(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  try {
    Json json = parseJson(*text);
    if (json.is_object()) return json;
  } catch (...) {
  }
  return std::nullopt;
}

void wipeAll(CryptoService::OpenedKeys& keys) {
  for (auto& entry : keys) entry.second.clear();
  keys.clear();
}

// Returns a pointer into the container, or null if the id is absent. Use it before the container
// changes or is wiped.
SecureBytes* keyIn(CryptoService::OpenedKeys& keys, const QString& id) {
  for (auto& entry : keys) {
    if (entry.first == id) return &entry.second;
  }
  return nullptr;
}

}  // namespace

int CryptoService::abandonedKeyOpenings() { return state().abandonedKeyOpenings; }

QCoro::Task<std::optional<Json>> CryptoService::_readPreviousDekRecord() {
  const std::optional<QString> text = co_await storage().read(kDekPrevWrapped);
  co_return parseObject(text);
}

QCoro::Task<QString> CryptoService::decryptWithPreviousDek(QString envelope, qint64 generation) {
  // Cloned before the first co_await, so a lock or key change during the read does not affect this
  // call.
  SecureBytes installed = _requireDek().clone();
  const std::optional<Json> record = co_await _readPreviousDekRecord();
  // A record without a generation also fails this comparison, since an empty optional differs from
  // any number.
  if (!record || jsonInt(*record, "generation") != generation) {
    throw StateError(QStringLiteral("No previous DEK for generation ") + QString::number(generation));
  }
  SecureBytes previous;
  try {
    const std::optional<QString> wrapped = jsonString(*record, "wrapped");
    // Thrown only to reach the handler below, which reports a missing wrap and a wrap that does
    // not open as the same StateError.
    if (!wrapped) throw FormatException(QStringLiteral("wrapped"));
    previous = openBytes(installed, *wrapped);
  } catch (...) {
    throw StateError(QStringLiteral("The previous DEK does not belong to this vault key"));
  }
  installed.clear();
  try {
    // An empty envelope gives an empty text, but only after the previous key itself could be
    // opened.
    QString plain = envelope.isEmpty() ? QString() : openText(previous, envelope);
    previous.clear();
    co_return plain;
  } catch (...) {
    previous.clear();
    // The error from opening the envelope is passed on unchanged, after the key has been cleared.
    throw;
  }
}

QCoro::Task<std::optional<qint64>> CryptoService::previousDekGeneration() {
  const std::optional<Json> record = co_await _readPreviousDekRecord();
  if (!record) co_return std::nullopt;
  co_return jsonInt(*record, "generation");
}

QCoro::Task<> CryptoService::purgeExpiredPreviousDek() {
  const bool pending = co_await _rotationRecordExists();
  // A pending rotation may still need the previous key (_openAbandonedDeks tries it as an opener),
  // so nothing is purged until the record is gone.
  if (pending) co_return;
  const std::optional<Json> record = co_await _readPreviousDekRecord();
  if (!record) co_return;
  const std::optional<qint64> created = jsonInt(*record, "created_at");
  // A record without a creation time counts as expired. One exactly 30 days old is kept; a
  // millisecond more and it goes.
  const bool expired = !created || nowMs() - *created > kPreviousKeyMaxAgeMs;
  bool orphaned = false;
  // Whether the record still belongs to the vault can be tested only with the installed key. While
  // locked, age alone decides.
  if (!expired && isUnlocked()) {
    try {
      SecureBytes opened = openBytes(_requireDek(), jsonString(*record, "wrapped").value_or(QString()));
      opened.clear();
    } catch (...) {
      // The installed key does not open it, so decryptWithPreviousDek could not use it either.
      orphaned = true;
    }
  }
  if (expired || orphaned) co_await forgetPreviousDek();
}

QCoro::Task<> CryptoService::forgetPreviousDek() { co_await storage().delete_(kDekPrevWrapped); }

// Gives nullopt both when there is no usable record and when the key does not open it. The
// caller's key is passed by value and cleared here.
QCoro::Task<std::optional<SecureBytes>> CryptoService::_previousDekUnder(SecureBytes key) {
  const std::optional<Json> record = co_await _readPreviousDekRecord();
  std::optional<SecureBytes> out;
  if (record) {
    if (const std::optional<QString> wrapped = jsonString(*record, "wrapped")) {
      try {
        out = openBytes(key, *wrapped);
      } catch (...) {
      }
    }
  }
  key.clear();
  co_return out;
}

QCoro::Task<std::optional<Json>> CryptoService::_previousDekProof(qint64 currentGeneration, SecureBytes currentKey,
                                                                  QStringList provenIds, SecureBytes newerKey,
                                                                  qint64 newerGeneration, QString vaultId) {
  static const QRegularExpression vaultPattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  // The vault id is checked before any storage is read: 1 to 64 letters, digits, underscores or
  // hyphens.
  if (!vaultPattern.match(vaultId).hasMatch()) co_return std::nullopt;
  const std::optional<Json> record = co_await _readPreviousDekRecord();
  if (!record) co_return std::nullopt;
  const std::optional<qint64> generation = jsonInt(*record, "generation");
  const std::optional<QString> dekId = jsonString(*record, "dek_id");
  const std::optional<QString> wrapped = jsonString(*record, "wrapped");
  // The generation must be at least 0 and below the current one: with current 5, a record of 4
  // passes and one of 5 does not. An id already in provenIds needs no second proof.
  if (!generation || !dekId || !wrapped || *generation < 0 || *generation >= currentGeneration ||
      provenIds.contains(*dekId)) {
    co_return std::nullopt;
  }
  SecureBytes opened;
  try {
    opened = openBytes(currentKey, *wrapped);
  } catch (...) {
    co_return std::nullopt;
  }
  std::optional<Json> proof;
  try {
    // The id is computed again from the opened key, so a record whose stored id does not match its
    // key yields no proof.
    if (_sameText(dekIdFor(opened), *dekId)) {
      proof = _dekProofEntry(opened, *generation, newerKey, newerGeneration, vaultId);
    }
  } catch (...) {
    opened.clear();
    // Unlike a wrap that does not open, an error while building the proof reaches the caller,
    // after the key is cleared.
    throw;
  }
  opened.clear();
  co_return proof;
}

// Accepts a single object as well as an array and returns an array in both cases. Entries that are
// not objects are dropped, and broken text gives an empty array.
QCoro::Task<Json> CryptoService::_readAbandonedDeks() {
  const std::optional<QString> text = co_await storage().read(kDekAbandonedWrapped);
  Json out = Json::array();
  if (!text || text->isEmpty()) co_return out;
  try {
    const Json json = parseJson(*text);
    if (json.is_object()) {
      out.push_back(json);
    } else if (json.is_array()) {
      for (const Json& entry : json) {
        if (entry.is_object()) out.push_back(entry);
      }
    }
  } catch (...) {
  }
  co_return out;
}

QCoro::Task<> CryptoService::_writeAbandonedDeks(Json entries) {
  // An empty list removes the entry instead of storing "[]".
  if (entries.empty()) {
    co_await storage().delete_(kDekAbandonedWrapped);
  } else {
    co_await storage().write(kDekAbandonedWrapped, QString::fromUtf8(dumpJson(entries)));
  }
  // Runs after either branch, once the store has accepted the change.
  _forgetRotationAlternateDek();
}

// Reads the ids without opening any key, so it also lists entries whose key cannot be opened at
// present.
QCoro::Task<QStringList> CryptoService::abandonedDekIds() {
  const Json entries = co_await _readAbandonedDeks();
  QStringList ids;
  for (const Json& entry : entries) {
    if (const std::optional<QString> id = jsonString(entry, "dek_id")) ids << *id;
  }
  co_return ids;
}

// Opens as many abandoned keys as possible. Entries that stay closed are missing from the result,
// and the caller must wipe what it receives.
QCoro::Task<CryptoService::OpenedKeys> CryptoService::_openAbandonedDeks() {
  SecureBytes installed = _requireDek().clone();
  // Counts calls, including those that find no entries.
  ++state().abandonedKeyOpenings;
  const Json entries = co_await _readAbandonedDeks();
  OpenedKeys result;
  if (entries.empty()) co_return result;
  // Keys to try on each wrap: the installed one, both keys of a pending rotation and the previous
  // key. A source that fails is skipped and merely shortens the list.
  std::vector<SecureBytes> openers;
  openers.push_back(installed.clone());
  try {
    const std::optional<_PendingRotation> pending = co_await _readPendingRotation();
    if (pending) {
      std::optional<RotationKeyPair> pair = co_await _pendingRotationKeys(*pending, false);
      if (pair) {
        openers.push_back(std::move(pair->oldDek));
        openers.push_back(std::move(pair->newDek));
      }
    }
  } catch (...) {
  }
  try {
    std::optional<SecureBytes> previous = co_await _previousDekUnder(installed.clone());
    if (previous) openers.push_back(std::move(*previous));
  } catch (...) {
  }
  installed.clear();
  // An abandoned key may be wrapped under another one, so passes repeat until one opens nothing
  // new. Example: the list is [B, A], the installed key opens A and A opens B. Pass one opens A,
  // pass two opens B, pass three finds nothing and ends.
  for (bool progress = true; progress;) {
    progress = false;
    for (const Json& entry : entries) {
      const std::optional<QString> id = jsonString(entry, "dek_id");
      const std::optional<QString> wrapped = jsonString(entry, "wrapped");
      if (!id || !wrapped || keyIn(result, *id)) continue;
      // An index is used because push_back below may move the vector's storage; the break then
      // leaves the loop before openers is read again.
      for (size_t i = 0; i < openers.size(); ++i) {
        try {
          SecureBytes key = openBytes(openers[i], *wrapped);
          openers.push_back(key.clone());
          result.emplace_back(*id, std::move(key));
          progress = true;
          break;
        } catch (...) {
        }
      }
    }
  }
  // Clears the working copies; the keys in result are separate clones.
  for (SecureBytes& opener : openers) opener.clear();
  co_return result;
}

QCoro::Task<bool> CryptoService::abandonedDekOpens(QString envelope, QString dekId) {
  _requireDek();
  const QStringList ids = co_await abandonedDekIds();
  // Three outcomes are kept apart: an unknown id and a key that cannot be opened now both throw,
  // while false means the key opened but the envelope did not.
  if (!ids.contains(dekId)) throw StateError(QStringLiteral("No such abandoned key is kept"));
  OpenedKeys opened = co_await _openAbandonedDeks();
  SecureBytes key;
  // Moved out before wipeAll, which would clear the key that the pointer refers to.
  if (SecureBytes* found = keyIn(opened, dekId)) key = std::move(*found);
  wipeAll(opened);
  if (key.empty()) throw StateError(QStringLiteral("The abandoned key cannot be opened now; keep it"));
  bool opens = false;
  try {
    // An empty envelope has nothing to open and counts as a success.
    if (!envelope.isEmpty()) openText(key, envelope);
    opens = true;
  } catch (...) {
  }
  key.clear();
  co_return opens;
}

// Other entries may be wrapped under the key being forgotten. They are therefore sealed again
// under the installed key before that entry goes, as they could not be opened afterwards.
QCoro::Task<> CryptoService::forgetAbandonedDek(QString dekId) {
  SecureBytes copy = _requireDek().clone();
  OpenedKeys opened;
  try {
    // Refused during a rotation, when the installed key used for sealing again may be about to
    // change.
    const bool pending = co_await _rotationRecordExists();
    if (pending) {
      throw StateError(QStringLiteral("A DEK rotation is pending; finish it before forgetting abandoned keys"));
    }
    const Json entries = co_await _readAbandonedDeks();
    bool present = false;
    for (const Json& entry : entries) present |= jsonString(entry, "dek_id") == dekId;
    // An id that is not in the list is no error; nothing is written then.
    if (present) {
      opened = co_await _openAbandonedDeks();
      Json kept = Json::array();
      for (const Json& entry : entries) {
        const std::optional<QString> id = jsonString(entry, "dek_id");
        if (id == dekId) continue;
        Json next = entry;
        if (id) {
          // An entry whose key could not be opened keeps its old wrap and is carried over
          // unchanged.
          if (SecureBytes* key = keyIn(opened, *id)) next["wrapped"] = toUtf8(sealBytes(copy, *key));
        }
        kept.push_back(std::move(next));
      }
      const auto& installed = state().dekBytes;
      // The vault may have been locked or given another key during the awaits above. The new wraps
      // were made with the copy, so they are stored only if it is still the installed key.
      if (!installed || !_sameBytes(*installed, copy)) {
        throw StateError(QStringLiteral("The vault was locked or changed key; nothing was forgotten"));
      }
      co_await _writeAbandonedDeks(std::move(kept));
    }
  } catch (...) {
    wipeAll(opened);
    copy.clear();
    throw;
  }
  wipeAll(opened);
  copy.clear();
}

// Returns pairs in the order key id, vault id. _retireKey and _isRetiredDekId depend on this order
// when they compare. Entries lacking either id are skipped.
QCoro::Task<QList<std::pair<QString, QString>>> CryptoService::_readRetiredDekIds() {
  const std::optional<QString> text = co_await storage().read(kDekRetiredIds);
  QList<std::pair<QString, QString>> out;
  if (!text || text->isEmpty()) co_return out;
  try {
    const Json list = parseJson(*text);
    if (!list.is_array()) co_return out;
    for (const Json& entry : list) {
      const std::optional<QString> vaultId = jsonString(entry, "vault_id");
      const std::optional<QString> dekId = jsonString(entry, "dek_id");
      if (vaultId && dekId) out.append({*dekId, *vaultId});
    }
  } catch (...) {
  }
  co_return out;
}

QCoro::Task<> CryptoService::_retireKey(VaultKeyIdentity oldIdentity, VaultKeyIdentity newIdentity) {
  // Nothing is retired if the key stayed the same or the identities belong to different vaults.
  if (oldIdentity.dekId == newIdentity.dekId || oldIdentity.vaultId != newIdentity.vaultId) co_return;
  QList<std::pair<QString, QString>> list = co_await _readRetiredDekIds();
  const std::pair<QString, QString> retired{oldIdentity.dekId, oldIdentity.vaultId};
  // Removing before appending moves a repeated id to the newest place instead of storing it twice.
  // With 16 ids held, a new one makes 17 and the oldest is dropped from the front.
  list.removeAll(retired);
  list.append(retired);
  while (list.size() > kMaxRetiredIds) list.removeFirst();
  Json json = Json::array();
  for (const auto& entry : list) json.push_back(Json{{"vault_id", toUtf8(entry.second)}, {"dek_id", toUtf8(entry.first)}});
  co_await storage().write(kDekRetiredIds, QString::fromUtf8(dumpJson(json)));
}

QCoro::Task<bool> CryptoService::_isRetiredDekId(std::optional<QString> vaultId, QString dekId) {
  const std::optional<Json> previous = co_await _readPreviousDekRecord();
  // The previous key counts as retired whatever the vault id; the list below is consulted only
  // when a vault id is known.
  if (previous && jsonString(*previous, "dek_id") == dekId) co_return true;
  if (!vaultId) co_return false;
  const QList<std::pair<QString, QString>> list = co_await _readRetiredDekIds();
  co_return list.contains(std::pair<QString, QString>{dekId, *vaultId});
}

QCoro::Task<bool> CryptoService::isRetiredVaultKey(SecureBytes key) {
  const std::optional<QString> vaultId = co_await storage().read(kVaultId);
  const QString dekId = dekIdFor(key);
  // Only the id is needed from here on, so the key is cleared before the next suspension.
  key.clear();
  co_return co_await _isRetiredDekId(vaultId, dekId);
}

}  // namespace kv
