#pragma once

// Growing a buffer that may hold a secret: the old buffer is overwritten once its bytes moved to the bigger one,
// so no freed block keeps a part of it.

#include <QByteArray>

#include <algorithm>

#include "platform/crypto/secure_bytes.h"

namespace kv {

// Room for `more` bytes after the current ones.
inline void reserveWiped(QByteArray& bytes, qsizetype more) {
  if (bytes.size() + more <= bytes.capacity()) return;
  QByteArray bigger;
  bigger.reserve(std::max<qsizetype>({256, bytes.capacity() * 2, bytes.size() + more}));
  bigger.append(bytes);
  wipe(bytes);
  bytes = std::move(bigger);
}

}  // namespace kv
