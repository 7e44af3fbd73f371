// The item view of the desktop pane through the real app root at 1280 px: the one-time code's countdown ring,
// and titles of thousands of characters in the pane, the list, the table and quick access.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <functional>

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

// Ten thousand characters with and without spaces or line breaks, as an import may bring them.
struct LongText {
  const char* name;
  QString text;
};
QList<LongText> longTexts() {
  return {{"solid", QString(10'000, u'W')},
          {"words", QStringLiteral("Shop account ").repeated(770)},
          {"lines", QStringLiteral("Shop\naccount\n").repeated(770)}};
}

// A title of ten thousand characters, with and without spaces or line breaks: the pane's title keeps a few lines and Edit,
// Share and More stay in the window and work; the list, the table and quick access cut it short in their rows.
TEST_F(DeskItemViewAppTest, AVeryLongTitleKeepsThePanesActionsInReach) {
  for (const LongText& c : longTexts()) {
    SCOPED_TRACE(c.name);
    storeAndSelect(QString::fromLatin1(c.name), login(c.text));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_edit")) != nullptr; }));
    auto* title = qobject_cast<QLabel*>(shown(QStringLiteral("desk_view_title")));
    ASSERT_NE(title, nullptr);
    EXPECT_LE(title->height(), 3 * title->fontMetrics().lineSpacing() + 8);
    EXPECT_EQ(title->accessibleName(), c.text);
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

// The same lengths in a user name, a website address, notes and a custom field's label and value: every line of the
// pane stays inside the window, and Edit, Share and More with it.
TEST_F(DeskItemViewAppTest, AVeryLongUserNameAddressNoteOrCustomFieldKeepsThePanesActionsInReach) {
  const struct {
    const char* name;
    std::function<void(Json&, const QString&)> put;
  } fields[] = {
      {"username", [](Json& p, const QString& t) { p["username"] = toUtf8(t); }},
      {"url", [](Json& p, const QString& t) { p["url"] = toUtf8(QStringLiteral("https://example.org/") + t); }},
      {"notes", [](Json& p, const QString& t) { p["notes"] = toUtf8(t); }},
      {"custom_value",
       [](Json& p, const QString& t) {
         p["customFields"] = Json::array({Json{{"label", "Door"}, {"value", toUtf8(t)}, {"type", "text"}}});
       }},
      {"custom_label",
       [](Json& p, const QString& t) {
         p["customFields"] = Json::array({Json{{"label", toUtf8(t)}, {"value", "1234"}, {"type", "text"}}});
       }},
  };
  for (const auto& field : fields) {
    for (const LongText& shape : longTexts()) {
      SCOPED_TRACE(std::string(field.name) + " " + shape.name);
      const QString id = QString::fromLatin1(field.name) + u'_' + QString::fromLatin1(shape.name);
      Json payload = login(QStringLiteral("Shop"));
      field.put(payload, shape.text);
      storeAndSelect(id, payload);
      ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_") + id) != nullptr; }));
      for (const char* name : {"desk_view_edit", "desk_view_share", "desk_view_more"}) expectInWindow(name);
      QStringList outside, squeezed;
      for (QWidget* w : shown(QStringLiteral("desk_view_") + id)->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        if (inWindow(w).right() >= slot->width()) outside << w->objectName();
        // A label given no room would show nothing of its text (an eliding one shows none at all).
        auto* label = qobject_cast<QLabel*>(w);
        const QString full = !label ? QString() : label->text().isEmpty() ? label->accessibleName() : label->text();
        if (!full.isEmpty() && label->pixmap().isNull() && label->width() < label->fontMetrics().horizontalAdvance(u'W')) {
          squeezed << full.left(20);
        }
      }
      EXPECT_TRUE(outside.isEmpty()) << "past the window's edge: " << outside.join(u',').toStdString();
      EXPECT_TRUE(squeezed.isEmpty()) << "no room for: " << squeezed.join(u',').toStdString();
    }
  }
}

}  // namespace
}  // namespace kv::test
