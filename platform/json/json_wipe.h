#pragma once

#include "platform/json/json.h"

namespace kv {

// Overwrites every string of the value, however deep, then empties it: for a decoded secret.
void wipeJson(Json& value);

}  // namespace kv
