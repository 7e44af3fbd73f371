#pragma once

// The device-loss watch and the restart after a lost graphics device.
//
// A loss (first one per process only) is posted to the main window, which asks the application to finish its
// writes and then restarts; a watchdog thread restarts by itself when the window does not take the loss within
// 5 s, or took it but did not restart within another 4.8 s. The new copy gets the recovery number, the window's
// normal placement and its visibility on its command line. At most two recoveries follow each other; after ten
// minutes of watching the count starts again.
//
// The window is drawn in software here, so there are no devices of ours to poll: without a device check the
// watch thread is not started and only the application's render-stall reports ("frames") lead to a restart.

#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kv::host {

// Starts another program; used from any thread.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts `program` with `arguments` and this process's environment. False with the system's error number
  // when it did not start.
  virtual bool start(const QString& program, const QStringList& arguments, int& error) = 0;
};

// posix_spawn, so it is safe off the UI thread and reports the real error.
class SpawnProcessLauncher final : public ProcessLauncher {
 public:
  bool start(const QString& program, const QStringList& arguments, int& error) override;
};

// What a restart passes on about the window; kept current by the UI thread because the watchdog may read it
// while the UI thread is stuck.
struct RestartWindowState {
  bool hasWindow = false;
  std::optional<QRect> normalPlacement;
  bool maximized = false;
  bool visible = false;
};

// A device check's finding: the first non-zero removal reason and where it came from.
struct DeviceCheck {
  long reason = 0;
  const char* source = "";
};

class GpuWatch {
 public:
  static constexpr int kWatchIntervalMs = 1000;
  static constexpr std::int64_t kAnswerWaitMs = 5000;
  static constexpr int kAnswerPollMs = 100;
  static constexpr int kRestartWaitMs = 4800;
  static constexpr int kRecoveryLimit = 2;
  static constexpr std::int64_t kRecoveryResetMs = 600000;

  struct Environment {
    // Milliseconds of a steady clock, and a pause of the calling thread; tests inject both.
    std::function<std::int64_t()> clock;
    std::function<void(int milliseconds)> pause;
    // Runs the watchdog; a detached thread unless a test runs it in place.
    std::function<void(std::function<void()>)> runDetached;
    std::unique_ptr<ProcessLauncher> launcher;
    QString programPath;
    // Ends this process once the new copy runs.
    std::function<void()> exitProcess;
    // Empties the clipboard when this process owns it; run only on the UI thread's restart.
    std::function<void()> clearOwnedClipboard;
    // Polls the devices; unset: nothing to poll, no watch thread.
    std::function<DeviceCheck()> checkDevices;
  };

  // The real clock, pause, thread, posix_spawn and process exit for the program at `programPath`.
  static Environment systemEnvironment(QString programPath);

  GpuWatch(int recoveries, Environment environment);
  ~GpuWatch();
  GpuWatch(const GpuWatch&) = delete;
  GpuWatch& operator=(const GpuWatch&) = delete;

  // Remembers the window (`postDeviceLost` hands a loss to its thread) and, the first time, when the watch
  // started; starts the watch thread when there are devices to poll.
  void start(std::function<void()> postDeviceLost);
  // Forgets the window and ends the watch thread.
  void stop();
  // Checks the devices now (display and size changes).
  void wake();

  void setWindowState(const RestartWindowState& state);

  // The one way into a recovery; true for the call that signalled the loss.
  bool onDeviceLost(const char* source, long reason);
  bool isDeviceLost() const;
  // True only for the call that acknowledged the loss.
  bool acknowledgeDeviceLoss();
  bool canRestart() const;
  // Starts the new copy and ends this process; returns (false) only when no restart happened, except where the
  // process end is replaced (true then). `onUiThread`: the clipboard may be touched.
  bool restartProcess(const char* reason, bool onUiThread);

  int recoveries() const;

  // Shared with the detached watchdog, which may outlive this object.
  struct State;

 private:
  std::shared_ptr<State> _state;
};

}  // namespace kv::host
