#include <gtest/gtest.h>

#include <stdexcept>

#include "app/models/password_strength.h"
#include "app/features/vault/vault_health_report.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
// Long and varied: rated above fair.
const char* const kStrong = "Tq7!vR2#mZ9$kL4w";

VaultHealthEntry entry(const char* id, const QString& password, std::int64_t updatedAt = kNow) {
  VaultHealthEntry e;
  e.item.id = QString::fromUtf8(id);
  e.item.updatedAt = updatedAt;
  e.password = password;
  return e;
}

QString strong(int i) { return QString::fromUtf8(kStrong) + QString::number(i); }

QStringList idsOf(const QList<VaultHealthEntry>& entries) {
  QStringList out;
  for (const VaultHealthEntry& e : entries) out.append(e.item.id);
  return out;
}

TEST(VaultHealthScore, Table) {
  struct Case {
    int breached, old, reused, total, weak, expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 100},   // no entries
      {5, 5, 5, 0, 5, 100},   // n = 0 wins over everything
      {0, 0, 0, 10, 2, 92},   // two weak of ten
      {0, 0, 4, 4, 0, 65},    // four reused pairwise
      {1, 1, 0, 1, 1, 0},     // -5 clamped
      {1, 0, 0, 10, 0, 95},   // one breached of ten
      {0, 1, 0, 8, 0, 98},    // 98.125 rounds down
      {0, 0, 0, 8, 1, 95},    // 95.0
      {0, 1, 0, 6, 0, 98},    // 97.5 rounds half away from zero
      {0, 3, 0, 2, 0, 78},    // 77.5 -> 78
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.breached << "," << c.old << "," << c.reused << "," << c.total << ","
                                    << c.weak);
    EXPECT_EQ(VaultHealthReport::scoreFor(c.breached, c.old, c.reused, c.total, c.weak), c.expected);
  }
}

TEST(VaultHealthAnalyze, WeakByLengthOrRating) {
  ASSERT_LE(PasswordStrengthEstimator::evaluate(QStringLiteral("aaaaaaaaaa")), PasswordStrength::fair);
  ASSERT_GE(PasswordStrengthEstimator::evaluate(QStringLiteral("Tq7!vR2#mZ")), PasswordStrength::good);
  const VaultHealthReport report = VaultHealthReport::analyze(
      {entry("nine_strong", QStringLiteral("Tq7!vR2#m")), entry("ten_fair", QStringLiteral("aaaaaaaaaa")),
       entry("ten_good", QStringLiteral("Tq7!vR2#mZ"))},
      kNow);
  EXPECT_EQ(idsOf(report.weak), (QStringList{"nine_strong", "ten_fair"}));
  EXPECT_EQ(report.total, 3);
}

TEST(VaultHealthAnalyze, OldBoundaryAndZeroTime) {
  const std::int64_t year = VaultHealthReport::kOldAfterMs;
  const VaultHealthReport report = VaultHealthReport::analyze(
      {entry("exact", strong(1), kNow - year), entry("older", strong(2), kNow - year - 1),
       entry("never", strong(3), 0), entry("fresh", strong(4), kNow)},
      kNow);
  EXPECT_EQ(idsOf(report.old), QStringList{"older"});
  EXPECT_TRUE(report.weak.isEmpty());
}

TEST(VaultHealthAnalyze, ReusedGroupAfterGroupAndEmptyPasswordsSkipped) {
  const VaultHealthReport report = VaultHealthReport::analyze(
      {entry("a1", strong(1)), entry("b1", strong(2)), entry("c", strong(3)), entry("empty1", QString()),
       entry("b2", strong(2)), entry("empty2", QString()), entry("a2", strong(1)), entry("case", strong(1).toUpper())},
      kNow);
  EXPECT_EQ(idsOf(report.reused), (QStringList{"a1", "a2", "b1", "b2"}));
  EXPECT_EQ(report.total, 8);
  EXPECT_EQ(report.score(0), VaultHealthReport::scoreFor(0, 0, 4, 8, 0));
}

TEST(VaultHealthAnalyze, OneEntryCanBeWeakOldAndReused) {
  const VaultHealthReport report = VaultHealthReport::analyze(
      {entry("x", QStringLiteral("short"), 1), entry("y", QStringLiteral("short"), 1)}, kNow);
  EXPECT_EQ(report.weak.size(), 2);
  EXPECT_EQ(report.old.size(), 2);
  EXPECT_EQ(report.reused.size(), 2);
  EXPECT_EQ(report.score(2), 0);
}

VaultItem itemOf(const char* id, const char* category) {
  VaultItem i;
  i.id = QString::fromUtf8(id);
  i.title = QString::fromUtf8(id);
  i.categoryType = QString::fromUtf8(category);
  return i;
}

TEST(VaultHealthPassword, KeysInOrderTrimmedAndCategoriesWithout) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"credential", R"({"password":"  ","field_password":" fp "})", "fp"},
      {"credential", R"({"wifiPassword":"w","field_trading_password":"t"})", "w"},
      {"credential", R"({"loginPassword":12345})", "12345"},
      {"credential", R"({"pin":"1234"})", ""},
      {"creditCard", R"({"password":"pw"})", ""},
      {"secureNote", R"({"password":"pw"})", ""},
      {"vehicle", R"({"password":"pw"})", ""},
      {"wifi", R"({"wifiPassword":"pw"})", "pw"},
  };
  for (const auto& [category, payload, expected] : cases) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(vaultHealthPasswordOf(itemOf("i", category), parseJson(QByteArray(payload))),
              QString::fromUtf8(expected));
  }
}

TEST(VaultHealthCollect, SkipsUnreadableAndPasswordlessItems) {
  const QList<VaultItem> items = {itemOf("login", "credential"), itemOf("card", "creditCard"),
                                  itemOf("locked", "credential"), itemOf("nopw", "credential"),
                                  itemOf("odd", "credential")};
  QStringList decrypted;
  auto decrypt = [&](VaultItem item) -> QCoro::Task<Json> {
    decrypted.append(item.id);
    if (item.id == QLatin1String("locked")) throw std::runtime_error("Vault is locked");
    if (item.id == QLatin1String("login")) co_return parseJson(QByteArray(R"({"username":"ann","password":" pw "})"));
    if (item.id == QLatin1String("odd")) co_return parseJson(QByteArray(R"({"username":{},"password":"pw"})"));
    co_return Json::object();
  };
  const QList<VaultHealthEntry> entries = test::await(collectHealthEntries(items, decrypt));
  ASSERT_EQ(idsOf(entries), QStringList{"login"});
  EXPECT_EQ(entries.front().username, QStringLiteral("ann"));
  EXPECT_EQ(entries.front().password, QStringLiteral("pw"));
  // The card is skipped before anything is opened.
  EXPECT_FALSE(decrypted.contains(QStringLiteral("card")));
}

}  // namespace
}  // namespace kv
