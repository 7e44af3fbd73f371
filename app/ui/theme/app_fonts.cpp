#include "app/ui/theme/app_fonts.h"

#include "platform/log/log.h"
#include "platform/state/provider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QHash>
#include <QMutex>
#include <QThread>

namespace kv {

QString appAssetsFolder() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets")); }

QStringList loadAppFonts(const QString& folder) {
  const QDir dir(folder.isEmpty() ? QDir(appAssetsFolder()).filePath(QStringLiteral("fonts")) : folder);
  QStringList families;
  const QStringList files =
      dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.woff")}, QDir::Files,
                    QDir::Name);
  int failed = 0;
  // The system's faces are listed first: a face registered before that listing is replaced by a system copy
  // of the same family and style (the system's icon font is a compressed file, unpacked at each open).
  if (!files.isEmpty()) QFontDatabase::families();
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

namespace {

// The families each folder gave, once its faces are registered in this process.
QStringList registerOnce(const QString& folder) {
  static QMutex lock;
  static QHash<QString, QStringList> registered;
  QMutexLocker locked(&lock);
  const auto found = registered.constFind(folder);
  if (found != registered.constEnd()) return *found;
  QStringList families = loadAppFonts(folder);
  registered.insert(folder, families);
  return families;
}

}  // namespace

AppFontRegistration::AppFontRegistration(QString folder)
    : _worker(QThread::create([this, folder = std::move(folder)] { _families = registerOnce(folder); })) {
  _worker->start();
}

AppFontRegistration::~AppFontRegistration() { wait(); }

QStringList AppFontRegistration::wait() {
  if (_worker) {
    _worker->wait();
    _worker.reset();
  }
  return _families;
}

const Provider<AppFontRegistration> appFontRegistrationProvider(
    "appFontRegistration", [](ProviderScope&) { return std::make_shared<AppFontRegistration>(); });

}  // namespace kv
