// The custom fields of the item editor: free rows the user adds, names, types, hides and removes.

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

#include "app/ui/parts/primary_selection_guard.h"
#include "app/ui/theme/app_theme.h"
#include "app/models/field_format/field_formatter.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/field_parts.h"
#include "app/ui/parts/notice_parts.h"
#include "app/features/editor/add_item_formats.h"
#include "app/features/editor/add_item_screen.h"
#include "app/features/editor/add_item_screen_state.h"
#include "app/features/editor/secret_clipboard.h"
#include "app/features/editor/text_model_binding.h"
#include "app/l10n/app_localizations.h"
#include "platform/ui/tab_order.h"

namespace kv {

namespace {

// Builds the user's own field rows from _form->customFields and carries edits back into those
// fields. _buildCustomFieldsSection() makes one framed row per field, and each row takes its type
// menu, its value control and its buttons from the field's state at that moment. Typed text
// reaches the field's models through bindTextModel(); adding, removing, retyping, hiding and
// revealing change the field and then call _onFormChanged(). Each handler that changes the form
// captures _generation when it is built and does nothing once that number has moved on.
bool isPlain(FieldFormat format) {
  // These four take no format rule: they get no issue line, and applyAddItemFormat() receives
  // nullopt for them. A format left out here counts as formatted, so its input also loses
  // predictive text.
  return format == FieldFormat::text || format == FieldFormat::multiline || format == FieldFormat::password ||
         format == FieldFormat::number;
}

QFont secretFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(17);
  return font;
}

}  // namespace

// The heading and the rows appear only when there are fields, while the add button is there in
// both cases, so an empty list still offers a way to start one.
QWidget* AddItemScreenState::_buildCustomFieldsSection() {
  const AppLocalizations& catalogue = l10n();
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("add_item_custom_fields"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  if (!_form->customFields.empty()) {
    auto* heading = new QLabel(catalogue.addItemCustomFields());
    heading->setObjectName(QStringLiteral("custom_fields_heading"));
    column->addWidget(heading);
    // The index goes into the row's object names, its focus key and its remove and reveal
    // handlers. Adding or removing a field must therefore lead to a new build, or the later rows
    // would act on the wrong field.
    for (int i = 0; i < static_cast<int>(_form->customFields.size()); ++i) column->addWidget(_buildCustomFieldRow(i));
  }
  auto* add = new QPushButton(MaterialIcons::icon(u"add", 20, KvThemeBuildContext::kv(_screen).accent()),
                              catalogue.addItemAddField());
  add->setObjectName(QStringLiteral("custom_field_add"));
  AppTheme::setButtonKind(add, KvButtonKind::tonal);
  add->setMinimumHeight(44);
  QObject::connect(add, &QPushButton::clicked, this, [this, generation = _generation] {
    if (generation != _generation || !mounted()) return;
    _form->customFields.push_back(std::make_unique<AddItemCustomField>());
    _onFormChanged();
  });
  column->addWidget(add);
  return section;
}

// Assembles a row from top to bottom: name, type and delete, then a divider, the value control
// with its buttons, an optional dial code suggestion and the issue line. The Wi-Fi security and
// country formats leave early with a picker in place of all that follows the divider.
QWidget* AddItemScreenState::_buildCustomFieldRow(int i) {
  const AppLocalizations& catalogue = l10n();
  const KvSemanticColors colors = KvThemeBuildContext::kv(_screen);
  // The list holds unique_ptrs, so a field keeps its address while the list grows or shifts. The
  // raw field pointers captured further down count on that; storing the fields by value would
  // break them.
  AddItemCustomField& field = *_form->customFields[static_cast<std::size_t>(i)];
  const QString lang = _form->languageCode;
  const QString index = QString::number(i);
  const QString focusKey = QStringLiteral("custom#") + index;

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("custom-row-") + index);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);

  // Name, type and delete.
  auto* top = new QWidget;
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(0, 0, 0, 0);
  auto* name = new QLineEdit;
  name->setObjectName(QStringLiteral("custom-name-") + index);
  name->setFrame(false);
  name->setPlaceholderText(catalogue.addItemCustomFieldNameHint());
  bindTextModel(name, field.labelController.get());
  topRow->addWidget(name, 1);
  QToolButton* typeButton = _buildCustomFieldTypeMenu(field, lang);
  topRow->addWidget(typeButton);
  auto* remove = new QToolButton;
  remove->setObjectName(QStringLiteral("custom-delete-") + index);
  remove->setAutoRaise(true);
  remove->setIcon(MaterialIcons::icon(u"delete_outline", 20, colors.danger()));
  remove->setToolTip(catalogue.delete_());
  QObject::connect(remove, &QToolButton::clicked, this, [this, i, remove, generation = _generation] {
    if (generation != _generation || !mounted() || i >= static_cast<int>(_form->customFields.size())) return;
    // Moved out before the erase, because erasing the entry would otherwise destroy the field
    // together with its two models, which the row's widgets are still bound to.
    auto taken = std::move(_form->customFields[static_cast<std::size_t>(i)]);
    _form->customFields.erase(_form->customFields.begin() + i);
    // The keyboard goes on at the row that takes this one's place, else the one before, else the add button.
    if (remove->hasFocus()) {
      const int left = static_cast<int>(_form->customFields.size());
      // With rows 0, 1 and 2, deleting row 1 leaves 2 and focuses custom-name-1, the former row 2.
      // Deleting row 2 gives min(2, 1) = 1, the row before it. Deleting a lone row leaves 0 and
      // goes to the add button. The names are those of the next build, so they must match the ones
      // set above.
      _focusAfterRebuild = left == 0 ? QStringLiteral("custom_field_add")
                                     : QStringLiteral("custom-name-") + QString::number(std::min(i, left - 1));
    }
    // The row's widgets go with this build; its models after it.
    _replacedControllers.push_back(std::move(taken->labelController));
    _replacedControllers.push_back(std::move(taken->valueController));
    _onFormChanged();
  });
  topRow->addWidget(remove);
  column->addWidget(top);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);

  TextFieldModel& value = *field.valueController;
  // Button handlers may run after the model is gone; the QPointer turns null then, and they test
  // it before reading the text.
  QPointer<TextFieldModel> model(&value);
  const FieldFormat format = field.format;
  // Read once per build and captured by value, so the accessible names and the copy notice keep
  // this name until the next build, even while the user types another one. A name of spaces only
  // counts as empty.
  const QString displayName = field.labelController->text().trimmed().isEmpty()
                                  ? catalogue.addItemCustomFields()
                                  : field.labelController->text().trimmed();
  const bool notBlank = !value.text().trimmed().isEmpty();
  // A line edit has no way to show line breaks, so a value that holds one gets the tall editor
  // whatever its format: a text field with "a\nb" is treated as multiline. This is decided per
  // build, not while typing.
  const bool multiline = format == FieldFormat::multiline || value.text().contains(u'\n');
  // Being hidden and being shown for now are two separate flags. Revealing a field sets only the
  // second, so the field still counts as hidden for the clipboard and the input hints.
  const bool masked = field.isObscured && !field.revealed;

  QWidget* frame = _framed(content);
  if (format == FieldFormat::wifiSecurity || format == FieldFormat::country) {
    // Unlike displayName, this falls back to the name of the format, so a picker without a label
    // still says what is being picked.
    const QString pickerLabel = field.labelController->text().trimmed().isEmpty()
                                    ? FieldFormatL10n::fieldFormatName(catalogue, format)
                                    : field.labelController->text().trimmed();
    AddItemCustomField* changedField = &field;
    QWidget* picker = _formats->buildPickerControl(
        value, format, pickerLabel,
        [this, changedField, generation = _generation] {
          if (generation != _generation || !mounted()) return;
          // A picker has no focus watcher here, so no later moment of leaving the field would set
          // this. A choice counts as finished at once.
          changedField->touched = true;
          _requestRebuild();
        },
        true, false);
    picker->setObjectName(QStringLiteral("custom-value-") + index);
    column->addWidget(picker);
    // Reading order: the name, the value, then the row's buttons.
    ui::orderTabStopsAround(content, {name}, {typeButton, remove});
    return frame;
  }

  auto* valueBox = new QWidget;
  auto* valueRow = new QHBoxLayout(valueBox);
  valueRow->setContentsMargins(0, 0, 0, 0);
  QWidget* input = nullptr;
  // QPlainTextEdit has no echo mode, so a hidden multiline value is not put into an editor at all;
  // a button stands in for it until it is revealed.
  if (masked && multiline) {
    input = _maskedMultilineValue(field, i, notBlank);
  } else if (multiline && !masked) {
    auto* multi = new QPlainTextEdit;
    multi->setObjectName(QStringLiteral("custom-value-") + index);
    multi->setFrameShape(QFrame::NoFrame);
    // Room for four lines plus 12 pixels: with a line spacing of 18 that is 18 * 4 + 12 = 84. The
    // height is fixed, so longer text scrolls instead of stretching the row.
    multi->setFixedHeight(multi->fontMetrics().lineSpacing() * 4 + 12);
    multi->setPlaceholderText(FieldFormatL10n::fieldFormatHint(catalogue, format)
                                  .value_or(catalogue.addItemCustomFieldValueHint()));
    bindTextModel(multi, &value);
    input = multi;
  } else {
    auto* edit = new QLineEdit;
    edit->setObjectName(QStringLiteral("custom-value-") + index);
    edit->setFrame(false);
    edit->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    if (masked) edit->setFont(secretFont());
    const std::optional<FieldFormat> formatted = isPlain(format) ? std::nullopt : std::optional<FieldFormat>(format);
    applyAddItemFormat(edit, formatted, lang, AddItemKeyboard::text, _screen->layoutDirection());
    // Starts from the hints already on the edit after applyAddItemFormat() and only adds to them.
    // Setting a fresh value here would drop what that call may have chosen.
    Qt::InputMethodHints hints = edit->inputMethodHints();
    if (format == FieldFormat::iban || format == FieldFormat::totp) hints |= Qt::ImhUppercaseOnly;
    // The format counts as well as the flag: a format that is secure by default keeps its text out
    // of the keyboard's suggestions even when the user has switched hiding off.
    if (field.isObscured || isSecureByDefault(format)) hints |= Qt::ImhNoPredictiveText | Qt::ImhSensitiveData;
    if (!isPlain(format)) hints |= Qt::ImhNoPredictiveText;
    edit->setInputMethodHints(hints);
    edit->setPlaceholderText(FieldFormatL10n::fieldFormatHint(catalogue, format)
                                 .value_or(catalogue.addItemCustomFieldValueHint()));
    bindTextModel(edit, &value);
    input = edit;
  }
  // A hidden field stays a secret while it is shown, and its copies are secret copies.
  const bool editable = qobject_cast<QLineEdit*>(input) || qobject_cast<QPlainTextEdit*>(input);
  if (field.isObscured || isSecureByDefault(format)) {
    keepOutOfPrimarySelection(input);
    if (editable) installSecretClipboard(input, &value, _secretCopied(displayName));
  }
  input->setAccessibleName(displayName);
  valueRow->addWidget(input, 1);
  for (QWidget* part : _formats->formatSuffixWidgets(focusKey, format, value, masked)) valueRow->addWidget(part);

  QToolButton* keep = new QToolButton;
  keep->setObjectName(QStringLiteral("custom-value-keep-") + index);
  keep->setAutoRaise(true);
  keep->setIcon(MaterialIcons::icon(u"push_pin", 18, colors.accent()));
  keep->setToolTip(catalogue.keepOnScreenLabel());
  // No generation check is needed to find the right row: the handler uses the model and not the
  // index, so it reads the value it was built for.
  QObject::connect(keep, &QToolButton::clicked, this, [this, model, displayName] {
    if (!model || !mounted()) return;
    _keepOnScreen(model->text(), QString(), displayName, QString(), QString());
  });
  valueRow->addWidget(keep);
  QToolButton* copy = new QToolButton;
  copy->setObjectName(QStringLiteral("custom-value-copy-") + index);
  copy->setAutoRaise(true);
  copy->setIcon(MaterialIcons::icon(u"content_copy", 18, colors.accent()));
  copy->setToolTip(catalogue.copy());
  copy->setAccessibleName(catalogue.copy() + QStringLiteral(", ") + displayName);
  QObject::connect(copy, &QToolButton::clicked, this, [this, model, format, displayName] {
    if (model) _copyFieldValue(_copyTextFor(format, model->text(), _form->languageCode), displayName, true);
  });
  valueRow->addWidget(copy);
  if (field.isObscured) {
    auto* reveal = new QToolButton;
    reveal->setObjectName(QStringLiteral("custom-value-reveal-") + index);
    reveal->setAutoRaise(true);
    // Clicking the eye leaves the focus in the value. Otherwise the watcher below would see the
    // field being left and could mark it as touched. It also keeps the button out of the Tab
    // order.
    reveal->setFocusPolicy(Qt::NoFocus);
    reveal->setIcon(MaterialIcons::icon(masked ? u"visibility_off" : u"visibility", 18, colors.accent()));
    reveal->setToolTip(masked ? catalogue.uiShowPassword() : catalogue.uiHidePassword());
    // Only the flag flips here. The echo mode, the font and the choice of control follow from
    // masked, which is worked out anew in the next build.
    QObject::connect(reveal, &QToolButton::clicked, this, [this, i, generation = _generation] {
      if (generation != _generation || !mounted() || i >= static_cast<int>(_form->customFields.size())) return;
      auto& target = *_form->customFields[static_cast<std::size_t>(i)];
      target.revealed = !target.revealed;
      _onFormChanged();
    });
    valueRow->addWidget(reveal);
  }
  column->addWidget(valueBox);
  if (QWidget* dial = _formats->dialCodeSuggestion(focusKey, format, value)) column->addWidget(dial);

  FieldIssueLine* issueLine = isPlain(format) ? nullptr : new FieldIssueLine;
  if (issueLine) column->addWidget(issueLine);

  // Focus bookkeeping of the value: the issue shows once the field was left.
  AddItemCustomField* fieldPtr = &field;
  if (editable) {
    new FocusWatcher(input, [this, fieldPtr, focusKey, model, generation = _generation](bool hasFocus, Qt::FocusReason reason) {
      if (_quietFocus || generation != _generation || !mounted() || !model) return;
      // Opening a context menu or switching to another window takes the focus away without the
      // user having finished the field, so neither counts as leaving or entering it.
      if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
      if (hasFocus) {
        // The key outlives a build, so a field that gets its focus back afterwards is already
        // known and does not cause another form change.
        if (_form->focusedFormatKey == focusKey) return;
        _form->focusedFormatKey = focusKey;
      } else {
        // Cleared only while it still names this field; if another field has claimed the key, that
        // claim stays.
        if (_form->focusedFormatKey == focusKey) _form->focusedFormatKey.reset();
        // Passing through an unchanged field leaves it untouched.
        if (fieldPtr->isValueChanged()) fieldPtr->touched = true;
      }
      _onFormChanged();
    });
  }

  // Updates in place what depends on the current text, without a new build, so typing does not
  // replace the editor under the cursor. Everything is captured by value because the lambda
  // outlives this method.
  auto refresh = [this, model, keep, copy, issueLine, frame, fieldPtr, format] {
    if (!model || !mounted()) return;
    const bool valueNotBlank = !model->text().trimmed().isEmpty();
    keep->setVisible(valueNotBlank);
    copy->setVisible(valueNotBlank);
    if (!issueLine) return;
    std::optional<FieldIssue> issue;
    // An issue is held back only while the value is changed, not yet touched and
    // showAllFormatIssues is off. Typing half an IBAN stays quiet until the field is left, while a
    // bad value that was loaded and not changed shows its issue straight away.
    if (!(fieldPtr->isValueChanged() && !fieldPtr->touched && !_form->showAllFormatIssues)) {
      issue = fieldPtr->validate(_form->languageCode).primary();
    }
    (void)format;
    issueLine->setIssue(issue);
    setFrameBlocking(frame, issue && issue->blocking);
  };
  // Runs after keep and copy were added to the row: setVisible(true) on a widget without a parent
  // would open it as a window of its own.
  refresh();
  // The frame is the context object, so the connection ends with the row although the model may
  // live on.
  QObject::connect(&value, &TextFieldModel::textChanged, frame, [refresh] { refresh(); });
  // Reading order: the name, the value with what stands beside it, then the row's own buttons, so a Space typed
  // after the name's Tab lands in the value and never on the delete button.
  ui::orderTabStopsAround(content, {name}, {typeButton, remove});
  return frame;
}

// Makes the type button with its menu: a tick for hidden on top, then the formats in the order of
// fieldTypeMenuOrder(). The current state is also put into the accessible name, since the button's
// text shows only the format.
QToolButton* AddItemScreenState::_buildCustomFieldTypeMenu(AddItemCustomField& field, const QString& languageCode) {
  const AppLocalizations& catalogue = l10n();
  const QString formatName = FieldFormatL10n::fieldFormatName(catalogue, field.format);
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("custom-field-type"));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setText(formatName + QStringLiteral(" ⇅"));
  button->setMaximumWidth(112);
  button->setMinimumHeight(44);
  button->setToolTip(catalogue.fieldFmtFieldTypeTitle());
  button->setAccessibleName(catalogue.fieldFmtFieldTypeTitle() + QStringLiteral(": ") + formatName +
                            (field.isObscured ? QStringLiteral(", ") + catalogue.deskHidden() : QString()));
  button->setStyleSheet(QStringLiteral("color: %1;").arg(KvThemeBuildContext::kv(_screen).accent().name()));
  auto* menu = new QMenu(button);
  QAction* hidden = menu->addAction(catalogue.customFieldHidden());
  hidden->setObjectName(QStringLiteral("custom-field-hidden"));
  hidden->setCheckable(true);
  hidden->setChecked(field.isObscured);
  // Holds the field itself and not its index, so a choice cannot land on a neighbour after the
  // list has shifted.
  AddItemCustomField* target = &field;
  const int generation = _generation;
  QObject::connect(hidden, &QAction::triggered, this, [this, target, generation] {
    if (generation != _generation || !mounted()) return;
    // Flips the field's own flag rather than reading the action's tick, so the field stays the one
    // source of the state.
    target->setHidden(!target->isObscured);
    _onFormChanged();
  });
  menu->addSeparator();
  for (const FieldFormat format : fieldTypeMenuOrder()) {
    QAction* action = menu->addAction(FieldFormatL10n::fieldFormatName(catalogue, format));
    action->setObjectName(QStringLiteral("custom-field-format-") + typeName(format));
    action->setCheckable(true);
    action->setChecked(format == field.format);
    QObject::connect(action, &QAction::triggered, this, [this, target, format, languageCode, generation] {
      if (generation != _generation || !mounted() || format == target->format) return;
      target->retype(format, languageCode);
      _onFormChanged();
    });
  }
  button->setMenu(menu);
  return button;
}

// Stands in for a hidden multiline value and shows either a band or the hint for an empty one. As
// a push button it can also be pressed from the keyboard, which reveals the field.
QWidget* AddItemScreenState::_maskedMultilineValue(AddItemCustomField& field, int i, bool notBlank) {
  const AppLocalizations& catalogue = l10n();
  auto* area = new QPushButton;
  area->setObjectName(QStringLiteral("custom-value-masked-") + QString::number(i));
  area->setFlat(true);
  AppTheme::setTextRole(area, KvTextRole::primary);
  area->setMinimumHeight(44);
  area->setAccessibleName(catalogue.redactBandHiddenSemantic());
  auto* layout = new QHBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  if (notBlank) {
    // The band's size comes from constants and not from the value, so it tells that there is text
    // but not how long it is.
    layout->addWidget(new KvRedactBand(17, 120), 0, Qt::AlignLeft | Qt::AlignVCenter);
  } else {
    auto* hint = new QLabel(catalogue.addItemCustomFieldValueHint());
    // HexArgb keeps the alpha of the colour; the plain name() would drop it and draw the hint
    // fully opaque.
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(KvThemeBuildContext::kv(_screen).textTertiary().name(QColor::HexArgb)));
    layout->addWidget(hint, 0, Qt::AlignLeft | Qt::AlignVCenter);
  }
  layout->addStretch(1);
  AddItemCustomField* target = &field;
  QObject::connect(area, &QPushButton::clicked, this, [this, target, generation = _generation] {
    if (generation != _generation || !mounted()) return;
    // Set and not flipped, because this button exists only while the field is masked. Hiding the
    // value again is left to the reveal button of the row.
    target->revealed = true;
    _onFormChanged();
  });
  return area;
}

}  // namespace kv
