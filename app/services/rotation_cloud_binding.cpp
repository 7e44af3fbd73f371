/*
 * Finds out which cloud store a pending key renewal is bound to, from a JSON preference with a
 * plain outer layer and a part sealed under the renewal's new key. The outer layer is checked
 * first, so the sealed part is opened just for a binding that claims this renewal. Errors in
 * reading or clearing are caught and logged by type name.
 */
#include "app/services/rotation_cloud_binding.h"

#include "app/models/format_exception.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

namespace kv {

QString RotationUploadTarget::toString() const {
  if (!cloud) return unreadable ? QStringLiteral("unreadable") : QStringLiteral("unknown");
  return (recorded ? QStringLiteral("recorded(") : QStringLiteral("bound(")) + cloudProviderName(*cloud) + u')';
}

RotationUploadTarget RotationCloudBinding::read(const DekRotation& rotation) {
  std::optional<QString> text;
  try {
    PreferencesStore* prefs = CryptoService::_prefs();
    if (prefs == nullptr) throw StateError(QStringLiteral("The preferences store is not available"));
    text = prefs->getString(kPreference);
  } catch (...) {
    log::print(QStringLiteral("RotationCloudBinding: not readable (%1)").arg(currentErrorTypeName()));
    return RotationUploadTarget::unreadableTarget();
  }
  if (!text || text->isEmpty()) return RotationUploadTarget::unknown();
  try {
    const Json outer = parseJson(*text);
    if (!outer.is_object()) throw FormatException(QStringLiteral("The cloud binding is no object"));
    const std::optional<qint64> version = jsonInt(outer, "v");
    // A missing version also differs from 1, so it ends as unreadable.
    if (version != 1) return RotationUploadTarget::unreadableTarget();
    // Must come before decryption: a binding left by another renewal counts as unknown here, while
    // trying to open it with this renewal's key could report it as unreadable.
    if (jsonString(outer, "dek_id") != rotation.to.dekId) return RotationUploadTarget::unknown();
    const std::optional<QString> sealed = jsonString(outer, "sealed");
    if (!sealed) throw FormatException(QStringLiteral("The cloud binding has no sealed part"));
    const Json inner = parseJson(rotation.decryptWithNewKey(*sealed));
    if (!inner.is_object()) throw FormatException(QStringLiteral("The sealed cloud binding is no object"));
    const std::optional<CloudProvider> cloud = cloudProviderFromName(jsonString(inner, "cloud").value_or(QString()));
    // The outer dek_id is plain text, so the sealed copy is compared again, together with the
    // vault and the key generation.
    const bool matches = jsonInt(inner, "v") == 1 &&
                         jsonString(inner, "dek_id") == rotation.to.dekId &&
                         jsonString(inner, "vault_id") == rotation.to.vaultId && jsonInt(inner, "generation") == rotation.to.dekGeneration;
    // An unrecognised store name is unreadable, not unknown: a binding exists, but its store can't
    // be told.
    if (!matches || !cloud) return RotationUploadTarget::unreadableTarget();
    return RotationUploadTarget{cloud, std::nullopt, false};
  } catch (...) {
    log::print(QStringLiteral("RotationCloudBinding: does not open (%1)").arg(currentErrorTypeName()));
    return RotationUploadTarget::unreadableTarget();
  }
}

void RotationCloudBinding::clear() {
  try {
    PreferencesStore* prefs = CryptoService::_prefs();
    if (prefs != nullptr && prefs->containsKey(kPreference)) prefs->remove(kPreference);
  } catch (...) {
    log::print(QStringLiteral("RotationCloudBinding: not cleared (%1)").arg(currentErrorTypeName()));
  }
}

}  // namespace kv
