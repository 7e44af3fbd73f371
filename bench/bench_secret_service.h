#pragma once

// Whether the session bus has a Secret Service, the keeper of the key file's key (scripts/secret-service.sh
// starts a private one for a run).

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>

namespace kv::bench {

inline bool secretServiceAtHand() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return false;
  const QString name = QStringLiteral("org.freedesktop.secrets");
  return bus->isServiceRegistered(name) || bus->activatableServiceNames().value().contains(name);
}

}  // namespace kv::bench
