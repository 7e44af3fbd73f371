/*
 * Runs the slow calls of a hardware key backend on worker threads and answers the application from
 * the UI thread. Each call becomes a job filed under an id; the worker runs it and posts the id
 * through a mailbox, and the completion looks the job up, answers and wipes the signature. A call
 * can be answered early by a cancel, so the reply is held separately from the job and given at
 * most once. One create or sign runs at a time, while capability queries and deletes may run
 * beside it.
 */
#include "host/core/hardware_unlock_channel.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "host/core/host_log.h"
#include "platform/crypto/secure_bytes.h"

namespace kv::host {

namespace {

constexpr const char* kKeyPrefix = "Kestravin.VaultUnlock.";
// The prefix has 22 characters, so 23 requires at least one after it.
constexpr int kMinName = 23;
constexpr int kMaxName = 128;
constexpr qsizetype kMinChallenge = 16;
constexpr qsizetype kMaxChallenge = 1024;

bool validKeyName(const ChannelValue& value) {
  if (!value.isString()) return false;
  const QString name = value.toString();
  if (name.size() < kMinName || name.size() > kMaxName || !name.startsWith(QLatin1String(kKeyPrefix))) return false;
  // ASCII letters, digits, ".", "-" and "_" only; other letters, such as accented ones, are
  // refused.
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    const bool allowed = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                         u == u'.' || u == u'-' || u == u'_';
    if (!allowed) return false;
  }
  return true;
}

bool startDetached(std::function<void()> work) {
  try {
    // std::thread throws when the system can start no more threads. That becomes false, which
    // start() turns into a failed answer.
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

const char* operationName(int operation) {
  // Indexed by the number of the Operation, so the order must match that enum.
  static const char* const names[] = {"capabilities", "create", "sign", "delete"};
  return names[operation];
}

}  // namespace

// Returns null when the arguments are good, otherwise a fixed text for the error answer. Both
// challenge limits are inclusive: 16 and 1024 bytes pass, 15 and 1025 do not.
const char* hardwareUnlockArgumentError(const ChannelValue& arguments, bool withChallenge) {
  if (!arguments.isMap()) return "Expected map arguments";
  const ChannelMap& map = arguments.toMap();
  if (!validKeyName(map.value("name"))) return "Invalid key name";
  if (!withChallenge) return nullptr;
  const ChannelValue& challenge = map.value("challenge");
  if (!challenge.isBytes()) return "Invalid challenge";
  const qsizetype size = challenge.toBytes().size();
  if (size < kMinChallenge || size > kMaxChallenge) return "Invalid challenge";
  return nullptr;
}

// Written by the worker, read by the UI thread only after the worker's completion has been delivered.
struct HardwareUnlockChannel::Job {
  Operation operation = Operation::Capabilities;
  QString name;
  QByteArray challenge;
  HardwareKeyCancel cancel;
  HardwareKeyCapabilities capabilities;
  HardwareKeyResult result;
  bool deleted = false;

  // The job is shared by its entry and the worker, so this runs when the later of the two lets go.
  ~Job() {
    wipe(challenge);
    wipe(result.signature);
  }

  // Runs on the worker thread, where an exception that escaped would end the whole process.
  void run(HardwareKeyBackend& backend) {
    try {
      switch (operation) {
        case Operation::Capabilities: capabilities = backend.capabilities(); break;
        case Operation::Create: result = backend.create(name, challenge, cancel); break;
        case Operation::Sign: result = backend.sign(name, challenge, cancel); break;
        case Operation::Delete: deleted = backend.remove(name); break;
      }
    } catch (...) {
      // A backend fault is the generic failure, never a crash of the host.
      fail();
    }
  }

  void fail() {
    if (operation == Operation::Capabilities) capabilities = {false, QByteArrayLiteral("not_supported")};
    // Wiped before the result is replaced, since the assignment would drop the buffer with the
    // bytes still in it.
    wipe(result.signature);
    result = {};
    deleted = false;
  }
};

// Lets a worker post its completion only while the channel exists.
struct HardwareUnlockChannel::Mailbox {
  std::mutex lock;
  HardwareUnlockChannel* channel = nullptr;

  void post(std::uint64_t id) {
    // The lock is held until the call is queued. The destructor clears `channel` under the same
    // lock, so the channel cannot vanish between the test and the use. Qt discards a queued call
    // whose target is deleted before delivery.
    std::lock_guard guard(lock);
    if (!channel) return;
    QMetaObject::invokeMethod(channel, [target = channel, id] { target->complete(id); }, Qt::QueuedConnection);
  }
};

HardwareUnlockChannel::HardwareUnlockChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window)
    : HardwareUnlockChannel(messenger, parent, window, systemHardwareKeyBackend()) {}

HardwareUnlockChannel::HardwareUnlockChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window,
                                             std::shared_ptr<HardwareKeyBackend> backend)
    : QObject(parent),
      _window(window),
      _backend(std::move(backend)),
      _mailbox(std::make_shared<Mailbox>()),
      _startThread(startDetached) {
  _mailbox->channel = this;
  _channel.emplace(QString::fromLatin1(kChannelName), messenger);
  _channel->setMethodCallHandler([this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

// Workers still running keep the mailbox alive through their own share, find no channel in it and
// end without posting.
HardwareUnlockChannel::~HardwareUnlockChannel() {
  shutdown();
  std::lock_guard guard(_mailbox->lock);
  _mailbox->channel = nullptr;
}

// An empty function restores the detached thread.
void HardwareUnlockChannel::setThreadStart(ThreadStart start) {
  _startThread = start ? std::move(start) : ThreadStart(startDetached);
}

// Answers each waiting call at once, but leaves the jobs filed and _activeId set. The worker's
// completion removes them later, and until then a new create or sign is told "busy".
void HardwareUnlockChannel::cancelAll() {
  for (Entry& entry : _jobs) {
    entry.job->cancel.request();
    if (entry.pending) {
      entry.pending->error(QStringLiteral("CANCELLED"), QStringLiteral("cancelled"));
      entry.pending.reset();
    }
  }
}

void HardwareUnlockChannel::shutdown() {
  QHash<std::uint64_t, Entry> jobs;
  // Emptied by a swap before any answer goes out, so a completion that arrives later finds no
  // entry and does nothing.
  jobs.swap(_jobs);
  _activeId = 0;
  for (Entry& entry : jobs) {
    entry.job->cancel.request();
    if (entry.pending) entry.pending->error(QStringLiteral("CANCELLED"), QStringLiteral("window_closed"));
  }
  if (_channel) {
    _channel->setMethodCallHandler({});
    _channel.reset();
  }
}

void HardwareUnlockChannel::handle(const MethodCall& call, MethodResult result) {
  const QString& method = call.method;
  if (method == QLatin1String("capabilities")) {
    start(Operation::Capabilities, {}, {}, result);
  } else if (method == QLatin1String("create") || method == QLatin1String("sign")) {
    if (const char* error = hardwareUnlockArgumentError(call.arguments, true)) {
      result.error(QStringLiteral("INVALID_ARGS"), QString::fromLatin1(error));
      return;
    }
    // Checked after the arguments and before "busy". A null window skips this check.
    if (_window && !_window->isVisible()) {
      result.error(QStringLiteral("CANCELLED"), QStringLiteral("window_hidden"));
      return;
    }
    if (_activeId != 0) {
      result.error(QStringLiteral("CANCELLED"), QStringLiteral("busy"));
      return;
    }
    const ChannelMap& map = call.arguments.toMap();
    start(method == QLatin1String("create") ? Operation::Create : Operation::Sign, map.value("name").toString(),
          map.value("challenge").toBytes(), result);
  } else if (method == QLatin1String("delete")) {
    if (const char* error = hardwareUnlockArgumentError(call.arguments, false)) {
      result.error(QStringLiteral("INVALID_ARGS"), QString::fromLatin1(error));
      return;
    }
    start(Operation::Delete, call.arguments.toMap().value("name").toString(), {}, result);
  } else if (method == QLatin1String("cancel")) {
    cancelActive();
    result.success();
  } else if (method == QLatin1String("resetKeyCheck")) {
    _backend->clearKeyCheck();
    HostLog("hello key check marker cleared");
    result.success();
  } else {
    result.notImplemented();
  }
}

void HardwareUnlockChannel::start(Operation operation, const QString& name, const QByteArray& challenge,
                                  MethodResult result) {
  auto job = std::make_shared<Job>();
  job->operation = operation;
  job->name = name;
  job->challenge = challenge;
  // QByteArray shares its data on copying; detaching gives the job bytes of its own, which it
  // wipes when it ends.
  job->challenge.detach();
  const std::uint64_t id = _nextId++;
  // Only key operations occupy the single active slot, where 0 means free.
  if (operation == Operation::Create || operation == Operation::Sign) _activeId = id;
  // Filed before the thread starts, because complete() looks the id up and is called directly
  // below when the start fails.
  _jobs.insert(id, Entry{job, std::move(result)});
  // The worker holds shares of the job, backend and mailbox but no pointer to this channel, so it
  // may outlive it.
  const bool started = _startThread([job, backend = _backend, mailbox = _mailbox, id] {
    job->run(*backend);
    mailbox->post(id);
  });
  if (!started) {
    // No thread to run on: the call still gets its one answer, as a failure.
    job->fail();
    complete(id);
  }
}

void HardwareUnlockChannel::complete(std::uint64_t id) {
  const auto found = _jobs.find(id);
  if (found == _jobs.end()) return;
  // The entry is taken out and the active slot freed before the answer, so a create or sign sent
  // in response to it is not refused as "busy".
  Entry entry = std::move(*found);
  _jobs.erase(found);
  if (id == _activeId) _activeId = 0;
  Job& job = *entry.job;
  const bool keyOperation = job.operation == Operation::Create || job.operation == Operation::Sign;
  const char* code = keyOperation ? hardwareKeyStatusName(job.result.code) : "-";
  // Deletes and key operations that succeeded or were cancelled are not logged; capability queries
  // are, whatever their outcome.
  const bool quiet = job.operation == Operation::Delete ||
                     (keyOperation && (job.result.code == HardwareKeyStatus::Ok ||
                                       job.result.code == HardwareKeyStatus::Cancelled));
  if (!quiet) {
    HostLog("hello %s code=%s caps=%s attestation=%s message=%s", operationName(int(job.operation)), code,
            job.capabilities.reason.constData(), job.result.attestation.constData(), job.result.message.constData());
  }
  // Empty when a cancel has already answered; the job is then only cleaned up.
  if (entry.pending) {
    const MethodResult& result = *entry.pending;
    if (job.operation == Operation::Capabilities) {
      result.success(ChannelMap{{"available", job.capabilities.available},
                                {"reason", QString::fromUtf8(job.capabilities.reason)}});
    } else if (job.operation == Operation::Delete) {
      result.success(job.deleted);
    } else if (job.result.code != HardwareKeyStatus::Ok) {
      const QByteArray& message = job.result.message;
      // The status name is the error code; a fixed text stands in for an empty message.
      result.error(QString::fromLatin1(code),
                   message.isEmpty() ? QStringLiteral("windows_hello") : QString::fromUtf8(message));
    } else if (job.operation == Operation::Create) {
      result.success(ChannelMap{{"signature", job.result.signature},
                                {"attestation", QString::fromUtf8(job.result.attestation)}});
    } else {
      result.success(job.result.signature);
    }
    entry.pending.reset();
  }
  // Done after the answer has been given, and also when a cancel left the signature unused.
  if (keyOperation) wipe(job.result.signature);
}

// Asks the backend to stop and answers the caller without waiting for it. The entry stays until
// the worker posts, so the slot is not free before the backend has returned.
void HardwareUnlockChannel::cancelActive() {
  const auto found = _jobs.find(_activeId);
  if (found == _jobs.end()) return;
  found->job->cancel.request();
  if (found->pending) {
    found->pending->error(QStringLiteral("CANCELLED"), QStringLiteral("cancelled"));
    found->pending.reset();
  }
}

}  // namespace kv::host
