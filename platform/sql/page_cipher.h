#pragma once

// The engine's page encryption and page check, done with keyed states that are set up once per key.
//
// The engine encrypts each page with AES-256-CBC and checks it with HMAC-SHA1. Its own functions set up a new
// cipher and a new HMAC for every page, and under OpenSSL 3 each of those set-ups looks the algorithm up again:
// that costs several times the work on the page itself, so a read of every row spent most of its time there.
// This layer keeps the AES key schedules and the HMAC's inner and outer states of the key it last saw, for each
// of the engine's cipher contexts. Its results are the engine's own, byte for byte: the file format does not
// change. Internal to platform/sql.

namespace kv::sql::detail {

// The engine's table of cipher functions in its 3.x format, in the engine's order.
struct CipherProvider {
  int (*activate)(void* ctx);
  int (*deactivate)(void* ctx);
  const char* (*providerName)(void* ctx);
  int (*addRandom)(void* ctx, void* buffer, int length);
  int (*random)(void* ctx, void* buffer, int length);
  int (*hmac)(void* ctx, unsigned char* key, int keySize, unsigned char* in, int inSize, unsigned char* in2,
              int in2Size, unsigned char* out);
  int (*kdf)(void* ctx, const unsigned char* passphrase, int passphraseSize, unsigned char* salt, int saltSize,
             int iterations, int keySize, unsigned char* key);
  int (*cipher)(void* ctx, int encrypt, unsigned char* key, int keySize, unsigned char* iv, unsigned char* in,
                int inSize, unsigned char* out);
  int (*setCipher)(void* ctx, const char* name);
  const char* (*cipherName)(void* ctx);
  int (*keySize)(void* ctx);
  int (*ivSize)(void* ctx);
  int (*blockSize)(void* ctx);
  int (*hmacSize)(void* ctx);
  int (*copyContext)(void* target, void* source);
  int (*compareContexts)(void* first, void* second);
  int (*initContext)(void** ctx);
  int (*freeContext)(void** ctx);
  int (*fipsStatus)(void* ctx);
  const char* (*providerVersion)(void* ctx);
};

// Puts this layer's functions in place of the engine's, once per process; call before the first connection
// opens. True when they are in use. The engine's own stay when the engine is not of the 3.x format, when its
// table is not laid out as above, or when the two disagree on a sample page.
bool usePageCipher();

// The engine's own functions (none when its table is not laid out as above), and this layer's. For tests.
const CipherProvider* engineCipherProvider();
const CipherProvider& pageCipherProvider();
// Hands a copy of `table` to the engine for the connections keyed from now on; none may be open. For tests.
void registerCipherProvider(const CipherProvider& table);

}  // namespace kv::sql::detail
