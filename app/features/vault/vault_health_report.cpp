/*
 * Turns vault items into password entries, rates them and runs them past the breach service.
 * collectHealthEntries opens the items one by one and keeps those with a password;
 * VaultHealthReport::analyze sorts such entries into weak, old and reused, and score combines the
 * list sizes with a breach count from the caller. runVaultBreachScan works on the same entries but
 * touches no report: hits go out through its callback, failures through its result. Both
 * coroutines take their lists and callbacks by value, so these stay valid across each suspension.
 */
#include "app/features/vault/vault_health_report.h"

#include <QHash>
#include <QNetworkAccessManager>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>

#include "app/models/password_strength.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/features/vault/vault_list_state.h"
#include "app/models/json_values.h"
#include "app/services/breach_check_service.h"
#include "app/state/error_type_name.h"

namespace kv {

namespace {

// The order is the priority, since vaultHealthPasswordOf returns the first key with non-blank
// text. If "password" holds only blanks and "wifiPassword" holds " abc1 ", the result is "abc1".
constexpr std::array<std::string_view, 6> kPasswordKeys = {
    "password", "field_password", "accountPassword", "loginPassword", "wifiPassword", "field_trading_password"};

}  // namespace

bool vaultHealthHasNoPassword(const QString& categoryType) {
  static const QStringList kNoPassword = {QStringLiteral("creditCard"), QStringLiteral("identity"),
                                          QStringLiteral("secureNote"), QStringLiteral("driverLicense"),
                                          QStringLiteral("passport"),   QStringLiteral("vehicle")};
  return kNoPassword.contains(categoryType);
}

QString vaultHealthPasswordOf(const VaultItem& item, const Json& payload) {
  if (vaultHealthHasNoPassword(item.categoryType) || !payload.is_object()) return QString();
  for (std::string_view key : kPasswordKeys) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) continue;
    const QString value = json_values::textForm(*it).trimmed();
    if (!value.isEmpty()) return value;
  }
  return QString();
}

VaultHealthReport VaultHealthReport::analyze(const QList<VaultHealthEntry>& entries, std::int64_t nowMs) {
  VaultHealthReport report;
  report.total = static_cast<int>(entries.size());
  // Maps each password to the indexes of its entries. QHash has no dependable order, so firstSeen
  // records the order in which the groups are listed below.
  QHash<QString, QList<qsizetype>> groups;
  QStringList firstSeen;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const VaultHealthEntry& entry = entries.at(i);
    if (entry.password.isEmpty()) continue;
    // Fewer than 10 UTF-16 units is weak without asking the estimator. The three tests are
    // independent, so one entry can land in weak, old and reused at once.
    if (entry.password.size() < 10 ||
        PasswordStrengthEstimator::evaluate(entry.password) <= PasswordStrength::fair) {
      report.weak.append(entry);
    }
    // An updatedAt of 0 or less never counts as old, and an age of exactly 365 days does not yet
    // either.
    if (entry.item.updatedAt > 0 && nowMs - entry.item.updatedAt > kOldAfterMs) report.old.append(entry);
    auto group = groups.find(entry.password);
    if (group == groups.end()) {
      firstSeen.append(entry.password);
      group = groups.insert(entry.password, {});
    }
    group->append(i);
  }
  // Passwords A, B, A, C, B put the entries 0, 2, 1, 4 into reused: each group stands together,
  // and C, used once, is left out.
  for (const QString& password : std::as_const(firstSeen)) {
    const QList<qsizetype>& members = groups[password];
    if (members.size() < 2) continue;
    for (qsizetype i : members) report.reused.append(entries.at(i));
  }
  return report;
}

// With 10 entries, 2 weak, 2 reused, 1 old and none breached, raw is 100 - 8 - 7 - 1.5 = 83.5,
// which rounds to 84. The deductions can add up to 140, hence the clamp. The parameters are all
// int, so a swapped argument still compiles.
int VaultHealthReport::scoreFor(int breached, int old, int reused, int total, int weak) {
  if (total == 0) return 100;
  const double n = total;
  const double raw = 100.0 - 40.0 * weak / n - 35.0 * reused / n - 15.0 * old / n - 50.0 * breached / n;
  return static_cast<int>(std::clamp(std::round(raw), 0.0, 100.0));
}

int VaultHealthReport::score(int breached) const {
  return scoreFor(breached, static_cast<int>(old.size()), static_cast<int>(reused.size()), total,
                  static_cast<int>(weak.size()));
}

QCoro::Task<QList<VaultHealthEntry>> collectHealthEntries(QList<VaultItem> items,
                                                          std::function<QCoro::Task<Json>(VaultItem)> decrypt) {
  QList<VaultHealthEntry> entries;
  for (const VaultItem& item : items) {
    if (vaultHealthHasNoPassword(item.categoryType)) continue;
    Json payload;
    bool opened = true;
    try {
      payload = co_await decrypt(item);
    } catch (...) {
      opened = false;
    }
    if (!opened) continue;
    try {
      const ExtractedCredentials credentials = VaultAutofillImport::_extractCredentials(item, payload);
      QString password = vaultHealthPasswordOf(item, payload);
      if (!password.isEmpty()) entries.append(VaultHealthEntry{item, credentials.username, std::move(password)});
    } catch (...) {
      // An unreadable payload leaves the item out of the report.
    }
    // Reached whether the extraction worked or threw, so each opened payload is wiped before the
    // next item is opened.
    wipePayload(payload);
  }
  co_return entries;
}

QCoro::Task<VaultBreachScanResult> runVaultBreachScan(QList<VaultHealthEntry> entries,
                                                      std::function<bool()> isCancelled,
                                                      std::function<void(const QString&, int)> onBreached,
                                                      VaultBreachScanSetup setup) {
  BreachCheckService service(setup.timers, setup.baseUrl.isEmpty() ? QUrl(BreachCheckService::kDefaultBaseUrl)
                                                                   : setup.baseUrl);
  std::unique_ptr<QNetworkAccessManager> own;
  QNetworkAccessManager* client = setup.client;
  if (client == nullptr) {
    own = std::make_unique<QNetworkAccessManager>();
    client = own.get();
  }
  VaultBreachScanResult result;
  int failedInARow = 0;
  for (const VaultHealthEntry& entry : entries) {
    // A cancel takes effect only here, between checks. A check already under way finishes and may
    // still call onBreached, so the callback must cope with a caller that has closed.
    if (isCancelled && isCancelled()) break;
    if (entry.password.isEmpty()) continue;
    // The network is gone: each further check would only wait out its time limit or fail the same way.
    if (failedInARow >= kBreachScanGivesUpAfter) break;
    ++result.checked;
    int count = 0;
    bool failed = false;
    try {
      auto checking = service.checkPasswordBreachCount(entry.password, *client);
      count = co_await checking;
    } catch (...) {
      failed = true;
    }
    // One success resets the streak. Fail, fail, success, fail, fail, fail stops before a seventh
    // entry with 6 checked and 5 failed, so failedWhole is false; three failures right at the
    // start make it true.
    failedInARow = failed ? failedInARow + 1 : 0;
    if (failed) {
      ++result.failed;
      result.failedIds.append(entry.item.id);
    } else if (count > 0 && onBreached) {
      onBreached(entry.item.id, count);
    }
  }
  // Our own client goes with the scan; a caller's client drops only its pooled connections.
  if (!own) client->clearConnectionCache();
  co_return result;
}

}  // namespace kv
