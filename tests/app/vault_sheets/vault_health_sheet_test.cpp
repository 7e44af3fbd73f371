// The health sheet shows the report and runs the breach scan against a range server on the loopback address.
#include "app/features/vault/vault_health_sheet.h"

#include <QCryptographicHash>
#include <QPushButton>

#include "app/ui/theme/semantic_colors.h"
#include "app/services/breach_check_service.h"
#include "platform/ui/snack_bar_host.h"
#include "tests/app/vault/fake_range_server.h"
#include "tests/app/vault_sheets/vault_sheet_fixture.h"

namespace kv::test {
namespace {

// Strong, distinct and long enough: none of these is weak.
QString strong(int n) { return QStringLiteral("Quartz-Lantern-%1-Meadow-Orbit!").arg(n); }

// Upper-case hex, 40 characters long. Tests cut it as a range lookup does: the first 5 characters
// name the request and the other 35 stand in the answer.
QByteArray sha1(const QString& password) {
  return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
}

// Ties three things together: the list state from the base fixture, the sheet opened over it, and
// a range server the scan talks to. The lambdas and run() keep a pointer to this fixture and write
// their results into its fields, which the tests then read.
class VaultHealthSheetTest : public VaultSheetTest {
 protected:
  void SetUp() override {
    VaultSheetTest::SetUp();
    // Done before a test opens the sheet, so that the scan takes its address from here and its
    // requests reach the loopback server.
    scope.override<BreachCheckEndpoint>(breachCheckEndpointProvider,
                                        std::make_shared<BreachCheckEndpoint>(BreachCheckEndpoint{server.baseUrl()}));
  }

  static Json withPassword(const QString& password, const char* user = "") {
    Json payload = Json::object();
    payload["password"] = toUtf8(password);
    payload["username"] = user;
    return payload;
  }

  // Loads the rows and opens the sheet over the window the way the filter sheet does.
  void open(QList<Row> rows) {
    load(rows);
    VaultHealthSheetSources sources;
    // The rows are captured by value, since open() returns long before the sheet stops asking. The
    // coroutine reads them through the lambda object, so that object has to outlive each call in
    // progress.
    sources.decryptPayload = [rows](VaultItem item) -> QCoro::Task<Json> {
      for (const Row& row : rows) {
        if (row.id == item.id) co_return row.payload;
      }
      // An unknown id gives an empty object, not an error, so such an item simply has no password.
      co_return Json::object();
    };
    sources.openItem = [this](VaultItem item) -> QCoro::Task<> {
      // Notes whether the sheet can still be found at the moment the item is opened. This is how a
      // test learns the order of closing and opening.
      sheetShownAtOpen = find(QStringLiteral("vault_health_sheet")) != nullptr;
      opened.append(item.id);
      co_return;
    };
    closed = false;
    // Not awaited, because the task ends only when the sheet closes; waiting for it here would
    // block the test. The wait below covers the time until the sheet exists.
    run(std::move(sources));
    ASSERT_TRUE(waitFor([this] { return sheet() != nullptr; }));
  }
  // Stays suspended for as long as the sheet is open, so closed turns true only once
  // showVaultHealthSheet has finished.
  QCoro::Task<> run(VaultHealthSheetSources sources) {
    co_await showVaultHealthSheet(home, *list, std::move(sources));
    closed = true;
  }
  VaultHealthSheet* sheet() { return find<VaultHealthSheet>(QStringLiteral("vault_health_sheet")); }
  QString button() {
    auto* b = find<QPushButton>(QStringLiteral("vault_health_scan_button"));
    // A missing button gives a text that matches no expected label, so the test fails with a
    // readable message instead of reading through a null pointer.
    return b ? b->text() : QStringLiteral("<none>");
  }
  // Starts the scan directly instead of through the button and returns when it has ended. settle()
  // then lets the pending events run before the labels are read.
  void scan() {
    QPointer<VaultHealthSheet> s = sheet();
    ASSERT_FALSE(s.isNull());
    await(s->_runBreachCheck());
    settle();
  }
  // The badges of a section, in order.
  QStringList badges(const char* section) {
    QStringList out;
    QWidget* box = find(QString::fromLatin1(section));
    // A section that is not there gives the same empty list as one without badges; tests that need
    // the difference look for the section itself.
    if (!box) return out;
    for (QLabel* badge : box->findChildren<QLabel*>(QStringLiteral("vault_health_badge"))) out.append(badge->text());
    return out;
  }
  // Without a sheet the result is -1, which no test expects as a score.
  int score() { return sheet() ? sheet()->securityScore() : -1; }

  // Ten distinct strong passwords with the ids i0 to i9. With ten entries one finding weighs
  // exactly a tenth, and the id tells which password it was: i4 holds strong(4).
  QList<Row> tenStrong() {
    QList<Row> rows;
    for (int i = 0; i < 10; ++i) {
      rows.append({QStringLiteral("i%1").arg(i), QStringLiteral("Item %1").arg(i), withPassword(strong(i))});
    }
    return rows;
  }

  FakeRangeServer server;
  QStringList opened;
  // Starts as true, so a test that expects false passes only if openItem really ran.
  bool sheetShownAtOpen = true;
  bool closed = false;
};

TEST_F(VaultHealthSheetTest, AVaultWithoutPasswordsIsAllGoodAndAnEmptyScanCompletesAtOnce) {
  // The note's payload does hold a password, but its category keeps it out of the analysis. That
  // is why the subtitle counts 0 and the scan has nothing to ask.
  open({{"n", "Note", withPassword("ignored"), "secureNote"}});
  EXPECT_EQ(labelText(QStringLiteral("vault_health_subtitle")),
            QStringLiteral("0 passwords analyzed locally with zero-knowledge"));
  EXPECT_EQ(labelText(QStringLiteral("vault_health_score")), QStringLiteral("100 / 100"));
  for (const char* counter : {"vault_health_weak", "vault_health_reused", "vault_health_old"}) {
    QWidget* box = find(QString::fromLatin1(counter));
    ASSERT_NE(box, nullptr) << counter;
    EXPECT_FALSE(box->property("alert").toBool()) << counter;
  }
  EXPECT_NE(find(QStringLiteral("vault_health_all_good")), nullptr);
  EXPECT_EQ(button(), QStringLiteral("Start Breach Scan"));
  scan();
  // An empty scan counts as done, so the button offers a rescan although no request was sent.
  EXPECT_TRUE(sheet()->scanned());
  EXPECT_EQ(button(), QStringLiteral("Rescan (0 Breached)"));
  EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(VaultHealthSheetTest, ShowsTheReportsListsWithTheirBadgesAndOpensATappedItem) {
  // One millisecond past the age limit by the test clock, so the entry is just old enough to be
  // listed.
  const qint64 yearAgo = clock->nowMs() - VaultHealthReport::kOldAfterMs - 1;
  // Each row but the last has one flaw: w is weak, r1 and r2 share strong(1), and o has an old
  // change time. Both sharers count, so reused is 2 of 5. The category of o is written out only
  // because updatedAt comes after it in Row.
  open({
      {"w", "Weak one", withPassword("short", "ann")},
      {"r1", "Reused one", withPassword(strong(1))},
      {"r2", "Reused two", withPassword(strong(1))},
      {"o", "Old one", withPassword(strong(7), "old@example"), QStringLiteral("credential"), yearAgo},
      {"s", "Strong one", withPassword(strong(2))},
  });
  EXPECT_EQ(labelText(QStringLiteral("vault_health_subtitle")),
            QStringLiteral("5 passwords analyzed locally with zero-knowledge"));
  EXPECT_EQ(labelText(QStringLiteral("vault_health_weak_count")), QStringLiteral("1"));
  EXPECT_EQ(labelText(QStringLiteral("vault_health_reused_count")), QStringLiteral("2"));
  EXPECT_EQ(labelText(QStringLiteral("vault_health_old_count")), QStringLiteral("1"));
  EXPECT_TRUE(find(QStringLiteral("vault_health_reused"))->property("alert").toBool());
  EXPECT_EQ(badges("vault_health_section_weak"), QStringList{"Weak"});
  // The extra parentheses keep the macro from taking the comma inside the braces as the start of
  // another argument.
  EXPECT_EQ(badges("vault_health_section_reused"), (QStringList{"Reused", "Reused"}));
  EXPECT_EQ(badges("vault_health_section_old"), QStringList{"1+ Year"});
  // No scan has run yet, so there is no breached section at all, not an empty one.
  EXPECT_EQ(find(QStringLiteral("vault_health_section_breached")), nullptr);
  EXPECT_EQ(find(QStringLiteral("vault_health_all_good")), nullptr);
  // 100 − 40·1/5 − 35·2/5 − 15·1/5, in the orange band.
  EXPECT_EQ(labelText(QStringLiteral("vault_health_score")), QStringLiteral("75 / 100"));
  EXPECT_EQ(find(QStringLiteral("vault_health_score_pill"))->property("tone").value<QColor>(),
            KvThemeBuildContext::kv(home).warning());

  QWidget* weakSection = find(QStringLiteral("vault_health_section_weak"));
  ASSERT_NE(weakSection, nullptr);
  QWidget* tile = weakSection->findChild<QWidget*>(QStringLiteral("vault_health_item_w"));
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(labelText(QStringLiteral("vault_health_item_user"), tile), QStringLiteral("ann"));
  // The tap has to close the sheet first and open the item afterwards; the three checks below hold
  // only in that order.
  click(tile);
  EXPECT_TRUE(closed);
  EXPECT_EQ(opened, QStringList{"w"});
  EXPECT_FALSE(sheetShownAtOpen);
}

TEST_F(VaultHealthSheetTest, ABreachFoundDuringTheScanShowsAtOnceAndLowersTheScore) {
  QList<Row> rows = tenStrong();
  open(rows);
  // The starting report must be free of weak and reused entries, so that the drop in the score
  // below comes from the breach alone.
  ASSERT_EQ(sheet()->report().weak.size() + sheet()->report().reused.size(), 0);
  const int before = score();
  const QByteArray digest = sha1(strong(3));
  // The answer line is the rest of the hash, a colon and the count. The 3 comes back in the badge
  // as "Leaked 3x".
  server.bodies.insert(digest.left(5), digest.mid(5) + ":3\r\n");
  int scoreWhileScanning = -1;
  QPointer<VaultHealthSheet> s = sheet();
  // Kept as a task and not awaited yet, so that the loop below can look at the sheet while the
  // scan is still going on.
  auto probe = s->_runBreachCheck();
  ASSERT_TRUE(waitFor([&] {
    // Takes the score the first time a breach is known while the scan still runs. The pointer is
    // checked on each round because the sheet may be gone by then.
    if (s && s->scanning() && !s->breachCounts().isEmpty() && scoreWhileScanning < 0) scoreWhileScanning = score();
    return s && !s->scanning();
  }));
  await(std::move(probe));
  settle();
  EXPECT_EQ(score(), before - 5);
  // The polling may not hit the time between the find and the end of the scan. The value is then
  // still -1 and there is nothing to compare.
  if (scoreWhileScanning >= 0) {
    EXPECT_EQ(scoreWhileScanning, before - 5);
  }
  EXPECT_EQ(badges("vault_health_section_breached"), QStringList{"Leaked 3x"});
  EXPECT_EQ(button(), QStringLiteral("Rescan (1 Breached)"));
  // One request for each of the ten entries, so the find did not end the scan early.
  EXPECT_EQ(server.requests.size(), 10);
  EXPECT_EQ(find(QStringLiteral("vault_health_scan_incomplete")), nullptr);
}

TEST_F(VaultHealthSheetTest, PressingAgainWhileAScanRunsDoesNothing) {
  open({{"a", "A", withPassword(strong(1))}, {"b", "B", withPassword(strong(2))}});
  // Set before the click, so that the first request stays unanswered and the scan is surely still
  // running during the checks.
  server.silent = true;
  click(QStringLiteral("vault_health_scan_button"));
  ASSERT_TRUE(sheet()->scanning());
  EXPECT_EQ(button(), QStringLiteral("Scanning..."));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("vault_health_scan_button"))->isEnabled());
  // This second start has to return although the first scan is still held up; if it joined or
  // repeated the scan, the await or the request count would show it.
  await(sheet()->_runBreachCheck());
  ASSERT_TRUE(waitFor([this] { return server.requests.size() == 1; }));
  // Has to come before the clock moves, or the second request would be held as well and the scan
  // would not end.
  server.silent = false;
  // The held request runs into its time limit; the second entry is then asked.
  clock->advance(BreachCheckService::kTimeLimitMs);
  ASSERT_TRUE(waitFor([this] { return sheet() && !sheet()->scanning(); }));
  // Two entries, two requests: the second start added none.
  EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(VaultHealthSheetTest, AScanInWhichEveryCheckFailedSaysTryAgainAndShowsTheNetworkNotice) {
  open(tenStrong());
  // Each request is answered with an error, so no password gets a result. The scan then counts as
  // failed, not as done with zero breaches.
  server.status = 503;
  scan();
  EXPECT_TRUE(sheet()->scanFailed());
  EXPECT_FALSE(sheet()->scanned());
  EXPECT_TRUE(sheet()->breachCounts().isEmpty());
  EXPECT_EQ(button(), QStringLiteral("Try Again"));
  ui::SnackBarHost& snacks = ui::SnackBarHost::of(home);
  ASSERT_TRUE(snacks.isShowing());
  bool networkText = false;
  // The notice may hold several labels, so one with exactly this text is enough.
  for (QLabel* label : snacks.currentBar()->findChildren<QLabel*>()) {
    networkText = networkText || label->text() == QStringLiteral(
        "Could not connect to the network. Please check your internet connection and try again.");
  }
  EXPECT_TRUE(networkText);
}

TEST_F(VaultHealthSheetTest, APartlyFailedScanIsShownAsIncompleteNotClean) {
  QList<Row> rows = tenStrong();
  open(rows);
  // Only the prefix of strong(4) gets an error, so i4 alone is left unchecked while the other nine
  // succeed.
  const QByteArray failing = sha1(strong(4)).left(5);
  server.statuses.insert(failing, 500);
  scan();
  EXPECT_FALSE(sheet()->scanFailed());
  EXPECT_TRUE(sheet()->scanned());
  EXPECT_EQ(sheet()->uncheckedIds(), QStringList{"i4"});
  EXPECT_EQ(labelText(QStringLiteral("vault_health_scan_incomplete")),
            QStringLiteral("1 password could not be checked, so the scan is not complete. Try again."));
  // Nothing else is wrong, but an unchecked password is no proof that all is well.
  EXPECT_EQ(find(QStringLiteral("vault_health_all_good")), nullptr);
  // A partial failure is told inside the sheet; the network notice is for a scan in which nothing
  // could be checked.
  EXPECT_FALSE(ui::SnackBarHost::of(home).isShowing());

  // A later scan that reaches every password is complete again.
  server.statuses.clear();
  scan();
  EXPECT_TRUE(sheet()->uncheckedIds().isEmpty());
  EXPECT_EQ(find(QStringLiteral("vault_health_scan_incomplete")), nullptr);
}

TEST_F(VaultHealthSheetTest, ClosingTheSheetStopsTheScanBeforeTheNextEntry) {
  open({{"a", "A", withPassword(strong(1))}, {"b", "B", withPassword(strong(2))}, {"c", "C", withPassword(strong(3))}});
  server.silent = true;
  click(QStringLiteral("vault_health_scan_button"));
  ASSERT_TRUE(waitFor([this] { return server.requests.size() == 1; }));
  // Closes the sheet while the request for the first entry is still held. From here on sheet() may
  // be null, so the test looks only at closed and the server.
  ui::ModalRoute::of(sheet())->dismissFromOutside();
  settle();
  EXPECT_TRUE(closed);
  server.silent = false;
  // The same steps bring out the second request in the test of pressing again. Here the count has
  // to stay at 1, because the sheet is gone when the held request runs out.
  clock->advance(BreachCheckService::kTimeLimitMs);
  settle();
  EXPECT_EQ(server.requests.size(), 1);
}

}  // namespace
}  // namespace kv::test
