#include "app/ui/theme/app_fonts.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSvgRenderer>
#include <QTemporaryDir>

namespace kv {
namespace {

const QString kLogos = kv::test::binaryPath(QStringLiteral("assets/logos/"));

TEST(BrandLogoAssetsTest, EveryListedAndEveryTemplateLogoIsAValidPicture) {
  QFile list(kv::test::sourcePath(QStringLiteral("assets/logos/brand_logos.txt")));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
  QStringList names;
  while (!list.atEnd()) {
    const QString line = QString::fromUtf8(list.readLine()).trimmed();
    if (!line.isEmpty() && !line.startsWith(u'#')) names << line.section(u' ', 0, 0);
  }
  EXPECT_EQ(names.size(), 100);

  QFile data(kv::test::sourcePath(QStringLiteral("assets/data/default_templates.json")));
  ASSERT_TRUE(data.open(QIODevice::ReadOnly));
  const QJsonArray templates = QJsonDocument::fromJson(data.readAll()).object().value(u"templates").toArray();
  ASSERT_FALSE(templates.isEmpty());
  for (const QJsonValue& t : templates) {
    const QString icon = t.toObject().value(u"icon").toString();
    SCOPED_TRACE(icon.toStdString());
    EXPECT_TRUE(names.contains(icon));
  }
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    QSvgRenderer svg(kLogos + name);
    EXPECT_TRUE(svg.isValid());
  }
  EXPECT_TRUE(QFile::exists(kLogos + QStringLiteral("ATTRIBUTION.txt")));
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
  for (const QString& file : QDir(folder).entryList({QStringLiteral("JetBrainsMono*")}, QDir::Files)) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_TRUE(families.contains(QStringLiteral("JetBrains Mono")));
  }
  for (const QString& file : QDir(folder).entryList({QStringLiteral("onest*")}, QDir::Files)) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_TRUE(families.contains(QStringLiteral("Onest")));
  }
}

}  // namespace
}  // namespace kv
