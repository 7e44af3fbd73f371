// The rules between the stores, the notice after a move, the user-facing texts of sync failures and the account
// check bound to a store.
#include <QTest>

#include "app/ui/texts/sync_error_text.h"
#include "app/l10n/app_localizations.h"
#include "app/services/cloud/cloud_account_check.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_store_choice.h"
#include "app/services/cloud/icloud_sync_service.h"
#include "app/services/crypto_errors.h"
#include "tests/app/sync/sync_test_support.h"

namespace kv::test {
namespace {

// Checks sync decisions at two levels. The first three tests pass literal arguments or table rows
// straight to functions that return a store, a notice or a text, so they need no fixture and no
// event loop. The last test follows one account check through its life: a change to the fake store
// or to the remembered account has no effect until the session notifier fires, and the check it
// queues runs only once the event loop turns. So each step there changes the data, bumps the
// session, settles and only then reads the failure code.
constexpr CloudProvider G = CloudProvider::googleDrive;
constexpr CloudProvider O = CloudProvider::oneDrive;

TEST(CloudStoreChoiceTest, OnlyOneStoreIsSignedInAndTheActiveOneFollowsSignOuts) {
  // The arguments are the store to sign in to, the active store and the signed-in stores. The
  // result names the store in the way: signing in to O while G is active and signed in gives G,
  // and a store never blocks itself.
  EXPECT_EQ(cloudProviderBlocking(O, G, {G}), G);
  EXPECT_EQ(cloudProviderBlocking(G, G, {G}), std::nullopt);
  // A signed-in store blocks even when no store is active.
  EXPECT_EQ(cloudProviderBlocking(G, std::nullopt, {O}), O);
  EXPECT_EQ(cloudProviderBlocking(G, std::nullopt, {}), std::nullopt);

  EXPECT_EQ(activeCloudProviderAfterDisconnect(G, G, {G}), std::nullopt);
  // When the active store goes, a store that is still signed in takes over. The set may still
  // contain the store being left, as here, so that one must not be picked again.
  EXPECT_EQ(activeCloudProviderAfterDisconnect(G, G, {G, O}), O);
  EXPECT_EQ(activeCloudProviderAfterDisconnect(G, O, {G, O}), O);
  // Leaving a store that is not active keeps the active one, even though G is missing from the
  // signed-in set.
  EXPECT_EQ(activeCloudProviderAfterDisconnect(O, G, {O}), G);

  EXPECT_TRUE(shouldAdoptSignedInProvider(O, std::nullopt, {O}));
  EXPECT_TRUE(shouldAdoptSignedInProvider(O, O, {O}));
  EXPECT_FALSE(shouldAdoptSignedInProvider(O, G, {G, O}));
  // An active store that is no longer signed in does not hold its place: with G active but only O
  // signed in, O is adopted. With both signed in, the case above, G stays.
  EXPECT_TRUE(shouldAdoptSignedInProvider(O, G, {O}));

  EXPECT_TRUE(canMoveSyncTo(O, G, {G, O}));
  // A move needs a target that differs from the active store and is itself signed in; the next
  // case fails on the second condition.
  EXPECT_FALSE(canMoveSyncTo(O, O, {G, O}));
  EXPECT_FALSE(canMoveSyncTo(O, G, {G}));
}

TEST(CloudStoreChoiceTest, TheNoticeAfterAMoveFollowsTheFileFound) {
  struct Case {
    SyncProviderMove move;
    // Empty means that no state of the remote file is known, which after a completed move reads as
    // a first sync still to come.
    std::optional<RemoteKeyState> remote;
    UseForSyncNotice notice;
  };
  // The remote state decides only for a plain moved result. Other results bring their own notice,
  // so alreadyActive stays done even over a tampered file.
  const Case cases[] = {
      {SyncProviderMove::moved, RemoteKeyState::none, UseForSyncNotice::done},
      {SyncProviderMove::moved, RemoteKeyState::olderGeneration, UseForSyncNotice::done},
      {SyncProviderMove::moved, RemoteKeyState::newerGeneration, UseForSyncNotice::keyRenewedElsewhere},
      {SyncProviderMove::moved, RemoteKeyState::tampered, UseForSyncNotice::notMerged},
      {SyncProviderMove::moved, RemoteKeyState::foreign, UseForSyncNotice::notMerged},
      {SyncProviderMove::moved, std::nullopt, UseForSyncNotice::firstSyncPending},
      {SyncProviderMove::movedFirstSyncPending, RemoteKeyState::current, UseForSyncNotice::firstSyncPending},
      {SyncProviderMove::movedFirstSyncFailed, RemoteKeyState::current, UseForSyncNotice::failed},
      {SyncProviderMove::alreadyActive, RemoteKeyState::tampered, UseForSyncNotice::done},
      {SyncProviderMove::notConnected, std::nullopt, UseForSyncNotice::notConnected},
      {SyncProviderMove::busy, std::nullopt, UseForSyncNotice::busy},
      {SyncProviderMove::keyRenewedElsewhere, RemoteKeyState::current, UseForSyncNotice::keyRenewedElsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.move));
    EXPECT_EQ(useForSyncNotice(c.move, c.remote), c.notice);
  }
  const AppLocalizations& en = englishAppLocalizations();
  // The store moved to comes first, then the one sync was in before.
  EXPECT_EQ(useForSyncNoticeText(en, UseForSyncNotice::done, O, G, std::nullopt), QStringLiteral("Auto sync now uses OneDrive."));
  // The renewal happened in the store sync stays in.
  EXPECT_TRUE(useForSyncNoticeText(en, UseForSyncNotice::keyRenewedElsewhere, O, G, std::nullopt)
                  .startsWith(QStringLiteral("The vault key of the backup in Google Drive was renewed")));
  // Without an error text, the failed notice falls back to a general one naming the target store;
  // a given text, as in the next case, is shown unchanged.
  EXPECT_EQ(useForSyncNoticeText(en, UseForSyncNotice::failed, O, G, std::nullopt), QStringLiteral("OneDrive error"));
  EXPECT_EQ(useForSyncNoticeText(en, UseForSyncNotice::failed, O, G, QStringLiteral("Boom")), QStringLiteral("Boom"));
  EXPECT_EQ(useForSyncNoticeText(en, UseForSyncNotice::notConnected, CloudProvider::iCloud, G, std::nullopt),
            QStringLiteral("iCloud Drive error"));
  EXPECT_TRUE(useForSyncNoticeIsWarning(UseForSyncNotice::notMerged));
  EXPECT_FALSE(useForSyncNoticeIsWarning(UseForSyncNotice::busy));
}

TEST(SyncErrorTextTest, KnownFailuresGetTheirTextAndOthersNone) {
  const AppLocalizations& en = englishAppLocalizations();
  struct Case {
    const char* what;
    // An exception_ptr keeps the concrete type, so unrelated exceptions fit in one table and can
    // still be told apart.
    std::exception_ptr error;
    // Empty means the function must return no text, which leaves the wording to the caller.
    std::optional<QString> text;
  };
  const Case cases[] = {
      {"renewed elsewhere", std::make_exception_ptr(VaultKeyRenewedElsewhereException()), en.syncVaultKeyRenewedElsewhere()},
      {"tampered", std::make_exception_ptr(TamperedBackupException()), en.syncBackupTampered()},
      {"retired key", std::make_exception_ptr(StaleBackupGenerationException(true)), en.syncBackupRetiredKey()},
      {"older key", std::make_exception_ptr(StaleBackupGenerationException(false)), en.syncBackupOlderKey()},
      {"unverified renewal", std::make_exception_ptr(DekAdoptionException(DekAdoptionFailure::unverified)),
       en.vaultKeyRenewalUnverifiedBody()},
      {"wrong secret", std::make_exception_ptr(DekAdoptionException(DekAdoptionFailure::wrongSecret)), std::nullopt},
      {"newer format", std::make_exception_ptr(UnsupportedSyncFileVersionException(3)), en.syncBackupNewerFormat()},
      {"no iCloud", std::make_exception_ptr(ICloudUnsupportedException()), en.syncICloudUnavailable()},
      {"iCloud not ready", std::make_exception_ptr(ICloudBackupPendingException()), en.syncICloudNotReady()},
      {"conflict", std::make_exception_ptr(CloudBackupConflictException()), en.syncBackupChangedDuringSync()},
      {"too large", std::make_exception_ptr(SyncFileTooLargeException()), en.syncBackupTooLarge()},
      {"account", std::make_exception_ptr(CloudAccountUnconfirmedException()), en.syncErrorAccountUnconfirmed()},
      {"renewal pending", std::make_exception_ptr(DekRotationPendingException()), en.vaultKeyRenewalPending()},
      {"refused refresh", std::make_exception_ptr(OneDriveSessionRefusedException(400, QStringLiteral("invalid_grant"))),
       en.syncErrorSignInAgain()},
      {"drive 401", std::make_exception_ptr(DriveRequestException(401, {})), en.syncErrorSignInAgain()},
      // Needs a new sign-in too, but the caller shows its own text.
      {"not connected", std::make_exception_ptr(std::runtime_error("Cloud provider is Not Connected")), std::nullopt},
      {"anything else", std::make_exception_ptr(std::runtime_error("boom")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(syncErrorText(c.error, en), c.text);
  }
}

class CloudAccountCheckTest : public SyncTest {
 protected:
  // Lets the queued checks run.
  void settle() { QTest::qWait(10); }
  std::optional<QString> code() { return status().failureCode; }
};

// Stands in for the store's session notifier.
class SessionNotifier : public StateNotifier<int> {
 public:
  SessionNotifier() : StateNotifier(0) {}
  // The number carries no meaning; it only has to differ from the last one to count as a change.
  void bump() { setState(state() + 1); }
};

TEST_F(CloudAccountCheckTest, AnotherAccountIsFlaggedUntilItMatchesOrSignsOut) {
  SessionNotifier session;
  CloudAccountMemory::remember(O, QStringLiteral("user@example.com"));
  store->label = QStringLiteral("other@example.com");
  // Binding queues a first check by itself, without a bump. It does not run inside the call, so
  // the code is still empty right after it and set once the loop has turned.
  auto binding = bindCloudAccountCheck(scope, O, store, session);
  ASSERT_TRUE(binding);
  EXPECT_FALSE(code());
  settle();
  EXPECT_EQ(code(), QStringLiteral("account-unconfirmed"));

  // Fast notifications: only the latest queued check acts.
  const int before = binding->checksRun();
  // Differs from the remembered address only in case and a trailing space, so it must count as the
  // same account and clear the flag.
  store->label = QStringLiteral("User@Example.com ");
  session.bump();
  session.bump();
  settle();
  // Two bumps before the loop turns add one to the count, not two.
  EXPECT_EQ(binding->checksRun(), before + 1);
  EXPECT_FALSE(code());

  // Signed out clears a standing flag; without a remembered account a flag stays while signed in.
  store->label = QStringLiteral("other@example.com");
  session.bump();
  settle();
  EXPECT_EQ(code(), QStringLiteral("account-unconfirmed"));
  CloudAccountMemory::forgetAll();
  session.bump();
  settle();
  EXPECT_EQ(code(), QStringLiteral("account-unconfirmed"));
  // With nothing remembered there is no account to compare with, so no change is pending, although
  // the earlier flag still stands.
  EXPECT_TRUE(cloudAccountChangePending(O, *store) == false);
  store->signedIn = false;
  session.bump();
  settle();
  EXPECT_FALSE(code());

  // A dropped binding checks nothing more; iCloud binds nothing.
  binding.reset();
  // Signed in again with a label that differs from the remembered account, this would raise the
  // flag if the binding still listened. The pending check below confirms that the mismatch is
  // real, so the empty code comes from the dropped binding.
  store->signedIn = true;
  CloudAccountMemory::remember(O, QStringLiteral("user@example.com"));
  session.bump();
  settle();
  EXPECT_FALSE(code());
  EXPECT_TRUE(cloudAccountChangePending(O, *store));
  EXPECT_FALSE(bindCloudAccountCheck(scope, CloudProvider::iCloud, store, session));
}

}  // namespace
}  // namespace kv::test
