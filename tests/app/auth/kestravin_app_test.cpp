/*
 * Runs the real app root, KestravinApp, against fake services, a fake key service, a test clock
 * and settings in a temporary folder. start binds the fakes to a new scope and builds the root; a
 * test then reports lifecycle states, calls the callbacks the root handed out, or moves the clock.
 * Results are read from the lock state and from a journal shared by the services and the keys,
 * which shows the order of the lock path. Further fixtures put the root in a real window or send
 * session events through a pair of connected messengers.
 */
#include "app/features/auth/kestravin_app.h"

#include "app/state/app_lifecycle.h"
#include "app/state/appearance_settings.h"
#include "app/state/lock_settings.h"
#include "app/state/preferences_store_provider.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/app_theme_change.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/features/auth/app_root_services.h"
#include "app/l10n/localization_scope.h"
#include "app/state/secure_storage_service.h"
#include "platform/async/time_providers.h"
#include "platform/channel/binary_messenger.h"
#include "platform/channel/method_channel.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"
#include "platform/ui/reduce_motion.h"
#include "tests/app/auth/auth_test_support.h"
#include "tests/support/await_task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace kv {
namespace {

using kv::test::await;
using kv::test::settle;

constexpr qint64 kMinute = 60'000;

// Records what the app root asks of the services it starts; each answer is set by the test.
class FakeRootServices : public AppRootServices {
 public:
  explicit FakeRootServices(QStringList& journal) : journal(journal) {}

  void captureActiveDraft() override { journal << "draft"; }
  void dismissToast() override { journal << "toast"; }
  void popRootNavigator() override { journal << "pop"; }
  void clearCopiedSecret() override { journal << "clipboard"; }
  void startSessionEvents(std::function<void(QString)> onLockRequested) override {
    sessionLock = std::move(onLockRequested);
  }
  QCoro::Task<bool> isWindowMinimized() override {
    // The question is counted first and the answer read after the gate, so a test can hold the
    // answer back while the window's state changes. A throw stands for a host that cannot reply.
    ++minimizedQuestions;
    if (minimizedAnswerGate) co_await *minimizedAnswerGate;
    if (minimizedThrows) throw std::runtime_error("host gone");
    co_return windowMinimized;
  }
  QCoro::Task<> startBackground(TrayHost host, std::function<void()> hidden, std::function<void()> shown) override {
    tray = host;
    hiddenToTray = std::move(hidden);
    shownFromTray = std::move(shown);
    co_return;
  }
  void autoSyncSchedule(qint64 delayMs) override { journal << "sync in " + QString::number(delayMs); }
  void autoSyncCancel() override { journal << "sync cancelled"; }
  void autoSyncSetLifecycleHold(std::function<void(bool)> onHold) override { syncHold = std::move(onHold); }
  void listenRecoveryKeyReplacementPending(std::function<void(bool)> onPending) override {
    replacementPending = std::move(onPending);
  }
  void forgetRecoveryKeyReplacementPending() override { replacementPending = nullptr; }
  QCoro::Task<bool> recoveryKeyReplacementNeeded() override { co_return replacementNeeded; }
  QCoro::Task<bool> runRecoveryKeyReplacementFlow(bool unconfirmedAtSetup, std::function<bool()> stillUnlocked,
                                                  NotifierBase*, QWidget*) override {
    // The bool goes into the text as 1 or 0, so the tests look for "offer unconfirmed=1". The
    // entry is written before the gate, which marks the offer as begun while it still waits.
    journal << QStringLiteral("offer unconfirmed=%1").arg(unconfirmedAtSetup);
    offerStillUnlocked = std::move(stillUnlocked);
    if (offerGate) co_await *offerGate;
    co_return offerSaved;
  }

  QStringList& journal;
  std::function<void(QString)> sessionLock;
  std::shared_ptr<Completion> minimizedAnswerGate;
  bool windowMinimized = true;
  bool minimizedThrows = false;
  int minimizedQuestions = 0;
  TrayHost tray;
  std::function<void()> hiddenToTray;
  std::function<void()> shownFromTray;
  std::function<void(bool)> syncHold;
  std::function<void(bool)> replacementPending;
  bool replacementNeeded = false;
  std::shared_ptr<Completion> offerGate;
  std::function<bool()> offerStillUnlocked;
  bool offerSaved = false;
};

class AppRootFixture : public ::testing::Test, protected test::AuthRig {
 protected:
  AppRootFixture() {
    // Puts keys.lock into the same list as the services' steps, so a single comparison shows that
    // the keys are locked last.
    keys->journal = &journal;
    preferences = std::make_shared<PreferencesStore>(folder.path());
  }

  ~AppRootFixture() override {
    // The root goes while the members it works with still stand, and work it leaves in the queue
    // can run before the journal and the services are destroyed.
    app.reset();
    settle();
  }

  // Starts an app root in a fresh scope (settings read anew); the vault is locked, or opened when `unlocked`.
  void start(bool unlocked = true) {
    // The old root refers to the old scope, so it has to go before the scope is replaced.
    app.reset();
    scope = std::make_unique<ProviderScope>();
    lifecycle = std::make_shared<AppLifecycle>();
    auth = AuthRig::make();
    // The overrides come before the root is built, since it is handed this scope to take its
    // settings, clock, keys and services from.
    scope->override(preferencesStoreProvider, preferences);
    scope->override(secureStorageProvider, std::make_shared<SecureStorageService>(
                                               *preferences, store, []() -> QCoro::Task<bool> { co_return false; }));
    scope->override(clockProvider, std::static_pointer_cast<Clock>(clock));
    scope->override(timerFactoryProvider, std::static_pointer_cast<TimerFactory>(timers));
    scope->override(vaultKeyAccessProvider, std::static_pointer_cast<VaultKeyAccess>(keys));
    scope->override(appLifecycleProvider, lifecycle);
    scope->override(appRootServicesProvider, boundServices);
    scope->override(authProvider, auth);
    app = std::make_unique<KestravinApp>([c = clock] { return c->nowMs(); }, *scope);
    settle();
    if (unlocked) unlock();
    // Opening the vault writes "sync in 2000" to the journal. Clearing that and the lock counter
    // lets a test compare what follows with a plain list.
    journal.clear();
    keys->locks = 0;
  }

  void unlock() { ASSERT_TRUE(await(auth->unlockWithPassword("right"))); }

  // Moves the test clock in steps, letting queued host answers arrive on the way.
  void pass(qint64 ms, qint64 stepMs = 5'000) {
    for (qint64 done = 0; done < ms; done += stepMs) {
      // The last step is cut to what is left: 12,000 ms at steps of 5,000 go as 5,000, 5,000 and
      // 2,000. A time of 0 or less moves nothing.
      clock->advance(std::min(stepMs, ms - done));
      settle();
    }
  }

  // The window is minimised, as the lifecycle reports it (the host is asked to confirm), and comes back.
  void minimise() {
    lifecycle->report(AppLifecycleState::hidden);
    settle();
  }
  void restore() {
    lifecycle->report(AppLifecycleState::inactive);
    lifecycle->report(AppLifecycleState::resumed);
    settle();
  }
  void keyPress() {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(app.get(), &press);
  }

  bool locked() const { return auth->state() == AuthState::locked; }

  QTemporaryDir folder;
  std::shared_ptr<PreferencesStore> preferences;
  QStringList journal;
  // Declared after journal, which it refers to, and kept apart from boundServices: the root is
  // given that one, so a derived fixture can put in services of its own.
  std::shared_ptr<FakeRootServices> services = std::make_shared<FakeRootServices>(journal);
  std::shared_ptr<AppRootServices> boundServices = services;
  std::shared_ptr<AppLifecycle> lifecycle;
  std::unique_ptr<ProviderScope> scope;
  std::shared_ptr<AuthNotifier> auth;
  std::unique_ptr<KestravinApp> app;
};

// --- Texts ---

// Every screen under the app root shows names and file values as typed: a label left to guess its format gets
// plain text, one that asks for rich text keeps it.
TEST_F(AppRootFixture, LabelsUnderTheAppRootShowMarkupLiterally) {
  start();
  auto* guessing = new QLabel(QStringLiteral("<b>x</b>"), app.get());
  auto* rich = new QLabel(QStringLiteral("<b>y</b>"), app.get());
  rich->setTextFormat(Qt::RichText);
  QLabel elsewhere(QStringLiteral("<i>z</i>"));
  app->show();
  guessing->show();
  rich->show();
  elsewhere.show();
  settle();
  EXPECT_EQ(guessing->textFormat(), Qt::PlainText);
  EXPECT_EQ(guessing->text(), QStringLiteral("<b>x</b>"));
  EXPECT_EQ(rich->textFormat(), Qt::RichText);
  EXPECT_EQ(elsewhere.textFormat(), Qt::PlainText);  // overlays and pages outside the root too
}

// --- Inactivity ---

TEST_F(AppRootFixture, IdleTickLocksAfterTheConfiguredMinutes) {
  struct Case {
    const char* name;
    int minutes;
    qint64 keyPressAt;  // -1: no input
    bool hold;          // a lifecycle hold taken at the start
    qint64 stillOpenAt;
    // An upper bound: the row with a hold allows 15 seconds beyond its ten minutes, as the lock
    // comes with a periodic check and not at the exact moment.
    qint64 lockedBy;  // -1: never within the hour
  } cases[] = {
      {"five minutes", 5, -1, false, 5 * kMinute - 1, 5 * kMinute},
      {"a key press starts the count again", 5, 2 * kMinute, false, 7 * kMinute - 1, 7 * kMinute},
      {"off", 0, -1, false, 60 * kMinute, -1},
      {"hold younger than ten minutes", 5, -1, true, 10 * kMinute - 1, 10 * kMinute + 15'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preferences->setInt("auto_lock_minutes", c.minutes);
    start();
    AuthNotifier::ReleaseHold hold = c.hold ? auth->holdLifecycle() : AuthNotifier::ReleaseHold();
    const qint64 t0 = clock->nowMs();
    if (c.keyPressAt >= 0) {
      pass(c.keyPressAt);
      keyPress();
    }
    // In the key press row, 7 minutes − 1 ms less the 2 minutes already passed is 299,999 ms, that
    // is 299 steps of 1,000 and one of 999. One more millisecond then has to bring the lock.
    pass(c.stillOpenAt - (clock->nowMs() - t0), 1'000);
    EXPECT_EQ(auth->state(), AuthState::unlocked);
    if (c.lockedBy < 0) {
      pass(60 * kMinute);
      EXPECT_EQ(auth->state(), AuthState::unlocked);
    } else {
      pass(c.lockedBy - (clock->nowMs() - t0), 1'000);
      EXPECT_TRUE(locked());
      EXPECT_EQ(keys->locks, 1);
    }
  }
}

TEST_F(AppRootFixture, TheLockPathRunsInItsOrderAndOnceMoreHarmlessly) {
  start();
  app->lockNow();
  // The draft is captured while the pages are still up and the vault is still open; the keys go
  // last. A second run through the registered function finds the vault locked and leaves it so.
  // Destroying the root takes the registration away, so run then has nothing to call.
  EXPECT_EQ(journal.join(','), "draft,toast,pop,clipboard,sync cancelled,keys.lock");
  EXPECT_TRUE(VaultLockNow::run());
  EXPECT_TRUE(locked());
  app.reset();
  EXPECT_FALSE(VaultLockNow::run());
}

// --- Minimise and the tray ---

TEST_F(AppRootFixture, ConfirmedMinimiseLocksAtOnce) {
  struct Case {
    const char* name;
    bool setting;
    bool hostSaysMinimised;
    bool hostFails;
    bool locks;
  } cases[] = {
      {"confirmed", true, true, false, true},
      {"host cannot answer", true, false, true, true},
      {"not minimised after all", true, false, false, false},
      {"setting off", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preferences->setBool("lock_on_minimize", c.setting);
    services->windowMinimized = c.hostSaysMinimised;
    // A host that fails to answer counts as minimised, so doubt ends in a lock, while a clear no
    // keeps the vault open.
    services->minimizedThrows = c.hostFails;
    start();
    minimise();
    EXPECT_EQ(locked(), c.locks);
    restore();
    app.reset();
  }
}

TEST_F(AppRootFixture, HostAnswerAfterTheWindowCameBackDoesNotLock) {
  start();
  services->minimizedAnswerGate = std::make_shared<Completion>();
  lifecycle->report(AppLifecycleState::hidden);
  lifecycle->report(AppLifecycleState::resumed);
  // The late answer is the default, true, and would lock the vault had the window not come back in
  // between.
  services->minimizedAnswerGate->complete();
  settle();
  EXPECT_FALSE(app->desktopMinimized());
  EXPECT_EQ(auth->state(), AuthState::unlocked);
}

TEST_F(AppRootFixture, MinimiseDuringAnExemptionLocksWhenItEndsOrAfterTenMinutes) {
  enum class End { exemptionEnds, tenMinutes, restoredLate, restoredEarly };
  struct Case {
    const char* name;
    End end;
    bool locks;
  } cases[] = {
      {"exemption ends", End::exemptionEnds, true},
      {"ten minutes pass", End::tenMinutes, true},
      {"restored after ten minutes", End::restoredLate, true},
      {"restored early", End::restoredEarly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0 turns the inactivity rule off, so a lock in this test can come only from the minimise
    // rule.
    preferences->setInt("auto_lock_minutes", 0);
    start();
    AuthNotifier::ReleaseHold hold = auth->holdLifecycle();
    minimise();
    ASSERT_TRUE(app->desktopMinimized());
    EXPECT_EQ(auth->state(), AuthState::unlocked);
    switch (c.end) {
      case End::exemptionEnds:
        // The minimise is remembered while the hold lasts. Releasing it after one minute, with the
        // window still minimised, locks at once, without waiting for the ten minutes.
        pass(kMinute);
        hold();
        break;
      case End::tenMinutes:
        pass(10 * kMinute + 15'000);
        break;
      case End::restoredLate:
        // The tick is not what locks here: the restore checks once more while still minimised.
        clock->setNowMs(clock->nowMs() + 10 * kMinute);
        restore();
        break;
      case End::restoredEarly:
        // Here the window is back before the hold is released, so there is no minimise left to act
        // on.
        pass(9 * kMinute);
        restore();
        hold();
        break;
    }
    EXPECT_EQ(locked(), c.locks);
    app.reset();
  }
}

TEST_F(AppRootFixture, HiddenToTrayCountsAsMinimisedUntilShownAgain) {
  start();
  ASSERT_TRUE(services->hiddenToTray);
  AuthNotifier::ReleaseHold hold = auth->holdLifecycle();
  // No lifecycle state is reported, so hiding to the tray is by itself enough to count as
  // minimised. The hold keeps the vault open meanwhile.
  services->hiddenToTray();
  EXPECT_TRUE(app->hiddenToTray());
  EXPECT_TRUE(app->desktopMinimized());
  // Resumed while hidden to the tray: restored only when the host says the window is not minimised.
  services->windowMinimized = true;
  restore();
  EXPECT_TRUE(app->desktopMinimized());
  lifecycle->report(AppLifecycleState::inactive);
  services->windowMinimized = false;
  restore();
  EXPECT_FALSE(app->hiddenToTray());
  EXPECT_FALSE(app->desktopMinimized());
  hold();
  EXPECT_EQ(auth->state(), AuthState::unlocked);
  // Hidden to the tray without an exemption locks at once; the tray's lock action locks only an open vault.
  services->hiddenToTray();
  EXPECT_TRUE(locked());
  EXPECT_FALSE(services->tray.isUnlocked());
  services->tray.lock();
  EXPECT_EQ(keys->locks, 1);
}

// The root in a real top-level window that the lifecycle follows; pages are counted as they are built.
class WindowedRootFixture : public AppRootFixture {
 protected:
  // The factory is static and points into this fixture's counter, so it is taken out before the
  // members go.
  ~WindowedRootFixture() override { KestravinApp::setHomePageFactory({}); }

  void startInWindow() {
    KestravinApp::setHomePageFactory([this](AuthState state, QWidget* parent) {
      ++pagesBuilt;
      return KestravinApp::placeholderPage(state, parent);
    });
    start();
    window = std::make_unique<QWidget>();
    // The window becomes the owner through Qt's parent link; were app to keep its pointer too, the
    // root would be deleted twice. From here on app is null and tests go through root, a QPointer
    // that turns null with the widget.
    root = app.release();
    root->setParent(window.get());
    (new QVBoxLayout(window.get()))->addWidget(root);
    window->show();
    settle();
    lifecycle->follow(window.get());
    ASSERT_EQ(lifecycle->state(), AppLifecycleState::resumed);
    ASSERT_EQ(auth->state(), AuthState::unlocked);
  }

  std::unique_ptr<QWidget> window;
  QPointer<KestravinApp> root;
  int pagesBuilt = 0;
};

// A page that throws while it is built is logged by its type; the root shows the placeholder and goes on.
TEST_F(WindowedRootFixture, APageThatFailsToBuildIsLoggedAndReplacedByThePlaceholder) {
  QStringList lines;
  log::setSink([&lines](const QString& line) { lines << line; });
  KestravinApp::setHomePageFactory([](AuthState state, QWidget* parent) -> QWidget* {
    if (state == AuthState::locked) throw std::runtime_error("page failed");
    return KestravinApp::placeholderPage(state, parent);
  });
  start();
  app->lockNow();
  // The sink writes to a local list, so it is taken out before a failed ASSERT could leave the
  // function early.
  log::setSink({});
  ASSERT_NE(app->homePage(), nullptr);
  EXPECT_EQ(app->homePage()->objectName(), QStringLiteral("authPage_locked"));
  EXPECT_TRUE(lines.contains(QStringLiteral("Framework error (runtime_error)"))) << lines.join(u'|').toStdString();
}

TEST_F(WindowedRootFixture, DestroyingTheWindowOfAnOpenVaultLocksAndBuildsNoPage) {
  startInWindow();
  const int before = pagesBuilt;
  // Deleting the window deletes the root as its child while the vault is open, so the lock has to
  // happen on the way down. The page count is compared at once and again after the event loop has
  // turned, since a rebuild could also have been queued.
  window.reset();  // not closed first
  EXPECT_TRUE(root.isNull());
  EXPECT_TRUE(locked());
  EXPECT_EQ(keys->locks, 1);
  EXPECT_EQ(pagesBuilt, before);
  settle();
  EXPECT_EQ(pagesBuilt, before);
}

TEST_F(WindowedRootFixture, LockWhileTheWindowIsHiddenRebuildsThePageOnTheNextTurn) {
  startInWindow();
  window->hide();  // counted as minimised: the host confirms
  // The lock is there without a settle because the fake answers without waiting. The page follows
  // when the event loop turns, hence the settle before its name is read.
  ASSERT_TRUE(locked());
  settle();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->homePage()->objectName(), "authPage_locked");
  window->show();
  settle();
  unlock();
  EXPECT_EQ(root->homePage()->objectName(), "authPage_unlocked");
}

// --- Session events through the host channel ---

// The application's end of the session-events channel, as the desktop integration binds it.
class ChannelRootServices final : public FakeRootServices {
 public:
  ChannelRootServices(QStringList& journal, BinaryMessenger& messenger)
      : FakeRootServices(journal), channel(QStringLiteral("com.kestravin.app/session_events"), messenger) {}

  void startSessionEvents(std::function<void(QString)> onLockRequested) override {
    channel.setMethodCallHandler([onLockRequested](const MethodCall& call, MethodResult result) {
      if (call.method != QLatin1String("onLockRequested")) return result.notImplemented();
      // An argument that is not a string becomes an empty reason, and the lock request goes
      // through all the same.
      onLockRequested(call.arguments.isString() ? call.arguments.toString() : QString());
      result.success();
    });
  }
  QCoro::Task<bool> isWindowMinimized() override {
    auto asking = channel.invokeMethod(QStringLiteral("isWindowMinimized"));
    const MethodResponse response = co_await asking;
    // Only a successful answer that is false counts as not minimised. An error, or a value that is
    // not a bool, gives true.
    co_return !response.isSuccess() || !response.value().isBool() || response.value().toBool();
  }

  MethodChannel channel;
};

class SessionEventsFixture : public AppRootFixture {
 protected:
  SessionEventsFixture() {
    channelServices = std::make_shared<ChannelRootServices>(journal, pair.application());
    boundServices = channelServices;
    host.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      if (call.method == QLatin1String("isWindowMinimized")) return result.success(hostWindowMinimized);
      result.notImplemented();
    });
  }

  ~SessionEventsFixture() override {
    // The channel refers to the pair, and boundServices sits in the base fixture, whose members
    // outlive this one's. Letting go of the root, the scope and both pointers here lets the
    // channel go while the pair still stands.
    app.reset();
    scope.reset();
    boundServices.reset();
    channelServices.reset();
    settle();
  }

  void hostRequestsLock(const QString& reason) {
    host.invokeMethod(QStringLiteral("onLockRequested"), ChannelValue(reason), [](const MethodResponse&) {});
    settle();
  }

  MessengerPair pair;
  MethodChannel host{QStringLiteral("com.kestravin.app/session_events"), pair.host()};
  std::shared_ptr<ChannelRootServices> channelServices;
  bool hostWindowMinimized = true;
};

TEST_F(SessionEventsFixture, HostLockRequestsLockAnOpenVaultWhateverTheReason) {
  for (const char* reason : {"session_lock", "suspend", "gpu_lost"}) {
    SCOPED_TRACE(reason);
    // Both lock rules are off and a hold is taken, so nothing but the host's request can lock the
    // vault.
    preferences->setInt("auto_lock_minutes", 0);
    preferences->setBool("lock_on_minimize", false);
    start();
    AuthNotifier::ReleaseHold hold = auth->holdLifecycle();  // an exemption does not hold it back
    hostRequestsLock(QString::fromLatin1(reason));
    EXPECT_TRUE(locked());
    EXPECT_EQ(journal.join(','), "draft,toast,pop,clipboard,sync cancelled,keys.lock");
    // Locked already: nothing more happens.
    journal.clear();
    hostRequestsLock(QString::fromLatin1(reason));
    EXPECT_TRUE(journal.isEmpty());
    app.reset();
  }
}

TEST_F(SessionEventsFixture, MinimiseIsConfirmedByTheHost) {
  for (bool minimised : {false, true}) {
    SCOPED_TRACE(minimised);
    hostWindowMinimized = minimised;
    start();
    minimise();
    EXPECT_EQ(locked(), minimised);
    restore();
    app.reset();
  }
}

// --- Lifecycle and hook-ups ---

TEST_F(AppRootFixture, ResumeSchedulesSyncOnlyWithoutAnExemption) {
  start();
  lifecycle->report(AppLifecycleState::inactive);
  restore();
  EXPECT_EQ(journal, QStringList{"sync in 2000"});
  journal.clear();
  auth->temporarilyIgnoreLifecycle();
  lifecycle->report(AppLifecycleState::inactive);
  restore();
  EXPECT_TRUE(journal.isEmpty());
  pass(3'000, 1'000);
  EXPECT_FALSE(auth->ignoreLifecycle());  // a timed exemption ends 3 s after the window is back
}

TEST_F(AppRootFixture, TimeInTheBackgroundCountsAsInactivity) {
  preferences->setBool("lock_on_minimize", false);
  start();
  lifecycle->report(AppLifecycleState::paused);
  const qint64 away = clock->nowMs();
  pass(4 * kMinute);
  keyPress();  // activity does not count while away
  pass(kMinute - 1'000);
  EXPECT_EQ(app->backgroundedAt(), away);
  EXPECT_EQ(auth->state(), AuthState::unlocked);
  // Were the key press at 4 minutes counted, the vault would stay open until 9. It is still open
  // at 4:59 and has to be locked by 5:14, so the count runs from the moment the app went away.
  pass(15'000);
  EXPECT_TRUE(locked());
}

TEST_F(AppRootFixture, UnlockSchedulesSyncAndLockCancelsIt) {
  start(false);
  unlock();
  EXPECT_EQ(journal.join(','), "sync in 2000");
  auth->lock();
  EXPECT_EQ(journal.join(','), "sync in 2000,sync cancelled,keys.lock");
  // Automatic sync's own hold during a silent sign-in.
  services->syncHold(true);
  EXPECT_TRUE(auth->ignoreLifecycle());
  // Asked for twice and given back once: this hold is a switch and not a count, so a single false
  // ends it.
  services->syncHold(true);
  services->syncHold(false);
  EXPECT_FALSE(auth->ignoreLifecycle());
}

TEST_F(AppRootFixture, RecoveryKeyOnScreenHoldsTheLifecycleUntilItIsLeft) {
  keys->firstLaunch = true;
  start(false);
  auth->showSetup();
  await(auth->setupMasterPassword("a long password"));
  ASSERT_EQ(auth->state(), AuthState::showingRecoveryKey);
  // The root holds the lifecycle while the recovery key shows, so the minimise below does not
  // lock. An explicit lock still works and gives the hold back.
  EXPECT_TRUE(auth->ignoreLifecycle());
  minimise();
  EXPECT_EQ(auth->state(), AuthState::showingRecoveryKey);
  restore();
  auth->lock();
  EXPECT_FALSE(auth->ignoreLifecycle());
}

TEST_F(AppRootFixture, ReplacementOfferFollowsTheUnlockOnceAndDropsWhenTheVaultLocks) {
  services->replacementNeeded = true;
  keys->unconfirmedAtSetup = true;
  services->offerGate = std::make_shared<Completion>();
  start(false);
  unlock();
  // The offer waits 400 ms after the unlock: absent at 399, begun one millisecond later. The gate
  // then keeps it open, so the hold and a second trigger can be checked while it runs.
  pass(399, 399);
  EXPECT_FALSE(journal.contains("offer unconfirmed=1"));
  pass(1, 1);
  EXPECT_TRUE(journal.contains("offer unconfirmed=1"));
  EXPECT_TRUE(auth->ignoreLifecycle());
  // A second trigger while it runs does nothing.
  services->replacementPending(true);
  pass(1'000, 500);
  EXPECT_EQ(journal.count("offer unconfirmed=1"), 1);
  services->offerSaved = true;
  services->offerGate->complete();
  settle();
  EXPECT_FALSE(auth->ignoreLifecycle());
  // One sync comes from the unlock, the second after the offer has ended as saved.
  EXPECT_EQ(journal.count("sync in 2000"), 2);

  // The vault locks while the offer waits for its pause: dropped, and no hold stays behind.
  journal.clear();
  // Without a gate, an offer started by mistake would run straight through and show in the
  // journal. The lock comes 200 ms into the pause of 400.
  services->offerGate.reset();
  services->replacementPending(true);
  pass(200, 200);
  auth->lock();
  pass(1'000, 500);
  EXPECT_FALSE(journal.contains("offer unconfirmed=1"));
  EXPECT_FALSE(auth->ignoreLifecycle());
  // The pending flag of the key service starts the offer on its own.
  services->replacementNeeded = false;
  // replacementNeeded is false now, so this unlock asks for nothing by itself and the single offer
  // counted below belongs to the pending flag.
  unlock();
  journal.clear();
  services->replacementPending(true);
  pass(400, 400);
  EXPECT_EQ(journal.count("offer unconfirmed=1"), 1);
  services->replacementPending(false);
  app.reset();
  // The root has told the services to forget its callback, so a late notice cannot reach a
  // destroyed root.
  EXPECT_FALSE(services->replacementPending);
}

// --- Theme and language of the shell ---

// The page stays: a theme or language change restyles and re-translates it where it stands.
TEST_F(AppRootFixture, ShellFollowsThemeAndLanguageAndKeepsThePage) {
  preferences->setString(SecureStorageService::kThemeKey, "ThemeMode.dark");
  preferences->setString(SecureStorageService::kLanguageKey, "de");
  start();
  EXPECT_TRUE(KvThemeBuildContext::isDarkMode(app.get()));
  EXPECT_EQ(LocalizationScope::instance().locale().canonicalLanguageCode(), "de");
  ASSERT_TRUE(services->tray.locale);
  EXPECT_EQ(services->tray.locale(), "de");

  // A QPointer turns null when its page is deleted, so a rebuilt page fails the comparison even at
  // the same address.
  QPointer<QWidget> page = app->homePage();
  await(scope->read(themeProvider).setTheme(ThemeMode::light));
  EXPECT_FALSE(KvThemeBuildContext::isDarkMode(app.get()));
  EXPECT_EQ(app->homePage(), page.data());
  EXPECT_EQ(app->homePage()->objectName(), "authPage_unlocked");

  page = app->homePage();
  await(scope->read(localeProvider).setLocale(AppLocale::fromTag(u"ar")));
  EXPECT_EQ(LocalizationScope::instance().locale().canonicalLanguageCode(), "ar");
  EXPECT_EQ(services->tray.locale(), "ar");
  EXPECT_EQ(app->homePage(), page.data());
  EXPECT_EQ(qApp->layoutDirection(), Qt::RightToLeft);
  // Language and layout direction are shared by the whole process; without the way back to
  // English, later tests could start in Arabic, laid out right to left.
  await(scope->read(localeProvider).setLocale(AppLocale::fromTag(u"en")));
}


// Every colour of the application palette, to compare with a theme's.
bool applicationPaletteIs(const KvThemeData& theme) {
  const QPalette now = QApplication::palette();
  const QPalette wanted = theme.qtPalette();
  for (int g = 0; g < QPalette::NColorGroups; ++g) {
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      const auto group = static_cast<QPalette::ColorGroup>(g);
      const auto role = static_cast<QPalette::ColorRole>(r);
      // NoRole lies inside the range the loop counts through but stands for no colour, so it is
      // left out.
      if (role != QPalette::NoRole && now.color(group, role) != wanted.color(group, role)) return false;
    }
  }
  return true;
}

QColor windowColor() { return QApplication::palette().color(QPalette::Window); }

TEST_F(AppRootFixture, ThemeChangeMovesThePaletteOver200MsAndEndsOnTheTheme) {
  // Fixed for the test, so the desktop's own setting for animations cannot turn the change into a
  // jump.
  ui::ScopedReduceMotion motion(false);
  preferences->setString(SecureStorageService::kThemeKey, "ThemeMode.light");
  start();
  // A start-up on a dark desktop changes once, to the stored light theme.
  pass(AppThemeChange::kDurationMs + AppThemeChange::kFrameMs, 50);
  ASSERT_TRUE(applicationPaletteIs(AppTheme::lightTheme()));
  const QColor light = AppTheme::lightTheme().qtPalette().color(QPalette::Window);
  const QColor dark = AppTheme::darkTheme().qtPalette().color(QPalette::Window);

  await(scope->read(themeProvider).setTheme(ThemeMode::dark));
  EXPECT_TRUE(app->themeChange().running());
  EXPECT_EQ(app->themeChange().target(), &AppTheme::darkTheme());
  // The dark flag and the style sheet apply at once, so the page on screen reads dark at once; the colours
  // start where they were.
  EXPECT_TRUE(KvThemeBuildContext::isDarkMode(app->homePage()));
  EXPECT_EQ(qApp->styleSheet(), AppTheme::darkTheme().styleSheet());
  EXPECT_TRUE(applicationPaletteIs(AppTheme::lightTheme()));
  clock->advance(100);
  const QColor halfway = windowColor();
  // 100 of 200 ms is half the way, so red lies near the mean of the two themes. The margin of 10
  // leaves room for frame steps and rounding.
  EXPECT_NEAR(halfway.red(), (light.red() + dark.red()) / 2, 10);
  EXPECT_NE(halfway, light);
  EXPECT_NE(halfway, dark);
  // 199 ms in all: the change still runs and the dark palette is not complete. One more frame
  // length carries it past 200.
  clock->advance(99);
  EXPECT_TRUE(app->themeChange().running());
  EXPECT_FALSE(applicationPaletteIs(AppTheme::darkTheme()));
  clock->advance(AppThemeChange::kFrameMs);
  EXPECT_FALSE(app->themeChange().running());
  EXPECT_TRUE(applicationPaletteIs(AppTheme::darkTheme()));

  // Back to light, and to dark again half-way: the second change starts from the colours on screen and
  // ends on dark.
  await(scope->read(themeProvider).setTheme(ThemeMode::light));
  clock->advance(100);
  const QColor between = windowColor();
  await(scope->read(themeProvider).setTheme(ThemeMode::dark));
  EXPECT_EQ(app->themeChange().target(), &AppTheme::darkTheme());
  // No time has passed since between was read, so an equal colour means that the new change did
  // not first jump to light or dark.
  EXPECT_EQ(windowColor(), between);
  clock->advance(AppThemeChange::kDurationMs + AppThemeChange::kFrameMs);
  EXPECT_FALSE(app->themeChange().running());
  EXPECT_TRUE(applicationPaletteIs(AppTheme::darkTheme()));
  EXPECT_TRUE(KvThemeBuildContext::isDarkMode(app.get()));

  // A root that goes during a change leaves the palette on the change's theme.
  await(scope->read(themeProvider).setTheme(ThemeMode::light));
  clock->advance(50);
  app.reset();
  EXPECT_TRUE(applicationPaletteIs(AppTheme::lightTheme()));
}

TEST_F(AppRootFixture, ThemeChangeJumpsWhenTheDesktopAsksForNoAnimations) {
  ui::ScopedReduceMotion motion(true);
  preferences->setString(SecureStorageService::kThemeKey, "ThemeMode.light");
  start();
  await(scope->read(themeProvider).setTheme(ThemeMode::dark));
  // The clock has not moved since setTheme, so the new palette was set in one step.
  EXPECT_FALSE(app->themeChange().running());
  EXPECT_TRUE(applicationPaletteIs(AppTheme::darkTheme()));
}

}  // namespace
}  // namespace kv
