// Hardware unlock from the key service to the host's channel and back: the wrap and marker, enrolment, unlock
// and removal against the host's RSA test backend through the real messenger pair.
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/features/auth/hardware_unlock.h"
#include "app/features/settings/desktop_hardware_unlock.h"
#include "host/core/hardware_unlock_channel.h"
#include "platform/channel/binary_messenger.h"
#include "platform/crypto/compare.h"
#include "tests/app/services/key_service_fixture.h"
#include "tests/host/desktop/rsa_key_backend.h"

namespace kv::test {
namespace {

using host::testing::RsaKeyBackend;
using Status = host::HardwareKeyStatus;

constexpr char kPassword[] = "correct horse";

// The in-memory store, with a write or delete that can be made to misbehave.
class ScriptedStore final : public SecureKeyValueStore {
 public:
  explicit ScriptedStore(std::shared_ptr<MemorySecureKeyValueStore> inner) : _inner(std::move(inner)) {}

  // Changes what a write stores; none stores nothing.
  std::function<std::optional<QString>(const QString& key, const std::optional<QString>& value)> onWrite;
  // A delete of this key throws before the inner store is reached, so its value stays stored.
  // Other keys, and deleteAll(), are not affected.
  QString failDeleteOf;

  QCoro::Task<std::optional<QString>> read(QString key) override { return _inner->read(std::move(key)); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return _inner->readAll(); }
  QCoro::Task<> write(QString key, std::optional<QString> value) override {
    // Whatever the hook returns replaces the value on its way to the inner store, and the writer
    // gets no sign of it. Only reading the key back shows the difference, which is what the
    // read-back test relies on.
    if (onWrite) value = onWrite(key, value);
    return _inner->write(std::move(key), std::move(value));
  }
  QCoro::Task<> delete_(QString key) override {
    // This is a plain function that returns a task, not a coroutine, so the throw leaves the call
    // itself and not a later co_await.
    if (key == failDeleteOf) throw std::runtime_error("delete refused");
    return _inner->delete_(std::move(key));
  }
  QCoro::Task<> deleteAll() override { return _inner->deleteAll(); }

 private:
  std::shared_ptr<MemorySecureKeyValueStore> _inner;
};

// Joins both ends in one process: HardwareUnlock sends through pair.application(), the channel on
// pair.host() answers, and the RSA backend plays the key store. Tests steer a run through the
// backend's script or the store's hooks, then judge it by the stored values, the preferences and
// the key held in memory.
class HardwareUnlockTest : public KeyServiceTest {
 protected:
  void SetUp() override {
    KeyServiceTest::SetUp();
    // The password wraps hold keyOf(1), the same key that is set as the vault key below. An unlock
    // by password and one by hardware must therefore both end with holdsKey(1).
    memory->setContents(VaultWraps::make(QString::fromLatin1(kPassword), keyOf(1), 10).contents());
    store = std::make_shared<ScriptedStore>(memory);
    SecureStorageFacade::setBackend(store);
    CryptoService::_setDek(keyOf(1));
    CryptoService::_recordMasterPasswordEntry();
    // A prompt over a hidden window comes back as cancelled, so the window has to be visible
    // before a test unlocks.
    window.show();
    backend = std::make_shared<RsaKeyBackend>();
    hostChannel = new host::HardwareUnlockChannel(pair.host(), &window, &window, backend);
    scope.override<DesktopHostLink>(desktopHostLinkProvider,
                                    std::make_shared<DesktopHostLink>(DesktopHostLink{&pair.application()}));
    HardwareUnlock::installHooks();
  }

  // Gives none both when nothing is stored and when the stored text does not decode, so tests
  // dereference it only after enrol() has checked it.
  std::optional<WindowsHelloWrap> storedWrap() { return WindowsHelloWrap::tryDecode(stored(hw_keys::kWrap)); }
  std::optional<bool> pref(const QString& key) { return prefs->getBool(key); }

  bool holdsKey(uint8_t seed) {
    // The lock check comes first so that the key is asked for only while the vault is unlocked.
    return CryptoService::isUnlocked() && crypto::constantTimeEquals(CryptoService::_requireDek(), keyOf(seed));
  }

  // The five password and recovery values, which hardware unlock never touches.
  QMap<QString, QString> passwordWraps() {
    QMap<QString, QString> out;
    for (const QString& key : {key_store::kMasterSalt, key_store::kWrappedDekMaster, key_store::kRecoverySalt,
                               key_store::kWrappedDekRecovery, key_store::kVerificationToken}) {
      out.insert(key, stored(key).value_or(QString()));
    }
    return out;
  }

  // Has to stay void: ASSERT_TRUE leaves the function with a plain return.
  void enrol() {
    await(HardwareUnlock::enableBiometricUnlock());
    ASSERT_TRUE(storedWrap().has_value());
  }

  BiometricUnlockResult unlock() { return await(HardwareUnlock::unlockWithBiometricsResult()); }

  // The pair outlives the window, which owns the host's channel.
  MessengerPair pair;
  QWidget window;
  std::shared_ptr<RsaKeyBackend> backend;
  host::HardwareUnlockChannel* hostChannel = nullptr;
  std::shared_ptr<ScriptedStore> store;
};

TEST(HardwareUnlockWrapTest, OnlyAWellFormedWrapDecodes) {
  const WindowsHelloWrap good{WindowsHelloWrap::newKeyName(), QByteArray(32, 'c'), QByteArray(12, 'n'),
                              QByteArray(48, 'x'), QStringLiteral("0123456789abcdef0123456789abcdef")};
  ASSERT_TRUE(WindowsHelloWrap::tryDecode(WindowsHelloWrap::encode(good)).has_value());
  EXPECT_EQ(WindowsHelloWrap::tryDecode(WindowsHelloWrap::encode(good))->keyName, good.keyName);
  EXPECT_EQ(good.keyName.size(), 57);
  // Each call changes a fresh copy of the accepted wrap and encodes it again, so a refusal can
  // come only from that one change. encode() does not refuse malformed fields; tryDecode() has to.
  auto with = [&](const std::function<void(WindowsHelloWrap&)>& change) {
    WindowsHelloWrap wrap = good;
    change(wrap);
    return WindowsHelloWrap::encode(wrap);
  };
  // mid(4) cuts off the "wh1:" prefix, which leaves a valid payload to put behind "wh2:" or to
  // edit. The last case decodes that payload, turns "v":1 into "v":"1" and encodes it again. It
  // depends on encode() writing exactly those bytes: with a space after the colon nothing would be
  // replaced, the wrap would decode and the case would fail.
  const struct {
    const char* name;
    std::optional<QString> text;
  } cases[] = {
      {"none", std::nullopt},
      {"other prefix", QStringLiteral("wh2:") + WindowsHelloWrap::encode(good).mid(4)},
      {"not base64", QStringLiteral("wh1:***")},
      {"upper-case key name", with([](WindowsHelloWrap& w) { w.keyName = w.keyName.toUpper(); })},
      {"challenge of 31 bytes", with([](WindowsHelloWrap& w) { w.challenge.chop(1); })},
      {"nonce of 16 bytes", with([](WindowsHelloWrap& w) { w.nonce = QByteArray(16, 'n'); })},
      {"cipher text of 16 bytes", with([](WindowsHelloWrap& w) { w.cipherText = QByteArray(16, 'x'); })},
      {"empty id", with([](WindowsHelloWrap& w) { w.keyId.clear(); })},
      {"version as text", QStringLiteral("wh1:") + crypto::toBase64(byteView(QByteArray::fromBase64(
                              WindowsHelloWrap::encode(good).mid(4).toLatin1()).replace("\"v\":1", "\"v\":\"1\"")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WindowsHelloWrap::tryDecode(c.text).has_value());
  }
}

TEST(HardwareUnlockWrapTest, AWrapOpensOnlyWithItsSignatureAndAMarkerOnlyUnderItsKey) {
  const QByteArray challenge(32, 'c');
  const QByteArray signature(256, 's');
  const QString name = WindowsHelloWrap::newKeyName();
  const WindowsHelloWrap wrap = await(WindowsHelloWrap::seal(challenge, keyOf(1), name, signature));
  EXPECT_TRUE(crypto::constantTimeEquals(await(WindowsHelloWrap::open(wrap, signature)), keyOf(1)));
  EXPECT_TRUE(failureOf(WindowsHelloWrap::open(wrap, QByteArray(256, 't'))));
  // Only the first challenge byte changes while the signature stays right, so the failure shows
  // that the challenge itself takes part in opening the wrap.
  WindowsHelloWrap moved = wrap;
  moved.challenge[0] = 'd';
  EXPECT_TRUE(failureOf(WindowsHelloWrap::open(moved, signature)));
  EXPECT_EQ(wrap.keyId, desktopWrapDekIdOf(keyOf(1)));
  EXPECT_NE(desktopWrapDekIdOf(keyOf(2)), wrap.keyId);
  EXPECT_EQ(wrap.keyId.size(), 32);

  const QString marker = await(DesktopHwEnabledMarker::create(keyOf(1), DesktopUnlockMode::biometry));
  EXPECT_TRUE(marker.startsWith(QStringLiteral("dhm1:bio:")));
  EXPECT_EQ(await(DesktopHwEnabledMarker::verify(marker, keyOf(1))), DesktopUnlockMode::biometry);
  EXPECT_EQ(await(DesktopHwEnabledMarker::verify(marker, keyOf(2))), std::nullopt);
  // Everything after the second colon, so "dhm1:bio:MAC" gives "MAC". The bad markers reuse this
  // value, which was made for "bio": the last one is well formed and differs only in its mode, so
  // its refusal shows that the mode is covered by the value and cannot be swapped.
  const QString mac = marker.section(u':', 2);
  for (const QString& bad : {QStringLiteral("dhm1:up:") + mac + QStringLiteral(":x"), QStringLiteral("dhm1:face:") + mac,
                             QStringLiteral("dhm1:bio:***"), QStringLiteral("dhm1:up:") + mac}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_EQ(await(DesktopHwEnabledMarker::verify(bad, keyOf(1))), std::nullopt);
  }
}

TEST_F(HardwareUnlockTest, EnrolLockAndUnlockByTheHardwareKey) {
  const QMap<QString, QString> wraps = passwordWraps();
  enrol();
  EXPECT_TRUE(backend->hasKey(storedWrap()->keyName));
  EXPECT_EQ(pref(hw_keys::kEnabled), true);
  EXPECT_EQ(pref(hw_keys::kNeedsReenroll), false);
  EXPECT_TRUE(await(HardwareUnlock::canOfferBiometricUnlock()));
  // SetUp already put keyOf(1) in memory. Without this lock holdsKey(1) would be true from the
  // start and say nothing about the unlock.
  CryptoService::lock();
  ASSERT_FALSE(CryptoService::isUnlocked());
  EXPECT_EQ(unlock(), BiometricUnlockResult::success);
  EXPECT_TRUE(holdsKey(1));
  EXPECT_EQ(passwordWraps(), wraps);
}

// Both changes must be taken as a lost enrolment and not as a failed try: the wrap is deleted, the
// re-enrol flag is set and the offer goes away, while the password still opens the same key.
TEST_F(HardwareUnlockTest, AChangedOrRemovedHardwareKeyFallsBackToTheMasterPassword) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"credential removed", [this] { backend->remove(storedWrap()->keyName); }},
      {"damaged wrap",
       [this] {
         WindowsHelloWrap wrap = *storedWrap();
         // Flips the lowest bit of one byte and keeps the length, so the wrap still decodes and
         // the fault shows only when it is opened.
         wrap.cipherText[0] = char(wrap.cipherText[0] ^ 1);
         auto contents = memory->contents();
         contents.insert(hw_keys::kWrap, WindowsHelloWrap::encode(wrap));
         memory->setContents(contents);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the key whatever the round before left behind, so that a failed round does not decide
    // the next one.
    CryptoService::_setDek(keyOf(1));
    enrol();
    c.change();
    CryptoService::lock();
    EXPECT_EQ(unlock(), BiometricUnlockResult::invalidated);
    EXPECT_FALSE(stored(hw_keys::kWrap).has_value());
    EXPECT_EQ(pref(hw_keys::kNeedsReenroll), true);
    EXPECT_FALSE(await(HardwareUnlock::canOfferBiometricUnlock()));
    EXPECT_FALSE(CryptoService::isUnlocked());
    EXPECT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
    EXPECT_TRUE(holdsKey(1));
  }
}

TEST_F(HardwareUnlockTest, PromptOutcomesLeaveTheVaultLockedAndTheWrapInPlace) {
  enrol();
  const QString wrap = *stored(hw_keys::kWrap);
  CryptoService::lock();
  const struct {
    const char* name;
    Status prompt;
    BiometricUnlockResult result;
  } cases[] = {
      {"cancelled", Status::Cancelled, BiometricUnlockResult::cancelled},
      {"password chosen", Status::Fallback, BiometricUnlockResult::usePassword},
      {"locked out", Status::Lockout, BiometricUnlockResult::lockout},
      {"failed", Status::Failed, BiometricUnlockResult::failed},
  };
  // One enrolment serves all four rounds, because none of these outcomes may touch the wrap. That
  // sets them apart from an invalidated key, which deletes it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RsaKeyBackend::Script script;
    script.prompt = c.prompt;
    backend->setScript(script);
    EXPECT_EQ(unlock(), c.result);
    EXPECT_FALSE(CryptoService::isUnlocked());
    EXPECT_EQ(stored(hw_keys::kWrap), wrap);
  }
  // Back to the default script, so the cancelled result below comes from the hidden window and not
  // from the last scripted outcome.
  backend->setScript({});
  window.hide();
  EXPECT_EQ(unlock(), BiometricUnlockResult::cancelled);
  window.show();

  // A second prompt while one is open is refused as busy; cancelling ends the first.
  RsaKeyBackend::Script held;
  held.hold = true;
  backend->setScript(held);
  std::optional<BiometricUnlockResult> first;
  // The result goes in as a parameter and not as a capture. The lambda object is gone at the end
  // of this statement while its coroutine is still suspended, so a capture would dangle; a
  // parameter lives in the coroutine's frame. The task starts at once, so the prompt is already on
  // its way when the wait below begins.
  auto running = [](std::optional<BiometricUnlockResult>& out) -> QCoro::Task<> {
    auto unlocking = HardwareUnlock::unlockWithBiometricsResult();
    const BiometricUnlockResult result = co_await unlocking;
    out = result;
  }(first);
  ASSERT_TRUE(QTest::qWaitFor([this] { return backend->prompting(); }, 10000));
  // The caller sees busy as cancelled, the same result as a prompt the user closes. The held
  // prompt must stay open through this call.
  EXPECT_EQ(unlock(), BiometricUnlockResult::cancelled);
  await(HardwareUnlock::cancelBiometricPrompt());
  // The first unlock writes its result only when it resumes, so it has to finish before the value
  // is read.
  await(std::move(running));
  EXPECT_EQ(first, BiometricUnlockResult::cancelled);
  EXPECT_TRUE(backend->cancelSeen());
  EXPECT_FALSE(CryptoService::isUnlocked());
  // The cancelled prompt's job ends on the host's side before the next may start.
  ASSERT_TRUE(QTest::qWaitFor([this] { return hostChannel->runningJobs() == 0; }, 10000));
  backend->setScript({});
  EXPECT_EQ(unlock(), BiometricUnlockResult::success);
}

TEST_F(HardwareUnlockTest, RemovalLeavesThePasswordAndRecoveryWrapsUntouched) {
  const QMap<QString, QString> wraps = passwordWraps();
  enrol();
  // Taken before the removal, since the key's name is stored only inside the wrap that is about to
  // go.
  const QString name = storedWrap()->keyName;
  await(HardwareUnlock::disableBiometricUnlock());
  EXPECT_FALSE(stored(hw_keys::kWrap).has_value());
  EXPECT_FALSE(stored(hw_keys::kMarker).has_value());
  EXPECT_FALSE(backend->hasKey(name));
  EXPECT_EQ(pref(hw_keys::kEnabled), false);
  EXPECT_EQ(passwordWraps(), wraps);
  CryptoService::lock();
  EXPECT_EQ(unlock(), BiometricUnlockResult::unavailable);
}

TEST_F(HardwareUnlockTest, ADisableWhoseWrapDeleteFailsReportsTheFailure) {
  enrol();
  store->failDeleteOf = hw_keys::kWrap;
  EXPECT_TRUE(failureOf(HardwareUnlock::disableBiometricUnlock()));
  // The log line ends with the error's own text, so it is matched by its beginning. Exactly one
  // match means the failure is logged once.
  EXPECT_EQ(logLines().filter(QStringLiteral("CryptoService: desktop unlock wrap not removed: ")).size(), 1);
  // Switched off all the same: the wrap left behind is never used.
  EXPECT_EQ(pref(hw_keys::kEnabled), false);
  CryptoService::lock();
  EXPECT_EQ(unlock(), BiometricUnlockResult::unavailable);
}

TEST_F(HardwareUnlockTest, AnEnrolmentWhoseReadBackDiffersRestoresThePreviousWrap) {
  enrol();
  const QString previous = *stored(hw_keys::kWrap);
  const QString previousName = storedWrap()->keyName;
  QString newName;
  // The store keeps a damaged copy of the new wrap.
  store->onWrite = [&](const QString& key, const std::optional<QString>& value) -> std::optional<QString> {
    // Other keys pass unchanged, and so does the previous wrap. Otherwise the restore after the
    // failed read-back would be damaged as well.
    if (key != hw_keys::kWrap || value == previous) return value;
    // The name is read from the intact value, before the damage, so the test can later ask the
    // backend for the key this attempt made.
    newName = WindowsHelloWrap::tryDecode(value)->keyName;
    return *value + QStringLiteral("x");
  };
  const std::exception_ptr failure = failureOf(HardwareUnlock::enableBiometricUnlock());
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const DesktopHwEnrollException& e) {
    EXPECT_EQ(e.result(), BiometricUnlockResult::error);
  } catch (...) {
    ADD_FAILURE() << "not an enrolment failure";
  }
  EXPECT_EQ(stored(hw_keys::kWrap), previous);
  EXPECT_FALSE(newName.isEmpty());
  // The failed attempt must remove its own key and keep the old one, since the restored wrap can
  // be opened only with the key it names. The unlock at the end proves that the two still match.
  EXPECT_FALSE(backend->hasKey(newName));
  EXPECT_TRUE(backend->hasKey(previousName));
  store->onWrite = {};
  CryptoService::lock();
  EXPECT_EQ(unlock(), BiometricUnlockResult::success);
}

TEST_F(HardwareUnlockTest, EnrolmentFailuresMapToTheirResults) {
  // The first two cases leave the prompt at Ok, so the attestation alone decides, and they also
  // report noTpm. The third has a good attestation and fails only at the prompt. None of them may
  // leave a wrap behind.
  const struct {
    const char* name;
    QByteArray attestation;
    Status prompt;
    BiometricUnlockResult result;
    bool noTpm;
  } cases[] = {
      {"software key", QByteArrayLiteral("not_supported"), Status::Ok, BiometricUnlockResult::unavailable, true},
      {"other attestation", QByteArrayLiteral("failure"), Status::Ok, BiometricUnlockResult::unavailable, true},
      {"cancelled", QByteArrayLiteral("success"), Status::Cancelled, BiometricUnlockResult::cancelled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RsaKeyBackend::Script script;
    script.attestation = c.attestation;
    script.prompt = c.prompt;
    backend->setScript(script);
    const std::exception_ptr failure = failureOf(HardwareUnlock::enableBiometricUnlock());
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const DesktopHwEnrollException& e) {
      EXPECT_EQ(e.result(), c.result);
      EXPECT_EQ(e.noTpm(), c.noTpm);
    } catch (...) {
      ADD_FAILURE() << "not an enrolment failure";
    }
    EXPECT_FALSE(stored(hw_keys::kWrap).has_value());
    backend->clearKeyCheck();
  }
}

TEST_F(HardwareUnlockTest, AMarkerThatNoKnownKeyConfirmsTurnsHardwareUnlockOff) {
  enrol();
  // The key changes without a renewal record that names the old one: the marker no longer verifies.
  CryptoService::_setDek(keyOf(2));
  // The marker was made under keyOf(1), but the save runs with keyOf(2), so the marker confirms no
  // mode. The new key is not wrapped on the strength of the preference alone: wrap, marker and
  // preference all go.
  await(HardwareUnlock::_saveBiometricDek(HardwareUnlockEvent::rotation));
  EXPECT_FALSE(stored(hw_keys::kWrap).has_value());
  EXPECT_FALSE(stored(hw_keys::kMarker).has_value());
  EXPECT_EQ(pref(hw_keys::kEnabled), false);
  EXPECT_TRUE(logLines().contains(
      QStringLiteral("CryptoService: desktop unlock preference not confirmed by the vault key; turned off")));
}

// The settings screen's provider answers the mode an older release stored; removing all keys removes it.
TEST_F(HardwareUnlockTest, TheUnlockModeComesFromTheStoredPreferenceAndGoesWithAllKeys) {
  DesktopHardwareUnlockAccess& settings = scope.read(desktopHardwareUnlockProvider);
  // Only the exact text "biometry" selects biometry. Absent, empty or differently cased values all
  // fall back to user presence.
  const struct {
    const char* name;
    std::optional<QString> stored;
    DesktopUnlockMode mode;
  } cases[] = {
      {"absent", std::nullopt, DesktopUnlockMode::userPresence},
      {"biometry", QStringLiteral("biometry"), DesktopUnlockMode::biometry},
      {"user presence", QStringLiteral("userPresence"), DesktopUnlockMode::userPresence},
      {"other case", QStringLiteral("Biometry"), DesktopUnlockMode::userPresence},
      {"empty", QString(), DesktopUnlockMode::userPresence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      prefs->setString(hw_keys::kMode, *c.stored);
    } else {
      prefs->remove(hw_keys::kMode);
    }
    EXPECT_EQ(await(settings.mode()), c.mode);
  }
  // Read, never written: neither the first-launch check nor an enrolment touches it.
  prefs->setString(hw_keys::kMode, QStringLiteral("biometry"));
  await(CryptoService::isFirstLaunch());
  enrol();
  EXPECT_EQ(prefs->getString(hw_keys::kMode), QStringLiteral("biometry"));
  await(CryptoService::clearAllKeys());
  EXPECT_FALSE(prefs->containsKey(hw_keys::kMode));
  EXPECT_EQ(await(settings.mode()), DesktopUnlockMode::userPresence);
}

// The host of this platform has no key store: nothing of hardware unlock is offered.
TEST_F(HardwareUnlockTest, ThePlatformBackendSaysNotSupportedAndNothingIsOffered) {
  // Declared before the window so that it is destroyed after it, as in the fixture.
  MessengerPair platformPair;
  QWidget platformWindow;
  platformWindow.show();
  // Without a backend argument the channel uses the platform's own, not the RSA one.
  new host::HardwareUnlockChannel(platformPair.host(), &platformWindow, &platformWindow);
  // HardwareUnlock's static calls take no scope, so a new root scope leads them to this pair. The
  // link and the clock are bound again here because the fixture's overrides belong to its own
  // scope.
  ScopedRootScope platformScope;
  platformScope.override<DesktopHostLink>(desktopHostLinkProvider,
                                          std::make_shared<DesktopHostLink>(DesktopHostLink{&platformPair.application()}));
  platformScope.override<Clock>(clockProvider, clock);
  const DesktopHwCapabilities capabilities = await(HardwareUnlock::desktopHardwareUnlockCapabilities());
  EXPECT_FALSE(capabilities.available);
  EXPECT_EQ(capabilities.reason, QStringLiteral("not_supported"));
  EXPECT_FALSE(await(HardwareUnlock::canOfferBiometricUnlock()));
  EXPECT_EQ(failureMessage<KeyServiceException>(HardwareUnlock::enableBiometricUnlock()),
            "Biometric unlock is not available on this platform.");
  EXPECT_FALSE(stored(hw_keys::kWrap).has_value());
}

}  // namespace
}  // namespace kv::test
