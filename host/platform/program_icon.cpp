/*
 * Draws the embedded SVG logo into square images and hands them out as a multi-size icon in memory
 * and as a 256-pixel PNG on disk. Both use the same drawing step, where a null image means the
 * logo could not be loaded. Asking for the desktop entry line also installs the PNG, so the line
 * names a file just written or found equal.
 */
#include "host/platform/program_icon.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSvgRenderer>

namespace kv::host {
namespace {

const QString kLogo = QStringLiteral(":/kestravin/logo-icon-light.svg");

QImage render(int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so what the logo leaves uncovered must be cleared first.
  image.fill(Qt::transparent);
  QSvgRenderer svg(kLogo);
  if (!svg.isValid()) return {};
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p, QRectF(0, 0, side, side));
  return image;
}

}  // namespace

QIcon ProgramIcon() {
  // Built once, on the first call; QPixmap needs the QGuiApplication to exist by then.
  static const QIcon icon = [] {
    QIcon made;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
      const QImage image = render(side);
      if (!image.isNull()) made.addPixmap(QPixmap::fromImage(image));
    }
    return made;
  }();
  return icon;
}

QString ProgramIconFilePath() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) return {};
  return QDir(data).filePath(QStringLiteral("icons/hicolor/256x256/apps/kestravin.png"));
}

QString InstallProgramIconFile() {
  const QString path = ProgramIconFilePath();
  const QImage image = render(256);
  if (path.isEmpty() || image.isNull()) return {};
  // Encoded in memory first, so the bytes can be compared with the file on disk.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  // Every start writes the entries again: a file that already holds the picture is left as it is.
  QFile current(path);
  if (current.open(QIODevice::ReadOnly) && current.size() == png.size() && current.readAll() == png) return path;
  current.close();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return {};
  // QSaveFile replaces the old picture only at commit, so a failed write leaves it whole.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) return {};
  return path;
}

QString DesktopEntryIconLine() {
  const QString path = InstallProgramIconFile();
  if (path.isEmpty() || path.contains(u'\n')) return {};
  // A value escapes its backslashes.
  return QStringLiteral("Icon=") + QString(path).replace(u'\\', QStringLiteral("\\\\")) + u'\n';
}

}  // namespace kv::host
