#pragma once

// What a device that renews vault keys itself leaves behind, built here with the crypto layer directly: the
// renewed sync file it uploads, its pending record while the upload is unconfirmed, and the sealed cloud binding.

#include "app/services/rotation_cloud_binding.h"
#include "app/services/sync/sync_service.h"
#include "tests/app/services/key_lifecycle_support.h"

namespace kv::test {

// The new key of a renewal of `from`, one generation on.
struct RenewalKeys {
  SecureBytes oldKey;
  SecureBytes newKey;
  VaultKeyIdentity from;
  VaultKeyIdentity to;

  static RenewalKeys of(ByteView oldKey, const VaultKeyIdentity& from, uint8_t seed) {
    RenewalKeys r{SecureBytes(oldKey), keyOf(seed), from, {}};
    r.to = identityOf(r.newKey, from.dekGeneration + 1, from.vaultId);
    return r;
  }
};

// The sync file of `rows` renewed to `keys.newKey`: every payload re-sealed, the new wraps under the test
// password with their MAC, and a proof from the old key.
inline QString renewedSyncFile(const QList<VaultItem>& rows, const RenewalKeys& keys, uint8_t wrapSeed = 40) {
  Json items = Json::array();
  for (VaultItem row : rows) {
    if (!row.encryptedPayload.isEmpty()) {
      const QString plain = CryptoService::openText(keys.oldKey, row.encryptedPayload);
      row.encryptedPayload = sealIndependently(keys.newKey, byteView(plain.toUtf8()));
    }
    items.push_back(row.toMap());
  }
  Json inner = keys.to.toEnvelopeFields();
  inner["version"] = 1;
  inner["items"] = std::move(items);
  const QString data = sealIndependently(keys.newKey, byteView(dumpJson(inner)));
  CryptoService::Wraps metadata = wrapsFor(keys.newKey, wrapSeed);
  metadata.append({QStringLiteral("key_wraps_mac"), CryptoService::_wrapsMac(keys.newKey, keys.to, metadata)});
  const Json proofs = Json::array({CryptoService::_dekProofEntry(keys.oldKey, keys.from.dekGeneration, keys.newKey,
                                                                 keys.to.dekGeneration, keys.to.vaultId)});
  return SyncService::_envelope(data, keys.to, proofs, metadata);
}

// The record a renewing device keeps while its upload is not confirmed (stage uploading).
inline void writeUploadingRecord(const RenewalKeys& keys, std::optional<DekRotationUploadTarget> target,
                                 uint8_t wrapSeed = 40) {
  _PendingRotation record;
  record.seq = await(CryptoService::_nextRotationSeq());
  record.stage = DekRotationStage::uploading;
  record.adopted = false;
  record.from = keys.from;
  record.to = keys.to;
  for (const auto& [key, value] : wrapsFor(keys.newKey, wrapSeed)) record.wraps[toUtf8(key)] = toUtf8(value);
  record.newUnderOld = sealIndependently(keys.oldKey, keys.newKey);
  record.oldUnderNew = sealIndependently(keys.newKey, keys.oldKey);
  record.createdAt = 1;
  record.uploadTarget = std::move(target);
  await(CryptoService::_writePendingRotation(record, keys.newKey.clone()));
}

// The sealed preference that binds a renewal to a store.
inline QString cloudBinding(const RenewalKeys& keys, const QString& cloud, qint64 version = 1,
                            std::optional<ByteView> sealKey = std::nullopt) {
  Json sealed{{"v", 1}, {"cloud", toUtf8(cloud)}, {"dek_id", toUtf8(keys.to.dekId)},
              {"vault_id", toUtf8(keys.to.vaultId)}, {"generation", keys.to.dekGeneration}};
  Json outer{{"v", version}, {"dek_id", toUtf8(keys.to.dekId)},
             {"sealed", toUtf8(sealIndependently(sealKey.value_or(ByteView(keys.newKey)), byteView(dumpJson(sealed))))}};
  return QString::fromUtf8(dumpJson(outer));
}

}  // namespace kv::test
