// Hardware unlock through the real app root: the host's channel with its RSA test backend on the far end of
// the messenger pair, and the platform's own backend, which has no key store.

#include "app/features/auth/hardware_unlock.h"
#include "host/core/hardware_unlock_channel.h"
#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/host/desktop/rsa_key_backend.h"

namespace kv {
namespace {

using test::await;

class HardwareUnlockE2eTest : public test::AppRunTest {
 protected:
  QPushButton* quickUnlockButton() const { return find<QPushButton>("authBiometricUnlockButton"); }

  // The host's main window, which must be showing for a prompt.
  QWidget hostWindow;
};

TEST_F(HardwareUnlockE2eTest, AnEnrolledVaultOpensByTheHardwareKeyAtTheNextStart) {
  hostWindow.show();
  auto backend = std::make_shared<host::testing::RsaKeyBackend>();
  new host::HardwareUnlockChannel(pair->host(), &hostWindow, &hostWindow, backend);
  createVault();
  await(HardwareUnlock::enableBiometricUnlock());
  quit();

  // The unlock screen offers the hardware key and prompts at once; the key opens the vault and its database.
  launch();
  ASSERT_TRUE(untilState(AuthState::unlocked));
  EXPECT_TRUE(CryptoService::isUnlocked());
  ASSERT_TRUE(until([&] { return databaseOpened; }));

  // Locked again, the button unlocks by the hardware key on a real click.
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  ASSERT_NE(quickUnlockButton(), nullptr);
  ASSERT_TRUE(until([&] { return quickUnlockButton()->isVisible(); }));
  click(quickUnlockButton());
  ASSERT_TRUE(untilState(AuthState::unlocked));
}

TEST_F(HardwareUnlockE2eTest, WithThePlatformBackendNothingOfHardwareUnlockShows) {
  hostWindow.show();
  new host::HardwareUnlockChannel(pair->host(), &hostWindow, &hostWindow);
  createVault();
  EXPECT_FALSE(await(HardwareUnlock::desktopHardwareUnlockCapabilities()).available);
  EXPECT_TRUE(test::failureOf(HardwareUnlock::enableBiometricUnlock()));
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  settle();
  QPushButton* button = quickUnlockButton();
  EXPECT_TRUE(button == nullptr || !button->isVisible());
  enterPassword(QString::fromLatin1(test::kPassword));
  ASSERT_TRUE(untilState(AuthState::unlocked));
}

}  // namespace
}  // namespace kv
