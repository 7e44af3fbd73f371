// Japanese and Chinese texts are drawn in a Noto CJK face: the screens' text font has no such glyphs, and the
// face that takes over is one of the Noto CJK fonts the program is installed with.

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/ui/theme/typography.h"
#include "tests/support/glyph_faces.h"

namespace kv {
namespace {

QStringList facesDrawing(const QString& text) { return test::facesDrawing(text, KvTypography::body(std::nullopt).toFont()); }

TEST(CjkFontTest, JapaneseAndChineseTextsAreDrawnInANotoCjkFace) {
  for (const char* code : {"ja", "zh"}) {
    const AppLocalizations t = appLocalizationsForLanguage(QString::fromLatin1(code));
    for (const QString& text : {t.trayLockVault(), t.language(), t.deskCommandPalette()}) {
      const QStringList faces = facesDrawing(text);
      ASSERT_FALSE(faces.isEmpty()) << code;
      for (const QString& face : faces) {
        EXPECT_TRUE(face.startsWith(QStringLiteral("Noto Sans CJK")))
            << code << " " << text.toStdString() << " drawn in " << face.toStdString();
      }
    }
  }
}

// Urdu, Bengali and Hindi texts are drawn in the face their language is written in, Urdu in Nastaliq although
// it shares its letters with Arabic (whose Naskh face a program started in Arabic takes: Qt keeps the first face
// of a script for the rest of the process); Latin letters inside them stay in the text font.
TEST(ScriptFontTest, EachLanguageIsDrawnInItsOwnFace) {
  const std::pair<const char*, const char*> cases[] = {{"ur", "Noto Nastaliq Urdu"},
                                                       {"bn", "Noto Sans Bengali"},
                                                       {"hi", "Noto Sans Devanagari"}};
  for (const auto& [code, expected] : cases) {
    LocalizationScope::instance().setLocale(AppLocale::fromTag(QString::fromLatin1(code)));
    const AppLocalizations t = appLocalizationsForLanguage(QString::fromLatin1(code));
    for (const QString& text : {t.trayLockVault(), t.language(), t.deskCommandPalette()}) {
      const QStringList faces = facesDrawing(text);
      ASSERT_FALSE(faces.isEmpty()) << code;
      EXPECT_TRUE(faces.contains(QString::fromLatin1(expected), Qt::CaseInsensitive))
          << code << " " << text.toStdString() << " drawn in " << faces.join(u',').toStdString();
      for (const QString& face : faces) {
        EXPECT_TRUE(face.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0 || face == QLatin1String("Noto Sans"))
            << face.toStdString();
      }
    }
  }
  LocalizationScope::instance().setLocale(AppLocale::fromTag(QStringLiteral("en")));
}

// A change of language while the program runs draws the new language in its face: Arabic and Urdu share their
// letters, and the face the first of them was drawn in must not stay for the other. The font is made once, as the
// screens hold theirs.
TEST(ScriptFontTest, SwitchingBetweenArabicAndUrduSwitchesTheFace) {
  const QFont held = KvTypography::body(std::nullopt).toFont();
  const auto facesOf = [&](const QString& code) {
    return test::facesDrawing(appLocalizationsForLanguage(code).trayLockVault(), held);
  };
  const std::pair<const char*, const char*> steps[] = {
      {"ar", "noto naskh arabic"}, {"ur", "noto nastaliq urdu"}, {"ar", "noto naskh arabic"}};
  for (const auto& [code, expected] : steps) {
    LocalizationScope::instance().setLocale(AppLocale::fromTag(QString::fromLatin1(code)));
    const QStringList faces = facesOf(QString::fromLatin1(code));
    EXPECT_TRUE(faces.contains(QString::fromLatin1(expected), Qt::CaseInsensitive)) << code << " drawn in " << faces.join(u',').toStdString();
  }
  LocalizationScope::instance().setLocale(AppLocale::fromTag(QStringLiteral("en")));
}

// The rows of `line`, laid out `width` wide, that hold ink, drawn alone with a line's room above and below it: {first, last}, counted
// from the line's top; {0, -1} when it draws nothing.
std::pair<int, int> inkRowsOf(const QTextLine& line, int width) {
  const int height = int(std::ceil(line.height()));
  QImage image(width + 2 * height, 3 * height, QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setPen(Qt::black);
    line.draw(&painter, QPointF(height, height - line.y()));
  }
  int first = -1, last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) >= 128) continue;
      if (first < 0) first = y;
      last = y;
      break;
    }
  }
  return first < 0 ? std::pair(0, -1) : std::pair(first - height, last - height);
}

// Urdu's Nastaliq joins a word's letters in a cascade that rises from the baseline; every joined letter stays
// within its own line, however the paragraph wraps ("جگہ" of "کسی محفوظ جگہ رکھیں" jumped a line up).
TEST(ScriptFontTest, UrduWordsSitOnTheirOwnLines) {
  LocalizationScope::instance().setLocale(AppLocale::fromTag(QStringLiteral("ur")));
  const AppLocalizations t = appLocalizationsForLanguage(QStringLiteral("ur"));
  for (const bool bold : {false, true}) {
    QFont font = KvTypography::body(std::nullopt).toFont();
    font.setBold(bold);
    for (const QString& text : {t.recoveryKeyDescription(), t.onboardingSubtitle1(), t.iHaveSavedItSecurely()}) {
      for (const int width : {260, 420, 640}) {
        QTextLayout layout(text, font);
        QTextOption option(Qt::AlignRight);
        option.setTextDirection(Qt::RightToLeft);
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
          line.setLineWidth(width);
          line.setPosition(QPointF(0, y));
          y += line.height();
        }
        layout.endLayout();
        ASSERT_GT(layout.lineCount(), 0);
        for (int i = 0; i < layout.lineCount(); ++i) {
          const QTextLine line = layout.lineAt(i);
          const auto [first, last] = inkRowsOf(line, width);
          const QString shown = text.mid(line.textStart(), line.textLength());
          EXPECT_GE(first, 0) << "bold " << bold << " width " << width << ": " << shown.toStdString();
          EXPECT_LT(last, int(std::ceil(line.height()))) << "bold " << bold << " width " << width << ": " << shown.toStdString();
        }
      }
    }
  }
  LocalizationScope::instance().setLocale(AppLocale::fromTag(QStringLiteral("en")));
}

}  // namespace
}  // namespace kv
