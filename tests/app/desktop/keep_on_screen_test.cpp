/*
 * Checks two services that guard what is seen on the screen. The first part turns a request into
 * the arguments of the Keep on Screen card, sends them to a fake host and maps its answer to a
 * result, a toast and a lifecycle exemption. The second part counts the sensitive screens held
 * open and follows that count, together with the user's setting and the vault's state, through the
 * capture gate to the host. In both parts the fake host's record of calls shows what was really
 * sent.
 */
#include "app/services/desktop/keep_on_screen_service.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/state/preferences_store_provider.h"
#include "app/features/auth/screen_capture_gate_holder.h"
#include "app/l10n/app_localizations.h"
#include "platform/storage/preferences_store.h"
#include "tests/app/auth/auth_test_support.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::FakeHostChannel;

struct Toast {
  QString text;
  bool warning;
};

// Stands in for the screen that asks for the card: the context's callbacks write into toasts and
// exemptions, where tests read what the user would have seen. They capture the fixture, so a
// context must not outlive it.
class KeepOnScreenTest : public ::testing::Test {
 protected:
  KeepOnScreenContext context() {
    KeepOnScreenContext c;
    c.isDark = false;
    c.languageCode = QStringLiteral("DE");
    c.l10n = [this]() -> const AppLocalizations* { return &l10n; };
    c.mounted = [this] { return mounted; };
    c.ignoreLifecycle = [this](qint64 ms) { exemptions.push_back(ms); };
    c.showToast = [this](const QString& text, bool warning, qint64) { toasts.push_back({text, warning}); };
    return c;
  }
  // The context is built anew for each call, so it reflects the fixture's members at that moment.
  bool show(KeepOnScreenRequest request) { return test::await(service->show(context(), std::move(request))); }

  MessengerPair pair;
  FakeHostChannel host{pair.host(), KeepOnScreenService::kChannelName};
  std::shared_ptr<KeepOnScreenService> service = std::make_shared<KeepOnScreenService>(&pair.application());
  AppLocalizations l10n = englishAppLocalizations();
  bool mounted = true;
  std::vector<qint64> exemptions;
  std::vector<Toast> toasts;
};

TEST_F(KeepOnScreenTest, TheCardArgumentsCarryOnlyWhatIsThere) {
  struct Case {
    const char* name;
    KeepOnScreenRequest request;
    std::optional<ChannelMap> expected;
  };
  // What a request with just a secret sends. Empty username and label are still sent as empty
  // strings, while the seed and code label keys are absent. A blank title becomes "Kestravin", and
  // the language code "DE" is sent in lower case.
  const ChannelMap base{{"title", "Kestravin"}, {"username", ""},       {"secret", "pw"},
                        {"label", ""},          {"isDark", false},      {"locale", "de"},
                        {"clipboardClearSeconds", 60}, {"copyLabel", "Copy"}};
  ChannelMap blankSecret = base;
  blankSecret.insert("secret", " pw ");
  ChannelMap withSeed = base;
  withSeed.insert("totpSeed", "SEED");
  // Built on withSeed because a code label travels only together with a seed; given alone, it is
  // dropped and the plain base map is expected.
  ChannelMap withCodeLabel = withSeed;
  withCodeLabel.insert("codeLabel", "2FA");
  // The request's fields are given by position: secret first, title second, seed fifth and code
  // label sixth. Seed and code label are trimmed, so " SEED " is sent as "SEED", but the secret is
  // not. Blanks matter for the secret only when there is nothing else in it: then there are no
  // arguments at all.
  const Case cases[] = {
      {"blank secret, no seed", {"   ", "T"}, std::nullopt},
      {"empty title", {"pw", "  "}, base},
      // The card copies the secret it shows: blanks and all, as stored.
      {"secret with blanks", {" pw ", ""}, blankSecret},
      {"seed, no code label", {"pw", "", "", "", " SEED ", ""}, withSeed},
      {"seed and code label", {"pw", "", "", "", "SEED", " 2FA "}, withCodeLabel},
      {"code label without seed", {"pw", "", "", "", "", "2FA"}, base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto args = KeepOnScreenService::startArguments(c.request, false, QStringLiteral("DE"), QStringLiteral("Copy"));
    if (!c.expected) {
      EXPECT_EQ(args, std::nullopt);
    } else {
      // Stops the test before the dereference below if no arguments came back.
      ASSERT_TRUE(args);
      EXPECT_EQ(*args, ChannelValue(*c.expected));
    }
  }
}

TEST_F(KeepOnScreenTest, ShowTellsWhatTheHostDid) {
  struct Case {
    const char* name;
    std::function<void(FakeHostChannel&)> host;
    bool result;
    std::optional<QString> toast;
    bool exempted;
  };
  // Only a true answer counts as pinned and earns the lifecycle exemption. False and an unreadable
  // seed give the same general message, a captured screen gets its own, and a cancelled request is
  // silent because the user needs no telling.
  const Case cases[] = {
      {"pinned", [](FakeHostChannel& h) { h.answer("startKeepOnScreen", true); }, true,
       QStringLiteral("Pinned on screen — you can switch to the other app"), true},
      {"nothing to show", [](FakeHostChannel& h) { h.answer("startKeepOnScreen", false); }, false,
       QStringLiteral("Keep on Screen is not available right now."), false},
      {"unreadable seed", [](FakeHostChannel& h) { h.fail("startKeepOnScreen", "INVALID_TOTP"); }, false,
       QStringLiteral("Keep on Screen is not available right now."), false},
      {"screen captured", [](FakeHostChannel& h) { h.fail("startKeepOnScreen", "SCREEN_CAPTURED"); }, false,
       QStringLiteral("Keep on Screen is turned off while your screen is being recorded, shared or mirrored. Stop it "
                      "and try again."),
       false},
      {"cancelled", [](FakeHostChannel& h) { h.fail("startKeepOnScreen", "CANCELLED"); }, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by the cases, so earlier toasts and exemptions have to go. The host's
    // script needs no reset, since each case overwrites the answer for the same method.
    toasts.clear();
    exemptions.clear();
    c.host(host);
    EXPECT_EQ(show({"pw", "Bank", "me", "", "SEED"}), c.result);
    EXPECT_EQ(toasts.size(), c.toast ? 1u : 0u);
    if (c.toast && !toasts.empty()) {
      EXPECT_EQ(toasts.front().text, *c.toast);
    }
    // The exemption lasts as long as the card, kCardMs, and is given once. A failed start must
    // leave none behind.
    EXPECT_EQ(exemptions, c.exempted ? std::vector<qint64>{KeepOnScreenService::kCardMs} : std::vector<qint64>{});
  }
}

TEST_F(KeepOnScreenTest, BlankInputSendsNothingAndStopSaysWhy) {
  EXPECT_FALSE(show({"   ", "T"}));
  // The blank secret is refused before anything is sent, so the host does not even see a call.
  EXPECT_TRUE(host.calls.empty());
  test::await(service->stop());  // not served: ignored
  // The fake records a call before looking for an answer, so it is listed even though it was
  // answered as not implemented. A stop() without a reason sends "vaultLocked".
  EXPECT_EQ(host.callsOf("stopKeepOnScreen").front().arguments, ChannelValue(ChannelMap{{"reason", "vaultLocked"}}));
}

// Each hold returns a function that gives it up. Calling it again must do nothing, or one screen
// closing twice would cancel the hold of another that is still open.
TEST(ScreenPrivacyTest, HoldsCountOnceEach) {
  ScreenPrivacyService privacy(nullptr, QStringLiteral("windows"), false);
  int changes = 0;
  QObject context;
  QObject::connect(&privacy.sensitiveScreensChanged(), &NotifierBase::changed, &context, [&] { ++changes; });
  auto first = privacy.holdSensitiveScreen();
  auto second = privacy.holdSensitiveScreen();
  EXPECT_EQ(privacy.sensitiveScreens(), 2);
  second();
  second();
  second();
  EXPECT_EQ(privacy.sensitiveScreens(), 1);
  first();
  EXPECT_EQ(privacy.sensitiveScreens(), 0);
  // Two holds and two first releases make four; the repeated calls of second() neither change the
  // count nor notify.
  EXPECT_EQ(changes, 4);
}

TEST(ScreenPrivacyTest, CaptureIsSentOnlyWhereThePlatformCanExcludeIt) {
  struct Case {
    const char* platform;
    bool testRun;
    bool defaultAllowed;
    bool sent;
  };
  // On Linux capture is allowed by default and nothing is sent. A test run on Windows sends
  // nothing either, yet its default stays at not allowed, so the two values have to be checked
  // apart.
  const Case cases[] = {{"windows", false, false, true},
                        {"macos", false, false, true},
                        {"linux", false, true, false},
                        {"windows", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    MessengerPair pair;
    FakeHostChannel host{pair.host(), ScreenPrivacyService::kChannelName};
    ScreenPrivacyService privacy(&pair.application(), QString::fromLatin1(c.platform), c.testRun);
    EXPECT_EQ(privacy.defaultAllowed(), c.defaultAllowed);
    // No answer is scripted, so the host replies "not implemented"; the task still has to
    // complete, and the call is recorded where one was sent.
    test::await(privacy.setCaptureAllowedAsync(true));
    EXPECT_EQ(host.callsOf("setCaptureAllowed").size(), c.sent ? 1u : 0u);
  }
}

// Screens hold the count through the one service the capture gate listens to; the host hears the gate's
// permission where the platform can exclude the window from captures, and nothing on Linux.
TEST(ScreenPrivacyTest, SensitiveScreensDriveTheCaptureGate) {
  for (const char* platform : {"windows", "linux"}) {
    SCOPED_TRACE(platform);
    const bool sent = QLatin1String(platform) == QLatin1String("windows");
    MessengerPair pair;
    FakeHostChannel host{pair.host(), ScreenPrivacyService::kChannelName};
    host.answer(QStringLiteral("setCaptureAllowed"), ChannelValue());
    QTemporaryDir folder;
    test::AuthRig rig;
    ProviderScope scope;
    scope.override(screenPrivacyServiceProvider,
                   std::make_shared<ScreenPrivacyService>(&pair.application(), QString::fromLatin1(platform), false));
    // Binds the service put into the scope just above, so that the holds taken through
    // sensitiveScreensProvider reach the same count that the last check of this test reads.
    bindScreenPrivacyService(scope);
    scope.override(preferencesStoreProvider, std::make_shared<PreferencesStore>(folder.path()));
    std::shared_ptr<AuthNotifier> auth = rig.make();
    scope.override(authProvider, auth);

    std::vector<bool> applied;
    // Makes one change, lets it settle and compares. The wanted list is the whole history of
    // values since the start, not just this step's: its last entry is the gate's present value,
    // and on Windows the host must have heard exactly the list. An unchanged list therefore proves
    // that nothing was sent twice.
    auto step = [&](const std::function<void()>& change, std::vector<bool> wanted) {
      change();
      test::drain();
      const ScreenCaptureGate& gate = scope.read(screenCaptureGateProvider).gate();
      ASSERT_TRUE(gate.last().has_value());
      EXPECT_EQ(*gate.last(), wanted.back());
      std::vector<bool> heard;
      for (const MethodCall& call : host.callsOf(QStringLiteral("setCaptureAllowed"))) {
        const ChannelValue& allowed = call.arguments["allowed"];
        EXPECT_TRUE(allowed.isBool());
        heard.push_back(allowed.toBool());
      }
      EXPECT_EQ(heard, sent ? wanted : std::vector<bool>{});
    };
    step([&] { scope.read(screenCaptureGateProvider); }, {false});
    // The user's permission alone does not open the gate: the vault is still locked, so the host
    // hears nothing new.
    step([&] { scope.read(screenCaptureAllowedProvider).setAllowed(true); }, {false});
    // With permission already given, unlocking is what lets captures through.
    step([&] { ASSERT_TRUE(test::await(auth->unlockWithPassword("right"))); }, {false, true});
    // A revealed secret and a second sensitive screen: blocked until both are gone, each change sent once.
    SensitiveRevealHold reveal(scope.readShared(sensitiveScreensProvider));
    SensitiveRevealHold second(scope.readShared(sensitiveScreensProvider));
    step([&] { reveal.update(true); }, {false, true, false});
    // The count goes from 1 to 2, but the gate is already closed, so no second false is sent. The
    // first release, back to 1, is just as quiet.
    step([&] { second.update(true); }, {false, true, false});
    step([&] { reveal.release(); }, {false, true, false});
    // The count reaches 0 and the gate opens again, which is the one further message.
    step([&] { second.release(); }, {false, true, false, true});
    EXPECT_EQ(scope.read(screenPrivacyProvider).sensitiveScreens(), 0);
  }
}

}  // namespace
}  // namespace kv
