#pragma once

// An unsaved item form as a record that survives a lock, and the process-wide keeper of the open forms and of
// the one sealed draft.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/models/passkey_credential.h"
#include "app/models/password_template.h"
#include "app/models/vault_item.h"
#include "platform/json/json.h"

namespace kv {

class AddItemForm;

// A draft JSON object with a value of the wrong type.
class AddItemDraftFormatException : public std::runtime_error {
 public:
  explicit AddItemDraftFormatException(const char* key)
      : std::runtime_error(std::string("AddItemDraftFormatException: ") + key) {}
};

struct AddItemDraftCustomField {
  QString label;
  QString value;  // display form
  bool isObscured = false;
};

using DraftTexts = std::vector<std::pair<QString, QString>>;

// Every field is named after its JSON key.
struct AddItemDraft {
  // In memory only, not part of the JSON.
  std::optional<PasswordTemplate> template_;
  // In memory only: the content signature the editor that handed this draft over compared against, when the
  // window changed layout. A draft sealed at a lock has none and counts as changed at once.
  std::optional<QString> baseline;

  std::optional<VaultItem> vaultItem;
  QString selectedCategoryType;
  QString title;
  std::optional<std::int64_t> selectedColor;
  std::optional<QString> selectedIcon;
  QString selectedCategory;
  std::optional<QStringList> selectedTags;
  QString username, password, url, notes;
  QString credentialType;
  bool isObscure = true;
  QString cardHolder, cardNumber, expiryDate, cvv, pin;
  QString fullName, identityNumber, dob, doi, doe;
  DraftTexts dynamicValues;
  std::vector<std::pair<QString, bool>> dynamicObscure;
  QList<AddItemDraftCustomField> customFields;
  // One object per custom field: "type", "loaded" when set, "original" when set.
  QList<Json> customFieldMeta;
  DraftTexts formatStored;
  DraftTexts formatLoaded;
  QList<Json> passwordHistory;
  QString initialLoadedPassword;
  std::optional<PasskeyCredential> passkey;
  std::optional<Json> passkeyRaw;
  QList<Json> customFieldsUnread;
  bool customFieldsNotList = false;
  bool isAdvancedExpanded = false;

  Json toJson() const;
  // Throws AddItemDraftFormatException (or the row reader's FormatException) on a malformed object.
  static AddItemDraft fromJson(const Json& json, std::optional<PasswordTemplate> templ);
};

// What the draft store needs of the key service; the real one is CryptoService.
class DraftSealer {
 public:
  virtual ~DraftSealer() = default;
  virtual bool holdsKey() const = 0;
  // Seals under a copy of the key taken at the call; completes even when a lock follows at once.
  virtual QCoro::Task<QString> sealBeforeLock(QString text) = 0;
  virtual QCoro::Task<QString> open(QString sealed) = 0;
};

class CryptoServiceDraftSealer final : public DraftSealer {
 public:
  bool holdsKey() const override;
  QCoro::Task<QString> sealBeforeLock(QString text) override;
  QCoro::Task<QString> open(QString sealed) override;
};

class AddItemDraftStore {
 public:
  // The one store of the process, over the key service.
  static AddItemDraftStore& instance();

  explicit AddItemDraftStore(std::unique_ptr<DraftSealer> sealer);

  // Moves the form to the end: the last one is the editor opened most recently.
  void attach(AddItemForm* form);
  void detach(AddItemForm* form);

  // On the lock path, while the key is still held.
  void captureActiveIfOpen();
  void seal(const AddItemDraft& draft);
  // Hands the draft out once.
  QCoro::Task<std::optional<AddItemDraft>> consumePendingDraft();

  bool hasPending() const { return _pending.has_value(); }

 private:
  QCoro::Task<std::optional<QString>> _sealText(QString text);

  std::unique_ptr<DraftSealer> _sealer;
  std::vector<QPointer<AddItemForm>> _open;
  std::optional<QCoro::Task<std::optional<QString>>> _pending;
  std::optional<PasswordTemplate> _pendingTemplate;
};

}  // namespace kv
