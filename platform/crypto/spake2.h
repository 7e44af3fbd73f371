#pragma once

// The responder's side (party B) of SPAKE2 as RFC 9382 gives it for P-256 with SHA-256, HKDF-SHA256 and
// HMAC-SHA256: the shares, the transcript and the key schedule with both confirmations.

#include <QByteArray>

#include <functional>
#include <initializer_list>

#include "platform/crypto/p256.h"
#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

// The password scalar w and its multiples w·M and w·N.
struct Spake2PasswordPoints {
  SecureBytes w;
  EcPoint wM;
  EcPoint wN;

  // w is reduced modulo n first.
  static Spake2PasswordPoints forScalar(ByteView w);
};

struct Spake2Keys {
  SecureBytes sharedKey;           // Ke, 16 bytes
  SecureBytes clientConfirmation;  // expected from party A, 32 bytes
  SecureBytes serverConfirmation;  // sent to party A, 32 bytes
};

struct Spake2BResult {
  QByteArray pB;  // 65 bytes
  Spake2Keys keys;
};

// Draws party B's secret scalar; tests pass a fixed one.
using Spake2ScalarSource = std::function<SecureBytes()>;

// The transcript: each item as its 8-byte little-endian length, then its bytes.
QByteArray spake2Transcript(std::initializer_list<ByteView> items);

// Ke and Ka from SHA-256 of the transcript; KcA and KcB by HKDF from Ka with the info "ConfirmationKeys" and
// the additional data; each confirmation an HMAC of the transcript.
Spake2Keys spake2KeySchedule(ByteView transcript, ByteView aad);

// Given party A's share pA: pB = y·G + w·N and K = y·(pA − w·M). An invalid share, or K at infinity, fails
// with FormatError(kBadPoint).
Spake2BResult spake2B(ByteView aad, ByteView idA, ByteView idB, ByteView pA, const Spake2PasswordPoints& points,
                      const Spake2ScalarSource& scalar = &P256::randomScalar);

}  // namespace kv::crypto
