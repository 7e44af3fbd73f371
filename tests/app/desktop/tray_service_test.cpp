/*
 * Runs the tray service against two fake host channels, one for the tray and one for the
 * clipboard, with a vault made of plain fixture fields. A test fills the items, the gate and the
 * host's answers, starts the service, then builds menus and clicks ids as the host would. Building
 * a menu loads the entries through the fixture's callbacks and ties positions to item ids; a click
 * on a code relies on that link. The vault can be locked at any step, and the recorded host calls
 * show what reached the user.
 */
#include "app/services/desktop/tray_service.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/l10n/app_localizations.h"
#include "app/models/totp.h"
#include "app/services/desktop/clipboard_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/storage/preferences_store.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::FakeHostChannel;

// Used for the item payloads and for the expected code alike, so a copied code can be compared
// with one computed in the test.
const QString kSeed = QStringLiteral("JBFHX9CSUMMI2IFV");

// A missing seed or user name leaves its key out of the payload instead of storing an empty text.
// An item without the seed gives no menu entry.
TrayVaultItem item(const QString& id, const QString& title, const QString& user = {}, bool seed = true) {
  Json payload = Json::object();
  if (seed) payload["field_totp_seed"] = toUtf8(kSeed);
  if (!user.isEmpty()) payload["username"] = toUtf8(user);
  return TrayVaultItem{id, title, payload};
}

// Every leaf the host would show has an id in its command range; submenus are read by their children.
void expectHostShowsEveryLeaf(const std::vector<TrayMenuNode>& nodes) {
  for (const TrayMenuNode& node : nodes) {
    if (node.separator) continue;
    if (node.children) {
      // A submenu that exists but holds nothing fails, since the user could open it and find no
      // entry.
      EXPECT_FALSE(node.children->empty()) << node.label.toStdString();
      expectHostShowsEveryLeaf(*node.children);
      continue;
    }
    EXPECT_GE(node.id, 1) << node.label.toStdString();
    EXPECT_LE(node.id, WindowsTrayService::kHostLastId) << node.label.toStdString();
  }
}

// Reads the top level alone: a submenu counts by its own id. Writing -1 for separators lets one
// list check both the entries and the places of the lines between them.
std::vector<qint64> ids(const std::vector<TrayMenuNode>& nodes) {
  std::vector<qint64> out;
  for (const TrayMenuNode& n : nodes) out.push_back(n.separator ? -1 : n.id);
  return out;
}

class TrayServiceTest : public ::testing::Test {
 protected:
  // These are the answers of a host that accepts everything and has no shortcut conflict. A test
  // that needs another answer during the start must replace it before startService.
  void SetUp() override {
    host.answer("setIconVisible", true);
    host.answer("setHotkeyEnabled", true);
    host.answer("showMainWindow", true);
    host.answer("showToast", true);
    host.answer("onVaultLocked", ChannelValue());
    host.answer("takeQuickAccessConflict", ChannelValue());
    clipboardHost.answer("copySensitive", true);
    clipboardHost.answer("clear", true);
  }

  // Kept out of SetUp so that a test can prepare items, gate and answers first. The callbacks read
  // the fixture's fields when called, so later changes to them take effect without a restart.
  void startService() {
    WindowsTrayService::Dependencies deps;
    deps.clock = clock;
    deps.preferences = prefs;
    deps.keyPresent = [this] { return keyPresent; };
    deps.addLockListener = [this](std::function<void()> listener) { lockListeners.push_back(std::move(listener)); };
    service = std::make_shared<WindowsTrayService>(&pair.application(), deps);
    DesktopTrayHost trayHost;
    trayHost.vaultOpen = [this] { return open; };
    trayHost.items = [this]() -> QCoro::Task<std::vector<TrayVaultItem>> {
      // Counted when the service asks, before the gate, so a load that is still waiting is already
      // included.
      ++reads;
      // Items and gate are copied into the coroutine, so a load returns the items as they were
      // when it began, even if the vault is locked while it waits. Without a gate it returns at
      // once.
      return [](std::vector<TrayVaultItem> items, std::shared_ptr<Completion> gate) -> QCoro::Task<std::vector<TrayVaultItem>> {
        if (gate) co_await *gate;
        co_return items;
      }(items, readGate);
    };
    trayHost.itemPayload = [this](QString id) -> QCoro::Task<std::optional<Json>> {
      std::optional<Json> payload;
      // The lookup runs before the coroutine starts. An unknown id gives nullopt, and of two items
      // with the same id the later one wins.
      for (const TrayVaultItem& i : items) {
        if (i.id == id) payload = i.payload;
      }
      return [](std::optional<Json> p) -> QCoro::Task<std::optional<Json>> { co_return p; }(payload);
    };
    trayHost.clipboard = clipboard;
    trayHost.locale = [] { return QStringLiteral("en"); };
    trayHost.lock = [this] { ++locks; };
    test::await(service->start(trayHost));
  }

  void lock() {
    // Both flags change before the listeners run, so a listener that asks for the vault's state
    // already sees it locked.
    open = false;
    keyPresent = false;
    for (auto& listener : lockListeners) listener();
  }

  // Toasts go out without waiting for the host: let them arrive first.
  std::vector<QString> toasts() const {
    test::drain();
    std::vector<QString> out;
    for (const MethodCall& c : host.callsOf("showToast")) out.push_back(c.arguments["text"].toString());
    return out;
  }

  std::shared_ptr<kv::testing::TestClock> clock = std::make_shared<kv::testing::TestClock>();
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(*clock);
  // Declared before the preferences, which need its path. Each test gets a new directory and so
  // starts with no stored choices.
  QTemporaryDir dir;
  std::shared_ptr<PreferencesStore> prefs = std::make_shared<PreferencesStore>(dir.path());
  MessengerPair pair;
  FakeHostChannel host{pair.host(), WindowsTrayService::kChannelName};
  FakeHostChannel clipboardHost{pair.host(), ClipboardService::kChannelName};
  std::shared_ptr<ClipboardService> clipboard = std::make_shared<ClipboardService>(&pair.application(), timers);
  std::vector<TrayVaultItem> items;
  std::shared_ptr<Completion> readGate;
  std::vector<std::function<void()>> lockListeners;
  std::shared_ptr<WindowsTrayService> service;
  bool open = true;
  bool keyPresent = true;
  int reads = 0;
  int locks = 0;
};

TEST_F(TrayServiceTest, TheMenuShapesByVaultStateAndSource) {
  const TrayMenuStrings strings = TrayMenuStrings::fromL10n(englishAppLocalizations());
  const std::vector<TrayOtpEntry> two{{"a", "Alpha", ""}, {"b", "Beta", ""}};
  struct Case {
    const char* name;
    std::vector<TrayOtpEntry> entries;
    bool open;
    bool fromHotkey;
    std::vector<qint64> topIds;  // -1 marks a separator
  };
  // An open vault starts with the code submenu (0). A locked one puts 4 in its place and drops 5,
  // even though entries are passed in. From the hot key the menu is reduced to the codes, numbered
  // from 100, or to the locked entry.
  const Case cases[] = {
      {"open, from the icon", two, true, false, {0, -1, 1, 3, -1, 5, 6}},
      {"open, no codes", {}, true, false, {0, -1, 1, 3, -1, 5, 6}},
      {"locked, from the icon", two, false, false, {4, -1, 1, 3, -1, 6}},
      {"open, from the hot key", two, true, true, {100, 101}},
      {"locked, from the hot key", two, false, true, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayMenuModel model =
        WindowsTrayService::buildMenuModel(c.entries, true, c.fromHotkey, true, true, {}, strings, c.open);
    EXPECT_EQ(ids(model.nodes), c.topIds);
    expectHostShowsEveryLeaf(model.nodes);
  }
  const TrayMenuModel empty = WindowsTrayService::buildMenuModel({}, false, false, true, true, {}, strings, true);
  // Must stop the test on failure, as the next line reads the submenu without checking it.
  ASSERT_TRUE(empty.nodes.front().children);
  const TrayMenuNode& noCodes = empty.nodes.front().children->front();
  EXPECT_EQ(noCodes.label, QStringLiteral("No accounts with 2FA"));
  EXPECT_FALSE(noCodes.enabled);
  EXPECT_TRUE(empty.codeIds.empty());
}

TEST_F(TrayServiceTest, ElevenCodesShowTenAndShowAll) {
  // Two-digit numbers, "Item 00" to "Item 10", keep the text order equal to the order of creation;
  // without the zero, "Item 10" would sort before "Item 2".
  for (int i = 0; i < 11; ++i) items.push_back(item(QStringLiteral("id%1").arg(i), QStringLiteral("Item %1").arg(i, 2, 10, QChar(u'0'))));
  startService();
  const MethodResponse menu = host.call("buildMenu", ChannelMap{{"source", "tray"}});
  const ChannelList& children = menu.value().toList().front()["children"].toList();
  // Ten codes, a separator and the entry that shows all. The tenth code has id 100 + 9 = 109, and
  // the eleventh item has none.
  ASSERT_EQ(children.size(), 12u);
  EXPECT_EQ(children[9]["id"].toInt64(), 109);
  EXPECT_EQ(children[10]["separator"], ChannelValue(true));
  EXPECT_EQ(children[11]["label"], ChannelValue("Show all…"));
  host.call("onMenuItemClick", ChannelValue(static_cast<int32_t>(WindowsTrayService::kShowAllId)));
  EXPECT_EQ(host.callsOf("showMainWindow").size(), 1u);
}

TEST_F(TrayServiceTest, LabelsTellEqualTitlesApartByUserName) {
  // Titles count as equal after trimming and without regard to case, so " Bank" and "bank" both
  // get their user name. "Solo" stands alone and goes without, "mail" has no user name to add, and
  // a blank title becomes a dash.
  const std::vector<TrayOtpEntry> entries{{"1", " Bank", "a"}, {"2", "bank", "b"},      {"3", "Mail", "x"},
                                          {"4", "mail", ""},   {"5", "   ", ""},       {"6", "Solo", "s"},
                                          {"7", "\u202EEvil", "\u202Bu"}, {"8", "\u202EEVIL", "v"}};
  // Each user text shows its direction controls as marks and is set apart, alone or beside another.
  EXPECT_EQ(WindowsTrayService::entryLabels(entries),
            (QStringList{"\u2068Bank\u2069 (\u2068a\u2069)", "\u2068bank\u2069 (\u2068b\u2069)",
                         "\u2068Mail\u2069 (\u2068x\u2069)", "\u2068mail\u2069", "\u2014", "\u2068Solo\u2069",
                         "\u2068\uFFFDEvil\u2069 (\u2068\uFFFDu\u2069)", "\u2068\uFFFDEVIL\u2069 (\u2068v\u2069)"}));
}

TEST_F(TrayServiceTest, ACopiedCodeMovesItsItemToTheTop) {
  items = {item("a", "Alpha"), item("b", "Beta"), item("c", "Gamma")};
  startService();
  // The click carries nothing but a number, so a menu has to be built first: 102 is 100 + 2, the
  // third item.
  test::await(service->buildMenu(true));
  test::await(service->onMenuItemClick(102));  // Gamma
  ASSERT_EQ(clipboardHost.callsOf("copySensitive").size(), 1u);
  const QString code = clipboardHost.callsOf("copySensitive").front().arguments["text"].toString();
  // The clock has not moved since the click, so the same time rule gives the same code here.
  EXPECT_EQ(code, TotpService::generateCode(kSeed, u"SHA1", 6, 30,
                                            WindowsTrayService::codeTimestampMs(kSeed, clock->nowMs())));
  EXPECT_EQ(toasts(), std::vector<QString>{QStringLiteral("Code copied (60 s)")});
  const TrayMenuModel next = test::await(service->buildMenu(true));
  EXPECT_EQ(next.nodes.front().label, QStringLiteral("\u2068Gamma\u2069"));
  // Ids follow the position and not the item: 100 was Alpha in the first menu and is Gamma now. An
  // id is therefore good for the menu it came from.
  EXPECT_EQ(next.codeIds.at(100), QStringLiteral("c"));
}

TEST_F(TrayServiceTest, ACodeCloseToItsEndIsTheNextOne) {
  struct Case {
    qint64 secondsIntoPeriod;
    qint64 shiftMs;
  };
  const qint64 periodStart = 1'700'000'010'000;  // a multiple of 30 seconds
  // With 3 or 4 seconds left the time moves to the exact start of the next period, such as 27 s +
  // 3000 ms = 30 s. With 5 seconds left it stays.
  for (const Case& c : {Case{27, 3000}, Case{26, 4000}, Case{25, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.secondsIntoPeriod);
    const qint64 now = periodStart + c.secondsIntoPeriod * 1000;
    EXPECT_EQ(WindowsTrayService::codeTimestampMs(kSeed, now), now + c.shiftMs);
  }
  const QString sixty = QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=60");
  // 57 seconds in: near the end of a 30-second period, early in a 60-second one.
  EXPECT_EQ(WindowsTrayService::codeTimestampMs(kSeed, periodStart + 57'000), periodStart + 60'000);
  // The start is a multiple of 30 seconds but not of 60: it lies halfway through a 60-second
  // period. So 57 seconds later is 27 seconds into the next one, with 33 left, and the time stays.
  EXPECT_EQ(WindowsTrayService::codeTimestampMs(sixty, periodStart + 57'000), periodStart + 57'000);
}

TEST_F(TrayServiceTest, ALockDuringTheEntryLoadShowsTheLockedMenu) {
  items = {item("a", "Alpha")};
  readGate = std::make_shared<Completion>();
  startService();
  auto building = service->buildMenu(false);
  // Brings the build as far as the gate, so that the lock falls between the start of the load and
  // its end.
  test::drain();
  lock();
  // The load still delivers its copy of the item, so the empty code list below shows that the
  // vault's state is looked at again after the wait.
  readGate->complete();
  const TrayMenuModel model = test::await(std::move(building));
  test::drain();
  EXPECT_EQ(model.nodes.front().id, WindowsTrayService::kVaultLockedId);
  EXPECT_TRUE(model.codeIds.empty());
  EXPECT_EQ(host.callsOf("onVaultLocked").size(), 1u);
}

TEST_F(TrayServiceTest, ACodeClickAfterALockDoesNothing) {
  items = {item("a", "Alpha")};
  startService();
  // Makes 100 a valid code before the lock; otherwise the click would do nothing for lack of a
  // menu.
  test::await(service->buildMenu(true));
  lock();
  test::await(service->onMenuItemClick(100));
  EXPECT_TRUE(clipboardHost.callsOf("copySensitive").empty());
  EXPECT_TRUE(toasts().empty());
}

TEST_F(TrayServiceTest, EntriesAreCachedAndLoadedOnceForConcurrentMenus) {
  // The second item has no seed, which is why each menu below has one code and not two.
  items = {item("a", "Alpha"), item("n", "No seed", "", false)};
  readGate = std::make_shared<Completion>();
  startService();
  // None of the three can finish while the gate is closed, so the later two have to join the load
  // of the first for the count to stay at 1.
  auto first = service->buildMenu(true);
  auto second = service->buildMenu(true);
  auto third = service->buildMenu(true);
  test::drain();
  readGate->complete();
  EXPECT_EQ(test::await(std::move(first)).codeIds.size(), 1u);
  EXPECT_EQ(test::await(std::move(second)).codeIds.size(), 1u);
  EXPECT_EQ(test::await(std::move(third)).codeIds.size(), 1u);
  EXPECT_EQ(reads, 1);
  clock->advance(WindowsTrayService::kCacheMs - 1);
  // Served from the cache, and the cache stays whole for the next menu.
  EXPECT_EQ(test::await(service->buildMenu(true)).codeIds.size(), 1u);
  EXPECT_EQ(test::await(service->buildMenu(true)).codeIds.size(), 1u);
  EXPECT_EQ(reads, 1);
  // The age is now exactly kCacheMs, which already counts as expired.
  clock->advance(1);
  test::await(service->buildMenu(true));
  EXPECT_EQ(reads, 2);
}

TEST_F(TrayServiceTest, ATakenTrayHotkeyStaysOffAndSaysSo) {
  startService();
  host.answer("setHotkeyEnabled", false);
  test::await(service->onMenuItemClick(WindowsTrayService::kTrayHotkeyId));
  EXPECT_FALSE(service->trayHotkeyOn());
  // A refusal stores nothing, not even false. The next click therefore tries to turn the hot key
  // on again, and the choice is saved once the host accepts.
  EXPECT_FALSE(prefs->containsKey(WindowsTrayService::kHotkeyPreference));
  EXPECT_EQ(toasts(), std::vector<QString>{QStringLiteral("Ctrl+Shift+2 is used by another app")});
  host.answer("setHotkeyEnabled", true);
  test::await(service->onMenuItemClick(WindowsTrayService::kTrayHotkeyId));
  EXPECT_TRUE(service->trayHotkeyOn());
  EXPECT_EQ(prefs->getBool(WindowsTrayService::kHotkeyPreference), true);
}

TEST_F(TrayServiceTest, AQuickAccessConflictIsAnnouncedOncePerCombination) {
  host.answer("showNotice", true);
  startService();
  auto conflict = [this](const char* key) {
    // The signal below has no arguments: the service fetches the details with a call of its own,
    // so they must be in place before the signal.
    host.answer("takeQuickAccessConflict",
                ChannelMap{{"modifiers", ChannelList{ChannelValue("ctrl"), ChannelValue("alt")}},
                           {"key", key},
                           {"error", "in_use"}});
    host.call("onQuickAccessConflict");
  };
  conflict("space");
  conflict("space");
  conflict("k");
  const auto notices = host.callsOf("showNotice");
  // Three signals give two notices, because the second one names the combination that was just
  // announced. The preference then holds the latest, with its parts in lower case.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].arguments["title"], ChannelValue("Quick Access shortcut not available"));
  EXPECT_EQ(notices[0].arguments["text"],
            ChannelValue("Ctrl+Alt+Space is already used by another app. Choose another shortcut in Kestravin under "
                         "Settings › Quick Access."));
  EXPECT_EQ(prefs->getString(WindowsTrayService::kConflictNoticePreference), QStringLiteral("ctrl+alt+k"));
}

// The desktop's notification area starts after the program: the icon goes up later and asks for its menu, and a
// shortcut conflict found in between is told then.
TEST_F(TrayServiceTest, AnIconThatCameLateTellsTheConflictKeptForIt) {
  host.answer("showNotice", true);
  // Has to be set before the start, which is when the service first asks for the icon.
  host.answer("setIconVisible", false);
  startService();
  EXPECT_FALSE(service->iconVisible());
  host.answer("takeQuickAccessConflict", ChannelMap{{"modifiers", ChannelList{ChannelValue("ctrl"), ChannelValue("shift")}},
                                                    {"key", "space"},
                                                    {"error", "in_use"}});
  host.call("onQuickAccessConflict");
  EXPECT_TRUE(host.callsOf("showNotice").empty());
  // A menu request from the tray is the proof that the icon is there now, although the host
  // refused it earlier.
  host.call("buildMenu", ChannelMap{{"source", "tray"}});
  EXPECT_TRUE(service->iconVisible());
  const auto notices = host.callsOf("showNotice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].arguments["title"], ChannelValue("Quick Access shortcut not available"));
  // Later menus of the icon take nothing more.
  host.call("buildMenu", ChannelMap{{"source", "tray"}});
  // The count covers the start, the signal and both menus, so the conflict is taken from the host
  // once in the whole sequence.
  EXPECT_EQ(host.callsOf("takeQuickAccessConflict").size(), 1u);
}

}  // namespace
}  // namespace kv
