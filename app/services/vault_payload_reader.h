#pragma once

// Reads the opened payloads of vault rows on the hot read path.
//
// The value, or the FormatException, is the one that decoding the bytes as UTF-8 text and handing that text
// to decodeVaultPayload gives. Plain compact payloads go through a fast read-only parser and are then built
// as Json (keys in document order, the last of duplicate keys winning in the place of the first, numbers
// typed as the Json parser types them); anything else takes the long way, so errors and edge cases keep their
// old form. Nothing here writes JSON: what the system writes stays the Json type's.

#include <QByteArrayView>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/crypto/aes_gcm_opener.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json.h"

namespace kv {

// One reader serves one thread at a time. Its buffers hold payload text, so it wipes them when destroyed.
class VaultPayloadReader {
 public:
  VaultPayloadReader();
  ~VaultPayloadReader();
  VaultPayloadReader(const VaultPayloadReader&) = delete;
  VaultPayloadReader& operator=(const VaultPayloadReader&) = delete;

  Json read(ByteView utf8);

 private:
  friend class VaultPayloadOpener;
  // The reader's own buffer for `size` payload bytes, which readBuffered then reads (and wipes), so a payload can
  // be opened straight into it.
  std::span<uint8_t> buffer(size_t size);
  Json readBuffered(size_t size);

  struct State;
  std::unique_ptr<State> state_;
};

// Opens and reads many row payloads under one data key, as CryptoService::openText and decodeVaultPayload do
// for one: FormatException for an envelope that is not Base64, too short, not UTF-8 or not a JSON object;
// AuthenticationFailed for one that does not open with the key. One per thread.
class VaultPayloadOpener {
 public:
  explicit VaultPayloadOpener(ByteView key) : opener_(key) {}

  Json open(QStringView envelope);
  // The same for the envelope's text as UTF-8 bytes.
  Json open(QByteArrayView envelope);
  // The same, the envelope's bytes decoded into `decoded` (exactly as many as its Base64 text spells) and
  // opened from there, so a caller that keeps them needs no copy of its own.
  Json open(QByteArrayView envelope, std::span<uint8_t> decoded);

 private:
  Json openDecoded(const std::optional<SecureBytes>& raw);
  Json openRaw(ByteView all);

  crypto::AesGcmOpener opener_;
  VaultPayloadReader reader_;
};

// An opened payload's text, read as decodeVaultPayload reads it but through buffers that are wiped.
Json readOpenedPayload(const QString& plain);

}  // namespace kv
