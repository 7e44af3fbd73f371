#pragma once

// The protection of the key file, in place of the platform's data-protection service: a 256-bit key that
// never touches the disk seals the file's bytes with AES-256-GCM.
//
// Blob layout (every count little-endian):
//   0   magic "KVKF" (4 bytes)
//   4   format version (1 byte): 1
//   5   key id (8 bytes): identifies the sealing key without revealing it
//   13  nonce (12 bytes)
//   25  sealed length (4 bytes): the bytes that follow, ciphertext and 16-byte tag
//   29  ciphertext ‖ tag
// The 29 header bytes are the associated data. Nothing may follow the sealed bytes.
//
// When a blob does not open, the failure says whether the bytes themselves are broken (damaged: an empty or
// all-zero file, our header with lengths that do not fit, or a blob under the right key that fails
// authentication) or may open later or elsewhere (not damaged: the key store is unreachable or locked or
// holds no key, the blob was sealed under another key, or the bytes are not a blob of ours at all).

#include "platform/crypto/secure_bytes.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <stdexcept>

namespace kv {

// A key file that did not open. Text form "SecureBlobOpenException(<message>, damaged: true|false)".
class SecureBlobOpenException : public std::runtime_error {
 public:
  SecureBlobOpenException(const QString& message, bool damaged);
  const QString& message() const { return _message; }
  bool damaged() const { return _damaged; }

 private:
  QString _message;
  bool _damaged;
};

// Sealing failed (no key could be had or kept); nothing was produced. Text form
// "KeyFileProtectException(...)".
class KeyFileProtectException : public std::runtime_error {
 public:
  explicit KeyFileProtectException(const QString& reason);
};

// The key store could not give an answer (unreachable, locked, refused).
class KeyStoreUnavailableException : public std::runtime_error {
 public:
  explicit KeyStoreUnavailableException(const QString& reason);
};

// The outer shape of bytes that would not open.
enum class KeyFileBlobShape {
  whole,    // our header, a known version, and the sealed length fits the bytes exactly
  cut,      // all zero, or our header (or a prefix of it) whose lengths run past the end or leave bytes over
  unknown,  // not our header, or a format version this program does not know
};

// The stateless blob codec.
class KeyFileBlobCodec {
 public:
  static constexpr int kHeaderSize = 29;
  static constexpr int kKeyIdSize = 8;
  static constexpr quint8 kVersion = 1;

  static KeyFileBlobShape blobShape(const QByteArray& bytes);
  // The identifier that a blob sealed under `key` carries.
  static QByteArray keyId(ByteView key);
  // Seals under a fresh random nonce.
  static QByteArray seal(ByteView key, ByteView plaintext);
  // Opens a blob; SecureBlobOpenException as the header comment says.
  static SecureBytes open(ByteView key, const QByteArray& blob);

 private:
  static bool _lengthsFit(const QByteArray& bytes);
};

// Seals and opens the key file's bytes.
class KeyFileProtector {
 public:
  virtual ~KeyFileProtector() = default;

  // Throws KeyFileProtectException.
  virtual QCoro::Task<QByteArray> protect(SecureBytes plaintext) = 0;
  // Throws SecureBlobOpenException.
  virtual QCoro::Task<SecureBytes> unprotect(QByteArray blob) = 0;
};

// A protector whose key lives in some key store; subclasses say how the key is read and kept.
class KeyStoreProtector : public KeyFileProtector {
 public:
  QCoro::Task<QByteArray> protect(SecureBytes plaintext) override;
  QCoro::Task<SecureBytes> unprotect(QByteArray blob) override;

  // Keeps the key that opened a blob for the next blobs sealed under it, so the key store is asked once rather
  // than at every open. A seal (every write of the file) drops it, and so does the protector's end.
  void setKeepOpeningKey(bool keep);

 protected:
  // The stored key; empty when the store holds none. Throws KeyStoreUnavailableException.
  virtual QCoro::Task<SecureBytes> readKey() = 0;
  // Keeps a new key. Throws KeyStoreUnavailableException.
  virtual QCoro::Task<> storeKey(SecureBytes key) = 0;

 private:
  bool _keepOpeningKey = false;
  SecureBytes _openingKey;
};

}  // namespace kv
