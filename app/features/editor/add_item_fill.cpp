// Filling the item form: initial values of a new item, and a stored item's payload.
#include <QPointer>
#include <QScopeGuard>

#include "app/models/field_format/field_formatter.h"
#include "app/features/editor/add_item_form.h"
#include "app/models/item_icon.h"
#include "app/models/json_values.h"
#include "app/models/vault_tags.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/json/json_wipe.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// Fills the form from two sources: applyInitial takes the values handed in for a new item or the
// heading data of an existing one, and loadPayload decrypts the stored payload and lets
// adoptPayload spread it over the models. The order inside adoptPayload matters: raw texts first,
// then their display forms, then template defaults for blanks, and last the remaining keys. What
// cannot be shown is kept beside the fields in its stored form. A failed load sets loadFailed and
// returns false.
const QString kTemplatePrefix = QStringLiteral("template_");
const QString kTotpKey = QStringLiteral("field_totp_seed");

// Presets name their login field differently, so applyInitial puts the user name under each of
// these keys, and a preset that uses one of them finds it there. passwordPrefillKeys does the same
// for the password.
const QStringList& usernamePrefillKeys() {
  static const QStringList keys{QStringLiteral("field_username"), QStringLiteral("field_email"),
                                QStringLiteral("field_email_or_phone"), QStringLiteral("field_email_or_username"),
                                QStringLiteral("field_username_or_email")};
  return keys;
}

const QStringList& passwordPrefillKeys() {
  static const QStringList keys{QStringLiteral("field_password"), QStringLiteral("password"),
                                QStringLiteral("accountPassword"), QStringLiteral("loginPassword"),
                                QStringLiteral("wifiPassword")};
  return keys;
}

// Keys that must not become dynamic text fields. Without this, the list under "customFields" would
// also turn up as one text holding its JSON, so a new structured payload key has to be added here.
bool isClaimedKey(const std::string& key) {
  return key == "category" || key == "tags" || key == "customFields" || key == "passwordHistory" ||
         key == "passkey" || key == "credentialType" || key == "icon";
}

// Null reads as the empty text; any other value that is not a text as its JSON form.
QString textOfValue(const Json& value) {
  if (value.is_null()) return QString();
  return json_values::textForm(value);
}

// A missing key and a stored null both come out as the empty text.
QString textAt(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  return it == payload.end() ? QString() : textOfValue(*it);
}

// Fills blank fields only, so a stored address wins over the template's. The dynamic field is
// filled when it exists but is not created here.
void fillUrlFromTemplate(AddItemForm& form, const PasswordTemplate& templ) {
  if (templ.urls.isEmpty()) return;
  const QString& url = templ.urls.first();
  if (form.urlController->text().trimmed().isEmpty()) form.urlController->setText(url);
  if (TextFieldModel* dynamic = form.dynamicController(QStringLiteral("field_url"))) {
    if (dynamic->text().trimmed().isEmpty()) dynamic->setText(url);
  }
}

std::int64_t brandArgb(const PasswordTemplate& templ) {
  return templ.brandColor().value_or(brandColorForTemplate(templ.id, templ.categoryId).light);
}

}  // namespace

// Handed-in values go in first, so the template's name and address fill only what is still empty.
// For an existing item its own title, colour and type replace them, and the early return keeps the
// template defaults away.
void AddItemForm::applyInitial(const QString& categoryType, const std::optional<QString>& password,
                               const std::optional<PasswordTemplate>& templ, const std::optional<QString>& title,
                               const std::optional<QString>& totpSeed, const std::optional<QString>& username) {
  selectedTemplate = templ;
  selectedCategoryType = templ ? kTemplatePrefix + templ->id : categoryType;
  if (title) titleController->setText(*title);
  if (username) {
    usernameController->setText(*username);
    for (const QString& key : usernamePrefillKeys()) ensureDynamic(key, *username);
  }
  if (password) {
    passwordController->setText(*password);
    for (const QString& key : passwordPrefillKeys()) ensureDynamic(key, *password);
    isObscure = false;
  }
  if (totpSeed) ensureDynamic(kTotpKey, *totpSeed);
  if (existingItem) {
    selectedCategoryType = existingItem->categoryType;
    if (selectedCategoryType.startsWith(kTemplatePrefix)) {
      // The type "template_mail" gives the id "mail". loadPayload calls resolveTemplate again once
      // it has tried to load the template data.
      selectedTemplate = TemplateRepository::getTemplateByIdSync(selectedCategoryType.mid(kTemplatePrefix.size()));
    }
    titleController->setText(existingItem->title);
    selectedColor = existingItem->color;
    return;
  }
  if (templ) {
    if (titleController->text().isEmpty()) titleController->setText(templ->name);
    if (!templ->urls.isEmpty()) {
      if (urlController->text().isEmpty()) urlController->setText(templ->urls.first());
      ensureDynamic(QStringLiteral("field_url"), templ->urls.first());
    }
    selectedColor = brandArgb(*templ);
  }
}

QCoro::Task<bool> AddItemForm::loadPayload(QString encryptedPayload) {
  // No payload means nothing to load, which counts as success and leaves the fields as
  // applyInitial set them.
  if (encryptedPayload.isEmpty()) co_return true;
  isLoadingPayload = true;
  // The form can be destroyed or disposed during the decryption. The payload lives in the
  // coroutine's frame and not in the form, so it is wiped in that case too.
  QPointer<AddItemForm> self(this);
  Json payload;
  // The decoded texts go once the fields hold theirs, whichever way the load ends.
  auto wiped = qScopeGuard([&payload] { wipeJson(payload); });
  try {
    auto opening = CryptoService::decryptPayload(encryptedPayload);
    payload = co_await opening;
  } catch (...) {
    log::print(QStringLiteral("AddItemScreen: could not load item payload (") + currentErrorTypeName() +
               QStringLiteral(")"));
    if (self && !self->isDisposed) {
      self->isLoadingPayload = false;
      self->loadFailed = true;
      self->changed();
    }
    co_return false;
  }
  // From here on nothing is awaited, so this one check covers the rest of the method and members
  // can be used directly.
  if (!self || self->isDisposed) co_return false;
  try {
    TemplateRepository().ensureLoaded();
  } catch (...) {
    // Without the template data the item still loads; its stored keys are all carried and written back.
    log::print(QStringLiteral("AddItemScreen: templates not available (") + currentErrorTypeName() +
               QStringLiteral(")"));
  }
  // Comes after ensureLoaded so that the lookup can use the data, and before adoptPayload, which
  // reads the active preset.
  resolveTemplate();
  try {
    adoptPayload(payload);
  } catch (...) {
    log::print(QStringLiteral("AddItemScreen: could not show item payload (") + currentErrorTypeName() +
               QStringLiteral(")"));
    // Models filled before the exception keep their new text, so loadFailed is what tells a
    // half-filled form from a loaded one.
    isLoadingPayload = false;
    loadFailed = true;
    changed();
    co_return false;
  }
  isLoadingPayload = false;
  changed();
  co_return true;
}

void AddItemForm::adoptPayload(const Json& payload) {
  // Thrown before any field is touched; loadPayload catches it and reports a failed load.
  if (!payload.is_object()) throw FormatException(QStringLiteral("Vault item payload is not a JSON object"));
  selectedIcon = readItemIcon(payload);
  selectedTags = VaultTags::tagsOf(payload);
  // Only a missing key means "website"; a stored null gives an empty type.
  credentialType = payload.contains("credentialType") ? textAt(payload, "credentialType") : QStringLiteral("website");

  const std::pair<const char*, TextFieldModel*> fixed[] = {
      {"username", usernameController.get()},     {"password", passwordController.get()},
      {"url", urlController.get()},               {"notes", notesController.get()},
      {"cardHolder", cardHolderController.get()}, {"cardNumber", cardNumberController.get()},
      {"expiryDate", expiryDateController.get()}, {"cvv", cvvController.get()},
      {"pin", pinController.get()},               {"fullName", fullNameController.get()},
      {"identityNumber", identityNumberController.get()}, {"dateOfBirth", dobController.get()},
      {"dateOfIssue", doiController.get()},       {"dateOfExpiry", doeController.get()}};
  // A key missing from the payload empties its field, so nothing from an earlier fill is left
  // behind.
  for (const auto& [key, model] : fixed) model->setText(textAt(payload, key));
  // Older items hold their notes under "note"; the item view shows it, so the Notes row must too, or a save
  // would drop it. It is written back as "notes".
  if (_isLegacy() && notesController->text().trimmed().isEmpty()) notesController->setText(textAt(payload, "note"));

  // The text is set explicitly, so the stored value replaces anything applyInitial had put into
  // the same model.
  for (const CustomFieldTemplate& field : activePreset().fields) {
    ensureDynamic(field.key).setText(textAt(payload, toUtf8(field.key).c_str()));
  }

  // Must follow the raw texts above, which it replaces with their display form, and come before
  // the loop over the remaining keys, which leaves filled models alone.
  adoptStoredFormats(payload);

  std::optional<PasswordTemplate> urlTemplate = resolveTemplate();
  if (!urlTemplate) urlTemplate = resolveLogoTemplate();
  if (urlTemplate) fillUrlFromTemplate(*this, *urlTemplate);

  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (isClaimedKey(it.key())) continue;
    const QString key = fromUtf8(it.key());
    const QString value = textOfValue(it.value());
    // A model with text keeps it, since writing the raw value again would undo the display form.
    // Keys unknown to the preset get a model of their own, so their values stay in the form.
    if (TextFieldModel* existing = dynamicController(key)) {
      if (existing->text().isEmpty()) existing->setText(value);
    } else {
      ensureDynamic(key, value);
    }
  }

  passkey.reset();
  passkeyRaw.reset();
  const auto stored = payload.find("passkey");
  // Ends with at most one of the two set. An object that can be read goes to passkey; an empty
  // object, another type or a failed reading goes to passkeyRaw unchanged; a missing or null value
  // leaves both empty.
  if (stored != payload.end() && !stored->is_null()) {
    if (stored->is_object() && !stored->empty()) {
      try {
        passkey = PasskeyCredential::fromJson(*stored);
        if (!passkey) passkeyRaw = *stored;
      } catch (...) {
        log::print(QStringLiteral("AddItemScreen: passkey kept as stored (") + currentErrorTypeName() +
                   QStringLiteral(")"));
        passkeyRaw = *stored;
      }
    } else {
      passkeyRaw = *stored;
    }
  }

  customFieldsUnread.clear();
  customFieldsNotList = false;
  const auto fields = payload.find("customFields");
  if (fields != payload.end()) {
    if (fields->is_array()) {
      // The new list is completed before the old fields are disposed, so an exception while
      // reading an entry leaves the present fields intact.
      std::vector<std::unique_ptr<AddItemCustomField>> shown;
      for (const Json& entry : *fields) {
        if (!entry.is_object()) {
          customFieldsUnread.append(entry);
          continue;
        }
        const CustomFieldData record = CustomFieldData::fromJson(entry);
        if (isUnreadCustomField(entry, record)) {
          customFieldsUnread.append(entry);
          continue;
        }
        shown.push_back(AddItemCustomField::fromStored(record, languageCode));
      }
      for (const auto& old : customFields) old->dispose();
      customFields = std::move(shown);
    } else {
      // A value that is not a list is kept whole as a single entry, and the flag tells it apart
      // from a list with one unread entry.
      customFieldsUnread = {*fields};
      customFieldsNotList = true;
    }
  }

  passwordHistory.clear();
  const auto history = payload.find("passwordHistory");
  if (history != payload.end() && history->is_array()) {
    for (const Json& entry : *history) {
      if (entry.is_object()) passwordHistory.append(entry);
    }
  }
  // Read from the payload and not from the password model, so template defaults and display forms
  // have no part in it.
  initialLoadedPassword = extractPrimaryPasswordFromPayload(payload);
}

// Records for each formatted key both the stored text and the display text made from it. Keys
// missing from the payload get no record, while a stored null is recorded as the empty text.
void AddItemForm::adoptStoredFormats(const Json& payload) {
  for (const QString& key : formatKeys()) {
    const auto it = payload.find(toUtf8(key));
    if (it == payload.end()) continue;
    const auto format = formatForKey(key);
    if (!format) continue;
    // The seed's model is created if needed. Another key without a model is passed over here and
    // reaches the form as raw text through the last loop in adoptPayload.
    TextFieldModel* controller = key == kTotpKey ? &ensureDynamic(key) : controllerForKey(key);
    if (!controller) continue;
    const QString stored = textOfValue(*it);
    formatStored.insert(key, stored);
    const QString shown = FieldFormatter::display(*format, stored, languageCode);
    controller->setText(shown);
    formatLoaded.insert(key, shown);
  }
}

// Tells entries that would lose data if shown as a label and a value. An object or list in either
// place is unread. So is {"label":"","value":"","type":"x"}, whose extra key has nothing visible
// to hang on, while {"label":"Door","type":"x"} is shown, and an entry with only blank texts, or
// none at all, counts as read.
bool AddItemForm::isUnreadCustomField(const Json& entry, const CustomFieldData& record) {
  for (const char* key : {"label", "value"}) {
    const auto it = entry.find(key);
    if (it != entry.end() && (it->is_object() || it->is_array())) return true;
  }
  if (!record.label.trimmed().isEmpty() || !record.value.trimmed().isEmpty()) return false;
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it.key() != "label" && it.key() != "value") return true;
  }
  return false;
}

}  // namespace kv
