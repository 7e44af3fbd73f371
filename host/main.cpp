// The Kestravin program: owns the process, the window and the event loop, then starts the application library.
#include "host/core/clipboard_channels.h"
#include "host/core/host_channels.h"
#include "host/core/host_log.h"
#include "host/core/host_window.h"
#include "host/core/start_guards.h"
#include "host/platform/command_line.h"
#include "host/platform/dark_frame.h"
#include "host/platform/folder_safety.h"
#include "host/platform/gpu.h"
#include "host/platform/gpu_watch.h"
#include "host/platform/launch_at_startup.h"
#include "host/platform/legacy_data.h"
#include "host/platform/logind_session.h"
#include "host/platform/program_icon.h"
#include "host/platform/screen_saver.h"
#include "host/platform/sensitive_clipboard.h"
#include "host/platform/single_instance.h"
#include "host/platform/termination_signals.h"
#include "host/platform/url_schemes.h"
#include "platform/async/clock.h"
#include "platform/async/guarded_application.h"
#include "platform/async/timer.h"
#include "platform/channel/binary_messenger.h"
#include "platform/embedding/embedding.h"
#include "platform/net/http_client.h"
#include "platform/state/provider.h"
#include "platform/storage/profile_lock.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QLibrary>
#include <QSessionManager>
#include <QStandardPaths>

namespace {

// Everything of the program but the application library: every object ends with this function, in the reverse
// order of its making, so the exit handlers after `main` find nothing of ours left.
int runProgram(int argc, char** argv, QLibrary& library) {
  using namespace kv::host;
  kv::GuardedApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestravin"));
  QApplication::setOrganizationName(QStringLiteral("Kestravin"));
  // The logo for every window of ours, message boxes included.
  QApplication::setWindowIcon(ProgramIcon());

  const QString modulePath = GetModulePath();
  const EngineLoadResult loaded = LoadEngineLibrary(modulePath, library);
  if (!loaded.loaded) {
    ShowEngineLoadFailure(loaded);
    return 1;
  }
  auto start = reinterpret_cast<kv::AppEntryPoint>(library.resolve(kv::kAppEntrySymbol));

  const StartOptions options = ParseStartOptions(RawCommandLine(argc, argv));

  // A second start hands its link to the running copy and ends.
  const auto handOffTo = [&](const QString& folder) {
    const HandOffResult handOff =
        HandOffToRunningCopy(folder, modulePath, options.autostart, options.link.value_or(QByteArray()));
    // Whatever stopped the hand-off, the user hears that another copy runs.
    if (!handOff.sameProgram) {
      HostLog("instance: second start not handed over (connected=%d, other copy=%d)", handOff.connected ? 1 : 0,
              handOff.otherCopySeen ? 1 : 0);
      ShowOtherCopyRunning();
    }
    return 0;
  };
  // One copy per user session.
  const QString instanceFolder = InstanceFolder();
  SingleInstanceLock instanceLock(instanceFolder);
  if (instanceLock.acquire(options.restart.recoveryCount) == SingleInstanceLock::Outcome::SecondStart) {
    return handOffTo(instanceFolder);
  }
  // One writer per profile, whatever the session's runtime folder: a copy running on this data folder elsewhere
  // gets the hand-off where it said it listens. Held until the process ends.
  MigrateLegacyDataFolder();
  const QString dataFolder = CurrentDataFolder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  if (ProfileHeldByAnotherCopy(dataFolder, options.restart.recoveryCount)) {
    HostLog("instance: the profile is in use by another copy");
    instanceLock.release();
    return handOffTo(RecordedHandOffFolder(dataFolder));
  }
  if (options.restart.recoveryCount == 0) CheckAppFolderSafety(modulePath);
  RegisterUrlSchemes(modulePath);

  QString gpuReason;
  const GpuPreference gpu = ChooseGpuPreference(options.restart.recoveryCount, gpuReason);
  HostLog("gpu: preference %s (%s), recoveries so far %d", GpuPreferenceName(gpu), gpuReason.toUtf8().constData(),
          options.restart.recoveryCount);
  if (options.restart.recoveryCount >= 2) ForceWarpAdapter();

  // Everything the window's channels use outlives the window.
  kv::SystemClock clock;
  kv::QtTimerFactory timers;
  SensitiveClipboard clipboard;
  GpuWatch::Environment gpuEnvironment = GpuWatch::systemEnvironment(modulePath);
  gpuEnvironment.clearOwnedClipboard = [] {
    if (QGuiApplication::clipboard()->ownsClipboard()) QGuiApplication::clipboard()->clear();
  };
  GpuWatch gpuWatch(options.restart.recoveryCount, std::move(gpuEnvironment));
  XdgAutostart autostart(modulePath);
  LogindSession session(QDBusConnection::systemBus());
  const bool followsSession = session.start();
  DesktopScreenSaver screenSaver(QDBusConnection::sessionBus());
  const bool followsScreenSaver = screenSaver.start();
  kv::MessengerPair messengers;
  // The application's services, made after the messengers they hold channels on and gone before them; the
  // window, made next, takes the application's screens with it before the services go.
  kv::ScopedRootScope rootScope;

  HostWindow window;
  new DarkFrame(&window);
  const QString link = options.link ? QString::fromUtf8(*options.link) : QString();
  window.setPendingLink(link);
  if (options.restart.hasPlacement) {
    const auto& r = options.restart;
    window.applyRestorePlacement(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  }
  HostChannelOptions channelOptions;
  channelOptions.launchedAtStartup = options.autostart;
  channelOptions.startHidden = options.startHidden;
  channelOptions.initialLink = link;
  channelOptions.launchAtStartup = &autostart;
  channelOptions.session = followsSession ? &session : nullptr;
  channelOptions.screenSaver = followsScreenSaver ? &screenSaver : nullptr;
  channelOptions.gpu = &gpuWatch;
  channelOptions.quitApplication = [] { QCoreApplication::exit(0); };
  auto* channels = new HostChannels(messengers.host(), window, clipboard, clock, timers, std::move(channelOptions));
  InstanceServer instanceServer(
      [channels, &window] {
        channels->showMainWindow();
        return window.isVisible();
      },
      [&window](const QByteArray& payload) { return window.receiveLinkPayload(payload); });
  if (instanceLock.held() && instanceServer.listen(instanceFolder)) RecordHandOffFolder(dataFolder, instanceFolder);
  ProfileLockWatch profileLockWatch(dataFolder);
  // The session's end runs the quit protocol: the vault locks and saves, our clipboard copy goes, exit 0.
  TerminationSignals terminationSignals;
  QObject::connect(&terminationSignals, &TerminationSignals::received, channels,
                   [channels] { channels->beginSessionEnd("signal"); });
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, channels,
                   [channels](QSessionManager&) { channels->beginSessionEnd("session manager"); });
  // A secret the vault copied does not outlive the session.
  ClipboardChannel* clipboardChannel = channels->clipboard();
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, clipboardChannel,
                   [clipboardChannel] { clipboardChannel->clearOwnCopy(); });
  kv::Embedding embedding;
  embedding.messenger = &messengers.application();
  embedding.rootSlot = window.rootSlot();
  embedding.arguments = options.applicationArguments;
  if (start(&embedding) != 0) {
    HostLog("start: the window could not be created; exiting");
    instanceLock.release();
    kv::ProfileLock::release(dataFolder);
    EngineLoadResult tooLong;
    if (DataPathTooLong(modulePath, tooLong)) {
      ShowEngineLoadFailure(tooLong);
    } else {
      HostLog("start: application could not start");
      ShowStartFailure();
    }
    return 1;
  }
  if (!options.startHidden) {
    if (options.restart.hasPlacement && options.restart.maximized) {
      window.showMaximized();
    } else {
      window.show();
    }
    HostLog("start: window shown");
  } else {
    HostLog("start: window created hidden");
  }
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  QLibrary library;
  const int code = runProgram(argc, argv, library);
  // Requests end before the window closes; one ended only with the services had a caller whose screen was gone.
  if (const int late = kv::net::HttpClient::endedAtTheEnd(); late > 0) {
    kv::host::HostLog("quit: %d network requests still waited after the window was gone", late);
  }
  // A network client still here would go on running its thread after the application object is gone.
  if (const int open = kv::net::HttpClient::liveClientCount(); open > 0) {
    kv::host::HostLog("quit: %d network clients outlived the services", open);
  }
  // Last: until the application object is gone, objects the library made may still run its code.
  library.unload();
  return code;
}
