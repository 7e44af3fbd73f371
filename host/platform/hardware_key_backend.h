#pragma once

// The blocking key operations behind the hardware-unlock channel. Every operation but `clearKeyCheck` runs on a
// worker thread of its own; an implementation must therefore be safe to call from several threads at once.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace kv::host {

// The wire names of these values are the channel's error codes.
enum class HardwareKeyStatus : int {
  Ok = 0,
  NoKey = 1,
  Cancelled = 2,
  Fallback = 3,
  Lockout = 4,
  NotAvailable = 5,
  UnwrapFailed = 6,
  Failed = 7,
};

// Any value outside the enumeration is the generic failure "UNWRAP_FAILED".
const char* hardwareKeyStatusName(HardwareKeyStatus status);

struct HardwareKeyCapabilities {
  bool available = false;
  QByteArray reason;  // "ok" when available
};

struct HardwareKeyResult {
  HardwareKeyStatus code = HardwareKeyStatus::UnwrapFailed;
  QByteArray signature;    // RSA PKCS#1 v1.5 with SHA-256 over the challenge; empty unless code is Ok
  QByteArray attestation;  // create only: "success", "not_supported", "temporary_failure" or "unknown"
  QByteArray message;      // empty or the failure's detail
};

// One per operation, shared by the UI thread (which requests) and the worker (which waits on a prompt).
class HardwareKeyCancel {
 public:
  // Sets the flag and runs the current abort action, if any.
  void request();
  bool requested() const;
  // Installs the action that aborts the prompt being waited on; runs it at once when cancel is already
  // requested. Returns false in that case.
  bool setAbort(std::function<void()> abort);
  void clearAbort();

 private:
  mutable std::mutex _lock;
  bool _requested = false;
  std::function<void()> _abort;
};

class HardwareKeyBackend {
 public:
  virtual ~HardwareKeyBackend() = default;
  virtual HardwareKeyCapabilities capabilities() = 0;
  // Makes a key of `name` (replacing one of that name), proves it by signing `challenge`; a failed create
  // leaves no key behind.
  virtual HardwareKeyResult create(const QString& name, const QByteArray& challenge, HardwareKeyCancel& cancel) = 0;
  virtual HardwareKeyResult sign(const QString& name, const QByteArray& challenge, HardwareKeyCancel& cancel) = 0;
  // True when no key of that name is left (a missing key counts as deleted).
  virtual bool remove(const QString& name) = 0;
  // Forgets the remembered verdict that this device's keys cannot be trusted.
  virtual void clearKeyCheck() = 0;
};

// The key store of the running system.
std::shared_ptr<HardwareKeyBackend> systemHardwareKeyBackend();

}  // namespace kv::host
