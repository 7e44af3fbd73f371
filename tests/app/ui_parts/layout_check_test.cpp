// The layout check that the screen walk runs: each kind of fault is reported, a sound layout is not.

#include "tests/support/layout_check.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv::test {
namespace {

// Long enough to need several lines at the widths used here, and to be shortened in a row 120
// pixels wide.
const QString kLong = QStringLiteral(
    "If you lose both your Master Password and your Recovery Key, your vault cannot be opened by anyone at all.");

// True when one and the same fault holds both strings; a name in one fault and the wording in
// another do not count. The match is a case-sensitive substring search, so "marker" does not match
// "rowMarker", but a short name can turn up in another fault's wording. Tests add a colon to the
// name where that could happen.
bool mentions(const QStringList& faults, const QString& name, const QString& what) {
  for (const QString& fault : faults) {
    if (fault.contains(name) && fault.contains(what)) return true;
  }
  return false;
}

// Gives each test an empty window of 300 by 400 pixels, already on screen. The fixed geometries in
// the tests are chosen against that size.
class LayoutCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(300, 400);
    window.show();
    // A failed assertion here skips the test's body, so no layout is judged in a window that never
    // appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  QWidget window;
};

TEST_F(LayoutCheckTest, ASoundLayoutHasNoFaults) {
  auto* column = new QVBoxLayout(&window);
  auto* label = new QLabel(kLong, &window);
  label->setWordWrap(true);
  column->addWidget(label);
  // In a button's text "&&" stands for one visible ampersand, so no shortcut is reported.
  column->addWidget(new QPushButton(QStringLiteral("Backup && export"), &window));
  column->addStretch();
  label->show();
  QApplication::processEvents();
  EXPECT_EQ(layoutFaults(&window), QStringList());
}

// Each widget breaks one rule, and its object name ties the reported fault to it. Positions are
// set by hand, without a layout that would correct them.
TEST_F(LayoutCheckTest, EachFaultIsNamed) {
  auto* clipped = new QLabel(kLong, &window);
  clipped->setObjectName(QStringLiteral("clipped"));
  clipped->setWordWrap(true);
  clipped->setGeometry(0, 0, 200, 20);
  auto* elided = new QLabel(QStringLiteral("Streaming accoun") + QChar(0x2026), &window);
  elided->setObjectName(QStringLiteral("elided"));
  elided->setGeometry(0, 30, 280, 30);
  // A button takes a single ampersand as the mark of a shortcut and does not draw it, so the label
  // would lose a character.
  auto* marker = new QPushButton(QStringLiteral("Vault health & breach check"), &window);
  marker->setObjectName(QStringLiteral("marker"));
  marker->setGeometry(0, 70, 280, 40);
  // A row drawn as a tool button: its text is read for a mnemonic as well.
  auto* rowMarker = new QToolButton(&window);
  rowMarker->setText(QStringLiteral("Vault Health & Breach Shield"));
  rowMarker->setObjectName(QStringLiteral("rowMarker"));
  rowMarker->setGeometry(0, 120, 280, 40);
  // A chip squeezed below its label ("Finan…").
  auto* squeezed = new QPushButton(QStringLiteral("Finance"), &window);
  squeezed->setObjectName(QStringLiteral("squeezed"));
  squeezed->setGeometry(0, 170, 40, 36);
  // A chip that paints its own label, shortened.
  auto* painted = new QPushButton(QStringLiteral("Finance"), &window);
  painted->setObjectName(QStringLiteral("painted"));
  painted->setGeometry(0, 210, 200, 36);
  painted->setProperty("kvElided", true);
  auto* outside = new QPushButton(QStringLiteral("Use"), &window);
  outside->setObjectName(QStringLiteral("outside"));
  // Rows 380 to 419 in a window 400 high: the lower half is cut off.
  outside->setGeometry(100, 380, 100, 40);
  auto* bar = new QWidget(&window);
  bar->setObjectName(QStringLiteral("home_tab_bar"));
  bar->setGeometry(0, 300, 300, 64);
  auto* under = new QPushButton(QStringLiteral("Retry"), &window);
  under->setObjectName(QStringLiteral("under"));
  under->setGeometry(100, 310, 100, 40);
  for (QWidget* w : {static_cast<QWidget*>(clipped), static_cast<QWidget*>(elided), static_cast<QWidget*>(marker),
                     static_cast<QWidget*>(outside), bar, static_cast<QWidget*>(under),
                     static_cast<QWidget*>(rowMarker), static_cast<QWidget*>(squeezed),
                     static_cast<QWidget*>(painted)}) {
    // A child created after its parent was shown stays hidden until it is shown itself.
    w->show();
  }
  // The button named "under" was created later and would lie above the bar; raising the bar makes
  // it cover the button, whose rows 310 to 349 fall within the bar's 300 to 363.
  bar->raise();
  QApplication::processEvents();
  const QStringList faults = layoutFaults(&window);
  EXPECT_TRUE(mentions(faults, QStringLiteral("clipped"), QStringLiteral("needs"))) << faults.join(u'\n').toStdString();
  EXPECT_TRUE(mentions(faults, QStringLiteral("elided"), QStringLiteral("elided")));
  EXPECT_TRUE(mentions(faults, QStringLiteral("marker"), QStringLiteral("shortcut")));
  EXPECT_TRUE(mentions(faults, QStringLiteral("outside"), QStringLiteral("edge")));
  EXPECT_TRUE(mentions(faults, QStringLiteral("under"), QStringLiteral("tab bar")));
  EXPECT_TRUE(mentions(faults, QStringLiteral("rowMarker"), QStringLiteral("shortcut")));
  EXPECT_TRUE(mentions(faults, QStringLiteral("squeezed"), QStringLiteral("width")));
  EXPECT_TRUE(mentions(faults, QStringLiteral("painted"), QStringLiteral("elided")));

  // By design: a named eliding label is allowed, and scrolled content may pass behind the bar.
  LayoutCheckOptions options;
  options.elidingLabels = {QStringLiteral("elided")};
  // The colon limits the search to the label of that name. The fault of "painted" also speaks of
  // eliding, and it is still reported under these options.
  EXPECT_FALSE(mentions(layoutFaults(&window, options), QStringLiteral("elided:"), QStringLiteral("elided")));
}

// A row that paints its own label knows whether it shortened it only once it has painted.
class PaintedRow final : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;
  QString label;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QString shown = fontMetrics().elidedText(label, Qt::ElideRight, width());
    // Set anew at each paint, so the property describes the last drawing and not the current
    // label: it is missing before the first paint and stale after a change of label.
    setProperty("kvElided", shown != label);
    p.drawText(rect(), Qt::AlignVCenter, shown);
  }
};

// No events are processed before either check, so layoutFaults() itself has to make the row paint
// before it reads the property. The second check also proves that an old value is not reused: the
// label changes without an update(), yet the fault must be gone.
TEST_F(LayoutCheckTest, APaintedRowIsCheckedEvenBeforeItWasDrawn) {
  auto* row = new PaintedRow(&window);
  row->setObjectName(QStringLiteral("paintedRow"));
  row->label = kLong;
  row->setGeometry(0, 0, 120, 28);
  row->show();
  EXPECT_TRUE(mentions(layoutFaults(&window), QStringLiteral("paintedRow"), QStringLiteral("elided")));
  row->label = QStringLiteral("Tags");
  EXPECT_FALSE(mentions(layoutFaults(&window), QStringLiteral("paintedRow"), QStringLiteral("elided")));
}

// A button that wraps its label: it needs two lines of height at 120 px.
class WrappingButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;
  bool hasHeightForWidth() const override { return true; }
  // A plain step in place of real text measuring, so the expected numbers do not depend on the
  // font: 60 at a width of 120, 36 at 280.
  int heightForWidth(int width) const override { return width < 200 ? 60 : 36; }
};

TEST_F(LayoutCheckTest, RowsAndWrappingButtonsAreMeasuredByWhatTheyHold) {
  // A row drawn as one button around a title and a subtitle, held lower than the two lines need.
  auto* row = new QPushButton(&window);
  row->setObjectName(QStringLiteral("row"));
  auto* lines = new QVBoxLayout(row);
  lines->setContentsMargins(16, 10, 16, 10);
  // A QLabel without a buddy draws a single ampersand as it is, so this one is no fault, as the
  // empty result at the end confirms.
  lines->addWidget(new QLabel(QStringLiteral("Help & videos"), row));
  lines->addWidget(new QLabel(QStringLiteral("Short guides for every screen"), row));
  // The margins take 10 + 10 of the 30 pixels, which leaves 10 for two lines of text.
  row->setGeometry(0, 0, 280, 30);
  auto* low = new WrappingButton(QStringLiteral("Too many failed attempts. Try again in 3 s."), &window);
  low->setObjectName(QStringLiteral("low"));
  // At 120 wide the button asks for 60 but gets 40.
  low->setGeometry(0, 100, 120, 40);
  // Wide enough for one line at 280: no width fault although its one-line hint is wider still.
  auto* tall = new WrappingButton(QStringLiteral("Too many failed attempts. Try again in 3 s."), &window);
  tall->setObjectName(QStringLiteral("tall"));
  tall->setGeometry(0, 200, 280, 40);
  for (QWidget* w : {static_cast<QWidget*>(row), static_cast<QWidget*>(low), static_cast<QWidget*>(tall)}) w->show();
  QApplication::processEvents();
  const QStringList faults = layoutFaults(&window);
  // "row:" with its colon means the widget, since the word "row" is also part of the fault's
  // wording.
  EXPECT_TRUE(mentions(faults, QStringLiteral("row:"), QStringLiteral("its row needs"))) << faults.join(u'\n').toStdString();
  EXPECT_TRUE(mentions(faults, QStringLiteral("low:"), QStringLiteral("wrapped label needs 60 px")));
  EXPECT_FALSE(mentions(faults, QStringLiteral("tall:"), QStringLiteral("needs")));

  // The same row and button with the room they need.
  row->setGeometry(0, 0, 280, 64);
  low->setGeometry(0, 100, 120, 60);
  QApplication::processEvents();
  EXPECT_EQ(layoutFaults(&window), QStringList());
}

// The same overlap that is a fault for a fixed button is accepted inside a scroll area, because
// the user can scroll the row clear.
TEST_F(LayoutCheckTest, ScrolledContentMayPassBehindTheBarAndBeyondTheViewport) {
  auto* scroll = new QScrollArea(&window);
  scroll->setGeometry(0, 0, 300, 400);
  auto* content = new QWidget;
  // At 900 the content is far taller than the 400 pixel viewport, so it runs past the lower edge
  // of the window.
  content->setFixedSize(280, 900);
  auto* row = new QPushButton(QStringLiteral("Row"), content);
  // Unscrolled, the row covers 320 to 359 and the bar begins at 336, so 24 of its pixels lie
  // behind the bar.
  row->setGeometry(0, 320, 200, 40);
  scroll->setWidget(content);
  auto* bar = new QWidget(&window);
  bar->setObjectName(QStringLiteral("home_tab_bar"));
  bar->setGeometry(0, 336, 300, 64);
  scroll->show();
  bar->show();
  QApplication::processEvents();
  EXPECT_EQ(layoutFaults(&window), QStringList());
}

}  // namespace
}  // namespace kv::test
