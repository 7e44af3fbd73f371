#pragma once

// A counted exemption of the lock owner, taken for the span of a dialog or a page and given back when the flow
// leaves its scope, exceptions included. Holds of flows that overlap never end each other.

#include "app/features/auth/auth_notifier.h"

namespace kv {

class ScopedLifecycleHold {
 public:
  ScopedLifecycleHold() = default;
  ScopedLifecycleHold(const ScopedLifecycleHold&) = delete;
  ScopedLifecycleHold& operator=(const ScopedLifecycleHold&) = delete;
  ~ScopedLifecycleHold() { release(); }

  void take(AuthNotifier& auth) {
    release();
    _release = auth.holdLifecycle();
  }
  void release() {
    if (!_release) return;
    AuthNotifier::ReleaseHold giveBack = std::move(_release);
    _release = nullptr;
    giveBack();
  }

 private:
  AuthNotifier::ReleaseHold _release;
};

}  // namespace kv
