#pragma once

// The extension's side of the bridge, built from the desktop's own helpers: the SPAKE2 party A of a pairing.

#include <QByteArray>
#include <QString>

#include <optional>

#include "app/services/bridge/bridge_crypto.h"
#include "app/services/bridge/bridge_labels.h"
#include "platform/crypto/base64.h"

namespace kv::test {

// The extension's side of the pairing, from the same helpers.
struct PartyA {
  PartyA(const QString& pin, QString origin) : origin(std::move(origin)), w(bridge::bridgePasswordScalar(pin)) {
    x = crypto::P256::randomScalar();
    points.emplace(crypto::Spake2PasswordPoints::forScalar(w));
    pA = crypto::P256::encode(crypto::P256::add(crypto::P256::mulBase(x), points->wM));
  }

  // Checks the desktop's confirmation and computes this side's keys.
  bool accept(const QByteArray& pB, const QByteArray& cB) {
    const crypto::EcPoint k =
        crypto::P256::mul(crypto::P256::add(crypto::P256::decode(byteView(pB)), crypto::P256::neg(points->wN)), x);
    const QByteArray idA = origin.toUtf8();
    const std::string_view idB = bridge_labels::kDesktopIdentity;
    const QByteArray encodedK = crypto::P256::encode(k);
    const QByteArray tt = crypto::spake2Transcript(
        {byteView(idA), ByteView(reinterpret_cast<const uint8_t*>(idB.data()), idB.size()), byteView(pA),
         byteView(pB), byteView(encodedK), w.span()});
    const std::string_view aad = bridge_labels::kAad;
    keys = crypto::spake2KeySchedule(byteView(tt), ByteView(reinterpret_cast<const uint8_t*>(aad.data()), aad.size()));
    return bridge::equalBytes(keys.serverConfirmation, byteView(cB));
  }

  QString origin;
  SecureBytes w;
  SecureBytes x;
  std::optional<crypto::Spake2PasswordPoints> points;
  QByteArray pA;
  crypto::Spake2Keys keys;
};

inline QByteArray b64(ByteView bytes) { return crypto::toBase64(bytes).toLatin1(); }
inline QByteArray fromB64(const QByteArray& text) { return crypto::fromBase64(QByteArrayView(text))->toByteArray(); }

}  // namespace kv::test
