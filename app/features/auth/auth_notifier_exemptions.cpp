// The lifecycle exemptions of the lock owner: a flag (open-ended or timed) and any number of holds.
#include "app/features/auth/auth_notifier.h"

#include <algorithm>

namespace kv {

// Callers run this before they change _flag, since the test below needs the old flag to tell a new
// exemption from a continued one.
void AuthNotifier::_mark(bool on) {
  if (!on) {
    _exemptionSince.reset();
    _exemptionDeadline.reset();
    return;
  }
  // A continued exemption keeps its first start.
  if (!_flag || !_exemptionSince) _exemptionSince = _now();
}

void AuthNotifier::_sendEndNotice() {
  if (!_onExemptionEnded) return;
  try {
    // Runs a copy, so the callback may replace itself through setOnExemptionEnded while it runs.
    std::function<void()> notice = _onExemptionEnded;
    notice();
  } catch (...) {
    // The notice is advisory; its failure must not break the operation that ended the exemption.
  }
}

void AuthNotifier::setIgnoreLifecycle(bool value) {
  // Worked out before the flag changes. A live hold keeps the exemption going, so the release of
  // the last hold sends the notice instead.
  const bool ends = _flag && !value && _holds.empty();
  _mark(value);
  _flag = value;
  _exemptionDeadline.reset();
  _exemptionTimer.reset();
  _resumeTimer.reset();
  _timedExemption = false;
  if (ends) _sendEndNotice();
}

void AuthNotifier::temporarilyIgnoreLifecycle(qint64 durationMs) {
  _mark(true);
  _flag = true;
  // A repeated call counts the full time from now but keeps the first start: begun at 0 with
  // 120000 and repeated at 50000, it ends at 170000 and still dates from 0.
  _exemptionDeadline = _now() + durationMs;
  _timedExemption = true;
  _resumeTimer.reset();
  _exemptionTimer.reset();
  _exemptionTimer = _deps.timers->startSingleShot(durationMs, [this] {
    // Owned here until this callback returns; a timer may be destroyed from inside its callback.
    std::unique_ptr<Timer> firing = std::move(_exemptionTimer);
    AuthNotifier& self = *this;
    self._resumeTimer.reset();
    self._mark(false);
    self._flag = false;
    self._timedExemption = false;
    // Sent last, when the flag is already clear, so the callback may start a new exemption.
    if (self._holds.empty()) self._sendEndNotice();
  });
}

AuthNotifier::ReleaseHold AuthNotifier::holdLifecycle() {
  if (_holds.empty()) _holdSince = _now();
  const quint64 token = ++_nextHold;
  _holds.insert(token);
  std::weak_ptr<AuthNotifier*> self = _self;
  return [self, token] {
    const std::shared_ptr<AuthNotifier*> owner = self.lock();
    if (!owner || *owner == nullptr) return;
    AuthNotifier& notifier = **owner;
    // A second release, or one after the holds were cleared, finds no token and does nothing.
    if (notifier._holds.erase(token) == 0) return;
    if (notifier._holds.empty()) {
      notifier._holdSince.reset();
      if (!notifier._flag) notifier._sendEndNotice();
    }
  };
}

void AuthNotifier::_clearExemptions(bool notify, bool releaseHolds) {
  if (releaseHolds) {
    _holds.clear();
    _holdSince.reset();
  }
  const bool ends = _flag && _holds.empty();
  _exemptionTimer.reset();
  _resumeTimer.reset();
  _mark(false);
  _flag = false;
  _timedExemption = false;
  if (ends && notify) _sendEndNotice();
}

void AuthNotifier::resetIgnoreLifecycle() { _clearExemptions(true, false); }

// Cuts a timed exemption down to the grace time. The first timer runs on, so the earlier of the
// two ends it; an open-ended flag is left alone.
void AuthNotifier::onAppResumed() {
  if (!_flag || !_timedExemption) return;
  _resumeTimer.reset();
  _resumeTimer = _deps.timers->startSingleShot(kResumeGraceMs, [this] {
    if (_timedExemption) resetIgnoreLifecycle();
  });
}

std::optional<qint64> AuthNotifier::ignoreLifecycleSince() const {
  std::optional<qint64> since;
  if (_flag && _exemptionSince) since = _exemptionSince;
  if (!_holds.empty() && _holdSince) since = since ? std::min(*since, *_holdSince) : *_holdSince;
  return since;
}

std::optional<qint64> AuthNotifier::timedExemptionDeadline() const {
  // While a hold is live the deadline would not end the exemption, so none is given.
  if (_flag && _holds.empty()) return _exemptionDeadline;
  return std::nullopt;
}

}  // namespace kv
