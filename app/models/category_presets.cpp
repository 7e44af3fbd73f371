/*
 * Supplies the categories an item can have, with their icon, colour, group and fields, from a
 * fixed built-in table or from password templates. An id is resolved against the built-ins first,
 * then as "template_" plus a template id, and otherwise becomes a generic fallback, so a caller
 * always gets a usable preset. Presets mostly carry catalogue keys instead of texts; the lookup
 * functions translate these late and return whatever they do not know unchanged. The tables are
 * built once and only read afterwards, and they must agree with each other on their keys.
 */
#include "app/models/category_presets.h"

#include <QHash>
#include <QSet>

namespace kv {

namespace {

// Built-in fields are never required, and their label is a catalogue key that still has to pass
// through lookupFieldLabel. Without a format, effectiveFormat derives one from the type:
// T::obscured gives password, for example. An explicit format wins, so T::text with F::date is a
// date.
CustomFieldTemplate presetField(const char* key, const char* labelKey, FieldType type,
                                std::optional<FieldFormat> format = std::nullopt) {
  return CustomFieldTemplate{QString::fromLatin1(key), QString::fromLatin1(labelKey), type, false, format};
}

QList<CategoryPreset> buildPresets() {
  using F = FieldFormat;
  using T = FieldType;
  // Each field is defined once and copied into the presets that use it, so a change to expiryDate
  // reaches driverLicense, passport and softwareLicense alike. A new label key must also be added
  // to kFieldLabelKeys, or lookupFieldLabel returns the bare key.
  const auto note = presetField("note", "field_note", T::multiline);
  const auto fullName = presetField("fullName", "field_fullName", T::text);
  const auto licenseNo = presetField("licenseNo", "field_licenseNo", T::text);
  const auto licenseClass = presetField("licenseClass", "field_licenseClass", T::text);
  const auto issueDate = presetField("issueDate", "field_issueDate", T::text, F::date);
  const auto expiryDate = presetField("expiryDate", "field_expiryDate", T::text, F::expiryDate);
  const auto passportNo = presetField("passportNo", "field_passportNo", T::text);
  const auto nationality = presetField("nationality", "field_nationality", T::text, F::country);
  const auto plate = presetField("plate", "field_plate", T::text);
  const auto chassisNo = presetField("chassisNo", "field_chassisNo", T::text);
  const auto kaskoPolicyNo = presetField("kaskoPolicyNo", "field_kaskoPolicyNo", T::text);
  const auto brandModel = presetField("brandModel", "field_brandModel", T::text);
  const auto bankName = presetField("bankName", "field_bankName", T::text);
  const auto username = presetField("username", "field_username", T::text);
  const auto iban = presetField("iban", "field_iban", T::text, F::iban);
  const auto accountNo = presetField("accountNo", "field_accountNo", T::text);
  const auto branch = presetField("branch", "field_branch", T::text);
  const auto accountPassword = presetField("accountPassword", "field_accountPassword", T::obscured);
  const auto url = presetField("url", "field_url", T::url);
  const auto walletName = presetField("walletName", "field_walletName", T::text);
  const auto walletAddress = presetField("walletAddress", "field_walletAddress", T::text);
  const auto privateKey = presetField("privateKey", "field_privateKey", T::obscured);
  const auto seedPhrase = presetField("seedPhrase", "field_seedPhrase", T::obscuredMultiline);
  const auto institution = presetField("institution", "field_institution", T::text);
  const auto fundCode = presetField("fundCode", "field_fundCode", T::text);
  const auto loginPassword = presetField("loginPassword", "field_loginPassword", T::obscured);
  // Key and label key differ here: the field is stored under "email" but labelled by
  // "field_emailAddress", as "field_email" is a separate label in the list below.
  const auto email = presetField("email", "field_emailAddress", T::text, F::email);
  const auto password = presetField("password", "field_password", T::obscured);
  const auto recoveryEmail = presetField("recoveryEmail", "field_recoveryEmail", T::text, F::email);
  // Both host fields share the key "host" and differ only in label, so a database and a server
  // name the same field differently on screen. A single preset must not contain both, or its keys
  // would no longer be unique.
  const auto dbHost = presetField("host", "field_host", T::text);
  const auto serverHost = presetField("host", "field_serverAddress", T::text);
  const auto port = presetField("port", "field_port", T::number, F::port);
  const auto dbName = presetField("dbName", "field_dbName", T::text);
  const auto sshKey = presetField("sshKey", "field_sshKey", T::obscuredMultiline);
  const auto provider = presetField("provider", "field_provider", T::text);
  const auto domain = presetField("domain", "field_domain", T::text);
  const auto controlPanelUrl = presetField("controlPanelUrl", "field_controlPanelUrl", T::text, F::url);
  const auto softwareName = presetField("softwareName", "field_softwareName", T::text);
  const auto licenseKey = presetField("licenseKey", "field_licenseKey", T::obscured);
  const auto purchaseDate = presetField("purchaseDate", "field_purchaseDate", T::text, F::date);
  const auto ssid = presetField("ssid", "field_ssid", T::text);
  const auto security = presetField("security", "field_security", T::text, F::wifiSecurity);

  // The title key follows from the id: "passport" gives "category_passport". Renaming an id
  // therefore also changes which catalogue text is needed.
  auto preset = [](const char* id, ItemGlyph icon, DualColor color, const char* group,
                   QList<CustomFieldTemplate> fields) {
    const QString presetId = QString::fromLatin1(id);
    return CategoryPreset{presetId, QStringLiteral("category_") + presetId, icon, color,
                          QString::fromLatin1(group), std::move(fields)};
  };
  using G = ItemGlyph;
  namespace p = palette;
  // The order here is the order that all() and byGroup return. The first three presets have no
  // fields of their own; they are the same ids that isLegacy accepts.
  return {
      preset("credential", G::globe, p::kBlue, "basic", {}),
      preset("creditCard", G::card, p::kIndigo, "basic", {}),
      preset("identity", G::idCard, p::kTeal, "basic", {}),
      preset("secureNote", G::document, p::kYellow, "basic", {note}),
      preset("driverLicense", G::driverLicense, p::kOrange, "basic",
             {fullName, licenseNo, licenseClass, issueDate, expiryDate}),
      preset("passport", G::travel, p::kIndigo, "basic", {fullName, passportNo, nationality, issueDate, expiryDate}),
      preset("vehicle", G::car, p::kBrown, "basic", {plate, chassisNo, kaskoPolicyNo, brandModel}),
      preset("bankAccount", G::office, p::kGreen, "finance",
             {bankName, username, iban, accountNo, branch, accountPassword, url}),
      preset("cryptoWallet", G::crypto, p::kOrange, "finance", {walletName, walletAddress, privateKey, seedPhrase}),
      preset("investmentFund", G::investmentFund, p::kGreen, "finance",
             {institution, accountNo, fundCode, loginPassword}),
      preset("emailAccount", G::email, p::kRed, "network", {email, password, recoveryEmail}),
      preset("database", G::databaseServer, p::kTeal, "network", {dbHost, port, dbName, username, password}),
      preset("server", G::computer, p::kGrey, "network", {serverHost, port, username, password, sshKey}),
      preset("webHosting", G::cloud, p::kBlue, "network", {provider, domain, controlPanelUrl, username, password}),
      preset("softwareLicense", G::softwareLicense, p::kPurple, "network",
             {softwareName, licenseKey, purchaseDate, expiryDate}),
      preset("wifiPassword", G::wifi, p::kBlue, "network", {ssid, password, security}),
  };
}

struct TemplateCategoryStyle {
  ItemGlyph icon;
  DualColor color;
};

// This table decides which template categories count as known: colour, icon and title key all
// depend on it. A new row also needs its "category_" key in kTemplateCategoryTitleKeys, otherwise
// its title is returned untranslated.
const QHash<QString, TemplateCategoryStyle>& templateCategoryStyles() {
  static const QHash<QString, TemplateCategoryStyle> kStyles = {
      {QStringLiteral("social"), {ItemGlyph::social, palette::kBlue}},
      {QStringLiteral("ecommerce"), {ItemGlyph::shopping, palette::kOrange}},
      {QStringLiteral("finance"), {ItemGlyph::accountBalance, palette::kGreen}},
      {QStringLiteral("productivity"), {ItemGlyph::work, palette::kIndigo}},
      {QStringLiteral("development"), {ItemGlyph::code, palette::kPurple}},
      {QStringLiteral("gaming"), {ItemGlyph::game, palette::kOrange}},
      {QStringLiteral("entertainment"), {ItemGlyph::movie, palette::kRed}},
      {QStringLiteral("travel"), {ItemGlyph::flight, palette::kTeal}},
      {QStringLiteral("education"), {ItemGlyph::book, palette::kTeal}},
      {QStringLiteral("network"), {ItemGlyph::wifi, palette::kBlue}},
  };
  return kStyles;
}

// Only keys in this list reach the catalogue. Spelling matters, since similar keys are separate
// entries: "field_recovery_email" and the built-in presets' "field_recoveryEmail" are both needed.
const QStringList kFieldLabelKeys = {
    "field_email", "field_password", "field_username", "field_recovery_email", "field_recovery_key",
    "field_apple_id", "field_email_or_phone", "field_pin", "field_personal_access_token", "field_account_id",
    "field_iam_user", "field_workspace_url", "field_recovery_code", "field_backup_codes", "field_phone",
    "field_email_or_username", "field_store_url", "field_secret_key", "field_recovery_phrase", "field_api_key",
    "field_host_key", "field_security_token", "field_url", "field_access_key_id", "field_secret_access_key",
    "field_project_id", "field_tenant_id", "field_connection_string", "field_anon_key",
    "field_email_or_member_num", "field_cashtag", "field_trading_password", "field_customer_pin",
    "field_support_pin", "field_parental_pin", "field_card_cvc", "field_api_token", "field_database_name",
    "field_phone_or_email", "field_username_or_email", "field_totp_seed", "field_notes",
    "field_login_identifier", "field_network", "field_cardholder_name", "field_card_number", "field_cvv",
    "field_id_number", "field_date_of_birth", "field_note", "field_fullName", "field_licenseNo",
    "field_licenseClass", "field_issueDate", "field_expiryDate", "field_passportNo", "field_nationality",
    "field_plate", "field_chassisNo", "field_kaskoPolicyNo", "field_brandModel", "field_bankName", "field_iban",
    "field_accountNo", "field_branch", "field_accountPassword", "field_walletName", "field_walletAddress",
    "field_privateKey", "field_seedPhrase", "field_institution", "field_fundCode", "field_loginPassword",
    "field_emailAddress", "field_recoveryEmail", "field_host", "field_port", "field_dbName",
    "field_serverAddress", "field_sshKey", "field_provider", "field_domain", "field_controlPanelUrl",
    "field_softwareName", "field_licenseKey", "field_purchaseDate", "field_ssid", "field_security",
};

// One key for each row of templateCategoryStyles, plus "category_other" for categories without a
// row.
const QStringList kTemplateCategoryTitleKeys = {
    "category_social",        "category_ecommerce", "category_finance",   "category_productivity",
    "category_development",   "category_gaming",    "category_entertainment", "category_travel",
    "category_education",     "category_network",   "category_other",
};

// An empty std::function throws when called, so it is tested first; without a catalogue the caller
// gets the key back. Unknown keys never reach the catalogue, which lets free text such as a
// template's name or an already translated label pass through unharmed.
QString lookupIn(const QSet<QString>& known, const CatalogueLookup& catalogue, const QString& key) {
  if (!catalogue || !known.contains(key)) return key;
  return catalogue(key);
}

}  // namespace

const QList<CategoryPreset>& CategoryPresets::all() {
  static const QList<CategoryPreset> kPresets = buildPresets();
  return kPresets;
}

// Keeps the id it was given, so an item of an unknown category does not lose its stored category
// when the preset's id is written back.
CategoryPreset CategoryPresets::fallback(const QString& id) {
  return CategoryPreset{id, QStringLiteral("category_other"), ItemGlyph::padlockFilled, palette::kGrey,
                        QStringLiteral("basic"), {}};
}

// Built-ins are compared first, so a template cannot replace one. The result is a copy that the
// caller may change without touching the shared table.
CategoryPreset CategoryPresets::byId(const QString& id) {
  for (const CategoryPreset& preset : all()) {
    if (preset.id == id) return preset;
  }
  static const QString kTemplatePrefix = QStringLiteral("template_");
  if (id.startsWith(kTemplatePrefix)) {
    // For "template_mail" the repository is asked for "mail". If it has no such template, control
    // falls out of both blocks and the fallback carries the full "template_mail".
    if (const auto t = TemplateRepository::getTemplateByIdSync(id.mid(kTemplatePrefix.size()))) {
      CategoryPreset preset;
      preset.id = id;
      // Here the preset takes its title and icon from the template's category, whereas
      // toCategoryPreset uses the template's own name and an outlined padlock. The two results for
      // one template are therefore not equal.
      preset.titleKey = titleKeyForTemplateCategory(t->categoryId);
      preset.icon = iconForTemplateCategory(t->categoryId);
      preset.color = brandColorForTemplate(t->id, t->categoryId);
      preset.group = QStringLiteral("templates");
      for (const TemplateField& field : t->fields) {
        // No catalogue is at hand, so the label stays a key for lookupFieldLabel to translate
        // later; toCustomFieldTemplate translates it at once. The type is derived from format and
        // secrecy together, and the format is stored as well, so effectiveFormat returns it
        // directly.
        preset.fields.append(CustomFieldTemplate{field.labelKey, field.labelKey,
                                                 renderHint(field.format(), field.isSecure), field.isRequired,
                                                 field.format()});
      }
      return preset;
    }
  }
  return fallback(id);
}

// Searches the built-ins only, keeping their order. "templates" gives an empty list, as does an
// unknown group, because template presets are made on demand and never join the table.
QList<CategoryPreset> CategoryPresets::byGroup(const QString& group) {
  QList<CategoryPreset> result;
  for (const CategoryPreset& preset : all()) {
    if (preset.group == group) result.append(preset);
  }
  return result;
}

// Compares built-in ids exactly, including case; a "template_" id is never legacy.
bool CategoryPresets::isLegacy(const QString& categoryType) {
  return categoryType == u"credential" || categoryType == u"creditCard" || categoryType == u"identity";
}

// A category without a row is grey here, gets a folder from iconForTemplateCategory and
// "category_other" from titleKeyForTemplateCategory, so the three defaults belong together.
DualColor colorForTemplateCategory(const QString& categoryId) {
  const auto& styles = templateCategoryStyles();
  const auto it = styles.constFind(categoryId);
  return it == styles.constEnd() ? palette::kGrey : it->color;
}

ItemGlyph iconForTemplateCategory(const QString& categoryId) {
  const auto& styles = templateCategoryStyles();
  const auto it = styles.constFind(categoryId);
  return it == styles.constEnd() ? ItemGlyph::folder : it->icon;
}

// "travel" gives "category_travel"; an id without a row gives "category_other" instead of a key
// that no catalogue list contains.
QString titleKeyForTemplateCategory(const QString& categoryId) {
  return templateCategoryStyles().contains(categoryId) ? QStringLiteral("category_") + categoryId
                                                       : QStringLiteral("category_other");
}

// Two different misses end at the category colour: the template is not found, or it is found but
// has no brand colour. For that reason the category id must be passed in and is not read from the
// template.
DualColor brandColorForTemplate(const QString& templateId, const QString& categoryId) {
  if (const auto t = TemplateRepository::getTemplateByIdSync(templateId)) {
    if (const auto brand = t->brandColor()) return DualColor::solid(*brand);
  }
  return colorForTemplateCategory(categoryId);
}

// The prefix must stay the same as the one byId strips, since byId finds the template again from
// this id.
QString categoryPresetId(const PasswordTemplate& t) { return QStringLiteral("template_") + t.id; }

// Key and label start from the same labelKey, but only the label is translated. The key stays
// independent of language, so fields can still be matched after a language change.
CustomFieldTemplate toCustomFieldTemplate(const TemplateField& field, const CatalogueLookup& catalogue) {
  const FieldFormat format = field.format();
  return CustomFieldTemplate{field.labelKey, lookupFieldLabel(catalogue, field.labelKey),
                             renderHint(format, field.isSecure), field.isRequired, format};
}

// Works from the template in hand and does not ask the repository, so it also serves a template
// that is not loaded there. Labels are fixed in the catalogue's language at this point; another
// language needs a new conversion.
CategoryPreset toCategoryPreset(const PasswordTemplate& t, const CatalogueLookup& catalogue) {
  CategoryPreset preset;
  preset.id = categoryPresetId(t);
  // A name is not a catalogue key, and lookupCategoryPresetTitle returns it unchanged unless it
  // happens to equal one.
  preset.titleKey = t.name;
  preset.icon = ItemGlyph::padlockOutline;
  const auto brand = t.brandColor();
  preset.color = brand ? DualColor::solid(*brand) : colorForTemplateCategory(t.categoryId);
  preset.group = QStringLiteral("templates");
  for (const TemplateField& field : t.fields) preset.fields.append(toCustomFieldTemplate(field, catalogue));
  return preset;
}

const QStringList& knownFieldLabelKeys() { return kFieldLabelKeys; }

QString lookupFieldLabel(const CatalogueLookup& catalogue, const QString& key) {
  static const QSet<QString> kKnown(kFieldLabelKeys.begin(), kFieldLabelKeys.end());
  return lookupIn(kKnown, catalogue, key);
}

// Accepts the titles of built-in presets as well as template categories, so "category_passport" is
// translated here but returned as it is by lookupCategoryLabel. The set is assembled once, on the
// first call, from the same presets that all() returns, so a new preset's title needs no second
// entry.
QString lookupCategoryPresetTitle(const CatalogueLookup& catalogue, const QString& key) {
  static const QSet<QString> kKnown = [] {
    QSet<QString> keys(kTemplateCategoryTitleKeys.begin(), kTemplateCategoryTitleKeys.end());
    for (const CategoryPreset& preset : CategoryPresets::all()) keys.insert(preset.titleKey);
    return keys;
  }();
  return lookupIn(kKnown, catalogue, key);
}

QString lookupCategoryLabel(const CatalogueLookup& catalogue, const QString& nameKey) {
  static const QSet<QString> kKnown(kTemplateCategoryTitleKeys.begin(), kTemplateCategoryTitleKeys.end());
  return lookupIn(kKnown, catalogue, nameKey);
}

// Group names are not catalogue keys themselves, so they are mapped first: "basic" becomes
// "group_basic", but "templates" becomes "templatesTitle", which does not follow the pattern. A
// group without a row is returned unchanged.
QString lookupGroupLabel(const CatalogueLookup& catalogue, const QString& group) {
  static const QHash<QString, QString> kKeys = {
      {QStringLiteral("basic"), QStringLiteral("group_basic")},
      {QStringLiteral("finance"), QStringLiteral("group_finance")},
      {QStringLiteral("network"), QStringLiteral("group_network")},
      {QStringLiteral("templates"), QStringLiteral("templatesTitle")},
  };
  const auto it = kKeys.constFind(group);
  if (!catalogue || it == kKeys.constEnd()) return group;
  return catalogue(*it);
}

}  // namespace kv
