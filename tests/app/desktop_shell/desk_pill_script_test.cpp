// A status pill whose text takes two lines is as high as those lines in the faces that draw them: Urdu's Nastaliq
// and Arabic's Naskh stand taller than a line of the text font, and a pill set to one side of a narrower column
// wraps its text at the width it is given.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"

namespace kv::test {
namespace {

// The lines of a text wrapped at `width` in `font`, each as high as the faces in it: their count and height.
std::pair<int, int> wrappedLines(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  double height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    height += line.height();
    ++lines;
  }
  layout.endLayout();
  return {lines, int(std::ceil(height))};
}

// A pill set to one side of a column, as the security card sets its pills; its text label.
QLabel* pillInColumn(QWidget& frame, const QString& text, int margin) {
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(margin, margin, margin, margin);
  auto* pill = new DeskPill(text, DeskPillKind::warn, QStringLiteral("warning"), &frame);
  column->addWidget(pill, 0, Qt::AlignLeft);
  column->addStretch(1);
  return pill->findChild<QLabel*>(QStringLiteral("desk_pill_label"));
}

TEST(DeskPillScriptTest, ATwoLinePillHoldsBothLinesInTheFaceThatDrawsThem) {
  for (const char* code : {"ur", "ar", "en"}) {
    SCOPED_TRACE(code);
    LocalizationScope::instance().setLocale(AppLocale::fromTag(QString::fromLatin1(code)));
    const QString text = appLocalizationsForLanguage(QString::fromLatin1(code)).deskWarnWeak();
    // In a column narrower than the text's one line.
    QWidget frame;
    QLabel* label = pillInColumn(frame, text, 0);
    ASSERT_NE(label, nullptr);
    QWidget* pill = label->parentWidget();
    frame.resize(QFontMetrics(label->font()).horizontalAdvance(text) * 2 / 3 + 40, 300);
    frame.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const auto [lines, needed] = wrappedLines(text, label->font(), label->contentsRect().width());
    ASSERT_EQ(lines, 2) << "at " << label->width();
    EXPECT_GE(label->height(), needed) << "room " << label->height();
    EXPECT_TRUE(pill->rect().contains(label->geometry()));
  }
  LocalizationScope::instance().setLocale(AppLocale::fromTag(QStringLiteral("en")));
}

// A pill whose text fits the column keeps it on one line, whole, in the width of the card's column.
TEST(DeskPillScriptTest, AShortTextStaysOnOneWholeLineInAWiderColumn) {
  for (const char* code : {"ur", "ar", "en"}) {
    SCOPED_TRACE(code);
    LocalizationScope::instance().setLocale(AppLocale::fromTag(QString::fromLatin1(code)));
    const AppLocalizations t = appLocalizationsForLanguage(QString::fromLatin1(code));
    for (const QString& text : {t.deskBreachNotChecked(), t.deskPill2faSuggest(), t.deskPillNotReused()}) {
      SCOPED_TRACE(text.toStdString());
      QWidget frame;
      QLabel* label = pillInColumn(frame, text, 12);
      ASSERT_NE(label, nullptr);
      frame.resize(330, 300);
      frame.show();
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      const auto [lines, needed] = wrappedLines(text, label->font(), label->contentsRect().width());
      EXPECT_EQ(lines, 1) << "at " << label->width();
      EXPECT_GE(label->height(), needed) << "room " << label->height();
    }
  }
  LocalizationScope::instance().setLocale(AppLocale::fromTag(QStringLiteral("en")));
}

}  // namespace
}  // namespace kv::test
