#pragma once

// The page of a user who cannot open the vault with the master password: a new master password set with the
// recovery key, the vault restored from a cloud backup opened with the recovery key, or, without a recovery key,
// the vault on this device deleted. Every way that opens the vault goes through the lock owner.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/features/auth/restore_page_parts.h"
#include "app/features/vault/vault_key_notice.h"
#include "app/services/key_lifecycle_types.h"
#include "app/state/cloud_provider.h"
#include "app/state/sensitive_reveal_hold.h"

class QLabel;
class QPushButton;

namespace kv {

class AuthNotifier;
class CloudStorageProvider;

class AppLocalizations;

// What a reset that must wait for a pending vault-key renewal says: the renewal's state at the reset decides.
QString renewalFirstMessage(std::optional<VaultKeyNotice> notice, const std::optional<PendingRotationSnapshot>& snapshot,
                            const AppLocalizations& t);

class ForgotPasswordScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit ForgotPasswordScreen(QWidget* parent = nullptr);
  ~ForgotPasswordScreen() override;

  QCoro::Task<> _submit();
  QCoro::Task<> _showCloudRestoreModal();
  QCoro::Task<> _executeRestore(CloudProvider provider, bool replaceLocalVault = false);
  QCoro::Task<> _resetVault();

 private:
  // The field check shared by the reset and the cloud restore; false with the error line set.
  QCoro::Task<bool> _fieldsPass();
  QCoro::Task<bool> _showsRunningWait();
  void _setBusy(bool busy);
  void _setError(const QString& error);
  void _retranslate();

  std::shared_ptr<AuthNotifier> _auth;
  RestorePageLayout _layout;
  QLabel* _keyLabel = nullptr;
  QLabel* _newLabel = nullptr;
  QLabel* _confirmLabel = nullptr;
  SecretField _key;
  SecretField _newPassword;
  SecretField _confirm;
  QLabel* _errorLine = nullptr;
  QPushButton* _reset = nullptr;
  QPushButton* _cloud = nullptr;
  QPushButton* _vaultReset = nullptr;
  bool _obscure = true;
  SensitiveRevealHold _revealHold;
  bool _busy = false;
  QString _error;
};

}  // namespace kv
