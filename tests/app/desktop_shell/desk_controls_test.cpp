// The check box of the table rows and the toolbar's gaps under a frame that makes the toolbar the title bar,
// driven by real mouse input; the sidebar's sync box with a long translated title.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "app/features/desktop_shell/desk_sidebar.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desk_toolbar.h"
#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/l10n/localization_scope.h"

namespace kv::test {
namespace {

// How many pixels of a widget's picture are drawn in about its palette's accent colour.
int accentPixels(QWidget* widget) {
  const QColor accent = DeskPalette::of(widget).accent();
  const QImage image = widget->grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue()) < 60) {
        ++count;
      }
    }
  }
  return count;
}

// The keyboard-focus ring: shown when the focus came by keyboard or was handed over by the program, never after
// a press; a sidebar entry, which takes the focus by Tab only, shows it whenever it has the focus.
TEST(DeskFocusRingTest, KeyboardFocusShowsTheAccentRingAndAPressDoesNot) {
  QWidget window;
  window.resize(300, 120);
  auto* button = new DeskButton({.icon = QStringLiteral("add"), .label = QStringLiteral("Add"), .tooltip = QStringLiteral("Add")}, &window);
  button->setGeometry(10, 10, 120, 30);
  auto* other = new DeskButton({.icon = QStringLiteral("lock"), .label = QStringLiteral("Lock"), .tooltip = QStringLiteral("Lock")}, &window);
  other->setGeometry(150, 10, 120, 30);
  DeskSideItem::Spec entrySpec;
  entrySpec.icon = QStringLiteral("folder");
  entrySpec.label = QStringLiteral("All Items");
  auto* entry = new DeskSideItem(entrySpec, &window);
  entry->setGeometry(10, 60, 200, 30);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const int plain = accentPixels(button);

  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
  ASSERT_TRUE(button->hasFocus());
  EXPECT_EQ(accentPixels(button), plain) << "a press left a ring";

  const struct {
    const char* how;
    Qt::FocusReason reason;
  } arrivals[] = {{"Tab", Qt::TabFocusReason}, {"a shortcut", Qt::ShortcutFocusReason}, {"the program", Qt::OtherFocusReason}};
  for (const auto& arrival : arrivals) {
    SCOPED_TRACE(arrival.how);
    other->setFocus(Qt::MouseFocusReason);
    button->setFocus(arrival.reason);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_GT(accentPixels(button), plain + 40) << "no ring";
  }
  // The window going and coming back keeps what the focus showed.
  button->setFocus(Qt::TabFocusReason);
  QWidget elsewhere;
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(button->hasFocus());
  EXPECT_GT(accentPixels(button), plain + 40) << "the ring went with the window's activation";

  const int entryPlain = accentPixels(entry);
  entry->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(entry->hasFocus());
  EXPECT_GT(accentPixels(entry), entryPlain + 40) << "a focused sidebar entry shows no ring";
}

// A segment of a segmented control takes the focus by Tab only, and a focused one shows the accent ring.
TEST(DeskFocusRingTest, AFocusedSegmentShowsTheAccentRing) {
  QWidget window;
  window.resize(300, 80);
  auto* before = new DeskButton({.label = QStringLiteral("Before"), .tooltip = QStringLiteral("Before")}, &window);
  before->setGeometry(10, 10, 80, 30);
  auto* segmented = new DeskSegmented({{1, QStringLiteral("light"), {}, QStringLiteral("Light")},
                                       {2, QStringLiteral("dark"), {}, QStringLiteral("Dark")}},
                                      false, &window);
  segmented->move(110, 10);
  segmented->setValue(1);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* dark = segmented->findChild<QAbstractButton*>(QStringLiteral("desk_seg_dark"));
  ASSERT_NE(dark, nullptr);
  EXPECT_EQ(dark->focusPolicy(), Qt::TabFocus);
  const int plain = accentPixels(dark);
  before->setFocus(Qt::TabFocusReason);
  QTest::keyClick(before, Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(dark->hasFocus());
  EXPECT_GT(accentPixels(dark), plain + 40) << "a segment focused by Tab shows no ring";
}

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

// The first letters of a right-to-left line (Nastaliq above all) draw past their advance: the box keeps that ink
// off its icon and out of most of the 8 px gap beside it. The box is shown and grabbed from the screen as it painted
// itself, and compared with the icon drawn alone on the box's background: any other ink within 2 px of the icon, or
// within 6 px on the side the text is, is text.
TEST(DeskSyncBoxTest, NoTextInkReachesTheIconInAnyDirection) {
  DeskSyncState on;
  on.provider = CloudProvider::oneDrive;
  on.autoSync = true;
  for (const char* language : {"ur", "ar", "en"}) {
    for (const DeskSyncState& state : {DeskSyncState{}, on}) {
      SCOPED_TRACE(std::string(language) + (state.provider ? " on" : " off"));
      LocalizationScope::instance().setLocale(AppLocale{QString::fromLatin1(language), {}, {}});
      DeskSyncBox box;
      box.setState(state);
      const bool rtl = QString::fromLatin1(language) != QStringLiteral("en");
      ASSERT_EQ(box.layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
      box.resize(220, box.heightForWidth(220));
      box.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
      box.repaint();
      const QImage drawn = box.screen()->grabWindow(box.winId()).toImage().convertToFormat(QImage::Format_RGB32);
      ASSERT_EQ(drawn.size(), box.size());
      // Above the title, inside the border: nothing but the background.
      const QColor background = drawn.pixelColor(box.width() / 2, 3);
      QImage iconOnly(box.size(), QImage::Format_RGB32);
      iconOnly.fill(background);
      const QRect icon(rtl ? box.width() - 25 : 10, 10, 15, 15);
      {
        QPainter p(&iconOnly);
        p.setRenderHint(QPainter::Antialiasing);
        deskGlyph(state.icon(), 15, state.color(DeskPalette::of(&box))).paint(&p, icon);
      }
      int textInk = 0;
      const QRect zone = rtl ? icon.adjusted(-6, -2, 2, 2) : icon.adjusted(-2, -2, 6, 2);
      for (int y = zone.top(); y <= zone.bottom(); ++y) {
        for (int x = zone.left(); x <= zone.right(); ++x) textInk += drawn.pixel(x, y) != iconOnly.pixel(x, y);
      }
      EXPECT_EQ(textInk, 0);
      // The icon itself is there, so the comparison looked at the right place.
      int iconInk = 0;
      for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) iconInk += iconOnly.pixel(x, y) != background.rgba();
      }
      EXPECT_GT(iconInk, 20);
    }
  }
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

// A key cap reads left to right in every language: on a right-to-left screen it is drawn exactly as on a
// left-to-right one ("Ctrl /", never "/ Ctrl").
TEST(DeskKbdTest, AKeyCapReadsLeftToRightOnARightToLeftScreen) {
  QWidget window;
  window.resize(300, 60);
  for (const QString& label : {QStringLiteral("Ctrl /"), QStringLiteral("Ctrl Shift L"), QStringLiteral("Ctrl K")}) {
    SCOPED_TRACE(label.toStdString());
    // As a language sets it: the application's direction and the window's.
    const auto drawn = [&](Qt::LayoutDirection direction) {
      QGuiApplication::setLayoutDirection(direction);
      window.setLayoutDirection(direction);
      DeskKbd cap(label, false, &window);
      cap.resize(cap.sizeHint().expandedTo(QSize(80, 20)));
      QImage image(cap.size(), QImage::Format_ARGB32);
      image.fill(Qt::white);
      QPainter painter(&image);
      painter.setLayoutDirection(direction);
      cap.render(&painter);
      painter.end();
      return image;
    };
    const QImage leftToRight = drawn(Qt::LeftToRight);
    const QImage rightToLeft = drawn(Qt::RightToLeft);
    EXPECT_FALSE(leftToRight.isNull());
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(rightToLeft, leftToRight);
  }
}

// A section's caption is spaced apart in small capitals, except in a script whose letters join, where spacing
// would break them apart: Devanagari, Bengali, Arabic and Urdu captions are set without it.
TEST(DeskSectionTest, CaptionsInJoiningScriptsAreNotSpacedApart) {
  const struct {
    const char* title;
    bool spaced;
  } cases[] = {{"Login details", true},
               {"Anmeldedaten", true},
               {"लॉगिन विवरण", false},
               {"লগইন বিবরণ", false},
               {"بيانات الدخول", false},
               {"لاگ ان کی تفصیلات", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    DeskSection section(QString::fromUtf8(c.title), new QWidget);
    auto* caption = section.findChild<QLabel*>(QStringLiteral("desk_section_title"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->font().letterSpacing() > 0, c.spaced) << caption->font().letterSpacing();
  }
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
  // A reader is told checked, mixed or neither by the state, not by a word in the description.
  struct Case {
    std::optional<bool> value;
    bool checked;
    bool readChecked;
    bool readMixed;
  };
  for (const Case& c : {Case{true, true, true, false}, Case{std::nullopt, true, false, true},
                        Case{false, false, false, false}}) {
    box.setValue(c.value, QStringLiteral("Select All"));
    EXPECT_EQ(box.isChecked(), c.checked);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&box);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::CheckBox);
    EXPECT_TRUE(node->state().checkable);
    EXPECT_EQ(bool(node->state().checked), c.readChecked);
    EXPECT_EQ(bool(node->state().checkStateMixed), c.readMixed);
    EXPECT_TRUE(box.accessibleDescription().isEmpty());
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
