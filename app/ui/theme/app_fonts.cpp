#include "app/ui/theme/app_fonts.h"

#include "platform/log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>

namespace kv {

QString appAssetsFolder() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets")); }

QStringList loadAppFonts(const QString& folder) {
  const QDir dir(folder.isEmpty() ? QDir(appAssetsFolder()).filePath(QStringLiteral("fonts")) : folder);
  QStringList families;
  const QStringList files =
      dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.woff")}, QDir::Files,
                    QDir::Name);
  int failed = 0;
  for (const QString& file : files) {
    const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
    if (id < 0) {
      ++failed;
      continue;
    }
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
      if (!families.contains(family)) families.append(family);
    }
  }
  if (failed > 0) log::print(QStringLiteral("AppFonts: %1 font files not loaded (FontLoadError)").arg(failed));
  return families;
}

}  // namespace kv
