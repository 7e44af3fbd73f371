#include "tests/app/auth_screens/screen_fixture.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/desk_center_card.h"

#include <QGraphicsDropShadowEffect>
#include <QImage>

namespace kv::test {
namespace {

class CenterCardTest : public ScreenTest {
 protected:
  DeskCenterCard* card() const { return dynamic_cast<DeskCenterCard*>(find<QWidget>("desk_center_card")); }
};

TEST_F(CenterCardTest, UnlockScreenIsFramedFrom760WideAndFollowsTheWindow) {
  startOwner();
  open(759);
  EXPECT_EQ(card(), nullptr);
  ASSERT_NE(field(), nullptr);

  open(760);
  DeskCenterCard* framed = card();
  ASSERT_NE(framed, nullptr);
  EXPECT_TRUE(framed->framed());
  EXPECT_EQ(framed->width(), 468);
  // Padding 32 left, top and right and 28 below; the content, at most 400 wide, keeps inside it.
  EXPECT_EQ(framed->layout()->contentsMargins(), QMargins(32, 32, 32, 28));
  const QRect inner = framed->child()->geometry();
  EXPECT_EQ(inner.left(), 32);
  EXPECT_EQ(inner.top(), 32);
  EXPECT_EQ(inner.width(), 400);
  EXPECT_GE(framed->width() - inner.right() - 1, 32);
  EXPECT_EQ(framed->height() - inner.bottom() - 1, 28);
  EXPECT_TRUE(framed->isAncestorOf(field()));

  // Narrowing the window drops the card around the same content; widening brings it back.
  window->resize(759, 900);
  settle();
  EXPECT_EQ(card(), nullptr);
  EXPECT_FALSE(framed->framed());
  EXPECT_EQ(framed->graphicsEffect(), nullptr);  // no shadow around the bare content
  EXPECT_EQ(framed->child()->geometry().topLeft(), QPoint(0, 0));
  window->resize(1024, 900);
  settle();
  EXPECT_EQ(card(), framed);
  EXPECT_EQ(framed->width(), 468);
}

TEST_F(CenterCardTest, CardPaintsTheShellBodyAndHairlineInBothThemes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    openWith(
        [dark](QWidget* parent) {
          parent->setProperty(AppTheme::kDarkProperty, dark);
          auto* child = new QWidget;
          child->setFixedHeight(120);
          // Centred in the window, as its callers place it.
          auto* holder = new QWidget(parent);
          auto* column = new QVBoxLayout(holder);
          column->addStretch();
          column->addWidget(new DeskCenterCard(child, 468, holder), 0, Qt::AlignHCenter);
          column->addStretch();
          return holder;
        },
        900);
    DeskCenterCard* framed = card();
    ASSERT_NE(framed, nullptr);
    const QImage image = framed->grab().toImage();
    const int middle = image.height() / 2;
    EXPECT_EQ(image.pixelColor(16, middle).rgba(), dark ? 0xFF1F2024u : 0xFFFFFFFFu);
    EXPECT_EQ(image.pixelColor(0, middle).rgba(), dark ? 0xFF2D2F35u : 0xFFE2E4E8u);  // the hairline
    // The shadow: black at 28 %, 14 below, blur 36; it falls outside the card, beyond its own painting.
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(framed->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(0, 14));
    EXPECT_EQ(shadow->blurRadius(), 36);
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 71));
    const QImage around = window->grab().toImage();
    const QPoint below = framed->mapTo(window.get(), QPoint(framed->width() / 2, framed->height() + 12));
    const QPoint far = framed->mapTo(window.get(), QPoint(framed->width() / 2, 0)) - QPoint(0, 40);
    ASSERT_TRUE(around.rect().contains(below));
    ASSERT_TRUE(around.rect().contains(far));
    EXPECT_LT(qGray(around.pixel(below)), qGray(around.pixel(far)) - 10);
  }
}

}  // namespace
}  // namespace kv::test
