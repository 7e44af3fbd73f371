/*
 * Gives key statuses their wire names, carries a cancel request between threads, and supplies the
 * key backend for a system without a hardware key store. A worker registers with setAbort how to
 * break off its wait and withdraws that with clearAbort, while request on another thread runs it.
 * One mutex guards both the flag and the action, so a cancel that comes before setAbort is not
 * lost.
 */
#include "host/platform/hardware_key_backend.h"

namespace kv::host {

const char* hardwareKeyStatusName(HardwareKeyStatus status) {
  switch (status) {
    case HardwareKeyStatus::Ok: return "OK";
    case HardwareKeyStatus::NoKey: return "NO_KEY";
    case HardwareKeyStatus::Cancelled: return "CANCELLED";
    case HardwareKeyStatus::Fallback: return "FALLBACK";
    case HardwareKeyStatus::Lockout: return "LOCKOUT";
    case HardwareKeyStatus::NotAvailable: return "NOT_AVAILABLE";
    case HardwareKeyStatus::UnwrapFailed: return "UNWRAP_FAILED";
    case HardwareKeyStatus::Failed: return "FAILED";
  }
  return "UNWRAP_FAILED";
}

void HardwareKeyCancel::request() {
  std::lock_guard guard(_lock);
  _requested = true;
  // The action runs with the lock held, so it must not call back into this object, which would
  // deadlock. In return, clearAbort cannot finish while the action runs, so what the action uses
  // may be destroyed after it.
  if (_abort) _abort();
}

bool HardwareKeyCancel::requested() const {
  std::lock_guard guard(_lock);
  return _requested;
}

bool HardwareKeyCancel::setAbort(std::function<void()> abort) {
  std::lock_guard guard(_lock);
  if (_requested) {
    if (abort) abort();
    return false;
  }
  _abort = std::move(abort);
  return true;
}

void HardwareKeyCancel::clearAbort() {
  std::lock_guard guard(_lock);
  _abort = nullptr;
}

namespace {

// This desktop offers programs no key store in security hardware: the application hides its hardware-unlock
// rows, nothing can be made, and so nothing of any name exists to sign with or to delete.
class UnavailableKeyBackend final : public HardwareKeyBackend {
 public:
  HardwareKeyCapabilities capabilities() override { return {false, QByteArrayLiteral("not_supported")}; }
  HardwareKeyResult create(const QString&, const QByteArray&, HardwareKeyCancel&) override {
    return {HardwareKeyStatus::NotAvailable, {}, {}, QByteArrayLiteral("no_tpm")};
  }
  HardwareKeyResult sign(const QString&, const QByteArray&, HardwareKeyCancel&) override {
    return {HardwareKeyStatus::NoKey, {}, {}, {}};
  }
  bool remove(const QString&) override { return true; }
  void clearKeyCheck() override {}
};

}  // namespace

std::shared_ptr<HardwareKeyBackend> systemHardwareKeyBackend() { return std::make_shared<UnavailableKeyBackend>(); }

}  // namespace kv::host
