/*
 * Exercises the tray feature from both of its ends. Fake icon and hot key backends stand in for
 * the desktop, while a recorder plays the application on the other side of a messenger pair. A
 * click or hot key makes the tray ask the application for a menu; the answer is parsed into a
 * QMenu, handed to the icon, and the chosen entry's id travels back as a call. Answers arrive
 * asynchronously, so the tests wait for a call count or for the tray to be idle before they look
 * at results. Label cutting, menu parsing and the toast are also tested on their own, the toast
 * against a clock moved by hand.
 */
#include "host/core/desktop_tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include "host/platform/global_hotkeys.h"
#include "host/platform/tray_icon.h"
#include "host/platform/tray_toast.h"
#include "platform/async/testing/test_clock.h"
#include "platform/channel/binary_messenger.h"
#include "tests/host/support/channel_call.h"
#include "tests/host/support/program_logo.h"

namespace kv::host {
namespace {

using testing::callAndWait;
using testing::CallRecorder;

// Records what the tray asks of the icon and opens nothing on screen. Clicks, message clicks and
// the arrival of a panel are played by the tests, which call the inherited callbacks directly.
class FakeTrayIcon final : public TrayIconBackend {
 public:
  // The tooltip is stored even when there is no panel, but the icon only becomes visible with one.
  // The return value tells the tray which case it met.
  bool show(const QString& tip) override {
    tooltip = tip;
    visible = panelPresent;
    return visible;
  }
  void hide() override { visible = false; }
  void setContextMenu(QMenu* menu) override { contextMenu = menu; }
  bool showMessage(const QString& t, const QString& text) override {
    messages.emplace_back(t, text);
    return true;
  }
  // Counts instead of opening the menu, so a test can tell "shown once" from "never shown" without
  // a popup taking over the event loop.
  void popup(QMenu* menu) override {
    ++popups;
    popped = menu;
  }

  bool panelPresent = true;
  bool visible = false;
  QString tooltip;
  QMenu* contextMenu = nullptr;
  QMenu* popped = nullptr;
  int popups = 0;
  std::vector<std::pair<QString, QString>> messages;
};

// Keeps one held flag for all ids, which is enough for the single hot key these tests grab.
class FakeHotkeys final : public HotkeyBackend {
 public:
  Outcome grab(int id, uint32_t modifiers, uint32_t key) override {
    // Recorded before the refusal, so the list counts attempts and not successes.
    grabs.push_back({id, modifiers, key});
    if (refuse) return {Outcome::Kind::InUse, 10};
    held = true;
    return {Outcome::Kind::Registered, 0};
  }
  void release(int) override { held = false; }

  struct Grab {
    int id;
    uint32_t modifiers;
    uint32_t key;
  };
  bool refuse = false;
  bool held = false;
  std::vector<Grab> grabs;
};

// A node without children, the smallest thing that can become a clickable entry.
ChannelMap leaf(int64_t id, const char* label) { return ChannelMap{{"id", id}, {"label", label}}; }

// Flattens one level of a menu for comparison, with "-" for a separator; submenus appear by title
// only.
QStringList texts(const QMenu* menu) {
  QStringList out;
  for (const QAction* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return out;
}

// The notification area shows the program's logo, on a desktop without an icon theme too and before any window
// of the program has an icon.
TEST(QtTrayIconTest, TheIconIsTheProgramsLogo) {
  // Clearing the application-wide icon makes sure the logo comes from the tray's own code and not
  // from a window icon set earlier.
  QApplication::setWindowIcon(QIcon());
  QtTrayIcon tray;
  EXPECT_FALSE(tray.icon().isNull());
  EXPECT_TRUE(testing::looksLikeLogo(tray.icon()));
}

// The limit is 60 UTF-16 units with the ellipsis included: 61 letters become 59 plus the ellipsis,
// while exactly 60 stay whole. Ampersands are doubled because Qt reads a single one in an action's
// text as a shortcut marker.
TEST(MenuLabelTextTest, CutsDoublesAmpersandsAndFlattensLines) {
  const struct {
    QString label;
    QString shown;
  } cases[] = {
      {QString(61, QLatin1Char('a')), QString(59, QLatin1Char('a')) + QChar(0x2026)},
      {QString(60, QLatin1Char('a')), QString(60, QLatin1Char('a'))},
      {QStringLiteral("Tom & Jerry"), QStringLiteral("Tom && Jerry")},
      {QStringLiteral("one\ntwo\tthree\rfour"), QStringLiteral("one two three four")},
      // A cut never leaves half of a surrogate pair.
      {QString(58, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x94\x91") + QStringLiteral("bb"),
       QString(58, QLatin1Char('a')) + QChar(0x2026)},
  };
  // In the surrogate case the label has 58 + 2 + 2 = 62 units. Keeping 59 would split the pair
  // that sits at positions 58 and 59, so the cut moves back to 58 and the result is 59 units long.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.toStdString());
    EXPECT_EQ(menuLabelText(c.label), c.shown);
  }
}

// Valid ids run from 1 to 61439. A node that fails the rule is left out silently and the rest of
// the menu is unaffected, so the count returned is the only sign of it.
TEST(ParseTrayMenuTest, OnlyLeavesWithAnIdInRangeBecomeEntries) {
  const struct {
    const char* name;
    ChannelValue node;
    bool shown;
  } cases[] = {
      {"id 0", leaf(0, "x"), false},
      {"id 1", leaf(1, "x"), true},
      {"id 61439", leaf(61439, "x"), true},
      {"id 61440", leaf(61440, "x"), false},
      {"64-bit id", ChannelMap{{"id", static_cast<long long>(7)}, {"label", "x"}}, true},
      {"id as text", ChannelMap{{"id", "5"}, {"label", "x"}}, false},
      {"neither id nor children", ChannelMap{{"label", "x"}}, false},
      {"not a map", ChannelValue(5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QMenu menu;
    EXPECT_EQ(parseTrayMenu(&menu, ChannelList{c.node}), c.shown ? 1 : 0);
    EXPECT_EQ(menu.actions().size(), c.shown ? 1 : 0);
  }
}

TEST(ParseTrayMenuTest, SubmenusShowWhateverTheirIdAndStopAtTheThirdLevel) {
  // The codes submenu carries id 0: the id rule applies to leaves only.
  // A node with children at the third level (depth 2) is a plain entry with its own id.
  const ChannelList third{ChannelMap{{"id", 30}, {"label", "level3"}, {"children", ChannelList{leaf(40, "level4")}}},
                          ChannelMap{{"label", "no id"}, {"children", ChannelList{leaf(41, "x")}}}};
  const ChannelList second{leaf(20, "inner"), ChannelMap{{"id", 21}, {"label", "level2"}, {"children", third}}};
  const ChannelList nodes{
      ChannelMap{{"id", 0}, {"label", "Codes"}, {"children", second}},
      ChannelMap{{"separator", true}, {"label", "ignored"}, {"id", 9}},
      ChannelMap{{"label", "Empty"}, {"children", ChannelList{}}},
      ChannelMap{{"id", 3}, {"label", "Hot key"}, {"checked", true}, {"enabled", false}},
  };
  QMenu menu;
  // The result counts entries of the top level only: the two submenus, the separator and the plain
  // entry. The nested ones are not added, and the separator's label and id have no effect.
  EXPECT_EQ(parseTrayMenu(&menu, nodes), 4);
  EXPECT_EQ(texts(&menu), (QStringList{"Codes", "-", "Empty", "Hot key"}));

  QMenu* codes = menu.actions().at(0)->menu();
  ASSERT_NE(codes, nullptr);
  ASSERT_EQ(codes->actions().size(), 2);
  QMenu* level2 = codes->actions().at(1)->menu();
  ASSERT_NE(level2, nullptr);
  // At the third level "children" is ignored: the node is a plain entry when its id is valid, else nothing.
  ASSERT_EQ(level2->actions().size(), 1);
  EXPECT_EQ(level2->actions().at(0)->menu(), nullptr);
  EXPECT_EQ(level2->actions().at(0)->text(), QStringLiteral("level3"));
  // The id travels with the action as a dynamic property, which ties a chosen entry back to the
  // number the application gave it.
  EXPECT_EQ(level2->actions().at(0)->property("trayItemId").toInt(), 30);

  const QAction* hotkey = menu.actions().at(3);
  EXPECT_TRUE(hotkey->isChecked());
  EXPECT_FALSE(hotkey->isEnabled());
  EXPECT_NE(menu.actions().at(2)->menu(), nullptr);  // an empty submenu still counts
}

// Joins a real DesktopTray to the fakes below it and to a recorder at the application's end of the
// same channel.
class DesktopTrayTest : public ::testing::Test {
 protected:
  DesktopTrayTest() {
    auto fake = std::make_unique<FakeTrayIcon>();
    // The raw pointer is taken before ownership moves into the tray; it stays valid only as long
    // as the tray does.
    icon = fake.get();
    WindowHooks hooks;
    hooks.window = &window;
    hooks.showMainWindow = [this] { ++shown; };
    tray = std::make_unique<DesktopTray>(pair.host(), nullptr, hooks, std::move(fake), &hotkeys, timers);
    // The default answer to a menu request. Members are initialised before the constructor body
    // runs, so the recorder is already listening here.
    recorder.answer = MethodResponse::success(ChannelList{leaf(1, "Open Kestravin"), leaf(6, "Quit")});
  }

  // Showing the icon makes the tray fetch a menu. Waiting for that to finish leaves exactly one
  // recorded call, which is why later tests wait for a second call after a click.
  void showIcon() {
    ASSERT_EQ(callAndWait(app, "setIconVisible", ChannelMap{{"visible", true}, {"tooltip", "Kestravin"}}),
              MethodResponse::success(true));
    waitForIdle();
  }
  // Counts calls of every method since the start of the test, not just the new ones.
  void waitForCalls(size_t count) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.calls.size() >= count; }, 5000));
  }
  void waitForIdle() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray->menuRequestPending(); }, 5000));
  }
  size_t callsNamed(const char* method) const {
    return std::count_if(recorder.calls.begin(), recorder.calls.end(),
                         [&](const MethodCall& c) { return c.method == QLatin1String(method); });
  }

  // The order of these members matters. They are destroyed from the bottom up, so the tray goes
  // before the hot keys, timers, window and messenger pair it was given, and the recorder goes
  // before the channel it listens on.
  MessengerPair pair;
  QWidget window;
  kv::testing::TestClock clock;
  kv::testing::TestTimerFactory timers{clock};
  FakeHotkeys hotkeys;
  FakeTrayIcon* icon = nullptr;
  int shown = 0;
  std::unique_ptr<DesktopTray> tray;
  MethodChannel app{QString::fromLatin1(DesktopTray::kChannelName), pair.application()};
  CallRecorder recorder{app};
};

// The panel can open the context menu by itself, so the menu must be filled as soon as the icon
// shows, without a click and without a popup from the tray.
TEST_F(DesktopTrayTest, ShowingTheIconPreparesTheMenuThePanelShows) {
  showIcon();
  EXPECT_TRUE(icon->visible);
  EXPECT_EQ(icon->tooltip, QStringLiteral("Kestravin"));
  ASSERT_EQ(icon->contextMenu, tray->menu());
  ASSERT_EQ(callsNamed("buildMenu"), 1u);
  EXPECT_EQ(recorder.calls[0].arguments, ChannelValue(ChannelMap{{"source", "tray"}}));
  EXPECT_EQ(texts(tray->menu()), (QStringList{"Open Kestravin", "Quit"}));
  EXPECT_EQ(icon->popups, 0);

  EXPECT_EQ(callAndWait(app, "setIconVisible", ChannelMap{{"visible", false}}), MethodResponse::success(true));
  EXPECT_FALSE(icon->visible);
  EXPECT_FALSE(tray->iconShown());
}

TEST_F(DesktopTrayTest, WithoutANotificationAreaTheIconAnswersFalse) {
  icon->panelPresent = false;
  EXPECT_EQ(callAndWait(app, "setIconVisible", ChannelMap{{"visible", true}}), MethodResponse::success(false));
  EXPECT_EQ(callAndWait(app, "showNotice", ChannelMap{{"title", "t"}, {"text", "x"}}),
            MethodResponse::success(false));
  EXPECT_EQ(callsNamed("buildMenu"), 0u);
}

// A panel that starts after the program takes the icon it asked for, with its menu ready; one asked away stays away.
TEST_F(DesktopTrayTest, ANotificationAreaThatAppearsLaterShowsTheWantedIcon) {
  icon->panelPresent = false;
  EXPECT_EQ(callAndWait(app, "setIconVisible", ChannelMap{{"visible", true}, {"tooltip", "Vault"}}),
            MethodResponse::success(false));
  // The request above was answered false, yet the tray keeps the wish and its tooltip. Once the
  // panel reports itself, the icon appears without the application asking again.
  icon->panelPresent = true;
  ASSERT_TRUE(icon->onAreaAppeared);
  icon->onAreaAppeared();
  waitForIdle();
  EXPECT_TRUE(icon->visible);
  EXPECT_TRUE(tray->iconShown());
  EXPECT_EQ(icon->tooltip, QStringLiteral("Vault"));
  EXPECT_EQ(callsNamed("buildMenu"), 1u);
  EXPECT_EQ(texts(tray->menu()), (QStringList{"Open Kestravin", "Quit"}));

  EXPECT_EQ(callAndWait(app, "setIconVisible", ChannelMap{{"visible", false}}), MethodResponse::success(true));
  icon->onAreaAppeared();
  EXPECT_FALSE(icon->visible);
  EXPECT_EQ(callsNamed("buildMenu"), 1u);
}

TEST_F(DesktopTrayTest, ClickOpensAFreshMenuAndReportsTheChoice) {
  showIcon();
  // Holding the answer keeps the first request open, which is the state in which a second click
  // must be ignored.
  recorder.holdAnswers = true;
  icon->onClicked(TrayIconBackend::Click::Primary);
  icon->onClicked(TrayIconBackend::Click::Primary);  // no second request while one is out
  waitForCalls(2);
  // Runs the event loop once more so that a wrongly sent extra request would be counted. The
  // expected two are the one from showIcon and the one from the first click.
  QTest::qWait(0);
  EXPECT_EQ(callsNamed("buildMenu"), 2u);
  ASSERT_EQ(recorder.held.size(), 1u);
  recorder.held[0].success(ChannelList{leaf(5, "Lock"), leaf(100, "GitHub")});
  recorder.held.clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return icon->popups == 1; }, 5000));
  EXPECT_EQ(icon->popped, tray->menu());
  EXPECT_EQ(texts(tray->menu()), (QStringList{"Lock", "GitHub"}));

  recorder.holdAnswers = false;
  // The second entry is "GitHub" with id 100, and that number is what the application must
  // receive.
  tray->menu()->actions().at(1)->trigger();
  waitForCalls(3);
  EXPECT_EQ(recorder.calls.back(), (MethodCall{"onMenuItemClick", ChannelValue(100)}));
}

// The last answer is a proper list, but its only leaf has id 0 and is dropped, so the menu ends up
// with no entries and is not opened.
TEST_F(DesktopTrayTest, AnswersThatAreNotAMenuShowNothingAndLeaveTheTrayReady) {
  showIcon();
  const MethodResponse answers[] = {MethodResponse::success(ChannelMap{}), MethodResponse::success({}),
                                    MethodResponse::failure("BOOM", "x"), MethodResponse::notImplemented(),
                                    MethodResponse::success(ChannelList{leaf(0, "no id")})};
  for (const MethodResponse& answer : answers) {
    recorder.answer = answer;
    const size_t before = recorder.calls.size();
    icon->onClicked(TrayIconBackend::Click::Primary);
    waitForCalls(before + 1);
    // A click is ignored while a request is out, so the tray must be idle again before the next
    // answer can be tried.
    waitForIdle();
  }
  EXPECT_EQ(icon->popups, 0);
}

// The menu may hold names from the unlocked vault. Locking therefore empties it at once, and an
// answer requested before the lock must not fill it again even when it arrives later.
TEST_F(DesktopTrayTest, LockDropsTheMenuOnItsWayAndClosesAnOpenOne) {
  showIcon();
  recorder.holdAnswers = true;
  icon->onClicked(TrayIconBackend::Click::Primary);
  waitForCalls(2);
  EXPECT_EQ(callAndWait(app, "onVaultLocked"), MethodResponse::success({}));
  EXPECT_TRUE(tray->menu()->isEmpty());  // the unlocked vault's entries are gone at once
  // At least one, because the request sent by the lock may already be held behind the click's. The
  // click's answer is the first in the list.
  ASSERT_GE(recorder.held.size(), 1u);
  recorder.held[0].success(ChannelList{leaf(100, "GitHub")});  // the answer from before the lock
  // Gives the outdated answer time to arrive; without the wait, the checks below could pass merely
  // because it was still on its way.
  QTest::qWait(20);
  EXPECT_EQ(icon->popups, 0);
  EXPECT_FALSE(texts(tray->menu()).contains("GitHub"));
  // The lock fetched the locked vault's menu.
  EXPECT_EQ(callsNamed("buildMenu"), 3u);
}

TEST_F(DesktopTrayTest, TrayHotKeyOpensTheCodeMenu) {
  EXPECT_EQ(callAndWait(app, "setHotkeyEnabled", ChannelMap{{"enabled", true}}), MethodResponse::success(true));
  ASSERT_EQ(hotkeys.grabs.size(), 1u);
  EXPECT_EQ(hotkeys.grabs[0].modifiers, hotkey_mod::kControl | hotkey_mod::kShift);
  EXPECT_EQ(hotkeys.grabs[0].key, uint32_t('2'));
  // Already held: true without another grab.
  EXPECT_EQ(callAndWait(app, "setHotkeyEnabled", ChannelMap{{"enabled", true}}), MethodResponse::success(true));
  EXPECT_EQ(hotkeys.grabs.size(), 1u);

  // The fake backend delivers no key presses, so the test calls the handler itself. The icon was
  // not shown here, which makes this the first menu request, and its source tells the application
  // which menu is wanted.
  tray->onHotkeyPressed();
  waitForCalls(1);
  EXPECT_EQ(recorder.calls[0], (MethodCall{"buildMenu", ChannelMap{{"source", "hotkey"}}}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return icon->popups == 1; }, 5000));

  EXPECT_EQ(callAndWait(app, "setHotkeyEnabled", ChannelMap{{"enabled", false}}),
            MethodResponse::success(true));
  EXPECT_FALSE(hotkeys.held);
}

TEST_F(DesktopTrayTest, TrayHotKeyTakenElsewhereAnswersFalse) {
  hotkeys.refuse = true;
  EXPECT_EQ(callAndWait(app, "setHotkeyEnabled", ChannelMap{{"enabled", true}}), MethodResponse::success(false));
  // A null backend is a permitted argument: turning the hot key on is then answered with false.
  DesktopTray noHotkeys(pair.host(), nullptr, {}, std::make_unique<FakeTrayIcon>(), nullptr, timers);
  EXPECT_EQ(callAndWait(app, "setHotkeyEnabled", ChannelMap{{"enabled", true}}), MethodResponse::success(false));
}

// A notice needs both a shown icon and some text. Longer ones are cut, not refused: a title of 70
// becomes 63 and a text of 300 becomes 255. Only the accepted notice reaches the icon, hence the
// single message.
TEST_F(DesktopTrayTest, NoticesNeedTheIconAndATextAndAreCut) {
  EXPECT_EQ(callAndWait(app, "showNotice", ChannelMap{{"title", "t"}, {"text", "hidden icon"}}),
            MethodResponse::success(false));
  showIcon();
  EXPECT_EQ(callAndWait(app, "showNotice", ChannelMap{{"title", "t"}, {"text", ""}}),
            MethodResponse::success(false));
  EXPECT_EQ(callAndWait(app, "showNotice",
                        ChannelMap{{"title", QString(70, QLatin1Char('t'))}, {"text", QString(300, QLatin1Char('x'))}}),
            MethodResponse::success(true));
  ASSERT_EQ(icon->messages.size(), 1u);
  EXPECT_EQ(icon->messages[0].first.size(), 63);
  EXPECT_EQ(icon->messages[0].second.size(), 255);

  // Clicking the notice and the application's own request end in the same hook, so the counter
  // rises by one for each.
  icon->onMessageClicked();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(callAndWait(app, "showMainWindow"), MethodResponse::success(true));
  EXPECT_EQ(shown, 2);
}

// A report does two things: it calls the application and it keeps the record. An application that
// was not ready for the call can still fetch the record later; fetching clears it, so the next
// request gets null.
TEST_F(DesktopTrayTest, ConflictRecordIsKeptUntilFetchedOnce) {
  EXPECT_EQ(callAndWait(app, "takeQuickAccessConflict"), MethodResponse::success({}));
  tray->reportQuickAccessConflict({"ctrl", "alt"}, "k", "in_use");
  waitForCalls(1);
  EXPECT_EQ(recorder.calls[0].method, QStringLiteral("onQuickAccessConflict"));
  const ChannelValue record(ChannelMap{{"modifiers", ChannelList{"ctrl", "alt"}}, {"key", "k"}, {"error", "in_use"}});
  EXPECT_EQ(callAndWait(app, "takeQuickAccessConflict"), MethodResponse::success(record));
  EXPECT_EQ(callAndWait(app, "takeQuickAccessConflict"), MethodResponse::success({}));
}

// Arguments of the wrong type count as absent and do not raise an error. The number 1 is not taken
// as true, so the icon is hidden, which succeeds. Only a method the tray doesn't know is answered
// as not implemented.
TEST_F(DesktopTrayTest, MalformedArgumentsTakeTheDefaults) {
  const struct {
    const char* method;
    ChannelValue arguments;
    MethodResponse answer;
  } cases[] = {
      {"setIconVisible", ChannelValue("yes"), MethodResponse::success(true)},  // visible false: removed
      {"setIconVisible", ChannelMap{{"visible", 1}}, MethodResponse::success(true)},
      {"setHotkeyEnabled", ChannelList{}, MethodResponse::success(true)},  // disable
      {"showNotice", ChannelMap{{"text", 5}}, MethodResponse::success(false)},
      {"showToast", ChannelValue(), MethodResponse::success(true)},
      {"openMenu", ChannelValue(), MethodResponse::notImplemented()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(callAndWait(app, c.method, c.arguments), c.answer);
  }
  EXPECT_FALSE(icon->visible);
}

// Brings up everything the tray can hold at once, an icon, a hot key, a toast and an open menu
// request, so that one shutdown has to undo all of it.
TEST_F(DesktopTrayTest, ShutdownRemovesEverythingAndDropsLateAnswers) {
  showIcon();
  EXPECT_EQ(callAndWait(app, "setHotkeyEnabled", ChannelMap{{"enabled", true}}), MethodResponse::success(true));
  EXPECT_EQ(callAndWait(app, "showToast", ChannelMap{{"text", "Code copied"}}), MethodResponse::success(true));
  recorder.holdAnswers = true;
  icon->onClicked(TrayIconBackend::Click::Primary);
  waitForCalls(2);
  tray->shutdown();
  EXPECT_FALSE(icon->visible);
  EXPECT_FALSE(hotkeys.held);
  EXPECT_EQ(tray->toast().window(), nullptr);
  // This answers the request that was open when the tray shut down; it must not open a menu any
  // more.
  recorder.held.back().success(ChannelList{leaf(1, "Open")});
  QTest::qWait(20);
  EXPECT_EQ(icon->popups, 0);
  // After shutdown the channel has no handler, so the application gets "not implemented" instead
  // of a call that hangs.
  EXPECT_TRUE(callAndWait(app, "showToast", ChannelMap{{"text", "x"}}).isNotImplemented());
}

// A toast stays for 2200. The second one starts at 2000, so the first one's time would end 200
// later; surviving another 2199 shows that the old timer no longer counts, and one more step
// closes the window.
TEST(TrayToastTest, ANewToastReplacesTheOldAndEachStaysItsFullTime) {
  kv::testing::TestClock clock;
  kv::testing::TestTimerFactory timers(clock);
  TrayToast toast(timers);
  toast.show(QStringLiteral("first"));
  ASSERT_NE(toast.window(), nullptr);
  clock.advance(2000);
  toast.show(QStringLiteral("second"));
  ASSERT_NE(toast.window(), nullptr);
  EXPECT_EQ(toast.window()->text(), QStringLiteral("second"));
  EXPECT_FALSE(toast.window()->testAttribute(Qt::WA_WState_Hidden) && !toast.window()->isVisible());
  clock.advance(2199);
  EXPECT_NE(toast.window(), nullptr);
  clock.advance(1);
  EXPECT_EQ(toast.window(), nullptr);

  toast.show(QStringLiteral("third"));
  toast.show(QString());  // an empty text only closes
  EXPECT_EQ(toast.window(), nullptr);
}

// The window adds 40 to the text's width and 24 to its height. It keeps 16 from the right and
// bottom edges: the area ends at 1920 + 1280 = 3200, so x is 3200 - 140 - 16 = 3044, and y is 984
// - 41 - 16 = 927. The area begins at x 1920, which shows that its origin is included.
TEST(TrayToastTest, SitsAboveTheWorkAreasBottomRightCorner) {
  const QSize size = TrayToastWindow::sizeFor(QSize(100, 17));
  EXPECT_EQ(size, QSize(140, 41));
  EXPECT_EQ(TrayToastWindow::placeIn(QRect(1920, 0, 1280, 984), size), QRect(3044, 927, 140, 41));
  const TrayToastWindow window(QStringLiteral("x"));
  // The flags keep the toast from taking the focus from the window the user types in, and let
  // mouse clicks pass through it.
  EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
}

}  // namespace
}  // namespace kv::host
