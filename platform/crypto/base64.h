#pragma once

// Strict Base64 (RFC 4648 §4, "+/" with "=" padding) and base64url (RFC 4648 §5, "-_" without padding).
//
// Decoding accepts exactly one spelling per byte string and answers std::nullopt for anything else:
// characters outside the alphabet (including whitespace and line breaks), a missing or extra "=", "="
// anywhere but the end, padding in base64url, an impossible length, and unused trailing bits that are not
// zero. Encoding and decoding take time independent of the byte values, so they may carry keys.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

QString toBase64(ByteView bytes);
std::optional<SecureBytes> fromBase64(QStringView text);
std::optional<SecureBytes> fromBase64(QByteArrayView text);
// The length the text would decode to, from its length and padding alone; none for an impossible length.
std::optional<size_t> base64DecodedSize(QByteArrayView text);
// Decodes the text into `out`, which must take exactly its decoded length; false (out then undefined) for
// anything fromBase64 refuses or a length other than out's.
bool fromBase64Into(QByteArrayView text, std::span<uint8_t> out);

QString toBase64Url(ByteView bytes);
std::optional<SecureBytes> fromBase64Url(QStringView text);
std::optional<SecureBytes> fromBase64Url(QByteArrayView text);

}  // namespace kv::crypto
