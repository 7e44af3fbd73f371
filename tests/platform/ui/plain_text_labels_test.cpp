#include "platform/ui/plain_text_labels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextDocument>

namespace kv::ui {
namespace {

// How the label's own pixels compare with the same text painted by hand in one paragraph direction.
QImage painted(const QLabel& label, Qt::LayoutDirection paragraph, Qt::Alignment side, QColor fill = {},
                QColor ink = {}) {
  QImage image(label.size(), QImage::Format_RGB32);
  image.fill(fill.isValid() ? fill : label.palette().color(QPalette::Window));
  QPainter painter(&image);
  painter.setLayoutDirection(paragraph);
  painter.setFont(label.font());
  painter.setPen(ink.isValid() ? ink : label.palette().color(QPalette::WindowText));
  painter.drawText(label.contentsRect(), static_cast<int>(side | Qt::AlignAbsolute | Qt::AlignVCenter), label.text());
  return image;
}

QImage shown(QLabel& label) { return label.grab().toImage().convertToFormat(QImage::Format_RGB32); }

class PlainTextLabelsTest : public ::testing::Test {
 protected:
  PlainTextLabelsTest() { showLabelsAsPlainText(QCoreApplication::instance()); }
  void TearDown() override { QApplication::setLayoutDirection(Qt::LeftToRight); }

  // A label as a screen would show it, after the language set the application's direction.
  QLabel& show(Qt::LayoutDirection language, const QString& text) {
    QApplication::setLayoutDirection(language);
    label.setText(text);
    label.resize(420, 40);
    label.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&label));
    return label;
  }
  QLabel label;
};

const QString kUrduOneDrive = QStringLiteral(u"OneDrive سے ہم آہنگی بند ہے");
const QString kArabicName = QStringLiteral(u"حسابي Work");

TEST_F(PlainTextLabelsTest, UrduLabelOpeningWithLatinIsLaidOutRightToLeft) {
  QLabel& l = show(Qt::RightToLeft, kUrduOneDrive);
  const QImage right = painted(l, Qt::RightToLeft, Qt::AlignRight);
  EXPECT_EQ(shown(l), right);
  // The two candidate layouts really differ, so the comparison above tells them apart.
  EXPECT_NE(right, painted(l, Qt::LeftToRight, Qt::AlignLeft));
  EXPECT_NE(right, painted(l, Qt::LeftToRight, Qt::AlignRight));
}

TEST_F(PlainTextLabelsTest, LeftToRightLanguageKeepsRightToLeftTextOnTheLeft) {
  QLabel& l = show(Qt::LeftToRight, kArabicName);
  const QImage left = painted(l, Qt::LeftToRight, Qt::AlignLeft);
  EXPECT_EQ(shown(l), left);
  EXPECT_NE(left, painted(l, Qt::RightToLeft, Qt::AlignRight));
}

TEST_F(PlainTextLabelsTest, ChangingTheLanguageMovesTheLabelToTheOtherSide) {
  QLabel& l = show(Qt::LeftToRight, kUrduOneDrive);
  QApplication::setLayoutDirection(Qt::RightToLeft);
  QCoreApplication::processEvents();
  EXPECT_EQ(shown(l), painted(l, Qt::RightToLeft, Qt::AlignRight));
  QApplication::setLayoutDirection(Qt::LeftToRight);
  QCoreApplication::processEvents();
  EXPECT_EQ(shown(l), painted(l, Qt::LeftToRight, Qt::AlignLeft));
}

TEST_F(PlainTextLabelsTest, TrailingAndCentredAlignmentsFollowTheLanguageToo) {
  struct Case {
    Qt::Alignment asked;
    Qt::LayoutDirection language;
    Qt::Alignment side;
  };
  for (const Case& c : {Case{Qt::AlignRight, Qt::RightToLeft, Qt::AlignLeft},
                        Case{Qt::AlignRight, Qt::LeftToRight, Qt::AlignRight},
                        Case{Qt::AlignHCenter, Qt::RightToLeft, Qt::AlignHCenter}}) {
    QLabel other;
    other.setAlignment(c.asked | Qt::AlignVCenter);
    QApplication::setLayoutDirection(c.language);
    other.setText(kUrduOneDrive);
    other.resize(420, 40);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    EXPECT_EQ(shown(other), painted(other, c.language, c.side)) << int(c.asked) << " " << int(c.language);
  }
}

TEST_F(PlainTextLabelsTest, StyleSheetBackgroundAndPaddingStay) {
  const QColor red(0xd0, 0x20, 0x20);
  label.setStyleSheet(QStringLiteral("QLabel { background: #d02020; color: #ffffff; padding: 4px 24px; }"));
  QLabel& l = show(Qt::RightToLeft, kUrduOneDrive);
  const QImage image = shown(l);
  // The text's ink, found by what differs from the sheet's background.
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != red) ink |= QRect(x, y, 1, 1);
    }
  }
  const QRect content = l.contentsRect();
  EXPECT_EQ(content, l.rect().adjusted(24, 4, -24, -4));
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_TRUE(content.contains(ink)) << ink.left() << ".." << ink.right();
  // Right-aligned within the padding, a small indent aside.
  EXPECT_GT(ink.right(), content.right() - 8);
  EXPECT_GT(ink.left(), content.center().x());
}

TEST_F(PlainTextLabelsTest, SelectableLabelsFollowTheLanguageToo) {
  label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QLabel& l = show(Qt::RightToLeft, QStringLiteral("acct-7"));
  l.repaint();
  const QImage image = shown(l);
  const QColor ground = image.pixelColor(0, 0);
  int left = image.width();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != ground) left = std::min(left, x);
    }
  }
  // A Latin value in an Urdu screen stands on the right, where the screen's text begins.
  EXPECT_GT(left, l.width() / 2);
  auto* document = l.findChild<QTextDocument*>();
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->defaultTextOption().textDirection(), Qt::RightToLeft);
}

// A wrapped label keeps its lines when painted in its layout's direction: an Urdu paragraph that opens with a
// Latin name breaks where its own painting would, and no line runs past the label's edges.
TEST_F(PlainTextLabelsTest, WrappedLabelOpeningWithLatinKeepsItsLines) {
  const QString text = QStringLiteral(u"iPhone، Android، Mac، Windows اور ایک براؤزر ایکسٹینشن۔ شروع کرنے کے لیے بس "
                                      u"ایک ماسٹر پاس ورڈ چاہیے۔");
  label.setWordWrap(true);
  label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QApplication::setLayoutDirection(Qt::RightToLeft);
  label.setText(text);
  label.resize(240, label.heightForWidth(240));
  label.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
  // Several lines at this width, so a single cut line would differ.
  ASSERT_GT(label.height(), 2 * label.fontMetrics().height());
  QImage expected(label.size(), QImage::Format_RGB32);
  expected.fill(label.palette().color(QPalette::Window));
  {
    QPainter painter(&expected);
    painter.setFont(label.font());
    painter.setPen(label.palette().color(QPalette::WindowText));
    painter.drawText(label.contentsRect(),
                     static_cast<int>(Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | Qt::TextForceRightToLeft),
                     text);
  }
  EXPECT_EQ(shown(label), expected);
  // The ink reaches the lower lines.
  const QImage image = shown(label);
  const QColor ground = image.pixelColor(0, 0);
  int lowest = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != ground) lowest = y;
    }
  }
  EXPECT_GT(lowest, label.height() / 2);
}

TEST_F(PlainTextLabelsTest, TextThatAgreesWithTheLanguageIsPaintedAsBefore) {
  QLabel& l = show(Qt::RightToLeft, QStringLiteral(u"ہم آہنگی OneDrive"));
  EXPECT_EQ(shown(l), painted(l, Qt::RightToLeft, Qt::AlignRight));
}

}  // namespace
}  // namespace kv::ui
