// An open drop-down's highlighted entry reads against its highlight in both themes and in every script: the
// list once drew it in the text selection's white on the pale accent.

#include "app/ui/parts/choice_box.h"

#include "app/ui/parts/contrast.h"
#include "app/ui/theme/app_theme.h"

#include <QAbstractItemView>
#include <QHash>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kv {
namespace {

// The highest contrast of any pixel of `box` in `image` against the box's most frequent colour (its fill): the
// core of the text's strokes.
double inkContrast(const QImage& image, const QRect& box) {
  QHash<QRgb, int> counts;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  }
  QRgb fill = 0;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      fill = it.key();
    }
  }
  double best = 1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) best = std::max(best, kvContrastRatio(it.key(), fill));
  return best;
}

TEST(ChoiceBoxTest, TheHighlightedEntryOfAnOpenListReadsInBothThemesAndEveryScript) {
  const QStringList latin{QStringLiteral("None"), QStringLiteral("WPA2"), QStringLiteral("WPA3")};
  const QStringList urdu{QStringLiteral("کوئی نہیں"), QStringLiteral("ویب سائٹ"), QStringLiteral("صارف نام")};
  for (bool dark : {false, true}) {
    for (const QStringList& entries : {latin, urdu}) {
      SCOPED_TRACE(std::string(dark ? "dark, " : "light, ") + entries.first().toStdString());
      QWidget host;
      AppTheme::install(&host, dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
      auto* box = new KvChoiceBox(&host);
      box->addItems(entries);
      (new QVBoxLayout(&host))->addWidget(box);
      host.resize(320, 120);
      host.show();
      QCoreApplication::processEvents();
      box->showPopup();
      QAbstractItemView* list = box->view();
      ASSERT_TRUE(list->isVisible());
      // The keyboard moves the highlight to the second entry, as an arrow key does in an open list.
      QTest::keyClick(list, Qt::Key_Down);
      QCoreApplication::processEvents();
      const QModelIndex highlighted = list->currentIndex();
      ASSERT_EQ(highlighted.row(), 1);
      const QImage image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      const QRect row = list->visualRect(highlighted).intersected(image.rect());
      ASSERT_FALSE(row.isEmpty());
      EXPECT_GE(inkContrast(image, row), 4.5);
      box->hidePopup();
    }
  }
}

}  // namespace
}  // namespace kv
