#include "platform/crypto/base64.h"

#include <cstdint>
#include <type_traits>

namespace kv::crypto {
namespace {

// Branch-free helpers: each answers all ones for true and zero for false, so no table lookup or branch
// depends on secret bytes.
uint32_t lessMask(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>((static_cast<int32_t>(a) - static_cast<int32_t>(b)) >> 31);
}
uint32_t rangeMask(uint32_t c, uint32_t lo, uint32_t hi) { return ~lessMask(c, lo) & ~lessMask(hi, c); }

struct Alphabet {
  uint32_t c62;
  uint32_t c63;
  bool padded;
};
constexpr Alphabet kStandard{'+', '/', true};
constexpr Alphabet kUrl{'-', '_', false};

char16_t encodeSextet(uint32_t v, const Alphabet& a) {
  const uint32_t c = (lessMask(v, 26) & (v + 'A')) | (rangeMask(v, 26, 51) & (v - 26 + 'a')) |
                     (rangeMask(v, 52, 61) & (v - 52 + '0')) | (rangeMask(v, 62, 62) & a.c62) |
                     (rangeMask(v, 63, 63) & a.c63);
  return static_cast<char16_t>(c);
}

// The sextet of `c`, or a value with bit 8 set when `c` is not in the alphabet.
uint32_t decodeSextet(uint32_t c, const Alphabet& a) {
  const uint32_t upper = rangeMask(c, 'A', 'Z');
  const uint32_t lower = rangeMask(c, 'a', 'z');
  const uint32_t digit = rangeMask(c, '0', '9');
  const uint32_t is62 = rangeMask(c, a.c62, a.c62);
  const uint32_t is63 = rangeMask(c, a.c63, a.c63);
  const uint32_t value =
      (upper & (c - 'A')) | (lower & (c - 'a' + 26)) | (digit & (c - '0' + 52)) | (is62 & 62) | (is63 & 63);
  return value | (~(upper | lower | digit | is62 | is63) & 0x100);
}

QString encode(ByteView bytes, const Alphabet& a) {
  const size_t full = bytes.size() / 3;
  const size_t rest = bytes.size() % 3;
  size_t length = full * 4;
  if (rest) length += a.padded ? 4 : rest + 1;
  QString out(static_cast<qsizetype>(length), Qt::Uninitialized);
  auto* o = reinterpret_cast<char16_t*>(out.data());
  const uint8_t* in = bytes.data();
  for (size_t i = 0; i < full; ++i, in += 3) {
    const uint32_t n = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    *o++ = encodeSextet(n >> 18, a);
    *o++ = encodeSextet((n >> 12) & 63, a);
    *o++ = encodeSextet((n >> 6) & 63, a);
    *o++ = encodeSextet(n & 63, a);
  }
  if (rest) {
    const uint32_t n = (uint32_t{in[0]} << 16) | (rest == 2 ? uint32_t{in[1]} << 8 : 0);
    *o++ = encodeSextet(n >> 18, a);
    *o++ = encodeSextet((n >> 12) & 63, a);
    if (rest == 2) *o++ = encodeSextet((n >> 6) & 63, a);
    if (a.padded) {
      *o++ = u'=';
      if (rest == 1) *o++ = u'=';
    }
  }
  return out;
}

template <typename Char>
std::optional<SecureBytes> decode(const Char* text, size_t length, const Alphabet& a) {
  auto at = [text](size_t i) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
  };
  size_t dataLength = length;
  if (a.padded) {
    if (length % 4 != 0) return std::nullopt;
    // At most two "="; a third one is left in the data part, where it is refused as a foreign character.
    for (int k = 0; k < 2 && dataLength > 0 && at(dataLength - 1) == '='; ++k) --dataLength;
  }
  const size_t rest = dataLength % 4;
  if (rest == 1) return std::nullopt;
  const size_t full = dataLength / 4;
  SecureBytes out(full * 3 + (rest ? rest - 1 : 0));
  uint8_t* o = out.data();
  uint32_t bad = 0;
  size_t i = 0;
  for (size_t g = 0; g < full; ++g, i += 4) {
    const uint32_t s0 = decodeSextet(at(i), a), s1 = decodeSextet(at(i + 1), a);
    const uint32_t s2 = decodeSextet(at(i + 2), a), s3 = decodeSextet(at(i + 3), a);
    bad |= s0 | s1 | s2 | s3;
    const uint32_t n = (s0 << 18) | (s1 << 12) | (s2 << 6) | s3;
    *o++ = static_cast<uint8_t>(n >> 16);
    *o++ = static_cast<uint8_t>(n >> 8);
    *o++ = static_cast<uint8_t>(n);
  }
  if (rest) {
    const uint32_t s0 = decodeSextet(at(i), a), s1 = decodeSextet(at(i + 1), a);
    const uint32_t s2 = rest == 3 ? decodeSextet(at(i + 2), a) : 0;
    bad |= s0 | s1 | s2;
    const uint32_t n = (s0 << 18) | (s1 << 12) | (s2 << 6);
    *o++ = static_cast<uint8_t>(n >> 16);
    if (rest == 3) *o++ = static_cast<uint8_t>(n >> 8);
    // The bits past the last whole byte must be zero, or two spellings would decode alike.
    bad |= (rest == 2 ? n & 0xffff : n & 0xff) ? 0x100 : 0;
  }
  if (bad & 0x100) return std::nullopt;
  return out;
}

}  // namespace

QString toBase64(ByteView bytes) { return encode(bytes, kStandard); }
QString toBase64Url(ByteView bytes) { return encode(bytes, kUrl); }

std::optional<SecureBytes> fromBase64(QStringView text) {
  return decode(text.utf16(), static_cast<size_t>(text.size()), kStandard);
}
std::optional<SecureBytes> fromBase64(QByteArrayView text) {
  return decode(text.data(), static_cast<size_t>(text.size()), kStandard);
}
std::optional<SecureBytes> fromBase64Url(QStringView text) {
  return decode(text.utf16(), static_cast<size_t>(text.size()), kUrl);
}
std::optional<SecureBytes> fromBase64Url(QByteArrayView text) {
  return decode(text.data(), static_cast<size_t>(text.size()), kUrl);
}

}  // namespace kv::crypto
