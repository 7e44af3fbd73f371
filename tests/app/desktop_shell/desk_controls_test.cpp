// The check box of the table rows and the toolbar's gaps under a frame that makes the toolbar the title bar,
// driven by real mouse input; the sidebar's sync box with a long translated title.
#include <gtest/gtest.h>

#include <QTest>

#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desk_toolbar.h"
#include "app/l10n/localization_scope.h"

namespace kv::test {
namespace {

// A title longer than the sidebar is wide takes a second line rather than losing its end.
TEST(DeskSyncBoxTest, ALongTitleWrapsAndTheBoxGrowsForIt) {
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("es"), {}, {}});
  DeskSyncBox box;
  box.setState(DeskSyncState{});
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
  EXPECT_EQ(box.accessibleName(), QStringLiteral("La sincronización está desactivada"));
  EXPECT_GT(box.heightForWidth(200), box.heightForWidth(600));
  box.setState(DeskSyncState{});
  EXPECT_EQ(box.heightForWidth(200), box.heightForWidth(600));
}

TEST(DeskCheckBoxTest, AClickAnywhereInItsAreaReportsAndTheValueShowsAsCheckedMixedOrClear) {
  DeskCheckBox box(false, QStringLiteral("Select Mail"));
  box.show();
  EXPECT_EQ(box.size(), QSize(30, 30));
  int taps = 0;
  box.onTap = [&] { ++taps; };
  // The 15-px box sits in the middle; a corner of the 30-px area still counts.
  for (const QPoint at : {QPoint(15, 15), QPoint(1, 1), QPoint(28, 28)}) QTest::mouseClick(&box, Qt::LeftButton, {}, at);
  EXPECT_EQ(taps, 3);
  // The owner sets the value; the box does not flip itself.
  EXPECT_FALSE(box.isChecked());
  EXPECT_EQ(box.accessibleName(), QStringLiteral("Select Mail"));
  struct Case {
    std::optional<bool> value;
    bool checked;
    QString description;
  };
  for (const Case& c : {Case{true, true, {}}, Case{std::nullopt, true, QStringLiteral("mixed")},
                        Case{false, false, {}}}) {
    box.setValue(c.value, QStringLiteral("Select All"));
    EXPECT_EQ(box.isChecked(), c.checked);
    EXPECT_EQ(box.accessibleDescription(), c.description);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_EQ(box.value(), c.value) << "a click leaves the value to the owner";
  }
  EXPECT_EQ(taps, 6);
}

class DeskToolbarGapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar.resize(1300, 50);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  }
  QList<DeskToolbarGap*> gaps() const { return bar.findChildren<DeskToolbarGap*>(); }
  void dragIn(QWidget* w) {
    const QPoint from = w->rect().center();
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(30, 0)), w->mapToGlobal(QPointF(from + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QMouseEvent again(QEvent::MouseMove, QPointF(from + QPoint(60, 0)), w->mapToGlobal(QPointF(from + QPoint(60, 0))),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &again);
    QTest::mouseRelease(w, Qt::LeftButton, {}, from + QPoint(60, 0));
  }
  DeskToolbar bar;
  int drags = 0;
  int doubles = 0;
};

TEST_F(DeskToolbarGapTest, AsTheTitleBarBothGapsDragAndDoubleClickTheWindow) {
  bar.setChrome(DeskChrome{70, true, [this] { ++drags; }, [this] { ++doubles; }});
  ASSERT_EQ(gaps().size(), 2);
  for (DeskToolbarGap* gap : gaps()) {
    EXPECT_TRUE(gap->isDragArea());
    EXPECT_EQ(gap->objectName(), QStringLiteral("desk_toolbar_drag"));
    EXPECT_GT(gap->width(), 20) << "a gap takes the free space";
    dragIn(gap);
    QTest::mouseDClick(gap, Qt::LeftButton, {}, gap->rect().center());
  }
  EXPECT_EQ(drags, 2) << "one drag per press";
  EXPECT_EQ(doubles, 2);
  QCoreApplication::sendPostedEvents();
  // The leading inset makes room for the window's own buttons.
  auto* toggle = bar.findChild<QWidget*>(QStringLiteral("desk_sidebar_toggle"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->x(), 12 + 70);
}

TEST_F(DeskToolbarGapTest, WithoutATitleBarRoleTheGapsIgnoreThePointer) {
  for (const std::optional<DeskChrome>& chrome :
       {std::optional<DeskChrome>(), std::optional<DeskChrome>(DeskChrome{0, false, [this] { ++drags; },
                                                                            [this] { ++doubles; }})}) {
    bar.setChrome(chrome);
    for (DeskToolbarGap* gap : gaps()) {
      EXPECT_FALSE(gap->isDragArea());
      dragIn(gap);
      QTest::mouseDClick(gap, Qt::LeftButton, {}, gap->rect().center());
    }
  }
  EXPECT_EQ(drags, 0);
  EXPECT_EQ(doubles, 0);
  QCoreApplication::sendPostedEvents();
  auto* toggle = bar.findChild<QWidget*>(QStringLiteral("desk_sidebar_toggle"));
  EXPECT_EQ(toggle->x(), 12);
}

}  // namespace
}  // namespace kv::test
