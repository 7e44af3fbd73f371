/*
 * Computes the responder's side of a SPAKE2 exchange, from the peer's share to the shared key and
 * both confirmations. The password scalar is reduced and multiplied into two points beforehand.
 * The exchange then derives the point K, packs it with the identities and shares into a
 * transcript, and runs the key schedule over that.
 */
#include "platform/crypto/spake2.h"

#include "platform/crypto/hash.h"
#include "platform/crypto/kdf.h"

namespace kv::crypto {

namespace {
constexpr char kConfirmationKeysLabel[] = "ConfirmationKeys";
}

Spake2PasswordPoints Spake2PasswordPoints::forScalar(ByteView w) {
  SecureBytes reduced = P256::reduceModOrder(w);
  EcPoint wM = P256::mul(P256::mPoint(), reduced);
  EcPoint wN = P256::mul(P256::nPoint(), reduced);
  return {std::move(reduced), std::move(wM), std::move(wN)};
}

QByteArray spake2Transcript(std::initializer_list<ByteView> items) {
  QByteArray out;
  for (ByteView item : items) {
    uint64_t length = item.size();
    // Low byte first: a 65-byte share is preceded by 41 00 00 00 00 00 00 00 in hex. An empty item
    // still adds eight zero bytes, so the boundaries between items stay unambiguous.
    for (int i = 0; i < 8; ++i) {
      out.append(static_cast<char>(length & 0xff));
      length >>= 8;
    }
    out.append(reinterpret_cast<const char*>(item.data()), static_cast<qsizetype>(item.size()));
  }
  return out;
}

Spake2Keys spake2KeySchedule(ByteView transcript, ByteView aad) {
  const SecureBytes h = sha256(transcript);
  SecureBytes info(sizeof kConfirmationKeysLabel - 1 + aad.size());
  std::copy_n(kConfirmationKeysLabel, sizeof kConfirmationKeysLabel - 1, info.data());
  std::copy(aad.begin(), aad.end(), info.data() + sizeof kConfirmationKeysLabel - 1);
  // Bytes 16 to 31 of the hash feed HKDF, bytes 0 to 15 become the shared key. Of the 32 derived
  // bytes, the first half keys the client's confirmation, the second the server's.
  const SecureBytes confirmationKeys = hkdfSha256(h.span().subspan(16, 16), {}, info, 32);
  Spake2Keys keys;
  keys.sharedKey = SecureBytes(h.span().subspan(0, 16));
  keys.clientConfirmation = hmacSha256(confirmationKeys.span().subspan(0, 16), transcript);
  keys.serverConfirmation = hmacSha256(confirmationKeys.span().subspan(16, 16), transcript);
  return keys;
}

Spake2BResult spake2B(ByteView aad, ByteView idA, ByteView idB, ByteView pA, const Spake2PasswordPoints& points,
                      const Spake2ScalarSource& scalar) {
  const EcPoint x = P256::decode(pA);
  const SecureBytes y = scalar();
  const QByteArray pB = P256::encode(P256::add(P256::mulBase(y), points.wN));
  // The cofactor of P-256 is 1.
  const EcPoint k = P256::mul(P256::add(x, P256::neg(points.wM)), y);
  if (k.isInfinity()) throw FormatError(kBadPoint);
  QByteArray encodedK = P256::encode(k);
  const QByteArray encodedX = P256::encode(x);
  const SecureBytes w = bytesFromBig(points.w);
  QByteArray transcript =
      spake2Transcript({idA, idB, byteView(encodedX), byteView(pB), byteView(encodedK), w.span()});
  Spake2BResult result{pB, spake2KeySchedule(byteView(transcript), aad)};
  // The transcript contains K and w, and QByteArray frees its memory without clearing it.
  wipe(transcript);
  wipe(encodedK);
  return result;
}

}  // namespace kv::crypto
