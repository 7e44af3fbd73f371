/*
 * Tracks how sync stands for each cloud store and which account it belongs to. The notifier
 * changes a copy of its status map and sets it as a whole, so a state already handed out is not
 * altered. CloudAccountMemory keeps a shortened hash of the account label in the preferences:
 * isChange() first fills a missing entry from the earlier label, then asks matches() about the
 * current one. iCloud is left out of the account memory throughout.
 */
#include "app/services/cloud/cloud_sync_status.h"

#include "app/state/preferences_store_provider.h"
#include "app/services/sync/sync_failure_code.h"
#include "app/state/error_type_name.h"
#include "platform/async/clock.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/log/log.h"

namespace kv {

bool CloudSyncStatus::needsSignIn() const { return failureCode && needsSignInAgain(*failureCode); }

std::optional<CloudSyncIssue> cloudSyncIssueOf(const std::optional<QString>& code) {
  if (!code) return std::nullopt;
  if (*code == QLatin1String("remote-foreign")) return CloudSyncIssue::foreignVault;
  if (*code == QLatin1String("remote-tampered") || *code == QLatin1String("tampered")) {
    return CloudSyncIssue::unverifiedBackup;
  }
  if (*code == QLatin1String("remote-tooLarge")) return CloudSyncIssue::backupTooLarge;
  // Other codes, such as "account-unconfirmed", are no issue in this sense and give none.
  return std::nullopt;
}

CloudSyncStatusNotifier::CloudSyncStatusNotifier(std::function<std::int64_t()> now)
    : StateNotifier<CloudSyncStatusMap>({}), now_(std::move(now)) {}

void CloudSyncStatusNotifier::recordSuccess(CloudProvider provider) {
  CloudSyncStatusMap next = state();
  // The new entry has no failure code, so a success also ends the standing failure.
  next[provider] = CloudSyncStatus{now_(), std::nullopt};
  setState(std::move(next));
}

void CloudSyncStatusNotifier::recordFailure(CloudProvider provider, const QString& code) {
  CloudSyncStatusMap next = state();
  // The time of the last success survives a failure. For a store without an entry, value() gives
  // an empty status and the time stays unset.
  next[provider] = CloudSyncStatus{state().value(provider).lastSuccessAt, code};
  setState(std::move(next));
}

void CloudSyncStatusNotifier::clearFailure(CloudProvider provider) {
  // Leaves early when there is nothing to clear, so no empty entry is added and the state is not
  // set again.
  if (!state().contains(provider) || !state().value(provider).failureCode) return;
  CloudSyncStatusMap next = state();
  next[provider].failureCode.reset();
  setState(std::move(next));
}

const Provider<CloudSyncStatusNotifier> cloudSyncStatusProvider("cloudSyncStatusProvider", [](ProviderScope& scope) {
  auto clock = scope.readShared(clockProvider);
  return std::make_shared<CloudSyncStatusNotifier>([clock] { return clock->nowMs(); });
});

namespace {

PreferencesStore& prefs() { return rootScope().read(preferencesStoreProvider); }

bool isBlank(const std::optional<QString>& label) { return !label || label->trimmed().isEmpty(); }

}  // namespace

QString CloudAccountMemory::preferenceKey(CloudProvider provider) {
  return QStringLiteral("cloud_account_fp_") + cloudProviderName(provider);
}

QString CloudAccountMemory::fingerprint(CloudProvider provider, const QString& label) {
  // The trimmed, lower-cased label makes " Anna " and "anna" the same account, while the store
  // name keeps equal labels in two stores apart. Changing any part of this input makes the stored
  // fingerprints stop matching, and known accounts would then look changed.
  const QString input =
      QStringLiteral("Kestravin cloud account v1|") + cloudProviderName(provider) + u'|' + label.trimmed().toLower();
  const QByteArray utf8 = input.toUtf8();
  const SecureBytes digest = crypto::sha256(byteView(utf8));
  // Only the first 16 of the 32 digest bytes are kept.
  return crypto::toBase64Url(digest.span().first(16));
}

std::optional<QString> CloudAccountMemory::fingerprintOf(CloudProvider provider, const std::optional<QString>& label) {
  if (provider == CloudProvider::iCloud || isBlank(label)) return std::nullopt;
  return fingerprint(provider, *label);
}

void CloudAccountMemory::remember(CloudProvider provider, const std::optional<QString>& label) {
  const auto fp = fingerprintOf(provider, label);
  // iCloud or a blank label leaves an existing entry as it is.
  if (!fp) return;
  prefs().setString(preferenceKey(provider), *fp);
}

void CloudAccountMemory::rememberIfUnset(CloudProvider provider, const std::optional<QString>& label) {
  try {
    // The first account stays: an entry already present is not overwritten here.
    if (provider == CloudProvider::iCloud || prefs().containsKey(preferenceKey(provider))) return;
    remember(provider, label);
  } catch (...) {
    log::print(QStringLiteral("CloudAccountMemory: not saved (%1)").arg(currentErrorTypeName()));
  }
}

// The answer has three values: none when there is nothing to compare with or the preferences
// cannot be read, otherwise whether the label fits the stored fingerprint.
std::optional<bool> CloudAccountMemory::matches(std::optional<CloudProvider> provider,
                                                const std::optional<QString>& label) {
  if (!provider || *provider == CloudProvider::iCloud) return std::nullopt;
  try {
    const auto stored = prefs().getString(preferenceKey(*provider));
    if (!stored) return std::nullopt;
    // Once an account is remembered, a missing label counts as a mismatch, not as unknown.
    if (isBlank(label)) return false;
    return *stored == fingerprint(*provider, *label);
  } catch (...) {
    log::print(QStringLiteral("CloudAccountMemory: not readable (%1)").arg(currentErrorTypeName()));
    return std::nullopt;
  }
}

bool CloudAccountMemory::isChange(CloudProvider provider, const std::optional<QString>& label,
                                  const std::optional<QString>& knownBefore) {
  if (provider == CloudProvider::iCloud) return false;
  try {
    if (!isBlank(knownBefore)) rememberIfUnset(provider, knownBefore);
    // Only a definite mismatch equals false. An empty optional does not, so an unknown or
    // unreadable memory is not reported as a change.
    return matches(provider, label) == false;
  } catch (...) {
    log::print(QStringLiteral("CloudAccountMemory: account check failed (%1)").arg(currentErrorTypeName()));
    return false;
  }
}

bool CloudAccountMemory::sameAccount(const std::optional<QString>& a, const std::optional<QString>& b) {
  // Two missing labels are not the same account, since neither says which account it is.
  if (isBlank(a) || isBlank(b)) return false;
  return a->trimmed().toLower() == b->trimmed().toLower();
}

void CloudAccountMemory::startOver(CloudProvider provider, const std::optional<QString>& label) {
  // Both stores' entries are dropped, not just this one's, so afterwards at most the given store
  // has a remembered account.
  forgetAll();
  try {
    remember(provider, label);
  } catch (...) {
    log::print(QStringLiteral("CloudAccountMemory: not saved (%1)").arg(currentErrorTypeName()));
  }
}

void CloudAccountMemory::forgetAll() {
  try {
    // iCloud needs no removal, because fingerprintOf() gives it no fingerprint to store.
    prefs().remove(preferenceKey(CloudProvider::googleDrive));
    prefs().remove(preferenceKey(CloudProvider::oneDrive));
  } catch (...) {
    log::print(QStringLiteral("CloudAccountMemory: not cleared (%1)").arg(currentErrorTypeName()));
  }
}

}  // namespace kv
