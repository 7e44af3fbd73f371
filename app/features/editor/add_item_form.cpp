// The item form's own model: presets and formats of its keys, the bookkeeping of formatted fields, category
// changes, brand and one-time-code helpers, snapshot signature and disposal.
#include "app/features/editor/add_item_form.h"

#include <QUrl>

#include <algorithm>

#include "app/models/field_format/field_formatter.h"
#include "app/models/field_format/field_input_formatter.h"
#include "app/l10n/app_localizations.h"
#include "app/models/item_icon.h"
#include "app/models/totp.h"
#include "app/models/vault_tags.h"
#include "app/services/item_edit_merge.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json_wipe.h"
#include "platform/state/provider.h"

namespace kv {

namespace {

// Keeps one item's editable values in text models and answers questions about them: which format a
// key has, whether a save must wait, what a secret field holds. The selected category decides
// which fixed model a key reaches; other keys go to an ordered list of dynamic models, and custom
// fields own their models. Formatted text is compared with the text shown at loading, so an
// untouched value can be told from an edited one. Callers may keep using the form until dispose(),
// after which it sends no more signals.
const QString kTemplatePrefix = QStringLiteral("template_");
const QString kTotpKey = QStringLiteral("field_totp_seed");

// Plain formats bypass FieldFormatter: they are not validated, and a custom field stores their
// text as typed or trimmed. formatForKey() reports a preset field of this kind as having no
// format.
bool isPlainFormat(FieldFormat format) {
  return format == FieldFormat::text || format == FieldFormat::multiline || format == FieldFormat::password ||
         format == FieldFormat::number;
}

std::unique_ptr<TextFieldModel> newModel(const QString& text = {}) { return std::make_unique<TextFieldModel>(text); }

QString noSpaces(const QString& text) {
  QString result = text;
  result.remove(u' ');
  return result;
}

}  // namespace

// --- AddItemCustomField ---

AddItemCustomField::AddItemCustomField(const QString& label, const QString& value, bool isObscured_,
                                       FieldFormat format_, std::optional<CustomFieldData> original_,
                                       std::optional<QString> loadedText_)
    : labelController(newModel(label)),
      valueController(newModel(value)),
      isObscured(isObscured_),
      format(format_),
      original(std::move(original_)),
      loadedText(std::move(loadedText_)) {}

// The record and its displayed text are both kept, because isValueChanged() needs the two to
// recognise a field the user left alone.
std::unique_ptr<AddItemCustomField> AddItemCustomField::fromStored(const CustomFieldData& record,
                                                                   const QString& languageCode) {
  const QString shown = FieldFormatter::display(record.format, record.value, languageCode);
  return std::make_unique<AddItemCustomField>(record.label, shown, record.isObscured, record.format, record, shown);
}

// A field with no stored record or no loaded text counts as changed. The format counts as well:
// the same text under a new format is a change, so toPayload() converts it anew. Restoring both
// text and format makes the field unchanged again.
bool AddItemCustomField::isValueChanged() const {
  if (!original || !loadedText) return true;
  return !(valueController->text() == *loadedText && format == original->format);
}

FieldValidation AddItemCustomField::validate(const QString& languageCode) const {
  if (isPlainFormat(format)) return {};
  return FieldFormatter::validate(format, valueController->text(), isValueChanged(), languageCode);
}

// The reveal flag is reset in both directions, so a field that is hidden again later starts out
// masked.
void AddItemCustomField::setHidden(bool hidden) {
  isObscured = hidden;
  revealed = false;
}

void AddItemCustomField::retype(FieldFormat newFormat, const QString& languageCode) {
  // Choosing the current format again leaves the text, the hiding and the touched flag as they
  // are.
  if (newFormat == format) return;
  format = newFormat;
  const QString value = valueController->text();
  // Text typed under the old format is reshaped for the new one. Empty text and pass-through
  // formats have nothing to reshape.
  if (!value.isEmpty() && !FieldInputFormatter::isPassThrough(newFormat)) {
    valueController->setText(FieldFormatter::normalizePaste(newFormat, value, languageCode));
  }
  // Hiding is only ever switched on here. Going from a secure format back to plain text leaves the
  // field hidden until setHidden(false) is called.
  if (isSecureByDefault(newFormat)) setHidden(true);
  touched = true;
}

// An unchanged field writes back its stored value instead of parsing the displayed text, so a
// display form that differs from the stored one cannot alter data the user never edited.
Json AddItemCustomField::toPayload(const QString& languageCode) const {
  const QString label = labelController->text().trimmed();
  QString value;
  if (isValueChanged()) {
    // A secret keeps its blanks, as the item's own password does.
    const bool verbatim = isObscured || format == FieldFormat::password;
    // For a visible text field " ab " is stored as "ab"; for a hidden one, or one of password
    // format, it stays " ab ".
    value = !isPlainFormat(format) ? FieldFormatter::toStorage(format, valueController->text(), languageCode)
            : verbatim             ? valueController->text()
                                   : valueController->text().trimmed();
  } else {
    // The stored record is certain to exist here, since isValueChanged() returns true without one.
    value = original->value;
  }
  if (!original) return CustomFieldData::create(format, label, value, isObscured).toJson();
  CustomFieldData record = *original;
  // The new format is applied to the copy first, with label and value left out; the last step then
  // sets those two for retyped and untouched fields alike.
  if (format != record.format) record = record.copyWith(isObscured, std::nullopt, std::nullopt, format);
  return record.copyWith(isObscured, label, value).toJson();
}

// "loaded" and "original" are written only when present. They are the two things isValueChanged()
// compares against, so a draft without them describes a new field.
Json AddItemCustomField::draftMeta() const {
  Json meta = Json::object();
  meta["type"] = toJson(typeName(format));
  if (loadedText) meta["loaded"] = toJson(*loadedText);
  if (original) meta["original"] = original->toJson();
  return meta;
}

void AddItemCustomField::dispose() {
  labelController->dispose();
  valueController->dispose();
}

// --- AddItemForm ---

AddItemForm::AddItemForm(std::optional<VaultItem> existing, QObject* parent)
    : QObject(parent),
      existingItem(std::move(existing)),
      titleController(newModel()),
      usernameController(newModel()),
      passwordController(newModel()),
      urlController(newModel()),
      notesController(newModel()),
      cardHolderController(newModel()),
      cardNumberController(newModel()),
      expiryDateController(newModel()),
      cvvController(newModel()),
      pinController(newModel()),
      fullNameController(newModel()),
      identityNumberController(newModel()),
      dobController(newModel()),
      doiController(newModel()),
      doeController(newModel()),
      localizations([](QStringView key) { return key.toString(); }) {}

AddItemForm::~AddItemForm() {
  if (!isDisposed) dispose();
}

// The form keeps ownership of the returned model until changeCategory() hands it to its caller, so
// the pointer should not be remembered across a category change.
TextFieldModel* AddItemForm::dynamicController(const QString& key) const {
  for (const auto& [k, model] : _dynamic) {
    if (k == key) return model.get();
  }
  return nullptr;
}

// If the key already has a model, its text wins and the argument is ignored. The reference stays
// valid as the list grows, because only the owning pointers move, not the models.
TextFieldModel& AddItemForm::ensureDynamic(const QString& key, const QString& text) {
  if (TextFieldModel* existing = dynamicController(key)) return *existing;
  _dynamic.emplace_back(key, newModel(text));
  return *_dynamic.back().second;
}

// Until this is called, label lookups return the key itself and the language is "en". Listeners
// are not notified.
void AddItemForm::bindLocale(const AppLocalizations& catalogue, const QString& code) {
  localizations = catalogueLookupOf(catalogue);
  languageCode = code;
}

// Late callbacks may still call this after disposal; they then do nothing.
void AddItemForm::changed() {
  if (isDisposed) return;
  emit updated();
}

bool AddItemForm::_isLegacy() const { return CategoryPresets::isLegacy(selectedCategoryType); }

std::int64_t AddItemForm::_nowMs() { return rootScope().read(clockProvider).nowMs(); }

// Finds the template once and remembers it, which is why this method and those built on it are not
// const. A miss is not remembered, so a later call looks again.
std::optional<PasswordTemplate> AddItemForm::resolveTemplate() {
  if (selectedTemplate) return selectedTemplate;
  if (selectedCategoryType.startsWith(kTemplatePrefix)) {
    // The id is what follows the nine-character prefix: "template_abc" looks up "abc".
    if (auto found = TemplateRepository::getTemplateByIdSync(selectedCategoryType.mid(kTemplatePrefix.size()))) {
      selectedTemplate = found;
      return found;
    }
  }
  return std::nullopt;
}

// A template takes precedence over the category's built-in preset.
CategoryPreset AddItemForm::activePreset() {
  if (const auto templ = resolveTemplate()) return toCategoryPreset(*templ, localizations);
  return CategoryPresets::byId(selectedCategoryType);
}

// The fixed keys of the category are asked first, and a legacy category stops there. No value
// means that the key has no formatting rule, whether it is unknown or plain.
std::optional<FieldFormat> AddItemForm::formatForKey(const QString& key) {
  if (const auto legacy = formatForLegacyPayloadKey(selectedCategoryType, key)) return legacy;
  if (_isLegacy()) return std::nullopt;
  for (const CustomFieldTemplate& field : activePreset().fields) {
    if (field.key != key) continue;
    const FieldFormat format = field.effectiveFormat();
    if (isPlainFormat(format)) return std::nullopt;
    return format;
  }
  return std::nullopt;
}

// A fixed model answers only under its own category. "cvv" gives the card model for a credit card;
// under any other category it is looked up among the dynamic models and may give null.
TextFieldModel* AddItemForm::controllerForKey(const QString& key) const {
  if (selectedCategoryType == u"credential" && key == u"url") return urlController.get();
  if (selectedCategoryType == u"creditCard") {
    if (key == u"cardNumber") return cardNumberController.get();
    if (key == u"expiryDate") return expiryDateController.get();
    if (key == u"cvv") return cvvController.get();
    if (key == u"pin") return pinController.get();
  }
  if (selectedCategoryType == u"identity") {
    if (key == u"dateOfBirth") return dobController.get();
    if (key == u"dateOfIssue") return doiController.get();
    if (key == u"dateOfExpiry") return doeController.get();
  }
  return dynamicController(key);
}

QStringList AddItemForm::formatKeys() {
  QStringList keys;
  if (selectedCategoryType == u"credential") {
    keys = {QStringLiteral("url")};
  } else if (selectedCategoryType == u"creditCard") {
    keys = {QStringLiteral("cardNumber"), QStringLiteral("expiryDate"), QStringLiteral("cvv"), QStringLiteral("pin")};
  } else if (selectedCategoryType == u"identity") {
    keys = {QStringLiteral("dateOfBirth"), QStringLiteral("dateOfIssue"), QStringLiteral("dateOfExpiry")};
  } else {
    for (const CustomFieldTemplate& field : activePreset().fields) {
      if (!isPlainFormat(field.effectiveFormat())) keys << field.key;
    }
  }
  // The one-time-code seed can accompany any category, so its key is added everywhere, but not
  // twice when the preset already lists it. A listed key may still lack a model or a format, which
  // callers must check.
  if (!keys.contains(kTotpKey)) keys << kTotpKey;
  return keys;
}

// The shared password keys are secret in every category. Beyond those, only a preset's field type
// can make a key secret.
bool AddItemForm::isSecretKey(const QString& key) {
  if (passwordFieldKeys().contains(key)) return true;
  if (_isLegacy()) return false;
  for (const CustomFieldTemplate& field : activePreset().fields) {
    if (field.key == key) return isHiddenFieldType(field.fieldType);
  }
  return false;
}

// A key with no loaded text counts as changed, as every key of a new item does until something is
// recorded for it.
bool AddItemForm::formatChanged(const QString& key, const TextFieldModel& controller) const {
  const auto it = formatLoaded.constFind(key);
  return it == formatLoaded.constEnd() || controller.text() != *it;
}

FieldValidation AddItemForm::formatValidation(const QString& key, FieldFormat format,
                                              const TextFieldModel& controller) const {
  return FieldFormatter::validate(format, controller.text(), formatChanged(key, controller), languageCode);
}

// Problems in a loaded, unedited value show at once. Those in edited text wait until the field has
// lost focus or a save was refused, so the user is not corrected in mid-typing.
std::optional<FieldIssue> AddItemForm::visibleIssue(const QString& key, FieldFormat format,
                                                    const TextFieldModel& controller) const {
  if (formatChanged(key, controller) && !showAllFormatIssues && !formatTouched.contains(key)) return std::nullopt;
  return formatValidation(key, format, controller).primary();
}

void AddItemForm::onFormatFocusChange(const QString& key, const TextFieldModel& controller, bool hasFocus) {
  if (hasFocus) {
    focusedFormatKey = key;
  } else {
    // When focus moves from one field to another, the gain may be reported before the loss.
    // Clearing only its own key keeps the late loss from erasing the new field's entry.
    if (focusedFormatKey == key) focusedFormatKey.reset();
    // Passing through a field without editing it does not mark it as touched.
    if (formatChanged(key, controller)) formatTouched.insert(key);
  }
  changed();
}

// Checks the preset keys and the custom fields under the same rule. Only a refusal has side
// effects: it makes all issues visible and notifies listeners, so the user can see what blocks the
// save.
bool AddItemForm::formatsBlockSave() {
  bool blocked = false;
  for (const QString& key : formatKeys()) {
    TextFieldModel* controller = controllerForKey(key);
    const auto format = formatForKey(key);
    // A key without a model or a format has nothing to validate and cannot block.
    if (!controller || !format) continue;
    if (!formatValidation(key, *format, *controller).canSave()) blocked = true;
  }
  for (const auto& field : customFields) {
    if (isPlainFormat(field->format)) continue;
    const FieldValidation validation = FieldFormatter::validate(field->format, field->valueController->text(),
                                                                field->isValueChanged(), languageCode);
    if (!validation.canSave()) blocked = true;
  }
  if (!blocked) return false;
  showAllFormatIssues = true;
  changed();
  return true;
}

// Starts the new category with empty fields, keeping the title and the custom fields. Listeners
// are not notified here.
AddItemForm::Controllers AddItemForm::changeCategory(const QString& newCategoryType) {
  Controllers former;
  // The models are moved out rather than destroyed, as outgoing widgets may still be bound to
  // them.
  for (auto& entry : _dynamic) former.push_back(std::move(entry.second));
  // The moves leave null pointers behind. The list must be emptied before _ownTextControllers()
  // runs below, or the clearing loop would dereference them.
  _dynamic.clear();
  selectedCategoryType = newCategoryType;
  selectedTemplate.reset();
  dynamicObscure.clear();
  formatTouched.clear();
  showAllFormatIssues = false;
  for (TextFieldModel* model : _ownTextControllers()) {
    if (model != titleController.get()) model->clear();
  }
  return former;
}

// Without a chosen template, the title itself is tried as a template id: " Git Hub " becomes
// "github". Other punctuation stays, so the match must be exact.
std::optional<PasswordTemplate> AddItemForm::resolveLogoTemplate() {
  if (auto templ = resolveTemplate()) return templ;
  const QString id = noSpaces(titleController->text().trimmed().toLower());
  if (id.isEmpty()) return std::nullopt;
  return TemplateRepository::getTemplateByIdSync(id);
}

// Unlike resolveLogoTemplate(), this does not guess from the title; without a template the
// category's icon is used.
ItemGlyph AddItemForm::fallbackItemGlyph() {
  if (const auto templ = resolveTemplate()) return iconForTemplateCategory(templ->categoryId);
  return CategoryPresets::byId(selectedCategoryType).icon;
}

std::optional<PasswordTemplate> AddItemForm::brandSuggestion(bool forPicker) {
  // A template already found by choice or by title leaves nothing to suggest.
  if (resolveLogoTemplate()) return std::nullopt;
  // A blank icon key counts as no choice.
  const bool iconChosen = selectedIcon && !selectedIcon->trimmed().isEmpty();
  if (!forPicker && iconChosen) return std::nullopt;
  const QList<PasswordTemplate> templates = TemplateRepository::loadedTemplates().value_or(QList<PasswordTemplate>());
  auto suggestion = suggestBrandTemplate(templates, titleController->text(), currentFormUrl());
  if (!suggestion) return std::nullopt;
  // An icon already chosen or an earlier dismissal silences only the unprompted suggestion; the
  // picker gets the match regardless.
  if (forPicker || suggestion->id != dismissedSuggestionId) return suggestion;
  return std::nullopt;
}

// Takes over icon and colour only; category, template and title stay as they are. A template
// without its own colour gets the light variant of the derived one.
void AddItemForm::acceptBrandSuggestion(const PasswordTemplate& templ) {
  selectedIcon = brandIconKey(templ.icon);
  selectedColor = templ.brandColor().value_or(brandColorForTemplate(templ.id, templ.categoryId).light);
  changed();
}

// Anything that is not a readable otpauth URI is left untouched.
void AddItemForm::normalizeOtpauthInput(TextFieldModel& controller, const QString& entered) {
  const QString text = entered.trimmed();
  if (!text.startsWith(QStringLiteral("otpauth://"), Qt::CaseInsensitive)) return;
  const auto config = TotpConfig::fromUri(text);
  if (!config) return;
  // A bare secret implies 30 seconds, 6 digits and SHA1, so only a URI with exactly these settings
  // is shortened to it. One with 8 digits stays whole, because the secret alone would lose that
  // setting.
  if (config->period == 30 && config->digits == 6 && config->algorithm == u"SHA1") {
    controller.setText(config->secret);
    controller.setSelection(-1, -1);
  }
  // Issuer and account fill only blank fields, and do so even when the URI itself was kept.
  if (titleController->text().trimmed().isEmpty() && !config->issuer.isEmpty()) {
    titleController->setText(config->issuer);
  }
  if (usernameController->text().trimmed().isEmpty() && !config->account.isEmpty()) {
    usernameController->setText(config->account);
  }
}

QString AddItemForm::currentFormUrl() const {
  const QString url = urlController->text().trimmed();
  if (!url.isEmpty()) return url;
  if (const TextFieldModel* dynamic = dynamicController(QStringLiteral("field_url"))) return dynamic->text().trimmed();
  return QString();
}

// An absent field and an unusable seed both give an empty string, so callers need no check of
// their own.
QString AddItemForm::currentFormTotpSeed() const {
  const TextFieldModel* seed = dynamicController(kTotpKey);
  if (!seed) return QString();
  const QString text = seed->text().trimmed();
  return TotpService::isUsableSeed(text) ? text : QString();
}

// Outside the credential category the first password key with non-blank text wins, and the
// password model is the fallback. The text is returned untrimmed, since blanks may belong to a
// password.
QString AddItemForm::currentFormPassword() const {
  if (selectedCategoryType != u"credential") {
    for (const QString& key : passwordFieldKeys()) {
      const TextFieldModel* model = dynamicController(key);
      if (model && !model->text().trimmed().isEmpty()) return model->text();
    }
  }
  return passwordController->text();
}

bool AddItemForm::hasPasskey() const { return passkey.has_value() || (passkeyRaw && isPasskeyValuePresent(*passkeyRaw)); }

// A dynamic key without an entry is hidden, so only entries set to false count. A custom field
// must be both hidden by type and revealed, as showing an ordinary field exposes no secret.
bool AddItemForm::anySecretShown() const {
  if (!isObscure) return true;
  for (auto it = dynamicObscure.cbegin(); it != dynamicObscure.cend(); ++it) {
    if (!it.value()) return true;
  }
  return std::any_of(customFields.begin(), customFields.end(),
                     [](const auto& field) { return field->isObscured && field->revealed; });
}

// Lists the fixed models, then the dynamic ones in the order they were added. Custom fields are
// left out because they dispose of their own models and survive a category change;
// textControllers() adds them.
std::vector<TextFieldModel*> AddItemForm::_ownTextControllers() const {
  std::vector<TextFieldModel*> models{titleController.get(),      usernameController.get(),
                                      passwordController.get(),   urlController.get(),
                                      notesController.get(),      cardHolderController.get(),
                                      cardNumberController.get(), expiryDateController.get(),
                                      cvvController.get(),        pinController.get(),
                                      fullNameController.get(),   identityNumberController.get(),
                                      dobController.get(),        doiController.get(),
                                      doeController.get()};
  for (const auto& entry : _dynamic) models.push_back(entry.second.get());
  return models;
}

std::vector<TextFieldModel*> AddItemForm::textControllers() const {
  std::vector<TextFieldModel*> models = _ownTextControllers();
  for (const auto& field : customFields) {
    models.push_back(field->labelController.get());
    models.push_back(field->valueController.get());
  }
  return models;
}

QStringList AddItemForm::tagsToSave() const {
  return selectedTags.isEmpty() ? QStringList{QStringLiteral("General")} : selectedTags;
}

// The tags are written to a scratch object and the category is read back, so the primary tag
// follows the same rule as the saved payload's writer.
QString AddItemForm::primaryTag() const {
  Json tags = Json::object();
  VaultTags::writeTags(tags, tagsToSave());
  return jsonString(tags, "category").value_or(QStringLiteral("General"));
}

// Copies the whole state, secrets included, as readable text. Whoever holds the result holds the
// passwords too.
AddItemDraft AddItemForm::snapshot() const {
  AddItemDraft d;
  d.template_ = selectedTemplate;
  d.vaultItem = existingItem;
  d.selectedCategoryType = selectedCategoryType;
  d.title = titleController->text();
  d.selectedColor = selectedColor;
  d.selectedIcon = selectedIcon;
  d.selectedCategory = primaryTag();
  d.selectedTags = selectedTags;
  d.username = usernameController->text();
  d.password = passwordController->text();
  d.url = urlController->text();
  d.notes = notesController->text();
  d.credentialType = credentialType;
  d.isObscure = isObscure;
  d.cardHolder = cardHolderController->text();
  d.cardNumber = cardNumberController->text();
  d.expiryDate = expiryDateController->text();
  d.cvv = cvvController->text();
  d.pin = pinController->text();
  d.fullName = fullNameController->text();
  d.identityNumber = identityNumberController->text();
  d.dob = dobController->text();
  d.doi = doiController->text();
  d.doe = doeController->text();
  for (const auto& [key, model] : _dynamic) d.dynamicValues.emplace_back(key, model->text());
  for (auto it = dynamicObscure.cbegin(); it != dynamicObscure.cend(); ++it) d.dynamicObscure.emplace_back(it.key(), it.value());
  for (const auto& field : customFields) {
    d.customFields.append({field->labelController->text(), field->valueController->text(), field->isObscured});
    // Appended in step with the values above, so the same index in both lists means the same
    // field.
    d.customFieldMeta.append(field->draftMeta());
  }
  for (auto it = formatStored.cbegin(); it != formatStored.cend(); ++it) d.formatStored.emplace_back(it.key(), it.value());
  for (auto it = formatLoaded.cbegin(); it != formatLoaded.cend(); ++it) d.formatLoaded.emplace_back(it.key(), it.value());
  d.passwordHistory = passwordHistory;
  d.initialLoadedPassword = initialLoadedPassword;
  d.passkey = passkey;
  d.passkeyRaw = passkeyRaw;
  d.customFieldsUnread = customFieldsUnread;
  d.customFieldsNotList = customFieldsNotList;
  d.isAdvancedExpanded = isAdvancedExpanded;
  return d;
}

// What is merely shown or expanded is removed first, so revealing a password or opening a section
// does not count as an edit.
QString AddItemForm::contentSignature() const {
  Json json = snapshot().toJson();
  json.erase("isObscure");
  json.erase("dynamicObscure");
  json.erase("isAdvancedExpanded");
  Json values = Json::object();
  for (const auto& [key, value] : json["dynamicValues"].items()) {
    // Empty dynamic values are dropped, so creating the model for a blank field leaves the
    // signature unchanged.
    if (value.is_string() && !value.get_ref<const Json::string_t&>().empty()) values[key] = value;
  }
  // The old values are wiped before the assignment, which would otherwise release their text
  // uncleared.
  wipeJson(json["dynamicValues"]);
  json["dynamicValues"] = std::move(values);
  // The form holds passwords and seeds: only a digest of it is kept, since only equality is asked.
  QByteArray text = dumpJson(json);
  // Once the text exists the tree is no longer needed, so it is wiped before hashing; the text
  // follows right after.
  wipeJson(json);
  const SecureBytes digest = crypto::sha256(byteView(text));
  wipe(text);
  QByteArray hex = digest.toByteArray();
  const QString signature = QString::fromLatin1(hex.toHex());
  wipe(hex);
  return signature;
}

// Runs once, however often it is called. The text models are disposed but not freed; they live
// until the form itself is destroyed.
void AddItemForm::dispose() {
  if (isDisposed) return;
  // Set before the teardown, so a model's reaction to its disposal cannot make changed() notify
  // listeners.
  isDisposed = true;
  AddItemDraftStore::instance().detach(this);
  for (TextFieldModel* model : _ownTextControllers()) model->dispose();
  for (const auto& field : customFields) field->dispose();
  // Each secret is overwritten before its container is cleared, since clearing alone only releases
  // the memory.
  for (Json& entry : passwordHistory) wipeJson(entry);
  passwordHistory.clear();
  wipe(initialLoadedPassword);
  for (QString& value : formatStored) wipe(value);
  formatStored.clear();
  for (QString& value : formatLoaded) wipe(value);
  formatLoaded.clear();
  // Comes last and also silences signals that do not pass through changed().
  blockSignals(true);
}

}  // namespace kv
