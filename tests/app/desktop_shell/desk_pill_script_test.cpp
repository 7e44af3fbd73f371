// A status pill whose text takes two lines is as high as those lines in the faces that draw them: Urdu's Nastaliq
// and Arabic's Naskh stand taller than a line of the text font. A text of a sentence's length wraps in a pill at
// its own width.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextLayout>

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

TEST(DeskPillScriptTest, ATwoLinePillHoldsBothLinesInTheFaceThatDrawsThem) {
  for (const char* code : {"ur", "ar", "en"}) {
    SCOPED_TRACE(code);
    LocalizationScope::instance().setLocale(AppLocale::fromTag(QString::fromLatin1(code)));
    const QString text = appLocalizationsForLanguage(QString::fromLatin1(code)).deskWarnWeak();
    DeskPill pill(text, DeskPillKind::warn, QStringLiteral("warning"));
    auto* label = pill.findChild<QLabel*>(QStringLiteral("desk_pill_label"));
    ASSERT_NE(label, nullptr);
    pill.adjustSize();
    pill.show();
    QApplication::processEvents();
    const auto [lines, needed] = wrappedLines(text, label->font(), label->contentsRect().width());
    ASSERT_EQ(lines, 2) << "at " << label->width();
    EXPECT_GE(label->height(), needed) << "room " << label->height();
    EXPECT_TRUE(pill.rect().contains(label->geometry()));
  }
  LocalizationScope::instance().setLocale(AppLocale::fromTag(QStringLiteral("en")));
}

}  // namespace
}  // namespace kv::test
