// Key proofs: a MAC keyed from an older data key that vouches for a newer key of the same vault.
#include <QRegularExpression>

#include "app/services/crypto_service.h"
#include "app/services/crypto_service_state.h"
#include "app/services/key_labels.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

using crypto_service_detail::logLine;
using crypto_service_detail::state;
using namespace key_store;

namespace {

// 2^53 - 1, or 9007199254740991: up to here a double still holds each integer exactly, so a
// generation survives JSON readers that keep numbers as doubles.
constexpr qint64 kMaxSafeInteger = (qint64(1) << 53) - 1;
// Counts renewal records, not proofs: _writeDekProofs drops records from the front of the list
// until three are left.
constexpr int kMaxProofRecords = 3;

// Gate for making and checking proofs alike: with an id that fails here, verifyDekProofs answers
// false, and _pendingDekProofs and dekProofsForEnvelope build no new entry. An empty id fails.
bool proofVaultIdOk(const QString& vaultId) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return pattern.match(vaultId).hasMatch();
}

// hasMatch() also accepts a hit in the middle of the text, so a pattern that must cover the whole
// value has to bring its own anchors.
bool matches(const char* pattern, const QString& text) {
  const QRegularExpression re(QString::fromLatin1(pattern));
  return re.match(text).hasMatch();
}

}  // namespace

// The parameters are not in the order of the lines, and the neighbouring strings have one type, so
// a swapped pair still compiles. A renewal from generation 4 to 5 gives the lines tag, vault id,
// 4, old id, 5, new id, commitment of the new key. The MAC covers these exact bytes: another
// order, separator or number format makes the proofs already stored fail.
QString CryptoService::dekProofMessage(const QString& fromDekId, qint64 fromGeneration, const QString& toDekCommit,
                                       const QString& toDekId, qint64 toGeneration, const QString& vaultId) {
  const QStringList lines = {QString::fromLatin1(key_labels::kDekProofMessageTag.data(),
                                                 qsizetype(key_labels::kDekProofMessageTag.size())),
                             vaultId,
                             QString::number(fromGeneration),
                             fromDekId,
                             QString::number(toGeneration),
                             toDekId,
                             toDekCommit};
  return lines.join(u'\n');
}

// Ids and commitment are derived from the keys passed in, so a caller cannot have a proof made for
// an id that does not belong to its key. The MAC key is a subkey of the older key, which lets a
// holder of that key recompute the proof once it has the newer one. HMAC-SHA256 yields 32 bytes,
// so 44 base64 characters with one '=' at the end; without it the 43 remain that
// wellFormedDekProofs asks for.
QString CryptoService::dekProofMac(ByteView olderKey, qint64 fromGeneration, ByteView newerKey, qint64 toGeneration,
                                   const QString& vaultId) {
  const QString message = dekProofMessage(dekIdFor(olderKey), fromGeneration, dekCommitFor(newerKey),
                                          dekIdFor(newerKey), toGeneration, vaultId);
  const SecureBytes subkey = _subkey(olderKey, key_labels::kDekProofMacSubkey);
  const QByteArray utf8 = message.toUtf8();
  return crypto::toBase64Url(crypto::hmacSha256(subkey, byteView(utf8))).remove(u'=');
}

// The entry names only the older key. The newer one is covered by the MAC but not written down, so
// the entry has meaning only next to the identity it was made for.
Json CryptoService::_dekProofEntry(ByteView olderKey, qint64 fromGeneration, ByteView newerKey, qint64 toGeneration,
                                   const QString& vaultId) {
  Json entry = Json::object();
  entry["v"] = 1;
  entry["from_generation"] = fromGeneration;
  entry["from_dek_id"] = toUtf8(dekIdFor(olderKey));
  entry["mac"] = toUtf8(dekProofMac(olderKey, fromGeneration, newerKey, toGeneration, vaultId));
  return entry;
}

// Filters rather than fails: a value that is no array, is empty or has five or more elements gives
// an empty list, while in a list of one to four a bad element is dropped and the others stay. What
// is kept is rebuilt from the four known fields, so extra members never reach storage.
Json CryptoService::wellFormedDekProofs(const Json& value, qint64 toGeneration) {
  Json out = Json::array();
  if (!value.is_array() || value.empty() || value.size() >= 5) return out;
  for (const Json& element : value) {
    if (!element.is_object()) continue;
    const std::optional<qint64> v = jsonInt(element, "v");
    const std::optional<qint64> from = jsonInt(element, "from_generation");
    const std::optional<QString> id = jsonString(element, "from_dek_id");
    const std::optional<QString> mac = jsonString(element, "mac");
    // An absent "v" also differs from 1 and is dropped. The starting generation must lie below the
    // target: for target 5, an entry from 4 stays and one from 5 goes.
    if (v != 1 || !from || *from < 0 || *from > kMaxSafeInteger || *from >= toGeneration || !id ||
        !matches(kDekIdPattern, *id) || !mac || !matches("^[A-Za-z0-9_-]{43}$", *mac)) {
      continue;
    }
    out.push_back(Json{{"v", 1}, {"from_generation", *from}, {"from_dek_id", toUtf8(*id)}, {"mac", toUtf8(*mac)}});
  }
  return out;
}

bool CryptoService::verifyDekProofs(ByteView olderKey, qint64 fromGeneration, const Json& proofs, ByteView newerKey,
                                    qint64 toGeneration, const QString& vaultId) {
  if (!proofVaultIdOk(vaultId)) return false;
  const QString olderId = dekIdFor(olderKey);
  for (const Json& entry : wellFormedDekProofs(proofs, toGeneration)) {
    // A missing field compares unequal here, so it skips the entry just as a different key or
    // generation does.
    if (jsonInt(entry, "from_generation") != fromGeneration || jsonString(entry, "from_dek_id") != olderId) continue;
    // Recomputed from the keys at hand; the entry supplies only the value to compare. With another
    // newer key the id and commitment in the message change, and so does the MAC.
    const QByteArray expected = dekProofMac(olderKey, fromGeneration, newerKey, toGeneration, vaultId).toLatin1();
    const QByteArray given = QByteArray::fromStdString(entry["mac"].get<std::string>());
    // The first entry that names this key and generation decides; a later one with the same names
    // is not tried after a mismatch.
    return _sameBytes(byteView(expected), byteView(given));
  }
  return false;
}

// Text that does not parse counts as no records, and a single broken record is skipped without
// losing the rest. A failing storage read is not caught here and reaches the caller. Stored order
// is kept, because _writeDekProofs takes the front as the oldest.
QCoro::Task<QList<std::pair<Json, VaultKeyIdentity>>> CryptoService::_readDekProofRecords() {
  QList<std::pair<Json, VaultKeyIdentity>> out;
  const std::optional<QString> text = co_await storage().read(kDekProofs);
  if (!text || text->isEmpty()) co_return out;
  Json list;
  try {
    list = parseJson(*text);
  } catch (...) {
    co_return out;
  }
  // A lone object is read as a list of one.
  if (list.is_object()) list = Json::array({list});
  if (!list.is_array()) co_return out;
  for (const Json& element : list) {
    if (!element.is_object() || !element.contains("to") || !element["to"].is_object()) continue;
    std::optional<VaultKeyIdentity> to;
    try {
      to = VaultKeyIdentity::fromEnvelopeFields(element["to"]);
    } catch (...) {
      continue;
    }
    if (!to) continue;
    // Without "proofs" the null value filters to an empty list; the record itself stays.
    const Json proofs = element.contains("proofs") ? element["proofs"] : Json();
    out.append({wellFormedDekProofs(proofs, to->dekGeneration), *to});
  }
  co_return out;
}

// No record and a record with an empty list are different answers: _pendingDekProofs builds an
// entry only for the first.
QCoro::Task<std::optional<Json>> CryptoService::_storedDekProofsOf(VaultKeyIdentity identity) {
  const auto records = co_await _readDekProofRecords();
  for (const auto& record : records) {
    if (record.second == identity) co_return record.first;
  }
  co_return std::nullopt;
}

// Replaces the record of this identity and moves it to the end. With A, B, C stored, writing D
// leaves B, C, D, and writing A again leaves B, C, A. Passing empty proofs removes the record.
QCoro::Task<> CryptoService::_writeDekProofs(VaultKeyIdentity identity, Json proofs) {
  auto records = co_await _readDekProofRecords();
  records.removeIf([&](const auto& record) { return record.second == identity; });
  if (!proofs.empty()) records.append({wellFormedDekProofs(proofs, identity.dekGeneration), identity});
  while (records.size() > kMaxProofRecords) records.removeFirst();
  // With no record left the storage key is deleted instead of holding an empty array.
  if (records.isEmpty()) {
    co_await storage().delete_(kDekProofs);
    co_return;
  }
  Json list = Json::array();
  for (const auto& record : records) list.push_back(Json{{"to", record.second.toEnvelopeFields()}, {"proofs", record.first}});
  co_await storage().write(kDekProofs, QString::fromUtf8(dumpJson(list)));
}

// Stored proofs win, even an empty list. Only a renewal made here gets a fresh entry; an adopted
// one without a stored record yields an empty list. The keys are taken by value and wiped here, so
// callers pass clones.
QCoro::Task<Json> CryptoService::_pendingDekProofs(_PendingRotation record, SecureBytes oldKey, SecureBytes newKey) {
  const std::optional<Json> stored = co_await _storedDekProofsOf(record.to);
  Json out = Json::array();
  if (stored) {
    out = *stored;
  } else if (!record.adopted && proofVaultIdOk(record.to.vaultId)) {
    out.push_back(_dekProofEntry(oldKey, record.from.dekGeneration, newKey, record.to.dekGeneration, record.to.vaultId));
  }
  oldKey.clear();
  newKey.clear();
  co_return out;
}

// A locked vault, an identity that is not the current one or a failure gives an empty array, not
// an exception.
QCoro::Task<Json> CryptoService::dekProofsForEnvelope(std::optional<VaultKeyIdentity> identity) {
  if (!identity || !isUnlocked()) co_return Json::array();
  try {
    auto reading = currentVaultIdentity();
    const std::optional<VaultKeyIdentity> current = co_await reading;
    if (!current || !(*current == *identity)) co_return Json::array();
    const std::optional<Json> stored = co_await _storedDekProofsOf(*identity);
    Json list = stored.value_or(Json::array());
    // At most one entry is added, so three become four. A fifth would make wellFormedDekProofs
    // refuse the whole list when it is read back.
    if (list.size() < 4 && proofVaultIdOk(identity->vaultId)) {
      QStringList proven;
      for (const Json& entry : list) proven << jsonString(entry, "from_dek_id").value_or(QString());
      auto repairing = _previousDekProof(identity->dekGeneration, _requireDek().clone(), proven,
                                         _requireDek().clone(), identity->dekGeneration, identity->vaultId);
      const std::optional<Json> repaired = co_await repairing;
      if (repaired) {
        list.push_back(*repaired);
        co_await _writeDekProofs(*identity, list);
        logLine(QStringLiteral("CryptoService: key renewal proof repaired from the previous key"));
      }
    }
    co_return list;
  } catch (...) {
    logLine(QStringLiteral("CryptoService: key renewal proofs not written (") + errorKind(std::current_exception()) +
            u')');
  }
  co_return Json::array();
}

// Failure is only logged, so the caller's work goes on. If nothing in the file's list passes the
// filter, the record stored for this identity is removed.
QCoro::Task<> CryptoService::keepFileDekProofs(std::optional<VaultKeyIdentity> identity, Json proofs) {
  if (!identity || !isUnlocked()) co_return;
  try {
    auto reading = currentVaultIdentity();
    const std::optional<VaultKeyIdentity> current = co_await reading;
    if (!current || !(*current == *identity)) co_return;
    co_await _writeDekProofs(*identity, wellFormedDekProofs(proofs, identity->dekGeneration));
  } catch (...) {
    logLine(QStringLiteral("CryptoService: key renewal proofs of the file not kept (") +
            errorKind(std::current_exception()) + u')');
  }
}

}  // namespace kv
