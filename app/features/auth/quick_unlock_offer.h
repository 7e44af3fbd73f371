#pragma once

// What the unlock screen asks before it offers the quick unlock, behind one provider so tests bind a fake.

#include "platform/state/provider.h"

#include <QCoroTask>

namespace kv {

class QuickUnlockOffer {
 public:
  virtual ~QuickUnlockOffer() = default;

  // The user switched the quick unlock on.
  virtual QCoro::Task<bool> isEnabled() = 0;
  // A hardware-unlock wrap exists, the hardware answers and no master-password entry is due.
  virtual QCoro::Task<bool> canOffer() = 0;
  virtual QCoro::Task<bool> isMasterPasswordReentryDue() = 0;
};

// The default asks secure storage and the key service; this platform has no hardware unlock, so it is never
// offered.
extern const Provider<QuickUnlockOffer> quickUnlockOfferProvider;

}  // namespace kv
