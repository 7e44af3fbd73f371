/*
 * Turns a stored passkey object into a PasskeyCredential and back while keeping entries it does
 * not understand. fromJson copies unknown keys into extras, then passes the known keys through
 * readText, readInteger or readTimestamp, which add to extras what they could not take and, for
 * texts and times, the original of what they converted. toJson writes the fields first and lays
 * extras over them, so the two functions and the key list have to stay in step.
 */
#include "app/models/passkey_credential.h"

#include "app/models/json_values.h"

#include <QDateTime>

#include <array>
#include <cmath>

namespace kv {

namespace {

// Must name every key that fromJson reads into a field. A key missing here would also land in
// extras as unknown, and toJson would then write that old value over the field.
constexpr std::array<const char*, 13> kKnownKeys = {
    "credentialId", "rpId",       "rpName",    "userName",  "userDisplayName", "userHandle", "algorithm",
    "coseAlgorithm", "privateKeySeed", "publicKey", "signCount", "createdAt",       "lastUsedAt",
};

bool isKnownKey(const std::string& key) {
  for (const char* known : kKnownKeys) {
    if (key == known) return true;
  }
  return false;
}

// Below 2^63 in magnitude, with margin: doubles this large have no fractional part left anyway.
constexpr double kMaxIntMagnitude = 9.2e18;

// Cuts toward zero, so -8.9 gives -8; NaN, infinities and magnitudes from 9.2e18 up give none,
// which keeps the cast defined.
std::optional<std::int64_t> wholePart(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= kMaxIntMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(value));
}

std::optional<double> parseFiniteDouble(const QString& trimmed) {
  bool ok = false;
  const double value = trimmed.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Tests the range again after scaling and rounding: 0.0004 seconds rounds to 0 ms and is refused,
// and 99999999999 seconds passes the caller's test but is far too late in milliseconds.
std::optional<std::int64_t> acceptTimestamp(double ms) {
  if (!(ms > 0) || ms > static_cast<double>(PasskeyCredential::kMaxTimestampMs)) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

std::optional<std::int64_t> timestampFromNumber(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value <= 0 || value > static_cast<double>(PasskeyCredential::kMaxTimestampMs)) return std::nullopt;
  // Numbers below 10^11 count as seconds, the rest as milliseconds: 1700000000 becomes
  // 1700000000000, while 1700000000000 stays as it is.
  const double ms = value < 100000000000.0 ? std::round(value * 1000.0) : std::round(value);
  return acceptTimestamp(ms);
}

std::optional<std::int64_t> timestampFromIso(const QString& trimmed) {
  QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(trimmed, Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  const qint64 ms = parsed.toMSecsSinceEpoch();
  // The same open lower and closed upper bound as for numbers, so a date of 1970-01-01T00:00:00Z
  // or earlier gives none.
  if (ms <= 0 || ms > PasskeyCredential::kMaxTimestampMs) return std::nullopt;
  return ms;
}

// A string fills the field and leaves no trace in extras. Another value, such as the number 42,
// fills it as "42" and keeps the original in extras for writing back; null keeps the field's
// default and is kept as null.
void readText(const Json& map, const char* key, QString& field, Json& extras) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  if (it->is_string()) {
    field = fromUtf8(it->get_ref<const Json::string_t&>());
    return;
  }
  if (!it->is_null()) field = json_values::textForm(*it);
  extras[key] = *it;
}

// A value that readInt can convert, such as "-7" or 3.9, goes into the field and its original form
// is dropped. When it cannot, the field keeps its default and the original goes to extras.
void readInteger(const Json& map, const char* key, std::int64_t& field, Json& extras) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  if (const auto number = PasskeyCredential::readInt(*it)) {
    field = *number;
    return;
  }
  extras[key] = *it;
}

void readTimestamp(const Json& map, const char* key, std::optional<std::int64_t>& field, Json& extras) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  field = PasskeyCredential::parseTimestampMs(*it);
  // Any form but whole milliseconds is kept as read and written back while the time stays the same: a
  // converted value written as milliseconds could read differently next time (small ones read as seconds).
  const bool wholeMs = field && (it->is_number_integer() || it->is_number_unsigned()) &&
                       json_values::exactInt(*it) == field;
  // For 1700000000 the field holds 1700000000000, which differs from the number read, so the
  // original stays in extras. An unreadable time leaves the field unset and is kept the same way.
  if (!wholeMs) extras[key] = *it;
}

bool isTimestampKey(const std::string& key) { return key == "createdAt" || key == "lastUsedAt"; }

}  // namespace

std::optional<std::int64_t> PasskeyCredential::readInt(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    if (const auto exact = json_values::exactInt(value)) return exact;
    // Reached by integers beyond the signed range; those from 2^63 up also exceed wholePart's
    // limit and end as none.
    return wholePart(value.get<double>());
  }
  if (value.is_number_float()) return wholePart(value.get<double>());
  if (value.is_string()) {
    const QString trimmed = fromUtf8(value.get_ref<const Json::string_t&>()).trimmed();
    // Tried before the double so that large integers keep every digit: 9007199254740993 has no
    // exact double. Texts such as "-7.0" or "1e3" fall through to the next line.
    if (const auto parsed = json_values::parseIntText(trimmed)) return parsed;
    if (const auto number = parseFiniteDouble(trimmed)) return wholePart(*number);
  }
  return std::nullopt;
}

std::optional<std::int64_t> PasskeyCredential::parseTimestampMs(const Json& value) {
  if (value.is_null() || value.is_boolean()) return std::nullopt;
  if (value.is_string()) {
    const QString trimmed = fromUtf8(value.get_ref<const Json::string_t&>()).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // A text of digits is a number and is not tried as a date: "20240101" means that many seconds.
    // Once it parses here, a value out of range gives none without trying the later forms.
    if (const auto whole = json_values::parseIntText(trimmed)) return timestampFromNumber(static_cast<double>(*whole));
    if (const auto number = parseFiniteDouble(trimmed)) return timestampFromNumber(*number);
    return timestampFromIso(trimmed);
  }
  if (!value.is_number()) return std::nullopt;
  return timestampFromNumber(value.get<double>());
}

std::optional<QString> PasskeyCredential::algorithmLabelOf(const Json& passkey) {
  if (!passkey.is_object()) return std::nullopt;
  const auto coseIt = passkey.find("coseAlgorithm");
  const bool hasCose = coseIt != passkey.end();
  const std::optional<std::int64_t> cose = hasCose ? readInt(*coseIt) : std::nullopt;
  QString name;
  if (const auto text = jsonString(passkey, "algorithm")) name = text->trimmed().toLower();
  // Either the number or the name is enough, and ES256 is tested first, so -7 together with the
  // name "ed25519" gives ES256.
  if (cose == -7 || name == u"es256") return QStringLiteral("ES256");
  if (cose == -8 || name == u"ed25519" || name == u"eddsa") return QStringLiteral("Ed25519");
  // An object with neither entry gets the same algorithm as the field defaults. A coseAlgorithm
  // that is present but unreadable or unknown gives none unless the name decides.
  if (!cose && name.isEmpty() && !hasCose) return QStringLiteral("Ed25519");
  return std::nullopt;
}

std::optional<PasskeyCredential> PasskeyCredential::fromJson(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  PasskeyCredential record;
  for (auto it = map.begin(); it != map.end(); ++it) {
    // Unknown entries are kept whole, so data from another writer survives a read and a write.
    if (!isKnownKey(it.key())) record.extras[it.key()] = it.value();
  }
  readText(map, "credentialId", record.credentialId, record.extras);
  readText(map, "rpId", record.rpId, record.extras);
  readText(map, "rpName", record.rpName, record.extras);
  readText(map, "userName", record.userName, record.extras);
  readText(map, "userDisplayName", record.userDisplayName, record.extras);
  readText(map, "userHandle", record.userHandle, record.extras);
  readText(map, "algorithm", record.algorithm, record.extras);
  readInteger(map, "coseAlgorithm", record.coseAlgorithm, record.extras);
  readText(map, "privateKeySeed", record.privateKeySeed, record.extras);
  readText(map, "publicKey", record.publicKey, record.extras);
  readInteger(map, "signCount", record.signCount, record.extras);
  readTimestamp(map, "createdAt", record.createdAt, record.extras);
  readTimestamp(map, "lastUsedAt", record.lastUsedAt, record.extras);
  return record;
}

Json PasskeyCredential::toJson() const {
  Json out = Json::object();
  out["credentialId"] = kv::toJson(credentialId);
  out["rpId"] = kv::toJson(rpId);
  out["rpName"] = kv::toJson(rpName);
  out["userName"] = kv::toJson(userName);
  out["userDisplayName"] = kv::toJson(userDisplayName);
  out["userHandle"] = kv::toJson(userHandle);
  out["algorithm"] = kv::toJson(algorithm);
  out["coseAlgorithm"] = coseAlgorithm;
  out["privateKeySeed"] = kv::toJson(privateKeySeed);
  out["publicKey"] = kv::toJson(publicKey);
  out["signCount"] = signCount;
  if (createdAt) out["createdAt"] = *createdAt;
  if (lastUsedAt) out["lastUsedAt"] = *lastUsedAt;
  if (extras.is_object()) {
    // A createdAt read from "2024-01-01T00:00:00Z" holds 1704067200000. While it does, the text is
    // written back; once it is changed or cleared the entry is skipped, leaving the new number or
    // no key at all. An unreadable time matches an unset field and is kept.
    for (auto it = extras.begin(); it != extras.end(); ++it) {
      // A time set since it was read is written as milliseconds, not in its old form.
      if (isTimestampKey(it.key()) &&
          parseTimestampMs(it.value()) != (it.key() == "createdAt" ? createdAt : lastUsedAt)) {
        continue;
      }
      out[it.key()] = it.value();
    }
  }
  return out;
}

}  // namespace kv
