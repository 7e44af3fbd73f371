// Japanese and Chinese texts are drawn in a Noto CJK face: the screens' text font has no such glyphs, and the
// face that takes over is one of the Noto CJK fonts the program is installed with.

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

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

}  // namespace
}  // namespace kv
