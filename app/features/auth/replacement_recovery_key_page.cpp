/*
 * Takes the user from an explanation dialog through the making of a new recovery key to a
 * full-screen page that shows it, and then records that it was saved. The flow coroutine asks
 * stillUnlocked at the start and after the dialog, the key's creation and the page, because the
 * vault can lock during each of these waits. Dialog and page also listen to lockChanges
 * themselves, so a lock ends the wait on them instead of leaving the flow suspended. The page
 * answers through its navigator result: true from the confirmation callback, false from a lock.
 */
#include "app/features/auth/replacement_recovery_key_page.h"

#include "app/features/auth/lock_closing.h"
#include "app/features/auth/recovery_key_display_screen.h"
#include "app/features/auth/restore_page_parts.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_service.h"
#include "app/services/recovery_key_replacement.h"
#include "app/state/sensitive_reveal_hold.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace kv {

namespace {

// The flat title bar: the title centred, no back control.
QWidget* titleBar(const QString& text, QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName(QStringLiteral("recoveryKeyReplacedBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 14, 16, 6);
  auto* title = new QLabel(text, bar);
  title->setObjectName(QStringLiteral("recoveryKeyReplacedBarTitle"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  QFont font = title->font();
  font.setPixelSize(17);
  font.setBold(true);
  title->setFont(font);
  AppTheme::setTextRole(title, KvTextRole::primary);
  row->addWidget(title, 1);
  return bar;
}

// The explanation before the new key is made: one action, and neither a click outside nor Escape closes it.
QCoro::Task<> explain(QWidget* context, bool unconfirmedAtSetup, const std::function<bool()>& stillUnlocked,
                      NotifierBase* lockChanges) {
  const AppLocalizations& t = restoreL10n(context);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("recovery_key_replaced_dialog"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 12);
  auto* title = new QLabel(t.recoveryKeyReplacedTitle(), content);
  title->setTextFormat(Qt::PlainText);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPixelSize(17);
  title->setFont(bold);
  title->setWordWrap(true);
  auto* message = new QLabel(unconfirmedAtSetup ? t.recoveryKeyNotConfirmedMessage() : t.recoveryKeyReplacedMessage(),
                             content);
  message->setObjectName(QStringLiteral("recoveryKeyReplacedMessage"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  AppTheme::setTextRole(message, KvTextRole::secondary);
  column->addWidget(title);
  column->addSpacing(8);
  column->addWidget(message);
  column->addSpacing(12);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* show = new QPushButton(t.recoveryKeyReplacedShow(), content);
  show->setObjectName(QStringLiteral("recoveryKeyReplacedShow"));
  AppTheme::setButtonKind(show, KvButtonKind::text);
  row->addWidget(show);
  column->addLayout(row);
  // The true is not read: explain drops the dialog's result, and the flow decides by asking
  // stillUnlocked again.
  QObject::connect(show, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, true); });
  // A lock takes the explanation away, whichever path locked.
  if (lockChanges != nullptr) {
    // With content as the context object the connection ends when the dialog is destroyed, so the
    // handler cannot run on a deleted widget.
    QObject::connect(lockChanges, &NotifierBase::changed, content, [content, stillUnlocked] {
      if (!stillUnlocked()) ui::ModalRoute::closeRouteOf(content);
    });
  }
  ui::DialogOptions options;
  options.barrierDismissible = false;
  options.style.background = KvThemeBuildContext::kv(context).surface();
  co_await ui::DialogHost::showForResult(context, content, options);
}

// The sensitive-screen hold, released on every way out of the flow.
class ScreenHold {
 public:
  ScreenHold() : _release(rootScope().read(sensitiveScreensProvider).holdSensitiveScreen()) {}
  ~ScreenHold() {
    if (_release) _release();
  }
  // A copy would hold the same release function and run it a second time on destruction.
  ScreenHold(const ScreenHold&) = delete;
  ScreenHold& operator=(const ScreenHold&) = delete;

 private:
  SensitiveScreens::Release _release;
};

}  // namespace

ReplacementRecoveryKeyPage::ReplacementRecoveryKeyPage(QString recoveryKey, std::function<bool()> stillUnlocked,
                                                       NotifierBase* lockChanges, QWidget* parent)
    : QWidget(parent), _stillUnlocked(std::move(stillUnlocked)) {
  setObjectName(QStringLiteral("recovery_key_replaced_page"));
  setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The confirmation callback can run after the page was destroyed; the guarded pointer then reads
  // as null and the callback ends without touching it.
  const QPointer<ReplacementRecoveryKeyPage> self(this);
  layout->addWidget(new RecoveryKeyView(
      std::move(recoveryKey),
      [self]() -> QCoro::Task<> {
        // After a lock the page has already been popped with false, so a late confirmation must
        // not pop it again with true.
        if (!self || self->_dismissed) co_return;
        if (ui::Navigator* navigator = ui::Navigator::of(self)) navigator->popPage(self, true);
      },
      titleBar(restoreL10n(this).recoveryKeyReplacedTitle(), this), this));
  if (lockChanges != nullptr) connect(lockChanges, &NotifierBase::changed, this, [this] { _lockCheck(); });
  // Catches a lock that came before the connection above. It has to wait for the event loop:
  // during construction the page is not yet among the navigator's pages, and _lockCheck would
  // return without closing anything.
  QTimer::singleShot(0, this, [this] { _lockCheck(); });
}

// Closes the page unless the vault is still unlocked; an empty _stillUnlocked counts as locked.
void ReplacementRecoveryKeyPage::_lockCheck() {
  if (_dismissed || (_stillUnlocked && _stillUnlocked())) return;
  ui::Navigator* navigator = ui::Navigator::of(this);
  // _dismissed stays false here, so a later lock change can try again once the page is on the
  // navigator.
  if (navigator == nullptr || !navigator->pages().contains(this)) return;
  // Set before anything closes, so that a further lock signal arriving meanwhile returns at the
  // top. The routes above the page go first, then the page itself.
  _dismissed = true;
  closeModalRoutesOf(window());
  navigator->popPage(this, false);
}

// The arguments are taken by value because the coroutine goes on after its caller's own objects
// may be gone; the two QPointers turn null if their targets are destroyed during a wait.
QCoro::Task<bool> runRecoveryKeyReplacementFlow(bool unconfirmedAtSetup, std::function<bool()> stillUnlocked,
                                                QPointer<NotifierBase> lockChanges, QPointer<ui::Navigator> navigator) {
  const auto stillOpen = [&] { return stillUnlocked() && navigator; };
  if (!stillOpen()) co_return false;
  co_await explain(navigator, unconfirmedAtSetup, stillUnlocked, lockChanges);
  if (!stillOpen()) co_return false;
  // From here the previous recovery key no longer opens the vault; the flag stays until the new one is saved.
  auto making = CryptoService::regenerateRecoveryKey();
  QString key = co_await std::move(making);
  // A lock while the key was being made drops the key unshown. As confirmSaved is not reached, the
  // new key is still owed.
  if (!stillOpen()) co_return false;
  // Shared ownership keeps the replacement record alive while the page is open, up to confirmSaved
  // below.
  std::shared_ptr<RecoveryKeyReplacement> replacement = rootScope().readShared(recoveryKeyReplacementProvider);
  // Taken before the page is pushed, so the key is not on screen without the hold; it lasts until
  // the coroutine ends by a return or an error.
  ScreenHold hold;
  auto showing = navigator->pushForResult(new ReplacementRecoveryKeyPage(std::move(key), stillUnlocked, lockChanges));
  const QVariant saved = co_await std::move(showing);
  // An invalid result means that the page went away without an answer, which counts as not saved,
  // just like false.
  if (!saved.isValid() || !saved.toBool() || !stillUnlocked()) co_return false;
  auto confirming = replacement->confirmSaved();
  co_await std::move(confirming);
  co_return true;
}

}  // namespace kv
