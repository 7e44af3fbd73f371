// The notice card laid out for its reading direction: its glyph and the text column's start margin at the
// start, the dismiss button at the end, in Arabic the mirror of English.

#include "app/ui/parts/notice_parts.h"

#include "app/ui/theme/app_theme.h"
#include "tests/support/pixels.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kv {
namespace {

// Pixels of the glyph's full tone colour in a column `width` wide at the card's left or right, over its first row.
int glyphInk(QWidget* card, const QColor& tone, bool right) {
  const QImage image = card->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const int width = 44;
  int count = 0;
  for (int y = 0; y < 40 && y < image.height(); ++y) {
    for (int x = 0; x < width; ++x) {
      const int at = right ? image.width() - 1 - x : x;
      count += test::nearColour(image.pixel(at, y), tone.rgb(), 12) ? 1 : 0;
    }
  }
  return count;
}

TEST(NoticeCardTest, TheGlyphTheMarginsAndTheDismissButtonFollowTheReadingDirection) {
  struct Case {
    Qt::LayoutDirection direction;
    bool dismiss;
    QString title, message;
  } cases[] = {
      {Qt::LeftToRight, false, QStringLiteral("Columns to check"), QStringLiteral("Match every column before you go on.")},
      {Qt::LeftToRight, true, QStringLiteral("Columns to check"), QStringLiteral("Match every column before you go on.")},
      {Qt::RightToLeft, false, QStringLiteral("أعمدة للتحقق"), QStringLiteral("طابق كل عمود قبل المتابعة إلى الخطوة التالية.")},
      {Qt::RightToLeft, true, QStringLiteral("أعمدة للتحقق"), QStringLiteral("طابق كل عمود قبل المتابعة إلى الخطوة التالية.")},
  };
  for (const Case& c : cases) {
    const bool rtl = c.direction == Qt::RightToLeft;
    SCOPED_TRACE((rtl ? "right to left" : "left to right") + std::string(c.dismiss ? ", with dismiss" : ""));
    QWidget host;
    host.setLayoutDirection(c.direction);
    AppTheme::install(&host, AppTheme::lightTheme());
    auto* column = new QVBoxLayout(&host);
    KvNoticeCardContent content;
    content.tone = KvNoticeTone::caution;
    content.title = c.title;
    content.message = c.message;
    if (c.dismiss) content.onDismiss = [] {};
    auto* card = new KvNoticeCard(content, &host);
    column->addWidget(card);
    host.resize(480, 200);
    host.show();
    QCoreApplication::processEvents();
    const QColor tone = card->toneColor();
    EXPECT_GT(glyphInk(card, tone, rtl), 20) << "the glyph at the start";
    EXPECT_EQ(glyphInk(card, tone, !rtl), 0) << "no glyph at the end";
    // The text column between its margins: 12 and the glyph's 28 at the start, 12 (or the dismiss button) at
    // the end.
    const int startEdge = 12 + 28;
    const int endEdge = c.dismiss ? 44 : 12;
    for (QLabel* label : {card->titleLabel(), card->messageLabel()}) {
      const QRect box(label->mapTo(card, QPoint(0, 0)), label->size());
      const int fromLeft = box.left(), fromRight = card->width() - 1 - box.right();
      EXPECT_GE(rtl ? fromRight : fromLeft, startEdge) << label->text().toStdString();
      EXPECT_GE(rtl ? fromLeft : fromRight, endEdge) << label->text().toStdString();
    }
    if (c.dismiss) {
      QToolButton* dismiss = card->dismissButton();
      const QRect box(dismiss->mapTo(card, QPoint(0, 0)), dismiss->size());
      EXPECT_EQ(rtl ? box.left() : card->width() - 1 - box.right(), 0) << "the dismiss button at the end";
    }
  }
}

}  // namespace
}  // namespace kv
