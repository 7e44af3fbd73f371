// Where a renewal that was pending at the unlock stands afterwards, against the real key service over a
// memory store: still pending, failing its integrity check, finished, or gone without the vault on its key.
#include <gtest/gtest.h>

#include "app/features/vault/vault_key_notice.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_service.h"
#include "app/services/key_labels.h"
#include "tests/app/services/key_lifecycle_support.h"

namespace kv::test {
namespace {

using namespace key_store;

class VaultKeyNoticeTest : public KeyServiceTest {
 protected:
  QString installVault(ByteView dek) {
    QMap<QString, QString> contents;
    for (const auto& entry : wrapsFor(dek, 10)) contents.insert(entry.first, entry.second);
    contents.insert(kSetupComplete, QStringLiteral("true"));
    memory->setContents(contents);
    CryptoService::_setDek(dek);
    return await(CryptoService::currentVaultIdentity())->vaultId;
  }
  // A renewal to `next` found in the cloud, pending on this device.
  void pendRenewal(ByteView local, ByteView next) {
    const QString vaultId = installVault(local);
    await(CryptoService::prepareDekAdoption(cloudFile(next, 1, vaultId, local, 0), QString::fromLatin1(kPassword)));
    ASSERT_TRUE(await(CryptoService::pendingDekRotation()));
  }
  std::optional<VaultKeyNotice> evaluate(PendingRotationSnapshot snapshot) {
    return await(VaultKeyUnlockCheck::evaluate(std::move(snapshot)));
  }
  QString installedKeyId() { return await(CryptoService::currentVaultIdentity())->dekId; }
};

TEST_F(VaultKeyNoticeTest, AStillPendingRenewalIsPendingOrBlockedAsTheSnapshotSays) {
  pendRenewal(keyOf(71), keyOf(81));
  EXPECT_EQ(evaluate({QStringLiteral("target"), false, false}), VaultKeyNotice::pending);
  EXPECT_EQ(evaluate({std::nullopt, false, true}), VaultKeyNotice::blocked);
}

TEST_F(VaultKeyNoticeTest, ARecordThatFailsItsIntegrityCheckIsBlocked) {
  pendRenewal(keyOf(72), keyOf(82));
  Json changed = parseJson(memory->contents().value(kRotationPending));
  changed["created_at"] = 1;
  auto contents = memory->contents();
  contents.insert(kRotationPending, QString::fromUtf8(dumpJson(changed)));
  memory->setContents(contents);
  EXPECT_EQ(evaluate({QStringLiteral("target"), false, false}), VaultKeyNotice::blocked);
}

TEST_F(VaultKeyNoticeTest, NothingPendingAnyMoreIsJudgedByTheInstalledKey) {
  installVault(keyOf(73));
  const QString installed = installedKeyId();
  struct Case {
    PendingRotationSnapshot snapshot;
    std::optional<VaultKeyNotice> notice;
  };
  const QList<Case> cases = {
      {{installed, false, false}, std::nullopt},                       // finished on its target key
      {{QStringLiteral("other-key"), false, false}, VaultKeyNotice::abandoned},
      {{QStringLiteral("other-key"), true, false}, std::nullopt},      // an adoption that did not happen
      {{std::nullopt, false, true}, VaultKeyNotice::blocked},
      {{std::nullopt, false, false}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(c.snapshot), c.notice) << c.snapshot.targetDekId.value_or("none").toStdString()
                                              << " adopted " << c.snapshot.adopted << " blocked " << c.snapshot.blocked;
  }
}

TEST_F(VaultKeyNoticeTest, NoticeTextsFollowTheCatalogue) {
  const AppLocalizations& t = englishAppLocalizations();
  EXPECT_EQ(vaultKeyNoticeText(VaultKeyNotice::pending, t),
            t.vaultKeyRenewalPending() + QStringLiteral(" ") + t.vaultKeyRenewalPendingKeepKey());
  EXPECT_EQ(vaultKeyNoticeText(VaultKeyNotice::blocked, t), t.vaultKeyRenewalBlocked());
  EXPECT_EQ(vaultKeyNoticeText(VaultKeyNotice::abandoned, t), t.vaultKeyRenewalFailed());
}

}  // namespace
}  // namespace kv::test
