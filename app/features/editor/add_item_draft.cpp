// Drafts across a lock: the draft record, restoring a form from it, and the store that seals the open form on
// the lock path and hands the draft out once after the next unlock.
#include "app/features/editor/add_item_draft.h"
#include "platform/crypto/secure_bytes.h"

#include <algorithm>

#include "app/features/editor/add_item_form.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/json/json_wipe.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// Each object is sized up front: a growing one copies its texts and frees the old ones unwiped.
Json textsToJson(const DraftTexts& texts) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(texts.size());
  // Assigning by key means that a key listed twice ends up once, with the later value.
  for (const auto& [key, value] : texts) object[toUtf8(key)] = toJson(value);
  return object;
}

// A value of the wrong type makes the whole draft unreadable.
const Json* member(const Json& json, const char* key) {
  // The pointer refers into the given object and is valid only as long as that object lives
  // unchanged. An absent key gives null, which the readers below turn into their default; a key
  // that holds JSON null gives a non-null pointer.
  const auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

// A missing key reads as empty text, so a record without it still opens. A key that is present
// with JSON null is not a string and throws.
QString readText(const Json& json, const char* key) {
  const Json* value = member(json, key);
  if (!value) return QString();
  if (!value->is_string()) throw AddItemDraftFormatException(key);
  // Takes the string by reference, which avoids one more plain copy of a text that may be a
  // secret.
  return fromUtf8(value->get_ref<const Json::string_t&>());
}

bool readBool(const Json& json, const char* key, bool fallback) {
  const Json* value = member(json, key);
  if (!value) return fallback;
  if (!value->is_boolean()) throw AddItemDraftFormatException(key);
  return value->get<bool>();
}

const Json* readObject(const Json& json, const char* key) {
  const Json* value = member(json, key);
  if (value && !value->is_object()) throw AddItemDraftFormatException(key);
  return value;
}

const Json* readList(const Json& json, const char* key) {
  const Json* value = member(json, key);
  if (value && !value->is_array()) throw AddItemDraftFormatException(key);
  return value;
}

// Keeps the pairs in the order in which the object yields them. A single value that is no string
// rejects the whole draft, not just that pair.
DraftTexts readTexts(const Json& json, const char* key) {
  DraftTexts texts;
  if (const Json* object = readObject(json, key)) {
    for (auto it = object->begin(); it != object->end(); ++it) {
      if (!it->is_string()) throw AddItemDraftFormatException(key);
      texts.emplace_back(fromUtf8(it.key()), fromUtf8(it->get_ref<const Json::string_t&>()));
    }
  }
  return texts;
}

// Returns copies of the entries, so the list may outlive the parsed record. A missing key gives an
// empty list.
QList<Json> readObjects(const Json& json, const char* key) {
  QList<Json> objects;
  if (const Json* list = readList(json, key)) {
    for (const Json& entry : *list) {
      if (!entry.is_object()) throw AddItemDraftFormatException(key);
      objects.append(entry);
    }
  }
  return objects;
}

}  // namespace

// --- AddItemDraft ---

Json AddItemDraft::toJson() const {
  // Writes everything the draft holds except the template, which the store keeps beside the sealed
  // text and passes back to fromJson().
  Json j = Json::object();
  // At most 36 keys are written below, so 40 leaves room and the object does not move its entries
  // while filling up. Raise it when added keys would pass that number.
  j.get_ref<Json::object_t&>().reserve(40);
  j["vaultItem"] = vaultItem ? vaultItem->toMap() : Json(nullptr);
  // The qualification is needed: inside this method the plain name toJson finds the member and not
  // the free function.
  j["selectedCategoryType"] = kv::toJson(selectedCategoryType);
  j["title"] = kv::toJson(title);
  j["selectedColor"] = selectedColor ? Json(*selectedColor) : Json(nullptr);
  // Left out when unset rather than written as empty, so that fromJson() can tell no icon from an
  // empty one. selectedTags follows the same rule.
  if (selectedIcon) j["selectedIcon"] = kv::toJson(*selectedIcon);
  j["selectedCategory"] = kv::toJson(selectedCategory);
  if (selectedTags) j["selectedTags"] = kv::toJson(*selectedTags);
  j["username"] = kv::toJson(username);
  j["password"] = kv::toJson(password);
  j["url"] = kv::toJson(url);
  j["notes"] = kv::toJson(notes);
  j["credentialType"] = kv::toJson(credentialType);
  j["isObscure"] = isObscure;
  j["cardHolder"] = kv::toJson(cardHolder);
  j["cardNumber"] = kv::toJson(cardNumber);
  j["expiryDate"] = kv::toJson(expiryDate);
  j["cvv"] = kv::toJson(cvv);
  j["pin"] = kv::toJson(pin);
  j["fullName"] = kv::toJson(fullName);
  j["identityNumber"] = kv::toJson(identityNumber);
  j["dob"] = kv::toJson(dob);
  j["doi"] = kv::toJson(doi);
  j["doe"] = kv::toJson(doe);
  j["dynamicValues"] = textsToJson(dynamicValues);
  Json obscure = Json::object();
  for (const auto& [key, hidden] : dynamicObscure) obscure[toUtf8(key)] = hidden;
  j["dynamicObscure"] = std::move(obscure);
  Json fields = Json::array();
  for (const AddItemDraftCustomField& field : customFields) {
    fields.push_back(
        Json{{"label", kv::toJson(field.label)}, {"value", kv::toJson(field.value)}, {"isObscured", field.isObscured}});
  }
  j["customFields"] = std::move(fields);
  Json meta = Json::array();
  for (const Json& entry : customFieldMeta) meta.push_back(entry);
  j["customFieldMeta"] = std::move(meta);
  j["formatStored"] = textsToJson(formatStored);
  j["formatLoaded"] = textsToJson(formatLoaded);
  Json history = Json::array();
  for (const Json& entry : passwordHistory) history.push_back(entry);
  j["passwordHistory"] = std::move(history);
  j["initialLoadedPassword"] = kv::toJson(initialLoadedPassword);
  j["passkey"] = passkey ? passkey->toJson() : Json(nullptr);
  if (passkeyRaw) j["passkeyRaw"] = *passkeyRaw;
  // Written only when there is something to carry, which is why fromJson() treats both this key
  // and customFieldsNotList as optional.
  if (!customFieldsUnread.isEmpty()) {
    Json unread = Json::array();
    for (const Json& entry : customFieldsUnread) unread.push_back(entry);
    j["customFieldsUnread"] = std::move(unread);
  }
  if (customFieldsNotList) j["customFieldsNotList"] = true;
  j["isAdvancedExpanded"] = isAdvancedExpanded;
  return j;
}

// Reads the keys that toJson() writes. Missing keys fall back to defaults, while most values of a
// wrong type throw AddItemDraftFormatException; the vault item, the tags and the passkey are read
// more leniently. The caller has to supply the template, as the record does not contain it.
AddItemDraft AddItemDraft::fromJson(const Json& j, std::optional<PasswordTemplate> templ) {
  // Without this check a list or a bare value would have none of the keys and would come out as a
  // draft full of empty fields instead of an error.
  if (!j.is_object()) throw AddItemDraftFormatException("draft");
  AddItemDraft d;
  d.template_ = std::move(templ);
  if (const Json* row = member(j, "vaultItem"); row && row->is_object()) d.vaultItem = VaultItem::fromMap(*row);
  d.selectedCategoryType = readText(j, "selectedCategoryType");
  d.title = readText(j, "title");
  // Null is what toJson() writes for no colour, so it passes here; anything else must read as an
  // integer.
  if (const Json* color = member(j, "selectedColor"); color && !color->is_null()) {
    const auto value = jsonInt(*color);
    if (!value) throw AddItemDraftFormatException("selectedColor");
    d.selectedColor = *value;
  }
  if (member(j, "selectedIcon")) d.selectedIcon = readText(j, "selectedIcon");
  d.selectedCategory = readText(j, "selectedCategory");
  if (const Json* tags = member(j, "selectedTags"); tags && tags->is_array()) {
    QStringList names;
    for (const Json& tag : *tags) {
      // Entries that are not strings are skipped, unlike in readTexts(). An empty list still sets
      // selectedTags, which applyDraft() tells apart from no list at all.
      if (tag.is_string()) names << fromUtf8(tag.get_ref<const Json::string_t&>());
    }
    d.selectedTags = names;
  }
  d.username = readText(j, "username");
  d.password = readText(j, "password");
  d.url = readText(j, "url");
  d.notes = readText(j, "notes");
  d.credentialType = readText(j, "credentialType");
  // Falls back to hidden when the key is missing, so an incomplete record does not show the
  // password.
  d.isObscure = readBool(j, "isObscure", true);
  d.cardHolder = readText(j, "cardHolder");
  d.cardNumber = readText(j, "cardNumber");
  d.expiryDate = readText(j, "expiryDate");
  d.cvv = readText(j, "cvv");
  d.pin = readText(j, "pin");
  d.fullName = readText(j, "fullName");
  d.identityNumber = readText(j, "identityNumber");
  d.dob = readText(j, "dob");
  d.doi = readText(j, "doi");
  d.doe = readText(j, "doe");
  d.dynamicValues = readTexts(j, "dynamicValues");
  if (const Json* obscure = readObject(j, "dynamicObscure")) {
    for (auto it = obscure->begin(); it != obscure->end(); ++it) {
      if (!it->is_boolean()) throw AddItemDraftFormatException("dynamicObscure");
      d.dynamicObscure.emplace_back(fromUtf8(it.key()), it->get<bool>());
    }
  }
  for (const Json& entry : readObjects(j, "customFields")) {
    d.customFields.append({readText(entry, "label"), readText(entry, "value"), readBool(entry, "isObscured", false)});
  }
  d.customFieldMeta = readObjects(j, "customFieldMeta");
  // The results are dropped on purpose: the calls only throw on a wrong type. Doing it here
  // rejects the draft before applyDraft() has started to change a form.
  for (const Json& meta : d.customFieldMeta) {
    readText(meta, "type");
    readText(meta, "loaded");
    readObject(meta, "original");
  }
  d.formatStored = readTexts(j, "formatStored");
  d.formatLoaded = readTexts(j, "formatLoaded");
  d.passwordHistory = readObjects(j, "passwordHistory");
  d.initialLoadedPassword = readText(j, "initialLoadedPassword");
  // Taken over first, then settled by the passkey below. A readable passkey wins and clears the
  // raw form. An unreadable one is kept as raw data, unless the record already carries raw data,
  // which then stays. With no passkey object the raw data remains as read.
  const Json* raw = member(j, "passkeyRaw");
  if (raw) d.passkeyRaw = *raw;
  if (const Json* passkey = member(j, "passkey"); passkey && passkey->is_object()) {
    std::optional<PasskeyCredential> read;
    try {
      read = PasskeyCredential::fromJson(*passkey);
    } catch (...) {
      // A passkey that cannot be read does not fail the draft; its data travels on in passkeyRaw
      // instead.
      read.reset();
    }
    if (read) {
      d.passkey = std::move(read);
      d.passkeyRaw.reset();
    } else if (!raw) {
      d.passkeyRaw = *passkey;
    }
  }
  if (const Json* unread = readList(j, "customFieldsUnread")) {
    for (const Json& entry : *unread) d.customFieldsUnread.append(entry);
  }
  // The flag holds only together with exactly one unread entry. A record with the flag and two
  // entries, or none, reads as false.
  d.customFieldsNotList = readBool(j, "customFieldsNotList", false) && d.customFieldsUnread.size() == 1;
  d.isAdvancedExpanded = readBool(j, "isAdvancedExpanded", false);
  return d;
}

// --- AddItemForm.applyDraft ---

void AddItemForm::applyDraft(const AddItemDraft& d) {
  selectedTemplate = d.template_;
  selectedCategoryType = d.selectedCategoryType;
  titleController->setText(d.title);
  selectedColor = d.selectedColor;
  selectedIcon = d.selectedIcon;
  // A draft without a tag list falls back to its category: "Work" becomes the single tag "Work",
  // and an empty category becomes "General". A list that is present but empty is taken as it is.
  if (d.selectedTags) {
    selectedTags = *d.selectedTags;
  } else {
    selectedTags = {d.selectedCategory.isEmpty() ? QStringLiteral("General") : d.selectedCategory};
  }
  usernameController->setText(d.username);
  passwordController->setText(d.password);
  urlController->setText(d.url);
  notesController->setText(d.notes);
  credentialType = d.credentialType;
  cardHolderController->setText(d.cardHolder);
  cardNumberController->setText(d.cardNumber);
  expiryDateController->setText(d.expiryDate);
  cvvController->setText(d.cvv);
  pinController->setText(d.pin);
  fullNameController->setText(d.fullName);
  identityNumberController->setText(d.identityNumber);
  dobController->setText(d.dob);
  doiController->setText(d.doi);
  doeController->setText(d.doe);
  for (const auto& [key, value] : d.dynamicValues) ensureDynamic(key).setText(value);
  for (qsizetype i = 0; i < d.customFields.size(); ++i) {
    const AddItemDraftCustomField& entry = d.customFields[i];
    // Labels and values sit in one list and the format details in another, paired by position.
    // With three fields and two meta entries the third field gets an empty object, hence no
    // original and no loaded text.
    const Json meta = i < d.customFieldMeta.size() ? d.customFieldMeta[i] : Json::object();
    const FieldFormat format = fieldFormatFromTypeName(jsonString(meta, "type"));
    std::optional<CustomFieldData> original;
    if (const auto it = meta.find("original"); it != meta.end() && it->is_object()) {
      original = CustomFieldData::fromJson(*it);
    }
    // The original and the loaded text go in along with the current value, so the restored row
    // keeps what it was loaded with apart from what the user has typed since.
    customFields.push_back(std::make_unique<AddItemCustomField>(entry.label, entry.value, entry.isObscured, format,
                                                                std::move(original), jsonString(meta, "loaded")));
  }
  for (const auto& [key, value] : d.formatStored) formatStored.insert(key, value);
  for (const auto& [key, value] : d.formatLoaded) formatLoaded.insert(key, value);
  passwordHistory = d.passwordHistory;
  initialLoadedPassword = d.initialLoadedPassword;
  passkey = d.passkey;
  passkeyRaw = d.passkeyRaw;
  customFieldsUnread = d.customFieldsUnread;
  customFieldsNotList = d.customFieldsNotList;
  isAdvancedExpanded = d.isAdvancedExpanded;
}

// --- Sealing through the key service ---

bool CryptoServiceDraftSealer::holdsKey() const { return CryptoService::isUnlocked(); }

// The task is held in a local of this coroutine, so it stays alive across the wait. A failure
// passes through to _sealText(), which handles it.
QCoro::Task<QString> CryptoServiceDraftSealer::sealBeforeLock(QString text) {
  auto sealing = CryptoService::encryptBeforeLock(std::move(text));
  QString sealed = co_await std::move(sealing);
  co_return sealed;
}

QCoro::Task<QString> CryptoServiceDraftSealer::open(QString sealed) {
  auto opening = CryptoService::decrypt(std::move(sealed));
  QString plain = co_await std::move(opening);
  co_return plain;
}

// --- AddItemDraftStore ---

AddItemDraftStore& AddItemDraftStore::instance() {
  // One store for the whole process, created on first use. It has to outlast the editors, since a
  // draft is sealed while one is open and fetched after the next unlock.
  static AddItemDraftStore store(std::make_unique<CryptoServiceDraftSealer>());
  return store;
}

AddItemDraftStore::AddItemDraftStore(std::unique_ptr<DraftSealer> sealer) : _sealer(std::move(sealer)) {}

void AddItemDraftStore::attach(AddItemForm* form) {
  // Removing the form first keeps it in the list only once and moves it to the end: with A and B
  // open, attaching A again gives B, A. captureActiveIfOpen() takes the last entry as the active
  // form.
  detach(form);
  _open.emplace_back(form);
}

void AddItemDraftStore::detach(AddItemForm* form) {
  // Entries whose form is already gone are dropped on the same pass, so the list does not collect
  // dead pointers.
  std::erase_if(_open, [form](const QPointer<AddItemForm>& open) { return open.isNull() || open.data() == form; });
}

// Has to run while the key is still held, because sealing needs it. Without a key, or with no open
// form, it returns early and leaves an earlier pending draft as it is.
void AddItemDraftStore::captureActiveIfOpen() {
  if (!_sealer->holdsKey()) return;
  std::erase_if(_open, [](const QPointer<AddItemForm>& open) { return open.isNull() || open->isDisposed; });
  if (_open.empty()) return;
  // Not null: the erase above has just removed the entries without a living form, and the list is
  // not empty.
  AddItemForm* form = _open.back().data();
  if (form->isLoadingPayload || form->loadFailed) {
    // Such a form is no faithful copy of the item.
    _pending.reset();
    _pendingTemplate.reset();
    return;
  }
  seal(form->snapshot());
}

// Turns the draft into text, wiping the record and the byte array as soon as the next form exists,
// and stores the running task as the pending draft. It replaces one that was not fetched yet.
void AddItemDraftStore::seal(const AddItemDraft& draft) {
  _pendingTemplate = draft.template_;
  Json record = draft.toJson();
  QByteArray json = dumpJson(record);
  wipeJson(record);
  QString text = QString::fromUtf8(json);
  wipe(json);
  // A QCoro task starts at once and runs up to its first real wait, so sealBeforeLock() has been
  // called before this line returns. A task that started only when awaited would first run in
  // consumePendingDraft(), after the lock.
  _pending = _sealText(std::move(text));
}

// Gives nullopt instead of throwing, so a failed sealing reaches consumePendingDraft() as no
// draft. The log line carries only the type of the error and nothing of the text.
QCoro::Task<std::optional<QString>> AddItemDraftStore::_sealText(QString text) {
  std::optional<QString> sealed;
  try {
    auto sealing = _sealer->sealBeforeLock(text);
    wipe(text);
    sealed = co_await std::move(sealing);
  } catch (...) {
    log::print(QStringLiteral("AddItemDraftStore: draft not kept (") + currentErrorTypeName() + QStringLiteral(")"));
    sealed.reset();
  }
  wipe(text);
  co_return sealed;
}

// Hands the pending draft out once. The task and the template are taken before the first wait, so
// a second call made meanwhile finds nothing and gets nullopt. A sealing that is still running is
// simply awaited.
QCoro::Task<std::optional<AddItemDraft>> AddItemDraftStore::consumePendingDraft() {
  std::optional<QCoro::Task<std::optional<QString>>> pending = std::move(_pending);
  // Moving from an optional leaves it engaged with a moved-from value, so it needs the reset to
  // count as empty.
  _pending.reset();
  std::optional<PasswordTemplate> templ = std::move(_pendingTemplate);
  _pendingTemplate.reset();
  if (!pending) co_return std::nullopt;
  const std::optional<QString> sealed = co_await std::move(*pending);
  if (!sealed) co_return std::nullopt;
  std::optional<AddItemDraft> draft;
  try {
    auto opening = _sealer->open(*sealed);
    QString plain = co_await std::move(opening);
    const Json json = parseJson(plain);
    wipe(plain);
    // The template was kept in memory next to the sealed text and joins the draft again here. Any
    // error in opening, parsing or reading ends in the catch below, so the caller gets a complete
    // draft or none.
    draft = AddItemDraft::fromJson(json, templ);
  } catch (...) {
    log::print(QStringLiteral("AddItemDraftStore: draft could not be opened (") + currentErrorTypeName() +
               QStringLiteral(")"));
    draft.reset();
  }
  co_return draft;
}

}  // namespace kv
