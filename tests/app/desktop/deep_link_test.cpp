/*
 * Drives the deep link service from the host's end of a messenger pair. The fake host answers
 * "getInitialLink" with the link the application was started with and sends later ones through
 * "onDeepLink". The service sorts both kinds: one-time links go to a listening screen or wait to
 * be fetched once, the rest are streamed, and waitForScheme() picks out the application's own
 * links. Time moves only when a test advances the clock, so a wait has to be running, with its
 * messages drained, before the clock is moved.
 */
#include "app/services/desktop/deep_link_service.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/async/testing/test_clock.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::FakeHostChannel;

// The members depend on each other in declaration order: the timers need the clock, and both the
// fake host and the service need the pair. The service is listened to on both signals from SetUp,
// so tests which need a link that nobody takes build their own instance instead.
class DeepLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QObject::connect(service.get(), &DesktopDeepLinkService::linkReceived, &context,
                     [this](const QString& link) { links << link; });
    QObject::connect(service.get(), &DesktopDeepLinkService::otpAuthLinkReceived, &context,
                     [this](const QString& link) { otpLinks << link; });
  }

  kv::testing::TestClock clock;
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(clock);
  MessengerPair pair;
  FakeHostChannel host{pair.host(), DesktopDeepLinkService::kChannelName};
  std::shared_ptr<DesktopDeepLinkService> service =
      std::make_shared<DesktopDeepLinkService>(&pair.application(), timers);
  QObject context;
  QStringList links;
  QStringList otpLinks;
};

TEST_F(DeepLinkTest, TheStartUpLinkIsSortedByKind) {
  struct Case {
    const char* name;
    ChannelValue initial;
    std::optional<QString> pending;
    QStringList streamed;
  };
  const Case cases[] = {
      {"apple one-time link", ChannelValue("apple-otpauth://totp/A?secret=ABC"),
       QStringLiteral("otpauth://totp/A?secret=ABC"), {}},
      {"capitals after blanks", ChannelValue("  OTPAUTH://totp/B?secret=ABC "), QStringLiteral("OTPAUTH://totp/B?secret=ABC"),
       {}},
      {"own scheme", ChannelValue(" kestravin://onedrive-auth?code=1 "), std::nullopt,
       {QStringLiteral("kestravin://onedrive-auth?code=1")}},
      {"blank", ChannelValue("   "), std::nullopt, {}},
      {"none", ChannelValue(), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The start-up link is fetched once per instance, so each case needs a new service to have its
    // own answer read.
    auto fresh = std::make_shared<DesktopDeepLinkService>(&pair.application(), timers);
    QStringList streamed;
    // Connected before initialize(), which is what emits the start-up link. otpAuthLinkReceived is
    // left unconnected on purpose of the case: with a listener there, the one-time link would not
    // wait in pending.
    QObject::connect(fresh.get(), &DesktopDeepLinkService::linkReceived, &context,
                     [&streamed](const QString& link) { streamed << link; });
    // The host is shared by the cases, so calls of the previous one would spoil the count of
    // exactly one below.
    host.calls.clear();
    host.answer("getInitialLink", c.initial);
    test::await(fresh->initialize());
    test::await(fresh->initialize());  // asks the host once
    EXPECT_EQ(host.callsOf("getInitialLink").size(), 1u);
    EXPECT_EQ(test::await(fresh->getPendingOtpAuthUrl()), c.pending);
    // Reading takes the link away: the second read finds nothing.
    EXPECT_EQ(test::await(fresh->getPendingOtpAuthUrl()), std::nullopt);
    EXPECT_EQ(streamed, c.streamed);
  }
}

// While no screen listens (the vault locked), the newest one-time link waits for the next screen, once; a
// listening screen takes a link at once and nothing waits after it.
TEST_F(DeepLinkTest, AOneTimeLinkNobodyListensForWaitsForTheNextScreen) {
  host.answer("getInitialLink", ChannelValue("otpauth://totp/Start?secret=ABC"));
  auto quiet = std::make_shared<DesktopDeepLinkService>(&pair.application(), timers);
  test::await(quiet->initialize());
  // Each new one-time link replaces the one waiting. Start is overwritten by First and First by
  // Second, so a single link is left to fetch, already trimmed and with its Apple prefix removed
  // whatever its case.
  host.call("onDeepLink", ChannelValue("otpauth://totp/First?secret=ABC"));
  host.call("onDeepLink", ChannelValue(" APPLE-OTPAUTH://totp/Second?secret=ABC"));
  EXPECT_EQ(test::await(quiet->getPendingOtpAuthUrl()), QStringLiteral("otpauth://totp/Second?secret=ABC"));
  EXPECT_EQ(test::await(quiet->getPendingOtpAuthUrl()), std::nullopt);

  QStringList taken;
  QObject::connect(quiet.get(), &DesktopDeepLinkService::otpAuthLinkReceived, &context,
                   [&taken](const QString& link) { taken << link; });
  // A listener is connected now, so Third is emitted and must not be kept as well, or the next
  // screen would handle it a second time.
  host.call("onDeepLink", ChannelValue("otpauth://totp/Third?secret=ABC"));
  EXPECT_EQ(taken, QStringList{QStringLiteral("otpauth://totp/Third?secret=ABC")});
  EXPECT_EQ(test::await(quiet->getPendingOtpAuthUrl()), std::nullopt);
}

TEST_F(DeepLinkTest, WaitForSchemeTakesTheFirstOwnLinkWhole) {
  host.answer("getInitialLink", ChannelValue());
  auto waiting = service->waitForScheme();
  // Lets the wait get through its exchange with the host, which answers that there was no start-up
  // link, before the first link is sent.
  test::drain();
  host.call("onDeepLink", ChannelValue("https://example.com/x"));
  host.call("onDeepLink", ChannelValue("otpauth://totp/C?secret=ABC"));
  // The scheme is matched without regard to case, while the result keeps the capitals and the
  // whole query. The https and otpauth links before it do not end the wait.
  host.call("onDeepLink", ChannelValue("KESTRAVIN://onedrive-auth?code=42&state=s"));
  EXPECT_EQ(test::await(std::move(waiting)), QStringLiteral("KESTRAVIN://onedrive-auth?code=42&state=s"));
  host.call("onDeepLink", ChannelValue("kestravin://later"));
  // Four links were sent and four are counted: a one-time link arriving while the application runs
  // is streamed here as well as through otpAuthLinkReceived, unlike a start-up one. The finished
  // wait does not stop later links either.
  EXPECT_EQ(links.size(), 4);
  EXPECT_EQ(otpLinks, QStringList{QStringLiteral("otpauth://totp/C?secret=ABC")});
}

TEST_F(DeepLinkTest, WaitForSchemeTimesOutAfterThreeMinutes) {
  host.answer("getInitialLink", ChannelValue());
  auto failure = std::make_shared<bool>(false);
  // The service and the flag are passed as parameters, not captured: parameters are copied into
  // the coroutine's frame, while captures would die with the temporary lambda at the end of this
  // statement, with the coroutine still suspended.
  auto waiting = [](std::shared_ptr<DesktopDeepLinkService> s, std::shared_ptr<bool> failed) -> QCoro::Task<> {
    try {
      auto wait = s->waitForScheme();
      co_await wait;
    } catch (const DeepLinkTimeoutException&) {
      *failed = true;
    }
  }(service, failure);
  test::drain();
  // One millisecond short of the limit the wait is still open; the single millisecond added
  // afterwards ends it.
  clock.advance(DesktopDeepLinkService::kWaitForSchemeMs - 1);
  test::drain();
  EXPECT_FALSE(*failure);
  clock.advance(1);
  test::await(std::move(waiting));
  EXPECT_TRUE(*failure);
}

TEST_F(DeepLinkTest, AWaitPassesOverLinksItsFilterRefusesAndStillEndsAtItsLimit) {
  host.answer("getInitialLink", ChannelValue());
  test::await(service->initialize());
  // Looks at the state value only; the scheme is checked by the service itself.
  auto onlyOneDrive = [](const QString& link) { return link.contains(QLatin1String("state=mine")); };
  auto waiting = service->waitForScheme(onlyOneDrive);
  test::drain();
  host.call("onDeepLink", ChannelValue("kestravin://onedrive-auth?code=1&state=theirs"));
  // The refused link has used up nothing: with one millisecond left, the matching link still ends
  // the wait with a result.
  clock.advance(DesktopDeepLinkService::kWaitForSchemeMs - 1);
  host.call("onDeepLink", ChannelValue("kestravin://onedrive-auth?code=2&state=mine"));
  EXPECT_EQ(test::await(std::move(waiting)), QStringLiteral("kestravin://onedrive-auth?code=2&state=mine"));

  auto failed = std::make_shared<bool>(false);
  auto refused = [](std::shared_ptr<DesktopDeepLinkService> s, std::shared_ptr<bool> out) -> QCoro::Task<> {
    try {
      // With a filter that refuses everything, only the time limit can end this wait, even though
      // a link of the own scheme arrives.
      auto wait = s->waitForScheme([](const QString&) { return false; });
      co_await wait;
    } catch (const DeepLinkTimeoutException&) {
      *out = true;
    }
  }(service, failed);
  test::drain();
  host.call("onDeepLink", ChannelValue("kestravin://onedrive-auth?code=3&state=mine"));
  EXPECT_FALSE(*failed);
  clock.advance(DesktopDeepLinkService::kWaitForSchemeMs);
  test::await(std::move(refused));
  EXPECT_TRUE(*failed);
}

TEST_F(DeepLinkTest, BringToFrontIsFalseWithoutAnAnswer) {
  // Nothing is scripted for "bringToFront" yet, so the fake replies "not implemented", which the
  // service turns into false instead of throwing.
  EXPECT_FALSE(test::await(service->bringToFront()));
  host.answer("bringToFront", true);
  EXPECT_TRUE(test::await(service->bringToFront()));
}

}  // namespace
}  // namespace kv
