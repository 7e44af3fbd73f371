/*
 * Turns a field's format into the way the editor shows and edits it. Free functions map an
 * optional format to direction, alignment, keyboard hints and formatters, and applyAddItemFormat
 * puts them on a line edit. AddItemFormats adds the parts that need the form or the replaceable
 * hooks, such as date picking and dial codes. The widgets built here share the caller's
 * TextFieldModel: user actions write to the model, and its textChanged signal leads back to their
 * refresh. Pickers are coroutines, so whatever follows a co_await first checks guarded pointers,
 * because page, control or model may be gone by then.
 */
#include "app/features/editor/add_item_formats.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "app/models/field_format/field_date.h"
#include "app/models/field_format/field_formatter.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/choice_box.h"
#include "app/ui/parts/field_input_binding.h"
#include "app/ui/parts/field_parts.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/text_field_model.h"

namespace kv {

namespace {

// The button shows only an icon, so the tooltip text also serves as its accessible name.
QToolButton* iconButton(QWidget* parent, const QString& glyph, const QString& tooltip, const QColor& color) {
  auto* button = new QToolButton(parent);
  button->setIcon(MaterialIcons::icon(glyph, 20, color));
  button->setIconSize(QSize(20, 20));
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// Accepts a null controller and counts it as empty. Whitespace is not a value either: a text of
// two spaces gives false.
bool hasText(const TextFieldModel* controller) {
  return controller && !controller->text().trimmed().isEmpty();
}

}  // namespace

// addItemTextAlign and addItemTextDirection both ask this function, so a field's alignment and
// direction follow the same set of formats.
bool _isLtrFormat(FieldFormat format) {
  // The structured kinds plus the addresses, numbers and seeds that are never written right to left.
  return FieldFormatter::isStructured(format) || format == FieldFormat::phone || format == FieldFormat::totp ||
         format == FieldFormat::email || format == FieldFormat::url;
}

std::vector<FieldInputFormatter> addItemInputFormatters(std::optional<FieldFormat> format,
                                                        const QString& languageCode) {
  if (!format || FieldInputFormatter::isPassThrough(*format)) return {};
  return {FieldInputFormatter(*format, languageCode)};
}

Qt::Alignment addItemTextAlign(std::optional<FieldFormat> format, Qt::LayoutDirection ambient) {
  if (format && _isLtrFormat(*format)) {
    // AlignAbsolute stops Qt from mirroring the chosen side by the widget's own direction, which
    // is left to right for these formats. A phone number in a right-to-left interface thus sits at
    // the right edge while its digits still run left to right.
    return Qt::AlignAbsolute | (ambient == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  }
  // Leading is the side where reading starts, so Qt mirrors it to the right in a right-to-left
  // widget.
  return Qt::AlignLeading;
}

std::optional<Qt::LayoutDirection> addItemTextDirection(std::optional<FieldFormat> format) {
  if (format && _isLtrFormat(*format)) return Qt::LeftToRight;
  return std::nullopt;
}

// The format decides where it implies a certain kind of input; otherwise the caller's fallback
// stands. That is how a caller's multiline keyboard survives for a format that falls under the
// default case.
AddItemKeyboard addItemKeyboard(std::optional<FieldFormat> format, AddItemKeyboard fallback) {
  if (!format) return fallback;
  switch (*format) {
    case FieldFormat::cardNumber:
    case FieldFormat::cvv:
    case FieldFormat::cardPin:
    case FieldFormat::pin:
    case FieldFormat::port:
    case FieldFormat::cardExpiry:
    case FieldFormat::date:
    case FieldFormat::expiryDate:
      return AddItemKeyboard::number;
    case FieldFormat::phone:
      return AddItemKeyboard::phone;
    case FieldFormat::email:
      return AddItemKeyboard::emailAddress;
    case FieldFormat::url:
      return AddItemKeyboard::url;
    // These values are codes rather than words, so they get the keyboard whose hints switch off
    // prediction and automatic capitals.
    case FieldFormat::iban:
    case FieldFormat::totp:
      return AddItemKeyboard::visiblePassword;
    default:
      return fallback;
  }
}

Qt::InputMethodHints inputMethodHintsFor(AddItemKeyboard keyboard) {
  switch (keyboard) {
    case AddItemKeyboard::text:
      return Qt::ImhNone;
    case AddItemKeyboard::multiline:
      return Qt::ImhMultiLine;
    case AddItemKeyboard::number:
      return Qt::ImhFormattedNumbersOnly;
    case AddItemKeyboard::phone:
      return Qt::ImhDialableCharactersOnly;
    case AddItemKeyboard::emailAddress:
      return Qt::ImhEmailCharactersOnly;
    case AddItemKeyboard::url:
      return Qt::ImhUrlCharactersOnly;
    case AddItemKeyboard::visiblePassword:
      // These three hints ask for a behaviour and forbid no characters, unlike the "Only" hints
      // above, so any text can still be entered.
      return Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin;
  }
  // Reached only by a value outside the enumerators, since each of them returns in the switch.
  return Qt::ImhNone;
}

FieldInputBinding* applyAddItemFormat(QLineEdit* edit, std::optional<FieldFormat> format,
                                      const QString& languageCode, AddItemKeyboard fallbackKeyboard,
                                      Qt::LayoutDirection ambient) {
  // Without a direction of its own the edit is left alone, so it goes on following its parent's
  // direction.
  if (const auto direction = addItemTextDirection(format)) edit->setLayoutDirection(*direction);
  edit->setAlignment(addItemTextAlign(format, ambient) | Qt::AlignVCenter);
  edit->setInputMethodHints(inputMethodHintsFor(addItemKeyboard(format, fallbackKeyboard)));
  // Alignment and hints are already set here, so a field without a format still gets its fallback
  // keyboard; only the live binding is left out.
  if (!format) return nullptr;
  return FieldInputBinding::attach(edit, *format, languageCode);
}

const std::array<FieldFormat, kFieldFormatCount>& fieldTypeMenuOrder() {
  // A std::array accepts too few initialisers and fills the rest with the zero enumerator, without
  // an error. A format added to the enum therefore has to be added to this list by hand, or the
  // menu would show a repeated entry in its place.
  static constexpr std::array<FieldFormat, kFieldFormatCount> kOrder = {
      FieldFormat::text,       FieldFormat::password, FieldFormat::multiline,    FieldFormat::email,
      FieldFormat::url,        FieldFormat::phone,    FieldFormat::number,       FieldFormat::cardNumber,
      FieldFormat::cardExpiry, FieldFormat::cvv,      FieldFormat::cardPin,      FieldFormat::pin,
      FieldFormat::iban,       FieldFormat::date,     FieldFormat::expiryDate,   FieldFormat::port,
      FieldFormat::totp,       FieldFormat::wifiSecurity, FieldFormat::country,
  };
  return kOrder;
}

QString customFieldHiddenLabel(const QWidget* context) { return catalogueOrEnglish(context).customFieldHidden(); }

// These texts are data, not labels: they go into the model and into the drop-down's item data, so
// they must stay the same in every language. Only the label of the "none" entry is translated, in
// FormatPickerControl::refresh.
QString wifiSecurityStoredText(WifiSecurity kind) {
  switch (kind) {
    case WifiSecurity::wpa3:
      return QStringLiteral("WPA3");
    case WifiSecurity::wpa2:
      return QStringLiteral("WPA2");
    case WifiSecurity::wep:
      return QStringLiteral("WEP");
    case WifiSecurity::none:
      return QStringLiteral("None");
  }
  return {};
}

// The lookup is case-sensitive and its keys are upper case, so callers convert first, as
// dialCodePrefix does. A code without an entry comes back unchanged: "DD" gives "DE", while "FR"
// stays "FR".
QString replaceWithdrawnRegion(const QString& regionCode) {
  static const QHash<QString, QString> successors = {
      {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
      {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
      {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
  };
  return successors.value(regionCode, regionCode);
}

std::optional<QString> systemRegionCode() {
  const QLocale system = QLocale::system();
  // There are two ways to have no region: the locale names no territory, or its territory has no
  // code. Both become nullopt, so callers need not test for an empty string as well.
  if (system.territory() == QLocale::AnyTerritory) return std::nullopt;
  const QString code = QLocale::territoryToCode(system.territory());
  if (code.isEmpty()) return std::nullopt;
  return code;
}

// --- AddItemFormats ---

AddItemFormats::AddItemFormats(AddItemForm& form, Hooks hooks, QObject* parent)
    : QObject(parent), _form(form), _hooks(std::move(hooks)) {
  // Missing hooks are filled in here, so the methods below call them without a test.
  // copyFieldValue gets no default on purpose of meaning: FormatPickerControl reads its absence as
  // "offer no copy button".
  if (!_hooks.pickCountry) _hooks.pickCountry = showCountryPickerSheet;
  if (!_hooks.pickDate) _hooks.pickDate = showFieldDatePicker;
  if (!_hooks.regionCode) _hooks.regionCode = systemRegionCode;
}

// Read from the form at each call instead of being kept, so a change of the form's language takes
// effect at the next use.
QString AddItemFormats::lang() const { return _form.languageCode; }

// This and the next two methods only forward: the form holds the state about touched and focused
// fields, and this class keeps no second copy of it.
std::optional<FieldFormat> AddItemFormats::formatForKey(const QString& key) const { return _form.formatForKey(key); }

std::optional<FieldIssue> AddItemFormats::visibleIssue(const QString& key, FieldFormat format,
                                                       const TextFieldModel& controller) const {
  return _form.visibleIssue(key, format, controller);
}

void AddItemFormats::onFormatFocusChange(const QString& key, const TextFieldModel& controller, bool hasFocus) {
  _form.onFormatFocusChange(key, controller, hasFocus);
}

std::vector<FieldInputFormatter> AddItemFormats::formatInputFormatters(std::optional<FieldFormat> format) const {
  return addItemInputFormatters(format, lang());
}

Qt::Alignment AddItemFormats::formatTextAlign(std::optional<FieldFormat> format, Qt::LayoutDirection ambient) const {
  return addItemTextAlign(format, ambient);
}

QWidget* AddItemFormats::buildPickerControl(TextFieldModel& controller, FieldFormat format, const QString& label,
                                            std::function<void()> onChanged, bool allowCopy, bool framed,
                                            QWidget* parent) {
  // The control's constructor treats any format other than wifiSecurity as a country, so other
  // formats have to be turned away here.
  if (format != FieldFormat::wifiSecurity && format != FieldFormat::country) return nullptr;
  return new FormatPickerControl(*this, controller, format, label, std::move(onChanged), allowCopy, framed,
                                 parent);
}

QList<QWidget*> AddItemFormats::formatSuffixWidgets(const QString& key, FieldFormat format,
                                                    TextFieldModel& controller, bool obscured, QWidget* parent) {
  if (format == FieldFormat::cardNumber) {
    // The brand is worked out from the number's digits, so a badge beside a masked field would
    // give part of the hidden value away.
    if (obscured) return {};
    return {new CardBrandSuffix(controller, parent)};
  }
  if (format != FieldFormat::date && format != FieldFormat::expiryDate) return {};
  const auto palette = KvThemeBuildContext::kv(parent);
  auto* button = iconButton(parent, QStringLiteral("calendar_today"), catalogueOrEnglish(parent).fieldFmtPickDate(),
                            palette.textSecondary());
  button->setObjectName(QStringLiteral("pick-date-") + key);
  // The button may outlive the model, so the click handler holds a guarded pointer rather than the
  // reference.
  QPointer<TextFieldModel> model(&controller);
  // With this object as the receiver, the connection ends when it is destroyed, so the captured
  // pointer is not used after that. The returned task is dropped; QCoro tasks start at once and
  // run on without being awaited.
  connect(button, &QToolButton::clicked, this, [this, key, model, button] {
    if (model) pickDateInto(key, *model, button);
  });
  return {button};
}

// The key is taken by value because the coroutine frame then owns it for the whole wait. The
// controller comes as a reference, which cannot tell whether its object still exists, so a guarded
// pointer takes over after the wait.
QCoro::Task<> AddItemFormats::pickDateInto(QString key, TextFieldModel& controller, QWidget* context) {
  QPointer<AddItemFormats> self(this);
  QPointer<TextFieldModel> model(&controller);
  // Fixed before the wait and used both to read the old text and to write the new one, so the two
  // agree even if the language changes while the picker is open.
  const DateStyle style = DateStyle::forLanguage(lang());
  std::optional<QDate> initial = FieldDate::parseInput(controller.text(), style);
  // Second attempt, for a text that does not fit the language's own style. If this fails too, the
  // picker is asked without a starting date.
  if (!initial) initial = FieldDate::parseUnambiguous(controller.text());
  // Copying the hook into the coroutine frame keeps the callable alive while it is awaited, even
  // if this object and its hooks are destroyed meanwhile.
  const PickDate pick = _hooks.pickDate;
  const std::optional<QDate> picked = co_await pick(context, initial);
  // The field's model outlives a rebuild of the page; the button that opened the picker may not.
  if (!picked || !self || !model || _form.isDisposed) co_return;
  const QString text = FieldDate::format(*picked, style);
  // Picking the date already shown changes nothing, so the field is not marked as touched and the
  // form is not told of a change.
  if (text == model->text()) co_return;
  model->setText(text);
  // An empty selection at the end places the caret after the last character: start and end are
  // both 10 for a ten-character date.
  model->setSelection(static_cast<int>(text.size()), static_cast<int>(text.size()));
  // Marked before changed() is called, so whatever reacts to the change already finds the key
  // among the touched ones.
  _form.formatTouched.insert(key);
  _form.changed();
}

std::optional<QString> AddItemFormats::dialCodePrefix(const QString& key, FieldFormat format,
                                                      const TextFieldModel& controller) const {
  if (format != FieldFormat::phone) return std::nullopt;
  // An offer is made only for the focused field while its text is completely empty. The text is
  // not trimmed, so a single space already withdraws it.
  if (_form.focusedFormatKey != key || !controller.text().isEmpty()) return std::nullopt;
  std::optional<QString> region = _hooks.regionCode();
  // Upper case comes first because the successor table matches exactly: "yd" becomes "YD" and then
  // "YE".
  if (region) region = replaceWithdrawnRegion(region->toUpper());
  // The view only points into region, which must therefore stay alive and unchanged until the call
  // below returns. Without a region the view stays empty, and the prefix is chosen with the
  // language alone.
  std::optional<QStringView> view;
  if (region && !region->isEmpty()) view = QStringView(*region);
  return Countries::suggestedDialPrefix(lang(), view);
}

QWidget* AddItemFormats::dialCodeSuggestion(const QString& key, FieldFormat format, TextFieldModel& controller,
                                            QWidget* parent) {
  if (format != FieldFormat::phone) return nullptr;
  auto* button = new QPushButton(parent);
  button->setObjectName(QStringLiteral("dial-code-") + key);
  // A click must not take the focus from the phone field: dialCodePrefix gives a prefix only for
  // the focused key, so losing the focus could hide the button before the click arrives.
  button->setFocusPolicy(Qt::NoFocus);
  button->setFlat(true);
  button->setMinimumSize(44, 44);
  button->setCursor(Qt::PointingHandCursor);
  const auto palette = KvThemeBuildContext::kv(parent);
  button->setIcon(MaterialIcons::icon(u"add", 18, palette.actionText()));
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; padding: 0 8px; }")
                            .arg(palette.actionText().name(QColor::HexArgb)));
  QPointer<TextFieldModel> model(&controller);
  QPointer<AddItemFormats> self(this);
  // Recomputes the offer and applies it to the button. The prefix is also kept as a property, so a
  // click inserts exactly the prefix on display instead of working it out again. Without an offer
  // the old caption stays, which does no harm on a hidden button.
  auto refresh = [self, key, format, model, button] {
    const auto prefix = self && model ? self->dialCodePrefix(key, format, *model) : std::nullopt;
    if (prefix) button->setText(catalogueOrEnglish(button).fieldUiAddDialCode(*prefix));
    button->setProperty("dialPrefix", prefix ? QVariant(*prefix) : QVariant());
    button->setVisible(prefix.has_value());
  };
  // The offer depends on the form's state as well as on the text, so both signals have to lead to
  // a refresh. The button is the receiver, which ends both connections when it goes.
  connect(&_form, &AddItemForm::updated, button, refresh);
  connect(&controller, &TextFieldModel::textChanged, button, refresh);
  connect(button, &QPushButton::clicked, button, [model, button] {
    const QVariant prefix = button->property("dialPrefix");
    // An invalid property means that there is no offer at the moment, so there is nothing to
    // insert.
    if (!model || !prefix.isValid()) return;
    // The space separates the prefix from the number typed next. A prefix of three characters
    // gives a text of four, with the caret at 4.
    const QString text = prefix.toString() + u' ';
    model->setText(text);
    model->setSelection(static_cast<int>(text.size()), static_cast<int>(text.size()));
  });
  // Sets the first state directly, since neither signal need come before the button is seen.
  refresh();
  return button;
}

// --- FormatPickerControl ---

FormatPickerControl::FormatPickerControl(AddItemFormats& formats, TextFieldModel& controller, FieldFormat format,
                                         QString label, std::function<void()> onChanged, bool allowCopy,
                                         bool framed, QWidget* parent)
    : QWidget(parent),
      _formats(&formats),
      _controller(&controller),
      _format(format),
      _label(std::move(label)),
      _onChanged(std::move(onChanged)),
      _allowCopy(allowCopy && static_cast<bool>(formats.hooks().copyFieldValue)),
      _framed(framed) {
  const auto& l10n = catalogueOrEnglish(this);
  const auto palette = KvThemeBuildContext::kv(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(framed ? QMargins(12, 0, 4, 0) : QMargins());
  row->setSpacing(2);
  // Exactly one of the two branches runs, so either _combo or _countryButton stays null. The other
  // methods test these pointers, not the format, to tell which kind of control they are in.
  if (format == FieldFormat::wifiSecurity) {
    _combo = new KvChoiceBox(this);
    _combo->setObjectName(QStringLiteral("format-picker-wifi"));
    _combo->setPlaceholderText(l10n.fieldUiNotSelected());
    _combo->setFrame(false);
    _combo->setMinimumHeight(44);
    _combo->setAccessibleName(_label);
    // activated is emitted for a choice by the user and not for index changes made in code, so the
    // refilling in refresh cannot come back here as a choice.
    connect(_combo, &QComboBox::activated, this, &FormatPickerControl::chooseEntry);
    row->addWidget(_combo, 1);
  } else {
    _countryButton = new QPushButton(this);
    _countryButton->setObjectName(QStringLiteral("format-picker-country"));
    _countryButton->setFlat(true);
    AppTheme::setTextRole(_countryButton, KvTextRole::primary);
    _countryButton->setMinimumHeight(48);
    _countryButton->setCursor(Qt::PointingHandCursor);
    // Pins the button to the direction the control has now; a widget with an explicit direction no
    // longer takes over its parent's.
    _countryButton->setLayoutDirection(layoutDirection());
    connect(_countryButton, &QPushButton::clicked, this, [this] { pickCountry(); });
    row->addWidget(_countryButton, 1);
    _clearButton = iconButton(this, QStringLiteral("clear"), l10n.fieldUiClearValue(), palette.textSecondary());
    _clearButton->setObjectName(QStringLiteral("format-picker-clear"));
    connect(_clearButton, &QToolButton::clicked, this, &FormatPickerControl::clearValue);
    row->addWidget(_clearButton);
  }
  _copyButton = iconButton(this, QStringLiteral("content_copy"), l10n.copy(), palette.textSecondary());
  _copyButton->setObjectName(QStringLiteral("format-picker-copy"));
  connect(_copyButton, &QToolButton::clicked, this, &FormatPickerControl::copyValue);
  row->addWidget(_copyButton);
  // The single way back from model to view: the control's own changes and those made elsewhere
  // both arrive through this signal.
  connect(&controller, &TextFieldModel::textChanged, this, &FormatPickerControl::refresh);
  refresh();
}

bool FormatPickerControl::hasValue() const { return hasText(_controller); }

QStringList FormatPickerControl::entryValues() const {
  QStringList values;
  if (!_combo) return values;
  // Reads the item data and not the labels, so the last standard entry gives "None" in any
  // language.
  for (int i = 0; i < _combo->count(); ++i) values << _combo->itemData(i).toString();
  return values;
}

std::optional<QString> FormatPickerControl::selectedValue() const {
  if (!_combo || _combo->currentIndex() < 0) return std::nullopt;
  return _combo->currentData().toString();
}

QString FormatPickerControl::shownText() const { return _countryButton ? _countryButton->text() : QString(); }

// Rebuilds the whole view from the model's text and never writes to the model, so it can run at
// any time and any number of times.
void FormatPickerControl::refresh() {
  if (!_controller || !_formats) return;
  const auto& l10n = catalogueOrEnglish(this);
  const QString text = _controller->text();
  const bool value = hasValue();
  if (_combo) {
    std::optional<QString> selected;
    // A recognised text selects its standard entry whatever its spelling, while the model keeps
    // the spelling as it is.
    if (const auto kind = recognizeWifiSecurity(text)) {
      selected = wifiSecurityStoredText(*kind);
    } else if (value) {
      selected = text;
    }
    // Clearing and refilling moves the current index about; blocked signals keep these passing
    // states from the drop-down's listeners.
    const QSignalBlocker block(_combo);
    _combo->clear();
    for (const WifiSecurity kind : {WifiSecurity::wpa3, WifiSecurity::wpa2, WifiSecurity::wep, WifiSecurity::none}) {
      const QString stored = wifiSecurityStoredText(kind);
      _combo->addItem(kind == WifiSecurity::none ? l10n.fieldFmtWifiSecurityNone() : stored, stored);
    }
    // A foreign value stays visible and selected rather than being dropped.
    if (value && !recognizeWifiSecurity(text)) _combo->addItem(text, text);
    // The four kinds take positions 0 to 3, so "WEP" is found at 2 and a foreign text at 4. With
    // no value the index is -1, which shows the placeholder.
    _combo->setCurrentIndex(selected ? _combo->findData(*selected) : -1);
  } else {
    const auto palette = KvThemeBuildContext::kv(this);
    const QString shown = value ? Countries::displayName(text, _formats->lang()) : l10n.fieldUiNotSelected();
    _countryButton->setText(shown);
    _countryButton->setIcon(MaterialIcons::icon(u"unfold_more", 18, palette.textSecondary()));
    _countryButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; color: %1; }")
                                      .arg((value ? palette.textPrimary() : palette.textSecondary())
                                               .name(QColor::HexArgb)));
    // The visible text is only the country, so the accessible name puts the field's label in front
    // of it.
    _countryButton->setAccessibleName(_label + QStringLiteral(": ") + shown);
    _clearButton->setVisible(value);
  }
  _copyButton->setVisible(_allowCopy && value);
}

void FormatPickerControl::chooseEntry(int index) {
  // This method is public and takes any position, so values out of range are ignored.
  if (!_combo || !_controller || index < 0 || index >= _combo->count()) return;
  const QString chosen = _combo->itemData(index).toString();
  // The value the text holds now: the drop-down has already moved to the chosen entry when it reports it.
  const QString text = _controller->text();
  std::optional<QString> current;
  if (const auto kind = recognizeWifiSecurity(text)) {
    current = wifiSecurityStoredText(*kind);
  } else if (hasValue()) {
    current = text;
  }
  // Choosing the entry that already matches leaves the text as it was spelled and reports no
  // change. Only the view is refreshed, to bring the drop-down back in line with the model.
  if (current && *current == chosen) {
    refresh();
    return;
  }
  _controller->setText(chosen);
  _controller->setSelection(-1, -1);
  // Kept as the last step because the callback is meant to rebuild the page, so nothing after it
  // should rely on this control.
  if (_onChanged) _onChanged();
}

QCoro::Task<> FormatPickerControl::pickCountry() {
  // Without a country button this is the Wi-Fi variant, for which the call does nothing.
  if (!_countryButton || !_controller || !_formats) co_return;
  QPointer<FormatPickerControl> self(this);
  // Copied into the coroutine frame so that the callable outlives this control and its
  // AddItemFormats during the wait.
  const AddItemFormats::PickCountry pick = _formats->hooks().pickCountry;
  const CountryRecord* picked = co_await pick(this, Countries::recognize(_controller->text()));
  // A null record means that nothing was picked. The local self has to be tested before the
  // members, because they may be read only while the control still exists.
  if (!picked || !self || !_controller || !_formats) co_return;
  // The same country spelled differently is left as the user wrote it.
  const CountryRecord* current = Countries::recognize(_controller->text());
  // Codes are compared, not names. The text was recognised again after the wait, so an edit made
  // while the sheet was open is taken into account.
  if (current && current->code == picked->code) co_return;
  // What is stored is the country's name in the form's language, not its code.
  _controller->setText(picked->nameIn(_formats->lang()));
  _controller->setSelection(-1, -1);
  if (_onChanged) _onChanged();
}

void FormatPickerControl::clearValue() {
  if (!_controller) return;
  _controller->clear();
  if (_onChanged) _onChanged();
}

void FormatPickerControl::copyValue() {
  if (!_controller || !_formats || !hasValue()) return;
  const auto& copy = _formats->hooks().copyFieldValue;
  if (!copy) return;
  // For a country the copy is the name in the form's language, as the button shows it, even if the
  // model holds another spelling. A Wi-Fi value is copied as stored.
  const QString text = _format == FieldFormat::country ? Countries::displayName(_controller->text(), _formats->lang())
                                                       : _controller->text();
  copy(text, _label);
}

void FormatPickerControl::paintEvent(QPaintEvent*) {
  // An unframed control paints nothing itself, so the surface around it shows through.
  if (!_framed) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto palette = KvThemeBuildContext::kv(this);
  KvBoxDecoration box{palette.surface(), 12};
  box.borderColor = palette.separator();
  box.borderWidth = 0.5;
  box.paint(painter, QRectF(rect()));
}

// --- CardBrandSuffix ---

CardBrandSuffix::CardBrandSuffix(TextFieldModel& controller, QWidget* parent)
    : QWidget(parent), _controller(&controller), _brand(CardNumber::brandOf(controller.text())) {
  setObjectName(QStringLiteral("card-brand-suffix"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  _badge = new CardBrandBadge(_brand, this);
  row->addWidget(_badge);
  connect(&controller, &TextFieldModel::textChanged, this, &CardBrandSuffix::refresh);
}

void CardBrandSuffix::refresh() {
  if (!_controller) return;
  const CardBrand brand = CardNumber::brandOf(_controller->text());
  // Most keystrokes leave the brand as it was, so the existing badge is kept and the layout is not
  // disturbed.
  if (brand == _brand) return;
  _brand = brand;
  auto* old = _badge;
  _badge = new CardBrandBadge(brand, this);
  layout()->replaceWidget(old, _badge);
  // The old badge has left the layout but is still a child of this widget, so it has to be deleted
  // explicitly; deleteLater puts that off until control returns to the event loop.
  old->deleteLater();
}

}  // namespace kv
