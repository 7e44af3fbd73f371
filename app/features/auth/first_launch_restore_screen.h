#pragma once

// Brings an existing vault onto a device that has none yet: the user picks the cloud the vault syncs with and
// signs in, the sync file is downloaded, then the master password of that vault installs it, with that vault's
// recovery key unchanged, and opens it.

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/features/auth/restore_page_parts.h"
#include "app/state/cloud_provider.h"
#include "app/state/sensitive_reveal_hold.h"

class QLabel;
class QPushButton;

namespace kv {

class AuthNotifier;
class DownloadedBackup;

class FirstLaunchRestoreScreen final : public QWidget {
  Q_OBJECT

 public:
  enum class Step { chooseProvider, password };

  explicit FirstLaunchRestoreScreen(QWidget* parent = nullptr);
  ~FirstLaunchRestoreScreen() override;

  QCoro::Task<> _chooseProvider(CloudProvider provider);
  QCoro::Task<> _restore();
  void _backToProviders();
  Step step() const { return _step; }

 private:
  QString _messageFor(const std::exception_ptr& error, const QString& name) const;
  void _refresh();

  std::shared_ptr<AuthNotifier> _auth;
  RestorePageLayout _layout;
  QPushButton* _google = nullptr;
  QPushButton* _oneDrive = nullptr;
  QLabel* _passwordLabel = nullptr;
  SecretField _password;
  QPushButton* _submit = nullptr;
  QPushButton* _otherProvider = nullptr;
  QLabel* _busyRow = nullptr;
  QLabel* _noBackupRow = nullptr;
  QLabel* _errorLine = nullptr;
  QPushButton* _createNew = nullptr;
  Step _step = Step::chooseProvider;
  std::optional<CloudProvider> _provider;
  std::shared_ptr<DownloadedBackup> _downloaded;
  bool _busy = false;
  bool _obscure = true;
  bool _noBackup = false;
  QString _error;
  SensitiveRevealHold _revealHold;
};

}  // namespace kv
