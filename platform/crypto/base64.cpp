#include "platform/crypto/base64.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The lane forms of the few SSE2 operations that the classifier below needs: 8-bit lanes for text given as
// bytes, 16-bit lanes for UTF-16 text.
struct Lanes8 {
  static __m128i set(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static __m128i greater(__m128i x, __m128i y) { return _mm_cmpgt_epi8(x, y); }
  static __m128i equal(__m128i x, __m128i y) { return _mm_cmpeq_epi8(x, y); }
  static __m128i minus(__m128i x, __m128i y) { return _mm_sub_epi8(x, y); }
};
struct Lanes16 {
  static __m128i set(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static __m128i greater(__m128i x, __m128i y) { return _mm_cmpgt_epi16(x, y); }
  static __m128i equal(__m128i x, __m128i y) { return _mm_cmpeq_epi16(x, y); }
  static __m128i minus(__m128i x, __m128i y) { return _mm_sub_epi16(x, y); }
};

// decodeSextet for a vector of characters, one to a lane, with the same branch-free arithmetic: the sextets
// lane for lane, and the lanes of foreign characters set in `invalid`. Compares are signed: characters with
// the lane's top bit set read as negative and fall outside every range.
template <typename L>
__m128i decodeSextets(__m128i c, const Alphabet& a, __m128i& invalid) {
  auto range = [c](int lo, int hi) {
    return _mm_and_si128(L::greater(c, L::set(lo - 1)), L::greater(L::set(hi + 1), c));
  };
  const __m128i upper = range('A', 'Z');
  const __m128i lower = range('a', 'z');
  const __m128i digit = range('0', '9');
  const __m128i is62 = L::equal(c, L::set(static_cast<int>(a.c62)));
  const __m128i is63 = L::equal(c, L::set(static_cast<int>(a.c63)));
  __m128i value = _mm_and_si128(upper, L::minus(c, L::set('A')));
  value = _mm_or_si128(value, _mm_and_si128(lower, L::minus(c, L::set('a' - 26))));
  value = _mm_or_si128(value, _mm_and_si128(digit, L::minus(c, L::set('0' - 52))));
  value = _mm_or_si128(value, _mm_and_si128(is62, L::set(62)));
  value = _mm_or_si128(value, _mm_and_si128(is63, L::set(63)));
  const __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(is62, is63)));
  invalid = _mm_or_si128(invalid, _mm_andnot_si128(valid, _mm_set1_epi8(-1)));
  return value;
}

// The sextets of sixteen characters, one to a byte.
__m128i sextetsOf16(const char* text, const Alphabet& a, __m128i& invalid) {
  return decodeSextets<Lanes8>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), a, invalid);
}
__m128i sextetsOf16(const char16_t* text, const Alphabet& a, __m128i& invalid) {
  const __m128i low = decodeSextets<Lanes16>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), a, invalid);
  const __m128i high = decodeSextets<Lanes16>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 8)), a, invalid);
  return _mm_packus_epi16(low, high);
}

// Four groups of sextets, one to a byte, as the 24-bit values of four 32-bit lanes.
__m128i joinGroups(__m128i sextets) {
  // Each 16-bit lane: its first sextet above its second.
  const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(sextets, _mm_set1_epi16(0x00ff)), 6),
                                     _mm_srli_epi16(sextets, 8));
  // Each 32-bit lane: its first pair above its second.
  return _mm_or_si128(_mm_slli_epi32(_mm_and_si128(pairs, _mm_set1_epi32(0xffff)), 12), _mm_srli_epi32(pairs, 16));
}
#endif

#if defined(__SSE2__)
// The characters of sixteen sextets, one to a byte, by the same branch-free arithmetic as encodeSextet: the
// offset from the sextet to its character grows at 26 and 52 and is set apart for 62 and 63.
__m128i encodeSextets(__m128i s, const Alphabet& a) {
  const __m128i from26 = _mm_cmpgt_epi8(s, _mm_set1_epi8(25));
  const __m128i from52 = _mm_cmpgt_epi8(s, _mm_set1_epi8(51));
  const __m128i is62 = _mm_cmpeq_epi8(s, _mm_set1_epi8(62));
  const __m128i is63 = _mm_cmpeq_epi8(s, _mm_set1_epi8(63));
  __m128i c = _mm_add_epi8(s, _mm_set1_epi8('A'));
  c = _mm_add_epi8(c, _mm_and_si128(from26, _mm_set1_epi8('a' - 26 - 'A')));
  c = _mm_add_epi8(c, _mm_and_si128(from52, _mm_set1_epi8(static_cast<char>(('0' - 52) - ('a' - 26)))));
  // Past 52 the character is '0' + (s - 52); 62 and 63 take the alphabet's own.
  c = _mm_add_epi8(c, _mm_and_si128(is62, _mm_set1_epi8(static_cast<char>(static_cast<int>(a.c62) - ('0' + 10)))));
  c = _mm_add_epi8(c, _mm_and_si128(is63, _mm_set1_epi8(static_cast<char>(static_cast<int>(a.c63) - ('0' + 11)))));
  return c;
}

// Four groups of three bytes as sixteen characters of UTF-16, through the caller's aligned `groups`.
void encodeFourGroups(const uint8_t* in, char16_t* out, const Alphabet& a, uint32_t* groups) {
  for (int k = 0; k < 4; ++k, in += 3) groups[k] = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  const __m128i n = _mm_load_si128(reinterpret_cast<const __m128i*>(groups));
  const __m128i six = _mm_set1_epi32(63);
  // Each 32-bit lane: its four sextets, the first in the lowest byte, the order they are written in.
  __m128i s = _mm_srli_epi32(n, 18);
  s = _mm_or_si128(s, _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(n, 12), six), 8));
  s = _mm_or_si128(s, _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(n, 6), six), 16));
  s = _mm_or_si128(s, _mm_slli_epi32(_mm_and_si128(n, six), 24));
  const __m128i c = encodeSextets(s, a);
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(c, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(c, zero));
}
#endif

QString encode(ByteView bytes, const Alphabet& a) {
  const size_t full = bytes.size() / 3;
  const size_t rest = bytes.size() % 3;
  size_t length = full * 4;
  if (rest) length += a.padded ? 4 : rest + 1;
  QString out(static_cast<qsizetype>(length), Qt::Uninitialized);
  auto* o = reinterpret_cast<char16_t*>(out.data());
  const uint8_t* in = bytes.data();
  size_t i = 0;
#if defined(__SSE2__)
  if (full >= 4) {
    alignas(16) uint32_t groups[4];
    for (; i + 4 <= full; i += 4, in += 12, o += 16) encodeFourGroups(in, o, a, groups);
    // The groups may be those of a key.
    OPENSSL_cleanse(groups, sizeof groups);
  }
#endif
  for (; i < full; ++i, in += 3) {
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

// The length a text of `length` characters decodes to, and the length of its data part (without "="); none
// for a length no text of the alphabet has.
template <typename Char>
std::optional<std::pair<size_t, size_t>> decodedLength(const Char* text, size_t length, const Alphabet& a) {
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
  return std::pair{dataLength / 4 * 3 + (rest ? rest - 1 : 0), dataLength};
}

// Decodes the data part of `dataLength` characters into `o`, which takes its decoded length; false when a
// character or the unused bits are not those of the one spelling.
template <typename Char>
bool decodeInto(const Char* text, size_t dataLength, const Alphabet& a, uint8_t* o) {
  auto at = [text](size_t i) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
  };
  const size_t rest = dataLength % 4;
  const size_t full = dataLength / 4;
  uint32_t bad = 0;
  size_t i = 0;
  size_t g = 0;
#if defined(__SSE2__)
  // Four groups at a time; the rest and the final group take the scalar path below.
  alignas(16) uint32_t groups[4];
  __m128i invalid = _mm_setzero_si128();
  for (; g + 4 <= full; g += 4, i += 16) {
    _mm_store_si128(reinterpret_cast<__m128i*>(groups), joinGroups(sextetsOf16(text + i, a, invalid)));
    for (const uint32_t n : groups) {
      *o++ = static_cast<uint8_t>(n >> 16);
      *o++ = static_cast<uint8_t>(n >> 8);
      *o++ = static_cast<uint8_t>(n);
    }
  }
  bad |= static_cast<uint32_t>(_mm_movemask_epi8(invalid) != 0) << 8;
  // The groups may be those of a key.
  OPENSSL_cleanse(groups, sizeof groups);
#endif
  for (; g < full; ++g, i += 4) {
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
  return !(bad & 0x100);
}

template <typename Char>
std::optional<SecureBytes> decode(const Char* text, size_t length, const Alphabet& a) {
  const auto lengths = decodedLength(text, length, a);
  if (!lengths) return std::nullopt;
  SecureBytes out(lengths->first);
  if (!decodeInto(text, lengths->second, a, out.data())) return std::nullopt;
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
std::optional<size_t> base64DecodedSize(QByteArrayView text) {
  const auto lengths = decodedLength(text.data(), static_cast<size_t>(text.size()), kStandard);
  if (!lengths) return std::nullopt;
  return lengths->first;
}

bool fromBase64Into(QByteArrayView text, std::span<uint8_t> out) {
  const auto lengths = decodedLength(text.data(), static_cast<size_t>(text.size()), kStandard);
  if (!lengths || lengths->first != out.size()) return false;
  return decodeInto(text.data(), lengths->second, kStandard, out.data());
}

std::optional<SecureBytes> fromBase64Url(QStringView text) {
  return decode(text.utf16(), static_cast<size_t>(text.size()), kUrl);
}
std::optional<SecureBytes> fromBase64Url(QByteArrayView text) {
  return decode(text.data(), static_cast<size_t>(text.size()), kUrl);
}

}  // namespace kv::crypto
