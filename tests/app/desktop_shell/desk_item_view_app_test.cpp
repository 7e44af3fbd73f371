// The item view of the desktop pane through the real app root at 1280 px: the one-time code's countdown ring,
// and titles of thousands of characters in the pane, the list, the table and quick access.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desk_item_table.h"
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
  // The widget's rectangle in the window.
  QRect inWindow(QWidget* w) const { return QRect(w->mapTo(slot.get(), QPoint(0, 0)), w->size()); }
  void expectInWindow(const char* name) {
    SCOPED_TRACE(name);
    QWidget* w = shown(QString::fromLatin1(name));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(slot->rect().contains(inWindow(w))) << "out of reach at x " << inWindow(w).x();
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

// A title of ten thousand characters, with and without spaces or line breaks: the pane's title keeps a few lines and Edit,
// Share and More stay in the window and work; the list, the table and quick access cut it short in their rows.
TEST_F(DeskItemViewAppTest, AVeryLongTitleKeepsThePanesActionsInReach) {
  const struct {
    const char* id;
    QString title;
  } cases[] = {
      {"solid", QString(10'000, u'W')},
      {"words", QStringLiteral("Shop account ").repeated(770)},
      {"lines", QStringLiteral("Shop\naccount\n").repeated(770)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    storeAndSelect(QString::fromLatin1(c.id), login(c.title));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_edit")) != nullptr; }));
    auto* title = qobject_cast<QLabel*>(shown(QStringLiteral("desk_view_title")));
    ASSERT_NE(title, nullptr);
    EXPECT_LE(title->height(), 3 * title->fontMetrics().lineSpacing() + 8);
    EXPECT_EQ(title->accessibleName(), c.title);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
    for (const char* name : {"desk_view_edit", "desk_view_share", "desk_view_more", "desk_view_title"}) {
      expectInWindow(name);
    }
    clickOn(shown(QStringLiteral("desk_view_edit")));
    ASSERT_TRUE(until([&] {
      for (DeskItemEditor* e : shell()->findChildren<DeskItemEditor*>()) {
        if (e->isVisible()) return true;
      }
      return false;
    })) << "Edit did not open the editor";
    press(Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_edit")) != nullptr; }));
  }

  // The list: the row is no wider than the list.
  QWidget* list = shell()->itemList()->view()->viewport();
  EXPECT_LE(shell()->itemList()->rowRect(QStringLiteral("solid")).right(), list->width());
  EXPECT_TRUE(slot->rect().contains(inWindow(shell()->itemList())));

  // The table: the row's cells stay inside the table, its check box among them.
  QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
  ASSERT_NE(toggle, nullptr);
  tap(toggle->findChild<QWidget*>(QStringLiteral("desk_seg_true")));
  ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->isVisible(); }));
  DeskTableRow* row = shell()->itemTable()->rowOf(QStringLiteral("solid"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(slot->rect().contains(inWindow(row)));
  EXPECT_TRUE(slot->rect().contains(inWindow(row->checkBox())));

  // Quick access: the result row keeps the width of its panel, 560 at most.
  clickOn(shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_quick_button")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_quick_item_solid")) != nullptr; }));
  QWidget* result = shown(QStringLiteral("desk_quick_item_solid"));
  EXPECT_LE(result->width(), 560);
  EXPECT_TRUE(slot->rect().contains(inWindow(result)));
  auto* resultTitle = result->findChild<QLabel*>(QStringLiteral("desk_result_title"));
  ASSERT_NE(resultTitle, nullptr);
  EXPECT_LE(inWindow(resultTitle).right(), inWindow(result).right());
}

}  // namespace
}  // namespace kv::test
