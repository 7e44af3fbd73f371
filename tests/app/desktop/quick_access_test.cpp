/*
 * Checks the global shortcut for quick access from its text form up to the stored setting. A
 * hotkey is decoded from text, the service sends it to the host, and the host's answer is mapped
 * to a hotkey or an error. The setting notifier sits on top: it applies the stored value when
 * created, and it stores a new choice only after the host has accepted it. The fixture's host
 * remembers what it holds, so a refusal can be told apart from a loss of the shortcut.
 */
#include "app/services/desktop/quick_access.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/storage/preferences_store.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::FakeHostChannel;

// For texts known to decode only: the result is dereferenced unchecked.
QuickAccessHotkey hotkey(const char* encoded) { return *QuickAccessHotkey::decode(QString::fromLatin1(encoded)); }

TEST(QuickAccessHotkeyTest, TextFormsRoundTripAndInvalidOnesAreRefused) {
  const QuickAccessHotkey ctrlShiftK = hotkey("ctrl+shift+k");
  EXPECT_TRUE(ctrlShiftK.ctrl && ctrlShiftK.shift && !ctrlShiftK.alt && !ctrlShiftK.meta);
  EXPECT_EQ(ctrlShiftK.encode(), QStringLiteral("ctrl+shift+k"));
  // The names passed in are looked up by key, so a translation for "space" leaves the label of K
  // alone.
  EXPECT_EQ(ctrlShiftK.label({{QStringLiteral("space"), QStringLiteral("Leertaste")}}), QStringLiteral("Ctrl+Shift+K"));
  EXPECT_EQ(QuickAccessHotkey::defaultHotkey().encode(), QStringLiteral("ctrl+alt+space"));
  EXPECT_EQ(QuickAccessHotkey::defaultHotkey().label({{QStringLiteral("space"), QStringLiteral("Space")}}),
            QStringLiteral("Ctrl+Alt+Space"));
  EXPECT_EQ(hotkey("meta+f12").label(), QStringLiteral("Win+F12"));
  // "default" and "off" are values of the stored setting, not combinations. The others lack a key,
  // have shift as their only modifier, or name a key that is not among the valid ones, such as f13
  // next to the accepted f12.
  for (const char* text : {"", "default", "off", "ctrl+shift", "shift+k", "ctrl+f13", "ctrl+enter"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(QuickAccessHotkey::decode(QString::fromLatin1(text)), std::nullopt);
  }
  // Adding or removing a valid key means changing this number too.
  EXPECT_EQ(QuickAccessHotkey::validKeys().size(), 49);
}

TEST(QuickAccessHotkeyTest, HostAnswersMapToResults) {
  // The host's names differ from the text form: "control" becomes ctrl and "option" becomes alt.
  // The 3 among the modifiers is no string and is skipped rather than spoiling the answer, which
  // leaves "ctrl+alt+k".
  const ChannelMap registered{{"registered", true},
                              {"key", "k"},
                              {"modifiers", ChannelList{ChannelValue("control"), ChannelValue(3), ChannelValue("option")}},
                              {"error", ChannelValue()}};
  const QuickAccessHotkeyResult ok = quickAccessWindowsResult(registered);
  ASSERT_TRUE(ok.hotkey);
  EXPECT_EQ(ok.hotkey->encode(), QStringLiteral("ctrl+alt+k"));
  struct Case {
    const char* name;
    ChannelValue answer;
    QuickAccessHotkeyError error;
  };
  // Each variant changes one field of the good answer. The two with an error still say registered
  // and still name a key, yet no hotkey may come out: an error outweighs the rest. Errors of an
  // unknown name count as failed.
  ChannelMap notRegistered = registered;
  notRegistered.insert("registered", false);
  ChannelMap inUse = registered;
  inUse.insert("error", "in_use");
  ChannelMap odd = registered;
  odd.insert("error", "strange");
  const Case cases[] = {{"not a map", ChannelValue(true), QuickAccessHotkeyError::failed},
                        {"not registered, no error", notRegistered, QuickAccessHotkeyError::failed},
                        {"in use", inUse, QuickAccessHotkeyError::inUse},
                        {"other error", odd, QuickAccessHotkeyError::failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QuickAccessHotkeyResult result = quickAccessWindowsResult(c.answer);
    EXPECT_EQ(result.hotkey, std::nullopt);
    EXPECT_EQ(result.error, c.error);
  }
  EXPECT_EQ(quickAccessMacErrorOf("HOTKEY_CONFLICT", ChannelMap{{"reason", "in_use"}}), QuickAccessHotkeyError::inUse);
  // A conflict without a reason is put down to a shortcut of the system; only an explicit "in_use"
  // gives the other error.
  EXPECT_EQ(quickAccessMacErrorOf("HOTKEY_CONFLICT", {}), QuickAccessHotkeyError::systemShortcut);
}

// A host like ours: registers what it is asked for unless the combination is taken.
class QuickAccessSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Compares the key alone, not the modifiers, so "k" in taken refuses every combination with K.
    host.answerWith("setHotkey", [this](const MethodCall& call) {
      const QString key = call.arguments["key"].toString();
      if (taken.contains(key)) {
        // A refusal describes the shortcut still held, with the error added to it, so an answer
        // can say registered and in use at once.
        ChannelMap answer = held.toMap();
        answer.insert("error", "in_use");
        return MethodResponse::success(answer);
      }
      ChannelMap answer = call.arguments.toMap();
      answer.insert("registered", true);
      answer.insert("error", ChannelValue());
      // Kept for later refusals, which report this combination as the one still in force.
      held = answer;
      return MethodResponse::success(answer);
    });
    host.answerWith("disable", [this](const MethodCall&) {
      held = ChannelMap{{"registered", false}};
      return MethodResponse::success(true);
    });
  }

  // The notifier applies the stored setting through the host when it is created, so its state can
  // be relied on only after the drain.
  std::shared_ptr<QuickAccessSettingNotifier> make() {
    auto notifier = std::make_shared<QuickAccessSettingNotifier>(service, prefs);
    test::drain();
    return notifier;
  }

  QTemporaryDir dir;
  std::shared_ptr<PreferencesStore> prefs = std::make_shared<PreferencesStore>(dir.path());
  MessengerPair pair;
  FakeHostChannel host{pair.host(), DesktopQuickAccessService::kChannelName};
  std::shared_ptr<DesktopQuickAccessService> service =
      std::make_shared<DesktopQuickAccessService>(&pair.application(), true);
  QStringList taken;
  ChannelValue held = ChannelMap{{"registered", false}};
};

TEST_F(QuickAccessSettingTest, TheStoredSettingIsAppliedAtStart) {
  struct Case {
    const char* name;
    std::optional<QString> stored;
    bool enabled;
    std::optional<QString> active;
  };
  // A stored text that does not decode is treated like none at all: the default applies and no
  // error is shown. "off" is the one value that leaves the feature disabled with no active
  // shortcut.
  const Case cases[] = {{"nothing stored", std::nullopt, true, QStringLiteral("ctrl+alt+space")},
                        {"invalid combination", QStringLiteral("shift+k"), true, QStringLiteral("ctrl+alt+space")},
                        {"custom", QStringLiteral("ctrl+alt+k"), true, QStringLiteral("ctrl+alt+k")},
                        {"off", QStringLiteral("off"), false, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      prefs->setString(QuickAccessSettingNotifier::kKey, *c.stored);
    } else {
      // The store is shared by the cases, so a value from an earlier one has to be removed for
      // "nothing stored" to be true.
      prefs->remove(QuickAccessSettingNotifier::kKey);
    }
    auto notifier = make();
    const QuickAccessSetting& s = notifier->state();
    EXPECT_TRUE(s.supported);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.active ? std::optional<QString>(s.active->encode()) : std::nullopt, c.active);
    EXPECT_EQ(s.error, std::nullopt);
  }
}

TEST_F(QuickAccessSettingTest, AChoiceTheHostRefusesChangesNothing) {
  auto notifier = make();
  ASSERT_TRUE(notifier->state().active);
  // Added after make(), when the default with the space key is already registered, so there is a
  // working shortcut for the refusal to leave in place.
  taken << QStringLiteral("k");
  EXPECT_EQ(test::await(notifier->choose(hotkey("ctrl+alt+k"))), QuickAccessHotkeyError::inUse);
  EXPECT_EQ(notifier->state().custom, std::nullopt);
  EXPECT_EQ(notifier->state().active, QuickAccessHotkey::defaultHotkey());
  EXPECT_EQ(notifier->state().error, QuickAccessHotkeyError::inUse);
  // Nothing has been written: the store is touched only once the host has agreed, or the next
  // start would ask for a combination known to be refused.
  EXPECT_FALSE(prefs->containsKey(QuickAccessSettingNotifier::kKey));
  EXPECT_EQ(test::await(notifier->choose(hotkey("alt+j"))), std::nullopt);
  EXPECT_EQ(prefs->getString(QuickAccessSettingNotifier::kKey), QStringLiteral("alt+j"));
  // Put together by hand because decode() refuses such a text. choose() has to check the
  // combination itself and answer before the host is asked, which the unchanged number of calls
  // shows.
  QuickAccessHotkey shiftOnly;
  shiftOnly.key = QStringLiteral("k");
  shiftOnly.shift = true;
  const size_t calls = host.calls.size();
  EXPECT_EQ(test::await(notifier->choose(shiftOnly)), QuickAccessHotkeyError::invalid);
  EXPECT_EQ(host.calls.size(), calls);
}

TEST_F(QuickAccessSettingTest, SwitchingOffReleasesTheHotkey) {
  auto notifier = make();
  test::await(notifier->setEnabled(false));
  EXPECT_EQ(prefs->getString(QuickAccessSettingNotifier::kKey), QStringLiteral("off"));
  EXPECT_EQ(host.callsOf("disable").size(), 1u);
  EXPECT_EQ(notifier->state().active, std::nullopt);
  // Choosing the default also switches the feature on again, and it is stored as the word
  // "default", replacing "off", instead of the key being removed.
  EXPECT_EQ(test::await(notifier->useDefault()), std::nullopt);
  EXPECT_EQ(prefs->getString(QuickAccessSettingNotifier::kKey), QStringLiteral("default"));
  EXPECT_EQ(notifier->state().active, QuickAccessHotkey::defaultHotkey());
}

TEST_F(QuickAccessSettingTest, ADefaultTheHostRefusesKeepsTheWorkingShortcut) {
  auto notifier = make();
  EXPECT_EQ(test::await(notifier->choose(hotkey("alt+j"))), std::nullopt);
  // Blocks the default, ctrl+alt+space, while alt+j uses another key and stays registered.
  taken << QStringLiteral("space");
  EXPECT_EQ(test::await(notifier->useDefault()), QuickAccessHotkeyError::inUse);
  EXPECT_EQ(prefs->getString(QuickAccessSettingNotifier::kKey), QStringLiteral("alt+j"));
  // After the refusal the store, the custom choice and the active shortcut all still agree on
  // alt+j; the error is the only thing that changed.
  EXPECT_EQ(notifier->state().custom, hotkey("alt+j"));
  EXPECT_EQ(notifier->state().active, hotkey("alt+j"));
  EXPECT_EQ(notifier->state().error, QuickAccessHotkeyError::inUse);
  // Once the host takes it, the default is what is stored.
  taken.clear();
  EXPECT_EQ(test::await(notifier->useDefault()), std::nullopt);
  EXPECT_EQ(prefs->getString(QuickAccessSettingNotifier::kKey), QStringLiteral("default"));
  EXPECT_EQ(notifier->state().custom, std::nullopt);
}

TEST(QuickAccessSessionTest, AHostWithoutGlobalKeysInThisSessionMakesTheFeatureMissing) {
  QTemporaryDir dir;
  auto prefs = std::make_shared<PreferencesStore>(dir.path());
  MessengerPair pair;
  // Serves the channel but answers "setHotkey" as not implemented, as the host does on Wayland.
  FakeHostChannel host{pair.host(), DesktopQuickAccessService::kChannelName};
  auto service = std::make_shared<DesktopQuickAccessService>(&pair.application(), true);
  auto notifier = std::make_shared<QuickAccessSettingNotifier>(service, prefs);
  test::drain();
  // The service was built as supported, so this comes from the host's reply alone: "not
  // implemented" is taken as a missing feature, not as a failed shortcut.
  EXPECT_FALSE(notifier->state().supported);
  EXPECT_EQ(notifier->state().active, std::nullopt);
}

TEST_F(QuickAccessSettingTest, HostPressesBecomeRequests) {
  int requests = 0;
  QObject context;
  QObject::connect(service.get(), &DesktopQuickAccessService::requested, &context, [&] { ++requests; });
  auto notifier = make();  // registering installs the handler
  host.call("onQuickAccess", ChannelMap{{"source", "hotkey"}});
  host.call("onQuickAccess", ChannelMap{{"source", "hotkey"}});
  EXPECT_EQ(requests, 2);
}

// Support can be missing in two ways, by the flag or because there is no messenger to the host.
// Both answer at once with the same error.
TEST(QuickAccessServiceTest, WithoutSupportNothingIsAsked) {
  MessengerPair pair;
  FakeHostChannel host{pair.host(), DesktopQuickAccessService::kChannelName};
  auto service = std::make_shared<DesktopQuickAccessService>(&pair.application(), false);
  EXPECT_EQ(test::await(service->setHotkey(std::nullopt)).error, QuickAccessHotkeyError::unsupported);
  auto noHost = std::make_shared<DesktopQuickAccessService>(nullptr, true);
  EXPECT_EQ(test::await(noHost->setHotkey(std::nullopt)).error, QuickAccessHotkeyError::unsupported);
  // Gives a message that was sent by mistake time to arrive; without it the check for no calls
  // could pass too early.
  test::drain();
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace kv
