#include "app/features/auth/app_version.h"

#include <QCoreApplication>

namespace kv {

QString AppVersion::format(const QString& version, const QString& build) {
  const QString v = version.trimmed();
  const QString b = build.trimmed();
  if (!b.isEmpty() && b != v) return v + QStringLiteral(" (") + b + QStringLiteral(")");
  return v;
}

QString AppVersion::label() {
#ifdef KV_VERSION
  static const QString cached = format(QStringLiteral(KV_VERSION), QString());
  return cached;
#else
  return format(QCoreApplication::applicationVersion(), QString());
#endif
}

bool VaultResumeReloadGate::shouldReloadOn(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
      _wasAway = true;
      return false;
    case AppLifecycleState::resumed: {
      const bool reload = _wasAway;
      _wasAway = false;
      return reload;
    }
    case AppLifecycleState::inactive:
    case AppLifecycleState::detached:
      return false;
  }
  return false;
}

}  // namespace kv
