// The item payload the form builds: the category's keys, custom fields, passkey and password history.
#include <QStringList>

#include "app/models/field_format/field_formatter.h"
#include "app/features/editor/add_item_form.h"
#include "app/l10n/app_localizations.h"
#include "app/models/json_values.h"
#include "app/services/item_edit_merge.h"

namespace kv {

namespace {

// Looks up the authenticator seed among the dynamic controllers in both the credential branch and
// the generic one. The credential branch writes the payload key as a literal of the same text, so
// the two must change together.
const QString kTotpKey = QStringLiteral("field_totp_seed");

void put(Json& payload, const char* key, const QString& value) { payload[key] = toJson(value); }

// A card's or an identity's notes: shown in the item view and the inline editor, so kept by every save; an
// item without any writes none.
void putNotes(Json& payload, const TextFieldModel& notes) {
  // Text of nothing but spaces trims to empty and leaves the key out, unlike the credential
  // branch, which writes "notes" even when it is empty.
  const QString text = notes.text().trimmed();
  if (!text.isEmpty()) put(payload, "notes", text);
}

}  // namespace

// There is no default case, so a compiler that checks enum switches can point out a block added
// later without a text. The empty string after the switch is reached only by a value outside the
// listed ones.
QString addItemSaveBlockMessage(const AppLocalizations& catalogue, AddItemSaveBlock block) {
  switch (block) {
    case AddItemSaveBlock::titleRequired:
      return catalogue.titleRequired();
    case AddItemSaveBlock::formatBlocked:
      return catalogue.fieldUiSaveBlocked();
    case AddItemSaveBlock::usernamePasswordRequired:
      return catalogue.usernamePasswordRequired();
    case AddItemSaveBlock::creditCardRequired:
      return catalogue.creditCardRequired();
    case AddItemSaveBlock::identityRequired:
      return catalogue.identityRequired();
  }
  return QString();
}

// Lets save() hand a refusal from buildPayload() to the host, which takes notices and not blocks.
// A value outside the listed blocks falls back to the general failure notice.
AddItemNotice noticeOf(AddItemSaveBlock block) {
  switch (block) {
    case AddItemSaveBlock::titleRequired:
      return AddItemNotice::titleRequired;
    case AddItemSaveBlock::formatBlocked:
      return AddItemNotice::formatBlocked;
    case AddItemSaveBlock::usernamePasswordRequired:
      return AddItemNotice::usernamePasswordRequired;
    case AddItemSaveBlock::creditCardRequired:
      return AddItemNotice::creditCardRequired;
    case AddItemSaveBlock::identityRequired:
      return AddItemNotice::identityRequired;
  }
  return AddItemNotice::saveFailed;
}

// The notices that mirror a block take their text from addItemSaveBlockMessage, so a refusal reads
// the same by either route. Only the outcomes that arise after the payload is built have texts of
// their own here.
QString addItemNoticeMessage(const AppLocalizations& catalogue, AddItemNotice notice) {
  switch (notice) {
    case AddItemNotice::titleRequired:
      return addItemSaveBlockMessage(catalogue, AddItemSaveBlock::titleRequired);
    case AddItemNotice::formatBlocked:
      return addItemSaveBlockMessage(catalogue, AddItemSaveBlock::formatBlocked);
    case AddItemNotice::usernamePasswordRequired:
      return addItemSaveBlockMessage(catalogue, AddItemSaveBlock::usernamePasswordRequired);
    case AddItemNotice::creditCardRequired:
      return addItemSaveBlockMessage(catalogue, AddItemSaveBlock::creditCardRequired);
    case AddItemNotice::identityRequired:
      return addItemSaveBlockMessage(catalogue, AddItemSaveBlock::identityRequired);
    case AddItemNotice::saveFailed:
      return catalogue.ui2ItemSaveFailed();
    case AddItemNotice::savedAsNewItem:
      return catalogue.ui2ItemSavedAsNew();
  }
  return QString();
}

// Gives the text to store for one field. A key with a format is converted only if the user changed
// it; any other key is trimmed unless it is a secret.
QString AddItemForm::formattedSaveValue(const QString& key, const TextFieldModel& controller) {
  if (const auto format = formatForKey(key)) {
    if (formatChanged(key, controller)) return FieldFormatter::toStorage(*format, controller.text(), languageCode);
    // An unchanged field goes back exactly as it was stored, so opening and saving an item does
    // not rewrite a value the formatter would spell differently. Without a remembered stored text,
    // the controller's text is used as it stands.
    const auto stored = formatStored.constFind(key);
    return stored != formatStored.constEnd() ? *stored : controller.text();
  }
  // Spaces at the ends of a secret may belong to it, so " ab " stays " ab " for a secret key and
  // becomes "ab" for a plain one.
  return isSecretKey(key) ? controller.text() : controller.text().trimmed();
}

// Builds the category's own keys first and passes a refusal straight back, so custom fields and
// the passkey are only added to a payload that will be saved. The password history is not added
// here; save() does that afterwards.
AddItemPayloadResult AddItemForm::buildPayload() {
  AddItemPayloadResult result = _buildCategoryPayload();
  if (!result.payload) return result;
  Json& payload = *result.payload;
  Json fields = Json::array();
  for (const auto& field : customFields) {
    // A field is dropped only when label and value are both blank. A label without a value, or a
    // value without a label, is kept.
    if (field->labelController->text().trimmed().isEmpty() && field->valueController->text().trimmed().isEmpty()) {
      continue;
    }
    fields.push_back(field->toPayload(languageCode));
  }
  // With the flag set, one unread value and no fields from the form, that value is written back
  // bare instead of being wrapped in an array, so its shape survives the save.
  if (customFieldsNotList && fields.empty() && customFieldsUnread.size() == 1) {
    payload["customFields"] = customFieldsUnread.front();
  } else {
    // Entries the form could not read follow its own fields: two form fields and one unread entry
    // give an array of three with the unread one last.
    for (const Json& unread : customFieldsUnread) fields.push_back(unread);
    payload["customFields"] = std::move(fields);
  }
  // A passkey the form holds as an object wins over the raw JSON. The raw form is written back
  // untouched, and with neither the key is left out.
  if (passkey) {
    payload["passkey"] = passkey->toJson();
  } else if (passkeyRaw) {
    payload["passkey"] = *passkeyRaw;
  }
  return result;
}

// Each branch reads its controllers, refuses if something required is missing, and only then fills
// the payload, so a refusal never carries a half-built one.
AddItemPayloadResult AddItemForm::_buildCategoryPayload() {
  const auto refuse = [](AddItemSaveBlock block) { return AddItemPayloadResult{std::nullopt, block}; };
  Json payload = Json::object();
  if (selectedCategoryType == u"credential") {
    const QString username = usernameController->text().trimmed();
    const QString password = passwordController->text();
    const TextFieldModel* seedModel = dynamicController(kTotpKey);
    const QString seed = seedModel ? formattedSaveValue(kTotpKey, *seedModel) : QString();
    if (username.isEmpty()) return refuse(AddItemSaveBlock::usernamePasswordRequired);
    // The password is tested trimmed but stored as typed. A blank one is accepted when a passkey
    // or a seed gives another way to sign in; the username is required in every case.
    if (password.trimmed().isEmpty() && !hasPasskey() && seed.isEmpty()) {
      return refuse(AddItemSaveBlock::usernamePasswordRequired);
    }
    put(payload, "username", username);
    put(payload, "password", password);
    put(payload, "url", formattedSaveValue(QStringLiteral("url"), *urlController));
    put(payload, "notes", notesController->text().trimmed());
    // The seed key is written only when there is a seed, while an empty url or notes is still
    // written as an empty string.
    if (!seed.isEmpty()) put(payload, "field_totp_seed", seed);
    put(payload, "credentialType", credentialType);
    put(payload, "category", primaryTag());
    return {std::move(payload), std::nullopt};
  }
  if (selectedCategoryType == u"creditCard") {
    const QString holder = cardHolderController->text().trimmed();
    const QString number = formattedSaveValue(QStringLiteral("cardNumber"), *cardNumberController);
    const QString expiry = formattedSaveValue(QStringLiteral("expiryDate"), *expiryDateController);
    const QString cvv = formattedSaveValue(QStringLiteral("cvv"), *cvvController);
    // The checks run on the values as they would be stored, not on the raw text of the
    // controllers. The PIN is not among them and may be saved empty.
    if (holder.isEmpty() || number.isEmpty() || expiry.isEmpty() || cvv.isEmpty()) {
      return refuse(AddItemSaveBlock::creditCardRequired);
    }
    put(payload, "cardHolder", holder);
    put(payload, "cardNumber", number);
    put(payload, "expiryDate", expiry);
    put(payload, "cvv", cvv);
    put(payload, "pin", formattedSaveValue(QStringLiteral("pin"), *pinController));
    putNotes(payload, *notesController);
    put(payload, "category", primaryTag());
    return {std::move(payload), std::nullopt};
  }
  if (selectedCategoryType == u"identity") {
    const QString name = fullNameController->text().trimmed();
    const QString number = identityNumberController->text().trimmed();
    const QString birth = formattedSaveValue(QStringLiteral("dateOfBirth"), *dobController);
    // Name, number and date of birth are required; the issue and expiry dates are optional and are
    // written even when empty.
    if (name.isEmpty() || number.isEmpty() || birth.isEmpty()) return refuse(AddItemSaveBlock::identityRequired);
    put(payload, "fullName", name);
    put(payload, "identityNumber", number);
    put(payload, "dateOfBirth", birth);
    put(payload, "dateOfIssue", formattedSaveValue(QStringLiteral("dateOfIssue"), *doiController));
    put(payload, "dateOfExpiry", formattedSaveValue(QStringLiteral("dateOfExpiry"), *doeController));
    putNotes(payload, *notesController);
    put(payload, "category", primaryTag());
    return {std::move(payload), std::nullopt};
  }
  return _buildGenericPayload();
}

AddItemPayloadResult AddItemForm::_buildGenericPayload() {
  const CategoryPreset preset = activePreset();
  // A passkey lifts the check for every required field of the preset, not just for the password.
  if (!hasPasskey()) {
    const TextFieldModel* seed = dynamicController(kTotpKey);
    const bool hasSeed = seed && !seed->text().trimmed().isEmpty();
    for (const CustomFieldTemplate& field : preset.fields) {
      if (!field.isRequired) continue;
      const TextFieldModel* model = dynamicController(field.key);
      if (model && !model->text().trimmed().isEmpty()) continue;
      // A seed stands in for a missing password only: with a seed and no password the loop goes
      // on, but an empty required username still refuses the save.
      if ((field.key == u"field_password" || field.key == u"password") && hasSeed) continue;
      return {std::nullopt, AddItemSaveBlock::usernamePasswordRequired};
    }
  }
  Json payload = Json::object();
  put(payload, "category", primaryTag());
  // Every field of the preset gets a key, with an empty string when it has no controller, so the
  // payload's shape does not depend on what was filled in.
  for (const CustomFieldTemplate& field : preset.fields) {
    const TextFieldModel* model = dynamicController(field.key);
    payload[toUtf8(field.key)] = toJson(model ? formattedSaveValue(field.key, *model) : QString());
  }
  // Adds the controllers the preset does not list, so their values are not lost. Keys already
  // present are skipped, which also keeps a controller keyed "category" from replacing the primary
  // tag.
  for (const auto& [key, model] : dynamicControllers()) {
    const std::string k = toUtf8(key);
    if (payload.contains(k)) continue;
    payload[k] = toJson(formattedSaveValue(key, *model));
  }
  return {std::move(payload), std::nullopt};
}

// Works on a copy of the loaded history and leaves the form's own list alone, so a save that fails
// can be repeated from the same start. The shared rule in passwordHistoryOnSave decides what the
// former password adds.
QList<Json> AddItemForm::historyForSave(const QString& currentPassword, std::int64_t nowMs) const {
  Json stored = Json::array();
  for (const Json& entry : passwordHistory) stored.push_back(entry);
  // A new item has no former password.
  const QString former = existingItem ? initialLoadedPassword : QString();
  const Json saved = vault_item::passwordHistoryOnSave(stored, former, currentPassword, nowMs);
  QList<Json> history;
  for (const Json& entry : saved) history.append(entry);
  return history;
}

// The order of passwordFieldKeys() decides which password counts. Missing, null and blank values
// are passed over, so "  " under the first key and "abc" under the second give "abc". The match is
// returned untrimmed, and a payload that is not an object gives an empty string.
QString AddItemForm::extractPrimaryPasswordFromPayload(const Json& payload) {
  if (!payload.is_object()) return QString();
  for (const QString& key : passwordFieldKeys()) {
    const auto it = payload.find(toUtf8(key));
    if (it == payload.end() || it->is_null()) continue;
    const QString text = json_values::textForm(*it);
    if (!text.trimmed().isEmpty()) return text;
  }
  return QString();
}

}  // namespace kv
