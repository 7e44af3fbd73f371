#pragma once

// The archives of vaults that a restore set aside on this device: each can be brought back into the current vault
// with that vault's master password or recovery key, or deleted for good after the current master password. The
// list and the overview load when the screen is built and again after every bring-back and delete.

#include <QCoroTask>
#include <QWidget>

#include <optional>

#include "app/services/vault_archive_service.h"

class QVBoxLayout;

namespace kv {

class VaultArchiveScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit VaultArchiveScreen(QWidget* parent = nullptr);
  ~VaultArchiveScreen() override;

  // Whether bringing an archive back may overwrite current items; true only on an explicit yes.
  QCoro::Task<bool> _confirmReplacing(VaultArchiveRestoreResult preview);
  QCoro::Task<> _bringBack(VaultArchiveEntry entry);
  QCoro::Task<> _delete(VaultArchiveEntry entry);
  QCoro::Task<> _reload();

  bool loaded() const { return _archivesDone; }
  std::optional<int> working() const { return _working; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _rebuild();
  QWidget* _entryTile(const VaultArchiveEntry& entry, QWidget* parent);

  std::optional<QList<VaultArchiveEntry>> _archives;
  bool _archivesDone = false;
  std::optional<VaultArchiveOverview> _overview;
  std::optional<int> _working;
  QWidget* _body = nullptr;
  QVBoxLayout* _column = nullptr;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace kv
