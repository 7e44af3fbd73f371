#pragma once

#include <QString>

namespace kv::crypto {

// A random (version 4, RFC 4122 variant) UUID from the secure random source, as 36 lower-case characters:
// "xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx" with N one of 8, 9, a, b.
QString uuidV4();

}  // namespace kv::crypto
