#pragma once

// A vault of known keys and secrets, and cloud files renewing it, built with the crypto layer directly.

#include "app/services/crypto_service.h"
#include "app/services/recovery_key_text.h"
#include "tests/app/services/key_service_fixture.h"

namespace kv::test {

inline constexpr char kPassword[] = "correct horse";

// The recovery key of these tests in display form, and the PBKDF2 input it gives.
inline QString testRecoveryKey(uint8_t seed) {
  QByteArray raw(16, char(seed));
  return RecoveryKeyFormat::encode(byteView(raw));
}

inline QString wrapUnder(const QString& secret, const QString& salt, ByteView dek) {
  const QByteArray utf8 = secret.toUtf8();
  const SecureBytes kek = crypto::pbkdf2HmacSha256(byteView(utf8), crypto::fromBase64(salt.mid(7))->span(), 100000, 32);
  return sealIndependently(kek, dek);
}

// The five wraps of `dek` under the test password and recovery key, with fast salts.
inline CryptoService::Wraps wrapsFor(ByteView dek, uint8_t seed, const QString& password = QString::fromLatin1(kPassword)) {
  const QString masterSalt = fastSalt(seed);
  const QString recoverySalt = fastSalt(uint8_t(seed + 1));
  const QString recoveryInput = RecoveryKeyFormat::kekInputOf(testRecoveryKey(seed));
  return {{key_store::kMasterSalt, masterSalt},
          {key_store::kWrappedDekMaster, wrapUnder(password, masterSalt, dek)},
          {key_store::kRecoverySalt, recoverySalt},
          {key_store::kWrappedDekRecovery, wrapUnder(recoveryInput, recoverySalt, dek)},
          {key_store::kVerificationToken, sealIndependently(dek, byteView(QByteArray(kVerificationText)))}};
}

inline VaultKeyIdentity identityOf(ByteView dek, qint64 generation, const QString& vaultId) {
  return VaultKeyIdentity{vaultId, generation, CryptoService::dekIdFor(dek)};
}

// A cloud file that renews the vault `vaultId` to `newKey` at `generation`, with a proof from `proofKey` at
// `proofGeneration`.
inline Json cloudFile(ByteView newKey, qint64 generation, const QString& vaultId, ByteView proofKey,
                      qint64 proofGeneration, uint8_t seed = 40) {
  const VaultKeyIdentity identity = identityOf(newKey, generation, vaultId);
  const CryptoService::Wraps wraps = wrapsFor(newKey, seed);
  Json map = identity.toEnvelopeFields();
  for (const auto& entry : wraps) map[toUtf8(entry.first)] = toUtf8(entry.second);
  map["key_wraps_mac"] = toUtf8(CryptoService::_wrapsMac(newKey, identity, wraps));
  map["data"] = toUtf8(sealIndependently(newKey, byteView(dumpJson(identity.toEnvelopeFields()))));
  map["dek_proofs"] = Json::array({CryptoService::_dekProofEntry(proofKey, proofGeneration, newKey, generation, vaultId)});
  return map;
}

// The record of a renewal this device started from `from` to `next` and never uploaded, not yet stored.
inline _PendingRotation preparedRecord(const VaultKeyIdentity& from, ByteView oldKey, ByteView next, uint8_t wrapSeed = 40) {
  _PendingRotation record;
  record.seq = await(CryptoService::_nextRotationSeq());
  record.stage = DekRotationStage::prepared;
  record.from = from;
  record.to = identityOf(next, from.dekGeneration + 1, from.vaultId);
  for (const auto& [key, value] : wrapsFor(next, wrapSeed)) record.wraps[toUtf8(key)] = toUtf8(value);
  record.newUnderOld = sealIndependently(oldKey, next);
  record.oldUnderNew = sealIndependently(next, oldKey);
  record.createdAt = 1;
  return record;
}

}  // namespace kv::test
