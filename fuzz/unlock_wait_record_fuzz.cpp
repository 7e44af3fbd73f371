// The unlock brake's stored wait, read back from secure storage where anything may have been left: a record
// that is not whole reads as the full damaged wait, never as no wait.
#include "app/features/auth/unlock_wait_record.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString stored = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (stored.isEmpty()) return 0;
  constexpr qint64 kDamaged = 3'600'000;
  const kv::UnlockWaitRecord record = kv::readUnlockWaitRecord(stored, kDamaged);
  if (record.olderForm != !stored.startsWith(u'{')) std::abort();
  if (record.olderForm) {
    if (record.id != -1 || record.leftMs != 0) std::abort();
  } else {
    if (record.untilMs) std::abort();
    // A current record's wait is what it says or the damaged one; its id is -1 only when damaged or stored so.
    if (record.id == -1 && record.leftMs != kDamaged && !stored.contains(u'-')) std::abort();
  }
  return 0;
}
