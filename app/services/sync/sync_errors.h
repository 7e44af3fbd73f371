/*
 * Gives each failure its own type, so callers can catch by type instead of reading messages. All
 * derive directly from `std::runtime_error`, so a handler for `std::exception` must come after the
 * specific ones. `syncFailureCode` turns several of them into fixed codes; those without a branch
 * there, such as the wrong backup password, are searched for words like "not connected", so
 * rewording a message can change the resulting code.
 */
#pragma once

// Failures of the sync engine that callers tell apart.

#include <QString>

#include <stdexcept>

namespace kv {

class TamperedBackupException : public std::runtime_error {
 public:
  TamperedBackupException() : std::runtime_error("The cloud backup failed an integrity check") {}
};

class UnsupportedSyncFileVersionException : public std::runtime_error {
 public:
  // In both initialisers `version` names the parameter, which hides the member. A version of 7
  // gives "(version 7)" in the message and 7 in the field.
  explicit UnsupportedSyncFileVersionException(qint64 version)
      : std::runtime_error(("The cloud backup uses a newer format (version " + QString::number(version) +
                            "); update Kestravin")
                               .toStdString()),
        version(version) {}
  // The inner version found; -1 when it is not an integer.
  qint64 version;
};

class VaultKeyRenewedElsewhereException : public std::runtime_error {
 public:
  VaultKeyRenewedElsewhereException() : std::runtime_error("The vault key was renewed on another device") {}
};

class StaleBackupGenerationException : public std::runtime_error {
 public:
  // The flag picks both the message and the code: false leads to "older-key", true to
  // "retired-key" in `syncFailureCode`.
  explicit StaleBackupGenerationException(bool retiredKey = false)
      : std::runtime_error(retiredKey ? "The cloud backup was written with a retired vault key"
                                      : "The cloud backup was written with an older vault key"),
        retiredKey(retiredKey) {}
  bool retiredKey;
};

class CloudAccountUnconfirmedException : public std::runtime_error {
 public:
  CloudAccountUnconfirmedException() : std::runtime_error("The cloud account is not confirmed for sync") {}
};

// --- Restore ---
class NoCloudBackupException : public std::runtime_error {
 public:
  NoCloudBackupException() : std::runtime_error("Exception: No backup found") {}
};

// The one failure `LockedCloudRestore::run` reports to the brake, so throwing it for another cause
// would cost the user an unlock attempt.
class WrongBackupPasswordException : public std::runtime_error {
 public:
  WrongBackupPasswordException() : std::runtime_error("Exception: Invalid master password for this backup.") {}
};

class ForeignVaultRestoreException : public std::runtime_error {
 public:
  ForeignVaultRestoreException()
      : std::runtime_error("The backup belongs to a different vault than the one on this device") {}
};

class RestoreKeyInstallException : public std::runtime_error {
 public:
  RestoreKeyInstallException() : std::runtime_error("Exception: The backup key could not be saved on this device.") {}
};

class BackupWithoutMasterMetadataException : public std::runtime_error {
 public:
  BackupWithoutMasterMetadataException()
      : std::runtime_error("Exception: This backup cannot be restored before unlocking.") {}
};

class InvalidRecoveryKeyException : public std::runtime_error {
 public:
  InvalidRecoveryKeyException() : std::runtime_error("Exception: Invalid recovery key") {}
};

// Carries the wait as a number, so callers need not parse the text. `RestoreThrottledException`
// has the same field but is unrelated by inheritance; a handler for one does not catch the other.
class UnlockThrottledException : public std::runtime_error {
 public:
  explicit UnlockThrottledException(int s)
      : std::runtime_error("UnlockThrottledException: try again in " + std::to_string(s) + " s"), seconds(s) {}
  int seconds;
};

// A sync run in flight did not end within the wait a restore gives it: the restore did not start.
class SyncStillRunningException : public std::runtime_error {
 public:
  SyncStillRunningException() : std::runtime_error("A sync run is still running") {}
};

// A sync run that a restore needed did not run; `code` is the failure code of the reason.
class SyncRunSkippedException : public std::runtime_error {
 public:
  // The base is initialised before `code`, so `c` is still intact when the message is built.
  // `syncFailureCode` returns `code` unchanged, so it must be spelt as `needsSignInAgain` expects:
  // "no-session" there asks for a new sign-in.
  explicit SyncRunSkippedException(QString c)
      : std::runtime_error("The sync run did not run (" + c.toStdString() + ")"), code(std::move(c)) {}
  QString code;
};

}  // namespace kv
