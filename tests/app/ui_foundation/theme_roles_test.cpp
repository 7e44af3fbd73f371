// Text roles and button kinds as they are drawn under the application's style sheet, and the shared field box.

#include "app/ui/theme/app_theme.h"
#include "app/ui/parts/bottom_inset.h"
#include "app/ui/parts/field_frame.h"
#include "tests/support/pixels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace kv {
namespace {

using test::pixelsNear;

// Drawing and blending round each channel, so drawn pixels are compared within a tolerance.
bool near(QRgb a, QRgb b, int tolerance) { return test::nearColour(a, b, tolerance); }

// Gives the opaque colour seen when a translucent one lies on an opaque ground: each channel is
// over * a + under * (1 - a). The dark secondary text 0x99EBEBF5 on black has a = 0.6, so its red
// 235 is seen as 141. The alpha of the lower colour is ignored, so it must be opaque.
QColor blend(const QColor& over, const QColor& under) {
  const double a = over.alphaF();
  return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                          over.blueF() * a + under.blueF() * (1 - a));
}

// Runs each test once per theme; the parameter is true for dark. The theme is installed on the
// whole application, so TearDown puts the light one back for the tests that follow.
class ThemeRolesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { AppTheme::installOnApplication(theme()); }
  void TearDown() override { AppTheme::installOnApplication(AppTheme::lightTheme()); }
  bool dark() const { return GetParam(); }
  const KvThemeData& theme() const { return dark() ? AppTheme::darkTheme() : AppTheme::lightTheme(); }
  KvSemanticColors kv() const { return KvSemanticColors(dark()); }

  // A page in the theme's background with the widget on it, shown and laid out.
  template <typename T>
  T* onPage(T* widget) {
    // The rule names the page by its object name, so its background is not handed down to the
    // widgets on it.
    page.setStyleSheet(QStringLiteral("QWidget#page { background: %1; }").arg(kv().background().name()));
    page.setObjectName(QStringLiteral("page"));
    page.setAttribute(Qt::WA_StyledBackground);
    // Use this once per test: a widget takes only one layout. The layout makes the page the
    // widget's parent, so the page deletes it.
    auto* column = new QVBoxLayout(&page);
    column->addWidget(widget);
    page.resize(320, 120);
    page.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    return widget;
  }

  QWidget page;
};

TEST_P(ThemeRolesTest, TextRolesShowTheirColourThroughTheStyleSheet) {
  const struct {
    KvTextRole role;
    QColor colour;
  } cases[] = {
      {KvTextRole::danger, kv().dangerText()},   {KvTextRole::success, kv().successText()},
      {KvTextRole::warning, kv().warningText()}, {KvTextRole::secondary, kv().textSecondary()},
      {KvTextRole::dangerGlyph, kv().danger()},  {KvTextRole::successGlyph, kv().success()},
  };
  // Bold, straight strokes at 24 px leave many pixels fully covered, so the exact colour is found
  // despite smoothed edges. One label goes through the roles in turn, so each change must also
  // replace the colour of the role before.
  auto* label = onPage(new QLabel(QStringLiteral("HHHHHH")));
  QFont font = label->font();
  font.setPixelSize(24);
  font.setBold(true);
  label->setFont(font);
  for (const auto& c : cases) {
    SCOPED_TRACE(AppTheme::textRoleName(c.role).toStdString());
    AppTheme::setTextRole(label, c.role);
    EXPECT_EQ(label->palette().color(QPalette::WindowText).rgb(), c.colour.rgb());
    // A translucent role is seen mixed with the page, so the pixels are searched for the mixed
    // colour, while the palette above keeps the plain one.
    const QColor onPage = c.colour.alpha() == 255 ? c.colour : blend(c.colour, kv().background());
    EXPECT_GT(pixelsNear(label, onPage, 6), 50);
    // Not one pixel may show the primary text colour, which would mean that the role did not
    // override it.
    EXPECT_EQ(pixelsNear(label, kv().textPrimary(), 6), 0);
  }
}

TEST_P(ThemeRolesTest, EachButtonKindDrawsItsOwnBackgroundAndLabel) {
  const QColor filled = QColor::fromRgba(KvFilledButton::kEnabled);
  // Backgrounds are given as seen on the page. The light tonal container 0x1F007AFF is
  // translucent: over the page's 0xFFF2F2F7 it comes out near (213, 227, 248).
  const struct {
    KvButtonKind kind;
    QColor background;  // invalid: the page shows through
    QColor label;
  } cases[] = {
      {KvButtonKind::filled, filled, Qt::white},
      {KvButtonKind::tonal, blend(theme().colorScheme.secondaryContainer, kv().background()), theme().primaryColor},
      {KvButtonKind::outlined, kv().surface(), theme().outlinedButton.foreground},
      {KvButtonKind::text, QColor(), theme().textButton.foreground},
      {KvButtonKind::destructive, QColor(), kv().dangerText()},
  };
  auto* button = onPage(new QPushButton(QStringLiteral("HHHHHH")));
  // Focus has a fill of its own, so the button must neither take it later nor keep what it was
  // given when the page was shown.
  button->setFocusPolicy(Qt::NoFocus);
  button->clearFocus();
  for (const auto& c : cases) {
    SCOPED_TRACE(AppTheme::buttonKindName(c.kind).toStdString());
    AppTheme::setButtonKind(button, c.kind);
    // Not hovered: the resting colours.
    button->setAttribute(Qt::WA_UnderMouse, false);
    // Drawn on its page, so that a clear background shows the page.
    const QImage image =
        page.grab(QRect(button->mapTo(&page, QPoint()), button->size())).toImage().convertToFormat(QImage::Format_ARGB32);
    // Middle of the width, three rows down: inside a thin border but above the letters, so only
    // the fill is sampled.
    const QRgb edge = image.pixel(image.width() / 2, 3);
    if (c.background.isValid()) {
      EXPECT_TRUE(near(edge, c.background.rgb(), 4)) << std::hex << edge << " " << c.background.rgb();
    } else {
      EXPECT_TRUE(near(edge, kv().background().rgb(), 4)) << std::hex << edge << " " << kv().background().rgb();
    }
    EXPECT_GT(pixelsNear(button, c.label, 8), 30);
  }
}

// A focused round button shows focus in its own shape: no square outline drawn into its corners.
TEST_P(ThemeRolesTest, FocusedButtonsKeepTheirRoundCorners) {
  for (const KvButtonKind kind : {KvButtonKind::filled, KvButtonKind::tonal, KvButtonKind::outlined}) {
    SCOPED_TRACE(AppTheme::buttonKindName(kind).toStdString());
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget#page { background: %1; }").arg(kv().background().name()));
    window.setObjectName(QStringLiteral("page"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto* button = new QPushButton(QStringLiteral("Go"), &window);
    AppTheme::setButtonKind(button, kind);
    button->setGeometry(20, 20, 160, 48);
    window.resize(200, 90);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A widget gets the focus only in an active window. Without the focus check below, an
    // unfocused button could pass the corner test unnoticed.
    QApplication::setActiveWindow(&window);
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    const QImage image =
        window.grab(button->geometry()).toImage().convertToFormat(QImage::Format_ARGB32);
    // The corner pixel lies outside the rounded box.
    EXPECT_TRUE(near(image.pixel(1, 1), kv().background().rgb(), 6)) << std::hex << image.pixel(1, 1);
  }
}

TEST_P(ThemeRolesTest, AFramelessFieldInsideTheFieldBoxDrawsOneBox) {
  auto* frame = onPage(new KvFieldFrame);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 4, 4, 4);
  auto* edit = new QLineEdit(frame);
  // The box is to draw the only border, so the field's own frame is turned off.
  edit->setFrame(false);
  row->addWidget(edit);
  frame->setMinimumHeight(52);
  // The field was added after the page was shown. Handling the pending layout events settles its
  // place and size before they are read.
  QApplication::processEvents();
  // The line edit itself is flat: its own corner shows the box's fill, not a border of its own.
  const QImage field =
      page.grab(QRect(edit->mapTo(&page, QPoint()), edit->size())).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_TRUE(near(field.pixel(1, 1), theme().input.fill.rgb(), 4)) << std::hex << field.pixel(1, 1);
  // A line drawn under the field would show here, at the middle of its last row.
  EXPECT_TRUE(near(field.pixel(field.width() / 2, field.height() - 1), theme().input.fill.rgb(), 4));
  // The box shows the focused border while the field inside has the focus.
  EXPECT_FALSE(frame->focusedWithin());
  QApplication::setActiveWindow(&page);
  edit->setFocus();
  ASSERT_TRUE(edit->hasFocus());
  EXPECT_TRUE(frame->focusedWithin());
  const QImage box =
      page.grab(QRect(frame->mapTo(&page, QPoint()), frame->size())).toImage().convertToFormat(QImage::Format_ARGB32);
  // Row 0 is the outer edge of the border and may be mixed with what lies behind it, so the match
  // is looser than for the fills.
  EXPECT_TRUE(near(box.pixel(box.width() / 2, 0), theme().input.focusedBorder.color.rgb(), 40))
      << std::hex << box.pixel(box.width() / 2, 0);
}

// The names end up in the test names, so a failure says which theme it happened in.
INSTANTIATE_TEST_SUITE_P(LightAndDark, ThemeRolesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

// In a Qt button label a single & marks a shortcut letter and && draws one &. Each sign is
// therefore doubled, even beside another: the two in "A&&B" become four and are not taken for an
// escape already made.
TEST(ThemeButtonText, AmpersandsStayLiteral) {
  EXPECT_EQ(AppTheme::buttonText(QStringLiteral("Vault health & breach check")),
            QStringLiteral("Vault health && breach check"));
  EXPECT_EQ(AppTheme::buttonText(QStringLiteral("A&&B")), QStringLiteral("A&&&&B"));
  QPushButton button(AppTheme::buttonText(QStringLiteral("Backup & export")));
  // No shortcut is taken from the label.
  EXPECT_TRUE(button.shortcut().isEmpty());
}

// The search goes from the widget up through its parents and stops at the first one with an inset
// set; with none set the answer is 0.
TEST(BottomInset, TheNearestHostAnswers) {
  QWidget host;
  auto* page = new QWidget(&host);
  auto* inner = new QWidget(page);
  EXPECT_EQ(bottomInset(inner), 0);
  setBottomInset(&host, 64);
  EXPECT_EQ(bottomInset(inner), 64);
  // A zero that was set is an answer too: it hides the 64 of the host further up.
  setBottomInset(page, 0);
  EXPECT_EQ(bottomInset(inner), 0);
}

}  // namespace
}  // namespace kv
