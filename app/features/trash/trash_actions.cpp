/*
 * Asks for confirmation, runs restores and deletions through TrashService and reports their
 * outcome in a snack bar. The Restore button of a notice leads back into the restore coroutines,
 * which take turns through _serializedRestore. Widgets may disappear during a wait, so hosts are
 * held as QPointer and checked before a notice is shown, while the service work goes on without
 * them. A TrashUndoLockGuard must have been made before a notice with Restore can appear, and
 * locking turns those notices off for the whole process.
 */
#include "app/features/trash/trash_actions.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/auth/auth_notifier.h"
#include "app/l10n/app_localizations.h"
#include "app/state/error_type_name.h"
#include "app/services/serial_queue.h"
#include "platform/log/log.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/snack_bar_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace kv {

namespace {

// Only the TrashUndoLockGuard constructor sets this to true, so unlocking alone does not bring the
// Restore notices back; that takes a new guard.
bool gUndoNoticesAllowed = false;
// The restore running now; empty while none runs.
std::shared_ptr<Completion> gPendingRestore;

// Runs one restore at a time across the process; a waiter that wakes re-checks, as others may have woken too.
template <typename T>
QCoro::Task<T> _serializedRestore(std::function<QCoro::Task<T>()> action) {
  // Example: A runs while B and C wait for it. If B wakes first, it finds the slot empty and
  // claims it; C then sees B's completion and waits again, where a plain if would let both run.
  while (gPendingRestore) {
    // The local copy keeps the completion alive during the wait, since the finishing restore
    // resets the global pointer.
    std::shared_ptr<Completion> running = gPendingRestore;
    co_await *running;
  }
  auto mine = std::make_shared<Completion>();
  gPendingRestore = mine;
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    QCoro::Task<T> running = action();
    result.emplace(co_await std::move(running));
  } catch (...) {
    // The error is held back until the slot is free and the waiters are woken; otherwise one
    // failed restore would block every later one.
    failure = std::current_exception();
  }
  // Cleared before complete(), so that a waiter resumed from there finds the slot empty and does
  // not await this finished completion again.
  if (gPendingRestore == mine) gPendingRestore.reset();
  mine->complete();
  if (failure) std::rethrow_exception(failure);
  T value = std::move(*result);
  co_return value;
}

// Builds the dialog, waits for its route to close and turns the answer into a bool. The strings
// are taken by value because the coroutine can outlive the caller's arguments. Without a context
// it answers false, as nobody could be asked.
QCoro::Task<bool> confirmDialog(QWidget* context, QString title, QString message, QString cancelLabel,
                                QString confirmLabel, QString dialogKey, QString confirmKey) {
  if (context == nullptr) co_return false;
  const KvSemanticColors colors = KvThemeBuildContext::kv(context);
  auto* content = new QWidget;
  content->setObjectName(dialogKey.isEmpty() ? QStringLiteral("trash_confirm_dialog") : dialogKey);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 12);
  column->setSpacing(8);
  auto* heading = new QLabel(title, content);
  heading->setObjectName(QStringLiteral("trash_confirm_title"));
  heading->setWordWrap(true);
  QFont headingFont = heading->font();
  headingFont.setPixelSize(17);
  headingFont.setWeight(QFont::DemiBold);
  heading->setFont(headingFont);
  auto* body = new QLabel(message, content);
  body->setObjectName(QStringLiteral("trash_confirm_message"));
  body->setWordWrap(true);
  body->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textSecondary().name(QColor::HexArgb)));
  column->addWidget(heading);
  column->addWidget(body);
  column->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(cancelLabel, content);
  cancel->setObjectName(QStringLiteral("trash_confirm_cancel"));
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  auto* confirm = new QPushButton(confirmLabel, content);
  confirm->setObjectName(confirmKey);
  AppTheme::setButtonKind(confirm, KvButtonKind::destructive);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, false); });
  QObject::connect(confirm, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, true); });
  ui::DialogOptions options;
  options.style.background = colors.surface();
  QCoro::Task<QVariant> asking = ui::DialogHost::showForResult(context, content, options);
  const QVariant answer = co_await std::move(asking);
  // An answer without a value counts as a refusal, so only the true from the confirm button lets
  // the caller go on.
  co_return answer.isValid() && answer.toBool();
}

bool attached(const QPointer<ui::SnackBarHost>& messenger) { return !messenger.isNull(); }

// The shared path of both Restore notices. Without a live host, or while undo notices are off, it
// returns early and onRestore is dropped without being run.
void showUndoNotice(ui::SnackBarHost* messenger, const QString& key, const QString& text, const QString& actionLabel,
                    std::function<void()> onRestore) {
  const QPointer<ui::SnackBarHost> host(messenger);
  if (!attached(host) || !gUndoNoticesAllowed) return;
  host->hideCurrent();
  ui::SnackBarRequest request;
  request.key = key;
  request.objectName = key;
  request.message = text;
  request.action = ui::SnackBarAction{actionLabel, std::move(onRestore)};
  request.durationMs = kTrashUndoNoticeMs;
  host->show(std::move(request));
}

}  // namespace

bool undoNoticesAllowed() { return gUndoNoticesAllowed; }

// Not a coroutine itself: the strings go into confirmDialog by value, so the returned task does
// not depend on the local catalogue.
QCoro::Task<bool> confirmMoveToTrash(QWidget* context) {
  const AppLocalizations t = catalogueOrEnglish(context);
  return confirmDialog(context, t.deleteItem(), t.trashMoveConfirm(), t.cancel(), t.delete_(),
                       QStringLiteral("trash_move_confirm_dialog"), QStringLiteral("trash_move_confirm_delete"));
}

QCoro::Task<bool> confirmMoveManyToTrash(QWidget* context, int count) {
  const AppLocalizations t = catalogueOrEnglish(context);
  return confirmDialog(context, t.trashMoveSelected(), t.trashMoveManyConfirm(count), t.cancel(),
                       t.trashMoveSelected(), QStringLiteral("trash_move_many_confirm_dialog"),
                       QStringLiteral("trash_move_many_confirm_move"));
}

// Only the Cancel label comes from the catalogue. No dialog key is passed, so the dialog gets the
// general object name trash_confirm_dialog, and confirmKey is what tells one use from another.
QCoro::Task<bool> confirmTrashDestructive(QWidget* context, QString title, QString message, QString confirmLabel,
                                          QString confirmKey) {
  const AppLocalizations t = catalogueOrEnglish(context);
  return confirmDialog(context, std::move(title), std::move(message), t.cancel(), std::move(confirmLabel), QString(),
                       std::move(confirmKey));
}

// Restore can be pressed long after the caller returned, so the closure owns its catalogue copy,
// id, callback and service. The host is held weakly, and the restore also works when it has become
// null.
void showMovedToTrashSnackBar(const QString& itemId, const AppLocalizations& catalogue, ui::SnackBarHost* messenger,
                              std::function<void()> onRestored, std::shared_ptr<TrashService> trash) {
  auto t = std::make_shared<const AppLocalizations>(catalogue);
  const QPointer<ui::SnackBarHost> host(messenger);
  showUndoNotice(messenger, QStringLiteral("trash_moved_snackbar"), t->trashMoved(), t->trashRestore(),
                 [itemId, t, host, onRestored, trash] {
                   // A QCoro task starts at once and runs on when the returned Task is discarded,
                   // so nothing needs to await it here.
                   restoreFromTrashWithFeedback(itemId, *t, host.data(), onRestored, trash);
                 });
}

void showMovedManyToTrashSnackBar(const QStringList& itemIds, const AppLocalizations& catalogue,
                                  ui::SnackBarHost* messenger, std::function<void()> onRestored,
                                  std::shared_ptr<TrashService> trash) {
  if (itemIds.isEmpty()) return;
  auto t = std::make_shared<const AppLocalizations>(catalogue);
  const QPointer<ui::SnackBarHost> host(messenger);
  // A copy of its own: the caller's list may change while the notice is up.
  const QStringList ids(itemIds.cbegin(), itemIds.cend());
  showUndoNotice(messenger, QStringLiteral("trash_moved_many_snackbar"), t->trashMovedMany(ids.size()),
                 t->trashRestore(), [ids, t, host, onRestored, trash] {
                   restoreManyFromTrashWithFeedback(ids, *t, host.data(), onRestored, trash);
                 });
}

QCoro::Task<std::optional<TrashRestoreStatus>> restoreFromTrashWithFeedback(
    QString itemId, const AppLocalizations& catalogue, ui::SnackBarHost* messenger, std::function<void()> onRestored,
    std::shared_ptr<TrashService> trash, std::function<void()> onServiceDone) {
  // Copied before the first wait: the caller's catalogue and screen may be gone when the restore ends.
  const AppLocalizations t = catalogue;
  const QPointer<ui::SnackBarHost> host(messenger);
  TrashRestoreResult result;
  bool failed = false;
  // Named before the wait: a closure built inside a co_await expression is destroyed twice by this compiler.
  std::function<QCoro::Task<TrashRestoreResult>()> action = [trash, itemId] { return trash->restore(itemId); };
  try {
    QCoro::Task<TrashRestoreResult> running = _serializedRestore<TrashRestoreResult>(std::move(action));
    result = co_await std::move(running);
  } catch (...) {
    log::print(QStringLiteral("Trash: restore failed (") + currentErrorTypeName() + QStringLiteral(")"));
    failed = true;
  }
  // Runs before the outcome is looked at, so the caller hears of the end of the service call after
  // a success, a missing item or an error alike, and ahead of the notice.
  if (onServiceDone) onServiceDone();
  if (failed) {
    showTrashNotice(host.data(), t.trashActionFailed());
    co_return std::nullopt;
  }
  if (result.status == TrashRestoreStatus::restored) {
    if (onRestored) onRestored();
    showTrashNotice(host.data(), t.trashRestored());
  } else {
    showTrashNotice(host.data(), t.trashNotInTrash());
  }
  co_return result.status;
}

// The whole selection takes a single turn in _serializedRestore, so no other restore started
// through it can run between its items.
QCoro::Task<std::optional<TrashRestoreManyResult>> restoreManyFromTrashWithFeedback(
    QStringList itemIds, const AppLocalizations& catalogue, ui::SnackBarHost* messenger,
    std::function<void()> onRestored, std::shared_ptr<TrashService> trash) {
  const AppLocalizations t = catalogue;
  const QPointer<ui::SnackBarHost> host(messenger);
  TrashRestoreManyResult result;
  std::function<QCoro::Task<TrashRestoreManyResult>()> action = [trash, itemIds] {
    return trash->restoreManyFromTrash(itemIds);
  };
  try {
    QCoro::Task<TrashRestoreManyResult> running = _serializedRestore<TrashRestoreManyResult>(std::move(action));
    result = co_await std::move(running);
  } catch (...) {
    log::print(QStringLiteral("Trash: restore of a selection failed (") + currentErrorTypeName() +
               QStringLiteral(")"));
    showTrashNotice(host.data(), t.trashActionFailed());
    co_return std::nullopt;
  }
  // A partial result counts as success: with five ids and three restored, onRestored runs and the
  // notice says three. With none restored the result is still returned, so the caller can tell
  // this case from a failure, which gives nullopt.
  if (result.restoredCount > 0) {
    if (onRestored) onRestored();
    showTrashNotice(host.data(), t.trashRestoredMany(result.restoredCount));
  } else {
    showTrashNotice(host.data(), t.trashNotInTrashMany());
  }
  co_return result;
}

// Deletes the ids one after another and counts those that went. All parameters are values, so they
// live in the coroutine across its waits, whatever happens to the caller.
QCoro::Task<> deleteForeverWithFeedback(QStringList itemIds, AppLocalizations catalogue,
                                        QPointer<ui::SnackBarHost> messenger, std::shared_ptr<TrashService> trash) {
  try {
    int deleted = 0;
    for (const QString& id : itemIds) {
      // Only while the item is still in the trash: one restored meanwhile stays live.
      QCoro::Task<bool> deleting = trash->deleteForever(id);
      const bool gone = co_await std::move(deleting);
      if (gone) ++deleted;
    }
    // Three ids with one restored meanwhile give deleted = 2 and the notice of deletion, whose
    // text carries no count. Zero, which an empty list gives too, reports that nothing was in the
    // trash.
    showTrashNotice(messenger.data(), deleted == 0 ? catalogue.trashNotInTrash() : catalogue.trashDeletedForever());
  } catch (...) {
    // An exception ends the loop: if the second of three ids throws, the third is not tried, and
    // the failure notice does not mention the first.
    log::print(QStringLiteral("Trash: delete failed (") + currentErrorTypeName() + QStringLiteral(")"));
    showTrashNotice(messenger.data(), catalogue.trashActionFailed());
  }
}

QCoro::Task<> emptyTrashWithFeedback(QStringList itemIds, AppLocalizations catalogue,
                                     QPointer<ui::SnackBarHost> messenger, std::shared_ptr<TrashService> trash) {
  try {
    QCoro::Task<int> emptying = trash->emptyTrash(itemIds);
    // One service call covers all the ids, and the number it returns has no effect on the notice.
    co_await std::move(emptying);
    showTrashNotice(messenger.data(), catalogue.trashEmptied());
  } catch (...) {
    log::print(QStringLiteral("Trash: empty failed (") + currentErrorTypeName() + QStringLiteral(")"));
    showTrashNotice(messenger.data(), catalogue.trashActionFailed());
  }
}

// Accepts a null messenger, so callers can pass QPointer::data() after a wait without a check of
// their own. It does not consult gUndoNoticesAllowed, which governs only notices with Restore.
void showTrashNotice(ui::SnackBarHost* messenger, const QString& text) {
  const QPointer<ui::SnackBarHost> host(messenger);
  if (!attached(host)) return;
  host->hideCurrent();
  ui::SnackBarRequest request;
  request.key = QStringLiteral("trash_notice");
  request.objectName = QStringLiteral("trash_notice");
  request.message = text;
  request.durationMs = kTrashNoticeMs;
  host->show(std::move(request));
}

// The flag is cleared before the host is checked, so undo notices go off even with a null
// messenger, and a move that ends after the lock cannot offer Restore.
void closeTrashUndoNoticesOnLock(ui::SnackBarHost* messenger) {
  gUndoNoticesAllowed = false;
  const QPointer<ui::SnackBarHost> host(messenger);
  // The host keeps no queue: removing the bar shown removes every snack bar it has.
  if (attached(host)) host->removeCurrent();
}

TrashUndoLockGuard::TrashUndoLockGuard(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
  setObjectName(QStringLiteral("trash_undo_lock_guard"));
  gUndoNoticesAllowed = true;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child != nullptr) layout->addWidget(child);
  // The listener reads _messenger when the state changes, not when it is registered, so a guard
  // that was moved clears the host it belongs to now.
  rootScope().read(authProvider).listen(this, [this](const AuthState& state) {
    if (state != AuthState::unlocked) closeTrashUndoNoticesOnLock(_messenger.data());
  });
  _rememberMessenger();
}

TrashUndoLockGuard::~TrashUndoLockGuard() = default;

// Looks the host up again when the guard's place in the widget tree may have changed. ParentChange
// reaches only the widget that was itself reparented, so after a move of an ancestor it is the
// next Show that refreshes the pointer.
bool TrashUndoLockGuard::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) _rememberMessenger();
  return QWidget::event(event);
}

// Without a parent the old pointer is cleared, so that a later lock does not act on the host of a
// window the guard has left.
void TrashUndoLockGuard::_rememberMessenger() {
  // Only a host above the guard counts; a guard without a parent has none yet.
  if (parentWidget() == nullptr) {
    _messenger = nullptr;
    return;
  }
  _messenger = &ui::SnackBarHost::of(this);
}

}  // namespace kv
