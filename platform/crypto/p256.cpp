/*
 * Does P-256 point and scalar arithmetic on one shared OpenSSL group. Points from outside enter
 * through decode, which checks their form and that they lie on the curve, and leave through
 * encode, which refuses infinity. Both multiplications and reduceModOrder pass their scalar
 * through scalarBn first, so they work on a value below the group order. Malformed input gives
 * FormatError, a failing OpenSSL call elsewhere CryptoError.
 */
#include "platform/crypto/p256.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "platform/crypto/openssl_error.h"
#include "platform/crypto/random.h"

namespace kv::crypto {
namespace {

const char* const kMHex = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
const char* const kNHex = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnFree {
  // Clears the number before freeing it, since it may hold a secret scalar.
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

const EC_GROUP* group() {
  // Built on first use, with concurrent first callers waiting for it. It is never freed, so static
  // points such as g() cannot outlive it.
  static const EC_GROUP* const g = [] {
    EC_GROUP* made = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (!made) detail::throwOpenSslError("P-256 group");
    return made;
  }();
  return g;
}

BnCtx newCtx() {
  // Temporaries come from OpenSSL's secure heap if the process has set one up, otherwise from the
  // ordinary heap.
  BnCtx ctx(BN_CTX_secure_new());
  if (!ctx) detail::throwOpenSslError("BN_CTX_new");
  return ctx;
}

Bn newBn() {
  Bn bn(BN_secure_new());
  if (!bn) detail::throwOpenSslError("BN_new");
  return bn;
}

// The scalar reduced modulo n, flagged for constant-time use.
Bn scalarBn(ByteView scalar, BN_CTX* ctx) {
  Bn raw = newBn();
  if (!BN_bin2bn(detail::nonNull(scalar), detail::checkedInt(scalar.size(), "scalar"), raw.get())) {
    detail::throwOpenSslError("BN_bin2bn");
  }
  Bn reduced = newBn();
  // The flag stays on the returned number, so the later multiplication sees it too.
  BN_set_flags(reduced.get(), BN_FLG_CONSTTIME);
  // The result lies in [0, n): n + 5 becomes 5, while an empty scalar or a multiple of n becomes
  // 0, which multiplies any point to infinity.
  if (BN_nnmod(reduced.get(), raw.get(), EC_GROUP_get0_order(group()), ctx) != 1) {
    detail::throwOpenSslError("BN_nnmod");
  }
  return reduced;
}

EcPoint fromHex(const char* hex) {
  const QByteArray bytes = hexToBytes(QString::fromLatin1(hex));
  // The constants pass the same checks as outside input. Their first byte, 02 or 03, gives the
  // parity of y, which is worked out from x.
  return P256::decode(byteView(bytes));
}

int hexValue(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

}  // namespace

void EcPoint::Free::operator()(ec_point_st* point) const { EC_POINT_clear_free(point); }

EcPoint::EcPoint() : point_(EC_POINT_new(group())) {
  if (!point_ || EC_POINT_set_to_infinity(group(), point_.get()) != 1) detail::throwOpenSslError("EC_POINT_new");
}

EcPoint::EcPoint(const EcPoint& other) : point_(EC_POINT_dup(other.raw(), group())) {
  if (!point_) detail::throwOpenSslError("EC_POINT_dup");
}

EcPoint& EcPoint::operator=(const EcPoint& other) {
  // The copy is made before anything changes, so a failed duplication leaves this point as it was.
  if (this != &other) *this = EcPoint(other);
  return *this;
}

EcPoint::~EcPoint() = default;

// raw() is null after a move, so a moved-from point must be assigned again before it is queried.
bool EcPoint::isInfinity() const { return EC_POINT_is_at_infinity(group(), raw()) == 1; }

bool EcPoint::operator==(const EcPoint& other) const {
  BnCtx ctx = newCtx();
  // Gives 0 for equal, 1 for different and -1 for an error. It compares the points themselves, so
  // differing internal coordinates of the same point still match.
  const int result = EC_POINT_cmp(group(), raw(), other.raw(), ctx.get());
  if (result < 0) detail::throwOpenSslError("EC_POINT_cmp");
  return result == 0;
}

EcPoint P256::decode(ByteView bytes) {
  // OpenSSL would also take the hybrid forms (0x06, 0x07) and the one-byte point at infinity.
  const bool uncompressed = bytes.size() == kUncompressedSize && bytes[0] == 0x04;
  // The size is tested first, so bytes[0] is not read from an empty view.
  const bool compressed = bytes.size() == kCompressedSize && (bytes[0] == 0x02 || bytes[0] == 0x03);
  if (!uncompressed && !compressed) throw FormatError(kBadPoint);
  EcPoint point;
  BnCtx ctx = newCtx();
  // Checks that the coordinates are below p and that the point lies on the curve.
  if (EC_POINT_oct2point(group(), point.raw(), bytes.data(), bytes.size(), ctx.get()) != 1 ||
      EC_POINT_is_on_curve(group(), point.raw(), ctx.get()) != 1 || point.isInfinity()) {
    detail::clearOpenSslErrors();
    throw FormatError(kBadPoint);
  }
  return point;
}

QByteArray P256::encode(const EcPoint& point) {
  // OpenSSL would encode infinity as a single byte, and the length test below would then report a
  // CryptoError instead.
  if (point.isInfinity()) throw FormatError(kPointAtInfinity);
  QByteArray out(kUncompressedSize, '\0');
  BnCtx ctx = newCtx();
  if (EC_POINT_point2oct(group(), point.raw(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(out.data()), out.size(), ctx.get()) != kUncompressedSize) {
    detail::throwOpenSslError("EC_POINT_point2oct");
  }
  return out;
}

EcPoint P256::add(const EcPoint& a, const EcPoint& b) {
  EcPoint sum;
  BnCtx ctx = newCtx();
  // Equal and opposite inputs need no special case: P + (-P) gives infinity, not an error.
  if (EC_POINT_add(group(), sum.raw(), a.raw(), b.raw(), ctx.get()) != 1) detail::throwOpenSslError("EC_POINT_add");
  return sum;
}

EcPoint P256::double_(const EcPoint& a) {
  EcPoint twice;
  BnCtx ctx = newCtx();
  if (EC_POINT_dbl(group(), twice.raw(), a.raw(), ctx.get()) != 1) detail::throwOpenSslError("EC_POINT_dbl");
  return twice;
}

EcPoint P256::neg(const EcPoint& a) {
  // EC_POINT_invert works in place, hence the copy.
  EcPoint negated(a);
  BnCtx ctx = newCtx();
  if (EC_POINT_invert(group(), negated.raw(), ctx.get()) != 1) detail::throwOpenSslError("EC_POINT_invert");
  return negated;
}

EcPoint P256::mul(const EcPoint& point, ByteView scalar) {
  BnCtx ctx = newCtx();
  const Bn k = scalarBn(scalar, ctx.get());
  EcPoint product;
  // EC_POINT_mul computes a generator term plus a point term; the null here drops the generator
  // term, and mulBase drops the other.
  if (EC_POINT_mul(group(), product.raw(), nullptr, point.raw(), k.get(), ctx.get()) != 1) {
    detail::throwOpenSslError("EC_POINT_mul");
  }
  return product;
}

EcPoint P256::mulBase(ByteView scalar) {
  BnCtx ctx = newCtx();
  const Bn k = scalarBn(scalar, ctx.get());
  EcPoint product;
  if (EC_POINT_mul(group(), product.raw(), k.get(), nullptr, nullptr, ctx.get()) != 1) {
    detail::throwOpenSslError("EC_POINT_mul");
  }
  return product;
}

const EcPoint& P256::g() {
  static const EcPoint generator = [] {
    EcPoint point;
    // The group keeps ownership of its generator, so the static point needs a copy of its own to
    // free.
    if (EC_POINT_copy(point.raw(), EC_GROUP_get0_generator(group())) != 1) detail::throwOpenSslError("generator");
    return point;
  }();
  return generator;
}

const EcPoint& P256::mPoint() {
  static const EcPoint m = fromHex(kMHex);
  return m;
}

const EcPoint& P256::nPoint() {
  static const EcPoint n = fromHex(kNHex);
  return n;
}

QByteArray P256::order() {
  QByteArray out(kScalarSize, '\0');
  if (BN_bn2binpad(EC_GROUP_get0_order(group()), reinterpret_cast<unsigned char*>(out.data()), kScalarSize) !=
      kScalarSize) {
    detail::throwOpenSslError("BN_bn2binpad");
  }
  return out;
}

SecureBytes P256::reduceModOrder(ByteView scalar) {
  BnCtx ctx = newCtx();
  const Bn k = scalarBn(scalar, ctx.get());
  SecureBytes out(kScalarSize);
  // Pads with zeros on the left: the scalar 5 becomes 31 zero bytes and then 05.
  if (BN_bn2binpad(k.get(), out.data(), kScalarSize) != kScalarSize) detail::throwOpenSslError("BN_bn2binpad");
  return out;
}

SecureBytes P256::randomScalar() {
  for (;;) {
    // With 256 bits more than the order has, the reduction's bias is negligible; 32 bytes would
    // favour the low residues.
    const SecureBytes wide = randomBytes(64);
    SecureBytes scalar = reduceModOrder(wide);
    uint8_t any = 0;
    // Goes through all the bytes without stopping early, so the time does not tell where the first
    // non-zero one is.
    for (uint8_t b : scalar.span()) any |= b;
    if (any != 0) return scalar;
  }
}

SecureBytes bytesFromBig(ByteView bigEndian) {
  // Leading zeros do not count towards the size: 33 bytes starting with 00 still fit. The value is
  // not reduced, so it may be n or more.
  size_t first = 0;
  while (first < bigEndian.size() && bigEndian[first] == 0) ++first;
  const size_t significant = bigEndian.size() - first;
  if (significant > P256::kScalarSize) throw FormatError(kIntTooLarge);
  SecureBytes out(P256::kScalarSize);
  // Right-aligned in a zeroed buffer: 01 00 lands at offset 30, and empty input gives 32 zero
  // bytes.
  std::copy(bigEndian.begin() + static_cast<std::ptrdiff_t>(first), bigEndian.end(),
            out.data() + (P256::kScalarSize - significant));
  return out;
}

QByteArray hexToBytes(const QString& text) {
  QStringView digits(text);
  // Only a lower-case prefix is removed; the X of "0X" fails as a digit. An empty text or a bare
  // "0x" gives an empty array.
  if (digits.startsWith(u"0x")) digits = digits.mid(2);
  if (digits.size() % 2 != 0) throw FormatError(kBadHex);
  QByteArray out(digits.size() / 2, '\0');
  for (qsizetype i = 0; i < out.size(); ++i) {
    const int high = hexValue(digits[2 * i]);
    const int low = hexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) throw FormatError(kBadHex);
    // For "1f", high is 1 and low is 15, giving 16 + 15 = 31.
    out[i] = static_cast<char>((high << 4) | low);
  }
  return out;
}

}  // namespace kv::crypto
