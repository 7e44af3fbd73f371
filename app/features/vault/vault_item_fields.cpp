/*
 * Turns a vault item and its decrypted payload into what screens and imports need: a template, a
 * category title, an icon, a secret, or a user name with password and URL. Payloads differ in
 * shape, so the readers try fixed key lists in order of priority and then fall back to looser
 * sources such as custom fields. The template search also feeds the subtitle, and the host
 * extraction prepares both sides of the URL matching. Apart from constant tables, nothing is kept
 * between calls.
 */
#include "app/features/vault/vault_item_fields.h"

#include "app/models/category_presets.h"
#include "app/models/json_values.h"
#include "app/services/crypto_service.h"

#include <array>
#include <string_view>

namespace kv {

namespace {

// Absent and null end nothing; a text or a scalar is the value; a container is no credential.
std::optional<QString> credentialValue(const Json& payload, std::string_view key) {
  const auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return fromUtf8(it->get_ref<const std::string&>());
  if (it->is_number() || it->is_boolean()) return json_values::textForm(*it);
  throw CredentialValueException();
}

// The first key that is present wins, even when its text is empty: {"username": "", "phone":
// "555"} gives the empty text, not "555". A container under a key reached before the winner
// throws; keys after it are not looked at.
template <std::size_t N>
std::optional<QString> firstPresent(const Json& payload, const std::array<std::string_view, N>& keys) {
  for (std::string_view key : keys) {
    if (auto value = credentialValue(payload, key)) return value;
  }
  return std::nullopt;
}

// Order is priority, here and in the lists below. The array size is written by hand: too few
// entries for it would leave empty keys at the end, which would be looked up like the others.
constexpr std::array<std::string_view, 20> kUsernameKeys = {
    "username",   "field_username",   "email",          "field_email",         "field_email_or_phone",
    "emailAddress", "field_login_identifier", "field_apple_id", "phone",      "field_phone",
    "customerNo", "field_customerNo", "accountNo",      "field_accountNo",     "identityNumber",
    "field_identityNumber", "iban",   "field_iban",     "bankName",            "field_bankName"};
constexpr std::array<std::string_view, 10> kPasswordKeys = {
    "password", "field_password", "accountPassword", "field_accountPassword", "loginPassword",
    "field_loginPassword", "wifiPassword", "pin", "field_pin", "cvv"};
constexpr std::array<std::string_view, 5> kUrlKeys = {"url", "website", "field_url", "controlPanelUrl", "domain"};
constexpr std::array<std::string_view, 18> kSecretKeys = {
    "password", "field_password", "accountPassword", "loginPassword", "wifiPassword", "field_trading_password",
    "field_licenseKey", "field_api_token", "field_secret_access_key", "field_security_token", "pin", "field_pin",
    "field_customer_pin", "field_support_pin", "field_parental_pin", "cvv", "field_cvv", "field_card_cvc"};

// The value as text: absent and null give the empty text.
QString textOf(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return QString();
  return json_values::textForm(*it);
}

bool isObscured(const Json& field) { return jsonBool(field, "isObscured").value_or(false); }

const QString kTemplatePrefix = QStringLiteral("template_");

}  // namespace

// An id the repository does not know is no dead end: the search goes on with the title. The
// squeezed title itself serves as a template id, so " My Bank " asks for "mybank".
std::optional<PasswordTemplate> VaultItemHelpers::_findTemplate(const VaultItem& item) {
  if (item.categoryType.startsWith(kTemplatePrefix)) {
    if (auto found = TemplateRepository::getTemplateByIdSync(item.categoryType.mid(kTemplatePrefix.size()))) {
      return found;
    }
  }
  QString compact;
  const QString lowered = item.title.trimmed().toLower();
  compact.reserve(lowered.size());
  for (QChar c : lowered) {
    if (!c.isSpace()) compact.append(c);
  }
  if (compact.isEmpty()) return std::nullopt;
  return TemplateRepository::getTemplateByIdSync(compact);
}

// The item is taken by value because a coroutine's parameters live in its frame: the cipher text
// stays valid while the decryption is suspended.
QCoro::Task<Json> VaultItemHelpers::_decryptPayload(VaultItem item) {
  if (item.encryptedPayload.isEmpty()) co_return Json::object();
  auto opening = CryptoService::decryptPayload(item.encryptedPayload);
  Json payload = co_await opening;
  co_return payload;
}

// Three passes, each looser than the last: known keys, then key names that look like a secret,
// then custom fields. Empty values are skipped in all of them, so an empty "password" does not
// hide a filled "pin".
QString VaultItemHelpers::_extractPasswordOrSecret(const Json& payload) {
  if (!payload.is_object()) return QString();
  for (std::string_view key : kSecretKeys) {
    QString value = textOf(payload, key);
    if (!value.isEmpty()) return value;
  }
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    const QString key = fromUtf8(it.key()).toLower();
    if (!key.contains(QLatin1String("password")) && !key.contains(QLatin1String("pin")) &&
        !key.contains(QLatin1String("pass"))) {
      continue;
    }
    if (it->is_null()) continue;
    QString value = json_values::textForm(*it);
    if (!value.isEmpty()) return value;
  }
  const auto fields = payload.find("customFields");
  if (fields != payload.end() && fields->is_array()) {
    for (const Json& field : *fields) {
      if (!field.is_object()) continue;
      // A custom field qualifies by its flag or by its label, so an unflagged field labelled
      // "Passphrase" is taken too.
      const bool labelled = textOf(field, "label").toLower().contains(QLatin1String("pass"));
      if (!isObscured(field) && !labelled) continue;
      QString value = textOf(field, "value");
      if (!value.isEmpty()) return value;
    }
  }
  return QString();
}

QString VaultItemHelpers::_subtitleForItem(const VaultItem& item, const CatalogueLookup& catalogue) {
  static const QStringList kTemplateCategories = {
      QStringLiteral("social"),        QStringLiteral("ecommerce"),   QStringLiteral("finance"),
      QStringLiteral("productivity"),  QStringLiteral("development"), QStringLiteral("gaming"),
      QStringLiteral("entertainment"), QStringLiteral("travel"),      QStringLiteral("education"),
      QStringLiteral("network")};
  QString key;
  // A template decides before the category type does, even when only the title led to it. Its
  // category "finance" gives "category_finance"; one outside the list gives "category_other".
  if (const auto tmpl = _findTemplate(item)) {
    key = kTemplateCategories.contains(tmpl->categoryId) ? QStringLiteral("category_") + tmpl->categoryId
                                                         : QStringLiteral("category_other");
  } else if (item.categoryType == QLatin1String("credential") || item.categoryType == QLatin1String("creditCard") ||
             item.categoryType == QLatin1String("identity")) {
    key = QStringLiteral("category_") + item.categoryType;
  } else {
    key = CategoryPresets::byId(item.categoryType).titleKey;
  }
  return lookupCategoryPresetTitle(catalogue, key);
}

ItemGlyph VaultItemHelpers::_iconForCategoryType(const QString& categoryType) {
  // Only the type is looked at here, not the title as in _findTemplate. An unknown template id
  // goes on to the presets with its prefix still in place.
  if (categoryType.startsWith(kTemplatePrefix)) {
    if (const auto tmpl = TemplateRepository::getTemplateByIdSync(categoryType.mid(kTemplatePrefix.size()))) {
      return iconForTemplateCategory(tmpl->categoryId);
    }
  }
  return CategoryPresets::byId(categoryType).icon;
}

ExtractedCredentials VaultAutofillImport::_extractCredentials(const VaultItem& item, const Json& payload) {
  // Both sides lvalues: a temporary in either would make a copy of the whole payload, freed unwiped.
  static const Json kNoPayload = Json::object();
  const Json& p = payload.is_object() ? payload : kNoPayload;
  std::optional<QString> user = firstPresent(p, kUsernameKeys);
  std::optional<QString> pass = firstPresent(p, kPasswordKeys);
  QString u = user.value_or(QString());
  QString w = pass.value_or(QString());
  // One empty side is enough to read the custom fields, and one pass serves both: the first filled
  // obscured value becomes the password, the first filled plain one the user name. An obscured
  // value is not used as the user name, even when the password is already known.
  if (u.isEmpty() || w.isEmpty()) {
    const auto fields = p.find("customFields");
    if (fields != p.end() && fields->is_array()) {
      for (const Json& field : *fields) {
        if (!field.is_object()) continue;
        if (isObscured(field)) {
          if (w.isEmpty()) w = textOf(field, "value");
        } else if (u.isEmpty()) {
          u = textOf(field, "value");
        }
      }
    }
  }
  if (u.trimmed().isEmpty()) u = item.title.trimmed();
  QString r;
  for (std::string_view key : kUrlKeys) {
    // The first key present ends the search even if it is blank; the title is then the only source
    // left.
    if (auto value = credentialValue(p, key)) {
      r = value->trimmed();
      break;
    }
  }
  if (r.isEmpty()) {
    const QString title = item.title.trimmed();
    if (item.title.contains(QLatin1Char('.')) || item.title.startsWith(QLatin1String("http"))) r = title;
  }
  return ExtractedCredentials{u, w, r};
}

QString VaultAutofillImport::_extractUrlHost(const QString& url) {
  QString s = url.trimmed().toLower();
  if (s.isEmpty()) return s;
  // "^[a-z][a-z0-9+.-]*://"
  if (!s.isEmpty() && s[0] >= QLatin1Char('a') && s[0] <= QLatin1Char('z')) {
    qsizetype i = 1;
    while (i < s.size()) {
      const QChar c = s[i];
      const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      c == QLatin1Char('+') || c == QLatin1Char('.') || c == QLatin1Char('-');
      if (!ok) break;
      ++i;
    }
    if (s.mid(i, 3) == QLatin1String("://")) s = s.mid(i + 3);
  }
  if (s.startsWith(QLatin1String("www."))) s = s.mid(4);
  const qsizetype slash = s.indexOf(QLatin1Char('/'));
  if (slash >= 0) s.truncate(slash);
  const qsizetype colon = s.indexOf(QLatin1Char(':'));
  if (colon >= 0) s.truncate(colon);
  return s;
}

std::optional<PasswordTemplate> VaultAutofillImport::_matchTemplateByUrl(const QString& url,
                                                                         const QList<PasswordTemplate>& templates) {
  const QString host = _extractUrlHost(url);
  if (host.isEmpty()) return std::nullopt;
  const PasswordTemplate* best = nullptr;
  qsizetype bestLength = 0;
  for (const PasswordTemplate& t : templates) {
    for (const QString& candidate : t.urls) {
      const QString h = _extractUrlHost(candidate);
      if (h.isEmpty()) continue;
      // The dot keeps the match on a label boundary: "mail.shop.example" belongs to
      // "shop.example", but "myshop.example" does not. Among the matches the longest host wins, so
      // a template for "mail.shop.example" beats one for "shop.example"; with equal lengths the
      // earlier template stays.
      const bool matches = host == h || host.endsWith(QLatin1Char('.') + h);
      if (matches && h.size() > bestLength) {
        best = &t;
        bestLength = h.size();
      }
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace kv
