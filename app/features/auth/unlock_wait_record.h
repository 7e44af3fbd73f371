#pragma once

#include <QString>

#include <optional>

namespace kv {

// The stored wait of an unlock brake, as read back. The older form is the wall-clock time (milliseconds) until
// which attempts are blocked; the current one is the object {"id": …, "left_ms": …}.
struct UnlockWaitRecord {
  // The older form's time, none when it is not a number.
  bool olderForm = false;
  std::optional<qint64> untilMs;
  // The current form; a damaged record reads as id -1 and the whole damaged wait, never as no wait.
  qint64 id = -1;
  qint64 leftMs = 0;
};

// `stored` is not empty.
UnlockWaitRecord readUnlockWaitRecord(const QString& stored, qint64 damagedLeftMs);

}  // namespace kv
