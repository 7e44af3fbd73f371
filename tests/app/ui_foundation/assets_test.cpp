/*
 * Checks the pictures and fonts that ship beside the program: brand logos, the wordmark and the
 * text and icon faces. The logo list and the template data come from the source tree, while
 * pictures and fonts come from the binary folder, so it is the copies placed there by the build
 * that get opened. The font tests skip when the build carries no face they need. Loading a face
 * registers it with Qt for the whole process, so one test's registrations are still present in the
 * next.
 */
#include "app/ui/theme/app_fonts.h"
#include "platform/state/provider.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>

namespace kv {
namespace {

// File names are appended straight to this, so it relies on ending in a slash.
const QString kLogos = kv::test::binaryPath(QStringLiteral("assets/logos/"));

TEST(BrandLogoAssetsTest, EveryListedAndEveryTemplateLogoIsAValidPicture) {
  QFile list(kv::test::sourcePath(QStringLiteral("assets/logos/brand_logos.txt")));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
  QStringList names;
  while (!list.atEnd()) {
    const QString line = QString::fromUtf8(list.readLine()).trimmed();
    // Blank lines and lines starting with # are dropped. Only the first word counts: "a.svg some
    // note" yields "a.svg".
    if (!line.isEmpty() && !line.startsWith(u'#')) names << line.section(u' ', 0, 0);
  }
  // A fixed count catches a line lost or added by accident; a deliberate change to the list has to
  // change it too.
  EXPECT_EQ(names.size(), 100);

  QFile data(kv::test::sourcePath(QStringLiteral("assets/data/default_templates.json")));
  ASSERT_TRUE(data.open(QIODevice::ReadOnly));
  const QJsonArray templates = QJsonDocument::fromJson(data.readAll()).object().value(u"templates").toArray();
  // Unreadable JSON or a missing key gives an empty array, and the loop would then pass without
  // checking a single icon.
  ASSERT_FALSE(templates.isEmpty());
  for (const QJsonValue& t : templates) {
    const QString icon = t.toObject().value(u"icon").toString();
    SCOPED_TRACE(icon.toStdString());
    // Since each template icon has to be in the list, the loop below opens the template logos too.
    EXPECT_TRUE(names.contains(icon));
  }
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    QSvgRenderer svg(kLogos + name);
    EXPECT_TRUE(svg.isValid());
  }
  EXPECT_TRUE(QFile::exists(kLogos + QStringLiteral("ATTRIBUTION.txt")));
}

// Draws at twice the picture's own size, which gives more pixels to tell two faces apart. The fill
// is needed because a new QImage holds uninitialised memory, and two drawings could then differ by
// chance.
QImage drawnSvg(const QByteArray& text) {
  QSvgRenderer svg(text);
  QImage image(svg.defaultSize() * 2, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  svg.render(&painter);
  return image;
}

// The picture renderer takes a list of families as one family name: a wordmark naming fallbacks beside the
// shipped face is drawn in whatever face the font lookup settles on.
TEST(AppLogoAssetsTest, TheWordmarkIsDrawnInTheShippedFace) {
  const QString folder = kv::test::binaryPath(QStringLiteral("assets/fonts"));
  // The call registers the faces as well as naming them; the drawings below depend on that.
  if (!loadAppFonts(folder).contains(QStringLiteral("Onest"))) GTEST_SKIP() << "no text face in this build";
  const QRegularExpression family(QStringLiteral("font-family=\"[^\"]*\""));
  for (const char* name : {"logo-full-light.svg", "logo-full-dark.svg"}) {
    SCOPED_TRACE(name);
    QFile file(kv::test::binaryPath(QStringLiteral("assets/images/") + QLatin1String(name)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString shipped = QString::fromUtf8(file.readAll());
    // Without a match the replacement would change nothing, and the comparisons would say nothing
    // about the face.
    ASSERT_TRUE(shipped.contains(family));
    const auto inFace = [&](const QString& face) {
      return drawnSvg(QString(shipped).replace(family, QStringLiteral("font-family=\"%1\"").arg(face)).toUtf8());
    };
    const QImage drawn = drawnSvg(shipped.toUtf8());
    EXPECT_EQ(drawn, inFace(QStringLiteral("Onest")));
    // Shows that the face does alter the picture; otherwise the equality above would hold for
    // whichever face was used.
    EXPECT_NE(drawn, inFace(QStringLiteral("JetBrains Mono")));
  }
}

TEST(AppFontsTest, MissingOrBrokenFilesAreSkippedQuietly) {
  QTemporaryDir dir;
  QFile broken(dir.filePath(QStringLiteral("broken.ttf")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a font");
  broken.close();
  EXPECT_TRUE(loadAppFonts(dir.path()).isEmpty());
  EXPECT_TRUE(loadAppFonts(dir.filePath(QStringLiteral("absent"))).isEmpty());
}

TEST(AppFontsTest, ShippedFontsRegisterTheirFamilies) {
  const QString folder = kv::test::binaryPath(QStringLiteral("assets/fonts"));
  if (QDir(folder).entryList({QStringLiteral("*.ttf"), QStringLiteral("*.woff")}, QDir::Files).isEmpty()) {
    GTEST_SKIP() << "no font files in this build";
  }
  const QStringList families = loadAppFonts(folder);
  // Checks run per matching file, so a build that ships only one of the two families is tested for
  // that one alone.
  for (const QString& file : QDir(folder).entryList({QStringLiteral("JetBrainsMono*")}, QDir::Files)) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_TRUE(families.contains(QStringLiteral("JetBrains Mono")));
  }
  for (const QString& file : QDir(folder).entryList({QStringLiteral("onest*")}, QDir::Files)) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_TRUE(families.contains(QStringLiteral("Onest")));
  }
}

// The start-up registers the faces on a worker: each folder once per process, the families handed to whoever
// waits. A registration whose owner ends without waiting (a quit before the first screen) has still run to
// its end.
TEST(AppFontsTest, TheWorkerRegistersEachFolderOnceAndItsOwnerEndsOnlyAfterIt) {
  const QDir shipped(kv::test::binaryPath(QStringLiteral("assets/fonts")));
  const QStringList onest = shipped.entryList({QStringLiteral("onest*")}, QDir::Files);
  if (onest.isEmpty()) GTEST_SKIP() << "no text face in this build";
  QTemporaryDir dir;
  // A fresh folder has a path not yet registered in this process, which the shipped folder may
  // well have been.
  const QString copy = dir.filePath(onest.first());
  ASSERT_TRUE(QFile::copy(shipped.filePath(onest.first()), copy));
  { AppFontRegistration ended(dir.path()); }
  // The first registration finished: the second neither reads the folder again nor registers twice.
  ASSERT_TRUE(QFile::remove(copy));
  // The folder is empty by now, so the family can only come from what the first registration
  // found.
  AppFontRegistration again(dir.path());
  EXPECT_EQ(again.wait(), QStringList{QStringLiteral("Onest")});
  // Waiting does not use the answer up: a second wait returns the same families.
  EXPECT_EQ(again.wait(), QStringList{QStringLiteral("Onest")});
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Onest")));
  QTemporaryDir empty;
  EXPECT_TRUE(AppFontRegistration(empty.path()).wait().isEmpty());
}

// The program's registration, made by the start-up, ends with the root scope when no screen waited for it.
TEST(AppFontsTest, TheProgramsRegistrationEndsWithTheRootScope) {
  const QStringList files = QDir(appAssetsFolder() + QStringLiteral("/fonts")).entryList(QDir::Files);
  if (!files.contains(QStringLiteral("MaterialIcons-Regular.ttf"))) GTEST_SKIP() << "no icon face in this build";
  {
    ScopedRootScope scope;
    // Reading the provider is what makes the registration; nothing waits for it before the scope
    // closes.
    scope.read(appFontRegistrationProvider);
  }
  AppFontRegistration same;
  EXPECT_TRUE(same.wait().contains(QStringLiteral("Material Icons")));
}

}  // namespace
}  // namespace kv
