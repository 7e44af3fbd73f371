// OpenSSL 3 keeps the hash functions that work on a saved state, and the block function, only in its low-level
// interface, which it marks deprecated; the saved states are what make a keyed HMAC cheap.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/crypto/hmac_key.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace kv::crypto {

namespace {

// Writes each word with its most significant byte first on any host: 0x01020304 becomes 01 02 03
// 04. `out` must take 4 * N bytes.
template <size_t N>
void putWords(const unsigned int (&words)[N], unsigned char* out) {
  for (size_t i = 0; i < N; ++i) {
    out[4 * i] = static_cast<unsigned char>(words[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(words[i]);
  }
}

// Each hash's low-level functions.
template <typename State>
struct LowLevel;
// Both specializations use the same member names, so the members of Hash are written once for
// either context type.
template <>
struct LowLevel<SHA_CTX> {
  static constexpr auto init = SHA1_Init;
  static constexpr auto update = SHA1_Update;
  static constexpr auto final = SHA1_Final;
  static constexpr auto transform = SHA1_Transform;
};
template <>
struct LowLevel<SHA256_CTX> {
  static constexpr auto init = SHA256_Init;
  static constexpr auto update = SHA256_Update;
  static constexpr auto final = SHA256_Final;
  static constexpr auto transform = SHA256_Transform;
};

}  // namespace

template <typename S, size_t N>
void Hash<S, N>::start(State& state) {
  LowLevel<S>::init(&state);
}
template <typename S, size_t N>
void Hash<S, N>::add(State& state, const unsigned char* data, size_t size) {
  LowLevel<S>::update(&state, data, size);
}
template <typename S, size_t N>
void Hash<S, N>::finish(State& state, unsigned char* out) {
  LowLevel<S>::final(out, &state);
}
// The context's message length is not advanced, so finish() after this would pad for the wrong
// length; words() reads the result instead.
template <typename S, size_t N>
void Hash<S, N>::compress(State& state, const unsigned char* block) {
  LowLevel<S>::transform(&state, block);
}
// SHA_CTX keeps its five words in separate fields, so they are gathered into an array first.
template <>
void Sha1::words(const State& state, unsigned char* out) {
  const unsigned int words[] = {state.h0, state.h1, state.h2, state.h3, state.h4};
  putWords(words, out);
}
template <>
void Sha256::words(const State& state, unsigned char* out) {
  putWords(state.h, out);
}
// These must stay below the words() specializations: specializing a member after its instantiation
// is an error.
template struct Hash<SHA_CTX, SHA_DIGEST_LENGTH>;
template struct Hash<SHA256_CTX, SHA256_DIGEST_LENGTH>;

template <typename H>
HmacKey<H>::HmacKey(ByteView key) {
  // Starts as zeros, so a key shorter than the block is already padded once it is copied in.
  std::array<unsigned char, kBlock> padded{};
  // A key longer than the block is replaced by its digest: 65 bytes under SHA-1 become 20 digest
  // bytes and 44 zeros, while 64 bytes are taken as they are.
  if (key.size() > kBlock) {
    typename H::State state;
    H::start(state);
    H::add(state, key.data(), key.size());
    H::finish(state, padded.data());
    OPENSSL_cleanse(&state, sizeof state);
  } else if (!key.empty()) {
    std::memcpy(padded.data(), key.data(), key.size());
  }
  std::array<unsigned char, kBlock> pad{};
  // The pad fills exactly one block, so its compression is done here and no later message pays for
  // it.
  for (size_t i = 0; i < kBlock; ++i) pad[i] = padded[i] ^ 0x36;
  H::start(inner);
  H::add(inner, pad.data(), kBlock);
  // Starts again from `padded`, since `pad` now holds the inner block.
  for (size_t i = 0; i < kBlock; ++i) pad[i] = padded[i] ^ 0x5c;
  H::start(outer);
  H::add(outer, pad.data(), kBlock);
  // Either buffer gives away the key, and OPENSSL_cleanse, unlike a plain memset, is not optimized
  // away.
  OPENSSL_cleanse(padded.data(), padded.size());
  OPENSSL_cleanse(pad.data(), pad.size());
}

template <typename H>
HmacKey<H>::~HmacKey() {
  // The saved states are enough to sign under the key, so they are wiped as the key would be.
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
}

template <typename H>
void HmacKey<H>::sign(ByteView first, ByteView second, unsigned char* out) const {
  std::array<unsigned char, kSize> digest{};
  // Works on a copy, so the saved state stays ready for the next message.
  typename H::State state = inner;
  if (!first.empty()) H::add(state, first.data(), first.size());
  if (!second.empty()) H::add(state, second.data(), second.size());
  H::finish(state, digest.data());
  // The outer hash adds only the inner digest, which fits with its padding in one block: one more
  // compression.
  state = outer;
  H::add(state, digest.data(), digest.size());
  H::finish(state, out);
  OPENSSL_cleanse(&state, sizeof state);
  OPENSSL_cleanse(digest.data(), digest.size());
}

// These match the extern declarations in the header; another hash needs a line in both places.
template struct HmacKey<Sha1>;
template struct HmacKey<Sha256>;

}  // namespace kv::crypto
