/*
 * Derives the byte strings that the desktop and the extension must compute alike. The PIN becomes
 * a scalar, the SPAKE2 step yields a shared key, bridgePairingKey turns that into the lasting
 * pairing key, and the pairing key with two nonces gives a session key for request and response
 * MACs. The derivations after SPAKE2 run over lp's framed items, led by kLabelPrefix and a purpose
 * label, so a value made for one purpose does not serve for another. Nothing here keeps state
 * between calls.
 */
#include "app/services/bridge/bridge_crypto.h"

#include "app/services/bridge/bridge_labels.h"
#include "platform/crypto/compare.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/kdf.h"

namespace kv::bridge {
namespace {

ByteView viewOf(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

SecureBytes labelledMac(ByteView key, std::initializer_list<LpItem> items) {
  QByteArray data = lp(items);
  SecureBytes mac = crypto::hmacSha256(key, byteView(data));
  wipe(data);
  return mac;
}

}  // namespace

QString normalizeBridgePin(const QString& pin) { return pin.trimmed().toUpper(); }

// The PIN is normalised here, so " ab12cd " and "AB12CD" give the same scalar. The buffers that
// held the PIN are wiped once the hash is made.
SecureBytes bridgePasswordScalar(const QString& pin) {
  QByteArray input(bridge_labels::kPinHashPrefix.data(), static_cast<qsizetype>(bridge_labels::kPinHashPrefix.size()));
  input.append('\0');
  QByteArray pinBytes = normalizeBridgePin(pin).toUtf8();
  input.append(pinBytes);
  const SecureBytes hash = crypto::sha512(byteView(input));
  wipe(input);
  wipe(pinBytes);
  return crypto::P256::reduceModOrder(hash);
}

Spake2BResult spake2B(const QString& origin, ByteView pA, const Spake2PasswordPoints& points,
                      const crypto::Spake2ScalarSource& scalar) {
  const QByteArray idA = origin.toUtf8();
  return crypto::spake2B(viewOf(bridge_labels::kAad), byteView(idA), viewOf(bridge_labels::kDesktopIdentity), pA,
                         points, scalar);
}

// The lengths keep item borders apart: without them "ab","c" and "a","bc" would give the same
// bytes. "kvb2" becomes 00 00 00 04 6b 76 62 32. Changing the framing or the order of items
// changes every key and MAC built on it.
QByteArray lp(std::initializer_list<LpItem> items) {
  QByteArray out;
  auto append = [&out](ByteView bytes) {
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((n >> shift) & 0xff));
    out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  };
  for (const LpItem& item : items) {
    if (const auto* text = std::get_if<std::string_view>(&item)) {
      append(viewOf(*text));
    } else if (const auto* qtext = std::get_if<QString>(&item)) {
      const QByteArray utf8 = qtext->toUtf8();
      append(byteView(utf8));
    } else {
      append(std::get<ByteView>(item));
    }
  }
  return out;
}

// The origin is part of the HKDF info, so the same shared key would still give two origins
// different pairing keys.
SecureBytes bridgePairingKey(ByteView sharedKey, const QString& origin) {
  const QByteArray info = lp({bridge_labels::kLabelPrefix, bridge_labels::kPairingKey, origin});
  return crypto::hkdfSha256(sharedKey, viewOf(bridge_labels::kPairingKeySalt), byteView(info), 32);
}

SecureBytes bridgePairedMac(ByteView pairingKey, ByteView sessionId) {
  return labelledMac(pairingKey, {bridge_labels::kLabelPrefix, bridge_labels::kPairedProof, sessionId});
}

SecureBytes bridgeServerProof(ByteView pairingKey, const QString& origin, ByteView clientNonce, ByteView serverNonce) {
  return labelledMac(pairingKey,
                     {bridge_labels::kLabelPrefix, bridge_labels::kServerHello, origin, clientNonce, serverNonce});
}

// Takes the same inputs as bridgeServerProof under another label. The proof can therefore be sent
// openly without giving the session key away.
SecureBytes bridgeSessionKey(ByteView pairingKey, const QString& origin, ByteView clientNonce, ByteView serverNonce) {
  return labelledMac(pairingKey,
                     {bridge_labels::kLabelPrefix, bridge_labels::kSession, origin, clientNonce, serverNonce});
}

SecureBytes bridgeRequestMac(ByteView sessionKey, const QString& request) {
  return labelledMac(sessionKey, {bridge_labels::kLabelPrefix, bridge_labels::kRequest, request});
}

SecureBytes bridgeResponseMac(ByteView sessionKey, const QString& response) {
  return labelledMac(sessionKey, {bridge_labels::kLabelPrefix, bridge_labels::kResponse, response});
}

bool equalBytes(ByteView a, ByteView b) { return crypto::constantTimeEquals(a, b); }

}  // namespace kv::bridge
