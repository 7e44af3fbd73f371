#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QThread;

namespace kv {

template <typename T>
class Provider;

// Registers the font files of the program's assets ("assets/fonts" next to the program, or `folder`) with Qt:
// "Onest", "JetBrains Mono" and the Material icon font. A missing or unreadable file is skipped quietly: the
// styles then fall back to the next family the system has. Returns the families that were registered.
QStringList loadAppFonts(const QString& folder = QString());

// The assets folder next to the program.
QString appAssetsFolder();

// loadAppFonts on a worker thread, so the registration runs beside the start-up's waits (Qt's font database
// may be used from any thread). Each folder's faces are registered once per process; a later registration of
// the same folder finds them. The destructor waits for the worker: nothing of it outlives its owner.
class AppFontRegistration {
 public:
  explicit AppFontRegistration(QString folder = QString());
  ~AppFontRegistration();
  AppFontRegistration(const AppFontRegistration&) = delete;
  AppFontRegistration& operator=(const AppFontRegistration&) = delete;

  // Blocks until the faces are registered; the families registered. Call it before the first screen is built.
  QStringList wait();

 private:
  std::unique_ptr<QThread> _worker;
  QStringList _families;
};

// The program's registration, started early in the start-up; it ends with the root scope at the latest.
extern const Provider<AppFontRegistration> appFontRegistrationProvider;

}  // namespace kv
