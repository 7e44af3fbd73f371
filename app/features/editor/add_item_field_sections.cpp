// The input rows of the item editor by category: the three fixed sections, the generic section of a template or
// category preset, the labelled input row they are made of, and the copy every row uses.

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/models/field_format/field_formatter.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/field_parts.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/totp_code_widget.h"
#include "app/features/editor/add_item_screen.h"
#include "app/features/editor/add_item_screen_state.h"
#include "app/features/editor/secret_clipboard.h"
#include "app/features/editor/text_model_binding.h"
#include "app/l10n/app_localizations.h"
#include "app/models/totp.h"
#include "app/services/desktop/clipboard_service.h"
#include "platform/core/display_text.h"
#include "platform/state/provider.h"
#include "platform/ui/text_line.h"

namespace kv {

namespace {

// Builds the editor's rows as widget trees over the form's text models: a section builder fills an
// options struct per field and passes it with the model to _buildInputField or
// _buildPasswordField. Inside a plain input row a refresh closure follows the text, while changes
// to the row's make-up, such as a picked value or an unmasked card number, ask for a rebuild of
// the screen. Handlers that change form or screen state compare the _generation they captured with
// the current one and do nothing when the two differ. The focused and touched format keys live in
// the form, so they outlast the widgets.
constexpr int kRowGap = 4;
constexpr int kHalfGap = 16;
constexpr int kSideBySideMinWidth = 480;

// Lays its two children side by side from a width on, stacked below it.
class AdaptivePair final : public QWidget {
 public:
  // Starts stacked and leaves the real choice to the first resizeEvent, since the width is not
  // known yet. Both children get stretch 1, so at 480 px wide the 16 px gap leaves about 232 px
  // for each.
  AdaptivePair(QWidget* first, QWidget* second, int minWidth) : _minWidth(minWidth) {
    _layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->addWidget(first, 1, Qt::AlignTop);
    _layout->addWidget(second, 1, Qt::AlignTop);
    setObjectName(QStringLiteral("adaptive_pair"));
  }
  bool sideBySide() const { return _layout->direction() == QBoxLayout::LeftToRight; }

 protected:
  // Goes by the width of this widget, not of the window. Only the direction of the one layout
  // flips, so the children, their text and their focus stay as they are. At 479 px the rows are
  // stacked 12 px apart, at 480 px they stand side by side.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const bool wide = width() >= _minWidth;
    _layout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _layout->setSpacing(wide ? kHalfGap : kRowGap * 3);
  }

 private:
  QBoxLayout* _layout;
  int _minWidth;
};

// A kind without a case of its own falls back to the plain text keyboard, so such a field still
// gets a usable row.
AddItemKeyboard keyboardForKind(FieldType kind) {
  switch (kind) {
    case FieldType::number:
      return AddItemKeyboard::number;
    case FieldType::email:
      return AddItemKeyboard::emailAddress;
    case FieldType::phone:
      return AddItemKeyboard::phone;
    case FieldType::url:
      return AddItemKeyboard::url;
    case FieldType::multiline:
      return AddItemKeyboard::multiline;
    default:
      return AddItemKeyboard::text;
  }
}

// The first source that is present wins, so the format key "cardNumber" gives "field-cardNumber"
// when no name was given. The last fallback uses the label, which is translated: code that looks a
// row up by object name needs a given name or a format key to work in every language.
QString nameFor(const QString& given, const std::optional<QString>& formatKey, const QString& label) {
  if (!given.isEmpty()) return given;
  if (formatKey) return QStringLiteral("field-") + *formatKey;
  return QStringLiteral("field-") + label;
}

}  // namespace

// Owned by the watched widget through the QObject parent, which is why callers can create one with
// new and keep no pointer to it.
FocusWatcher::FocusWatcher(QWidget* watched, std::function<void(bool, Qt::FocusReason)> onChange)
    : QObject(watched), _onChange(std::move(onChange)) {
  watched->installEventFilter(this);
}

bool FocusWatcher::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    _onChange(event->type() == QEvent::FocusIn, static_cast<QFocusEvent*>(event)->reason());
  }
  // Returning false lets the widget handle its own focus event as usual; the watcher only listens.
  return false;
}

void setFrameBlocking(QWidget* frame, bool blocking) {
  // Rows call this on each text change, so an unchanged state returns before the costly restyling.
  // A property that was never set also reads as false, and the isValid test lets that first call
  // through.
  if (frame->property("blocking").toBool() == blocking && frame->property("blocking").isValid()) return;
  frame->setProperty("blocking", blocking);
  // Qt evaluates style sheet selectors on a dynamic property when the widget is polished, so
  // without this pair the border would keep its old colour.
  frame->style()->unpolish(frame);
  frame->style()->polish(frame);
}

// Card numbers and IBANs are copied in their storage form, everything else as the field shows it.
// An empty format equals neither case, so the dereference is reached only with a value present.
QString _copyTextFor(std::optional<FieldFormat> format, const QString& text, const QString& languageCode) {
  if (format == FieldFormat::cardNumber || format == FieldFormat::iban) {
    return FieldFormatter::toStorage(*format, text, languageCode);
  }
  return text;
}

// Drops white space and hyphens, then shows the last four characters: "1234 5678-9012" becomes
// "•••• 9012". With four characters or fewer only the bullets appear, because the tail would be
// the whole value. Characters other than digits are kept and counted too.
QString _maskedCardNumber(const QString& text) {
  QString digits;
  for (const QChar c : text) {
    if (!c.isSpace() && c != u'-') digits.append(c);
  }
  const QString bullets = QStringLiteral("••••");
  if (digits.size() > 4) return leftToRightRun(QString(bullets + u' ' + digits.right(4)));
  return bullets;
}

// The arguments are taken by value because the coroutine goes on after the caller has returned.
// Blank text copies nothing and shows no toast, even with verbatim set; verbatim only decides
// whether outer spaces are kept, so " a " is copied as it is or as "a".
QCoro::Task<> AddItemScreenState::_copyFieldValue(QString text, QString label, bool verbatim) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) co_return;
  QPointer<AddItemScreen> screen = _screen;
  auto clipboard = rootScope().readShared(clipboardServiceProvider);
  auto copying = clipboard->copy(verbatim ? text : trimmed);
  co_await std::move(copying);
  // The screen may close while the copy is awaited. The guarded pointer is tested first, so
  // members of this object are read only while the screen still exists.
  if (!screen || !_alive || !mounted()) co_return;
  _showCopied(label);
}

void AddItemScreenState::_showCopied(const QString& label) {
  TovikToastOptions options;
  options.icon = KvGlyph::copy;
  // Derived from the clipboard service's own delay, so the countdown follows it when that changes.
  // The division drops a fraction of a second.
  options.countdownSeconds = static_cast<int>(ClipboardService::kClearAfterMs / 1000);
  TovikToast::show(_screen, l10n().addItemFieldCopied(label), options);
}

// The callback may be called long after the row was built, so it carries its own guard on the
// screen and stays silent once that is gone.
std::function<void()> AddItemScreenState::_secretCopied(const QString& label) {
  QPointer<AddItemScreen> screen = _screen;
  return [this, screen, label] {
    if (screen && _alive && mounted()) _showCopied(label);
  };
}

// Returned without a parent; the layout that it is added to places it in a widget that then owns
// it.
QWidget* AddItemScreenState::_fieldLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("field_label"));
  QFont font = label->font();
  font.setWeight(QFont::Medium);
  label->setFont(font);
  return label;
}

QWidget* AddItemScreenState::_framed(QWidget* content, bool blocking) {
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("field_frame"));
  const KvSemanticColors colors = KvThemeBuildContext::kv(_screen);
  // The selector names the frame itself, so the widgets inside do not pick up the border. The
  // second rule is more specific and overrides the first one's border while the blocking property
  // is true. Colours are written into the text here, so a theme change reaches the frame only when
  // the row is built again.
  frame->setStyleSheet(QStringLiteral("QFrame#field_frame { background: %1; border-radius: 10px; border: 1px solid %2; }"
                                      "QFrame#field_frame[blocking=\"true\"] { border: 1px solid %3; }")
                           .arg(colors.surface().name(QColor::HexArgb), colors.separator().name(QColor::HexArgb),
                                colors.danger().name(QColor::HexArgb)));
  setFrameBlocking(frame, blocking);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(10, 4, 4, 4);
  layout->addWidget(content);
  return frame;
}

// Passes focus changes of a formatted field on to the form, which keeps focusedFormatKey and the
// format handling. The model is held through a guarded pointer because the watcher lives as long
// as the input, not as long as the model.
void AddItemScreenState::_watchFormatFocus(QWidget* input, const QString& key, TextFieldModel& controller) {
  QPointer<TextFieldModel> model(&controller);
  new FocusWatcher(input, [this, key, model, generation = _generation](bool hasFocus, Qt::FocusReason reason) {
    if (_quietFocus || generation != _generation || !mounted() || !model) return;
    // Opening a context menu or switching to another window is not leaving the field, so neither
    // may start the form's handling for a lost or gained focus.
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
    // A click on the masked card number sets focusedFormatKey before the new field gets the caret,
    // so that arrival is already known. Losing focus is still passed on.
    if (hasFocus && _form->focusedFormatKey == key) return;
    _form->onFormatFocusChange(key, *model, hasFocus);
  });
}

QWidget* AddItemScreenState::_totpPreview(const QString& seed, const QString& label) {
  QPointer<AddItemScreen> screen = _screen;
  auto* code = new TotpCodeWidget(seed, label, [this, screen, label](const QString& digits) {
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    if (screen && _alive) _copyFieldValue(digits, label);
  });
  code->setObjectName(QStringLiteral("add_item_totp_preview"));
  return code;
}

// Makes one row: label, framed input with its buttons, and an issue line when there is a format.
// Picker formats take an early way out with a control of their own. The format is looked up in the
// form by formatKey, so a row that has only a name gets no hint from a format, no issue line and
// no focus watch.
QWidget* AddItemScreenState::_buildInputField(TextFieldModel& controller, const QString& label,
                                              InputFieldOptions options) {
  const std::optional<FieldFormat> format =
      options.formatKey ? _form->formatForKey(*options.formatKey) : std::optional<FieldFormat>();
  const QString name = nameFor(options.name, options.formatKey, label);
  const QString lang = _form->languageCode;
  const AppLocalizations& catalogue = l10n();

  auto* row = new QWidget;
  row->setObjectName(name + QStringLiteral("-row"));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, kRowGap);
  column->setSpacing(6);
  if (options.showLabel) column->addWidget(_fieldLabel(label));

  if (format == FieldFormat::wifiSecurity || format == FieldFormat::country) {
    const QString key = *options.formatKey;
    QWidget* picker = _formats->buildPickerControl(
        controller, *format, label,
        [this, key, generation = _generation] {
          if (generation != _generation || !mounted()) return;
          // A picker row returns before the focus watch is installed, so making a choice is what
          // marks its key as touched. The rebuild then lets the screen show the new state.
          _form->formatTouched.insert(key);
          _requestRebuild();
        },
        options.allowCopy, true);
    picker->setObjectName(name);
    column->addWidget(picker);
    return row;
  }

  auto* inner = new QWidget;
  auto* line = new QHBoxLayout(inner);
  line->setContentsMargins(0, 0, 0, 0);

  QWidget* input = nullptr;
  QLineEdit* single = nullptr;
  // Only the single-line branch applies the format's input behaviour, the keyboard and the input
  // hints. Suffix widgets, issue line and focus watch further down are shared by both branches.
  if (options.maxLines > 1) {
    auto* multi = new QPlainTextEdit;
    multi->setObjectName(name);
    bindTextModel(multi, &controller);
    const int lineHeight = multi->fontMetrics().lineSpacing();
    // A fixed height for the wished number of lines plus 12 px of room: with a line spacing of 17
    // px, three lines give 63 px.
    multi->setFixedHeight(lineHeight * options.maxLines + 12);
    multi->setFrameShape(QFrame::NoFrame);
    if (options.hint) multi->setPlaceholderText(*options.hint);
    input = multi;
  } else {
    single = new QLineEdit;
    single->setObjectName(name);
    single->setFrame(false);
    // Compared by address, so exactly the title and user name models get the other binding,
    // whatever label or name the row carries.
    if (&controller == _form->titleController.get() || &controller == _form->usernameController.get()) {
      bindUserTextModel(single, &controller);
    } else {
      bindTextModel(single, &controller);
    }
    applyAddItemFormat(single, format, lang, options.keyboard, _screen->layoutDirection());
    std::optional<QString> hint = options.hint;
    // A hint passed in the options wins; the format's own hint only fills the gap.
    if (!hint && format) hint = FieldFormatL10n::fieldFormatHint(catalogue, *format);
    if (hint) single->setPlaceholderText(*hint);
    // Starts from the flags already on the edit and adds to them. Keep this after
    // applyAddItemFormat, so that flags set by that call are kept.
    Qt::InputMethodHints hints = single->inputMethodHints();
    if (format) hints |= Qt::ImhNoPredictiveText;
    if (format == FieldFormat::iban || format == FieldFormat::totp) hints |= Qt::ImhUppercaseOnly;
    if (options.maskWhenIdle) hints |= Qt::ImhSensitiveData;
    single->setInputMethodHints(hints);
    ui::holdWholeLine(single);
    input = single;
  }
  // Named by the label above it, which the eye reads as the field's name.
  input->setAccessibleName(label);
  line->addWidget(input, 1);
  if (options.maskWhenIdle) installSecretClipboard(input, &controller, _secretCopied(label));

  // Masked display of the card number while it is not edited.
  QPushButton* masked = nullptr;
  // The button and the edit share one line with the same stretch, and refresh shows one of them at
  // a time, so swapping them does not move the buttons to their right.
  if (options.maskWhenIdle) {
    masked = new QPushButton;
    masked->setObjectName(QStringLiteral("masked-") + options.formatKey.value_or(name));
    masked->setFlat(true);
    AppTheme::setTextRole(masked, KvTextRole::primary);
    masked->setLayoutDirection(Qt::LeftToRight);
    const Qt::Alignment align = addItemTextAlign(format, _screen->layoutDirection());
    masked->setStyleSheet(align & Qt::AlignRight ? QStringLiteral("text-align: right;")
                                                 : QStringLiteral("text-align: left;"));
    line->insertWidget(0, masked, 1);
    const QString key = options.formatKey.value_or(name);
    QObject::connect(masked, &QPushButton::clicked, this, [this, key, name, generation = _generation] {
      if (generation != _generation || !mounted()) return;
      // Set before changed(), because the rebuilt row reads this key: it then counts as being
      // edited and shows the edit instead of the mask.
      _form->focusedFormatKey = key;
      _form->changed();
      // After the rebuild the new field of this row takes the caret.
      QTimer::singleShot(0, this, [this, name] {
        if (!mounted() || !_body) return;
        if (auto* field = _body->findChild<QLineEdit*>(name)) field->setFocus(Qt::MouseFocusReason);
      });
    });
  }

  if (format && options.formatKey) {
    for (QWidget* part : _formats->formatSuffixWidgets(*options.formatKey, *format, controller)) line->addWidget(part);
  }
  QToolButton* copy = nullptr;
  if (options.allowCopy) {
    copy = new QToolButton;
    copy->setObjectName(name + QStringLiteral("-copy"));
    copy->setAutoRaise(true);
    copy->setIcon(MaterialIcons::icon(u"content_copy", 18, KvThemeBuildContext::kv(_screen).accent()));
    copy->setToolTip(catalogue.copy());
    copy->setAccessibleName(catalogue.copy() + QStringLiteral(", ") + label);
    // The text is read at the moment of the click, not when the row is built, so the button copies
    // what was typed last. If the model has gone, the click does nothing.
    QPointer<TextFieldModel> model(&controller);
    QObject::connect(copy, &QToolButton::clicked, this, [this, model, format, label] {
      if (model) _copyFieldValue(_copyTextFor(format, model->text(), _form->languageCode), label);
    });
    line->addWidget(copy);
  }
  if (options.maskWhenIdle) {
    auto* reveal = new QToolButton;
    reveal->setObjectName(name + QStringLiteral("-reveal"));
    reveal->setAutoRaise(true);
    // The click must not take focus from the field being edited, which would reach the form as
    // leaving that field.
    reveal->setFocusPolicy(Qt::NoFocus);
    const KvSemanticColors colors = KvThemeBuildContext::kv(_screen);
    reveal->setIcon(MaterialIcons::icon(_showCardNumber ? u"visibility_off" : u"visibility", 18, colors.accent()));
    reveal->setToolTip(_showCardNumber ? catalogue.fieldUiHideCardNumber() : catalogue.fieldUiShowCardNumber());
    QObject::connect(reveal, &QToolButton::clicked, this, [this, generation = _generation] {
      if (generation != _generation || !mounted()) return;
      // One flag of the screen state serves each masked row. Icon and tooltip are chosen while
      // building, so turning the flag needs a rebuild and not just a refresh.
      _showCardNumber = !_showCardNumber;
      _requestRebuild();
    });
    line->addWidget(reveal);
  }

  FieldIssueLine* issueLine = format ? new FieldIssueLine : nullptr;
  QWidget* frame = _framed(inner);
  column->addWidget(frame);
  if (format && options.formatKey) {
    if (QWidget* dial = _formats->dialCodeSuggestion(*options.formatKey, *format, controller)) column->addWidget(dial);
  }
  if (issueLine) column->addWidget(issueLine);
  if (format && input && options.formatKey) _watchFormatFocus(input, *options.formatKey, controller);

  // Each row follows its own text; the sections rebuild with the screen.
  QPointer<TextFieldModel> model(&controller);
  const QString key = options.formatKey.value_or(QString());
  const bool maskWhenIdle = options.maskWhenIdle;
  // Holds plain pointers to widgets of this same row, which is sound only because the connection
  // below uses the row as its context and ends with it. It must never be handed to something that
  // outlives the row.
  auto refresh = [this, model, format, key, maskWhenIdle, copy, masked, input, issueLine, frame, label] {
    if (!model || !mounted()) return;
    const QString trimmed = model->text().trimmed();
    if (copy) copy->setVisible(!trimmed.isEmpty());
    std::optional<FieldIssue> issue;
    if (format && !key.isEmpty()) issue = _form->visibleIssue(key, *format, *model);
    if (issueLine) issueLine->setIssue(issue);
    setFrameBlocking(frame, issue && issue->blocking);
    if (maskWhenIdle && masked) {
      const bool editing = _form->focusedFormatKey == key;
      // With "1234 5678 9012" stored, the number hidden and the focus elsewhere, the row shows
      // "•••• 9012". Focus in this key, the reveal flag or an empty text each bring back the edit;
      // an empty field has to stay open for typing. The closure runs at build time and on text
      // changes, so the flag and the focus key take effect through a rebuild.
      const bool isMasked = !_showCardNumber && !editing && !trimmed.isEmpty();
      const QString shown = _maskedCardNumber(model->text());
      masked->setText(shown);
      // Screen readers are given the masked form as well, not the full number.
      masked->setAccessibleName(label + QStringLiteral(", ") + shown);
      masked->setVisible(isMasked);
      input->setVisible(!isMasked);
    }
  };
  // Sets the first visibility of copy button, mask and issue line; without this call they would be
  // wrong until the first edit.
  refresh();
  QObject::connect(&controller, &TextFieldModel::textChanged, row, [refresh] { refresh(); });
  return row;
}

QList<QWidget*> AddItemScreenState::_buildCredentialFields() {
  const AppLocalizations& catalogue = l10n();
  QList<QWidget*> parts;
  InputFieldOptions username;
  username.name = QStringLiteral("field-username");
  parts << _buildInputField(*_form->usernameController, catalogue.usernameEmail(), username);
  PasswordFieldOptions password;
  password.name = QStringLiteral("field-password");
  parts << _buildPasswordField(*_form->passwordController, catalogue.passwordLabel(), true, password);
  const QString seed = _form->ensureDynamic(QStringLiteral("field_totp_seed")).text().trimmed();
  // The seed's own field belongs to the advanced part, so the code is previewed here only while
  // that part is closed. The preview gets the seed as a text, so a later change of seed shows
  // after a rebuild.
  if (!_form->isAdvancedExpanded && TotpService::isUsableSeed(seed)) {
    parts << _totpPreview(seed, catalogue.field_totp_seed());
  }
  InputFieldOptions url;
  url.formatKey = QStringLiteral("url");
  url.keyboard = AddItemKeyboard::url;
  parts << _buildInputField(*_form->urlController, catalogue.websiteUrlApp(), url);
  InputFieldOptions notes;
  notes.maxLines = 3;
  notes.name = QStringLiteral("field-notes");
  parts << _buildInputField(*_form->notesController, catalogue.notesLabel(), notes);
  return parts;
}

QList<QWidget*> AddItemScreenState::_buildCreditCardFields() {
  const AppLocalizations& catalogue = l10n();
  QList<QWidget*> parts;
  InputFieldOptions holder;
  holder.name = QStringLiteral("field-cardHolder");
  parts << _buildInputField(*_form->cardHolderController, catalogue.cardholderName(), holder);
  InputFieldOptions number;
  number.formatKey = QStringLiteral("cardNumber");
  number.keyboard = AddItemKeyboard::number;
  number.maskWhenIdle = true;
  parts << _buildInputField(*_form->cardNumberController, catalogue.cardNumber(), number);

  // The two labels stand in a row of their own, with the same spacing and stretch as the boxes
  // below, so that the columns line up. Both are aligned to the bottom, which keeps a shorter one
  // next to its box.
  auto* labels = new QWidget;
  labels->setObjectName(QStringLiteral("card_expiry_cvv_labels"));
  auto* labelRow = new QHBoxLayout(labels);
  labelRow->setContentsMargins(0, 0, 0, 0);
  labelRow->setSpacing(kHalfGap);
  labelRow->addWidget(_fieldLabel(catalogue.cardExpiryLabel()), 1, Qt::AlignBottom);
  labelRow->addWidget(_fieldLabel(QStringLiteral("CVV")), 1, Qt::AlignBottom);
  parts << labels;

  auto* boxes = new QWidget;
  auto* boxRow = new QHBoxLayout(boxes);
  boxRow->setContentsMargins(0, 0, 0, 0);
  boxRow->setSpacing(kHalfGap);
  InputFieldOptions expiry;
  expiry.formatKey = QStringLiteral("expiryDate");
  // Hides the label above the box only; the label text is still passed, as the accessible name and
  // the copy message need it.
  expiry.showLabel = false;
  QWidget* expiryBox = _buildInputField(*_form->expiryDateController, catalogue.cardExpiryLabel(), expiry);
  // Renames just the outer row, which was "field-expiryDate-row"; the edit inside keeps the name
  // "field-expiryDate".
  expiryBox->setObjectName(QStringLiteral("card_expiry_box"));
  PasswordFieldOptions cvv;
  cvv.compact = true;
  cvv.formatKey = QStringLiteral("cvv");
  cvv.showLabel = false;
  QWidget* cvvBox = _buildPasswordField(*_form->cvvController, QStringLiteral("CVV"), false, cvv);
  cvvBox->setObjectName(QStringLiteral("card_cvv_box"));
  boxRow->addWidget(expiryBox, 1, Qt::AlignTop);
  boxRow->addWidget(cvvBox, 1, Qt::AlignTop);
  parts << boxes;

  PasswordFieldOptions pin;
  pin.formatKey = QStringLiteral("pin");
  parts << _buildPasswordField(*_form->pinController, catalogue.pinOptional(), false, pin);
  return parts;
}

QList<QWidget*> AddItemScreenState::_buildIdentityFields() {
  const AppLocalizations& catalogue = l10n();
  QList<QWidget*> parts;
  InputFieldOptions fullName;
  fullName.name = QStringLiteral("field-fullName");
  parts << _buildInputField(*_form->fullNameController, catalogue.fullNameLabel(), fullName);
  InputFieldOptions number;
  number.name = QStringLiteral("field-identityNumber");
  parts << _buildInputField(*_form->identityNumberController, catalogue.identityPassportNo(), number);
  InputFieldOptions dob;
  // The format keys in this section are the payload keys that adoptPayload reads into the same
  // models, not the short names of the models. A key that differs would cut the row off from its
  // stored format state.
  dob.formatKey = QStringLiteral("dateOfBirth");
  parts << _buildInputField(*_form->dobController, catalogue.dateOfBirth(), dob);
  InputFieldOptions doi;
  doi.formatKey = QStringLiteral("dateOfIssue");
  InputFieldOptions doe;
  doe.formatKey = QStringLiteral("dateOfExpiry");
  parts << new AdaptivePair(_buildInputField(*_form->doiController, catalogue.dateOfIssue(), doi),
                            _buildInputField(*_form->doeController, catalogue.dateOfExpiry(), doe),
                            kSideBySideMinWidth);
  return parts;
}

// Walks the preset in order and sends each field one way: the code seed gives at most a preview,
// hidden kinds an obscured field, and the rest a plain input row.
QList<QWidget*> AddItemScreenState::_buildGenericFields(const CategoryPreset& preset) {
  const AppLocalizations& catalogue = l10n();
  const QString totpKey = QStringLiteral("field_totp_seed");
  QList<QWidget*> parts;
  bool hadSeedField = false;
  for (const CustomFieldTemplate& field : preset.fields) {
    TextFieldModel& controller = _form->ensureDynamic(field.key);
    const QString label = lookupFieldLabel(_form->localizations, field.label);
    if (field.key == totpKey) {
      hadSeedField = true;
      const QString seed = controller.text().trimmed();
      if (!_form->isAdvancedExpanded && TotpService::isUsableSeed(seed)) parts << _totpPreview(seed, label);
      // The seed gets no input row here even when it is not usable yet. hadSeedField is set either
      // way, so the check after the loop does not add a second preview.
      continue;
    }
    FieldType kind = field.fieldType;
    // A kind declared hidden stays hidden. For any other kind the effective format decides how the
    // row looks, and it may turn the field into a hidden one, which is why the test is made again
    // below.
    if (!isHiddenFieldType(kind)) {
      const FieldFormat format = field.effectiveFormat();
      kind = renderHint(format, isSecureByDefault(format));
    }
    if (isHiddenFieldType(kind)) {
      parts << _buildObscuredField(controller, label, field.key, kind == FieldType::obscuredMultiline);
      continue;
    }
    InputFieldOptions options;
    options.formatKey = field.key;
    options.maxLines = kind == FieldType::multiline ? 3 : 1;
    options.keyboard = keyboardForKind(kind);
    parts << _buildInputField(controller, label, options);
  }
  // Covers a preset without a seed field when the form holds a seed all the same. The model is
  // only looked up, since ensureDynamic would add an empty seed to the form just by showing it.
  if (!hadSeedField && !_form->isAdvancedExpanded) {
    const TextFieldModel* seedModel = _form->dynamicController(totpKey);
    const QString seed = seedModel ? seedModel->text().trimmed() : QString();
    if (TotpService::isUsableSeed(seed)) parts << _totpPreview(seed, catalogue.field_totp_seed());
  }
  return parts;
}

}  // namespace kv
