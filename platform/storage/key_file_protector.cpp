/*
 * Seals bytes under an AES-256-GCM key into a blob with its own header and opens such blobs again,
 * sorting each failure into broken bytes or bytes that may still open later. The codec functions
 * hold no state and work on the key passed in. The protector coroutines get that key through
 * readKey() and storeKey(), then hand over to the codec. Opening goes from shape to key id to
 * authentication, and each step relies on the one before. Between calls the protector may hold the
 * last opening key, which unprotect() fills and protect() drops.
 */
#include "platform/storage/key_file_protector.h"

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/compare.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

#include <QtEndian>

#include <algorithm>

namespace kv {

namespace {

constexpr char kMagic[] = {'K', 'V', 'K', 'F'};
constexpr int kMagicSize = 4;
constexpr int kVersionOffset = 4;
// Each offset is the one before plus that field's width: 5 + 8 = 13, 13 + 12 = 25, and 25 + 4
// gives kHeaderSize, 29. Changing one width moves all that follow.
constexpr int kKeyIdOffset = 5;
constexpr int kNonceOffset = 13;
constexpr int kLengthOffset = 25;
// Fixed: once key files exist, the key id of their key must stay the same.
constexpr char kKeyIdLabel[] = "kestravin key-file key id v1";

std::string text(const QString& s) {
  return s.toStdString();
}

}  // namespace

SecureBlobOpenException::SecureBlobOpenException(const QString& message, bool damaged)
    : std::runtime_error("SecureBlobOpenException(" + text(message) +
                         ", damaged: " + (damaged ? "true" : "false") + ")"),
      _message(message),
      _damaged(damaged) {}

KeyFileProtectException::KeyFileProtectException(const QString& reason)
    : std::runtime_error("KeyFileProtectException(" + text(reason) + ")") {}

KeyStoreUnavailableException::KeyStoreUnavailableException(const QString& reason)
    : std::runtime_error("KeyStoreUnavailableException(" + text(reason) + ")") {}

bool KeyFileBlobCodec::_lengthsFit(const QByteArray& bytes) {
  // The length field ends at byte 29, so a shorter array must be turned away before it is read.
  if (bytes.size() < kHeaderSize) return false;
  const quint32 sealed = qFromLittleEndian<quint32>(bytes.constData() + kLengthOffset);
  if (sealed < crypto::kAesGcmTagSize) return false;
  // Added in 64 bits, so a huge stored length cannot wrap round and match a small file. A 32-byte
  // plaintext gives a sealed length of 48 and a blob of 77 bytes; 76 or 78 bytes do not fit.
  return static_cast<quint64>(bytes.size()) == static_cast<quint64>(kHeaderSize) + sealed;
}

KeyFileBlobShape KeyFileBlobCodec::blobShape(const QByteArray& bytes) {
  // Without this test a zeroed file would fail the magic comparison and count as unknown, hence
  // not damaged.
  if (!bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; })) {
    return KeyFileBlobShape::cut;
  }
  // Compares just the bytes present: "KV" passes here and is cut at the next test, "KX" is
  // unknown. An empty array compares nothing and ends as cut.
  const int compared = std::min<int>(kMagicSize, static_cast<int>(bytes.size()));
  if (!std::equal(bytes.begin(), bytes.begin() + compared, kMagic)) return KeyFileBlobShape::unknown;
  if (bytes.size() <= kVersionOffset) return KeyFileBlobShape::cut;
  // A newer program's file is not ours to judge: never call it damaged.
  if (static_cast<quint8>(bytes[kVersionOffset]) != kVersion) return KeyFileBlobShape::unknown;
  return _lengthsFit(bytes) ? KeyFileBlobShape::whole : KeyFileBlobShape::cut;
}

QByteArray KeyFileBlobCodec::keyId(ByteView key) {
  const SecureBytes mac = crypto::hmacSha256(key, byteView(kKeyIdLabel));
  return QByteArray(reinterpret_cast<const char*>(mac.data()), kKeyIdSize);
}

QByteArray KeyFileBlobCodec::seal(ByteView key, ByteView plaintext) {
  QByteArray header(kHeaderSize, '\0');
  std::copy(kMagic, kMagic + kMagicSize, header.begin());
  header[kVersionOffset] = static_cast<char>(kVersion);
  const QByteArray id = keyId(key);
  std::copy(id.begin(), id.end(), header.begin() + kKeyIdOffset);
  const SecureBytes nonce = crypto::randomBytes(crypto::kAesGcmNonceSize);
  std::copy(nonce.data(), nonce.data() + nonce.size(), header.begin() + kNonceOffset);
  // GCM ciphertext is as long as its plaintext, so the length is known before encryption. It has
  // to be, because the header that holds it is authenticated as associated data and must be
  // complete by then.
  const auto sealedLength = static_cast<quint32>(plaintext.size() + crypto::kAesGcmTagSize);
  qToLittleEndian<quint32>(sealedLength, header.data() + kLengthOffset);
  const QByteArray sealed = crypto::aesGcmEncrypt(key, nonce, plaintext, byteView(header));
  return header + sealed;
}

SecureBytes KeyFileBlobCodec::open(ByteView key, const QByteArray& blob) {
  if (blob.isEmpty()) throw SecureBlobOpenException(QStringLiteral("empty key file"), true);
  switch (blobShape(blob)) {
    case KeyFileBlobShape::cut:
      throw SecureBlobOpenException(QStringLiteral("key file cut short"), true);
    case KeyFileBlobShape::unknown:
      throw SecureBlobOpenException(QStringLiteral("not a key file of this program"), false);
    case KeyFileBlobShape::whole:
      break;
  }
  const QByteArray id = keyId(key);
  // Checked before decryption, because a wrong key would otherwise fail authentication and be
  // reported as damage.
  if (!crypto::constantTimeEquals(byteView(id), byteView(blob.mid(kKeyIdOffset, kKeyIdSize)))) {
    throw SecureBlobOpenException(QStringLiteral("sealed under another key"), false);
  }
  const QByteArray header = blob.left(kHeaderSize);
  try {
    return crypto::aesGcmDecrypt(key, byteView(blob.mid(kNonceOffset, crypto::kAesGcmNonceSize)),
                                 byteView(QByteArrayView(blob).sliced(kHeaderSize)), byteView(header));
  } catch (const AuthenticationFailed&) {
    throw SecureBlobOpenException(QStringLiteral("authentication failed"), true);
  }
}

// Turning this on stores nothing until the next successful unprotect(); turning it off drops a
// held key at once.
void KeyStoreProtector::setKeepOpeningKey(bool keep) {
  _keepOpeningKey = keep;
  if (!keep) _openingKey.clear();
}

QCoro::Task<QByteArray> KeyStoreProtector::protect(SecureBytes plaintext) {
  // A write asks the key store again, so a key replaced there is the one the new file is sealed under.
  _openingKey.clear();
  SecureBytes key;
  try {
    key = co_await readKey();
    if (key.empty()) {
      co_await storeKey(crypto::randomBytes(crypto::kAesGcmKeySize));
      // Seal with what the store now holds, so a key kept by someone else meanwhile wins.
      key = co_await readKey();
    }
  } catch (const KeyStoreUnavailableException& e) {
    throw KeyFileProtectException(QString::fromLatin1(e.what()));
  }
  // A stored key of the wrong length is refused, not replaced: a new key is made just when the
  // store holds none.
  if (key.size() != crypto::kAesGcmKeySize) throw KeyFileProtectException(QStringLiteral("no usable key"));
  co_return KeyFileBlobCodec::seal(key, plaintext);
}

QCoro::Task<SecureBytes> KeyStoreProtector::unprotect(QByteArray blob) {
  // The shape is judged before the key is asked for: broken bytes are broken whatever the key store says.
  if (blob.isEmpty()) throw SecureBlobOpenException(QStringLiteral("empty key file"), true);
  if (KeyFileBlobCodec::blobShape(blob) != KeyFileBlobShape::whole) {
    // open() throws on the shape before it reaches the key, so the key passed here has no effect;
    // the call supplies the matching message and damaged flag.
    co_return KeyFileBlobCodec::open(SecureBytes(crypto::kAesGcmKeySize), blob);
  }
  if (!_openingKey.empty()) {
    try {
      co_return KeyFileBlobCodec::open(_openingKey, blob);
    } catch (const SecureBlobOpenException& e) {
      // Broken bytes stay broken under the right key; a blob sealed under another key asks the store.
      if (e.damaged()) throw;
    }
    // Reached when the kept key's id did not match the blob. It is dropped first, so a failure
    // below leaves no outdated key behind.
    _openingKey.clear();
  }
  SecureBytes key;
  try {
    key = co_await readKey();
  } catch (const KeyStoreUnavailableException&) {
    throw SecureBlobOpenException(QStringLiteral("key store unavailable"), false);
  }
  if (key.empty()) throw SecureBlobOpenException(QStringLiteral("no key in the key store"), false);
  if (key.size() != crypto::kAesGcmKeySize) {
    throw SecureBlobOpenException(QStringLiteral("stored key unusable"), false);
  }
  // Opened before the key is kept, so a key that fails on this blob is not remembered.
  SecureBytes opened = KeyFileBlobCodec::open(key, blob);
  if (_keepOpeningKey) _openingKey = std::move(key);
  co_return opened;
}

}  // namespace kv
