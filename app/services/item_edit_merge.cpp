/*
 * Merges changes stored while an item was being edited into the edited copy. keepConcurrentChanges
 * compares the loaded, edited and stored passwords to decide which one stays, then joins both
 * password histories so that the replaced one can still be found. The helpers give malformed
 * history values a fallback instead of failing.
 */
#include "app/services/item_edit_merge.h"

#include <algorithm>

#include "app/models/vault_item.h"

namespace kv {

namespace {

// Values other than strings and null become their JSON text, so the number 1234 equals the string
// "1234".
QString textOf(const Json& value) {
  if (value.is_string()) return fromUtf8(value.get_ref<const Json::string_t&>());
  if (value.is_null()) return QString();
  return fromUtf8(value.dump());
}

// Accepts a number or a numeric string. Missing or unreadable times give -1, which places them
// after entries with real times.
std::int64_t changedAt(const Json& entry) {
  const auto it = entry.find("changedAt");
  if (it == entry.end()) return -1;
  if (it->is_number()) return vault_item::readInt(*it).value_or(-1);
  if (it->is_string()) {
    bool ok = false;
    const qint64 value = fromUtf8(it->get_ref<const Json::string_t&>()).toLongLong(&ok);
    return ok ? value : -1;
  }
  return -1;
}

// The time counts too, so the same password set at two different times stays as two entries. Both
// arguments must be objects, which the callers ensure.
bool sameEntry(const Json& a, const Json& b) {
  return textOf(a.value("password", Json())) == textOf(b.value("password", Json())) && changedAt(a) == changedAt(b);
}

}  // namespace

// Order matters: the fallback in keepConcurrentChanges copies the first of these that is filled in
// the stored item.
const QStringList& passwordFieldKeys() {
  static const QStringList keys{
      QStringLiteral("password"),         QStringLiteral("field_password"),         QStringLiteral("accountPassword"),
      QStringLiteral("loginPassword"),    QStringLiteral("wifiPassword"),           QStringLiteral("field_trading_password"),
      QStringLiteral("field_secret_key"), QStringLiteral("field_privateKey"),       QStringLiteral("privateKey")};
  return keys;
}

// Blank strings and empty containers count as absent, but false and 0 count as present.
bool isPasskeyValuePresent(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_string()) return !fromUtf8(value.get_ref<const Json::string_t&>()).trimmed().isEmpty();
  if (value.is_object() || value.is_array()) return !value.empty();
  return true;
}

void keepConcurrentChanges(const QString& loadedPassword, Json& edited, const QString& editedPassword,
                           const Json& stored, const QString& storedPassword, std::int64_t nowMs) {
  if (stored.contains("passkey") && isPasskeyValuePresent(stored["passkey"])) edited["passkey"] = stored["passkey"];
  // Loaded "a", edited "a", stored "b" takes "b". If the user typed "c" instead, "c" stays and "b"
  // goes to the history.
  const bool takeStored =
      !storedPassword.isEmpty() && storedPassword != loadedPassword && editedPassword == loadedPassword;
  if (takeStored) {
    bool set = false;
    if (!loadedPassword.isEmpty()) {
      for (const QString& key : passwordFieldKeys()) {
        const std::string k = toUtf8(key);
        if (edited.contains(k) && textOf(edited[k]) == loadedPassword) {
          edited[k] = toJson(storedPassword);
          set = true;
        }
      }
    }
    // No edited field held the loaded password, so the first filled stored field is copied under
    // its own key.
    if (!set) {
      for (const QString& key : passwordFieldKeys()) {
        const std::string k = toUtf8(key);
        if (stored.contains(k) && !textOf(stored[k]).trimmed().isEmpty()) {
          edited[k] = toJson(textOf(stored[k]));
          break;
        }
      }
    }
  }
  Json merged = Json::array();
  const auto editedHistory = edited.find("passwordHistory");
  if (editedHistory != edited.end() && editedHistory->is_array()) {
    for (const Json& entry : *editedHistory) {
      if (entry.is_object()) merged.push_back(entry);
    }
  }
  bool appended = false;
  const auto storedHistory = stored.find("passwordHistory");
  if (storedHistory != stored.end() && storedHistory->is_array()) {
    // Copied by value because the erase below must not touch the stored item.
    for (Json entry : *storedHistory) {
      if (!entry.is_object()) continue;
      entry.erase("_isHidden");
      if (std::none_of(merged.begin(), merged.end(), [&](const Json& m) { return sameEntry(m, entry); })) {
        merged.push_back(entry);
        appended = true;
      }
    }
  }
  // The password about to be lost: the loaded one if the stored one replaces it, otherwise a
  // stored one the edit overwrites.
  std::optional<QString> record;
  if (takeStored) {
    record = loadedPassword;
  } else if (storedPassword != loadedPassword && storedPassword != editedPassword) {
    record = storedPassword;
  }
  // Matches on the password alone, so one already in the history is not added again with a new
  // time.
  if (record && !record->isEmpty() &&
      std::none_of(merged.begin(), merged.end(),
                   [&](const Json& m) { return textOf(m.value("password", Json())) == *record; })) {
    merged.push_back(Json{{"password", toJson(*record)}, {"changedAt", nowMs}});
    appended = true;
  }
  // With nothing added, the edited history keeps its order and length.
  if (!appended) return;
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Json& a, const Json& b) { return changedAt(a) > changedAt(b); });
  // Runs after the newest-first sort, so the oldest go: 12 entries lose the last 2.
  if (merged.size() > 10) merged.erase(merged.begin() + 10, merged.end());
  edited["passwordHistory"] = merged;
}

}  // namespace kv
