// The application's desktop services against the host's own channel handlers, over one messenger pair.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QObject>
#include <QStringList>

#include "app/l10n/app_localizations.h"
#include "app/services/desktop/background_service.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/services/desktop/session_events_service.h"
#include "app/services/desktop/tray_service.h"
#include "host/core/clipboard_channels.h"
#include "host/core/desktop_tray.h"
#include "host/core/session_channels.h"
#include "host/platform/sensitive_clipboard.h"
#include "platform/async/testing/test_clock.h"
#include "platform/storage/preferences_store.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

#include <QTemporaryDir>

namespace kv {
namespace {

QString boardText() { return QGuiApplication::clipboard()->text(); }

// Both ends are real here: tests register the host's own handlers on pair.host() and build the
// services on pair.application(). Being declared last, owner is destroyed first, before the pair,
// timers and clock that the channels registered with it work on.
class HostMeetingTest : public ::testing::Test {
 protected:
  // The clipboard belongs to the whole process, so text left on it would be seen by the next test.
  void TearDown() override { QGuiApplication::clipboard()->clear(); }

  kv::testing::TestClock clock;
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(clock);
  MessengerPair pair;
  QObject owner;
};

TEST_F(HostMeetingTest, TheClipboardIsClearedAfterSixtySecondsOnlyWhileItHoldsOurCopy) {
  host::SensitiveClipboard board;
  host::registerClipboardChannel(pair.host(), &owner, board);
  auto service = std::make_shared<ClipboardService>(&pair.application(), timers);

  test::await(service->copy(QStringLiteral("s3cret")));
  EXPECT_EQ(boardText(), QStringLiteral("s3cret"));
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  // The hint format would be missing had the text been set as plain text, so this shows that the
  // copy went through SensitiveClipboard.
  EXPECT_TRUE(data->hasFormat(QString::fromLatin1(host::SensitiveClipboard::kHintFormat)));
  // The last millisecond decides: the text is still there at the limit minus one and gone once the
  // limit is reached.
  clock.advance(ClipboardService::kClearAfterMs - 1);
  test::drain();
  EXPECT_EQ(boardText(), QStringLiteral("s3cret"));
  clock.advance(1);
  test::drain();
  EXPECT_TRUE(boardText().isEmpty());

  // The user copies something else meanwhile: it stays.
  test::await(service->copy(QStringLiteral("s3cret")));
  // Set past the service, which is not told about it. When the time runs out, the clearing has to
  // notice that the content is no longer its own.
  QGuiApplication::clipboard()->setText(QStringLiteral("the user's"));
  clock.advance(ClipboardService::kClearAfterMs);
  test::drain();
  EXPECT_EQ(boardText(), QStringLiteral("the user's"));
}

TEST_F(HostMeetingTest, ASessionLockReachesTheLockCallback) {
  host::SessionEventsChannel::Hooks hooks;
  host::SessionEventsChannel* channel = host::registerSessionEventsChannel(pair.host(), &owner, hooks, clock, *timers);
  auto service = std::make_shared<WindowsSessionEventsService>(&pair.application(), timers, FlushPendingWrites{});
  QStringList reasons;
  service->start([&reasons](const QString& reason) { reasons << reason; });
  // The lock is raised on the host's object and crosses the pair as a message, so the callback has
  // run only after the drain.
  channel->setSessionLocked(true);
  test::drain();
  EXPECT_EQ(reasons, QStringList{QStringLiteral("session_lock")});
}

TEST_F(HostMeetingTest, TheHostsQuitWaitsForTheLockAndEndsWithinItsTime) {
  int posted = 0;
  host::AppWindowChannel::Hooks hooks;
  // Counts the quits instead of ending the test process.
  hooks.postQuit = [&posted] { ++posted; };
  host::AppWindowChannel* channel = host::registerAppWindowChannel(pair.host(), &owner, hooks, *timers);
  QTemporaryDir dir;
  auto prefs = std::make_shared<PreferencesStore>(dir.path());
  // Writes still running for 3 seconds: the application stops waiting after 1.6.
  auto service = std::make_shared<WindowsBackgroundService>(
      &pair.application(), prefs, timers, [this](qint64) -> QCoro::Task<bool> {
        // The outer lambda is no coroutine; it just starts this one and hands back its task. The
        // factory is taken by reference, which holds because the fixture owns it for longer than
        // the 3000 ms the writes take.
        return [](TimerFactory& t) -> QCoro::Task<bool> {
          co_await delay(t, 3000);
          co_return true;
        }(*timers);
      });
  bool unlocked = true;
  int locks = 0;
  WindowsBackgroundService::Callbacks callbacks;
  callbacks.vaultUnlocked = [&unlocked] { return unlocked; };
  // Turning unlocked off here is what keeps the second quit further down from locking again, so
  // locks stays at 1 to the end.
  callbacks.lock = [&] {
    ++locks;
    unlocked = false;
  };
  test::await(service->start(callbacks));

  channel->beginQuit("session end");
  test::drain();
  // The clock has not moved yet: locking comes before the wait for the writes, not after it.
  EXPECT_EQ(locks, 1);
  clock.advance(WindowsBackgroundService::kFlushWaitMs);
  test::drain();
  EXPECT_EQ(posted, 1);  // answered, well before the host's 2.5 seconds ran out
  EXPECT_FALSE(channel->quitPreparePending());
  // Runs past the host's own limit as well. Its timeout must not post a second quit after the
  // application has already answered.
  clock.advance(host::AppWindowChannel::kPrepareQuitMs);
  test::drain();
  EXPECT_EQ(posted, 1);

  // The tray's quit: lock (nothing left to lock), wait, then "quit".
  auto quitting = service->quit();
  test::drain();
  clock.advance(WindowsBackgroundService::kFlushWaitMs);
  test::await(std::move(quitting));
  EXPECT_TRUE(channel->quitRequested());
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(locks, 1);
  // The second quit gave up its wait after 1.6 of the writes' 3 seconds. Moving on by 5 seconds
  // lets that delay finish, so no coroutine is left suspended when the fixture goes away.
  clock.advance(5000);
  test::drain();
}

TEST_F(HostMeetingTest, TheHostShowsTheCodesSubmenuAndEveryEntry) {
  const TrayMenuStrings strings = TrayMenuStrings::fromL10n(englishAppLocalizations());
  struct Case {
    const char* name;
    std::vector<TrayOtpEntry> entries;
    QStringList submenu;
  };
  // A title is set apart from the menu's own direction, as user text is wherever it is shown.
  const auto apart = [](const char* title) { return QChar(0x2068) + QString::fromUtf8(title) + QChar(0x2069); };
  const Case cases[] = {
      {"codes", {{"a", "Alpha", ""}, {"b", "Beta", ""}}, {apart("Alpha"), apart("Beta")}},
      {"no codes", {}, {"No accounts with 2FA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is built by the application, turned into channel values and parsed by the host
    // into a real menu, so a key that the two ends name differently shows up as a missing or wrong
    // entry.
    const TrayMenuModel model =
        WindowsTrayService::buildMenuModel(c.entries, false, false, true, true, {}, strings, true);
    QMenu menu;
    host::parseTrayMenu(&menu, model.toChannel().toList());
    const QList<QAction*> actions = menu.actions();
    ASSERT_FALSE(actions.isEmpty());
    // The codes submenu has to be the first entry, and it exists even without accounts, when it
    // holds one line saying so. That line is the application's own text and carries no direction
    // marks.
    QMenu* codes = actions.front()->menu();
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(actions.front()->text(), QStringLiteral("2FA codes"));
    QStringList labels;
    for (QAction* a : codes->actions()) labels << a->text();
    EXPECT_EQ(labels, c.submenu);
    QStringList top;
    for (QAction* a : actions) {
      // Separators are left out, so the list below fixes the order of the entries but not their
      // grouping.
      if (!a->isSeparator()) top << a->text();
    }
    EXPECT_EQ(top, (QStringList{"2FA codes", "Open Kestravin", "Open 2FA codes with Ctrl+Shift+2", "Lock vault",
                                "Quit Kestravin"}));
  }
}

}  // namespace
}  // namespace kv
