/*
 * A full page that collects a password, optionally typed twice, and hands it to whoever pushed the
 * page. The constructor builds the fields and wires Enter, the continue button and the close
 * button to submit or leave. submit trims, validates and compares the input, then pops the page
 * with the password as result; leave pops it without one. Both empty the fields before popping,
 * and the destructor empties them again for other ways out.
 */
#include "app/features/settings/password_input_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/editor/secret_clipboard.h"
#include "app/ui/parts/primary_selection_guard.h"
#include "app/state/sensitive_reveal_hold.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/l10n/app_localizations.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/navigator.h"

namespace kv {

namespace {

// Builds both password fields, so the input hints, masking and clipboard handling stay the same
// for the two.
QLineEdit* passwordLineEdit(const QString& name, QWidget* parent, const QColor& iconColor) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  // No suggestions, learning or autocorrection of what is typed here.
  field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                             Qt::ImhHiddenText);
  QFont mono(QString::fromLatin1(KvTypography::kMonoFamily));
  mono.setPixelSize(17);
  styleFieldFont(field, mono);
  field->setMinimumHeight(44);
  ui::hideFieldIcon(field, field->addAction(MaterialIcons::icon(u"lock", 18, iconColor), QLineEdit::LeadingPosition));
  keepOutOfPrimarySelection(field);
  installSecretClipboard(field);
  return field;
}

// The label starts hidden and takes no room in the layout until showError makes it visible.
QLabel* errorLabel(const QString& name, QWidget* parent, const QColor& color) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  styleLabel(label, KvTypography::caption(std::nullopt), color);
  label->hide();
  return label;
}

}  // namespace

// With confirm set, Enter moves from the first field to the second and submits from there; without
// it, Enter in the only field submits. The second field and its error label are created only in
// the first case, which is why the other methods test them for null.
PasswordInputPage::PasswordInputPage(const QString& title, const QString& message, bool confirm,
                                     Validator validator, QWidget* parent)
    : QWidget(parent), _validator(std::move(validator)), _hold(std::make_unique<SensitiveRevealHold>()) {
  setObjectName(QStringLiteral("password_input_page"));
  // Kept out of screen captures for as long as the page exists.
  _hold->update(true);
  const AppLocalizations& t = catalogueOrEnglish(this);
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setFixedHeight(52);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(4, 0, 16, 0);
  auto* closeButton = new QToolButton(bar);
  closeButton->setObjectName(QStringLiteral("password_input_close"));
  closeButton->setAutoRaise(true);
  closeButton->setFixedSize(44, 44);
  closeButton->setIcon(MaterialIcons::icon(u"close", 20, colors.textPrimary()));
  closeButton->setAccessibleName(t.cancel());
  closeButton->setToolTip(t.cancel());
  connect(closeButton, &QToolButton::clicked, this, &PasswordInputPage::leave);
  auto* titleLabel = new QLabel(title, bar);
  titleLabel->setObjectName(QStringLiteral("password_input_title"));
  titleLabel->setTextFormat(Qt::PlainText);
  styleLabel(titleLabel, KvTypography::headline(colors.textPrimary()), colors.textPrimary());
  barRow->addWidget(closeButton);
  barRow->addWidget(titleLabel, 1);
  outer->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(0);
  auto* messageLabel = new QLabel(message, body);
  messageLabel->setObjectName(QStringLiteral("password_input_message"));
  messageLabel->setTextFormat(Qt::PlainText);
  messageLabel->setWordWrap(true);
  styleLabel(messageLabel, KvTypography::body(colors.textSecondary()), colors.textSecondary());
  column->addWidget(messageLabel);
  column->addSpacing(24);

  auto* fieldLabel = new QLabel(t.passwordLabel(), body);
  fieldLabel->setTextFormat(Qt::PlainText);
  column->addWidget(fieldLabel);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(4);
  _password = passwordLineEdit(QStringLiteral("password_input_field"), body, colors.textSecondary());
  // Besides linking the two, the buddy gives the field its label's text as accessible name for
  // screen readers.
  fieldLabel->setBuddy(_password);
  fieldRow->addWidget(_password, 1);
  _eye = new QToolButton(body);
  _eye->setObjectName(QStringLiteral("password_input_eye"));
  _eye->setAutoRaise(true);
  _eye->setFixedSize(44, 44);
  // Out of the tab order: the keyboard goes from field to field.
  _eye->setFocusPolicy(Qt::NoFocus);
  connect(_eye, &QToolButton::clicked, this, [this] { setObscured(!_obscured); });
  fieldRow->addWidget(_eye);
  column->addLayout(fieldRow);
  _passwordError = errorLabel(QStringLiteral("password_input_error"), body, colors.dangerText());
  column->addWidget(_passwordError);
  // textEdited follows the user's typing, not changes made by code. An error therefore stays until
  // the user edits the field it belongs to.
  connect(_password, &QLineEdit::textEdited, this, [this] { showError(_passwordError, std::nullopt); });

  if (confirm) {
    column->addSpacing(16);
    auto* confirmLabel = new QLabel(t.ui2ConfirmPassword(), body);
    confirmLabel->setTextFormat(Qt::PlainText);
    column->addWidget(confirmLabel);
    _confirm = passwordLineEdit(QStringLiteral("password_input_confirm_field"), body, colors.textSecondary());
    confirmLabel->setBuddy(_confirm);
    column->addWidget(_confirm);
    _confirmError = errorLabel(QStringLiteral("password_input_confirm_error"), body, colors.dangerText());
    column->addWidget(_confirmError);
    connect(_confirm, &QLineEdit::textEdited, this, [this] { showError(_confirmError, std::nullopt); });
    connect(_confirm, &QLineEdit::returnPressed, this, &PasswordInputPage::submit);
    // This lambda uses _confirm without a test, which holds because it is connected only where the
    // field was just created.
    connect(_password, &QLineEdit::returnPressed, this, [this] { _confirm->setFocus(Qt::TabFocusReason); });
  } else {
    connect(_password, &QLineEdit::returnPressed, this, &PasswordInputPage::submit);
  }
  column->addSpacing(24);
  _continue = new QPushButton(t.settingsContinue(), body);
  _continue->setObjectName(QStringLiteral("password_input_continue"));
  _continue->setMinimumHeight(50);
  connect(_continue, &QPushButton::clicked, this, &PasswordInputPage::submit);
  column->addWidget(_continue);
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  // Has to run after the widgets exist, since it touches both fields and the eye button. It also
  // gives the eye its first icon, tooltip and accessible name.
  setObscured(true);
}

// The child widgets still exist here, because QWidget's own destructor deletes them after this
// body has run. The fields are emptied before the capture hold is given up, so the text is gone
// from them while the hold still applies.
PasswordInputPage::~PasswordInputPage() {
  clearFields();
  _hold->release();
}

void PasswordInputPage::clearFields() {
  if (_password) _password->clear();
  if (_confirm) _confirm->clear();
}

// One eye button switches both fields, so they cannot differ in visibility. Its icon and text name
// what a click will do: "visibility" with the show text while the input is masked.
void PasswordInputPage::setObscured(bool obscured) {
  _obscured = obscured;
  const QLineEdit::EchoMode mode = obscured ? QLineEdit::Password : QLineEdit::Normal;
  _password->setEchoMode(mode);
  if (_confirm) _confirm->setEchoMode(mode);
  const AppLocalizations& t = catalogueOrEnglish(this);
  const QString tip = obscured ? t.uiShowPassword() : t.uiHidePassword();
  _eye->setToolTip(tip);
  _eye->setAccessibleName(tip);
  _eye->setIcon(MaterialIcons::icon(obscured ? u"visibility" : u"visibility_off", 20,
                                    KvThemeBuildContext::kv(this).textSecondary()));
}

// A null label is accepted, so submit can clear the confirm error even on a page without a second
// field. nullopt hides the label, whereas a present but empty string would leave it visible.
void PasswordInputPage::showError(QLabel* label, const std::optional<QString>& text) {
  if (!label) return;
  label->setText(text.value_or(QString()));
  label->setVisible(text.has_value());
}

// Checks in order: the validator, then emptiness and equality if there is a second field. A failed
// check keeps the fields and the page, so the user can correct the input. Without a second field
// an empty password is not refused here; the page pops with an empty result, which
// askMasterPassword treats as no entry.
void PasswordInputPage::submit() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  QString typed = _password->text();
  QString password = typed.trimmed();
  wipe(typed);
  // The validator sees only trimmed, non-empty text; an empty password is left to the confirm
  // branch, which has its own message for it.
  if (!password.isEmpty() && _validator) {
    if (const std::optional<QString> error = _validator(password)) {
      wipe(password);
      showError(_passwordError, error);
      // An earlier mismatch message would otherwise stay beside the new error.
      showError(_confirmError, std::nullopt);
      return;
    }
  }
  if (_confirm) {
    QString repeated = _confirm->text();
    QString again = repeated.trimmed();
    wipe(repeated);
    showError(_passwordError, std::nullopt);
    showError(_confirmError, std::nullopt);
    const bool empty = password.isEmpty();
    // Excluding the empty case shows one error at a time: an empty first field with "x" in the
    // second reports only the empty password. Both sides are trimmed, so "abc " and "abc" count as
    // equal.
    const bool differ = !empty && again != password;
    wipe(again);
    if (empty || differ) {
      wipe(password);
      if (empty) showError(_passwordError, t.emptyPasswordError());
      if (differ) showError(_confirmError, t.passwordsDoNotMatchError());
      return;
    }
  }
  clearFields();
  // The page may be destroyed once popped, so only the local copy is used after this call.
  if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this, QVariant(password));
  wipe(password);
}

// Pops without a value, which is how the waiting caller learns that nothing was entered.
void PasswordInputPage::leave() {
  clearFields();
  if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this);
}

// Reached from the fields too, because Qt passes a key event the focused widget ignores on to its
// parent. Accepting it stops Escape from travelling further and closing something behind the page.
void PasswordInputPage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    leave();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PasswordInputPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page can be shown more than once, for instance after being hidden; only the first time moves
  // the focus, so a later one leaves the user's place alone.
  if (_focused) return;
  _focused = true;
  // Once the page is on screen, as the route has no entry animation here.
  QPointer<PasswordInputPage> self(this);
  // A zero timer runs once control is back in the event loop, after this show event is finished.
  // Passing the page as context cancels the call if the page is destroyed first.
  QTimer::singleShot(0, this, [self] {
    if (self) self->_password->setFocus(Qt::OtherFocusReason);
  });
}

}  // namespace kv
