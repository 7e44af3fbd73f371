#pragma once

// Opens a vault card's "more" menu the way a user does: a real click on the card's button.

#include "app/features/vault/vault_item_card.h"
#include "app/features/vault/vault_list_state.h"
#include "app/features/vault/vault_screen.h"

#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QTest>

namespace kv::test {

// The menu that opened, or null (no such card, or no menu came up).
inline QMenu* openCardMenu(VaultScreen& screen, const QString& id) {
  const QModelIndex index = screen.model()->indexOfKey(QStringLiteral("vault_row_") + id);
  if (!index.isValid()) return nullptr;
  screen.listView()->scrollTo(index);
  auto* delegate = static_cast<VaultItemCardDelegate*>(screen.listView()->itemDelegate());
  const QPoint at = delegate->moreButtonRect(screen.listView()->visualRect(index)).center();
  QTest::mouseClick(screen.listView()->viewport(), Qt::LeftButton, {}, at);
  for (int i = 0; i < 40; ++i) QCoreApplication::processEvents();
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

}  // namespace kv::test
