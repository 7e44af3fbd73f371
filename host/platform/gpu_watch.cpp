/*
 * Turns a lost graphics device into a restart of this process. A loss comes from the polling
 * thread or from onDeviceLost; the first one is posted to the window and starts a watchdog. The
 * window's restartProcess and the watchdog meet in the same restart function, where an atomic flag
 * lets one caller through. The threads share the state by shared pointer, so it can outlive the
 * GpuWatch object. One lock guards the window data, one the wake-up flags, and one serialises
 * start and stop.
 */
#include "host/platform/gpu_watch.h"

#include "host/core/host_log.h"
#include "host/platform/gpu.h"

#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kv::host {

bool SpawnProcessLauncher::start(const QString& program, const QStringList& arguments, int& error) {
  const std::string path = program.toStdString();
  std::vector<std::string> storage;
  storage.reserve(static_cast<std::size_t>(arguments.size()) + 1);
  storage.push_back(path);
  for (const QString& argument : arguments) storage.push_back(argument.toStdString());
  std::vector<char*> argv;
  // The pointers refer into storage, so they are collected only after every string is in place; a
  // growing vector could move the strings and leave them dangling.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not report through errno.
  error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  return error == 0;
}

struct GpuWatch::State {
  Environment env;
  std::atomic<int> recoveries{0};
  std::atomic<bool> watchStarted{false};
  std::atomic<std::int64_t> watchStart{0};
  std::atomic<bool> deviceLost{false};
  std::atomic<bool> acknowledged{false};
  std::atomic<bool> restartStarted{false};

  // Guards the window's post function and its placement.
  mutable std::mutex windowLock;
  std::function<void()> postDeviceLost;
  RestartWindowState window;

  // The watch thread and its wake-up.
  std::mutex watchLock;
  std::mutex wakeLock;
  std::condition_variable wakeUp;
  bool wakePending = false;
  bool stopWatch = false;
  std::thread watchThread;

  // A watch begun at 1000 ms is due for a reset from 601000 ms on.
  bool resetDue() const {
    return watchStarted && env.clock() - watchStart.load() >= kRecoveryResetMs;
  }
  // With one recovery behind it a restart is allowed (2 <= 2); with two it is refused until the
  // reset is due.
  bool canRestart() const {
    if (restartStarted) return false;
    return resetDue() || recoveries + 1 <= kRecoveryLimit;
  }
};

namespace {

void runWatchdog(const std::shared_ptr<GpuWatch::State>& state);

bool restart(GpuWatch::State& s, const char* reason, bool onUiThread) {
  int next = s.recoveries + 1;
  // Once the reset is due the new copy is numbered 1, whatever the count was.
  if (s.resetDue()) {
    next = 1;
  } else if (next > GpuWatch::kRecoveryLimit) {
    HostLog("gpu: recovery limit reached (%d); not restarting", s.recoveries.load());
    return false;
  }
  // The UI thread and the watchdog can both arrive here; the exchange lets only the first go on,
  // so two copies are not started.
  if (s.restartStarted.exchange(true)) return false;
  if (s.env.programPath.isEmpty() || !s.env.launcher) return false;
  RestartWindowState window;
  {
    // The lock covers only the copy, so it is not held while the new process is started.
    std::lock_guard<std::mutex> guard(s.windowLock);
    window = s.window;
  }
  const QStringList arguments =
      BuildRestartArguments(next, window.normalPlacement, window.maximized, window.visible, window.hasWindow);
  int error = 0;
  // The new copy is started before this process gives anything up, so a failed start leaves the
  // clipboard alone and the process running.
  if (!s.env.launcher->start(s.env.programPath, arguments, error)) {
    HostLog("gpu: restart failed (error %lu)", static_cast<unsigned long>(error));
    return false;
  }
  // Off the UI thread the clipboard is not ours to touch; our ownership ends with the process anyway.
  if (onUiThread && s.env.clearOwnedClipboard) s.env.clearOwnedClipboard();
  HostLog("gpu: restarted Kestravin (%s, recovery %d); this process exits", reason, next);
  if (s.env.exitProcess) s.env.exitProcess();
  return true;
}

void runWatchdog(const std::shared_ptr<GpuWatch::State>& state) {
  GpuWatch::State& s = *state;
  const std::int64_t begun = s.env.clock();
  while (!s.acknowledged && s.env.clock() - begun < GpuWatch::kAnswerWaitMs) s.env.pause(GpuWatch::kAnswerPollMs);
  if (!s.acknowledged) {
    HostLog("gpu: window did not respond; restarting from the watchdog");
    restart(s, "watchdog", false);
    return;
  }
  // The window has taken the loss and gets this time to finish and restart. If its restart has
  // begun by then, canRestart() is false and the watchdog ends quietly.
  s.env.pause(GpuWatch::kRestartWaitMs);
  if (s.canRestart()) {
    HostLog("gpu: window did not restart in time; restarting from the watchdog");
    restart(s, "watchdog-late", false);
  }
}

bool signalLoss(const std::shared_ptr<GpuWatch::State>& state, const char* source, long reason) {
  GpuWatch::State& s = *state;
  // Later reports, from any source, stop here, so there is one post and at most one watchdog per
  // process.
  if (s.deviceLost.exchange(true)) return false;
  HostLog("gpu: device lost (source=%s, removed reason=0x%08lx); recovering", source,
          static_cast<unsigned long>(reason));
  {
    std::lock_guard<std::mutex> guard(s.windowLock);
    // With no window to post to, the loss stays recorded but no watchdog is started.
    if (!s.postDeviceLost) return true;
    // Called under the window lock, so stop() cannot clear the function meanwhile. The function
    // must only hand the loss on: calling setWindowState() or stop() from inside it would
    // deadlock.
    s.postDeviceLost();
  }
  if (s.env.runDetached) s.env.runDetached([state] { runWatchdog(state); });
  return true;
}

void watchLoop(const std::shared_ptr<GpuWatch::State>& state) {
  GpuWatch::State& s = *state;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.wakeLock);
      // wake() cuts the one-second wait short. The flags in the predicate also catch a wake or
      // stop that came before the wait began.
      s.wakeUp.wait_for(lock, std::chrono::milliseconds(GpuWatch::kWatchIntervalMs),
                        [&] { return s.wakePending || s.stopWatch; });
      if (s.stopWatch) return;
      s.wakePending = false;
    }
    const DeviceCheck found = s.env.checkDevices();
    if (found.reason != 0) {
      signalLoss(state, found.source, found.reason);
      return;
    }
  }
}

}  // namespace

// The device check and the clipboard function stay unset here; the caller adds them where needed.
GpuWatch::Environment GpuWatch::systemEnvironment(QString programPath) {
  Environment env;
  env.clock = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  env.pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  env.runDetached = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  env.launcher = std::make_unique<SpawnProcessLauncher>();
  env.programPath = std::move(programPath);
  // Like the end of a killed process: no destructors, the lock file's lock goes with the process.
  env.exitProcess = [] { ::_exit(0); };
  return env;
}

GpuWatch::GpuWatch(int recoveries, Environment environment) : _state(std::make_shared<State>()) {
  _state->env = std::move(environment);
  _state->recoveries = recoveries;
}

GpuWatch::~GpuWatch() { stop(); }

void GpuWatch::start(std::function<void()> postDeviceLost) {
  State& s = *_state;
  std::lock_guard<std::mutex> watchGuard(s.watchLock);
  // Only the first start sets the time, so a later start with a new window does not begin the ten
  // minutes again.
  if (!s.watchStarted.exchange(true)) s.watchStart = s.env.clock();
  {
    std::lock_guard<std::mutex> guard(s.windowLock);
    s.postDeviceLost = std::move(postDeviceLost);
  }
  // A watch thread that already exists is kept; a repeated start then only replaces the post
  // function.
  if (s.watchThread.joinable() || !s.env.checkDevices) {
    if (!s.watchThread.joinable()) HostLog("gpu: watching software rendering (devices=0, sentinel=0)");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(s.wakeLock);
    // Clears what an earlier stop() left set; otherwise the new thread would end at once.
    s.stopWatch = false;
    s.wakePending = false;
  }
  s.watchThread = std::thread([state = _state] { watchLoop(state); });
  HostLog("gpu: watching the devices");
}

void GpuWatch::stop() {
  State& s = *_state;
  std::lock_guard<std::mutex> watchGuard(s.watchLock);
  {
    std::lock_guard<std::mutex> guard(s.wakeLock);
    // Set under the wake lock so the watch thread cannot miss it between testing the flags and
    // going to sleep.
    s.stopWatch = true;
  }
  s.wakeUp.notify_all();
  if (s.watchThread.joinable()) {
    // A thread cannot join itself, so on the watch thread it is detached; it ends at its next look
    // at the flag and keeps the state alive until then.
    if (s.watchThread.get_id() == std::this_thread::get_id()) {
      s.watchThread.detach();
    } else {
      s.watchThread.join();
    }
  }
  std::lock_guard<std::mutex> guard(s.windowLock);
  s.postDeviceLost = nullptr;
  s.window = RestartWindowState{};
}

void GpuWatch::wake() {
  State& s = *_state;
  {
    std::lock_guard<std::mutex> guard(s.wakeLock);
    s.wakePending = true;
  }
  s.wakeUp.notify_all();
}

void GpuWatch::setWindowState(const RestartWindowState& state) {
  std::lock_guard<std::mutex> guard(_state->windowLock);
  _state->window = state;
}

bool GpuWatch::onDeviceLost(const char* source, long reason) { return signalLoss(_state, source, reason); }

bool GpuWatch::isDeviceLost() const { return _state->deviceLost; }

// Setting the flag also ends the watchdog's first wait and moves it on to the second.
bool GpuWatch::acknowledgeDeviceLoss() { return !_state->acknowledged.exchange(true); }

bool GpuWatch::canRestart() const { return _state->canRestart(); }

bool GpuWatch::restartProcess(const char* reason, bool onUiThread) { return restart(*_state, reason, onUiThread); }

int GpuWatch::recoveries() const { return _state->recoveries; }

}  // namespace kv::host
