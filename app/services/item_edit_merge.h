#pragma once

// Keeps changes stored meanwhile when an edited item is saved over a newer stored copy.

#include <QString>
#include <QStringList>

#include <cstdint>

#include "platform/json/json.h"

namespace kv {

// The payload keys that can hold an item's password, in order of preference.
const QStringList& passwordFieldKeys();

bool isPasskeyValuePresent(const Json& value);

// Changes `edited` in place: takes the stored passkey, the stored password when only the other side changed it,
// and the merged password history (newest first, at most ten).
void keepConcurrentChanges(const QString& loadedPassword, Json& edited, const QString& editedPassword,
                           const Json& stored, const QString& storedPassword, std::int64_t nowMs);

}  // namespace kv
