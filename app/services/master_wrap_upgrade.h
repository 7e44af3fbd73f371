#pragma once

// The upkeep the start-up installs as the key service's hook after every unlock with the master password: a
// master wrap of fewer iterations than new wraps get is replaced by one of the installed key, unless a key
// renewal is pending.

#include <QCoroTask>
#include <QString>

namespace kv {

QCoro::Task<> upgradeMasterWrapOfInstalledKey(QString password, QString salt);

}  // namespace kv
