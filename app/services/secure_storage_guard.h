#pragma once

#include "app/services/guarded_secure_storage.h"
#include "app/services/serial_queue.h"
#include "platform/async/timer.h"
#include "platform/storage/key_file_protector.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kv {

class PreferencesStore;

// Puts the guarded key file in place as the process's secure storage and exposes its health.
class SecureStorageGuard {
 public:
  static constexpr qint64 kStartCheckLimitMs = 5000;

  struct InstallOptions {
    // Defaults: the Secret Service protector, the data folder, the system clock, the root scope's timers.
    std::shared_ptr<KeyFileProtector> protector;
    GuardedSecureStorage::FolderFunction folder;
    std::shared_ptr<KeyFileIo> io;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<TimerFactory> timers;
  };

  // Installs the guarded storage as the facade's backend once; later calls change nothing. Always true.
  static bool installForWindows(InstallOptions options = {});
  // Runs the start check, waiting at most 5 seconds; never fails. Absent when nothing is installed or nothing
  // was recorded in time.
  static QCoro::Task<std::optional<SecureStorageIntegrity>> verifyAtStartup();
  static QCoro::Task<bool> setAsideUnavailableKeyFiles();
  static bool keyFilesUnavailable();
  static bool damagedKeyFileNoticePending();
  static void setKeyFileNoticeHandled(bool handled);
  static QCoro::Task<bool> flushPendingWrites(qint64 timeoutMs);

  static std::shared_ptr<GuardedSecureStorage> installedStorage();
  // For tests: forget the installed storage (the facade too) and the notice flag.
  static void resetForTesting();
};

// The gate that start-up work may wait on before touching secure storage, the notice acknowledgement and the
// wipe of all secure storage for the vault reset.
class StartupKeychainGuard {
 public:
  static constexpr const char* kAclNoticeKey = "keychain_acl_notice_v1";

  // Opens the gate if still closed and returns it (completed).
  static Completion& keychainAccessAllowed();
  static void acknowledgeAclNotice(PreferencesStore& preferences);
  // Clears the key service's keys (its failures ignored), then deletes everything through the facade, whose
  // failure is passed on.
  static QCoro::Task<> wipeAllSecureStorage();
};

}  // namespace kv
