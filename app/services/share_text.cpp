/*
 * Turns a vault item into plain "label: value" lines and hands them to a share view.
 * shareVaultItem() opens the payload, loads the label policy, builds the text, wipes the payload,
 * and then presents the text and wipes that too. The title and category come first, then tags,
 * ordinary fields, the passkey and custom fields. A field's label key comes from the item's
 * category preset, or else from the policy gathered over all presets and templates.
 */
#include "app/services/share_text.h"

#include "app/models/catalogue_lookup.h"
#include "app/models/category_presets.h"
#include "app/models/json_values.h"
#include "app/models/passkey_credential.h"
#include "app/models/vault_tags.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json_wipe.h"
#include "platform/log/log.h"

#include <QScopeGuard>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <utility>

namespace kv {

namespace {

// Keys that describe the item rather than hold one of its fields.
const QSet<QString>& metaKeys() {
  // The passkey, custom fields and tags are listed here because buildShareText() writes them in
  // steps of their own; without this they would also appear as raw values among the ordinary
  // fields.
  static const QSet<QString> kKeys = {
      QStringLiteral("customFields"), QStringLiteral("passwordHistory"), QStringLiteral("passkey"),
      QStringLiteral("credentialType"), QStringLiteral("title"), QStringLiteral("category_type"),
      QStringLiteral("color"), QStringLiteral("icon"), QStringLiteral("tags"), QStringLiteral("created_at"),
      QStringLiteral("updated_at"), QStringLiteral("createdAt"), QStringLiteral("updatedAt"),
      QStringLiteral("deleted"), QStringLiteral("trashed_at")};
  return kKeys;
}

// White space alone, without a trimmed copy of a value that may be secret.
bool isBlank(const QString& text) {
  // An empty text counts as blank too, since all_of is true for no characters.
  return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// Absent and null give none; any other value its text as stored.
std::optional<QString> textOf(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return json_values::textForm(*it);
}

// Tells whether the payload has anything to show as tags: a category that isn't blank, a non-empty
// array or a non-blank string under "tags". The payload must already be known to be an object.
bool carriesTags(const Json& payload) {
  if (const auto category = textOf(payload, "category"); category && !isBlank(*category)) return true;
  const auto it = payload.find("tags");
  if (it == payload.end()) return false;
  if (it->is_array()) return !it->empty();
  if (it->is_string()) return !isBlank(fromUtf8(it->get_ref<const std::string&>()));
  return false;
}

QString line(const QString& label, const QString& value) { return label + QStringLiteral(": ") + value; }

// Builds the passkey line from the rpId, the public key and the algorithm label, and reads no
// other passkey text itself. Without an rpId the result is empty and the caller leaves the line
// out; without a public key the bracketed part is dropped.
QString passkeyLine(const Json& passkey, const AppLocalizations& catalogue) {
  const QString rpId = jsonString(passkey, "rpId").value_or(QString());
  if (rpId.isEmpty()) return QString();
  QString text = line(catalogue.passkeyBadgeLabel(), rpId);
  const QString publicKey = jsonString(passkey, "publicKey").value_or(QString());
  if (!publicKey.isEmpty()) {
    const auto algorithm = PasskeyCredential::algorithmLabelOf(passkey);
    text += QStringLiteral(" (") + (algorithm ? *algorithm + QStringLiteral(": ") : QString()) + publicKey + u')';
  }
  return text;
}

void logLine(const QString& what) { log::print(what); }

}  // namespace

void ShareFieldPolicy::add(const QString& key, const QString& labelKey) {
  // The first label given for a key stays, so the order of the add() calls decides which
  // definition wins.
  if (!labelKeys_.contains(key)) labelKeys_.insert(key, labelKey);
}

ShareFieldPolicy ShareFieldPolicy::fromDefinitions(const QList<PasswordTemplate>& templates) {
  ShareFieldPolicy policy;
  // Presets go in before templates, so a template field can't replace the label of a preset field
  // with the same key. Among presets, the earlier one wins.
  for (const CategoryPreset& preset : CategoryPresets::all()) {
    for (const CustomFieldTemplate& field : preset.fields) policy.add(field.key, field.label);
  }
  for (const PasswordTemplate& t : templates) {
    for (const TemplateField& field : t.fields) policy.add(field.labelKey, field.labelKey);
  }
  return policy;
}

ShareFieldPolicy ShareFieldPolicy::load(TemplateRepository& repository) {
  QList<PasswordTemplate> templates;
  try {
    templates = repository.loadTemplates();
  } catch (...) {
    // The list stays empty after a failure, so sharing goes on with the preset labels alone.
    logLine(QStringLiteral("ShareFieldPolicy: templates unavailable (") + currentErrorTypeName() + u')');
  }
  return fromDefinitions(templates);
}

std::optional<QString> ShareFieldPolicy::labelKeyOf(const QString& key) const {
  const auto it = labelKeys_.constFind(key);
  if (it == labelKeys_.constEnd()) return std::nullopt;
  return *it;
}

// Picks a label in a fixed order: the table of well-known keys, then the given label key, then the
// key itself if it starts with "field_", and last the key unchanged. So "cvv" gets its table label
// whatever label key is passed, "field_x" is looked up in the catalogue, and "Locker" without a
// label key is shown as it is.
QString ShareService::_getLocalizedLabel(const QString& key, const AppLocalizations& catalogue,
                                         const std::optional<QString>& labelKey) {
  using Text = QString (AppLocalizations::*)() const;
  static const QHash<QString, Text> kFixed = {
      {QStringLiteral("username"), &AppLocalizations::usernameEmail},
      {QStringLiteral("password"), &AppLocalizations::passwordLabel},
      {QStringLiteral("url"), &AppLocalizations::websiteUrlApp},
      {QStringLiteral("notes"), &AppLocalizations::notesLabel},
      {QStringLiteral("cardNumber"), &AppLocalizations::cardNumber},
      {QStringLiteral("cardHolder"), &AppLocalizations::cardholderName},
      {QStringLiteral("expiryDate"), &AppLocalizations::expiryMMYY},
      {QStringLiteral("cvv"), &AppLocalizations::cardCvvLabel},
      {QStringLiteral("identityNumber"), &AppLocalizations::identityPassportNo},
      {QStringLiteral("fullName"), &AppLocalizations::fullNameLabel},
      {QStringLiteral("birthDate"), &AppLocalizations::dateOfBirth},
      {QStringLiteral("dateOfBirth"), &AppLocalizations::dateOfBirth},
      {QStringLiteral("issueDate"), &AppLocalizations::dateOfIssue},
      {QStringLiteral("dateOfIssue"), &AppLocalizations::dateOfIssue},
      {QStringLiteral("dateOfExpiry"), &AppLocalizations::dateOfExpiry},
      {QStringLiteral("category"), &AppLocalizations::tag},
  };
  // The iterator yields a pointer to a member function, which is called on this catalogue; the
  // static table therefore holds no text of any one language.
  if (const auto it = kFixed.constFind(key); it != kFixed.constEnd()) return (catalogue.**it)();
  std::optional<QString> effective = labelKey;
  if (!effective && key.startsWith(QLatin1String("field_"))) effective = key;
  if (!effective) return key;
  return lookupFieldLabel(catalogueLookupOf(catalogue), *effective);
}

QString ShareService::buildShareText(const QString& categoryType, const AppLocalizations& catalogue,
                                     const Json& payload, const ShareFieldPolicy& policy, const QString& title) {
  const CatalogueLookup lookup = catalogueLookupOf(catalogue);
  const CategoryPreset preset = CategoryPresets::byId(categoryType);
  QHash<QString, QString> presetLabelKeys;
  for (const CustomFieldTemplate& field : preset.fields) presetLabelKeys.insert(field.key, field.label);

  QStringList lines;
  // The lines hold the item's values in the clear: each is wiped once the text is joined.
  const auto wipedLines = qScopeGuard([&lines] {
    for (QString& written : lines) wipe(written);
  });
  lines << line(catalogue.titleLabel(), title);
  lines << line(catalogue.category(), lookupCategoryPresetTitle(lookup, preset.titleKey));
  // A payload that isn't an object still gives the title and category lines, and the member
  // lookups below can rely on an object.
  if (!payload.is_object()) return lines.join(u'\n').trimmed();

  if (carriesTags(payload)) {
    const QStringList names = VaultTagNames::displayNamesOf(payload, lookup);
    if (!names.isEmpty()) lines << line(catalogue.tag(), names.join(QStringLiteral(", ")));
  }

  for (auto it = payload.begin(); it != payload.end(); ++it) {
    const QString key = fromUtf8(it.key());
    // "category" is left out here because it belongs to the tags line above.
    if (metaKeys().contains(key) || key == QLatin1String("category") || it->is_null()) continue;
    QString value = json_values::textForm(*it);
    // Declared inside the loop, so the value is wiped on each pass, also when a blank one is
    // skipped.
    const auto wipedValue = wipedAtScopeEnd(value);
    if (isBlank(value)) continue;
    std::optional<QString> labelKey;
    // The item's own preset is asked first, as the same key may carry another label in a different
    // category.
    if (const auto p = presetLabelKeys.constFind(key); p != presetLabelKeys.constEnd()) {
      labelKey = *p;
    } else {
      labelKey = policy.labelKeyOf(key);
    }
    lines << line(_getLocalizedLabel(key, catalogue, labelKey), value);
  }

  if (const auto passkey = payload.find("passkey"); passkey != payload.end() && passkey->is_object()) {
    const QString text = passkeyLine(*passkey, catalogue);
    if (!text.isEmpty()) lines << text;
  }

  if (const auto custom = payload.find("customFields"); custom != payload.end() && custom->is_array()) {
    for (const Json& field : *custom) {
      if (!field.is_object()) continue;
      const QString label = textOf(field, "label").value_or(catalogue.shareFieldFallbackLabel());
      QString value = textOf(field, "value").value_or(QString());
      const auto wipedValue = wipedAtScopeEnd(value);
      if (isBlank(value)) continue;
      // No label key is passed, so a label the user typed normally appears unchanged, while one
      // equal to a known key such as "password" is shown in the catalogue's language.
      lines << line(_getLocalizedLabel(label, catalogue), value);
    }
  }
  return lines.join(u'\n').trimmed();
}

ShareService::ShareService(PayloadOpener openPayload, SharePresenter present, TemplateRepository templates)
    : openPayload_(std::move(openPayload)), present_(std::move(present)), templates_(std::move(templates)) {}

// The arguments are taken by value because the coroutine suspends while opening and presenting,
// and references could outlive what they refer to.
QCoro::Task<void> ShareService::shareVaultItem(VaultItem item, AppLocalizations catalogue,
                                               std::function<void()> onFinished, std::function<void()> beforeShare,
                                               QRect origin) {
  try {
    Json payload = co_await openPayload_(item);
    QString text;
    {
      // The inner block ends before the view is shown, so the decrypted payload is wiped first
      // instead of staying in memory while the view is open. The guard also runs if building the
      // text throws.
      auto wipedPayload = qScopeGuard([&payload] { wipeJson(payload); });
      const ShareFieldPolicy policy = ShareFieldPolicy::load(templates_);
      text = buildShareText(item.categoryType, catalogue, payload, policy, item.title);
    }
    // Reached just when the text was built; a failed opening skips it and goes to the log.
    if (beforeShare) beforeShare();
    // The view's own copy shares the text's buffer: once the view has closed, the text goes for both.
    auto wiped = qScopeGuard([&text] { wipeEveryCopy(text); });
    auto presenting = present_(text, origin);
    // `text` and its wipe guard live in the coroutine frame, so the wipe waits until presenting
    // has finished or failed.
    co_await std::move(presenting);
  } catch (...) {
    logLine(QStringLiteral("ShareService error: ") + currentErrorTypeName());
  }
  // Outside the try block, so it runs after a failure as well as after a completed share; the
  // caller isn't told which it was.
  if (onFinished) onFinished();
}

QCoro::Task<Json> openVaultItemPayload(VaultItem item) {
  // An item without a payload opens as an empty object, so its share text holds just the title and
  // category. A decryption failure, by contrast, passes to whoever awaits this.
  if (item.encryptedPayload.isEmpty()) co_return Json::object();
  auto opening = CryptoService::decryptPayload(item.encryptedPayload);
  Json payload = co_await std::move(opening);
  co_return payload;
}

}  // namespace kv
