#pragma once

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace kv {

// The passkey of an item, stored under the payload key "passkey". Reads tolerantly whatever form other writers
// used and writes back every entry it could not take as it was read.
class PasskeyCredential {
 public:
  QString credentialId;
  QString rpId;
  QString rpName;
  QString userName;
  QString userDisplayName;
  QString userHandle;
  QString algorithm = QStringLiteral("Ed25519");
  std::int64_t coseAlgorithm = -8;
  QString privateKeySeed;
  QString publicKey;
  std::int64_t signCount = 0;
  std::optional<std::int64_t> createdAt;
  std::optional<std::int64_t> lastUsedAt;
  // Unknown entries, and the read form of known entries that had to be converted or could not be read.
  Json extras = Json::object();

  // Refuses (none) a value that is not an object; the caller keeps such a stored value unchanged.
  static std::optional<PasskeyCredential> fromJson(const Json& map);

  // The known keys in fixed order ("createdAt"/"lastUsedAt" only when set), then extras, which take the place of
  // a known key of the same name; a time's read form only while the time is unchanged.
  Json toJson() const;

  static std::optional<std::int64_t> parseTimestampMs(const Json& value);

  // "ES256", "Ed25519" or none, from a stored passkey map.
  static std::optional<QString> algorithmLabelOf(const Json& passkey);

  static std::optional<std::int64_t> readInt(const Json& value);

  // The first moment that is too late to be a real timestamp: 2200-01-01T00:00:00Z.
  static constexpr std::int64_t kMaxTimestampMs = 7258118400000;

  bool operator==(const PasskeyCredential&) const = default;
};

}  // namespace kv
