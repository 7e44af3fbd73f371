/*
 * Gives the SQL engine a table of page cipher functions built on OpenSSL whose contexts stay keyed
 * between pages, so a page under a known key needs only a new IV. The first usePageCipher call
 * checks the engine's version, reads its own table, compares both on a sample page and only then
 * registers this one; a failed check leaves the engine's table in use. From then on the engine
 * calls in through the table: initContext creates a PageKeys, signPage and cipherPage key it on
 * demand, and freeContext destroys it.
 */
#include "platform/sql/page_cipher.h"

#include <sqlcipher/sqlite3.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <strings.h>

#include "platform/crypto/hmac_key.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/log/log.h"

// The engine's own entry points for its cipher table; its public header does not declare them. Sizes are taken
// as 64-bit and the activation is given an argument, which suits each of the engine's 3.x releases.
extern "C" {
int sqlcipher_register_provider(kv::sql::detail::CipherProvider* provider);
kv::sql::detail::CipherProvider* sqlcipher_get_provider();
void* sqlcipher_malloc(unsigned long long size);
void sqlcipher_activate(void* unused);
int sqlcipher_openssl_setup(kv::sql::detail::CipherProvider* provider);
}

namespace kv::sql::detail {

namespace {

constexpr int kKeySize = 32;
constexpr int kIvSize = 16;
constexpr int kBlockSize = 16;
constexpr int kHmacSize = static_cast<int>(crypto::HmacSha1Key::kSize);
constexpr const char* kCipherName = "AES-256-CBC";
constexpr const char* kProviderName = "openssl";

// Fetched once and kept for the life of the process. A failed fetch is kept as well, as null,
// which cipherFor checks.
const EVP_CIPHER* aes256Cbc() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

// What one of the engine's cipher contexts has keyed: its reads and its writes each have one.
struct PageKeys {
  // The key bytes are held beside the keyed state so that a later call can tell whether it brings
  // the same key.
  std::optional<SecureBytes> hmacKey;
  std::optional<crypto::HmacSha1Key> hmac;
  std::optional<SecureBytes> cipherKey;
  EVP_CIPHER_CTX* encrypting = nullptr;
  EVP_CIPHER_CTX* decrypting = nullptr;

  PageKeys() = default;
  // A copy would free the same OpenSSL contexts a second time.
  PageKeys(const PageKeys&) = delete;
  PageKeys& operator=(const PageKeys&) = delete;
  ~PageKeys() { forget(); }

  // Freeing a cipher context wipes its key schedule.
  void forget() {
    hmac.reset();
    hmacKey.reset();
    forgetCipher();
  }

  static bool same(const std::optional<SecureBytes>& held, ByteView key) {
    // The sizes must match first, because the comparison reads key.size() bytes from both sides.
    // Its running time does not depend on where the bytes differ.
    return held && held->size() == key.size() && CRYPTO_memcmp(held->data(), key.data(), key.size()) == 0;
  }

  const crypto::HmacSha1Key& hmacFor(ByteView key) {
    if (!hmac || !same(hmacKey, key)) {
      // The old state goes before the new key is stored. If a later step throws, hmac is empty and
      // the next call keys again, instead of pairing the new key with the old state.
      hmac.reset();
      hmacKey.emplace(key);
      hmac.emplace(key);
    }
    return *hmac;
  }

  // The context keyed with `key` for that direction, with the padding off; null when OpenSSL fails.
  EVP_CIPHER_CTX* cipherFor(ByteView key, bool encrypt) {
    // Both directions share cipherKey, so a changed key drops both contexts; otherwise the other
    // direction would go on with the old key.
    if (!same(cipherKey, key)) {
      forgetCipher();
      cipherKey.emplace(key);
    }
    // A reference to the member, so that the assignment at the end fills the slot. AES expands its
    // key differently for each direction, hence one context for each, made on first use.
    EVP_CIPHER_CTX*& held = encrypt ? encrypting : decrypting;
    if (held) return held;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // No IV yet: cipherPage sets one for each page. With padding on, a page of 1008 bytes would
    // grow to 1024.
    if (!ctx || aes256Cbc() == nullptr ||
        EVP_CipherInit_ex2(ctx, aes256Cbc(), key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
      // Freeing null is allowed. The slot stays null, so the next call tries again.
      EVP_CIPHER_CTX_free(ctx);
      return nullptr;
    }
    held = ctx;
    return held;
  }

  void forgetCipher() {
    cipherKey.reset();
    EVP_CIPHER_CTX_free(encrypting);
    EVP_CIPHER_CTX_free(decrypting);
    // Cleared so that cipherFor builds new contexts and a second forget does not free these again.
    encrypting = nullptr;
    decrypting = nullptr;
  }
};

PageKeys& keysOf(void* ctx) { return *static_cast<PageKeys*>(ctx); }

int activate(void*) { return SQLITE_OK; }
int deactivate(void*) { return SQLITE_OK; }
const char* providerName(void*) { return kProviderName; }

int addRandom(void*, void* buffer, int length) {
  // The entropy estimate of 0 mixes the bytes in without counting them as randomness.
  if (length > 0) RAND_add(buffer, length, 0);
  return SQLITE_OK;
}

int randomBytes(void*, void* buffer, int length) {
  if (length <= 0) return SQLITE_OK;
  return RAND_bytes(static_cast<unsigned char*>(buffer), length) == 1 ? SQLITE_OK : SQLITE_ERROR;
}

int signPage(void* ctx, unsigned char* key, int keySize, unsigned char* in, int inSize, unsigned char* in2, int in2Size,
             unsigned char* out) {
  if (ctx == nullptr || key == nullptr || in == nullptr || keySize < 0 || inSize < 0 || in2Size < 0)
    return SQLITE_ERROR;
  // The second part is optional: when it is null its size is ignored and the signature covers the
  // first part alone.
  const ByteView second = in2 != nullptr ? ByteView(in2, static_cast<size_t>(in2Size)) : ByteView();
  // The caller is C code, so an exception must become a result code here, as in the other
  // callbacks that can throw.
  try {
    keysOf(ctx)
        .hmacFor(ByteView(key, static_cast<size_t>(keySize)))
        .sign(ByteView(in, static_cast<size_t>(inSize)), second, out);
  } catch (...) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

int deriveKey(void*, const unsigned char* passphrase, int passphraseSize, unsigned char* salt, int saltSize,
              int iterations, int keySize, unsigned char* key) {
  // Checked before the casts to unsigned types, where an iteration count of -1 would become
  // 4294967295.
  if (passphraseSize < 0 || saltSize < 0 || iterations <= 0 || keySize <= 0) return SQLITE_ERROR;
  try {
    const SecureBytes derived = crypto::pbkdf2HmacSha1(ByteView(passphrase, static_cast<size_t>(passphraseSize)),
                                                       ByteView(salt, static_cast<size_t>(saltSize)),
                                                       static_cast<uint32_t>(iterations), static_cast<size_t>(keySize));
    std::memcpy(key, derived.data(), derived.size());
  } catch (...) {
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int cipherPage(void* ctx, int encrypt, unsigned char* key, int keySize, unsigned char* iv, unsigned char* in,
               int inSize, unsigned char* out) {
  // Without padding CBC takes whole blocks only: 1008 bytes are 63 blocks, while 1000 leave a
  // remainder of 8 and are refused. The exact key size also matters to the fixed-length view
  // below.
  if (ctx == nullptr || key == nullptr || iv == nullptr || keySize != kKeySize || inSize < 0 ||
      inSize % kBlockSize != 0)
    return SQLITE_ERROR;
  EVP_CIPHER_CTX* c = nullptr;
  try {
    c = keysOf(ctx).cipherFor(ByteView(key, kKeySize), encrypt != 0);
  } catch (...) {
    return SQLITE_NOMEM;
  }
  if (c == nullptr) return SQLITE_ERROR;
  // A new IV alone leaves the key schedule as it is.
  int written = 0;
  int last = 0;
  // The direction must be the one the context was keyed for. With padding off the final step adds
  // no bytes, so the total has to equal inSize.
  if (EVP_CipherInit_ex2(c, nullptr, nullptr, iv, encrypt != 0 ? 1 : 0, nullptr) != 1 ||
      EVP_CipherUpdate(c, out, &written, in, inSize) != 1 || EVP_CipherFinal_ex(c, out + written, &last) != 1 ||
      written + last != inSize)
    return SQLITE_ERROR;
  return SQLITE_OK;
}

int setCipher(void*, const char* name) {
  // Any other name is an error, so the engine learns that its request was not met instead of
  // getting this cipher silently.
  return name != nullptr && strcasecmp(name, kCipherName) == 0 ? SQLITE_OK : SQLITE_ERROR;
}

const char* cipherName(void*) { return kCipherName; }
int keySize(void*) { return kKeySize; }
int ivSize(void*) { return kIvSize; }
int blockSize(void*) { return kBlockSize; }
int hmacSize(void*) { return kHmacSize; }

// A copy takes the settings, and this layer's only setting is fixed; the keys are set up again as they come.
int copyContext(void* target, void*) {
  if (target == nullptr) return SQLITE_ERROR;
  // The target keeps its own PageKeys and only empties it. Sharing the source's pointers would tie
  // the lifetimes of the two contexts together.
  keysOf(target).forget();
  return SQLITE_OK;
}

// The cipher is fixed, so two contexts have no settings to differ in; the held keys are a cache
// and do not count.
int compareContexts(void*, void*) { return 1; }

int initContext(void** ctx) {
  *ctx = new (std::nothrow) PageKeys;
  // The nothrow form of new gives null on failure, which becomes a result code the engine
  // understands.
  return *ctx != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

int freeContext(void** ctx) {
  delete static_cast<PageKeys*>(*ctx);
  *ctx = nullptr;
  return SQLITE_OK;
}

int fipsStatus(void*) { return 0; }
const char* providerVersion(void*) { return OpenSSL_version(OPENSSL_VERSION); }

// The entries are matched to the fields by position. Several share a signature, such as keySize
// and ivSize, so a swapped pair would still compile.
constexpr CipherProvider kPageCipher{
    activate,    deactivate,      providerName, addRandom,   randomBytes, signPage,        deriveKey,
    cipherPage,  setCipher,       cipherName,   keySize,     ivSize,      blockSize,       hmacSize,
    copyContext, compareContexts, initContext,  freeContext, fipsStatus,  providerVersion,
};

std::optional<QString> engineCipherVersion() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // SQLite may hand out a handle even when opening fails, so it is closed here too; closing null
    // does nothing.
    sqlite3_close(db);
    return std::nullopt;
  }
  std::optional<QString> version;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    // The text belongs to the statement, so it is copied before the statement is finalized.
    if (const unsigned char* text = sqlite3_column_text(stmt, 0))
      version = QString::fromUtf8(reinterpret_cast<const char*>(text));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return version;
}

// Both tables' contexts for the one check, freed on every way out.
struct Context {
  const CipherProvider& table;
  void* ctx = nullptr;
  explicit Context(const CipherProvider& t) : table(t) {
    // A null ctx marks the failure, which agreesWith tests, and tells the destructor that there is
    // nothing to free.
    if (table.initContext(&ctx) != SQLITE_OK) ctx = nullptr;
  }
  ~Context() {
    if (ctx) table.freeContext(&ctx);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

// Whether this layer gives the engine's own results for a sample page: its check, its encryption, and the
// decryption back.
bool agreesWith(const CipherProvider& engine) {
  Context theirs(engine);
  Context ours(kPageCipher);
  // The engine's context must be told its cipher; this layer's has just the one.
  if (!theirs.ctx || !ours.ctx || engine.setCipher(theirs.ctx, kCipherName) != SQLITE_OK) return false;
  std::array<unsigned char, kKeySize> key{};
  std::array<unsigned char, kIvSize> iv{};
  std::array<unsigned char, 1008> page{};
  std::array<unsigned char, 4> number{0, 0, 0, 7};
  // Varied bytes make a shifted or shortened input show up in the results. The page starts 7, 38,
  // 69 and wraps at 256: index 9 gives 286, stored as 30.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x10 + 3 * i);
  for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<unsigned char>(0xF0 - 5 * i);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<unsigned char>(i * 31 + 7);
  std::array<unsigned char, kHmacSize> theirMac{};
  std::array<unsigned char, kHmacSize> ourMac{};
  std::array<unsigned char, 1008> theirPage{};
  std::array<unsigned char, 1008> ourPage{};
  std::array<unsigned char, 1008> back{};
  const int size = static_cast<int>(page.size());
  // The order matters: the sizes are compared before the engine writes into buffers of this
  // layer's sizes, and the chain stops at the first difference.
  return engine.keySize(theirs.ctx) == kKeySize && engine.ivSize(theirs.ctx) == kIvSize &&
         engine.blockSize(theirs.ctx) == kBlockSize && engine.hmacSize(theirs.ctx) == kHmacSize &&
         engine.cipherName(theirs.ctx) != nullptr && strcasecmp(engine.cipherName(theirs.ctx), kCipherName) == 0 &&
         engine.hmac(theirs.ctx, key.data(), kKeySize, page.data(), size, number.data(), 4, theirMac.data()) ==
             SQLITE_OK &&
         signPage(ours.ctx, key.data(), kKeySize, page.data(), size, number.data(), 4, ourMac.data()) == SQLITE_OK &&
         theirMac == ourMac &&
         engine.cipher(theirs.ctx, 1, key.data(), kKeySize, iv.data(), page.data(), size, theirPage.data()) ==
             SQLITE_OK &&
         cipherPage(ours.ctx, 1, key.data(), kKeySize, iv.data(), page.data(), size, ourPage.data()) == SQLITE_OK &&
         theirPage == ourPage &&
         cipherPage(ours.ctx, 0, key.data(), kKeySize, iv.data(), ourPage.data(), size, back.data()) == SQLITE_OK &&
         back == page;
}

// The engine takes the table over and frees it with its own allocator.
bool registered(const CipherProvider& table) {
  auto* copy = static_cast<CipherProvider*>(sqlcipher_malloc(sizeof(CipherProvider)));
  if (copy == nullptr) return false;
  *copy = table;
  sqlcipher_register_provider(copy);
  // Success is judged by which table the engine now reports, not by the result of the registration
  // call.
  return sqlcipher_get_provider() == copy;
}

bool install() {
  const std::optional<QString> version = engineCipherVersion();
  // Tested before the engine's table is requested. The dot keeps a two-digit major version such as
  // 30 from matching.
  if (!version || !version->startsWith(QLatin1String("3."))) return false;
  const CipherProvider* engine = engineCipherProvider();
  if (engine == nullptr) {
    log::print(QStringLiteral("sql: the engine's cipher table is not the known one; its own page cipher stays"));
    return false;
  }
  // The engine frees its table when its last cipher context goes and then falls back to its default. One
  // activation held for the life of the process keeps the table in place.
  sqlcipher_activate(nullptr);
  if (!agreesWith(*engine)) {
    log::print(QStringLiteral("sql: the page cipher disagrees with the engine's own; the engine's stays"));
    return false;
  }
  return registered(kPageCipher);
}

}  // namespace

const CipherProvider* engineCipherProvider() {
  // Worked out once; a failed probe is remembered too and gives null on each later call.
  static const std::optional<CipherProvider> table = []() -> std::optional<CipherProvider> {
    // The engine fills the slots it knows; a longer or shorter table shows in the marks it leaves or overwrites.
    constexpr size_t kSlots = sizeof(CipherProvider) / sizeof(void*);
    constexpr uintptr_t kMark = 0xA5A5A5A5A5A5A5A5u;
    // Eight spare words follow the expected slots, so extra entries of a longer table land in them
    // and can be seen.
    std::array<uintptr_t, kSlots + 8> words;
    words.fill(kMark);
    static_assert(sizeof(CipherProvider) == kSlots * sizeof(uintptr_t));
    if (sqlcipher_openssl_setup(reinterpret_cast<CipherProvider*>(words.data())) != SQLITE_OK) return std::nullopt;
    for (size_t i = 0; i < words.size(); ++i) {
      const bool filled = words[i] != kMark && words[i] != 0;
      // Exactly the first kSlots words must be filled. With a table one entry shorter, the word at
      // kSlots - 1 still holds the mark, and with one longer, the word at kSlots does not; both
      // are refused.
      if (filled != (i < kSlots)) return std::nullopt;
    }
    CipherProvider engine;
    std::memcpy(&engine, words.data(), sizeof engine);
    return engine;
  }();
  // Points into the static above, so it stays valid for the rest of the process and the caller
  // must not free it.
  return table ? &*table : nullptr;
}

const CipherProvider& pageCipherProvider() { return kPageCipher; }

void registerCipherProvider(const CipherProvider& table) { registered(table); }

bool usePageCipher() {
  // Initialization of a static runs once even when threads arrive together, so the install is
  // tried a single time and its outcome is repeated to later callers.
  static const bool used = install();
  return used;
}

}  // namespace kv::sql::detail
