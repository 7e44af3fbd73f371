#pragma once

// The bridge's cryptography: the PIN scalar, the desktop's SPAKE2 step under the bridge's labels, and the keys
// and MACs of pairing and sessions. Byte strings are QByteArray (public values) or SecureBytes (keys).

#include <QByteArray>
#include <QString>

#include <variant>
#include <vector>

#include "platform/crypto/p256.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/crypto/spake2.h"

namespace kv::bridge {

using crypto::Spake2BResult;
using crypto::Spake2Keys;
using crypto::Spake2PasswordPoints;

// Trimmed, then upper case.
QString normalizeBridgePin(const QString& pin);
// SHA-512 of the PIN-hash prefix, one zero byte and the normalised PIN, reduced modulo n; 32 bytes.
SecureBytes bridgePasswordScalar(const QString& pin);

// The desktop's step with the bridge's additional data and identity; idA is the extension's origin.
Spake2BResult spake2B(const QString& origin, ByteView pA, const Spake2PasswordPoints& points,
                      const crypto::Spake2ScalarSource& scalar = &crypto::P256::randomScalar);

// Each item as its 4-byte big-endian length, then its bytes; texts as UTF-8.
using LpItem = std::variant<std::string_view, QString, ByteView>;
QByteArray lp(std::initializer_list<LpItem> items);

SecureBytes bridgePairingKey(ByteView sharedKey, const QString& origin);
SecureBytes bridgePairedMac(ByteView pairingKey, ByteView sessionId);
SecureBytes bridgeServerProof(ByteView pairingKey, const QString& origin, ByteView clientNonce, ByteView serverNonce);
SecureBytes bridgeSessionKey(ByteView pairingKey, const QString& origin, ByteView clientNonce, ByteView serverNonce);
SecureBytes bridgeRequestMac(ByteView sessionKey, const QString& request);
SecureBytes bridgeResponseMac(ByteView sessionKey, const QString& response);

// Constant time over the common length; different lengths are unequal.
bool equalBytes(ByteView a, ByteView b);

}  // namespace kv::bridge
