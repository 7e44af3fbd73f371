// Japanese and Chinese texts are drawn in a Noto CJK face: the screens' text font has no such glyphs, and the
// face that takes over is one of the Noto CJK fonts the program is installed with.

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/theme/typography.h"

namespace kv {
namespace {

QStringList facesDrawing(const QString& text) {
  QTextLayout layout(text, KvTypography::body(std::nullopt).toFont());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList faces;
  for (const QGlyphRun& run : layout.glyphRuns()) faces << run.rawFont().familyName();
  return faces;
}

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

}  // namespace
}  // namespace kv
