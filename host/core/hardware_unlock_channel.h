#pragma once

// "com.kestravin.app/windows_hello": unlocking with a key held by the device's security hardware. The channel
// checks the arguments, runs each key operation on a worker thread of its own through a key backend and answers
// every call exactly once on the UI thread. On a system without such a key store the backend answers that the
// feature is not available, so the application hides its hardware-unlock rows.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/platform/hardware_key_backend.h"
#include "platform/channel/method_channel.h"

namespace kv {
class BinaryMessenger;
}

namespace kv::host {

// Why a hardware-unlock request's arguments are refused; null when they are acceptable. `withChallenge`:
// "create" and "sign" also need a challenge of 16 to 1024 bytes.
const char* hardwareUnlockArgumentError(const ChannelValue& arguments, bool withChallenge);

class HardwareUnlockChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/windows_hello";

  // Uses the running system's key store.
  HardwareUnlockChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window);
  HardwareUnlockChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window,
                        std::shared_ptr<HardwareKeyBackend> backend);
  ~HardwareUnlockChannel() override;

  // Before a restart: cancels every running operation and answers its call "CANCELLED", "cancelled"; the
  // operations still end by themselves.
  void cancelAll();
  // The window is going away: answers every waiting call "CANCELLED", "window_closed" and stops serving.
  void shutdown();

  // Operations started and not yet finished (including cancelled ones still running).
  int runningJobs() const { return int(_jobs.size()); }

  // Runs `work` on a thread of its own; false when no thread could be started (`work` then never runs).
  using ThreadStart = std::function<bool(std::function<void()> work)>;
  // Replaces how job threads are started; an empty function restores a plain detached thread.
  void setThreadStart(ThreadStart start);

 private:
  enum class Operation { Capabilities, Create, Sign, Delete };
  struct Job;
  struct Mailbox;
  struct Entry {
    std::shared_ptr<Job> job;
    std::optional<MethodResult> pending;
  };

  void handle(const MethodCall& call, MethodResult result);
  void start(Operation operation, const QString& name, const QByteArray& challenge, MethodResult result);
  void complete(std::uint64_t id);
  void cancelActive();

  QPointer<QWidget> _window;
  std::shared_ptr<HardwareKeyBackend> _backend;
  std::shared_ptr<Mailbox> _mailbox;
  QHash<std::uint64_t, Entry> _jobs;
  std::uint64_t _activeId = 0;
  std::uint64_t _nextId = 1;
  ThreadStart _startThread;
  std::optional<MethodChannel> _channel;
};

}  // namespace kv::host
