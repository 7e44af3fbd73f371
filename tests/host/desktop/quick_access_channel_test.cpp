/*
 * Checks quick-access hotkeys at three levels: the parser that turns a request into a key code and
 * modifier names, the channel that grabs and switches combinations, and the filter that turns raw
 * key events into single presses. The channel tests act as the application: a request goes through
 * the messenger pair to the channel, which calls the fake backend, and the reply is compared as a
 * whole status map. The fake's held map shows which grabs are left after each step. Presses are
 * injected by id with sendQuickAccess, so these tests need no real keyboard.
 */
#include "host/core/quick_access_channel.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "host/platform/global_hotkeys.h"
#include "platform/channel/binary_messenger.h"
#include "tests/host/support/channel_call.h"

namespace kv::host {
namespace {

using testing::callAndWait;
using testing::CallRecorder;

// Stands in for the system's key registration. A grab is stored under its id and a release erases
// it, so the size of held tells how many combinations the channel holds at that moment.
class FakeHotkeys final : public HotkeyBackend {
 public:
  Outcome grab(int id, uint32_t modifiers, uint32_t key) override {
    ++grabs;
    // Any non-zero value refuses: 1 gives InUse, every other value gives Failed. The attempt has
    // already been counted, and held is left as it was.
    if (refuse) return {refuse == 1 ? Outcome::Kind::InUse : Outcome::Kind::Failed, 5};
    held[id] = {modifiers, key};
    return {Outcome::Kind::Registered, 0};
  }
  void release(int id) override { held.erase(id); }

  int refuse = 0;  // 1: taken by another program, 2: another failure
  int grabs = 0;
  std::map<int, std::pair<uint32_t, uint32_t>> held;
};

ChannelValue request(const char* key, ChannelList modifiers) {
  return ChannelMap{{"key", key}, {"modifiers", std::move(modifiers)}};
}

// Builds the complete reply expected from getStatus and setHotkey. An empty key or error is passed
// as a null value, not as empty text.
ChannelValue status(bool registered, ChannelList modifiers, ChannelValue key, ChannelValue error) {
  return ChannelMap{{"registered", registered}, {"modifiers", std::move(modifiers)}, {"key", key}, {"error", error}};
}

TEST(ParseHotkeyTest, AcceptsOnlyTheKnownNamesWithARealModifier) {
  // virtualKey and names matter only in valid rows. Letters must arrive in lower case but map to
  // the code of the capital, so "k" gives 0x4B. Function keys count up from 0x70, so f24 is 0x70 +
  // 23 = 0x87. Repeated names are folded into one, yet five entries are refused even though they
  // fold to three known names.
  const struct {
    const char* name;
    ChannelValue arguments;
    bool valid;
    uint32_t virtualKey;
    QStringList names;
  } cases[] = {
      {"letter", request("k", {"ctrl"}), true, 0x4B, {"ctrl"}},
      {"upper case", request("K", {"ctrl"}), false, 0, {}},
      {"digit", request("0", {"alt"}), true, 0x30, {"alt"}},
      {"space with shift alone", request("space", {"shift"}), false, 0, {}},
      {"f24", request("f24", {"alt"}), true, 0x87, {"alt"}},
      {"f1", request("f1", {"meta"}), true, 0x70, {"meta"}},
      {"f0", request("f0", {"alt"}), false, 0, {}},
      {"f01", request("f01", {"alt"}), false, 0, {}},
      {"f25", request("f25", {"alt"}), false, 0, {}},
      {"punctuation", request(",", {"alt"}), false, 0, {}},
      {"empty key", request("", {"alt"}), false, 0, {}},
      {"no modifier", request("k", {}), false, 0, {}},
      {"unknown modifier", request("k", {"ctrl", "hyper"}), false, 0, {}},
      {"five entries", request("k", {"ctrl", "ctrl", "alt", "alt", "shift"}), false, 0, {}},
      {"order rebuilt", request("k", {"shift", "ctrl"}), true, 0x4B, {"ctrl", "shift"}},
      {"repeated names", request("k", {"alt", "alt"}), true, 0x4B, {"alt"}},
      {"modifier not text", request("k", {1}), false, 0, {}},
      {"not a map", ChannelValue("k"), false, 0, {}},
      {"key not text", ChannelMap{{"key", 5}, {"modifiers", ChannelList{"ctrl"}}}, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedHotkey parsed;
    ASSERT_EQ(parseHotkey(c.arguments, parsed), c.valid);
    // A refused request has no expected output, so the parsed fields are not looked at.
    if (!c.valid) continue;
    EXPECT_EQ(parsed.virtualKey, c.virtualKey);
    EXPECT_EQ(parsed.modifierNames, c.names);
  }
}

class QuickAccessTest : public ::testing::Test {
 protected:
  // The constructor's body runs after all members are built, so the messenger pair, the window and
  // the backend exist before the channel receives them.
  QuickAccessTest() {
    channel = new QuickAccessChannel(pair.host(), &window, &window, hotkeys);
    channel->setShownCallback([this] { ++shown; });
    channel->setConflictCallback([this](const QStringList& modifiers, const QString& key, const QString& error) {
      // Flattens a conflict to one string, for example "ctrl+alt+k:in_use", so that order, key and
      // reason are compared together.
      conflicts.push_back(modifiers.join('+') + QLatin1Char('+') + key + QLatin1Char(':') + error);
    });
  }

  MethodResponse set(const char* key, ChannelList modifiers) {
    return callAndWait(app, "setHotkey", request(key, std::move(modifiers)));
  }

  MessengerPair pair;
  QWidget window;
  FakeHotkeys hotkeys;
  QuickAccessChannel* channel = nullptr;
  int shown = 0;
  QStringList conflicts;
  MethodChannel app{QString::fromLatin1(QuickAccessChannel::kChannelName), pair.application()};
};

// Walks through the life of a hotkey: none, first grab, same again, two switches, three refusals,
// disable. The grab ids are compared because a new key needs an id of its own while the old one is
// still held.
TEST_F(QuickAccessTest, SwitchingTakesTheNewKeyBeforeLettingTheOldGo) {
  EXPECT_EQ(callAndWait(app, "getStatus"), MethodResponse::success(status(false, {}, {}, {})));
  EXPECT_EQ(set("k", {"shift", "ctrl"}), MethodResponse::success(status(true, {"ctrl", "shift"}, "k", {})));
  const int first = channel->currentId();
  // The same combination again: nothing grabbed again.
  EXPECT_EQ(set("k", {"ctrl", "shift"}), MethodResponse::success(status(true, {"ctrl", "shift"}, "k", {})));
  EXPECT_EQ(hotkeys.grabs, 1);

  EXPECT_EQ(set("j", {"alt"}), MethodResponse::success(status(true, {"alt"}, "j", {})));
  const int second = channel->currentId();
  EXPECT_NE(first, second);
  // One entry under the second id proves that the grab under the first id was released after the
  // switch.
  EXPECT_EQ(hotkeys.held.size(), 1u);
  EXPECT_EQ(hotkeys.held.count(second), 1u);
  EXPECT_EQ(set("h", {"alt"}), MethodResponse::success(status(true, {"alt"}, "h", {})));
  // The third key gets the first id again: the two ids are used in turn.
  EXPECT_EQ(channel->currentId(), first);

  // A refusal keeps the old key working and reports no conflict after the first request.
  hotkeys.refuse = 1;
  EXPECT_EQ(set("g", {"alt"}), MethodResponse::success(status(true, {"alt"}, "h", "in_use")));
  hotkeys.refuse = 2;
  EXPECT_EQ(set("g", {"alt"}), MethodResponse::success(status(true, {"alt"}, "h", "failed")));
  // The capital letter fails in the parser. The reply still describes the working alt+h and only
  // adds the error.
  EXPECT_EQ(set("G", {"alt"}), MethodResponse::success(status(true, {"alt"}, "h", "invalid")));
  EXPECT_TRUE(conflicts.isEmpty());

  EXPECT_EQ(callAndWait(app, "disable"), MethodResponse::success(true));
  EXPECT_TRUE(hotkeys.held.empty());
  // Disabling with nothing held is a success too, so the application may repeat it.
  EXPECT_EQ(callAndWait(app, "disable"), MethodResponse::success(true));
  EXPECT_EQ(callAndWait(app, "other"), MethodResponse::notImplemented());
}

// The conflict callback fires once, for the first request that parses and is then refused. A later
// refusal shows up only in the reply's error field.
TEST_F(QuickAccessTest, OnlyAFailedFirstValidRequestIsAConflict) {
  hotkeys.refuse = 1;
  EXPECT_EQ(set("K", {"ctrl"}), MethodResponse::success(status(false, {}, {}, "invalid")));
  EXPECT_TRUE(conflicts.isEmpty());  // an invalid request is not the first request
  EXPECT_EQ(set("k", {"alt", "ctrl"}), MethodResponse::success(status(false, {}, {}, "in_use")));
  // The request named alt before ctrl; the callback gets the modifiers in the rebuilt order.
  EXPECT_EQ(conflicts, QStringList{"ctrl+alt+k:in_use"});
  EXPECT_EQ(set("k", {"alt", "ctrl"}), MethodResponse::success(status(false, {}, {}, "in_use")));
  EXPECT_EQ(conflicts.size(), 1);
}

TEST_F(QuickAccessTest, PressBringsTheWindowForwardThenTellsTheApplication) {
  CallRecorder recorder(app);
  ASSERT_EQ(set("k", {"ctrl"}), MethodResponse::success(status(true, {"ctrl"}, "k", {})));
  const int held = channel->currentId();
  // The id that holds no grab now. A press under it can still be on its way after a switch, which
  // is why the channel must recognise it.
  const int other = held == QuickAccessChannel::kFirstId ? QuickAccessChannel::kSecondId
                                                         : QuickAccessChannel::kFirstId;
  // False means the id is neither of the channel's two, so the caller may treat it as not handled.
  EXPECT_FALSE(channel->sendQuickAccess(12345));
  // The released id is swallowed without effect.
  EXPECT_TRUE(channel->sendQuickAccess(other));
  EXPECT_FALSE(window.isVisible());

  EXPECT_TRUE(channel->sendQuickAccess(held));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(shown, 1);
  // The call reaches the application through the event loop, so the test must let events run
  // before it reads the recorder.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.calls.empty(); }, 5000));
  EXPECT_EQ(recorder.calls, (std::vector<MethodCall>{{"onQuickAccess", ChannelMap{{"source", "hotkey"}}}}));

  EXPECT_TRUE(channel->sendQuickAccess(held));  // already visible
  // The shown callback belongs to the change from hidden to visible; a press on a visible window
  // does not add to it.
  EXPECT_EQ(shown, 1);
  channel->shutdown();
  EXPECT_TRUE(hotkeys.held.empty());
}

// Where the session offers no global keys, the request is not implemented (the application reports the
// feature as missing) rather than a refusal it would blame on another program.
TEST(QuickAccessWithoutGlobalKeys, SetHotkeyIsNotImplementedAndNoConflict) {
  MessengerPair pair;
  QWidget window;
  std::unique_ptr<HotkeyBackend> hotkeys = createHotkeyBackend();  // offscreen: no global keys
  // The rest makes sense only on a platform without global keys, so the test stops here if the
  // backend has them.
  ASSERT_FALSE(hotkeys->available());
  QuickAccessChannel channel(pair.host(), &window, &window, *hotkeys);
  int conflicts = 0;
  channel.setConflictCallback([&](const QStringList&, const QString&, const QString&) { ++conflicts; });
  MethodChannel app{QString::fromLatin1(QuickAccessChannel::kChannelName), pair.application()};
  // Asked twice, so that neither a first request nor a repeated one counts as a conflict.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(callAndWait(app, "setHotkey", request("k", {"ctrl", "alt"})), MethodResponse::notImplemented());
  }
  EXPECT_EQ(conflicts, 0);
  EXPECT_FALSE(channel.registered());
  EXPECT_EQ(callAndWait(app, "getStatus"), MethodResponse::success(status(false, {}, {}, {})));
}

// Holding the combination raises one press, whichever way the X server repeats the key.
TEST(GrabbedKeyPressesTest, HoldingTheKeysGivesOnePress) {
  constexpr uint8_t kKey = 45;
  constexpr uint16_t kMask = 0x0C;
  struct Step {
    bool press;
    uint32_t time;
  };
  // Two patterns of key repeat are covered: presses without releases between them, and a release
  // followed by a press with the same time. In the second row the releases at 40 and 70 are each
  // cancelled by a press at 40 and 70, so one press remains. In the last row the press at 61
  // follows a release at 60 and counts as new.
  const struct {
    const char* name;
    std::vector<Step> steps;
    int presses;
  } cases[] = {
      {"repeated presses", {{true, 10}, {true, 40}, {true, 70}, {false, 90}}, 1},
      {"release and press at the same time", {{true, 10}, {false, 40}, {true, 40}, {false, 70}, {true, 70}, {false, 95}},
       1},
      {"two real presses", {{true, 10}, {false, 40}, {true, 200}, {false, 230}}, 2},
      {"released then pressed again later", {{true, 10}, {true, 40}, {false, 60}, {true, 61}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each row, since it remembers the last press and release.
    GrabbedKeyPresses presses;
    presses.add(7, kKey, kMask);
    int fired = 0;
    for (const Step& step : c.steps) {
      if (step.press) {
        int id = 0;
        const auto event = presses.press(kKey, kMask, step.time, id);
        // A repeat must still be recognised as our key; it is only not reported as Pressed.
        ASSERT_NE(event, GrabbedKeyPresses::Event::NotOurs);
        if (event == GrabbedKeyPresses::Event::Pressed) {
          EXPECT_EQ(id, 7);
          ++fired;
        }
      } else {
        // A release is reported as such even when a press at the same time follows, because
        // nothing at that point tells the two cases apart.
        EXPECT_EQ(presses.release(kKey, step.time), GrabbedKeyPresses::Event::Released);
      }
    }
    EXPECT_EQ(fired, c.presses);
  }
  // Another key, other modifiers and a released grab are not ours.
  GrabbedKeyPresses presses;
  presses.add(7, kKey, kMask);
  int id = 0;
  EXPECT_EQ(presses.press(kKey + 1, kMask, 1, id), GrabbedKeyPresses::Event::NotOurs);
  // 0x04 is one of the two bits in 0x0C: a part of the modifiers is not enough.
  EXPECT_EQ(presses.press(kKey, 0x04, 1, id), GrabbedKeyPresses::Event::NotOurs);
  presses.remove(7);
  EXPECT_EQ(presses.press(kKey, kMask, 2, id), GrabbedKeyPresses::Event::NotOurs);
}

}  // namespace
}  // namespace kv::host
