/*
 * Checks that credential import is refused on this platform without asking the host, and that a
 * vault reset asks the host to drop a pending import and survives each kind of reply. The fixture
 * gathers log lines in a list, because the log is where a failed clearing shows.
 */
#include "app/services/desktop/credential_exchange_service.h"

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

#include <QStringList>

namespace kv {
namespace {

using test::FakeHostChannel;

class CredentialExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](const QString& line) { lines << line; });
  }
  // The sink points into the fixture, so it is removed before the fixture is destroyed.
  void TearDown() override { log::setSink({}); }

  MessengerPair pair;
  std::shared_ptr<CredentialExchangeService> service = std::make_shared<CredentialExchangeService>(&pair.application());
  QStringList lines;
};

TEST_F(CredentialExchangeTest, NoImportIsOfferedOrStartedOnThisPlatform) {
  // A host is present on the channel, so the refusal cannot come from a missing one, and an import
  // request would be recorded.
  FakeHostChannel host{pair.host(), CredentialExchangeService::kChannelName};
  ScopedRootScope scope;
  EXPECT_FALSE(scope.read(credentialExchangeAvailableProvider));
  EXPECT_EQ(test::await(service->startAndroidImport()), CredentialExchangeStartStatus::unsupported);
  EXPECT_TRUE(host.callsOf("startAndroidImport").empty());
}

// The vault reset asks the host to drop a pending import and never fails, whatever the host answers.
TEST_F(CredentialExchangeTest, AVaultResetClearsThePendingImportAndNeverFails) {
  // A missing handler passes silently, while a platform error leaves one line that carries the
  // error's message, "store busy", and not its code.
  struct Case {
    const char* name;
    std::function<void(FakeHostChannel&)> serve;
    QStringList expectedLines;
  } cases[] = {
      {"served", [](FakeHostChannel& h) { h.answer("clearPendingImport", ChannelValue()); }, {}},
      {"no handler", [](FakeHostChannel&) {}, {}},
      {"platform error",
       [](FakeHostChannel& h) {
         h.answerWith("clearPendingImport", [](const MethodCall&) {
           return MethodResponse::failure(QStringLiteral("BUSY"), QStringLiteral("store busy"));
         });
       },
       {QStringLiteral("Credential Exchange: pending import not cleared (store busy)")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHostChannel fresh{pair.host(), CredentialExchangeService::kChannelName};
    c.serve(fresh);
    lines.clear();
    // Counting from here shows that each reset sends exactly one request.
    const size_t before = fresh.callsOf("clearPendingImport").size();
    EXPECT_NO_THROW(test::await(service->vaultReset()));
    EXPECT_EQ(fresh.callsOf("clearPendingImport").size(), before + 1);
    EXPECT_EQ(lines, c.expectedLines);
  }
}

TEST_F(CredentialExchangeTest, WithoutAHostTheResetLogsNothing) {
  // A null messenger means there is no host at all, which must be as quiet as a missing handler.
  auto alone = std::make_shared<CredentialExchangeService>(nullptr);
  EXPECT_NO_THROW(test::await(alone->vaultReset()));
  EXPECT_TRUE(lines.isEmpty());
}

}  // namespace
}  // namespace kv
