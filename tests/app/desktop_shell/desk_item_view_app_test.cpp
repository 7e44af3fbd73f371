// The item view of the desktop pane through the real app root at 1280 px: the one-time code's countdown ring.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include "app/features/desktop_shell/desk_item_list.h"
#include "app/models/totp.h"
#include "tests/support/pixels.h"

namespace kv::test {
namespace {

class DeskItemViewAppTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    openShellAt(1280);
  }
  void storeAndSelect(const QString& id, const Json& payload) {
    storePayload(id, payload);
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(until([&] { return !shell()->itemList()->rowRect(id).isEmpty(); }));
    QWidget* viewport = shell()->itemList()->view()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCentre(id));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowCentre(id));
    settle();
  }
};

Json login(const QString& title) {
  return Json{{"title", toUtf8(title)},
              {"username", "ann"},
              {"password", "pw"},
              {"category_type", "credential"},
              {"updated_at", 1'700'000'000'000LL},
              {"created_at", 1'700'000'000'000LL}};
}

// The ring beside the seconds shows the share of the period still to run: blue with 6 seconds left, red from 5,
// and full again when the next period begins.
TEST_F(DeskItemViewAppTest, TheOneTimeCodeRingCountsDownAndTurnsRedInTheLastFiveSeconds) {
  // On to 24 seconds into a 30-second period: 6 seconds left.
  const std::int64_t left = TotpService::getRemainingSeconds(30, clock->nowMs());
  clock->advance(((left - 6 + 30) % 30) * 1000);
  settle();
  ASSERT_EQ(TotpService::getRemainingSeconds(30, clock->nowMs()), 6);
  Json payload = login(QStringLiteral("Mail"));
  payload["field_totp_seed"] = "JBSWY3DPEHPK3PXP";
  storeAndSelect(QStringLiteral("mail"), payload);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_totp_ring")) != nullptr; })) << "no ring beside the seconds";
  QWidget* ring = shown(QStringLiteral("desk_totp_ring"));
  auto* seconds = qobject_cast<QLabel*>(shown(QStringLiteral("desk_totp_seconds")));
  ASSERT_NE(seconds, nullptr);
  EXPECT_LE(ring->width(), 24);
  EXPECT_EQ(ring->parentWidget(), seconds->parentWidget());
  const DeskPalette pal = DeskPalette::of(ring);

  EXPECT_EQ(seconds->text(), QStringLiteral("6"));
  const int blueAtSix = pixelsNear(ring, pal.accent(), 30);
  EXPECT_GT(blueAtSix, 3);
  EXPECT_EQ(pixelsNear(ring, pal.danger(), 30), 0);

  clock->advance(1000);
  settle();
  EXPECT_EQ(seconds->text(), QStringLiteral("5"));
  EXPECT_GT(pixelsNear(ring, pal.danger(), 30), 3);
  EXPECT_EQ(pixelsNear(ring, pal.accent(), 30), 0);

  clock->advance(5000);
  settle();
  EXPECT_EQ(seconds->text(), QStringLiteral("30"));
  EXPECT_EQ(pixelsNear(ring, pal.danger(), 30), 0);
  EXPECT_GT(pixelsNear(ring, pal.accent(), 30), 3 * blueAtSix) << "a full period draws the whole ring";
}

}  // namespace
}  // namespace kv::test
