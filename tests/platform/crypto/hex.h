#pragma once

#include <QByteArray>
#include <string>

#include "platform/crypto/secure_bytes.h"

namespace kv::test {

// Known-answer tables are written in hex, as their sources print them; spaces are ignored.
inline QByteArray fromHex(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }

inline std::string toHex(ByteView bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
      .toHex()
      .toStdString();
}

inline std::string normalizedHex(const char* hex) { return fromHex(hex).toHex().toStdString(); }

}  // namespace kv::test
