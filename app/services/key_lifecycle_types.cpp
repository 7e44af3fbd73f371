/*
 * Converts vault key identities, rotation stages and the pending rotation record to and from JSON,
 * and re-encrypts text while a rotation holds both keys. Writing goes through recordBody, shared
 * by toJson and canonical, so the stored record and its canonical bytes have the same fields apart
 * from the mac. Reading goes through fromJson, which throws FormatException when a required field
 * is missing or has the wrong type. The DekRotation methods reach the two keys through
 * _RotationKeys, whose close() clears them and ends their use.
 */
#include "app/services/key_lifecycle_types.h"

#include <algorithm>
#include <vector>

#include "app/models/format_exception.h"
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"

namespace kv {

namespace {

QString malformed() { return QStringLiteral("Malformed vault key identity"); }

bool absentOrNull(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() || it->is_null();
}

}  // namespace

// Tells "no identity" from "broken identity". An empty object, or one with only dek_generation 0,
// gives nullopt; vault_id without dek_id, or generation 3 without ids, throws.
std::optional<VaultKeyIdentity> VaultKeyIdentity::fromEnvelopeFields(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  const bool noIds = absentOrNull(map, "vault_id") && absentOrNull(map, "dek_id");
  const auto gen = map.find("dek_generation");
  const bool genAbsent = gen == map.end() || gen->is_null();
  if (noIds && (genAbsent || (jsonInt(*gen) && *jsonInt(*gen) == 0))) return std::nullopt;
  VaultKeyIdentity identity;
  const std::optional<QString> vaultId = jsonString(map, "vault_id");
  const std::optional<QString> dekId = jsonString(map, "dek_id");
  // With both ids present, a missing or null generation counts as 0. A value that jsonInt cannot
  // read leaves this empty and is rejected below.
  std::optional<qint64> generation = genAbsent ? std::optional<qint64>(0) : jsonInt(*gen);
  if (!vaultId || vaultId->isEmpty() || !dekId || dekId->isEmpty() || !generation || *generation < 0) {
    throw FormatException(malformed());
  }
  identity.vaultId = *vaultId;
  identity.dekGeneration = *generation;
  identity.dekId = *dekId;
  return identity;
}

Json VaultKeyIdentity::toEnvelopeFields() const {
  Json out = Json::object();
  out["vault_id"] = toUtf8(vaultId);
  out["dek_generation"] = dekGeneration;
  out["dek_id"] = toUtf8(dekId);
  return out;
}

QString VaultKeyIdentity::toString() const {
  // Leaves dekId out of the text, which reads like "VaultKeyIdentity(abc, gen 3)".
  return QStringLiteral("VaultKeyIdentity(") + vaultId + QStringLiteral(", gen ") + QString::number(dekGeneration) +
         u')';
}

// These names are written into the pending record and matched exactly when it is read, so changing
// one makes records already stored under it unreadable.
QString dekRotationStageName(DekRotationStage stage) {
  switch (stage) {
    case DekRotationStage::prepared: return QStringLiteral("prepared");
    case DekRotationStage::uploading: return QStringLiteral("uploading");
    case DekRotationStage::cloudCommitted: return QStringLiteral("cloudCommitted");
  }
  return QString();
}

std::optional<DekRotationStage> dekRotationStageFrom(const QString& name) {
  // Searches through dekRotationStageName so that the spellings live in one place. A new stage
  // must also be added to this list, or fromJson rejects records that carry it.
  for (DekRotationStage stage : {DekRotationStage::prepared, DekRotationStage::uploading,
                                 DekRotationStage::cloudCommitted}) {
    if (dekRotationStageName(stage) == name) return stage;
  }
  return std::nullopt;
}

QString dekAdoptionFailureName(DekAdoptionFailure failure) {
  switch (failure) {
    case DekAdoptionFailure::tampered: return QStringLiteral("tampered");
    case DekAdoptionFailure::otherVault: return QStringLiteral("otherVault");
    case DekAdoptionFailure::notNewer: return QStringLiteral("notNewer");
    case DekAdoptionFailure::unverified: return QStringLiteral("unverified");
    case DekAdoptionFailure::wrongSecret: return QStringLiteral("wrongSecret");
  }
  return QString();
}

QString dekRotationResumeName(DekRotationResume outcome) {
  switch (outcome) {
    case DekRotationResume::none: return QStringLiteral("none");
    case DekRotationResume::completed: return QStringLiteral("completed");
    case DekRotationResume::deferred: return QStringLiteral("deferred");
    case DekRotationResume::blocked: return QStringLiteral("blocked");
    case DekRotationResume::abandoned: return QStringLiteral("abandoned");
  }
  return QString();
}

// --- Pending record ---

namespace {

// Builds the record without its mac. The wraps come as a separate argument so that canonical() can
// pass a sorted copy while toJson() passes them as they are.
Json recordBody(const _PendingRotation& r, const Json& wraps) {
  Json out = Json::object();
  // Version 2 marks the two upload fields below; a record without an upload target keeps the
  // version 1 shape.
  out["v"] = r.uploadTarget ? 2 : 1;
  out["seq"] = r.seq;
  out["stage"] = toUtf8(dekRotationStageName(r.stage));
  out["adopted"] = r.adopted;
  out["from"] = r.from.toEnvelopeFields();
  out["to"] = r.to.toEnvelopeFields();
  out["wraps"] = wraps;
  out["new_under_old"] = toUtf8(r.newUnderOld);
  out["old_under_new"] = toUtf8(r.oldUnderNew);
  out["created_at"] = r.createdAt;
  if (r.uploadTarget) {
    out["upload_cloud"] = toUtf8(r.uploadTarget->cloud);
    out["upload_account_fp"] = r.uploadTarget->accountFp ? Json(toUtf8(*r.uploadTarget->accountFp)) : Json(nullptr);
  }
  return out;
}

QString requiredText(const Json& json, const char* key) {
  const std::optional<QString> value = jsonString(json, key);
  if (!value) throw FormatException(QStringLiteral("Pending rotation field missing: ") + QString::fromLatin1(key));
  return *value;
}

}  // namespace

Json _PendingRotation::toJson() const {
  Json out = recordBody(*this, wraps);
  if (mac) out["mac"] = toUtf8(*mac);
  return out;
}

// Gives the same bytes for the same record whatever order its wraps were inserted in. Any change
// to recordBody changes these bytes for records already stored, too.
QByteArray _PendingRotation::canonical() const {
  // Code-unit order of the keys: UTF-16 comparison of QString.
  std::vector<std::pair<QString, Json>> sorted;
  for (auto it = wraps.begin(); it != wraps.end(); ++it) sorted.emplace_back(fromUtf8(it.key()), it.value());
  // UTF-16 order differs from UTF-8 byte order beyond the basic plane: U+1F600 starts with the
  // unit D83D and so sorts before U+FF5E, while its UTF-8 bytes would sort after.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json ordered = Json::object();
  for (const auto& entry : sorted) ordered[toUtf8(entry.first)] = entry.second;
  return dumpJson(recordBody(*this, ordered));
}

_PendingRotation _PendingRotation::fromJson(const Json& json) {
  if (!json.is_object()) throw FormatException(QStringLiteral("Pending rotation is not an object"));
  _PendingRotation r;
  const auto from = json.find("from");
  const auto to = json.find("to");
  if (from == json.end() || to == json.end() || !from->is_object() || !to->is_object()) {
    throw FormatException(QStringLiteral("Pending rotation without identity"));
  }
  std::optional<VaultKeyIdentity> fromId = VaultKeyIdentity::fromEnvelopeFields(*from);
  std::optional<VaultKeyIdentity> toId = VaultKeyIdentity::fromEnvelopeFields(*to);
  // fromEnvelopeFields throws for a malformed identity but returns nullopt for an absent one; a
  // rotation needs both ends, so absence is an error here.
  if (!fromId || !toId) throw FormatException(QStringLiteral("Pending rotation without identity"));
  r.from = *fromId;
  r.to = *toId;
  const auto seq = json.find("seq");
  // A missing or null seq keeps the value the record was constructed with, and a fraction is cut
  // off, so 3.0 gives 3. Any other type throws.
  if (seq != json.end() && seq->is_number()) {
    r.seq = seq->is_number_float() ? static_cast<qint64>(seq->get<double>()) : *jsonInt(*seq);
  } else if (seq != json.end() && !seq->is_null()) {
    throw FormatException(QStringLiteral("Pending rotation seq is not a number"));
  }
  const std::optional<DekRotationStage> stage = dekRotationStageFrom(requiredText(json, "stage"));
  if (!stage) throw FormatException(QStringLiteral("Unknown rotation stage"));
  r.stage = *stage;
  const auto adopted = json.find("adopted");
  // Lenient, unlike the fields around it: anything but a literal true reads as false.
  r.adopted = adopted != json.end() && adopted->is_boolean() && adopted->get<bool>();
  const auto wraps = json.find("wraps");
  if (wraps == json.end() || !wraps->is_object()) throw FormatException(QStringLiteral("Pending rotation wraps"));
  // Checks every value up front, so that wrap() later looks up text only; the key names themselves
  // are not restricted.
  for (auto it = wraps->begin(); it != wraps->end(); ++it) {
    if (!it->is_string()) throw FormatException(QStringLiteral("Pending rotation wraps"));
  }
  r.wraps = *wraps;
  r.newUnderOld = requiredText(json, "new_under_old");
  r.oldUnderNew = requiredText(json, "old_under_new");
  const std::optional<qint64> created = jsonInt(json, "created_at");
  if (!created) throw FormatException(QStringLiteral("Pending rotation created_at"));
  r.createdAt = *created;
  // The presence of upload_cloud decides whether there is a target; "v" is not consulted, and
  // recordBody derives it again on writing.
  if (const std::optional<QString> cloud = jsonString(json, "upload_cloud")) {
    r.uploadTarget = DekRotationUploadTarget{*cloud, jsonString(json, "upload_account_fp")};
  }
  // The mac is only carried over here, not checked against the record. A missing or null one
  // leaves r.mac unset.
  const auto mac = json.find("mac");
  if (mac != json.end() && !mac->is_null()) {
    if (!mac->is_string()) throw FormatException(QStringLiteral("Pending rotation mac"));
    r.mac = fromUtf8(mac->get<std::string>());
  }
  return r;
}

_PendingRotation _PendingRotation::_copy(std::optional<qint64> newSeq, std::optional<DekRotationStage> newStage,
                                         std::optional<QString> newMac) const {
  _PendingRotation copy = *this;
  if (newSeq) copy.seq = *newSeq;
  if (newStage) copy.stage = *newStage;
  // Replaced even when no new mac is given: seq and stage are part of the canonical bytes, so the
  // old mac would not belong to a changed copy.
  copy.mac = std::move(newMac);
  return copy;
}

std::optional<QString> _PendingRotation::wrap(const char* key) const { return jsonString(wraps, key); }

// --- Handle ---

namespace {
// Counts the handles of the whole process that are not yet closed; atomic because each handle's
// mutex guards only that handle.
std::atomic<int> openRotationKeys{0};
}  // namespace

_RotationKeys::_RotationKeys(SecureBytes oldKey, SecureBytes nextKey)
    : old_(std::move(oldKey)), next_(std::move(nextKey)) {
  ++openRotationKeys;
}

// Clears the keys even when nobody called close() before the last owner let go.
_RotationKeys::~_RotationKeys() { close(); }

int _RotationKeys::openCount() { return openRotationKeys.load(); }

void _RotationKeys::close() {
  std::lock_guard guard(mutex_);
  // exchange returns the previous state, so only the first close counts down. An explicit close
  // followed by the destructor lowers the count once, not twice.
  if (!closed_.exchange(true)) --openRotationKeys;
  old_.clear();
  next_.clear();
}

void _RotationKeys::throwIfClosed() const {
  // Fails loudly instead of letting a caller work with keys that close() has already cleared.
  if (closed_) throw StateError(QStringLiteral("The DEK rotation handle was closed (vault locked)"));
}

// Moves one sealed text to the next key. The old key is tried first, then the next one, so a text
// that was already moved is opened and sealed again under the next key, and a pass over the same
// data can be repeated.
QString DekRotation::reencrypt(const QString& text) const {
  return keys->with<QString>([&](const SecureBytes& oldKey, const SecureBytes& nextKey) -> QString {
    if (text.isEmpty()) return QString();
    std::optional<QString> plain;
    try {
      plain = CryptoService::openText(oldKey, text);
    } catch (...) {
      try {
        plain = CryptoService::openText(nextKey, text);
      } catch (...) {
      }
    }
    // Neither key opened the text, so it goes back unchanged; the caller gets the same string and
    // no exception.
    if (!plain) return text;
    QByteArray utf8 = plain->toUtf8();
    wipe(*plain);
    QString sealed = CryptoService::sealBytes(nextKey, byteView(utf8));
    // The byte copy has to stay intact until sealBytes has read it, while the QString copy can go
    // as soon as it is converted.
    wipe(utf8);
    return sealed;
  });
}

// Has no fallback to the old key, so success shows that the text opens under the next key; a
// failure of openText passes to the caller. Empty text stays empty without being opened.
QString DekRotation::decryptWithNewKey(const QString& text) const {
  return keys->with<QString>([&](const SecureBytes&, const SecureBytes& nextKey) -> QString {
    if (text.isEmpty()) return QString();
    return CryptoService::openText(nextKey, text);
  });
}

}  // namespace kv
