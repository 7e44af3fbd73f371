#pragma once

// The restore from a cloud backup with that backup's master password while the vault cannot be opened here (the
// key file is unavailable, or the vault was not brought over yet). The local keys are archived first; a recovery
// key instead of a password leads on to the forgot-password page.

#include <QCoroTask>
#include <QWidget>

#include <memory>

#include "app/features/auth/restore_page_parts.h"
#include "app/state/cloud_provider.h"
#include "app/state/sensitive_reveal_hold.h"

class QLabel;
class QPushButton;

namespace kv {

class AuthNotifier;

class LockedCloudRestoreScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit LockedCloudRestoreScreen(QWidget* parent = nullptr);
  ~LockedCloudRestoreScreen() override;

  QCoro::Task<> _restore(CloudProvider provider, bool replaceLocalVault = false);

 private:
  QString _messageFor(const std::exception_ptr& error, CloudProvider provider) const;
  void _setBusy(bool busy);
  void _setError(const QString& error);
  void _refresh();

  std::shared_ptr<AuthNotifier> _auth;
  RestorePageLayout _layout;
  SecretField _password;
  QLabel* _passwordLabel = nullptr;
  QPushButton* _google = nullptr;
  QPushButton* _oneDrive = nullptr;
  QLabel* _busyRow = nullptr;
  QLabel* _errorLine = nullptr;
  QPushButton* _other = nullptr;
  bool _obscure = true;
  SensitiveRevealHold _revealHold;
  bool _busy = false;
};

}  // namespace kv
