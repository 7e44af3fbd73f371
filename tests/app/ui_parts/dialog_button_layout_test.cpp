// The buttons of a dialog: side by side while their labels fit, stacked at their full width when not.

#include "app/ui/parts/dialog_button_layout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace kv {
namespace {

// A window with two buttons under the layout being tested. The window owns the buttons as their
// parent and the layout through setLayout(), so destroying it frees all three. The order of
// addWidget() matters: the button added last is the confirming one, which the tests expect at the
// trailing edge or on top.
struct Dialog {
  explicit Dialog(const QString& no, const QString& yes) {
    noButton = new QPushButton(no, &window);
    yesButton = new QPushButton(yes, &window);
    layout = new DialogButtonLayout;
    window.setLayout(layout);
    layout->addWidget(noButton);
    layout->addWidget(yesButton);
  }
  void resize(int width) {
    // The height comes from the layout itself, so a stacked pair is not squeezed into the height
    // of one row.
    window.resize(width, layout->heightForWidth(width));
    window.show();
    QApplication::processEvents();
  }
  QWidget window;
  QPushButton* noButton;
  QPushButton* yesButton;
  DialogButtonLayout* layout;
};

TEST(DialogButtonLayoutTest, ShortLabelsStandSideBySideAtTheTrailingEdge) {
  Dialog dialog(QStringLiteral("No"), QStringLiteral("Yes"));
  dialog.resize(400);
  EXPECT_FALSE(dialog.layout->stacksAt(400));
  EXPECT_EQ(dialog.noButton->y(), dialog.yesButton->y());
  // QRect::right() is the last column inside the rectangle, so 399 means flush with the edge of a
  // 400 pixel window.
  EXPECT_EQ(dialog.yesButton->geometry().right(), 399);
  EXPECT_LT(dialog.noButton->geometry().right(), dialog.yesButton->x());
  EXPECT_EQ(dialog.yesButton->width(), dialog.yesButton->sizeHint().width());
}

TEST(DialogButtonLayoutTest, LabelsTooLongForOneRowStackWithTheConfirmingOneOnTopAndLoseNothing) {
  Dialog dialog(QStringLiteral("Erneut Anzeigen und noch einmal prüfen"),
                QStringLiteral("Ich habe ihn gespeichert, weiter zum Tresor"));
  const int side = dialog.noButton->sizeHint().width() + dialog.yesButton->sizeHint().width();
  // Ten pixels more than the wider button: each fits alone, but the two do not fit together. The
  // assertion below stops the test if the font in use breaks that premise.
  const int width = std::max(dialog.noButton->sizeHint().width(), dialog.yesButton->sizeHint().width()) + 10;
  ASSERT_LT(width, side);
  dialog.resize(width);
  EXPECT_TRUE(dialog.layout->stacksAt(width));
  EXPECT_LT(dialog.yesButton->y(), dialog.noButton->y());
  EXPECT_GE(dialog.noButton->y(), dialog.yesButton->geometry().bottom());
  EXPECT_EQ(dialog.noButton->width(), dialog.noButton->sizeHint().width());
  EXPECT_EQ(dialog.yesButton->width(), dialog.yesButton->sizeHint().width());
  EXPECT_EQ(dialog.noButton->geometry().right(), width - 1);
  // The layout answers for widths the window does not have; at side + 20 the pair fits in one row,
  // which must be lower than the stack.
  EXPECT_GT(dialog.layout->heightForWidth(width), dialog.layout->heightForWidth(side + 20));
}

TEST(DialogButtonLayoutTest, RightToLeftPutsTheButtonsAtTheLeftEdge) {
  Dialog dialog(QStringLiteral("No"), QStringLiteral("Yes"));
  dialog.window.setLayoutDirection(Qt::RightToLeft);
  dialog.resize(400);
  // The mirror of the left-to-right case: the confirming button starts at column 0 and the other
  // stands to its right.
  EXPECT_EQ(dialog.yesButton->x(), 0);
  EXPECT_GT(dialog.noButton->x(), dialog.yesButton->geometry().right());
}

}  // namespace
}  // namespace kv
