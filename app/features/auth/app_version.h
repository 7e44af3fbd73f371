#pragma once

#include "app/core/app_lifecycle.h"

#include <QString>

namespace kv {

// The version label of the about section: "1.4.2 (57)", or the version alone when the build is empty or the
// same text.
class AppVersion {
 public:
  static QString format(const QString& version, const QString& build);
  // The installed application's label.
  static QString label();
};

// Tells a vault list to reload once when the window comes back from hidden or paused.
class VaultResumeReloadGate {
 public:
  bool shouldReloadOn(AppLifecycleState state);

 private:
  bool _wasAway = false;
};

}  // namespace kv
