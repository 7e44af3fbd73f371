#pragma once

// The pages shown when the lock state cannot choose between set-up and unlock: unreadable or damaged key
// files, a vault not yet brought over from the downloaded version, and the one-time key-store notice. They
// delete nothing and offer only the safe ways out.

#include "app/services/packaged_vault_import.h"

#include <QWidget>

#include <QCoroTask>

#include <functional>

class QPushButton;

namespace kv {

class AuthNotifier;

// The locked cloud-restore page, pushed by "Restore from cloud backup"; bound by the restore screens.
using LockedCloudRestorePageFactory = std::function<QWidget*()>;
void setLockedCloudRestorePageFactory(LockedCloudRestorePageFactory factory);
// Whether that page exists: until then the screens offer no restore.
bool lockedCloudRestoreAvailable();

// Opens the locked cloud restore, or explains in a snack bar that secure storage must be reset first.
void openCloudRestore(QWidget* context, AuthNotifier& notifier);

class KeychainUnavailableScreen final : public QWidget {
 public:
  explicit KeychainUnavailableScreen(QWidget* parent = nullptr);

 private:
  // Everything shown follows from the lock state and the key-file records, so it is built anew on each change.
  void _rebuild();
  QCoro::Task<> _confirmReset();

  QWidget* _content = nullptr;
};

class KeychainNoticeScreen final : public QWidget {
 public:
  explicit KeychainNoticeScreen(QWidget* parent = nullptr);
};

// A blocked or failed move of the vault from the downloaded version.
class PackagedImportNotice final : public QWidget {
 public:
  PackagedImportNotice(PackagedVaultImportOutcome outcome,
                       std::function<QCoro::Task<PackagedVaultImportOutcome>()> retry, QWidget* parent = nullptr);

  bool busy() const { return _busy; }

 private:
  QCoro::Task<> _retry();
  QCoro::Task<> _confirmNewVault();
  void _refresh();

  std::function<QCoro::Task<PackagedVaultImportOutcome>()> _retryMove;
  bool _busy = false;
  QPushButton* _retryButton = nullptr;
  QPushButton* _restoreButton = nullptr;
  QPushButton* _newVaultButton = nullptr;
};

}  // namespace kv
