// Strict Base64 and base64url, fed arbitrary text: both entry points (UTF-16 text and bytes) agree, every
// accepted text is the one spelling that encoding its bytes gives, and any bytes encode and decode back.
#include "platform/crypto/base64.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Decode16 = std::optional<kv::SecureBytes> (*)(QStringView);
using Decode8 = std::optional<kv::SecureBytes> (*)(QByteArrayView);
using Encode = QString (*)(kv::ByteView);

bool same(const kv::SecureBytes& a, const kv::SecureBytes& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

void check(const QByteArray& bytes, Decode16 decode16, Decode8 decode8, Encode encode) {
  const std::optional<kv::SecureBytes> fromBytes = decode8(QByteArrayView(bytes));
  // Latin-1 keeps one character per byte, so both views spell the same text.
  const std::optional<kv::SecureBytes> fromText = decode16(QString::fromLatin1(bytes));
  if (fromBytes.has_value() != fromText.has_value()) std::abort();
  if (fromBytes) {
    if (!same(*fromBytes, *fromText)) std::abort();
    if (encode(kv::ByteView(fromBytes->data(), fromBytes->size())).toLatin1() != bytes) std::abort();
  }
  // Characters beyond Latin-1 are never part of an accepted text.
  const QString wide = QString::fromUtf8(bytes);
  if (wide.toLatin1() != bytes && wide.toUtf8() == bytes && decode16(wide)) {
    for (const QChar c : wide) {
      if (c.unicode() > 0x7f) std::abort();
    }
  }
  const QString encoded = encode(kv::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                              static_cast<std::size_t>(bytes.size())));
  const std::optional<kv::SecureBytes> back = decode16(encoded);
  if (!back || back->size() != static_cast<std::size_t>(bytes.size())) std::abort();
  if (bytes.size() > 0 && std::memcmp(back->data(), bytes.constData(), back->size()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  check(bytes, &kv::crypto::fromBase64, &kv::crypto::fromBase64, &kv::crypto::toBase64);
  check(bytes, &kv::crypto::fromBase64Url, &kv::crypto::fromBase64Url, &kv::crypto::toBase64Url);
  return 0;
}
