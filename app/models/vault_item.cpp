/*
 * Converts vault items between row maps and VaultItem and maintains the password history stored in
 * a payload. fromMap insists on an id but reads the other columns leniently through readInt and
 * readFlag, so a wrongly typed value becomes a default instead of losing the item. toMap writes
 * the row back in one fixed set of types. Payload text is parsed separately by decodeVaultPayload,
 * which is strict.
 */
#include "app/models/vault_item.h"

#include "app/models/json_values.h"

namespace kv {

namespace vault_item {

// Floats are cut toward zero and text is parsed as a number; booleans, null, arrays and objects
// give none, which intOrZero turns into 0.
std::optional<std::int64_t> readInt(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return json_values::exactInt(value);
  if (value.is_number_float()) return json_values::truncateDouble(value.get<double>());
  if (value.is_string()) return json_values::parseIntText(fromUtf8(value.get_ref<const Json::string_t&>()));
  return std::nullopt;
}

// Accepts true, 1, 1.0, "1" and "true" in whatever case with blanks around it. Other values, such
// as 2 or "yes", count as false.
bool readFlag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1.0;
  if (value.is_string()) {
    const QString trimmed = fromUtf8(value.get_ref<const Json::string_t&>()).trimmed();
    return trimmed == u"1" || trimmed.toLower() == u"true";
  }
  return false;
}

Json passwordHistoryOnSave(const Json& stored, const QString& oldPassword, const QString& newPassword,
                           std::int64_t nowMs) {
  Json history = Json::array();
  // A first password has no predecessor and an unchanged one is not a change, so neither adds an
  // entry.
  const bool adds = !oldPassword.isEmpty() && oldPassword != newPassword;
  if (adds) {
    Json entry = Json::object();
    entry["password"] = toJson(oldPassword);
    entry["changedAt"] = nowMs;
    history.push_back(std::move(entry));
  }
  if (stored.is_array()) {
    for (const Json& element : stored) {
      // A longer list stored elsewhere is cut only when an entry is added.
      if (adds && static_cast<int>(history.size()) >= kMaxPasswordHistory) break;
      // The entry is copied because the stored list is read-only here. With twelve stored entries,
      // adding one yields the new entry and the first nine; without an addition, twelve remain.
      Json copy = element;
      if (copy.is_object()) copy.erase("_isHidden");
      history.push_back(std::move(copy));
    }
  }
  return history;
}

}  // namespace vault_item

namespace {

QString textOr(const Json& map, const char* key, const QString& fallback) {
  const auto text = jsonString(map, key);
  return text ? *text : fallback;
}

std::int64_t intOrZero(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end()) return 0;
  return vault_item::readInt(*it).value_or(0);
}

}  // namespace

VaultItem VaultItem::fromMap(const Json& map) {
  // The object check comes first so that a non-object ends in the same exception, and the lookups
  // below can rely on an object.
  const auto id = map.is_object() ? jsonString(map, "id") : std::nullopt;
  if (!id || id->isEmpty()) throw FormatException(QStringLiteral("Vault item without an id"));
  VaultItem item;
  item.id = *id;
  item.title = textOr(map, "title", QString());
  item.categoryType = textOr(map, "category_type", QStringLiteral("credential"));
  item.encryptedPayload = textOr(map, "encrypted_payload", QString());
  item.color = intOrZero(map, "color");
  item.createdAt = intOrZero(map, "created_at");
  item.updatedAt = intOrZero(map, "updated_at");
  const auto deleted = map.find("deleted");
  item.deleted = deleted != map.end() && vault_item::readFlag(*deleted);
  const auto trashed = map.find("trashed_at");
  if (trashed != map.end()) item.trashedAt = trashedAtFrom(*trashed);
  return item;
}

Json VaultItem::toMap() const {
  Json map = Json::object();
  map["id"] = toJson(id);
  map["title"] = toJson(title);
  map["category_type"] = toJson(categoryType);
  map["encrypted_payload"] = toJson(encryptedPayload);
  map["color"] = color;
  map["created_at"] = createdAt;
  map["updated_at"] = updatedAt;
  map["deleted"] = deleted ? 1 : 0;
  // fromMap keeps a trash time even on an item that is not deleted; it is dropped here, so such a
  // row does not survive a round trip unchanged.
  if (deleted && trashedAt) map["trashed_at"] = *trashedAt;
  return map;
}

// Stricter than readInt: text is refused. The sign is tested after cutting, so 0.9 becomes 0 and
// gives none.
std::optional<std::int64_t> VaultItem::trashedAtFrom(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  std::optional<std::int64_t> whole;
  if (value.is_number_float()) {
    whole = json_values::truncateDouble(value.get<double>());
  } else {
    whole = json_values::exactInt(value);
  }
  if (!whole || *whole <= 0) return std::nullopt;
  return whole;
}

Json decodeVaultPayload(const QString& text) {
  Json value;
  try {
    value = parseJson(text);
  } catch (const JsonParseException&) {
    // The parser's exception is translated so that both ways a payload can be bad reach the caller
    // as FormatException.
    throw FormatException(QStringLiteral("Vault item payload is not valid JSON"));
  }
  if (!value.is_object()) throw FormatException(QStringLiteral("Vault item payload is not a JSON object"));
  return value;
}

}  // namespace kv
