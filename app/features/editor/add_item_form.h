#pragma once

// The editable state of one vault item while an editor shows it: one text model per field, the chosen
// category, colour, icon and tags, the custom fields, what rides along unchanged (history, passkey, entries the
// form cannot show) and the bookkeeping of formatted fields. No widget inside: the narrow editor screen and the
// desktop pane's inline editor each own one form and bind their widgets to its text models.

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/models/field_format/field_validation.h"
#include "app/features/editor/add_item_draft.h"
#include "app/features/editor/add_item_save.h"
#include "app/features/editor/text_field_model.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/category_presets.h"
#include "app/models/custom_field.h"
#include "app/models/item_glyph.h"
#include "app/models/passkey_credential.h"
#include "app/models/password_template.h"
#include "app/models/vault_item.h"
#include "platform/json/json.h"

namespace kv {

class AppLocalizations;

inline constexpr std::int64_t kNoColorArgb = 4278190080;  // opaque black: the colour of an item without one

// One custom field of the form.
class AddItemCustomField {
 public:
  explicit AddItemCustomField(const QString& label = {}, const QString& value = {}, bool isObscured = false,
                              FieldFormat format = FieldFormat::text,
                              std::optional<CustomFieldData> original = std::nullopt,
                              std::optional<QString> loadedText = std::nullopt);

  static std::unique_ptr<AddItemCustomField> fromStored(const CustomFieldData& record, const QString& languageCode);

  std::unique_ptr<TextFieldModel> labelController;
  std::unique_ptr<TextFieldModel> valueController;
  bool isObscured = false;
  bool revealed = false;
  FieldFormat format = FieldFormat::text;
  std::optional<CustomFieldData> original;
  std::optional<QString> loadedText;
  bool touched = false;

  bool isValueChanged() const;
  FieldValidation validate(const QString& languageCode) const;
  void setHidden(bool hidden);
  void retype(FieldFormat newFormat, const QString& languageCode);
  Json toPayload(const QString& languageCode) const;
  Json draftMeta() const;
  void dispose();
};

// A payload, or none with the reason it was refused.
struct AddItemPayloadResult {
  std::optional<Json> payload;
  std::optional<AddItemSaveBlock> block;
};

class AddItemForm : public QObject {
  Q_OBJECT

 public:
  using Controllers = std::vector<std::unique_ptr<TextFieldModel>>;

  explicit AddItemForm(std::optional<VaultItem> existingItem = std::nullopt, QObject* parent = nullptr);
  ~AddItemForm() override;

  // --- State ---
  const std::optional<VaultItem> existingItem;
  QString selectedCategoryType = QStringLiteral("credential");
  std::optional<PasswordTemplate> selectedTemplate;
  const std::unique_ptr<TextFieldModel> titleController;
  std::optional<std::int64_t> selectedColor;
  std::optional<QString> selectedIcon;
  std::optional<QString> dismissedSuggestionId;
  QStringList selectedTags{QStringLiteral("General")};
  const std::unique_ptr<TextFieldModel> usernameController, passwordController, urlController, notesController;
  QString credentialType = QStringLiteral("website");
  bool isObscure = true;
  const std::unique_ptr<TextFieldModel> cardHolderController, cardNumberController, expiryDateController,
      cvvController, pinController;
  const std::unique_ptr<TextFieldModel> fullNameController, identityNumberController, dobController, doiController,
      doeController;
  // Per dynamic key, false while its value is revealed; a key without an entry is hidden.
  QMap<QString, bool> dynamicObscure;
  std::vector<std::unique_ptr<AddItemCustomField>> customFields;
  QMap<QString, QString> formatStored;
  QMap<QString, QString> formatLoaded;
  QSet<QString> formatTouched;
  bool showAllFormatIssues = false;
  std::optional<QString> focusedFormatKey;
  QList<Json> passwordHistory;
  QString initialLoadedPassword;
  std::optional<PasskeyCredential> passkey;
  std::optional<Json> passkeyRaw;
  QList<Json> customFieldsUnread;
  bool customFieldsNotList = false;
  bool isAdvancedExpanded = false;
  bool isSaving = false;
  bool isLoadingPayload = false;
  bool loadFailed = false;
  bool isDisposed = false;
  CatalogueLookup localizations;
  QString languageCode = QStringLiteral("en");

  // --- Dynamic fields, in the order they were added ---
  TextFieldModel* dynamicController(const QString& key) const;
  // The existing model of the key, or a new one holding `text`.
  TextFieldModel& ensureDynamic(const QString& key, const QString& text = {});
  const std::vector<std::pair<QString, std::unique_ptr<TextFieldModel>>>& dynamicControllers() const {
    return _dynamic;
  }

  // --- Filling ---
  void bindLocale(const AppLocalizations& catalogue, const QString& languageCode);
  void applyInitial(const QString& categoryType, const std::optional<QString>& password = std::nullopt,
                    const std::optional<PasswordTemplate>& templ = std::nullopt,
                    const std::optional<QString>& title = std::nullopt,
                    const std::optional<QString>& totpSeed = std::nullopt,
                    const std::optional<QString>& username = std::nullopt);
  QCoro::Task<bool> loadPayload(QString encryptedPayload);
  void adoptPayload(const Json& payload);
  void adoptStoredFormats(const Json& payload);
  static bool isUnreadCustomField(const Json& entry, const CustomFieldData& record);
  void applyDraft(const AddItemDraft& draft);

  // --- Model ---
  void changed();
  std::optional<PasswordTemplate> resolveTemplate();
  CategoryPreset activePreset();
  TextFieldModel* controllerForKey(const QString& key) const;
  std::optional<FieldFormat> formatForKey(const QString& key);
  QStringList formatKeys();
  bool isSecretKey(const QString& key);
  bool formatChanged(const QString& key, const TextFieldModel& controller) const;
  FieldValidation formatValidation(const QString& key, FieldFormat format, const TextFieldModel& controller) const;
  std::optional<FieldIssue> visibleIssue(const QString& key, FieldFormat format,
                                         const TextFieldModel& controller) const;
  void onFormatFocusChange(const QString& key, const TextFieldModel& controller, bool hasFocus);
  bool formatsBlockSave();
  // The former dynamic models; the caller drops them once the outgoing widgets are gone.
  Controllers changeCategory(const QString& newCategoryType);
  std::optional<PasswordTemplate> resolveLogoTemplate();
  ItemGlyph fallbackItemGlyph();
  std::optional<PasswordTemplate> brandSuggestion(bool forPicker = false);
  void acceptBrandSuggestion(const PasswordTemplate& templ);
  void normalizeOtpauthInput(TextFieldModel& controller, const QString& entered);
  QString currentFormUrl() const;
  QString currentFormTotpSeed() const;
  QString currentFormPassword() const;
  bool hasPasskey() const;
  bool anySecretShown() const;
  std::vector<TextFieldModel*> textControllers() const;
  AddItemDraft snapshot() const;
  QString primaryTag() const;
  QStringList tagsToSave() const;
  // Lower-case hexadecimal SHA-256 of the form's content; only equality means anything.
  QString contentSignature() const;
  void dispose();

  // --- Payload ---
  AddItemPayloadResult buildPayload();
  QString formattedSaveValue(const QString& key, const TextFieldModel& controller);
  QList<Json> historyForSave(const QString& currentPassword, std::int64_t nowMs) const;
  static QString extractPrimaryPasswordFromPayload(const Json& payload);

  // --- Saving ---
  // The written row, or none when refused or failed; the user is told through the host.
  QCoro::Task<std::optional<VaultItem>> save(AddItemSaveHost& host, AddItemRowStore& store);
  QCoro::Task<std::optional<std::int64_t>> keepStoredChanges(Json& payload, std::optional<VaultItem> stored);
  // A row with no existing item takes a new id; `asNew` seals an edited item as a new one.
  QCoro::Task<VaultItem> sealItem(std::optional<std::int64_t> storedUpdatedAt, Json payload, QString title,
                                  bool asNew = false);

 signals:
  // The listeners' notification.
  void updated();

 private:
  std::vector<TextFieldModel*> _ownTextControllers() const;
  AddItemPayloadResult _buildCategoryPayload();
  AddItemPayloadResult _buildGenericPayload();
  QCoro::Task<std::pair<std::optional<QString>, VaultItem>> _saveAttempt(AddItemRowStore& store, QByteArray text,
                                                                         QString title, std::shared_ptr<bool> asNew);
  static std::int64_t _nowMs();
  bool _isLegacy() const;

  std::vector<std::pair<QString, std::unique_ptr<TextFieldModel>>> _dynamic;
};

}  // namespace kv
