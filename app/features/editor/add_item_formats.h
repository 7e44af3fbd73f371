#pragma once

// What a typed format changes in the editor's controls: keyboard, text direction and alignment, live input
// formatting, the picker that replaces the text field for Wi-Fi security and country, the card-brand badge and
// date button after a field, the date picker flow and the dial-code suggestion under an empty phone field.
// The free functions take everything as arguments, so the desktop pane's inline editor uses them as well;
// AddItemFormats binds the rest to one editor's form.

#include <QDate>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "app/models/field_format/card_number.h"
#include "app/models/field_format/countries.h"
#include "app/models/field_format/field_input_formatter.h"
#include "app/models/field_format/field_validation.h"
#include "app/models/field_format.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kv {

class AddItemForm;
class CardBrandBadge;
class FieldInputBinding;
class TextFieldModel;

// The keyboard a text field asks for.
enum class AddItemKeyboard { text, multiline, number, phone, emailAddress, url, visiblePassword };

// Formats written left to right whatever the interface direction: card number, expiry, CVV, PINs, IBAN,
// dates, port, phone, one-time-code seed, e-mail and URL.
bool _isLtrFormat(FieldFormat format);
// None without a format and for pass-through formats; otherwise exactly one formatter.
std::vector<FieldInputFormatter> addItemInputFormatters(std::optional<FieldFormat> format,
                                                        const QString& languageCode);
// Left-to-right formats: right aligned in a right-to-left interface, else left; all others: the start.
Qt::Alignment addItemTextAlign(std::optional<FieldFormat> format, Qt::LayoutDirection ambient);
// Left to right for a left-to-right format; none (inherit the interface's direction) otherwise.
std::optional<Qt::LayoutDirection> addItemTextDirection(std::optional<FieldFormat> format);
AddItemKeyboard addItemKeyboard(std::optional<FieldFormat> format, AddItemKeyboard fallback);
// The input-method hints of a keyboard.
Qt::InputMethodHints inputMethodHintsFor(AddItemKeyboard keyboard);
// Applies all of the above to a line edit: the formatter binding (owned by the edit; null when none),
// alignment, direction and hints. `ambient` is the interface's direction.
FieldInputBinding* applyAddItemFormat(QLineEdit* edit, std::optional<FieldFormat> format,
                                      const QString& languageCode, AddItemKeyboard fallbackKeyboard,
                                      Qt::LayoutDirection ambient);
// The formats in the order a custom field's type menu lists them.
const std::array<FieldFormat, kFieldFormatCount>& fieldTypeMenuOrder();
// "Hidden field": the hidden-value choice of a custom field's type menu.
QString customFieldHiddenLabel(const QWidget* context);

// The text a Wi-Fi security kind is stored as: "WPA3", "WPA2", "WEP", "None".
QString wifiSecurityStoredText(WifiSecurity kind);
// A region code with a withdrawn code replaced by its successor ("YD" → "YE", "ZR" → "CD", …).
QString replaceWithdrawnRegion(const QString& regionCode);
// The region of the operating system's locale (not the app's language); none when it has none.
std::optional<QString> systemRegionCode();

// One editor's format operations over its form. Owned by the screen (a QObject child), so asynchronous
// pickers apply their results only while it exists.
class AddItemFormats final : public QObject {
  Q_OBJECT

 public:
  using CopyFieldValue = std::function<void(const QString& text, const QString& label)>;
  using PickCountry = std::function<QCoro::Task<const CountryRecord*>(QWidget* context, const CountryRecord*)>;
  using PickDate = std::function<QCoro::Task<std::optional<QDate>>(QWidget* context, std::optional<QDate>)>;
  using RegionCode = std::function<std::optional<QString>()>;

  // The defaults: the shared country sheet, the shared date picker and the system region. `copyFieldValue`
  // is the editor's copy with toast; without it copy buttons are not offered.
  struct Hooks {
    CopyFieldValue copyFieldValue;
    PickCountry pickCountry;
    PickDate pickDate;
    RegionCode regionCode;
  };

  AddItemFormats(AddItemForm& form, Hooks hooks, QObject* parent = nullptr);

  AddItemForm& form() const { return _form; }
  // The form's language code.
  QString lang() const;
  std::optional<FieldFormat> formatForKey(const QString& key) const;
  std::optional<FieldIssue> visibleIssue(const QString& key, FieldFormat format,
                                         const TextFieldModel& controller) const;
  void onFormatFocusChange(const QString& key, const TextFieldModel& controller, bool hasFocus);
  std::vector<FieldInputFormatter> formatInputFormatters(std::optional<FieldFormat> format) const;
  Qt::Alignment formatTextAlign(std::optional<FieldFormat> format, Qt::LayoutDirection ambient) const;

  // The control of the formats wifiSecurity and country; null for any other format. `onChanged` runs after
  // every change the control makes (the caller marks the key touched and rebuilds).
  QWidget* buildPickerControl(TextFieldModel& controller, FieldFormat format, const QString& label,
                              std::function<void()> onChanged, bool allowCopy = true, bool framed = true,
                              QWidget* parent = nullptr);
  // Trailing parts: the card-brand badge (not while obscured), the date button of date and expiry-date fields.
  QList<QWidget*> formatSuffixWidgets(const QString& key, FieldFormat format, TextFieldModel& controller,
                                      bool obscured = false, QWidget* parent = nullptr);
  // Asks for a date and writes it into the field, marking the key touched; nothing when cancelled or gone.
  QCoro::Task<> pickDateInto(QString key, TextFieldModel& controller, QWidget* context);
  // The dial prefix to offer under the field right now, or none.
  std::optional<QString> dialCodePrefix(const QString& key, FieldFormat format,
                                        const TextFieldModel& controller) const;
  // The suggestion button under a phone field, shown only while dialCodePrefix gives one; null for any
  // other format.
  QWidget* dialCodeSuggestion(const QString& key, FieldFormat format, TextFieldModel& controller,
                              QWidget* parent = nullptr);

  const Hooks& hooks() const { return _hooks; }

 private:
  AddItemForm& _form;
  Hooks _hooks;
};

// The Wi-Fi security or country control; follows every change of its text model.
class FormatPickerControl final : public QWidget {
  Q_OBJECT

 public:
  FormatPickerControl(AddItemFormats& formats, TextFieldModel& controller, FieldFormat format, QString label,
                      std::function<void()> onChanged, bool allowCopy, bool framed, QWidget* parent = nullptr);

  FieldFormat format() const { return _format; }
  // Wi-Fi security only.
  QComboBox* comboBox() const { return _combo; }
  // Country only: the button that opens the country sheet, and its clear button (hidden without a value).
  QPushButton* countryButton() const { return _countryButton; }
  QToolButton* clearButton() const { return _clearButton; }
  // Shown while copying is allowed and the field has a value.
  QToolButton* copyButton() const { return _copyButton; }
  // Wi-Fi security: the value of each entry and of the selected one (none when nothing is selected).
  QStringList entryValues() const;
  std::optional<QString> selectedValue() const;
  // The text the country button shows.
  QString shownText() const;

  // As a tap would: choose a Wi-Fi entry by position, open the country sheet, clear, copy.
  void chooseEntry(int index);
  QCoro::Task<> pickCountry();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void clearValue();
  void copyValue();
  bool hasValue() const;

  QPointer<AddItemFormats> _formats;
  QPointer<TextFieldModel> _controller;
  FieldFormat _format;
  QString _label;
  std::function<void()> _onChanged;
  bool _allowCopy;
  bool _framed;
  QComboBox* _combo = nullptr;
  QPushButton* _countryButton = nullptr;
  QToolButton* _clearButton = nullptr;
  QToolButton* _copyButton = nullptr;
};

// The card-brand badge after a card number, following the typed digits.
class CardBrandSuffix final : public QWidget {
  Q_OBJECT

 public:
  CardBrandSuffix(TextFieldModel& controller, QWidget* parent = nullptr);
  CardBrand brand() const { return _brand; }

 private:
  void refresh();

  QPointer<TextFieldModel> _controller;
  CardBrand _brand;
  CardBrandBadge* _badge = nullptr;
};

}  // namespace kv
