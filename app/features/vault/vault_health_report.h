#pragma once

// The local rating of the vault's passwords (weak, reused, older than a year) with one score from 0 to 100, and
// the breach scan that asks the range interface of the breach database one entry after the other.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>

#include "app/models/vault_item.h"
#include "platform/json/json.h"

class QNetworkAccessManager;

namespace kv {

class TimerFactory;

struct VaultHealthEntry {
  VaultItem item;
  QString username;
  // Trimmed; never empty for an entry that collectHealthEntries made.
  QString password;
};

class VaultHealthReport {
 public:
  static constexpr std::int64_t kOldAfterMs = 31'536'000'000;

  int total = 0;
  QList<VaultHealthEntry> weak;
  QList<VaultHealthEntry> reused;
  QList<VaultHealthEntry> old;

  // Pure; nowMs decides which entries are old.
  static VaultHealthReport analyze(const QList<VaultHealthEntry>& entries, std::int64_t nowMs);
  static int scoreFor(int breached, int old, int reused, int total, int weak);
  int score(int breached) const;
};

// The item's primary password, trimmed; empty for the categories that hold none and when no key has one.
QString vaultHealthPasswordOf(const VaultItem& item, const Json& payload);
bool vaultHealthHasNoPassword(const QString& categoryType);

// The entries of the loaded items, in their order; an item whose payload cannot be opened or read is skipped.
QCoro::Task<QList<VaultHealthEntry>> collectHealthEntries(QList<VaultItem> items,
                                                          std::function<QCoro::Task<Json>(VaultItem)> decrypt);

struct VaultBreachScanResult {
  // Passwords sent to the breach check, failures included.
  int checked = 0;
  int failed = 0;
  // The items whose check failed: they are unchecked, not clean.
  QStringList failedIds;

  bool failedWhole() const { return checked >= 1 && failed == checked; }
  // Only a scan without a single failed check may be shown as complete.
  bool complete() const { return failed == 0; }
  bool operator==(const VaultBreachScanResult&) const = default;
};

struct VaultBreachScanSetup {
  TimerFactory& timers;
  QUrl baseUrl;
  // The caller's client, or none for one of the scan's own.
  QNetworkAccessManager* client = nullptr;
};

// Consecutive failed checks after which a scan stops: the rest stay unchecked.
inline constexpr int kBreachScanGivesUpAfter = 3;

// Checks the entries one after the other; the cancel test is asked before each. An entry with a count above 0
// is reported through onBreached at once.
QCoro::Task<VaultBreachScanResult> runVaultBreachScan(QList<VaultHealthEntry> entries,
                                                      std::function<bool()> isCancelled,
                                                      std::function<void(const QString&, int)> onBreached,
                                                      VaultBreachScanSetup setup);

}  // namespace kv
