// The rows of the item editor that show secrets (the password row and the obscured row) and the advanced
// section with the one-time-code settings and the item's passkey.

#include <algorithm>
#include <functional>
#include <optional>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/field_parts.h"
#include "app/ui/parts/primary_selection_guard.h"
#include "app/ui/parts/totp_code_widget.h"
#include "app/features/editor/add_item_formats.h"
#include "app/features/editor/add_item_screen.h"
#include "app/features/editor/add_item_screen_state.h"
#include "app/features/editor/add_item_totp.h"
#include "app/features/editor/secret_clipboard.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/editor/text_model_binding.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/features/vault/passkey_card.h"
#include "app/l10n/app_localizations.h"
#include "app/models/totp.h"
#include "platform/core/display_text.h"

namespace kv {

namespace {

// Key under which the form keeps the one-time-code seed. The advanced section looks it up, creates
// it when needed and passes it to _buildObscuredField, where isTotpKey recognises it.
const QString kTotpSeedKey = QStringLiteral("field_totp_seed");

QFont secretFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(17);
  return font;
}

// The button starts without a parent; the row layout it is added to gives it one.
QToolButton* iconButton(const QString& name, QStringView icon, const QColor& color, const QString& tooltip) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setIcon(MaterialIcons::icon(icon, 18, color));
  button->setToolTip(tooltip);
  return button;
}

// Any key containing "totp" in any case counts, so "backupTotp" gets the same live code and badge
// as the main seed field.
bool isTotpKey(const QString& key) { return key == kTotpSeedKey || key.toLower().contains(u"totp"); }

// A secret line edit: masked with "•" while hidden, no prediction or learning.
QLineEdit* secretLine(const QString& name, bool hidden) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  edit->setFrame(false);
  edit->setFont(secretFont());
  edit->setLayoutDirection(Qt::LeftToRight);
  edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
  return edit;
}

// The input-method hints of a secret row: the format's keyboard, no prediction or learning, capitals for an IBAN
// or a one-time-code seed.
Qt::InputMethodHints secretHints(std::optional<FieldFormat> format, bool hidden) {
  Qt::InputMethodHints hints = inputMethodHintsFor(addItemKeyboard(format, AddItemKeyboard::text)) |
                               Qt::ImhNoPredictiveText | Qt::ImhSensitiveData;
  // Added only while masked, so a revealed row, and the wrapping editor, which passes false, go
  // without it.
  if (hidden) hints |= Qt::ImhHiddenText;
  // An empty optional equals neither value, so a row without a format is never forced to capitals.
  if (format == FieldFormat::iban || format == FieldFormat::totp) hints |= Qt::ImhUppercaseOnly;
  return hints;
}

// Whether a shown value may take a second line. Of the formatted kinds only a one-time-code seed (or its link)
// and an IBAN can outgrow one; the short ones (PINs, CVV, port, card number, dates, phone) keep the line edit
// their formatter and number pad run on.
bool mayWrap(std::optional<FieldFormat> format) {
  // The test for no format comes first because the dereferences after it need a value.
  return !format || FieldInputFormatter::isPassThrough(*format) || *format == FieldFormat::totp ||
         *format == FieldFormat::iban;
}

// A secret shown in clear that may take a second line: it wraps anywhere (a secret has no words), stands one
// line high until its text needs two, and scrolls past two. Return does not break the line: the value stays one.
// A format's formatter runs on every user edit, as on a line edit; text set in code is left as it is.
class SecretTwoLineEdit final : public QPlainTextEdit {
 public:
  SecretTwoLineEdit(const QString& name, std::optional<FieldFormat> format, const QString& languageCode) {
    setObjectName(name);
    setFont(secretFont());
    setFrameShape(QFrame::NoFrame);
    setLayoutDirection(Qt::LeftToRight);
    setWordWrapMode(QTextOption::WrapAnywhere);
    // Tab moves on to the next control, as in a line edit, instead of putting a tab character into
    // the secret.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Qt::InputMethodHints hints = secretHints(format, false);
    // Forced capitals and "no automatic capitals" would contradict each other, so the second is
    // added only where the first is absent.
    if (!(hints & Qt::ImhUppercaseOnly)) hints |= Qt::ImhNoAutoUppercase;
    setInputMethodHints(hints);
    // Without a formatter, formatUserEdit returns at once and the text stays as typed.
    if (format && !FieldInputFormatter::isPassThrough(*format)) _formatter.emplace(*format, languageCode);
    // A change outside a user edit was set in code and becomes the new starting text. During a
    // user edit _beforeEdit must keep the old text, because the formatter still has to compare
    // against it.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
      if (!_inUserEdit) _beforeEdit = toPlainText();
      fitHeight();
    });
    // Sets the height for the empty editor, before any text change or resize has done so.
    fitHeight();
  }

  // The lines the text takes at the current width, at least one.
  int wrappedLines() const {
    // Both side margins of the document are taken off the viewport's width. The floor of 1 keeps
    // the width positive when the viewport is still narrower than the margins.
    const double width = std::max(1.0, viewport()->width() - 2 * document()->documentMargin());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      QTextLayout layout(block.text(), font());
      layout.setTextOption(option);
      layout.beginLayout();
      int inBlock = 0;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text this line takes, and so where the next createLine
        // starts; it has to be set before the loop goes on.
        line.setLineWidth(width);
        ++inBlock;
      }
      layout.endLayout();
      // An empty block still takes up one line.
      lines += std::max(1, inBlock);
    }
    return std::max(1, lines);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      // Ignoring the event leaves it to the parent widget, so Return can still act there.
      event->ignore();
      return;
    }
    userEdit([&] { QPlainTextEdit::keyPressEvent(event); });
  }
  // Composed and on-screen keyboard text arrives here and not as key presses, so it needs its own
  // way into the formatter.
  void inputMethodEvent(QInputMethodEvent* event) override {
    userEdit([&] { QPlainTextEdit::inputMethodEvent(event); });
  }
  // Covers pastes and drops. A paste started from the keyboard can arrive here from inside
  // keyPressEvent; userEdit then treats the two as one edit.
  void insertFromMimeData(const QMimeData* source) override {
    userEdit([&] { QPlainTextEdit::insertFromMimeData(source); });
  }
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    // A new width can change where the text wraps, and with it the line count.
    fitHeight();
  }

 private:
  // Runs one edit by the user and formats its result. Edits can nest, and only the outermost call
  // formats, so the formatter sees the whole change once. The flag stays set while formatting, so
  // the textChanged from the formatter's own replacement does not overwrite _beforeEdit; the
  // finished text is recorded last.
  template <typename Edit>
  void userEdit(Edit edit) {
    const bool outer = !_inUserEdit;
    _inUserEdit = true;
    edit();
    if (outer) {
      formatUserEdit();
      _inUserEdit = false;
      _beforeEdit = toPlainText();
    }
  }

  void formatUserEdit() {
    const QString text = toPlainText();
    // Cursor keys and other events that leave the text alone stop here, so the caret and selection
    // are not touched.
    if (!_formatter || text == _beforeEdit) return;
    const int caret = textCursor().position();
    // The formatter receives the text before the edit, with its caret taken to be at the end, and
    // the text after it with the real caret.
    const TextEditValue shown = _formatter->formatEdit(
        TextEditValue::collapsed(_beforeEdit, static_cast<int>(_beforeEdit.size())), {text, caret, caret, -1, -1});
    if (shown.text != text) {
      // Replacing the text through a cursor keeps the undo history, which setPlainText would
      // clear.
      QTextCursor all(document());
      all.select(QTextCursor::Document);
      all.insertText(shown.text);
    }
    QTextCursor at(document());
    // The caret is kept inside the text as it now stands: for a four-character result, a position
    // of 9 becomes 4.
    at.setPosition(std::clamp(shown.selectionExtent, 0, static_cast<int>(toPlainText().size())));
    setTextCursor(at);
  }

  // Height for one or two lines; longer text scrolls. With a line spacing of 20, a document margin
  // of 4 and no contents margins, one line gives 20 + 8 = 28 and two give 48. Text wrapping to
  // five lines also gets 48.
  void fitHeight() {
    const int lines = std::min(2, wrappedLines());
    const QMargins m = contentsMargins();
    setFixedHeight(fontMetrics().lineSpacing() * lines + static_cast<int>(2 * document()->documentMargin()) +
                   m.top() + m.bottom());
  }

  std::optional<FieldInputFormatter> _formatter;
  // The text as it stood before the current user edit, which the formatter takes as the old value.
  QString _beforeEdit;
  // True from the start of the outermost user edit until its formatting is done.
  bool _inUserEdit = false;
};

// After the format's own settings: no prediction or learning on a secret.
void applySecretFormat(QLineEdit* edit, std::optional<FieldFormat> format, const QString& languageCode, bool hidden) {
  applyAddItemFormat(edit, format, languageCode, AddItemKeyboard::text, Qt::LeftToRight);
  // Set again after the format's settings, so the secret reads left to right whatever those did.
  edit->setLayoutDirection(Qt::LeftToRight);
  // Joined with the hints already on the input, so that those set by the format survive.
  edit->setInputMethodHints(edit->inputMethodHints() | secretHints(format, hidden));
}

// The text input of a secret row: one masked line while hidden or when `oneLine` holds, else (shown) the wrapping
// editor of up to two lines, unless the format keeps its line edit.
// Copy and cut keys and menu go through the clipboard service: hidden from clipboard history, cleared later.
QWidget* secretInput(const QString& name, TextFieldModel& controller, std::optional<FieldFormat> format,
                     const QString& languageCode, bool hidden, bool oneLine, const QString& hint,
                     std::function<void()> copied) {
  if (!hidden && !oneLine && mayWrap(format)) {
    auto* multi = new SecretTwoLineEdit(name, format, languageCode);
    bindTextModel(multi, &controller);
    // Comes after the binding, so the caret goes to the end of the bound text and not of an empty
    // editor.
    multi->moveCursor(QTextCursor::End);
    multi->setPlaceholderText(hint);
    keepOutOfPrimarySelection(multi);
    installSecretClipboard(multi, &controller, std::move(copied));
    return multi;
  }
  QLineEdit* single = secretLine(name, hidden);
  keepOutOfPrimarySelection(single);
  bindTextModel(single, &controller);
  applySecretFormat(single, format, languageCode, hidden);
  single->setPlaceholderText(hint);
  installSecretClipboard(single, &controller, std::move(copied));
  return single;
}

}  // namespace

// Adds the copy and reveal buttons to the end of the line. The caller supplies the flip because
// password rows and obscured rows keep their hidden state in different places. It gets the copy
// button back to hide it while the field is blank.
QToolButton* AddItemScreenState::_secretButtons(QHBoxLayout& line, const QString& name, TextFieldModel& controller,
                                                const QString& label, bool hidden, std::function<void()> flipHidden) {
  const AppLocalizations& catalogue = l10n();
  const QColor accent = KvThemeBuildContext::kv(_screen).accent();
  // The button can outlive the model, so the click handlers hold a guarded pointer and do nothing
  // once it is gone.
  QPointer<TextFieldModel> model(&controller);
  QToolButton* copy = iconButton(name + QStringLiteral("-copy"), u"content_copy", accent, catalogue.copy());
  copy->setAccessibleName(catalogue.copy() + QStringLiteral(", ") + label);
  QObject::connect(copy, &QToolButton::clicked, this, [this, model, label] {
    // True asks for the text exactly as stored: spaces at either end are part of a secret.
    if (model) _copyFieldValue(model->text(), label, true);
  });
  line.addWidget(copy);
  QToolButton* reveal = iconButton(name + QStringLiteral("-reveal"), hidden ? u"visibility" : u"visibility_off", accent,
                                   hidden ? catalogue.uiShowPassword() : catalogue.uiHidePassword());
  // A click here leaves the keyboard focus where it is, so revealing a value does not count as
  // leaving the input.
  reveal->setFocusPolicy(Qt::NoFocus);
  // The generation is captured when the button is built, so a button left over from an older build
  // cannot flip the state of the current one.
  QObject::connect(reveal, &QToolButton::clicked, this, [this, flipHidden, generation = _generation] {
    if (generation != _generation || !mounted()) return;
    flipHidden();
    _onFormChanged();
  });
  line.addWidget(reveal);
  return copy;
}

// Builds a row from an optional label, the framed input with its buttons, an optional generator
// button and, for a formatted field, an issue line. Whether it is hidden comes from the form's
// single isObscure flag, so password rows on the same form are shown and hidden together.
QWidget* AddItemScreenState::_buildPasswordField(TextFieldModel& controller, const QString& label, bool withGenerator,
                                                 PasswordFieldOptions options) {
  const AppLocalizations& catalogue = l10n();
  const KvSemanticColors colors = KvThemeBuildContext::kv(_screen);
  const std::optional<FieldFormat> format =
      options.formatKey ? _form->formatForKey(*options.formatKey) : std::optional<FieldFormat>();
  // An explicit name wins, then the format key, then the label: key "pin" gives "field-pin", and
  // with no key the label "Password" gives "field-Password".
  const QString name = !options.name.isEmpty() ? options.name
                       : options.formatKey    ? QStringLiteral("field-") + *options.formatKey
                                              : QStringLiteral("field-") + label;
  const bool hidden = _form->isObscure;

  auto* row = new QWidget;
  row->setObjectName(name + QStringLiteral("-row"));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(6);
  if (options.showLabel) column->addWidget(_fieldLabel(label));

  auto* inner = new QWidget;
  auto* stack = new QVBoxLayout(inner);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* lineBox = new QWidget;
  auto* line = new QHBoxLayout(lineBox);
  line->setContentsMargins(0, 0, 0, 0);
  // One line while hidden or compact, else up to two.
  QWidget* edit =
      secretInput(name, controller, format, _form->languageCode, hidden, options.compact, QString(), _secretCopied(label));
  edit->setAccessibleName(label);
  line->addWidget(edit, 1);

  QPointer<TextFieldModel> model(&controller);
  // Stays null in a compact row, which is why refresh tests it before use.
  QToolButton* keep = nullptr;
  if (!options.compact) {
    keep = iconButton(name + QStringLiteral("-keep"), u"push_pin", colors.accent(), catalogue.keepOnScreenLabel());
    QObject::connect(keep, &QToolButton::clicked, this, [this, model, label] {
      if (!model || !mounted()) return;
      // The password goes as typed while the user name is trimmed. The last two arguments belong
      // to one-time codes and stay empty here.
      _keepOnScreen(model->text(), _form->usernameController->text().trimmed(), label, QString(), QString());
    });
    line->addWidget(keep);
  }
  QToolButton* copy = _secretButtons(*line, name, controller, label, hidden, [this] { _form->isObscure = !_form->isObscure; });
  stack->addWidget(lineBox);

  if (withGenerator) {
    auto* generate = new QPushButton(MaterialIcons::icon(u"auto_fix_high", 18, colors.accent()), catalogue.generate());
    generate->setObjectName(name + QStringLiteral("-generate"));
    AppTheme::setButtonKind(generate, KvButtonKind::tonal);
    QPointer<AddItemScreen> screen = _screen;
    QObject::connect(generate, &QPushButton::clicked, this, [this, screen, model] {
      if (!screen || !mounted()) return;
      PasswordGeneratorSheet::show(_screen, [this, screen, model](const QString& password) {
        // The sheet answers later, when the page may have closed or the model may be gone, so
        // everything is checked again.
        if (!screen || !_alive || !mounted() || !model) return;
        model->setText(password);
        // A generated password is shown at once, so the user can see what was filled in.
        _form->isObscure = false;
        _onFormChanged();
      });
    });
    stack->addWidget(generate);
  }

  QWidget* frame = _framed(inner);
  column->addWidget(frame);
  FieldIssueLine* issueLine = format ? new FieldIssueLine : nullptr;
  if (issueLine) column->addWidget(issueLine);
  if (format && options.formatKey) _watchFormatFocus(edit, *options.formatKey, controller);

  const QString key = options.formatKey.value_or(QString());
  auto refresh = [this, model, keep, copy, issueLine, frame, format, key] {
    if (!model || !mounted()) return;
    // Trimmed only for this test: a value of three spaces counts as blank and hides the buttons.
    const bool notBlank = !model->text().trimmed().isEmpty();
    if (keep) keep->setVisible(notBlank);
    copy->setVisible(notBlank);
    if (issueLine && format) {
      const std::optional<FieldIssue> issue = _form->visibleIssue(key, *format, *model);
      issueLine->setIssue(issue);
      setFrameBlocking(frame, issue && issue->blocking);
    }
  };
  // Run once by hand, because text already in the model sends no change signal.
  refresh();
  // The row is the connection's context, so the connection ends with it and refresh, which holds
  // plain widget pointers, is not called for a destroyed row.
  QObject::connect(&controller, &TextFieldModel::textChanged, row, [refresh] { refresh(); });
  return row;
}

// Builds a secret row whose hidden state is kept per field key, so each is revealed on its own. A
// one-time-code key also gets a live code above the input, and its keep button hands over the seed
// in place of a password.
QWidget* AddItemScreenState::_buildObscuredField(TextFieldModel& controller, const QString& label, const QString& key,
                                                 bool isMultiline, bool showHeaderLabel) {
  const AppLocalizations& catalogue = l10n();
  const KvSemanticColors colors = KvThemeBuildContext::kv(_screen);
  // A key the user has not flipped yet has no entry and starts hidden.
  const bool hidden = _form->dynamicObscure.value(key, true);
  const bool totpKey = isTotpKey(key);
  const std::optional<FieldFormat> format = _form->formatForKey(key);
  const QString name = QStringLiteral("field-") + key;

  auto* row = new QWidget;
  row->setObjectName(name + QStringLiteral("-row"));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(6);

  // The live code above the row, present while the seed is usable.
  auto* codeSlot = new QWidget;
  auto* codeLayout = new QVBoxLayout(codeSlot);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(codeSlot);

  if (showHeaderLabel) {
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(_fieldLabel(label));
    if (totpKey) {
      auto* badge = new QLabel(AddItemTotpCard::kBadgeText);
      badge->setObjectName(QStringLiteral("totp_badge"));
      headerRow->addWidget(badge);
    }
    headerRow->addStretch(1);
    column->addWidget(header);
  }

  auto* lineBox = new QWidget;
  auto* line = new QHBoxLayout(lineBox);
  line->setContentsMargins(0, 0, 0, 0);
  QWidget* input = nullptr;
  // The tall editor is used only while shown. A hidden multi-line secret falls to the other branch
  // and appears as one masked line.
  if (!hidden && isMultiline) {
    auto* multi = new QPlainTextEdit;
    multi->setObjectName(name);
    multi->setFont(secretFont());
    multi->setFrameShape(QFrame::NoFrame);
    // Three lines plus 12 pixels: a line spacing of 20 gives 72.
    multi->setFixedHeight(multi->fontMetrics().lineSpacing() * 3 + 12);
    bindTextModel(multi, &controller);
    keepOutOfPrimarySelection(multi);
    installSecretClipboard(multi, &controller, _secretCopied(label));
    input = multi;
  } else {
    // One line while hidden, else up to two.
    input = secretInput(name, controller, format, _form->languageCode, hidden, false,
                        totpKey ? withLatinRunsIsolated(catalogue.addItemTotpSeedHint()) : QString(),
                        _secretCopied(label));
  }
  input->setAccessibleName(label);
  line->addWidget(input, 1);

  QPointer<TextFieldModel> model(&controller);
  QToolButton* keep = iconButton(name + QStringLiteral("-keep"), u"push_pin", colors.accent(), catalogue.keepOnScreenLabel());
  QObject::connect(keep, &QToolButton::clicked, this, [this, model, label, totpKey] {
    if (!model || !mounted()) return;
    // For a seed only the trimmed seed and a label for its code are passed on; the secret, user
    // name and label stay empty.
    if (totpKey) {
      _keepOnScreen(QString(), QString(), QString(), model->text().trimmed(), l10n().totpVerificationCode());
      return;
    }
    const QString text = model->text();
    QString username = _form->usernameController->text().trimmed();
    // The fallback goes by which field exists: when "field_username" is there but blank,
    // "accountNo" is not tried and the name stays empty.
    if (username.isEmpty()) {
      if (const TextFieldModel* user = _form->dynamicController(QStringLiteral("field_username"))) {
        username = user->text().trimmed();
      } else if (const TextFieldModel* account = _form->dynamicController(QStringLiteral("accountNo"))) {
        username = account->text().trimmed();
      }
    }
    _keepOnScreen(text, username, label, QString(), QString());
  });
  line->addWidget(keep);
  // Stores the opposite of the state this row was built with, which also creates the entry for a
  // key that had none.
  QToolButton* copy =
      _secretButtons(*line, name, controller, label, hidden, [this, key, hidden] { _form->dynamicObscure[key] = !hidden; });

  QWidget* frame = _framed(lineBox);
  column->addWidget(frame);
  FieldIssueLine* issueLine = format ? new FieldIssueLine : nullptr;
  if (issueLine) column->addWidget(issueLine);
  if (format) _watchFormatFocus(input, key, controller);

  // Shared by no one else: refresh captures it by value and, being mutable, keeps the current code
  // widget in its own copy.
  QPointer<TotpCodeWidget> code;
  auto refresh = [this, model, keep, copy, issueLine, frame, format, key, totpKey, codeSlot, codeLayout, label,
                  code]() mutable {
    if (!model || !mounted()) return;
    const QString trimmed = model->text().trimmed();
    const bool usable = totpKey && TotpService::isUsableSeed(trimmed);
    // A seed can be kept on screen only once it yields codes, while copying needs just some text.
    keep->setVisible(totpKey ? usable : !trimmed.isEmpty());
    copy->setVisible(!trimmed.isEmpty());
    if (usable && code) {
      // An existing code widget takes the new seed, so typing does not rebuild it.
      code->setSeed(trimmed);
    } else if (usable) {
      // The cast relies on _totpPreview returning a TotpCodeWidget; keep the two in step.
      code = static_cast<TotpCodeWidget*>(_totpPreview(trimmed, label));
      codeLayout->addWidget(code);
    } else if (code) {
      code->deleteLater();
      // The widget lives until the event loop deletes it, so the pointer is cleared now. Otherwise
      // a seed that became usable again before then would go to a widget about to vanish.
      code = nullptr;
    }
    codeSlot->setVisible(usable);
    if (issueLine && format) {
      const std::optional<FieldIssue> issue = _form->visibleIssue(key, *format, *model);
      issueLine->setIssue(issue);
      setFrameBlocking(frame, issue && issue->blocking);
    }
  };
  // Must run before the connection below copies refresh. The copy then already holds the code
  // widget made here; copied earlier, it would hold none and add a second one at the next change.
  refresh();
  QObject::connect(&controller, &TextFieldModel::textChanged, row, [this, model, refresh](const QString& text) mutable {
    // Comes before refresh, so the buttons, code and issue are worked out from the text this step
    // leaves in the model.
    if (model && mounted()) _form->normalizeOtpauthInput(*model, text);
    refresh();
  });
  return row;
}

// Builds the collapsible section, or returns null when the item has neither a passkey nor a reason
// to offer one-time codes. The caller has to allow for null.
QWidget* AddItemScreenState::_buildAdvancedSection() {
  const AppLocalizations& catalogue = l10n();
  const KvSemanticColors colors = KvThemeBuildContext::kv(_screen);
  // Only looks the seed up. Creating it here would give a field to items that end up without this
  // section.
  const TextFieldModel* existingSeed = _form->dynamicController(kTotpSeedKey);
  const QString seed = existingSeed ? existingSeed->text().trimmed() : QString();
  const std::optional<PasswordTemplate> templ = _form->resolveTemplate();
  // A seed already stored is offered whatever the category or template, so it stays within reach
  // after a change of category.
  const bool offersTotp =
      _form->selectedCategoryType == u"credential" || (templ && templ->supportsTotp()) || !seed.isEmpty();
  const bool offersPasskey = _form->passkey.has_value();
  if (!offersTotp && !offersPasskey) return nullptr;
  TextFieldModel& seedController = _form->ensureDynamic(kTotpSeedKey);
  // Drives the dot and the accent colour, so a closed section still shows that it holds something.
  const bool active = offersPasskey || !seed.isEmpty();
  const bool open = _form->isAdvancedExpanded;

  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("add_item_advanced"));
  section->setProperty("active", active);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QPushButton;
  header->setObjectName(QStringLiteral("add_item_advanced_header"));
  header->setFlat(true);
  AppTheme::setButtonKind(header, KvButtonKind::text);
  AppTheme::setTextRole(header, KvTextRole::primary);
  header->setIcon(MaterialIcons::icon(u"shield", 20, active ? colors.accent() : colors.textSecondary()));
  // The dot comes before the arrow: an active, open section reads title, "●", "▲", and an
  // inactive, closed one title, "▼".
  header->setText(catalogue.advancedSection() + (active ? QStringLiteral("  ●") : QString()) +
                  (open ? QStringLiteral("  ▲") : QStringLiteral("  ▼")));
  header->setStyleSheet(QStringLiteral("text-align: left;"));
  QObject::connect(header, &QPushButton::clicked, this, [this, generation = _generation] {
    if (generation != _generation || !mounted()) return;
    _form->isAdvancedExpanded = !_form->isAdvancedExpanded;
    _onFormChanged();
  });
  column->addWidget(header);
  // The contents exist only while open; a closed section consists of its header alone.
  if (open) {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    if (offersTotp) {
      // The seed is not multi-line, and its header is left out together with the badge, since the
      // row goes inside the one-time-code card.
      QWidget* seedRow = _buildObscuredField(seedController, catalogue.field_totp_seed(), kTotpSeedKey, false, false);
      auto* card = new AddItemTotpCard(catalogue, seedController, seedRow);
      card->setObjectName(QStringLiteral("add_item_totp_card"));
      column->addWidget(card);
    }
    // The gap is needed only between the two cards, so neither one alone gets it.
    if (offersTotp && offersPasskey) column->addSpacing(12);
    if (offersPasskey) {
      auto* passkey = new PasskeyCardWidget(*_form->passkey);
      passkey->setObjectName(QStringLiteral("add_item_passkey"));
      column->addWidget(passkey);
    }
  }
  return _framed(section);
}

}  // namespace kv
