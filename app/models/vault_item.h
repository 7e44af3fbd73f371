#pragma once

#include "app/models/format_exception.h"
#include "platform/json/json.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kv {

// One item of the vault: identity, the values lists sort and filter by, and the sealed payload holding the rest.
class VaultItem {
 public:
  QString id;
  QString title;
  QString categoryType = QStringLiteral("credential");
  QString encryptedPayload;
  std::int64_t color = 0;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  bool deleted = false;
  std::optional<std::int64_t> trashedAt;

  // Reads a row map; wrongly typed values fall back to their defaults. Throws FormatException
  // "Vault item without an id" when "id" is not a non-empty text (or the map is no object).
  static VaultItem fromMap(const Json& map);

  // "id", "title", "category_type", "encrypted_payload", "color", "created_at", "updated_at", "deleted" (0 or 1),
  // then "trashed_at" only for a deleted item with a trash time.
  Json toMap() const;

  // A positive number, cut toward zero; none for anything else.
  static std::optional<std::int64_t> trashedAtFrom(const Json& value);

  std::optional<std::int64_t> trashedAtIfTrashed() const { return deleted ? trashedAt : std::nullopt; }

  bool operator==(const VaultItem&) const = default;
};

namespace vault_item {

// The readers behind fromMap, shared with the row rebuild of the database.
std::optional<std::int64_t> readInt(const Json& value);
bool readFlag(const Json& value);

inline constexpr int kMaxPasswordHistory = 10;

// The password history written on save: the stored list, its entries without the display-only "_isHidden" key.
// When an old non-empty password differs from the new one, {"password": old, "changedAt": now} goes first and
// the list is cut to the newest ten; otherwise it stays as long as it was. Entries are kept whatever they are.
Json passwordHistoryOnSave(const Json& stored, const QString& oldPassword, const QString& newPassword,
                           std::int64_t nowMs);

}  // namespace vault_item

// Parses an opened payload. Throws FormatException "Vault item payload is not valid JSON" or
// "Vault item payload is not a JSON object".
Json decodeVaultPayload(const QString& text);

}  // namespace kv
