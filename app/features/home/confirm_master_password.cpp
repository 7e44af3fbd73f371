/*
 * Puts a fresh master password check in front of an action. confirmMasterPassword asks the
 * throttle for a running wait, pushes a PasswordInputPage on the navigator and suspends until that
 * page pops itself, with the typed text or without a result. It then asks the throttle again,
 * verifies the text and reports the outcome back, so a failure here counts towards later waits. A
 * running wait and a wrong password are shown as danger notices; the other refusals return false
 * silently.
 */
#include "app/features/home/confirm_master_password.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "app/core/theme/material_icons.h"
#include "app/core/theme/semantic_colors.h"
#include "app/core/theme/typography.h"
#include "app/core/ui/catalogue_adapters.h"
#include "app/core/ui/toast.h"
#include "app/core/ui/ui_helpers.h"
#include "app/core/unlock_wait_text.h"
#include "app/features/auth/unlock_throttle.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_service.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

// --- Page ---

PasswordInputPage::PasswordInputPage(const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("password_input_page"));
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
  // Title and message come from the caller, so they are set as plain text and any markup in them
  // shows literally.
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
  _password = new QLineEdit(body);
  _password->setObjectName(QStringLiteral("password_input_field"));
  _password->setEchoMode(QLineEdit::Password);
  // No suggestions, learning or autocorrection of what is typed here.
  _password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                 Qt::ImhHiddenText);
  QFont mono(QString::fromLatin1(KvTypography::kMonoFamily));
  mono.setPixelSize(17);
  _password->setFont(mono);
  fieldLabel->setBuddy(_password);
  connect(_password, &QLineEdit::returnPressed, this, &PasswordInputPage::submit);
  column->addWidget(_password);
  column->addSpacing(24);
  _continue = new QPushButton(t.settingsContinue(), body);
  _continue->setObjectName(QStringLiteral("password_input_continue"));
  _continue->setMinimumHeight(50);
  connect(_continue, &QPushButton::clicked, this, &PasswordInputPage::submit);
  column->addWidget(_continue);
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
}

// Covers a page destroyed without submit() or leave(). The field is a child widget, deleted by the
// base destructor after this body, so the pointer is still valid here.
PasswordInputPage::~PasswordInputPage() { clearField(); }

void PasswordInputPage::clearField() {
  if (_password) _password->clear();
}

// Empties the field before popping the page, so the text leaves only as the result. An empty or
// blank entry is not refused here: it pops an empty string, which confirmMasterPassword treats
// like a cancelled page.
void PasswordInputPage::submit() {
  QString typed = _password->text();
  QString password = typed.trimmed();
  wipe(typed);
  clearField();
  if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this, QVariant(password));
  wipe(password);
}

// Pops without a result. The waiting coroutine then reads an empty string from it and returns
// false, with no failure recorded.
void PasswordInputPage::leave() {
  clearField();
  if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this);
}

void PasswordInputPage::keyPressEvent(QKeyEvent* event) {
  // Escape and the platform's back key both count as leaving; accepting the event keeps it from
  // travelling on to the parent widgets.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    leave();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PasswordInputPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Focus is set on the first show only, so a page that is hidden and shown again keeps the focus
  // where the user left it.
  if (_focused) return;
  _focused = true;
  _password->setFocus(Qt::OtherFocusReason);
}

// --- Gate ---

namespace {

// The host may have been destroyed while the caller was suspended; the notice is then dropped.
void showNotice(const QPointer<ui::SnackBarHost>& messenger, const QString& text, const QString& key) {
  if (!messenger) return;
  KvStatusSnackBarOptions options;
  options.key = key;
  messenger->show(kvStatusSnackBar(text, KvStatus::danger, options));
}

}  // namespace

QCoro::Task<bool> confirmMasterPassword(ui::Navigator* navigatorIn, ui::SnackBarHost* messengerIn,
                                        const AppLocalizations& l10n, QString message, QString title,
                                        QString waitNoticeKey, QString wrongPasswordKey) {
  // Both objects can go away during any co_await below, so they are held as QPointers and tested
  // again before use.
  const QPointer<ui::Navigator> navigator(navigatorIn);
  const QPointer<ui::SnackBarHost> messenger(messengerIn);
  const std::shared_ptr<UnlockThrottle> throttle = rootScope().readShared(unlockThrottleProvider);

  int waitSeconds = co_await throttle->remainingSeconds();
  if (waitSeconds > 0) {
    showNotice(messenger, unlockWaitText(l10n, waitSeconds), waitNoticeKey);
    co_return false;
  }
  // The throttle was awaited just above, so the navigator may have gone or been hidden since the
  // call began.
  if (!navigator || !navigator->isVisible()) co_return false;
  auto pushing = navigator->pushForResult(new PasswordInputPage(title, message));
  QVariant result = co_await std::move(pushing);
  QString typed = result.toString();
  result = QVariant();
  QString password = typed.trimmed();
  wipe(typed);
  // Covers a closed page as well as blank input, so neither costs the user an attempt.
  if (password.isEmpty()) co_return false;

  // A wait may have started elsewhere while the page was open.
  waitSeconds = co_await throttle->remainingSeconds();
  if (waitSeconds > 0) {
    wipe(password);
    showNotice(messenger, unlockWaitText(l10n, waitSeconds), waitNoticeKey);
    co_return false;
  }
  bool verified = false;
  // An exception while verifying takes the same path as a wrong password: it is recorded as a
  // failure and shows the same notice.
  try {
    auto verifying = CryptoService::verifyMasterPassword(password);
    verified = co_await std::move(verifying);
  } catch (...) {
    verified = false;
  }
  // Placed after the catch and before the branch, so it runs whether verification succeeded,
  // failed or threw.
  wipe(password);
  if (verified) {
    co_await throttle->recordSuccess();
    co_return true;
  }
  // The failure is recorded before the notice appears, so the next call's wait check already takes
  // it into account.
  co_await throttle->recordFailure();
  showNotice(messenger, l10n.incorrectPasswordError(), wrongPasswordKey);
  co_return false;
}

}  // namespace kv
