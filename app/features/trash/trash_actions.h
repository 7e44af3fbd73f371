#pragma once

// The one set of trash dialogs, notices and serialized restores that every screen uses when it moves items to
// the trash, brings them back or deletes them for good. The rows themselves are written by TrashService only.
//
// Order every mover follows: confirmMoveToTrash (or confirmMoveManyToTrash); TrashService::moveToTrash (or
// moveManyToTrash); on a failure a log line and showTrashNotice(trashActionFailed); when the row moved and the
// screen is still shown, showMovedToTrashSnackBar (or showMovedManyToTrashSnackBar with the ids that moved),
// whose onRestored bumps vaultRefreshProvider.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/l10n/app_localizations.h"
#include "app/services/trash_service.h"

namespace kv {

namespace ui {
class SnackBarHost;
}

// How long the notice with Restore stays up.
inline constexpr qint64 kTrashUndoNoticeMs = 6000;
// The plain notices: the snack bar's default duration.
inline constexpr qint64 kTrashNoticeMs = 4000;

// Modal confirmations: true only when the confirm button was pressed (Cancel, Escape or a click outside: false).
QCoro::Task<bool> confirmMoveToTrash(QWidget* context);
QCoro::Task<bool> confirmMoveManyToTrash(QWidget* context, int count);
QCoro::Task<bool> confirmTrashDestructive(QWidget* context, QString title, QString message, QString confirmLabel,
                                          QString confirmKey);

// The six-second notice with Restore after a move. Nothing when the messenger is gone or undo notices are
// switched off (the vault locked); a selection with no ids shows nothing either.
void showMovedToTrashSnackBar(const QString& itemId, const AppLocalizations& catalogue, ui::SnackBarHost* messenger,
                              std::function<void()> onRestored, std::shared_ptr<TrashService> trash);
void showMovedManyToTrashSnackBar(const QStringList& itemIds, const AppLocalizations& catalogue,
                                  ui::SnackBarHost* messenger, std::function<void()> onRestored,
                                  std::shared_ptr<TrashService> trash);

// A restore with its outcome notice, serialized with every other restore of the process. None after a failure
// (logged by the error's type, notice trashActionFailed). onServiceDone runs once the service call ended,
// whatever its outcome; onRestored only after something was restored.
QCoro::Task<std::optional<TrashRestoreStatus>> restoreFromTrashWithFeedback(
    QString itemId, const AppLocalizations& catalogue, ui::SnackBarHost* messenger, std::function<void()> onRestored,
    std::shared_ptr<TrashService> trash, std::function<void()> onServiceDone = {});
QCoro::Task<std::optional<TrashRestoreManyResult>> restoreManyFromTrashWithFeedback(
    QStringList itemIds, const AppLocalizations& catalogue, ui::SnackBarHost* messenger,
    std::function<void()> onRestored, std::shared_ptr<TrashService> trash);

// The confirmed permanent deletions with their notice: each id still in the trash goes, one write per id ("Deleted
// permanently", or "This item is no longer in the trash." when none was); a failure is logged by its type with
// the notice trashActionFailed, and the writes done before it stay. The emptying deletes only the given ids.
QCoro::Task<> deleteForeverWithFeedback(QStringList itemIds, AppLocalizations catalogue,
                                        QPointer<ui::SnackBarHost> messenger, std::shared_ptr<TrashService> trash);
QCoro::Task<> emptyTrashWithFeedback(QStringList itemIds, AppLocalizations catalogue,
                                     QPointer<ui::SnackBarHost> messenger, std::shared_ptr<TrashService> trash);

// A plain notice without an action, replacing the one shown.
void showTrashNotice(ui::SnackBarHost* messenger, const QString& text);

// Switches undo notices off and, with a messenger, removes what it shows.
void closeTrashUndoNoticesOnLock(ui::SnackBarHost* messenger);

// Whether a notice with Restore may be shown now.
bool undoNoticesAllowed();

// Shows its child unchanged. Switches undo notices on when made, and closes them (with the snack bars of its
// window) on every lock state other than unlocked while it lives.
class TrashUndoLockGuard final : public QWidget {
  Q_OBJECT

 public:
  explicit TrashUndoLockGuard(QWidget* child, QWidget* parent = nullptr);
  ~TrashUndoLockGuard() override;

  QWidget* child() const { return _child; }

 protected:
  bool event(QEvent* event) override;

 private:
  void _rememberMessenger();

  QPointer<QWidget> _child;
  QPointer<ui::SnackBarHost> _messenger;
};

}  // namespace kv
