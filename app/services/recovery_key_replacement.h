#pragma once

// Whether the user is owed a new recovery key: the stored recovery wrap is under a key they never saw or never
// confirmed (a restore replaced an unverifiable wrap, or the vault locked before a set-up was confirmed). One per
// process; the app root offers the replacement whenever it turns true.

#include <QCoroTask>

#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace kv {

class RecoveryKeyReplacement : public StateNotifier<bool> {
 public:
  RecoveryKeyReplacement() : StateNotifier(false) {}

  bool pending() const { return state(); }
  // Reads the stored flag, publishes it and answers it.
  QCoro::Task<bool> refresh();
  // Records that the new key was saved; nothing is owed any more.
  QCoro::Task<> confirmSaved();
};

extern const Provider<RecoveryKeyReplacement> recoveryKeyReplacementProvider;

}  // namespace kv
