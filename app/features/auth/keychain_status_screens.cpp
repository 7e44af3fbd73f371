/*
 * Builds the pages that stand in for set-up or unlock, plus the hook through which a cloud-restore
 * page is supplied. Buttons never change the page themselves: they call the auth notifier or
 * PackagedVaultImport. KeychainUnavailableScreen listens to the auth provider and rebuilds its
 * content on each change, choosing between the import notice and the general status layout. Work
 * started by a button runs as a coroutine that can outlive its widget, so code after an await
 * reaches the widget through a QPointer.
 */
#include "app/features/auth/keychain_status_screens.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/centred_row.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/desk_center_card.h"
#include "app/ui/parts/toast.h"
#include "app/features/auth/auth_dialogs.h"
#include "app/features/auth/auth_notifier.h"
#include "app/l10n/app_localizations.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kv {

namespace {

// A function-local static is created on first use, so the setter works whatever order other files'
// statics are initialised in. It stays empty until a factory is set.
LockedCloudRestorePageFactory& restorePageFactory() {
  static LockedCloudRestorePageFactory factory;
  return factory;
}

// Falls back to English when the widget has no localizations, so callers always get a usable
// reference.
const AppLocalizations& l10nOf(const QWidget* widget) {
  const AppLocalizations* l10n = AppLocalizations::of(widget);
  return l10n != nullptr ? *l10n : englishAppLocalizations();
}

// An unknown icon name leaves the label without text instead of failing. The icon is a glyph of
// the icon font, so its size is a font size and its colour follows the text role.
QLabel* iconLabel(const char* name, int size, KvTextRole role, QWidget* parent) {
  auto* label = new QLabel(parent);
  const std::optional<char32_t> point = MaterialIcons::codepoint(QString::fromLatin1(name));
  if (point) label->setText(MaterialIcons::text(*point));
  label->setFont(MaterialIcons::font(size));
  AppTheme::setTextRole(label, role);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// Bold marks a title and also sets 20 pixels; other text keeps the label's own font size. The key
// becomes the object name, empty when none is given.
QLabel* textLabel(const QString& text, bool bold, KvTextRole role, QWidget* parent, const QString& key = {}) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(key);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setBold(bold);
  if (bold) font.setPixelSize(20);
  label->setFont(font);
  AppTheme::setTextRole(label, role);
  return label;
}

// Flat marks the secondary action: 36 high against 48 for a main one.
QPushButton* actionButton(const QString& text, const QString& key, bool flat, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(key);
  button->setFlat(flat);
  button->setMinimumHeight(flat ? 36 : 48);
  return button;
}

// The shared layout: logo, icon, title, message and the actions, centred and at most 420 wide.
QVBoxLayout* statusLayout(QWidget* page, const char* iconName, const QString& title, const QString& message) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  // The body grows to fill the viewport, which gives the two stretches below room to centre the
  // content. When the content is taller than the window, they shrink to nothing and the page
  // scrolls.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(24, 24, 24, 24);
  auto* content = new QWidget(body);
  content->setMaximumWidth(420);
  auto* column = new QVBoxLayout(content);
  column->setSpacing(12);
  column->addWidget(new AppLogo(48, std::nullopt, true, content), 0, Qt::AlignHCenter);
  column->addWidget(iconLabel(iconName, 40, KvTextRole::accent, content));
  column->addWidget(textLabel(title, true, KvTextRole::primary, content, QStringLiteral("keychainStatusTitle")));
  column->addWidget(textLabel(message, false, KvTextRole::secondary, content, QStringLiteral("keychainStatusMessage")));
  bodyLayout->addStretch();
  addCentred(bodyLayout, content);
  bodyLayout->addStretch();
  // The body gets its layout and children before it is handed over, because QScrollArea expects
  // the layout to be in place by then.
  scroll->setWidget(body);
  outer->addWidget(scroll);
  // Callers append their buttons to this column, so the buttons share the centred block and its
  // width limit and follow the message.
  return column;
}

void showStatus(QWidget* context, const QString& message, KvStatus status) {
  ui::SnackBarHost::of(context).show(kvStatusSnackBar(message, status));
}

}  // namespace

// Screens ask for the factory while they build their buttons, so one that is already showing gains
// the restore button only at its next rebuild.
void setLockedCloudRestorePageFactory(LockedCloudRestorePageFactory factory) {
  restorePageFactory() = std::move(factory);
}

bool lockedCloudRestoreAvailable() { return static_cast<bool>(restorePageFactory()); }

void openCloudRestore(QWidget* context, AuthNotifier& notifier) {
  // Checked at the click, not only when the button was built, so a state that changed in between
  // still counts.
  if (notifier.canResetSecureStorage()) {
    showStatus(context, l10nOf(context).secureStorageRestoreNeedsReset(), KvStatus::warning);
    return;
  }
  const LockedCloudRestorePageFactory& factory = restorePageFactory();
  ui::Navigator* navigator = ui::Navigator::of(context);
  // Both are tested before the factory runs: without a navigator, the new page would have nobody
  // to own it.
  if (!factory || navigator == nullptr) return;
  navigator->push(factory());
}

KeychainUnavailableScreen::KeychainUnavailableScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("keychainUnavailableScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Listening with this as the context covers later changes; the direct call after it builds the
  // first content.
  rootScope().read(authProvider).listen(this, [this] { _rebuild(); });
  _rebuild();
}

void KeychainUnavailableScreen::_rebuild() {
  // The old content goes later: a change may come from inside one of its own buttons' clicks.
  if (_content != nullptr) {
    // deleteLater leaves the old widget alive until the event loop runs, so it is taken out of the
    // layout and hidden first. Otherwise both contents would show together for a while.
    layout()->removeWidget(_content);
    _content->hide();
    _content->deleteLater();
  }
  _content = new QWidget(this);
  layout()->addWidget(_content);
  QWidget* page = _content;
  // A pending import outcome takes the whole page: none of the retry, restore or reset buttons
  // below are built, as the notice brings its own.
  if (const std::optional<PackagedVaultImportOutcome> outcome = PackagedVaultImport::noticeOutcome()) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PackagedImportNotice(*outcome, &PackagedVaultImport::retry, page));
    return;
  }
  const AppLocalizations& t = l10nOf(this);
  std::shared_ptr<AuthNotifier> auth = rootScope().readShared(authProvider);
  QVBoxLayout* column =
      statusLayout(page, "gpp_maybe", t.secureStorageUnavailableTitle(),
                   auth->showsDamagedKeyFileNotice() ? t.secureStorageDamagedMessage() : t.keychainUnavailableMessage());
  auto* retry = actionButton(t.tryAgain(), QStringLiteral("keychainRetry"), false, page);
  // The lambda holds a shared pointer, so the notifier lives at least as long as this connection.
  connect(retry, &QPushButton::clicked, this, [auth] { auth->retryKeychainAccess(); });
  column->addWidget(retry);
  // Decides both the hint and the reset button. With a restore page set and canReset true, the
  // restore button still appears, but its hint says a reset comes first and clicking it shows that
  // same text as a warning. With canReset false, the hint is the ordinary one and no reset button
  // is added.
  const bool canReset = auth->canResetSecureStorage();
  if (lockedCloudRestoreAvailable()) {
    auto* restore = actionButton(t.restoreFromCloudButton(), QStringLiteral("keychainRestoreFromCloud"), false, page);
    connect(restore, &QPushButton::clicked, this, [this, auth] { openCloudRestore(this, *auth); });
    column->addWidget(restore);
    auto* hint = textLabel(canReset ? t.secureStorageRestoreNeedsReset() : t.keychainRestoreFromCloudHint(), false,
                           KvTextRole::secondary, page, QStringLiteral("keychainRestoreHint"));
    column->addWidget(hint);
  }
  if (canReset) {
    auto* reset = actionButton(t.secureStorageResetButton(), QStringLiteral("secureStorageReset"), true, page);
    connect(reset, &QPushButton::clicked, this, [this] { _confirmReset(); });
    column->addWidget(reset);
  }
}

// Asks first and resets only on a yes. Success shows nothing here; only a failure is reported, and
// only while the screen still exists.
QCoro::Task<> KeychainUnavailableScreen::_confirmReset() {
  const AppLocalizations& t = l10nOf(this);
  QPointer<KeychainUnavailableScreen> self(this);
  YesNoQuestion question{t.secureStorageResetDialogTitle(), t.secureStorageResetDialogMessageLinux(), t.cancel(),
                         t.secureStorageResetConfirm(), QStringLiteral("secureStorageResetCancel"),
                         QStringLiteral("secureStorageResetConfirm")};
  const bool confirmed = co_await askYesNo(this, std::move(question));
  if (!confirmed) co_return;
  std::shared_ptr<AuthNotifier> auth = rootScope().readShared(authProvider);
  const bool done = co_await auth->resetUnavailableSecureStorage();
  // The text is looked up again through self, since the screen may have gone during either await.
  if (!done && self) showStatus(self, l10nOf(self).secureStorageResetFailed(), KvStatus::danger);
}

KeychainNoticeScreen::KeychainNoticeScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("keychainNoticeScreen"));
  const AppLocalizations& t = l10nOf(this);
  QVBoxLayout* column = statusLayout(this, "admin_panel_settings", t.keychainNoticeTitle(), t.keychainNoticeMessage());
  auto* next = actionButton(t.keychainNoticeContinue(), QStringLiteral("keychainNoticeContinue"), false, this);
  // Only tells the notifier; this page neither closes itself nor listens for the result.
  connect(next, &QPushButton::clicked, this, [] { rootScope().read(authProvider).acknowledgeKeychainNotice(); });
  column->addWidget(next);
}

PackagedImportNotice::PackagedImportNotice(PackagedVaultImportOutcome outcome,
                                           std::function<QCoro::Task<PackagedVaultImportOutcome>()> retry,
                                           QWidget* parent)
    : QWidget(parent), _retryMove(std::move(retry)) {
  const AppLocalizations& t = l10nOf(this);
  auto* outer = new QVBoxLayout(this);
  // Created without a parent, as the card made near the end of the constructor takes it in.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("packagedImportNotice"));
  content->setMaximumWidth(436);
  auto* column = new QVBoxLayout(content);
  column->setSpacing(12);
  column->addWidget(new AppLogo(40, std::nullopt, false, content), 0, Qt::AlignHCenter);
  column->addWidget(iconLabel("move_to_inbox", 32, KvTextRole::accent, content));
  auto* title = textLabel(t.packagedVaultImportTitle(), true, KvTextRole::primary, content,
                          QStringLiteral("packagedImportTitle"));
  ui::markHeading(title);
  column->addWidget(title);
  column->addWidget(textLabel(outcome == PackagedVaultImportOutcome::blockedSourceInUse
                                  ? t.packagedVaultImportBlockedMessage()
                                  : t.packagedVaultImportFailedMessage(),
                              false, KvTextRole::secondary, content, QStringLiteral("packagedImportMessage")));
  _retryButton = actionButton(t.packagedVaultImportRetry(), QStringLiteral("packagedImportRetry"), false, content);
  connect(_retryButton, &QPushButton::clicked, this, [this] { _retry(); });
  column->addWidget(_retryButton);
  // Without a restore page the button pointer stays null, which is why _refresh tests it and not
  // the other two.
  if (lockedCloudRestoreAvailable()) {
    _restoreButton =
        actionButton(t.restoreFromCloudButton(), QStringLiteral("keychainRestoreFromCloud"), false, content);
    connect(_restoreButton, &QPushButton::clicked, this,
            [this] { openCloudRestore(this, rootScope().read(authProvider)); });
    column->addWidget(_restoreButton);
  }
  _newVaultButton =
      actionButton(t.packagedVaultImportNewVault(), QStringLiteral("packagedImportNewVault"), true, content);
  connect(_newVaultButton, &QPushButton::clicked, this, [this] { _confirmNewVault(); });
  column->addWidget(_newVaultButton);
  auto* divider = new QFrame(content);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  auto* hint = textLabel(t.packagedVaultImportBackupHint(), false, KvTextRole::secondary, content,
                         QStringLiteral("packagedImportBackupHint"));
  // Overrides the centring that textLabel applies.
  hint->setAlignment(Qt::AlignLeft);
  column->addWidget(hint);
  outer->addStretch();
  addCentred(outer, new DeskCenterCard(content, 500, this));
  outer->addStretch();
  _refresh();
}

// Derives the enabled state of the buttons from _busy alone, so it must be called after each
// change of that flag.
void PackagedImportNotice::_refresh() {
  _retryButton->setEnabled(!_busy);
  if (_restoreButton != nullptr) _restoreButton->setEnabled(!_busy);
  _newVaultButton->setEnabled(!_busy);
}

// Runs the move, then judges it by whether a notice outcome is still recorded, not by the value
// the move returns. The busy flag turns a second click into a no-op until the move has ended.
QCoro::Task<> PackagedImportNotice::_retry() {
  if (_busy) co_return;
  QPointer<PackagedImportNotice> self(this);
  _busy = true;
  _refresh();
  try {
    co_await _retryMove();
  } catch (...) {
    // A throwing move is logged by type name only and then handled like any other, so the buttons
    // are enabled again and the outcome is still checked.
    log::print(QStringLiteral("PackagedImportNotice: retry failed (%1)").arg(currentErrorTypeName()));
  }
  // Read before the keychain retry, whose state change can make the surrounding screen rebuild and
  // replace this notice. That is also why self is tested again afterwards.
  const bool stillPending = PackagedVaultImport::noticeOutcome().has_value();
  if (self) {
    self->_busy = false;
    self->_refresh();
  }
  std::shared_ptr<AuthNotifier> auth = rootScope().readShared(authProvider);
  co_await auth->retryKeychainAccess();
  if (stillPending && self) {
    showStatus(self, l10nOf(self).packagedVaultImportRetryNotDone(), KvStatus::warning);
  }
}

QCoro::Task<> PackagedImportNotice::_confirmNewVault() {
  const AppLocalizations& t = l10nOf(this);
  QPointer<PackagedImportNotice> self(this);
  YesNoQuestion question{t.packagedVaultImportNewVaultTitle(), t.packagedVaultImportNewVaultMessage(), t.cancel(),
                         t.packagedVaultImportNewVaultConfirm(), QStringLiteral("packagedImportNewVaultCancel"),
                         QStringLiteral("packagedImportNewVaultConfirm")};
  const bool confirmed = co_await askYesNo(this, std::move(question));
  // If the notice has gone while the question was open, even a yes is dropped and no choice is
  // recorded.
  if (!confirmed || !self) co_return;
  // Recorded before the keychain retry, so a rebuild set off by that retry already sees the
  // choice.
  PackagedVaultImport::chooseNewVault();
  std::shared_ptr<AuthNotifier> auth = rootScope().readShared(authProvider);
  co_await auth->retryKeychainAccess();
}

}  // namespace kv
