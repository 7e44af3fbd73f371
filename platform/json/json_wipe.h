#pragma once

#include <QScopeGuard>

#include <optional>

#include "platform/json/json.h"

namespace kv {

// Overwrites every string of the value, however deep, then empties it: for a decoded secret.
void wipeJson(Json& value);

// Makes room for `more` keys in an object by moving its values, never copying them: an object grows by copying
// every value (its keys are const), and the copies it drops are freed unwiped.
void reserveObjectKeys(Json& value, size_t more);

// Wipes `value` (when there is one) as the scope ends, on every way out of it.
[[nodiscard]] inline auto wipedAtScopeEnd(Json& value) {
  return qScopeGuard([&value] { wipeJson(value); });
}
[[nodiscard]] inline auto wipedAtScopeEnd(std::optional<Json>& value) {
  return qScopeGuard([&value] {
    if (value) wipeJson(*value);
  });
}

}  // namespace kv
