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

}  // namespace kv
