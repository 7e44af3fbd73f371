// The table's bulk selection: single and range checks, check all, and the move of the checked items to the
// trash. Only visible items take part; checks of items a filter hides stay as they are.

#include "app/features/desktop_shell/desktop_shell_state.h"

namespace kv {

QStringList DeskShellState::_checkedVisibleIds(const QSet<QString>& checked, const QList<VaultItem>& visible) {
  QStringList ids;
  if (checked.isEmpty()) return ids;
  for (const VaultItem& item : visible) {
    if (checked.contains(item.id)) ids.append(item.id);
  }
  return ids;
}

void DeskShellState::_toggleBulk(const QString& id, bool range, const QList<VaultItem>& visible) {
  if (range && bulkAnchorId) {
    qsizetype anchorAt = -1;
    qsizetype idAt = -1;
    for (qsizetype i = 0; i < visible.size() && (anchorAt < 0 || idAt < 0); ++i) {
      if (visible.at(i).id == *bulkAnchorId) anchorAt = i;
      if (visible.at(i).id == id) idAt = i;
    }
    if (anchorAt >= 0 && idAt >= 0) {
      for (qsizetype i = std::min(anchorAt, idAt); i <= std::max(anchorAt, idAt); ++i) bulkIds.insert(visible.at(i).id);
      emit changed();
      return;
    }
  }
  // No range: a plain toggle, and the anchor moves here (also when the old anchor is hidden by a filter).
  if (!bulkIds.remove(id)) bulkIds.insert(id);
  bulkAnchorId = id;
  emit changed();
}

void DeskShellState::_toggleBulkAll(const QList<VaultItem>& visible) {
  bool all = !visible.isEmpty();
  for (const VaultItem& item : visible) {
    if (!bulkIds.contains(item.id)) {
      all = false;
      break;
    }
  }
  for (const VaultItem& item : visible) {
    if (all) {
      bulkIds.remove(item.id);
    } else {
      bulkIds.insert(item.id);
    }
  }
  emit changed();
}

QCoro::Task<> DeskShellState::_bulkTrash() {
  const QStringList ids = _checkedVisibleIds(bulkIds, _visibleItems());
  if (ids.isEmpty()) co_return;
  std::weak_ptr<bool> alive = alive_;
  auto trashing = host_.trashItems(ids);
  co_await trashing;
  if (alive.expired()) co_return;
  QSet<QString> listed;
  for (const VaultItem& item : host_.items()) listed.insert(item.id);
  // A declined confirmation keeps every check; moved items lose theirs.
  for (auto it = bulkIds.begin(); it != bulkIds.end();) {
    if (listed.contains(*it)) {
      ++it;
    } else {
      it = bulkIds.erase(it);
    }
  }
  emit changed();
}

void DeskShellState::_closeDrawer() {
  if (!drawerOpen || !_canLeavePane([this] { _closeDrawer(); })) return;
  drawerOpen = false;
  emit changed();
}

}  // namespace kv
