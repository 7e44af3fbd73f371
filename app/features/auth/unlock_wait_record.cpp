/*
 * Turns the stored text of an unlock wait into a record, telling the older plain number from the
 * current object by its first character.
 */
#include "app/features/auth/unlock_wait_record.h"

#include "platform/json/json.h"

namespace kv {

UnlockWaitRecord readUnlockWaitRecord(const QString& stored, qint64 damagedLeftMs) {
  UnlockWaitRecord record;
  if (!stored.startsWith(u'{')) {
    record.olderForm = true;
    bool ok = false;
    const qint64 until = stored.trimmed().toLongLong(&ok);
    if (ok) record.untilMs = until;
    return record;
  }
  // Set before parsing, so a throw or a missing field leaves id -1 with the full damaged wait.
  record.leftMs = damagedLeftMs;
  try {
    const Json parsed = parseJson(stored);
    const std::optional<qint64> recordId = jsonInt(parsed, "id");
    const std::optional<qint64> recordLeft = jsonInt(parsed, "left_ms");
    if (parsed.is_object() && recordId && recordLeft) {
      record.id = *recordId;
      record.leftMs = *recordLeft;
    }
  } catch (...) {
    // A damaged record blocks for the whole cap, never for nothing.
  }
  return record;
}

}  // namespace kv
