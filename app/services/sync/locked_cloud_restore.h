#pragma once

// The restores started while the vault cannot be opened on this device: from the lock screen (the key file is
// unavailable; the user knows the master password of the cloud vault) and at the first start, where no vault was
// set up yet. The first-start restore keeps a flag in the preferences while it runs, so one cut short is rolled
// back at the next start.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/services/brake_ops.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/state/cloud_provider.h"

namespace kv {

class PreferencesStore;
class ProviderScope;
class SyncService;

class RestoreThrottledException : public std::runtime_error {
 public:
  explicit RestoreThrottledException(int s)
      : std::runtime_error("Exception: Too many attempts; wait " + std::to_string(s) + " s."), seconds(s) {}
  int seconds;
};
class KeychainAccessRequiredException : public std::runtime_error {
 public:
  KeychainAccessRequiredException() : std::runtime_error("Exception: Allow Kestravin to access the keychain first.") {}
};
class VaultAlreadySetUpException : public std::runtime_error {
 public:
  VaultAlreadySetUpException() : std::runtime_error("Exception: A vault is already set up on this device.") {}
};

class LockedCloudRestore {
 public:
  using Probe = std::function<QCoro::Task<>()>;
  LockedCloudRestore(SyncService& sync, Probe probe, std::shared_ptr<VaultBrake> brake);
  // Over the process's sync engine, key-file probe and unlock throttle.
  static std::unique_ptr<LockedCloudRestore> standard(ProviderScope& scope);

  // RestoreThrottledException while the throttle runs; KeychainAccessRequiredException when the key file cannot
  // be read.
  QCoro::Task<> preflight();
  // Restores or renews the store's saved sign-in, signs in interactively when there is none, and makes sure the
  // store is authorised.
  static QCoro::Task<> connect(std::shared_ptr<CloudStorageProvider> store);
  // The live items applied; a wrong password counts as a failed unlock.
  QCoro::Task<int> run(std::shared_ptr<CloudStorageProvider> store, QString password, bool replaceLocalVault = false);

  // Reads the key file's set-up entry: proves only that it can be read.
  static QCoro::Task<> _defaultProbe();

 private:
  SyncService& _sync;
  Probe _probe;
  std::shared_ptr<VaultBrake> _brake;
};

// A sync file downloaded before the password is asked, standing in for its store during the restore.
class DownloadedBackup final : public CloudStorageProvider {
 public:
  DownloadedBackup(std::shared_ptr<CloudStorageProvider> store, QString content, std::optional<QString> accountLabel)
      : store(std::move(store)), content(std::move(content)), accountLabel(std::move(accountLabel)) {}

  bool isSignedIn() const override { return store->isSignedIn(); }
  std::optional<QString> connectedAccountLabel() const override { return store->connectedAccountLabel(); }
  QCoro::Task<> ensureAuthorized() override { return store->ensureAuthorized(); }
  QCoro::Task<std::optional<QString>> downloadBackup() override;
  QCoro::Task<> uploadBackup(QString text) override { return store->uploadBackup(std::move(text)); }
  std::optional<CloudProvider> cloudProvider() const override { return store->cloudProvider(); }

  std::shared_ptr<CloudStorageProvider> store;
  QString content;
  std::optional<QString> accountLabel;
};

class FirstLaunchCloudRestore {
 public:
  static inline const QString kPendingKey = QStringLiteral("first_launch_restore_pending");

  explicit FirstLaunchCloudRestore(ProviderScope& scope);

  QCoro::Task<std::shared_ptr<DownloadedBackup>> fetch(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<int> restore(std::shared_ptr<DownloadedBackup> backup, CloudProvider kind, QString password);

  // Start-up, before the first-launch test: a restore cut short marks the set-up incomplete.
  static QCoro::Task<> recoverInterrupted(PreferencesStore& preferences);

 private:
  QCoro::Task<> _rollBack();
  void _setPending(bool pending);
  void _startOverAccounts(const CloudStorageProvider& store, CloudProvider kind);

  ProviderScope& _scope;
  std::unique_ptr<LockedCloudRestore> _locked;
};

}  // namespace kv
