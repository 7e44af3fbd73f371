/*
 * Shows the master password page in one of two forms, set-up or unlock, chosen once when the page
 * is built. Input changes member fields, and _refresh then writes those fields into the widgets.
 * _submit takes a typed password through the notifier, _triggerBiometrics does the same for quick
 * unlock, and a countdown fed by the throttle shuts both while a wait lasts. The page may be
 * destroyed while one of its coroutines is suspended, so they hold it through a QPointer and test
 * that before touching it again.
 */
#include "app/features/auth/auth_screen.h"

#include "app/state/appearance_settings.h"
#include "app/models/password_policy.h"
#include "app/models/password_strength.h"
#include "app/services/kdf_service.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/centred_row.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/desk_center_card.h"
#include "app/ui/parts/field_frame.h"
#include "app/ui/parts/legal_links.h"
#include "app/ui/parts/language_menu_rows.h"
#include "app/ui/parts/legal_links_row.h"
#include "app/features/editor/secret_clipboard.h"
#include "app/ui/parts/primary_selection_guard.h"
#include "app/ui/parts/wrap_button.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/ui/texts/unlock_wait_text.h"
#include "app/features/auth/auth_dialogs.h"
#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/biometric_unlock_labels.h"
#include "app/features/auth/first_launch_restore_screen.h"
#include "app/features/auth/forgot_password_screen.h"
#include "app/features/auth/quick_unlock_offer.h"
#include "app/features/auth/restore_page_parts.h"
#include "app/features/auth/unlock_throttle.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/l10n/language_menu.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/state/error_type_name.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/announce.h"
#include "platform/ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

// One flag for the whole process, not one per page, so the quick unlock prompt opens by itself at
// most once and a page built after a later lock waits for the button.
bool& autoPromptDone() {
  static bool done = false;
  return done;
}

// A name without a codepoint gives an empty text, so the widget stays blank instead of showing the
// name.
QString icon(const char* name) {
  const std::optional<char32_t> point = MaterialIcons::codepoint(QString::fromLatin1(name));
  return point ? MaterialIcons::text(*point) : QString();
}

// The same steps as strengthColor below: 0 is danger, 1 and 2 are warning, 3 is success. Change
// both together, or the label and the painted bar will disagree.
KvTextRole strengthRole(int rating) {
  if (rating == 0) return KvTextRole::danger;
  if (rating == 3) return KvTextRole::success;
  return KvTextRole::warning;
}

QColor strengthColor(const KvSemanticColors& colors, int rating) {
  if (rating == 0) return colors.danger();
  if (rating == 3) return colors.success();
  return colors.warning();
}

}  // namespace

double authLogoHeight(QSize windowSize, bool keyboardShown) {
  // The tighter side decides. A window 350 wide and 900 high gives min(35, 50) = 35, which stays
  // 35 without the keyboard and is cut to 28 with it.
  const double h = std::min(windowSize.width() / 10.0, windowSize.height() / 18.0);
  return keyboardShown ? std::clamp(h, 24.0, 28.0) : std::clamp(h, 28.0, 44.0);
}

PasswordStrengthMeter::PasswordStrengthMeter(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("authStrengthMeter"));
  setFixedHeight(4);
}

void PasswordStrengthMeter::setPassword(const QString& password) {
  // Trimmed as in _submit, so the rating is for the password that would be set, without spaces at
  // its ends.
  _rating = static_cast<int>(PasswordStrengthEstimator::evaluate(password.trimmed()));
  update();
}

QString PasswordStrengthMeter::label() const {
  const AppLocalizations* l10n = AppLocalizations::of(this);
  const AppLocalizations& t = l10n != nullptr ? *l10n : englishAppLocalizations();
  switch (_rating) {
    case 0:
      return t.passwordStrengthWeak();
    case 1:
      return t.passwordStrengthFair();
    case 2:
      return t.passwordStrengthGood();
    default:
      return t.passwordStrengthStrong();
  }
}

void PasswordStrengthMeter::paintEvent(QPaintEvent*) {
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF bar(0, 0, width(), 4);
  p.setBrush(colors.fill());
  p.drawRoundedRect(bar, 2, 2);
  p.setBrush(strengthColor(colors, _rating));
  // The weakest rating still fills a quarter. On a bar 200 wide, rating 0 paints 50, rating 1
  // paints 100 and rating 3 the full 200.
  p.drawRoundedRect(QRectF(0, 0, width() * (_rating + 1) / 4.0, 4), 2, 2);
}

void AuthScreen::resetAutoPromptForTesting() { autoPromptDone() = false; }

const AppLocalizations& AuthScreen::_l10n() const {
  const AppLocalizations* l10n = AppLocalizations::of(this);
  return l10n != nullptr ? *l10n : englishAppLocalizations();
}

// Builds a framed row of icon, input and eye button, and returns the input. The caller places the
// whole row by adding the input's parent widget to its layout.
QLineEdit* AuthScreen::_buildPasswordField(QWidget* parent, bool confirmation) {
  auto* frame = new KvFieldFrame(parent);
  frame->setMinimumHeight(52);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 4, 4, 4);
  auto* leading = new QLabel(icon(confirmation ? "check_circle" : "lock"), frame);
  leading->setFont(MaterialIcons::font(20));
  row->addWidget(leading);
  auto* input = new QLineEdit(frame);
  input->setObjectName(confirmation ? QStringLiteral("authConfirmField") : QStringLiteral("authPasswordField"));
  input->setEchoMode(QLineEdit::Password);
  // Passwords run left to right here even when the interface language runs the other way.
  input->setLayoutDirection(Qt::LeftToRight);
  ui::setPlaceholderForEyeOnly(input, QString(12, QChar(0x2022)));
  input->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                             Qt::ImhHiddenText);
  QFont mono(QString::fromLatin1(KvTypography::kMonoFamily));
  mono.setPixelSize(17);
  styleFieldFont(input, mono);
  input->setFrame(false);
  keepOutOfPrimarySelection(input);
  installSecretClipboard(input);
  row->addWidget(input, 1);
  frame->setField(input);
  auto* eye = new QToolButton(frame);
  eye->setObjectName(confirmation ? QStringLiteral("authConfirmVisibility")
                                  : QStringLiteral("authPasswordVisibility"));
  // The eye takes no focus, so a click on it leaves the cursor in the field and Tab goes past it.
  eye->setFocusPolicy(Qt::NoFocus);
  eye->setFont(MaterialIcons::font(20));
  eye->setAutoRaise(true);
  row->addWidget(eye);
  _visibilityButtons << eye;
  connect(eye, &QToolButton::clicked, this, [this] {
    // Both fields share this one flag, so either eye shows or hides both texts.
    _obscure = !_obscure;
    // The hold follows the reveal state: it is told true while the text shows, and the destructor
    // releases it in case the page goes away before the text is hidden again.
    _revealHold.update(!_obscure);
    _refresh();
  });
  connect(input, &QLineEdit::textChanged, this, [this] { _onPasswordFieldChanged(); });
  if (confirmation) _confirmIcon = leading;
  return input;
}

AuthScreen::AuthScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("authScreen"));
  ProviderScope& scope = rootScope();
  _auth = scope.readShared(authProvider);
  _throttle = scope.readShared(unlockThrottleProvider);
  _timers = scope.readShared(timerFactoryProvider);
  _lifecycle = scope.readShared(appLifecycleProvider);
  _offer = scope.readShared(quickUnlockOfferProvider);
  // Fixed for the life of the page, as it decides which widgets exist. The confirm field, meter
  // and restore entry belong to set-up, the biometric and forgotten password buttons to unlock;
  // code that may run in either form tests for them first.
  _setup = _auth->state() == AuthState::firstLaunch;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Top bar: language menu on the left, theme toggle on the right.
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 8, 0);
  _languageButton = new QToolButton(this);
  _languageButton->setObjectName(QStringLiteral("authLanguageMenu"));
  _languageButton->setFont(MaterialIcons::font(22));
  _languageButton->setText(icon("language"));
  _languageButton->setPopupMode(QToolButton::InstantPopup);
  AppTheme::setIconButton(_languageButton, true);
  auto* menu = new QMenu(_languageButton);
  // The entries are made when the menu first opens: laying out the languages' names in their own scripts
  // looks up fallback fonts for each, which would otherwise hold up the screen's first paint.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    const KvSemanticColors colors(KvThemeBuildContext::isDarkMode(this));
    fillLanguageMenu(*menu, QStringLiteral("authLanguage_"),
                     LocalizationScope::instance().locale().canonicalLanguageCode(),
                     {colors.textPrimary(), colors.accent(), colors.accentTint()}, [](const QString& code) {
                       AppLocale locale;
                       locale.languageCode = code;
                       rootScope().read(localeProvider).setLocale(locale);
                     });
  });
  _languageButton->setMenu(menu);
  _themeButton = new QToolButton(this);
  _themeButton->setObjectName(QStringLiteral("authThemeToggle"));
  _themeButton->setFont(MaterialIcons::font(22));
  AppTheme::setIconButton(_themeButton);
  connect(_themeButton, &QToolButton::clicked, this, [this] {
    const bool dark = KvThemeBuildContext::isDarkMode(this);
    rootScope().read(themeProvider).setTheme(dark ? ThemeMode::light : ThemeMode::dark);
  });
  bar->addWidget(_languageButton);
  bar->addStretch();
  bar->addWidget(_themeButton);
  outer->addLayout(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // No Tab stop of its own, where it would show no focus: Tab into a control below the fold scrolls to it.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* body = new QWidget(scroll);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(24, 24, 24, 24);
  bodyLayout->addStretch();

  auto* content = new QWidget;
  content->setMaximumWidth(400);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The size passed in is constant, so the logo does not follow the window: min(100, 44.4) is
  // capped at 44.
  auto* logo = new AppLogo(authLogoHeight(QSize(1000, 800), false), std::nullopt, false, content);
  column->addWidget(logo, 0, Qt::AlignHCenter);
  column->addSpacing(32);
  _fieldLabel = new QLabel(content);
  column->addWidget(_fieldLabel);
  column->addSpacing(8);
  _password = _buildPasswordField(content, false);
  column->addWidget(_password->parentWidget());

  if (_setup) {
    _meterRow = new QWidget(content);
    auto* meterLayout = new QHBoxLayout(_meterRow);
    meterLayout->setContentsMargins(0, 8, 0, 0);
    _meter = new PasswordStrengthMeter(_meterRow);
    _meterLabel = new QLabel(_meterRow);
    _meterLabel->setObjectName(QStringLiteral("authStrengthLabel"));
    meterLayout->addWidget(_meter, 1, Qt::AlignVCenter);
    meterLayout->addSpacing(12);
    meterLayout->addWidget(_meterLabel);
    column->addWidget(_meterRow);
    column->addSpacing(16);
    _confirmLabel = new QLabel(content);
    column->addWidget(_confirmLabel);
    column->addSpacing(8);
    _confirm = _buildPasswordField(content, true);
    column->addWidget(_confirm->parentWidget());
    // In set-up, Return in the first field moves on to the confirmation, and Return there submits.
    connect(_password, &QLineEdit::returnPressed, this, [this] { _confirm->setFocus(); });
    connect(_confirm, &QLineEdit::returnPressed, this, [this] { _submit(); });
  } else {
    connect(_password, &QLineEdit::returnPressed, this, [this] { _submit(); });
  }

  // The error line: a warning triangle beside the text, both in the danger colours.
  _errorLine = warningErrorLine(content, QStringLiteral("authErrorRow"), QStringLiteral("authErrorIcon"),
                                QStringLiteral("authErrorLine"));
  column->addSpacing(12);
  column->addWidget(_errorLine->parentWidget());
  _notice = new QLabel(content);
  _notice->setObjectName(QStringLiteral("authBiometricNotice"));
  _notice->setWordWrap(true);
  _notice->setFrameShape(QFrame::StyledPanel);
  column->addWidget(_notice);
  column->addSpacing(12);

  // Its label wraps onto a second line where a language's wait text needs it.
  _main = new KvWrapButton(content);
  _main->setObjectName(QStringLiteral("authSubmitButton"));
  _main->setMinimumHeight(50);
  // The returned task is dropped. A QCoro task starts at once and runs on without its handle, so
  // the work still completes.
  connect(_main, &QPushButton::clicked, this, [this] { _submit(); });
  column->addWidget(_main);

  if (_setup) {
    column->addSpacing(16);
    _restoreEntry = new QPushButton(content);
    _restoreEntry->setObjectName(QStringLiteral("firstLaunchRestoreFromCloud"));
    AppTheme::setButtonKind(_restoreEntry, KvButtonKind::outlined);
    // The label wraps: in a narrow window the text takes two lines, and the entry grows with them (a push button's
    // fixed height would hold it to its own one-line hint).
    _restoreEntry->setMinimumHeight(56);
    _restoreEntry->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* entryLayout = new QHBoxLayout(_restoreEntry);
    entryLayout->setContentsMargins(16, 6, 16, 6);
    _restoreEntryLabel = new QLabel(_restoreEntry);
    _restoreEntryLabel->setObjectName(QStringLiteral("firstLaunchRestoreFromCloudLabel"));
    _restoreEntryLabel->setWordWrap(true);
    _restoreEntryLabel->setAlignment(Qt::AlignCenter);
    // The label covers the button, so mouse events must pass through it to reach the button.
    _restoreEntryLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    entryLayout->addWidget(_restoreEntryLabel);
    connect(_restoreEntry, &QPushButton::clicked, this, [this] {
      if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->push(new FirstLaunchRestoreScreen);
    });
    column->addWidget(_restoreEntry);
  } else {
    column->addSpacing(8);
    _biometricButton = new QPushButton(content);
    _biometricButton->setObjectName(QStringLiteral("authBiometricUnlockButton"));
    connect(_biometricButton, &QPushButton::clicked, this, [this] { _triggerBiometrics(); });
    column->addWidget(_biometricButton);
  }
  column->addSpacing(48);
  if (!_setup) {
    _forgotButton = new QPushButton(content);
    _forgotButton->setObjectName(QStringLiteral("authForgotPasswordButton"));
    AppTheme::setButtonKind(_forgotButton, KvButtonKind::text);
    connect(_forgotButton, &QPushButton::clicked, this, [this] {
      if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->push(new ForgotPasswordScreen);
    });
    column->addWidget(_forgotButton, 0, Qt::AlignHCenter);
    column->addSpacing(8);
  }
  _warning = new QLabel(content);
  _warning->setObjectName(QStringLiteral("authRecoveryWarning"));
  _warning->setWordWrap(true);
  _warning->setAlignment(Qt::AlignCenter);
  column->addWidget(_warning);
  if (_setup) {
    column->addSpacing(4);
    const AppLocalizations& t = _l10n();
    QPointer<AuthScreen> self(this);
    LegalLinksRow::Options links;
    links.privacyLabel = t.legalPrivacyPolicy();
    links.termsLabel = t.legalTermsOfService();
    links.privacyKey = QStringLiteral("setupPrivacyLink");
    links.termsKey = QStringLiteral("setupTermsLink");
    // The language is read at the tap, not now, so the page opens in the language then chosen. The
    // callback guards the page because the links row holds it.
    links.onPrivacyTap = [self] {
      if (self) launchLegalPage(rootScope(), LegalPage::privacy, LocalizationScope::instance().locale().canonicalLanguageCode());
    };
    links.onTermsTap = [self] {
      if (self) launchLegalPage(rootScope(), LegalPage::terms, LocalizationScope::instance().locale().canonicalLanguageCode());
    };
    column->addWidget(new LegalLinksRow(std::move(links), content));
  }

  auto* card = new DeskCenterCard(content, 468, body);
  addCentred(bodyLayout, card);
  bodyLayout->addStretch();
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  // A language change rewrites the texts in place, so what has been typed stays.
  connect(&LocalizationScope::instance(), &LocalizationScope::changed, this, [this] { _refresh(); });
  connect(_lifecycle.get(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState s) { _onLifecycle(s); });
  // The labels and buttons were built mostly without text or visibility; this first call supplies
  // both.
  _refresh();
  _password->setFocus();

  // Asks the throttle for a wait that is still running, so a freshly built page does not open with
  // a free button during it.
  _restoreThrottle();
  // A page that opens for set-up uses up the automatic prompt, so a later lock in this process
  // does not raise it by itself.
  if (_auth->state() != AuthState::locked) autoPromptDone() = true;
  QPointer<AuthScreen> self(this);
  // Queued, so the quick unlock questions start after the constructor has returned to the event
  // loop, when the caller has had the chance to place the page.
  QTimer::singleShot(0, this, [self] {
    if (self) self->_afterFirstFrame();
  });
}

// The fields are cleared with their signals blocked; otherwise textChanged would run _refresh on a
// page that is being torn down.
AuthScreen::~AuthScreen() {
  _revealHold.release();
  _cooldownTimer.reset();
  // A typed password does not outlive the page.
  QSignalBlocker blockPassword(_password);
  _password->clear();
  if (_confirm != nullptr) {
    QSignalBlocker blockConfirm(_confirm);
    _confirm->clear();
  }
}

bool AuthScreen::_foreground() const { return _lifecycle->state() == AppLifecycleState::resumed; }

void AuthScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The lock pages join their window through a navigator, which re-parents them and drops the focus the
  // constructor gave the password field: the first show gives it again, so the password can be typed at once.
  if (!_shownOnce) {
    _shownOnce = true;
    _password->setFocus();
  }
}

// Brings every changing text, visibility and enabled state in line with the fields. It can be
// called again at any time after construction, so code here changes a field first and then calls
// this, rather than setting widgets directly.
void AuthScreen::_refresh() {
  const AppLocalizations& t = _l10n();
  _fieldLabel->setText(_setup ? t.createMasterPassword() : t.masterPassword());
  // A screen reader names each field by the label shown above it.
  _password->setAccessibleName(_fieldLabel->text());
  const QLineEdit::EchoMode echo = _obscure ? QLineEdit::Password : QLineEdit::Normal;
  _password->setEchoMode(echo);
  for (QToolButton* eye : _visibilityButtons) {
    eye->setText(icon(_obscure ? "visibility" : "visibility_off"));
    eye->setToolTip(_obscure ? t.uiShowPassword() : t.uiHidePassword());
  }
  if (_setup) {
    _confirm->setEchoMode(echo);
    _confirmLabel->setText(t.confirmMasterPassword());
    _confirm->setAccessibleName(_confirmLabel->text());
    _meterRow->setVisible(!_password->text().isEmpty());
    _meter->setPassword(_password->text());
    _meterLabel->setText(_meter->label());
    AppTheme::setTextRole(_meterLabel, strengthRole(_meter->rating()));
    // Compared trimmed, as _submitSetup does, so the tick appears for just those pairs the match
    // check accepts. An empty confirmation does not count as a match.
    const QString confirm = _confirm->text().trimmed();
    const bool match = !confirm.isEmpty() && confirm == _password->text().trimmed();
    _confirmIcon->setProperty("matches", match);
    AppTheme::setTextRole(_confirmIcon, match ? KvTextRole::successGlyph : KvTextRole::secondary);
  }
  // Compared before the new text is set, so a refresh that leaves the error as it was, such as a
  // countdown tick, does not speak it again.
  const bool newError = _errorLine->text() != _error;
  _errorLine->setText(_error);
  _errorLine->parentWidget()->setVisible(!_error.isEmpty());
  if (newError) ui::sayLineShown(_errorLine);
  std::optional<QString> notice;
  // The outcome is stored rather than its text, so the notice is looked up again here in the
  // current language.
  if (!_setup && _biometricNotice) notice = biometricUnlockResultMessage(*_biometricNotice, t);
  _notice->setVisible(notice.has_value());
  _notice->setText(notice.value_or(QString()));

  if (_cooldownSeconds > 0) {
    _main->setText(unlockWaitText(t, _cooldownSeconds));
  } else {
    _main->setText(_setup ? t.createVaultButton() : t.unlockVaultButton());
  }
  // Shut during a wait and for the whole of a submission, including the time the weak password
  // question is open.
  const bool mainEnabled = _cooldownSeconds < 1 && !_busy;
  // A pressed main button holds the focus; shut while the password is checked, it would hand the focus on to the
  // next control (a link), and what the user types after a refusal would go nowhere.
  if (!mainEnabled && _main->hasFocus()) _password->setFocus(Qt::OtherFocusReason);
  _main->setEnabled(mainEnabled);
  _main->setProperty("working", _working);
  if (_biometricButton != nullptr) {
    _biometricButton->setVisible(_biometricAvailable);
    _biometricButton->setText(biometricUnlockLabel(t));
    // Shut also while its own prompt is open, since a second prompt must not start over the first.
    _biometricButton->setEnabled(_cooldownSeconds < 1 && !_busy && !_biometricInProgress);
  }
  if (_restoreEntry != nullptr) {
    _restoreEntryLabel->setText(t.firstRestoreEntry());
    _restoreEntry->setAccessibleName(t.firstRestoreEntry());
    _restoreEntry->setEnabled(!_busy);
  }
  if (_forgotButton != nullptr) _forgotButton->setText(t.forgotMasterPassword());
  _warning->setText(t.recoveryWarning());
  AppTheme::setTextRole(_warning, KvTextRole::secondary);
  _languageButton->setToolTip(t.language());
  _themeButton->setToolTip(t.themeTitle());
  _themeButton->setText(icon(KvThemeBuildContext::isDarkMode(this) ? "light_mode" : "dark_mode"));
}

// Any edit takes the old error away. Code that empties the fields after a success blocks their
// signals and so does not come through here.
void AuthScreen::_onPasswordFieldChanged() {
  if (!_error.isEmpty()) _error.clear();
  _refresh();
}

// The single way in for the button and the Return key. It settles the checks common to both forms,
// marks the page busy, awaits _submitPassword, and opens the page again whether that succeeded,
// refused or threw.
QCoro::Task<> AuthScreen::_submit() {
  if (_cooldownSeconds > 0 || _busy) co_return;
  const AuthState state = _auth->state();
  // Set-up and unlock both get their password from this line, so spaces at the ends are dropped in
  // both and a password set with them still opens the vault.
  const QString password = _password->text().trimmed();
  if (password.isEmpty()) {
    _error = _l10n().emptyPasswordError();
    _refresh();
    co_return;
  }
  // Set before the first co_await, so a second press during the wait returns at the top.
  _busy = true;
  _refresh();
  QPointer<AuthScreen> self(this);
  std::exception_ptr failure;
  try {
    co_await _submitPassword(state, password);
  } catch (...) {
    // Kept and rethrown at the end, so the buttons open again before the error travels on.
    failure = std::current_exception();
  }
  // A successful unlock or set-up can replace this page before the await returns; then there is
  // nothing left to reopen.
  if (self) {
    self->_busy = false;
    self->_working = false;
    self->_refresh();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> AuthScreen::_submitPassword(AuthState state, QString password) {
  if (state == AuthState::firstLaunch) {
    co_await _submitSetup(password);
    co_return;
  }
  // In other states the submission ends quietly, with no error shown.
  if (state != AuthState::locked) co_return;
  QPointer<AuthScreen> self(this);
  // Narrower than _busy: it is set once the password really goes to the notifier, so it stays off
  // during the set-up checks and the weak password question.
  _working = true;
  _refresh();
  // An own reference keeps the notifier alive across the await, even if the page and its _auth go
  // first.
  const std::shared_ptr<AuthNotifier> auth = _auth;
  // What the wide vault screen first draws with is readied on this thread while the key is derived on its own,
  // once that derivation is under way: nothing queued here holds up its start.
  if (useDesktopShell(window()->width())) {
    if (const std::shared_ptr<DesktopShellFactory> shell = rootScope().readShared(desktopShellFactoryProvider);
        shell && shell->warmUp) {
      KdfService::onceNextDerivationRuns(shell->warmUp);
    }
  }
  const PasswordUnlockResult result = co_await auth->unlockWithPasswordBraked(password);
  if (!self) co_return;
  switch (result.outcome) {
    case PasswordUnlockOutcome::throttled:
      // Shows the wait on the button and leaves the error line alone.
      _startCooldown(result.waitSeconds);
      break;
    case PasswordUnlockOutcome::wrongPassword: {
      // A refusal may also start a wait. This refreshes the page first, so the error set below
      // needs a refresh of its own.
      if (result.waitSeconds > 0) _startCooldown(result.waitSeconds);
      // Each refusal is spoken, also the same one again.
      const bool again = _error == _l10n().incorrectPasswordError();
      _error = _l10n().incorrectPasswordError();
      _refresh();
      // _refresh speaks a changed text only. The same password sent again without an edit leaves
      // _error equal, so the repeated refusal is spoken here; after an edit the line was emptied
      // and _refresh does it.
      if (again) ui::sayLineShown(_errorLine);
      break;
    }
    case PasswordUnlockOutcome::unlocked: {
      _cooldownTimer.reset();
      QSignalBlocker blockPassword(_password);
      // Emptied with signals blocked, as the cleared field is no edit by the user and needs no
      // refresh.
      _password->clear();
      break;
    }
  }
}

// Checks in a fixed order: both entries match, the length suffices, then the strength. The
// question to the user comes last, so it is asked only about a password that could be used. Each
// early return leaves the typed text in place, and _submit opens the form again.
QCoro::Task<> AuthScreen::_submitSetup(QString password) {
  QPointer<AuthScreen> self(this);
  const AppLocalizations& t = _l10n();
  if (_confirm->text().trimmed() != password) {
    _error = t.passwordsDoNotMatchError();
    _refresh();
    co_return;
  }
  if (!MasterPasswordPolicy::isLongEnough(password)) {
    _error = t.masterPasswordTooShort(MasterPasswordPolicy::kMinimumLength);
    _refresh();
    co_return;
  }
  if (PasswordStrengthEstimator::evaluate(password) == PasswordStrength::weak) {
    const bool useAnyway = co_await _confirmWeakPassword();
    // Declining is no failure, so no error is shown and the fields keep their text for a stronger
    // choice.
    if (!useAnyway) co_return;
  }
  // The page may have gone while the question was open.
  if (!self) co_return;
  _working = true;
  _refresh();
  const std::shared_ptr<AuthNotifier> auth = _auth;
  bool failed = false;
  try {
    co_await auth->setupMasterPassword(password);
  } catch (...) {
    // Logs the type of the error, not its message. The exception stops here, so _submit sees a
    // normal return.
    log::print(QStringLiteral("AuthScreen: set-up failed (%1)").arg(currentErrorTypeName()));
    failed = true;
  }
  if (!self) co_return;
  if (failed) {
    // No recovery key was shown; both fields keep their text for another try.
    _error = _l10n().unexpectedError();
    _refresh();
    co_return;
  }
  // Reached after a success only. Both blockers are in place before the first field is cleared, so
  // neither change refreshes the page between the two.
  QSignalBlocker blockPassword(_password);
  QSignalBlocker blockConfirm(_confirm);
  _password->clear();
  _confirm->clear();
}

QCoro::Task<bool> AuthScreen::_confirmWeakPassword() {
  const AppLocalizations& t = _l10n();
  YesNoQuestion question{t.weakMasterPasswordTitle(), t.weakMasterPasswordMessage(), t.chooseStrongerPassword(),
                         t.useAnyway(), QStringLiteral("weakPasswordChooseAnother"),
                         QStringLiteral("weakPasswordUseAnyway")};
  // True means the user keeps the weak password, false that they want to choose another.
  co_return co_await askYesNo(this, std::move(question));
}

// Starts the visible countdown, replacing one that runs, so two timers never count the same number
// down. With 3 seconds the button shows 3, then 2 and 1 after the first two ticks, and opens on
// the third.
void AuthScreen::_startCooldown(int seconds) {
  _cooldownTimer.reset();
  _cooldownSeconds = seconds;
  _refresh();
  // Restarted with each wait, so the rhythm of persist() below counts from its beginning.
  _ticks = 0;
  QPointer<AuthScreen> self(this);
  _cooldownTimer = _timers->startRepeating(1000, [self] {
    if (!self) return;
    AuthScreen& s = *self;
    ++s._ticks;
    // Every fifth tick rather than each one: a wait of 30 seconds calls persist() six times, the
    // last on the tick that ends it.
    if (s._ticks % 5 == 0) s._throttle->persist();
    // Tested against 1, so the last second ends in _stopCooldown and the button never shows a wait
    // of 0.
    if (s._cooldownSeconds > 1) {
      --s._cooldownSeconds;
      s._refresh();
    } else {
      s._stopCooldown();
    }
  });
}

void AuthScreen::_stopCooldown() {
  _cooldownSeconds = 0;
  _refresh();
  // Last: the timer may be the caller.
  QTimer::singleShot(0, this, [this] {
    // Asked again when the queued call runs: a new wait may have begun in between, and its timer
    // must stay.
    if (_cooldownSeconds == 0) _cooldownTimer.reset();
  });
}

// Sets the display to what the throttle reports. The throttle is the authority and the countdown
// here merely its picture, so a running countdown is replaced by the reported rest, or removed
// when nothing remains.
QCoro::Task<> AuthScreen::_restoreThrottle() {
  QPointer<AuthScreen> self(this);
  const std::shared_ptr<UnlockThrottle> throttle = _throttle;
  const int remaining = co_await throttle->remainingSeconds();
  if (!self) co_return;
  if (remaining > 0) {
    _startCooldown(remaining);
  } else if (_cooldownSeconds > 0) {
    // Dropped directly, without the detour in _stopCooldown, because this does not run from the
    // timer's own callback.
    _cooldownTimer.reset();
    _cooldownSeconds = 0;
    _refresh();
  }
}

void AuthScreen::_onLifecycle(AppLifecycleState state) {
  // Ticks can be missed while the app is suspended, so on return the number is read anew instead
  // of counted on from where it stopped.
  if (state == AppLifecycleState::resumed && _cooldownSeconds > 0) _restoreThrottle();
}

// Finds out whether quick unlock can be offered and may then open its prompt. Each question
// depends on the one before: nothing more is asked when it is switched off, and the re-entry
// question comes up only when it is on but cannot be offered.
QCoro::Task<> AuthScreen::_afterFirstFrame() {
  QPointer<AuthScreen> self(this);
  const std::shared_ptr<QuickUnlockOffer> offer = _offer;
  const bool enabled = co_await offer->isEnabled();
  bool canOffer = false;
  if (enabled) canOffer = co_await offer->canOffer();
  bool reentryDue = false;
  if (enabled && !canOffer) reentryDue = co_await offer->isMasterPasswordReentryDue();
  if (!self) co_return;
  _biometricAvailable = canOffer;
  // Tells the user why the button is missing although quick unlock is switched on.
  if (reentryDue) _biometricNotice = BiometricUnlockResult::periodicPasswordRequired;
  _refresh();
  // The state is read after the awaits, since the vault may have been unlocked by password
  // meanwhile.
  if (_auth->state() == AuthState::locked && !autoPromptDone()) {
    // Used up even when no prompt follows, so a page first shown in the background does not raise
    // one later by itself.
    autoPromptDone() = true;
    if (canOffer && _foreground()) co_await _triggerBiometrics();
  }
}

// Serves the button and the automatic prompt alike. It does nothing while a prompt is open, during
// a wait or in the background, and it clears the last error and notice so that what shows
// afterwards belongs to this attempt.
QCoro::Task<> AuthScreen::_triggerBiometrics() {
  if (_biometricInProgress || _cooldownSeconds > 0 || !_foreground()) co_return;
  QPointer<AuthScreen> self(this);
  _biometricInProgress = true;
  _error.clear();
  _biometricNotice.reset();
  _refresh();
  const std::shared_ptr<AuthNotifier> auth = _auth;
  std::exception_ptr failure;
  try {
    const BiometricUnlockResult result = co_await auth->unlockWithBiometricsResult(_l10n());
    // Success needs no step here, as the notifier's state decides which page follows.
    if (result != BiometricUnlockResult::success && self) self->_showBiometricOutcome(result);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    // Reset after an exception too, or the button would stay shut for the life of the page.
    self->_biometricInProgress = false;
    self->_refresh();
  }
  if (failure) std::rethrow_exception(failure);
}

void AuthScreen::_showBiometricOutcome(BiometricUnlockResult result) {
  const bool foreground = _foreground();
  switch (result) {
    case BiometricUnlockResult::unavailable:
    case BiometricUnlockResult::invalidated:
    case BiometricUnlockResult::periodicPasswordRequired:
      // Hides the button for the rest of this page's life: only _afterFirstFrame, which runs once,
      // can set the flag to true.
      _biometricAvailable = false;
      break;
    case BiometricUnlockResult::error:
      // Shown in the foreground only; in the background this outcome passes without a text.
      if (foreground) _error = _l10n().biometricFailedOrCancelled();
      break;
    default:
      break;
  }
  // A notice shows whenever the outcome has a text (the three above included).
  if (result != BiometricUnlockResult::error && biometricUnlockResultMessage(result, _l10n()))
    _biometricNotice = result;
  _refresh();
  // Hands the focus to the password field as the other way in, but not while the app is in the
  // background.
  if (foreground) _password->setFocus();
}

}  // namespace kv
