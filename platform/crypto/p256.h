#pragma once

// NIST P-256 (secp256r1) point arithmetic for the bridge's pairing, on OpenSSL's EC operations (constant-time
// scalar multiplication). Integers are big-endian byte strings; scalars are reduced modulo the group order.
// Malformed input fails with kv::crypto::FormatError and one of the fixed messages below.

#include <QString>

#include <memory>
#include <stdexcept>

#include "platform/crypto/secure_bytes.h"

struct ec_point_st;

namespace kv::crypto {

inline constexpr const char* kBadPoint = "BRIDGE_BAD_POINT";
inline constexpr const char* kPointAtInfinity = "BRIDGE_POINT_AT_INFINITY";
inline constexpr const char* kIntTooLarge = "BRIDGE_INT_TOO_LARGE";
inline constexpr const char* kBadHex = "BRIDGE_BAD_HEX";

// Input that is not a valid encoding: a point, an integer or a hexadecimal text.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A P-256 point, or the point at infinity (what the arithmetic gives for "no point").
class EcPoint {
 public:
  // The point at infinity.
  EcPoint();
  EcPoint(const EcPoint& other);
  EcPoint& operator=(const EcPoint& other);
  EcPoint(EcPoint&&) noexcept = default;
  EcPoint& operator=(EcPoint&&) noexcept = default;
  ~EcPoint();

  bool isInfinity() const;
  bool operator==(const EcPoint& other) const;

  ec_point_st* raw() const { return point_.get(); }

 private:
  struct Free {
    void operator()(ec_point_st* point) const;
  };
  std::unique_ptr<ec_point_st, Free> point_;
};

class P256 {
 public:
  static constexpr size_t kUncompressedSize = 65;
  static constexpr size_t kCompressedSize = 33;
  static constexpr size_t kScalarSize = 32;

  // 65 bytes with the prefix 0x04, or 33 bytes with 0x02 or 0x03; the point must lie on the curve. Anything
  // else fails with kBadPoint, among it the hybrid forms and the one-byte encoding of the point at infinity.
  static EcPoint decode(ByteView bytes);
  // The uncompressed SEC 1 form, 65 bytes; the point at infinity fails with kPointAtInfinity.
  static QByteArray encode(const EcPoint& point);

  static EcPoint add(const EcPoint& a, const EcPoint& b);
  static EcPoint double_(const EcPoint& a);
  static EcPoint neg(const EcPoint& a);
  // k·P for any big-endian k (reduced modulo n first).
  static EcPoint mul(const EcPoint& point, ByteView scalar);
  // k·G.
  static EcPoint mulBase(ByteView scalar);

  static const EcPoint& g();
  // The M and N points of RFC 9382 for P-256.
  static const EcPoint& mPoint();
  static const EcPoint& nPoint();
  // The group order n as 32 bytes.
  static QByteArray order();

  // k modulo n, as 32 bytes.
  static SecureBytes reduceModOrder(ByteView scalar);
  // A uniform non-zero scalar: 64 random bytes reduced modulo n, drawn again while zero.
  static SecureBytes randomScalar();
};

// The integer as exactly 32 big-endian bytes; larger values fail with kIntTooLarge.
SecureBytes bytesFromBig(ByteView bigEndian);
// An optional "0x" prefix, then pairs of hexadecimal digits; an odd count or another character fails with
// kBadHex.
QByteArray hexToBytes(const QString& text);

}  // namespace kv::crypto
