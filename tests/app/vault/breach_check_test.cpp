#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include "app/features/vault/vault_health_report.h"
#include "app/services/breach_check_service.h"
#include "platform/async/testing/test_clock.h"
#include "tests/app/vault/fake_range_server.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

// SHA-1 of "password": 5BAA6 1E4C9B93F3F0682250B6CF8331B7EE68FD8.
// "pw2001" and "pw2501" share the prefix DC0A5.
const QByteArray kPasswordRest = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";
const QByteArray kPw2001Rest = "5411C0E50F210B61C9B5287F642349ADE0F";
const QByteArray kPw2501Rest = "7B817B98AB3A598850A5F234D92E89138D1";

class BreachCheck : public ::testing::Test {
 protected:
  int check(const QString& password) {
    return test::await(service.checkPasswordBreachCount(password, client));
  }
  testing::TestClock clock;
  testing::TestTimerFactory timers{clock};
  test::FakeRangeServer server;
  QNetworkAccessManager client;
  BreachCheckService service{timers, server.baseUrl()};
};

TEST_F(BreachCheck, SendsOnlyThePrefixWithPaddingAndAgentHeaders) {
  server.bodies.insert("5BAA6", "0018A45C4D1DEF81644B54AB7F969B88D65:1\r\n" + kPasswordRest + ":9545824\r\n");
  EXPECT_EQ(check(QStringLiteral("password")), 9545824);
  ASSERT_EQ(server.requests.size(), 1);
  const auto& request = server.requests.front();
  EXPECT_EQ(request.path, QByteArray("/range/5BAA6"));
  EXPECT_EQ(request.headers.value("add-padding"), QByteArray("true"));
  EXPECT_EQ(request.headers.value("user-agent"), QByteArray("Kestravin-ZeroKnowledge-SecurityCheck"));
  for (const QByteArray& value : request.headers) EXPECT_FALSE(value.contains(kPasswordRest)) << value.constData();
}

TEST_F(BreachCheck, EmptyPasswordAnswersZeroWithoutRequest) {
  EXPECT_EQ(check(QString()), 0);
  EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(BreachCheck, SharedPrefixAndRepeatsCostOneRequest) {
  server.bodies.insert("DC0A5", kPw2001Rest + ":3\n" + kPw2501Rest + ":0\n");
  EXPECT_EQ(check(QStringLiteral("pw2001")), 3);
  // Count 0 is a padding line: not a hit.
  EXPECT_EQ(check(QStringLiteral("pw2501")), 0);
  EXPECT_EQ(check(QStringLiteral("pw2001")), 3);
  EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(BreachCheck, Status404FailsAndCachesNothing) {
  server.status = 404;
  try {
    check(QStringLiteral("password"));
    ADD_FAILURE() << "no failure";
  } catch (const BreachCheckHttpException& e) {
    EXPECT_STREQ(e.what(), "HIBP Range API returned HTTP 404");
  }
  server.status = 200;
  server.bodies.insert("5BAA6", kPasswordRest + ":2");
  EXPECT_EQ(check(QStringLiteral("password")), 2);
  EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(BreachCheck, NoAnswerWithinTimeLimitFails) {
  server.silent = true;
  QCoro::Task<int> pending = service.checkPasswordBreachCount(QStringLiteral("password"), client);
  while (server.requests.isEmpty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  clock.advance(BreachCheckService::kTimeLimitMs - 1);
  QCoreApplication::processEvents();
  EXPECT_FALSE(pending.isReady());
  clock.advance(1);
  EXPECT_THROW(test::await(std::move(pending)), BreachCheckHttpException);
}

TEST(BreachRangeBody, ParsesLinesAsThePartSays) {
  const QByteArray body =
      "  abcde00000000000000000000000000000a : 12 \r"
      "ABCDE00000000000000000000000000000B:0\n"
      "ABCDE00000000000000000000000000000C:1:2\r\n"
      "ABCDE00000000000000000000000000000D:x\n"
      "no colon\n"
      "ABCDE00000000000000000000000000000E:4\n"
      "abcde00000000000000000000000000000e:5";
  const QHash<QString, int> counts = BreachCheckService::parseRangeBody(body);
  EXPECT_EQ(counts.value(QStringLiteral("ABCDE00000000000000000000000000000A")), 12);
  EXPECT_EQ(counts.value(QStringLiteral("ABCDE00000000000000000000000000000E")), 5);
  EXPECT_EQ(counts.size(), 2);
  EXPECT_EQ(BreachCheckService::_bytesToUpperHex(QByteArray("\x00\x0f\xab", 3)), QStringLiteral("000FAB"));
}

VaultHealthEntry entry(const char* id, const char* password) {
  VaultHealthEntry e;
  e.item.id = QString::fromUtf8(id);
  e.password = QString::fromUtf8(password);
  return e;
}

class BreachScan : public ::testing::Test {
 protected:
  VaultBreachScanResult scan(const QList<VaultHealthEntry>& entries, std::function<bool()> cancelled = {}) {
    return test::await(runVaultBreachScan(
        entries, std::move(cancelled), [this](const QString& id, int count) { breached.insert(id, count); },
        VaultBreachScanSetup{timers, server.baseUrl(), &client}));
  }
  testing::TestClock clock;
  testing::TestTimerFactory timers{clock};
  test::FakeRangeServer server;
  QNetworkAccessManager client;
  QHash<QString, int> breached;
};

TEST_F(BreachScan, ReportsBreachesAndSkipsEmptyPasswords) {
  server.bodies.insert("5BAA6", kPasswordRest + ":7");
  server.bodies.insert("DC0A5", kPw2501Rest + ":2");
  const VaultBreachScanResult result =
      scan({entry("a", "password"), entry("e", ""), entry("b", "pw2001"), entry("c", "pw2501")});
  EXPECT_EQ(result, (VaultBreachScanResult{3, 0, {}}));
  EXPECT_TRUE(result.complete());
  EXPECT_EQ(breached, (QHash<QString, int>{{"a", 7}, {"c", 2}}));
  EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(BreachScan, FailedChecksCountAsUncheckedNotClean) {
  server.status = 503;
  VaultBreachScanResult result = scan({entry("a", "password"), entry("b", "pw2001")});
  EXPECT_EQ(result, (VaultBreachScanResult{2, 2, {"a", "b"}}));
  EXPECT_TRUE(result.failedWhole());
  EXPECT_FALSE(result.complete());
  EXPECT_TRUE(breached.isEmpty());
}

TEST_F(BreachScan, PartlyFailedScanIsNotComplete) {
  server.bodies.insert("5BAA6", kPasswordRest + ":7");
  server.statuses.insert("DC0A5", 500);
  const VaultBreachScanResult result = scan({entry("a", "password"), entry("b", "pw2001")});
  EXPECT_EQ(result, (VaultBreachScanResult{2, 1, {"b"}}));
  EXPECT_FALSE(result.complete());
  EXPECT_FALSE(result.failedWhole());
  EXPECT_EQ(breached, (QHash<QString, int>{{"a", 7}}));
}

// The network gone after the first check: the scan stops once three checks in a row failed, the rest unchecked;
// a failure between answers does not stop it.
TEST_F(BreachScan, StopsAfterThreeFailedChecksInARow) {
  server.statuses.insert("DC0A5", 503);
  const VaultBreachScanResult between =
      scan({entry("a", "pw2001"), entry("b", "password"), entry("c", "pw2001"), entry("d", "password")});
  EXPECT_EQ(between, (VaultBreachScanResult{4, 2, {"a", "c"}}));
  server.status = 503;
  server.statuses.insert("5BAA6", 200);
  const VaultBreachScanResult gone = scan({entry("a", "password"), entry("b", "pw2001"), entry("c", "pw2501"),
                                           entry("d", "hunter2"), entry("e", "letmein")});
  EXPECT_EQ(gone, (VaultBreachScanResult{4, 3, {"b", "c", "d"}}));
  EXPECT_FALSE(gone.failedWhole());
}

TEST_F(BreachScan, CancelledBeforeThirdEntryReportsTwo) {
  int asked = 0;
  const VaultBreachScanResult result =
      scan({entry("a", "password"), entry("b", "pw2001"), entry("c", "pw2501"), entry("d", "hunter2")},
           [&] { return ++asked > 2; });
  EXPECT_EQ(result.checked, 2);
  EXPECT_EQ(asked, 3);
}

TEST_F(BreachScan, NoEntriesCompletesAtOnce) {
  const VaultBreachScanResult result = scan({});
  EXPECT_EQ(result, VaultBreachScanResult{});
  EXPECT_TRUE(result.complete());
  EXPECT_FALSE(result.failedWhole());
}

}  // namespace
}  // namespace kv
