#pragma once

// The flows behind the vault-key notice: stopping a renewal the cloud has not confirmed, and using the cloud's
// vault when its renewed key carries no proof that one of the user's devices made it.

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

#include "app/services/key_lifecycle_types.h"

class QWidget;

namespace kv {

class AppLocalizations;
class CloudStorageProvider;
class ProviderScope;
class VaultKeyNoticeNotifier;

// A dialog titled "Renew vault key" with the text and a single Ok; completes when it closes.
QCoro::Task<> showVaultKeyMessage(QWidget* context, QString text);

// What the stop flow calls; the scope form binds them to the key service and automatic sync.
struct VaultKeyDropSteps {
  std::function<QCoro::Task<bool>()> changesPassword;
  std::function<QCoro::Task<DekRotationResume>()> drop;
  std::shared_ptr<VaultKeyNoticeNotifier> notices;
};

QCoro::Task<> runVaultKeyRenewalDrop(QWidget* context, ProviderScope& scope);
QCoro::Task<> runVaultKeyRenewalDrop(QWidget* context, VaultKeyDropSteps steps);

QCoro::Task<> runVaultKeyUnverified(QWidget* context, ProviderScope& scope,
                                    std::shared_ptr<CloudStorageProvider> store);

QString vaultKeyUnverifiedErrorText(const std::exception_ptr& error, const AppLocalizations& t);

}  // namespace kv
