#pragma once

// The application's start-up: everything that must be settled before the first screen (data folder, key
// file, an interrupted vault reset, the database engine), then the app root in the root scope.

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace kv {

struct Embedding;
class TimerFactory;

// The operating systems this application runs on (lower-case names).
const QStringList& supportedOperatingSystems();
bool isSupportedOperatingSystem(const QString& operatingSystem);
// The line written when the operating system is not supported.
QString unsupportedPlatformMessage(const QString& operatingSystem);

// Logs an uncaught failure and a failure of the screens by type only (never message or trace).
void installReleaseErrorGuards();
void reportUncaughtError(const std::exception_ptr& error);
void reportFrameworkError(const std::exception_ptr& error);

// The steps in their order; each is replaceable so tests watch the order with fakes.
struct StartupSteps {
  std::function<QString()> operatingSystem;
  std::function<void(const QString& line)> writeStandardError;
  std::function<void(int code)> exitProcess;
  std::function<void()> silenceDiagnostics;
  std::function<void()> installErrorGuards;
  std::function<void()> watchLifecycle;
  // Starts registering the shipped faces beside the waits that follow; runApp waits for it.
  std::function<void()> startFontRegistration;
  std::function<QCoro::Task<>()> prepareDataFolder;
  std::function<void()> installKeyFileBackend;
  std::function<QCoro::Task<>()> verifyKeyFile;
  std::function<void()> addKeepOnScreenLockListener;
  std::function<QCoro::Task<>()> resumeVaultReset;
  std::function<QCoro::Task<>()> initializeDatabaseEngine;
  std::function<void()> startDeepLinks;
  std::function<void()> startCloudSignIn;
  std::function<void()> runApp;
  // Bounds the key-file check (it carries its own bound; this one keeps the first screen coming even if it
  // does not).
  std::shared_ptr<TimerFactory> timers;
};

inline constexpr int kUnsupportedPlatformExitCode = 64;
inline constexpr qint64 kKeyFileCheckBoundMs = 5'000;

// Runs the steps; false when the operating system was refused.
QCoro::Task<bool> runApplicationMain(StartupSteps steps);

// The real steps for the program's embedding.
StartupSteps defaultStartupSteps(const Embedding& embedding);

}  // namespace kv
