#include "platform/crypto/sha_chains.h"

#include <openssl/crypto.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define KV_SHA_CHAINS 1
#endif

namespace kv::crypto::sha_chains {

#if KV_SHA_CHAINS

namespace {

#define KV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// SHA-256 state in the instructions' layout: `abef` holds A, B, E, F from the top lane down, `cdgh` C, D, G, H.
struct State256 {
  __m128i abef;
  __m128i cdgh;
};

KV_SHA_TARGET State256 toLanes(const uint32_t words[8]) {
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4));
  const __m128i cdab = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
  return {_mm_alignr_epi8(cdab, hgfe, 8), _mm_blend_epi16(hgfe, cdab, 0xF0)};
}

// The state's words A…H as message words W0…W3 and W4…W7: the digest of one chained HMAC is the next message.
KV_SHA_TARGET void toMessage(const State256& s, __m128i& w0, __m128i& w1) {
  w0 = _mm_shuffle_epi32(_mm_unpackhi_epi64(s.cdgh, s.abef), 0x1B);
  w1 = _mm_shuffle_epi32(_mm_unpacklo_epi64(s.cdgh, s.abef), 0x1B);
}

KV_SHA_TARGET void fromLanes(const State256& s, uint32_t words[8]) {
  __m128i w0;
  __m128i w1;
  toMessage(s, w0, w1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), w0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4), w1);
}

// One compression from `start` of the block W0…W15 = m[0..3].
KV_SHA_TARGET State256 compress256(const State256& start, __m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  __m128i w[4] = {m0, m1, m2, m3};
  __m128i abef = start.abef;
  __m128i cdgh = start.cdgh;
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    __m128i wk = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    wk = _mm_shuffle_epi32(wk, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    // The next block's words, while this one's are still whole; then the first half of the one after.
    if (g >= 3 && g <= 14) {
      const __m128i back7 = _mm_alignr_epi8(w[g & 3], w[(g - 1) & 3], 4);
      w[(g + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(g + 1) & 3], back7), w[g & 3]);
    }
    if (g >= 1 && g <= 12) w[(g - 1) & 3] = _mm_sha256msg1_epu32(w[(g - 1) & 3], w[g & 3]);
  }
  return {_mm_add_epi32(abef, start.abef), _mm_add_epi32(cdgh, start.cdgh)};
}

__attribute__((target("sha,sse4.1,ssse3"))) void sha256Chain(const uint32_t inner[8], const uint32_t outer[8],
                                                             const uint32_t u1[8], uint32_t later,
                                                             uint32_t sum[8]) {
  const State256 in = toLanes(inner);
  const State256 out = toLanes(outer);
  State256 u = toLanes(u1);
  State256 total = u;
  // A message of one digest after the key block: 0x80, zeros, and 96 bytes as a bit count.
  const __m128i pad0 = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
  const __m128i pad1 = _mm_set_epi32(0x300, 0, 0, 0);
  for (uint32_t i = 0; i < later; ++i) {
    __m128i w0;
    __m128i w1;
    toMessage(u, w0, w1);
    const State256 h = compress256(in, w0, w1, pad0, pad1);
    toMessage(h, w0, w1);
    u = compress256(out, w0, w1, pad0, pad1);
    total.abef = _mm_xor_si128(total.abef, u.abef);
    total.cdgh = _mm_xor_si128(total.cdgh, u.cdgh);
  }
  fromLanes(total, sum);
}

// SHA-1 state in the instructions' layout: `abcd` holds A, B, C, D from the top lane down, `e` holds E in the top
// lane and zeros below it.
struct State1 {
  __m128i abcd;
  __m128i e;
};

KV_SHA_TARGET State1 toLanes1(const uint32_t words[5]) {
  return {_mm_set_epi32(static_cast<int>(words[0]), static_cast<int>(words[1]), static_cast<int>(words[2]),
                        static_cast<int>(words[3])),
          _mm_set_epi32(static_cast<int>(words[4]), 0, 0, 0)};
}

KV_SHA_TARGET void fromLanes1(const State1& s, uint32_t words[5]) {
  const __m128i dcba = _mm_shuffle_epi32(s.abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), dcba);
  words[4] = static_cast<uint32_t>(_mm_extract_epi32(s.e, 3));
}

// One compression from `start` of a block W0…W15 whose words run from the top lane down in m[0..3].
KV_SHA_TARGET State1 compress1(const State1& start, __m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  __m128i w[4] = {m0, m1, m2, m3};
  __m128i abcd = start.abcd;
  // e[g & 1] feeds group g; the other keeps A…D from before the group, E of the group after.
  __m128i e[2] = {_mm_add_epi32(start.e, m0), abcd};
#pragma GCC unroll 20
  for (int g = 0; g < 20; ++g) {
    if (g >= 1) e[g & 1] = _mm_sha1nexte_epu32(e[g & 1], w[g & 3]);
    e[(g + 1) & 1] = abcd;
    if (g >= 3 && g <= 18) w[(g - 3) & 3] = _mm_sha1msg2_epu32(w[(g - 3) & 3], w[g & 3]);
    switch (g / 5) {
      case 0:
        abcd = _mm_sha1rnds4_epu32(abcd, e[g & 1], 0);
        break;
      case 1:
        abcd = _mm_sha1rnds4_epu32(abcd, e[g & 1], 1);
        break;
      case 2:
        abcd = _mm_sha1rnds4_epu32(abcd, e[g & 1], 2);
        break;
      default:
        abcd = _mm_sha1rnds4_epu32(abcd, e[g & 1], 3);
        break;
    }
    if (g >= 1 && g <= 16) w[(g - 1) & 3] = _mm_sha1msg1_epu32(w[(g - 1) & 3], w[g & 3]);
    if (g >= 2 && g <= 17) w[(g - 2) & 3] = _mm_xor_si128(w[(g - 2) & 3], w[g & 3]);
  }
  return {_mm_add_epi32(abcd, start.abcd), _mm_sha1nexte_epu32(e[0], start.e)};
}

// A message of one digest after the key block: the digest's five words, 0x80, zeros, and 84 bytes as a bit count.
KV_SHA_TARGET State1 step1(const State1& start, const State1& digest) {
  const __m128i w1 = _mm_or_si128(digest.e, _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0));
  return compress1(start, digest.abcd, w1, _mm_setzero_si128(), _mm_set_epi32(0, 0, 0, 0x2A0));
}

__attribute__((target("sha,sse4.1,ssse3"))) void sha1Chains(const uint32_t inner[5], const uint32_t outer[5],
                                                            const uint32_t* u1, size_t blocks, uint32_t later,
                                                            uint32_t* sum) {
  const State1 in = toLanes1(inner);
  const State1 out = toLanes1(outer);
  if (blocks == 2) {
    State1 a = toLanes1(u1);
    State1 b = toLanes1(u1 + 5);
    State1 totalA = a;
    State1 totalB = b;
    for (uint32_t i = 0; i < later; ++i) {
      const State1 ha = step1(in, a);
      const State1 hb = step1(in, b);
      a = step1(out, ha);
      b = step1(out, hb);
      totalA = {_mm_xor_si128(totalA.abcd, a.abcd), _mm_xor_si128(totalA.e, a.e)};
      totalB = {_mm_xor_si128(totalB.abcd, b.abcd), _mm_xor_si128(totalB.e, b.e)};
    }
    fromLanes1(totalA, sum);
    fromLanes1(totalB, sum + 5);
    return;
  }
  State1 u = toLanes1(u1);
  State1 total = u;
  for (uint32_t i = 0; i < later; ++i) {
    u = step1(out, step1(in, u));
    total = {_mm_xor_si128(total.abcd, u.abcd), _mm_xor_si128(total.e, u.e)};
  }
  fromLanes1(total, sum);
}

__attribute__((target("sha,sse4.1,ssse3"))) uint32_t rounds256(uint64_t rounds) {
  __m128i a = _mm_set1_epi32(1);
  __m128i b = _mm_set1_epi32(2);
  const __m128i k = _mm_set1_epi32(3);
  for (uint64_t i = 0; i + 1 < rounds; i += 2) {
    b = _mm_sha256rnds2_epu32(b, a, k);
    a = _mm_sha256rnds2_epu32(a, b, k);
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_xor_si128(a, b)));
}

bool probe() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sse = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
  if (!sse || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & bit_SHA) != 0;
}

}  // namespace

bool available() {
  static const bool has = probe();
  return has;
}

void sha256(const uint32_t inner[8], const uint32_t outer[8], const uint32_t u1[8], uint32_t later,
            uint32_t sum[8]) {
  sha256Chain(inner, outer, u1, later, sum);
}

void sha1(const uint32_t inner[5], const uint32_t outer[5], const uint32_t* u1, size_t blocks, uint32_t later,
          uint32_t* sum) {
  sha1Chains(inner, outer, u1, blocks, later, sum);
}

uint32_t dependentSha256Rounds(uint64_t rounds) { return available() ? rounds256(rounds) : 0; }

#else

bool available() { return false; }
void sha256(const uint32_t*, const uint32_t*, const uint32_t*, uint32_t, uint32_t*) {}
void sha1(const uint32_t*, const uint32_t*, const uint32_t*, size_t, uint32_t, uint32_t*) {}
uint32_t dependentSha256Rounds(uint64_t) { return 0; }

#endif

}  // namespace kv::crypto::sha_chains
