/*
 * Holds what the lock screen tests share. SetUp puts the test clock, its timers and the fake offer
 * into the provider scope but builds no lock owner: a test first sets the fields of the fakes,
 * then calls startOwner() and opens a page with open(), openPage() or openWith(). The input
 * helpers send key events to the page's fields and call settle(), which runs the events and
 * coroutines set off by them. Timers move on only when a test advances the clock.
 */
#pragma once

// The lock screens over a real lock owner and throttle, with a fake key service, a fake quick-unlock offer,
// an in-memory secure store and a test clock that drives every timer.

#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/auth_screen.h"
#include "app/features/auth/quick_unlock_offer.h"
#include "app/features/auth/unlock_throttle.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/services/kdf_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/state/provider.h"
#include "platform/storage/memory_secure_key_value_store.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <stdexcept>
#include "tests/support/test_unlock_throttle.h"
#include "tests/support/visible_widget.h"

namespace kv::test {

class FakeKeys final : public VaultKeyAccess {
 public:
  // The password is recorded as it comes, before the database is made; an empty function is
  // skipped. The key returned is the fixed text that the recovery key tests look for.
  QCoro::Task<QString> setupMasterPassword(QString password, std::function<QCoro::Task<>()> makeDatabase) override {
    setupPasswords << password;
    if (makeDatabase) co_await makeDatabase();
    co_return QStringLiteral("01234-ABCDE-FGHIJ-KLMNO-PQRSTU");
  }
  QCoro::Task<> completeSetup() override { co_return; }
  QCoro::Task<> lockUnconfirmedSetup() override { co_return; }
  QCoro::Task<bool> isFirstLaunch() override {
    // Thrown inside the coroutine, so the caller meets it at its co_await, not at the call.
    if (firstLaunchThrows) throw std::runtime_error("key file unreadable");
    co_return firstLaunch;
  }
  QCoro::Task<bool> unlockWithPassword(QString password) override {
    // Counted before the derivation and the comparison, so wrong passwords count too and a test
    // can tell that a check has begun.
    ++passwordChecks;
    if (derives) {
      // As the key service does: the password's key first.
      auto deriving = KdfService::pbkdf2Sha256(SecureBytes(password.toUtf8()), QByteArray(16, 's'), 1000);
      (void)co_await deriving;
    }
    // The comparison is exact and trims nothing; the derived key has no say in the answer.
    co_return password == QStringLiteral("right password");
  }
  void lock() override {}
  void addLockListener(std::function<void()>) override {}
  QCoro::Task<BiometricUnlockResult> unlockWithBiometricsResult(BiometricPromptTexts) override {
    ++prompts;
    co_return biometric;
  }
  void cancelBiometricPrompt() override {}
  QCoro::Task<std::optional<PendingRotationSnapshot>> takePendingRotationSnapshot() override {
    co_return std::nullopt;
  }
  QCoro::Task<RecoveryResetResult> resetPasswordWithRecoveryKey(QString, QString,
                                                                std::function<QCoro::Task<>()>) override {
    co_return RecoveryResetResult::wrongKey;
  }
  QCoro::Task<bool> recoveryKeyUnconfirmedAtSetup() override { co_return false; }

  bool firstLaunch = false;
  bool firstLaunchThrows = false;
  BiometricUnlockResult biometric = BiometricUnlockResult::cancelled;
  QStringList setupPasswords;
  int passwordChecks = 0;
  int prompts = 0;
  // Whether a password check derives a key through the key derivation service.
  bool derives = false;
};

// The three answers do not depend on each other: a test can have quick unlock enabled and the
// password due again while nothing is offered.
class FakeOffer final : public QuickUnlockOffer {
 public:
  QCoro::Task<bool> isEnabled() override { co_return enabled; }
  QCoro::Task<bool> canOffer() override { co_return offer; }
  QCoro::Task<bool> isMasterPasswordReentryDue() override { co_return reentryDue; }

  bool enabled = false;
  bool offer = false;
  bool reentryDue = false;
};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The automatic prompt comes once in a run of the process, so without this reset an earlier
    // test could have used it up.
    AuthScreen::resetAutoPromptForTesting();
    LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
    scope.override<Clock>(clockProvider, clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    scope.override<QuickUnlockOffer>(quickUnlockOfferProvider, offer);
  }

  void TearDown() override {
    // The page is taken down while the clock, the owner and the scope still exist; settle() then
    // carries out the deletions put off until later.
    window.reset();
    settle();
  }

  // A fresh throttle and lock owner over the same secure store: what a restart of the application sees.
  void startOwner() {
    throttle = makeTestUnlockThrottle(store, clock, timers, nextId);
    AuthNotifier::Dependencies deps;
    deps.keys = keys;
    deps.throttle = throttle;
    deps.clock = clock;
    deps.timers = timers;
    // These functions read the fixture's fields at each call, so a test can change a flag after
    // the owner has been built.
    deps.needsKeychainNotice = [this] { return answer(needsKeychainNotice); };
    deps.damagedKeyFileNoticePending = [this] { return damagedNotice; };
    deps.keyFilesUnavailable = [this] { return keyFilesUnavailable; };
    deps.markDamagedKeyFileNoticeSeen = [this] { damagedNotice = false; };
    deps.setAsideUnavailableKeyFiles = [this] { return setAside(); };
    deps.acknowledgeAclNotice = [this] { return acknowledge(); };
    auth = std::make_shared<AuthNotifier>(std::move(deps));
    scope.override<UnlockThrottle>(unlockThrottleProvider, throttle);
    scope.override<AuthNotifier>(authProvider, auth);
    settle();
  }

  static QCoro::Task<bool> answer(bool value) { co_return value; }
  // Setting the unreadable key files aside leaves no vault behind, or fails.
  QCoro::Task<bool> setAside() {
    // Counted before the failure, so refused attempts count as well; a refusal leaves the flags
    // below as they were.
    ++setAsideCalls;
    if (setAsideFails) throw std::runtime_error("rename refused");
    keyFilesUnavailable = false;
    keys->firstLaunchThrows = false;
    keys->firstLaunch = true;
    co_return true;
  }
  QCoro::Task<> acknowledge() {
    needsKeychainNotice = false;
    co_return;
  }

  // Opens the page in a window of the given width.
  AuthScreen* open(int width = 500) {
    screen = openPage<AuthScreen>(width);
    return screen;
  }
  // Opens any page of the lock states the same way.
  template <typename Page>
  Page* openPage(int width = 500) {
    return static_cast<Page*>(openWith([](QWidget* parent) { return new Page(parent); }, width));
  }
  QWidget* openWith(const std::function<QWidget*(QWidget*)>& make, int width = 500) {
    // The old page is gone, with its deferred deletions, before the next is built. Pointers into
    // it are dead from here on, and only open() renews `screen`.
    window.reset();
    settle();
    window = std::make_unique<QWidget>();
    window->resize(width, 900);
    auto* layout = new QVBoxLayout(window.get());
    QWidget* page = make(window.get());
    layout->addWidget(page);
    window->show();
    settle();
    return page;
  }

  static void settle() {
    // One pass is not enough, as a resumed coroutine may post further events. Deferred deletions
    // are sent explicitly because processEvents() alone may leave them waiting. The test clock
    // does not move here.
    for (int i = 0; i < 30; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // A visible action of an open dialog.
  static QPushButton* dialogButton(const char* name) {
    return test::findVisibleWidget<QPushButton>(QString::fromLatin1(name));
  }
  void seconds(int n) {
    // Steps of one second with a settle() after each let a timer that is armed in answer to one
    // tick be there for the next.
    for (int i = 0; i < n; ++i) {
      clock->advance(1000);
      settle();
    }
  }

  template <typename T>
  T* find(const char* name) const {
    // Looks below the current window only, finds hidden widgets too, and gives null when no child
    // has that name and type.
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  QLineEdit* field() const { return find<QLineEdit>("authPasswordField"); }
  QPushButton* mainButton() const { return find<QPushButton>("authSubmitButton"); }
  void type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    if (text.isEmpty()) {
      // Typing over the selection replaces the old text, but an empty text sends no keys at all,
      // so the selection is deleted with Backspace.
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, text);
    }
    settle();
  }
  void enter(QLineEdit* edit) {
    QTest::keyClick(edit, Qt::Key_Return);
    settle();
  }
  const AppLocalizations& en() const { return englishAppLocalizations(); }

  // Members are destroyed in reverse order, so the scope goes last, after the window, the owner
  // and the throttle. The clock has to stand before the timers, which are built from it.
  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
  std::shared_ptr<FakeOffer> offer = std::make_shared<FakeOffer>();
  MemorySecureKeyValueStore store;
  qint64 nextId = 0;
  bool needsKeychainNotice = false;
  bool damagedNotice = false;
  bool keyFilesUnavailable = false;
  bool setAsideFails = false;
  int setAsideCalls = 0;
  std::shared_ptr<UnlockThrottle> throttle;
  std::shared_ptr<AuthNotifier> auth;
  std::unique_ptr<QWidget> window;
  AuthScreen* screen = nullptr;
};

}  // namespace kv::test
