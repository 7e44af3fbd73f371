#pragma once

// The editor screen's state: lifecycle, leave guard and save (add_item_screen.cpp), the field sections
// (add_item_field_sections.cpp), the secret rows and advanced section (add_item_secret_rows.cpp), the custom
// fields (add_item_custom_fields.cpp) and the delete flow (add_item_delete.cpp). Private to those files.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "app/state/sensitive_reveal_hold.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_formats.h"
#include "app/features/editor/add_item_save.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace kv {

class AddItemScreen;
class AppLocalizations;
class DatabaseService;

// Calls back on every focus gain and loss of the watched widget; owned by it.
class FocusWatcher final : public QObject {
 public:
  FocusWatcher(QWidget* watched, std::function<void(bool hasFocus, Qt::FocusReason reason)> onChange);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(bool, Qt::FocusReason)> _onChange;
};

struct InputFieldOptions {
  bool allowCopy = true;
  std::optional<QString> formatKey;
  std::optional<QString> hint;
  bool maskWhenIdle = false;
  int maxLines = 1;
  bool showLabel = true;
  // Keyboard of a plain row; a format chooses its own.
  AddItemKeyboard keyboard = AddItemKeyboard::text;
  // Object name of the input; "field-" + the format key, else derived from the label.
  QString name;
};

struct PasswordFieldOptions {
  bool compact = false;
  std::optional<QString> formatKey;
  bool showLabel = true;
  QString name;
};

class AddItemScreenState final : public QObject, public AddItemSaveHost {
 public:
  explicit AddItemScreenState(AddItemScreen& screen);
  ~AddItemScreenState() override;

  void start();
  void bindLocale();

  // AddItemSaveHost
  bool isStillShown() const override;
  void showNotice(AddItemNotice notice) override;

  bool _hasUnsavedChanges() const;
  void _refreshUnsaved();
  QCoro::Task<> _onPopBlocked();
  void requestBack();
  // Closes the page with its route result.
  void close(bool saved);
  void placeSaveButton();
  // After a resize: a window that widened past the desktop shell's threshold takes the edit into the shell.
  void _followLayout();
  void _handOverToWideLayout();

  // --- Lifecycle, leave guard, save (add_item_screen.cpp) ---
  QCoro::Task<> _loadPayload(QString encryptedPayload);
  void _takeBaselineLater();
  void _onFormChanged();
  void _watchTextControllers();
  QCoro::Task<> _save();
  QCoro::Task<> _changeCategory();
  QCoro::Task<> _showIconPicker();
  void _keepOnScreen(QString secret, QString username, QString label, QString totpSeed, QString codeLabel);
  void _keepOnScreenFromTitleBar();
  void _requestRebuild();
  void _build();
  void _updateChrome();
  QWidget* _buildTitleBar();
  QWidget* _buildCategoryRow();

  // --- Field sections (add_item_field_sections.cpp) ---
  QList<QWidget*> _buildCredentialFields();
  QList<QWidget*> _buildCreditCardFields();
  QList<QWidget*> _buildIdentityFields();
  QList<QWidget*> _buildGenericFields(const CategoryPreset& preset);
  QWidget* _buildInputField(TextFieldModel& controller, const QString& label, InputFieldOptions options = {});
  QWidget* _fieldLabel(const QString& text);
  QWidget* _totpPreview(const QString& seed, const QString& label);
  // Plain rows copy their trimmed text; secrets (`verbatim`) go exactly as stored, spaces and all.
  QCoro::Task<> _copyFieldValue(QString text, QString label, bool verbatim = false);
  void _showCopied(const QString& label);
  // For a secret field's copy keys: the copied toast, once the clipboard service holds the copy.
  std::function<void()> _secretCopied(const QString& label);

  // --- Secret rows and advanced section (add_item_secret_rows.cpp) ---
  QWidget* _buildPasswordField(TextFieldModel& controller, const QString& label, bool withGenerator,
                               PasswordFieldOptions options = {});
  QWidget* _buildObscuredField(TextFieldModel& controller, const QString& label, const QString& key,
                               bool isMultiline = false, bool showHeaderLabel = true);
  QWidget* _buildAdvancedSection();
  // The copy and show-or-hide buttons a secret row ends with; the copy button is returned.
  QToolButton* _secretButtons(QHBoxLayout& line, const QString& name, TextFieldModel& controller, const QString& label,
                              bool hidden, std::function<void()> flipHidden);

  // --- Custom fields (add_item_custom_fields.cpp) ---
  QWidget* _buildCustomFieldsSection();
  QWidget* _buildCustomFieldRow(int i);
  QToolButton* _buildCustomFieldTypeMenu(AddItemCustomField& field, const QString& languageCode);
  QWidget* _maskedMultilineValue(AddItemCustomField& field, int i, bool notBlank);

  // --- Delete (add_item_delete.cpp) ---
  QCoro::Task<> _delete();

  // A frame around a control: rounded, on the card colour, with the danger border while `blocking`.
  QWidget* _framed(QWidget* content, bool blocking = false);
  // Reports focus changes of a formatted input to the form.
  void _watchFormatFocus(QWidget* input, const QString& key, TextFieldModel& controller);
  const AppLocalizations& l10n() const;
  DatabaseService& database() const;
  bool mounted() const { return _screen != nullptr && _alive; }

  QPointer<AddItemScreen> _screen;
  std::unique_ptr<AddItemForm> _form;
  // The format operations over the form; a child of this state.
  AddItemFormats* _formats = nullptr;
  SensitiveRevealHold _revealHold;
  bool _showCardNumber = false;
  std::optional<QString> _baseline;
  bool _unsaved = false;
  std::vector<QPointer<TextFieldModel>> _watchedControllers;
  bool _discardDialogOpen = false;
  // Whether the window was wide at the last resize; none before the first.
  std::optional<bool> _shownWide;
  bool _alive = true;
  bool _closing = false;
  // The widgets of one build; callbacks of an older build do nothing.
  int _generation = 0;
  bool _rebuildQueued = false;
  // A rebuild asked for while a mouse press is held (the press moved the focus) waits for its release, so the
  // widget pressed still stands when the release arrives.
  QObject* _pressWatch = nullptr;
  bool _pressHeld = false;
  bool _rebuildAfterRelease = false;
  void _rebuildNowOrAfterRelease();
  // Focus moved by a rebuild is no edit of the user's.
  bool _quietFocus = false;
  AddItemForm::Controllers _replacedControllers;

  QWidget* _titleBar = nullptr;
  QLabel* _titleLabel = nullptr;
  QToolButton* _keepOnScreenButton = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _body = nullptr;
  QPushButton* _saveButton = nullptr;
  // The tag picker lives across rebuilds: a tag made in its sheet while the page rebuilt still reaches the form.
  QPointer<QWidget> _tagPicker;
  // The control the next build gives the keyboard to, when the one that held it goes with that build (the delete
  // button of a removed row).
  QString _focusAfterRebuild;
};

// Draws a row's frame in the danger colour while its issue blocks saving.
void setFrameBlocking(QWidget* frame, bool blocking);
// The text a copy puts on the clipboard: card numbers and IBANs without their display grouping.
QString _copyTextFor(std::optional<FieldFormat> format, const QString& text, const QString& languageCode);
// "•••• " and the last four characters as a left-to-right run, or "••••" for four or fewer, spaces and dashes removed.
QString _maskedCardNumber(const QString& text);

}  // namespace kv
