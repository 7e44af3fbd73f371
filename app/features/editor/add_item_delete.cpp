// Deleting the edited item: a confirmed move to the trash, then the editor closes and the undo notice stays in
// the window's snack-bar host below it.

#include <QPointer>

#include "app/features/editor/add_item_screen.h"
#include "app/features/editor/add_item_screen_state.h"
#include "app/features/trash/trash_actions.h"
#include "app/state/vault_filter_state.h"
#include "app/l10n/app_localizations.h"
#include "app/state/error_type_name.h"
#include "app/services/trash_service.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

QCoro::Task<> AddItemScreenState::_delete() {
  if (!mounted()) co_return;
  // Taken before any wait: the notices outlive the editor.
  QPointer<AddItemScreen> screen = _screen;
  const AppLocalizations catalogue = l10n();
  QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(_screen));

  auto confirming = confirmMoveToTrash(_screen);
  const bool confirmed = co_await std::move(confirming);
  if (!confirmed || !screen || !_alive) co_return;
  const std::optional<VaultItem> item = _screen->existingItem();
  if (!item) co_return;

  auto trash = rootScope().readShared(trashServiceProvider);
  auto refresh = rootScope().readShared(vaultRefreshProvider);
  bool moved = false;
  try {
    auto moving = trash->moveToTrash(item->id);
    moved = co_await std::move(moving);
  } catch (...) {
    log::print(QStringLiteral("AddItemScreen: moving the item to the trash failed (") + currentErrorTypeName() +
               QStringLiteral(")"));
    showTrashNotice(messenger, catalogue.trashActionFailed());
    co_return;
  }
  if (!screen || !_alive || !mounted()) co_return;
  if (moved) {
    showMovedToTrashSnackBar(item->id, catalogue, messenger, [refresh] { refresh->bump(); }, trash);
  }
  close(true);
}

}  // namespace kv
