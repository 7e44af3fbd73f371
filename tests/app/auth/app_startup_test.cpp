/*
 * Start-up runs here with its steps replaced by recorders, so the order of steps, the refusal of
 * an unsupported system and the handling of a hanging step can be read from a list of strings.
 * recordedSteps builds a full set, a test swaps single steps, and runApplicationMain runs them.
 * The timers follow a test clock, which moves only when spin advances it. The recorder has to
 * outlive the run, since the steps write to it by reference.
 */
#include "app/features/auth/app_main.h"

#include "platform/async/testing/test_clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

namespace kv {
namespace {

struct Recorder {
  QStringList steps;
  std::function<void()> step(const char* name) {
    return [this, name] { steps << QString::fromLatin1(name); };
  }
  std::function<QCoro::Task<>()> awaited(const char* name) {
    // Runs to its end without waiting, so an awaited step lands in the list at its turn like a
    // plain one.
    return [this, name]() -> QCoro::Task<> {
      steps << QString::fromLatin1(name);
      co_return;
    };
  }
};

StartupSteps recordedSteps(Recorder& r, std::shared_ptr<TimerFactory> timers) {
  StartupSteps s;
  s.operatingSystem = [] { return QStringLiteral("linux"); };
  s.writeStandardError = [&r](const QString& line) { r.steps << "stderr:" + line; };
  s.exitProcess = [&r](int code) { r.steps << "exit:" + QString::number(code); };
  s.silenceDiagnostics = r.step("silence");
  s.installErrorGuards = r.step("guards");
  s.watchLifecycle = r.step("watch");
  s.startFontRegistration = r.step("fonts");
  s.prepareDataFolder = r.awaited("dataFolder");
  s.installKeyFileBackend = r.step("install");
  s.verifyKeyFile = r.awaited("verify");
  s.addKeepOnScreenLockListener = r.step("keepOnScreen");
  s.resumeVaultReset = r.awaited("reset");
  s.initializeDatabaseEngine = r.awaited("database");
  s.startDeepLinks = r.step("deepLinks");
  s.startCloudSignIn = r.step("cloud");
  s.runApp = r.step("app");
  s.timers = std::move(timers);
  return s;
}

// Queued work runs before each move of the clock, so a timer armed by that work counts from the
// right moment. With ms at 0 the loop is skipped and time stands still; 250 at a step of 100 moves
// the clock by 300, since steps are whole.
void spin(testing::TestClock& clock, qint64 ms, qint64 stepMs = 100) {
  for (qint64 t = 0; t < ms; t += stepMs) {
    QCoreApplication::processEvents();
    clock.advance(stepMs);
  }
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(AppStartup, StepsRunInOrder) {
  testing::TestClock clock;
  Recorder r;
  auto run = runApplicationMain(recordedSteps(r, std::make_shared<testing::TestTimerFactory>(clock)));
  spin(clock, 0);
  EXPECT_EQ(r.steps.join(','), "silence,guards,watch,fonts,dataFolder,install,verify,keepOnScreen,reset,database,"
                               "deepLinks,cloud,app");
}

TEST(AppStartup, RefusesAnUnsupportedSystemAndNamesLinuxAsSupported) {
  testing::TestClock clock;
  Recorder r;
  StartupSteps steps = recordedSteps(r, std::make_shared<testing::TestTimerFactory>(clock));
  steps.operatingSystem = [] { return QStringLiteral("Fuchsia"); };
  auto run = runApplicationMain(std::move(steps));
  spin(clock, 0);
  // Comparing the whole list also shows that no start-up step was recorded around the refusal.
  EXPECT_EQ(r.steps, QStringList({"stderr:Kestravin does not support fuchsia. Supported: Android, iOS, Windows, "
                                  "macOS, Linux.",
                                  "exit:64"}));
  EXPECT_TRUE(isSupportedOperatingSystem("linux"));
}

TEST(AppStartup, HangingKeyFileCheckStillReachesTheFirstScreenAndResetCompletesBefore) {
  testing::TestClock clock;
  Recorder r;
  StartupSteps steps = recordedSteps(r, std::make_shared<testing::TestTimerFactory>(clock));
  auto hang = std::make_shared<testing::TestTimerFactory>(clock);
  std::unique_ptr<Timer> never;
  steps.verifyKeyFile = [&]() -> QCoro::Task<> {
    r.steps << "verify";
    co_await delay(*hang, 3'600'000);  // hangs for an hour of test time
  };
  bool resetDone = false;
  steps.resumeVaultReset = [&]() -> QCoro::Task<> {
    co_await delay(*hang, 1'000);  // an interrupted reset that takes a while to finish
    resetDone = true;
  };
  steps.runApp = [&] {
    r.steps << (resetDone ? "app after reset" : "app before reset");
  };
  auto run = runApplicationMain(std::move(steps));
  // The key-file check waits for an hour, so reaching the app depends on start-up giving up on it.
  // The reset then needs 1,000 ms of its own: with the app expected by 4,900 + 1,300 = 6,200 ms,
  // the wait for the check may last about 5,200 ms at most.
  spin(clock, 4'900);
  EXPECT_FALSE(r.steps.contains("app after reset"));
  spin(clock, 1'300);
  EXPECT_TRUE(r.steps.contains("app after reset"));
  EXPECT_FALSE(r.steps.contains("app before reset"));
}

}  // namespace
}  // namespace kv
