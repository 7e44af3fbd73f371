#pragma once

// The cloud section of the settings screen: the automatic-sync switch and one card per store (Google Drive, then
// OneDrive; never iCloud here) with its sign-in, account, last sync, problem bands, sign-out, back-up and "Use
// for sync". It keeps no setting of its own: it shows and changes the cloud subsystem's owners it is given.

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include "app/features/settings/settings_rows.h"
#include "app/state/cloud_provider.h"

namespace kv {

class ActiveCloudProviderNotifier;
class AuthNotifier;
class AutoSyncEnabledNotifier;
class AutoSyncService;
class CloudStorageProvider;
class CloudSyncStatusNotifier;
class GoogleDriveService;
class OneDriveService;
class OptionalTextNotifier;
class ProviderScope;
class SyncService;
class WindowsCloudAuthService;
enum class CloudProviderChangeRefusal;

struct CloudSectionServices {
  ProviderScope* scope = nullptr;
  std::shared_ptr<GoogleDriveService> google;
  std::shared_ptr<OneDriveService> oneDrive;
  // The desktop Google sign-in, for its sign-out leftovers; null when another one is bound.
  WindowsCloudAuthService* googleAuth = nullptr;
  ActiveCloudProviderNotifier* active = nullptr;
  AutoSyncEnabledNotifier* autoSync = nullptr;
  CloudSyncStatusNotifier* status = nullptr;
  AutoSyncService* sync = nullptr;
  SyncService* syncService = nullptr;
  AuthNotifier* auth = nullptr;

  static CloudSectionServices fromScope(ProviderScope& scope);
};

class CloudSyncSection final : public SettingsSectionWidget {
  Q_OBJECT

 public:
  CloudSyncSection(CloudSectionServices services, bool header, QWidget* parent);

  // The stores signed in, Google Drive first.
  QList<CloudProvider> connectedProviders() const;
  bool cloudBusy() const;
  // Both store services have started; adoption waits for it.
  bool started() const { return _googleStarted && _oneDriveStarted; }

  QCoro::Task<> connectGoogleDrive();
  QCoro::Task<> connectOneDrive();
  QCoro::Task<> disconnect(CloudProvider provider);
  QCoro::Task<> useForSync(CloudProvider target);
  QCoro::Task<> signInAgain(CloudProvider provider);
  QCoro::Task<> confirmAccount(CloudProvider provider);
  QCoro::Task<> backUp(CloudProvider provider);
  QCoro::Task<> restore(CloudProvider provider);

 protected:
  void build(QWidget* content, QVBoxLayout* column) override;

 private:
  QCoro::Task<> _initializeGoogleDrive();
  QCoro::Task<> _initializeOneDrive();
  void _onStarted();
  void _onDriveUserChanged();
  void _onOneDriveUserChanged();
  void _adoptSignedInProvider(CloudProvider provider);
  bool _blockedByOtherProvider(CloudProvider provider);
  std::optional<CloudProvider> _providerBlocking(CloudProvider provider) const;
  QCoro::Task<bool> _ensureConnected(CloudProvider provider);
  QCoro::Task<bool> _settleActiveAfterDisconnect(CloudProvider provider, QList<CloudProvider> before);
  void _showProviderChangeRefused(CloudProviderChangeRefusal refusal, CloudProvider provider);
  void _showAccountUnknown(CloudProvider provider);
  QCoro::Task<bool> _confirmDialog(QString key, QString title, QString body, QString confirmKey, QString confirm);
  std::shared_ptr<CloudStorageProvider> _serviceFor(CloudProvider provider) const;
  QWidget* _card(CloudProvider provider, QWidget* content);
  void _addSignedInRows(CloudProvider provider, QWidget* card, QVBoxLayout* rows, bool notActive);
  void _notify(const QString& text, int status, const QString& key = {}, qint64 durationMs = 4000);
  void _setBusy(bool& flag, bool value);

  CloudSectionServices _services;
  bool _header = true;
  bool _googleStarted = false;
  bool _oneDriveStarted = false;
  std::optional<QString> _googleAccountLabel;
  std::optional<QString> _oneDriveAccountLabel;
  bool _googleBusy = false;
  bool _oneDriveBusy = false;
  bool _backingUp = false;
  bool _restoring = false;
  std::optional<CloudProvider> _signingInAgain;
  std::optional<CloudProvider> _confirmingAccount;
  QSet<QString> _shownChangeRefusals;
};

}  // namespace kv
