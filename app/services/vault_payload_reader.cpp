#include "app/services/vault_payload_reader.h"
#include "platform/crypto/secure_bytes.h"

#include <openssl/crypto.h>
#include <simdjson.h>

#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "app/models/format_exception.h"
#include "app/models/vault_item.h"
#include "platform/crypto/base64.h"

namespace kv {
namespace {

// The long way, as the envelope text reader and the payload decoder take it.
Json readAsText(ByteView utf8) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(
      QByteArrayView(reinterpret_cast<const char*>(utf8.data()), static_cast<qsizetype>(utf8.size())));
  try {
    if (decoder.hasError()) throw FormatException(QStringLiteral("Envelope text is not valid UTF-8"));
    Json payload = decodeVaultPayload(text);
    wipe(text);
    return payload;
  } catch (...) {
    wipe(text);
    throw;
  }
}

// Whether the fast parser may take `utf8`. It refuses nothing the Json parser takes and takes nothing that
// parser refuses, but for two cases, which go the long way: raw control bytes (the Json parser refuses them
// inside strings and the fast one may not) and the number "-0", which the Json parser types as a signed integer
// and the fast one cannot tell from "0". The compact form written for payloads has neither; "-0" inside a string
// (a date, an id) is no number and stays on the fast path.
bool plainCompact(ByteView utf8) {
  const uint8_t* p = utf8.data();
  const size_t n = utf8.size();
  bool inString = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c < 0x20) return false;
    if (inString) {
      if (c == '\\') {
        // The escaped byte is no quote; a raw control byte there is refused as anywhere.
        if (++i < n && p[i] < 0x20) return false;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '-' && i + 1 < n && p[i + 1] == '0') {
      const uint8_t next = i + 2 < n ? p[i + 2] : 0;
      if (next != '.' && next != 'e' && next != 'E') return false;
    }
  }
  return true;
}

// Builds `out` from `element`; false for what the Json parser would type otherwise or where it decides, which
// then goes the long way. `depth` counts the containers around `element`.
bool build(simdjson::dom::element element, Json& out, int depth) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::OBJECT: {
      if (depth >= kMaxJsonDepth) return false;
      out = Json::object();
      const simdjson::dom::object members(element);
      out.get_ref<Json::object_t&>().reserve(members.size());
      for (const simdjson::dom::key_value_pair field : members) {
        // operator[] keeps the place of the first of duplicate keys and takes the value of the last, as the
        // Json parser does.
        if (!build(field.value, out[std::string(field.key)], depth + 1)) return false;
      }
      return true;
    }
    case Type::ARRAY: {
      if (depth >= kMaxJsonDepth) return false;
      out = Json::array();
      const simdjson::dom::array values(element);
      out.get_ref<Json::array_t&>().reserve(values.size());
      for (const simdjson::dom::element value : values) {
        out.push_back(Json());
        if (!build(value, out.back(), depth + 1)) return false;
      }
      return true;
    }
    case Type::STRING:
      out = std::string(std::string_view(element));
      return true;
    case Type::INT64: {
      // The Json parser gives whole numbers without a sign the unsigned type ("-0" never reaches here).
      const int64_t value = int64_t(element);
      if (value >= 0) {
        out = static_cast<Json::number_unsigned_t>(value);
      } else {
        out = static_cast<Json::number_integer_t>(value);
      }
      return true;
    }
    case Type::UINT64:
      out = static_cast<Json::number_unsigned_t>(uint64_t(element));
      return true;
    case Type::DOUBLE:
      out = static_cast<Json::number_float_t>(double(element));
      return true;
    case Type::BOOL:
      out = bool(element);
      return true;
    case Type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

// The sizes below are those the document allocates in this version; a new version must be checked again.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0,
              "check the document's buffer sizes in wipeDocument");

// The parser's document keeps the unescaped strings and the numbers of the last payload.
void wipeDocument(simdjson::dom::document& doc) {
  const size_t capacity = doc.capacity();
  if (capacity == 0) return;
  if (doc.string_buf) {
    OPENSSL_cleanse(doc.string_buf.get(),
                    SIMDJSON_ROUNDUP_N(5 * capacity / 3 + simdjson::SIMDJSON_PADDING, 64));
  }
  if (doc.tape) OPENSSL_cleanse(doc.tape.get(), SIMDJSON_ROUNDUP_N(capacity + 3, 64) * sizeof(uint64_t));
}

}  // namespace

struct VaultPayloadReader::State {
  simdjson::dom::parser parser;
  // The payload with the parser's zeroed padding behind it.
  SecureBytes padded;

  ~State() { wipeDocument(parser.doc); }

  // Grows the document and the parser here, wiping the buffers let go of (the parser's own growth would
  // free them unwiped).
  bool reserve(size_t size) {
    if (size <= parser.doc.capacity() && size <= parser.capacity()) return true;
    const size_t capacity = std::max({size, 2 * parser.doc.capacity(), kMinCapacity});
    wipeDocument(parser.doc);
    return parser.doc.allocate(capacity) == simdjson::SUCCESS &&
           parser.allocate(capacity, parser.max_depth()) == simdjson::SUCCESS;
  }
  static constexpr size_t kMinCapacity = 4096;
};

VaultPayloadReader::VaultPayloadReader() : state_(std::make_unique<State>()) {}

VaultPayloadReader::~VaultPayloadReader() = default;

std::span<uint8_t> VaultPayloadReader::buffer(size_t size) {
  State& s = *state_;
  const size_t needed = size + simdjson::SIMDJSON_PADDING;
  if (s.padded.size() < needed) s.padded = SecureBytes(std::max(needed, s.padded.size() * 2));
  return s.padded.span().first(size);
}

Json VaultPayloadReader::read(ByteView utf8) {
  const std::span<uint8_t> into = buffer(utf8.size());
  if (!utf8.empty()) std::memcpy(into.data(), utf8.data(), utf8.size());
  return readBuffered(utf8.size());
}

Json VaultPayloadReader::readBuffered(size_t size) {
  State& s = *state_;
  struct Wipe {
    uint8_t* data;
    size_t size;
    ~Wipe() { OPENSSL_cleanse(data, size); }
  } wipe{s.padded.data(), size};
  const ByteView utf8(s.padded.data(), size);
  if (!plainCompact(utf8)) return readAsText(utf8);
  std::memset(s.padded.data() + size, 0, simdjson::SIMDJSON_PADDING);
  Json payload;
  simdjson::dom::element root;
  const bool built =
      s.reserve(size) &&
      s.parser.parse(reinterpret_cast<const char*>(s.padded.data()), size, false).get(root) == simdjson::SUCCESS &&
      root.type() == simdjson::dom::element_type::OBJECT && build(root, payload, 0);
  if (!built) return readAsText(utf8);
  return payload;
}

Json readOpenedPayload(const QString& plain) {
  QByteArray utf8 = plain.toUtf8();
  auto wiped = qScopeGuard([&utf8] { wipe(utf8); });
  return VaultPayloadReader().read(byteView(utf8));
}

Json VaultPayloadOpener::open(QStringView envelope) { return openDecoded(crypto::fromBase64(envelope)); }

Json VaultPayloadOpener::open(QByteArrayView envelope) { return openDecoded(crypto::fromBase64(envelope)); }

Json VaultPayloadOpener::open(QByteArrayView envelope, std::span<uint8_t> decoded) {
  if (!crypto::fromBase64Into(envelope, decoded)) throw FormatException(QStringLiteral("Envelope is not Base64"));
  return openRaw(ByteView(decoded.data(), decoded.size()));
}

Json VaultPayloadOpener::openDecoded(const std::optional<SecureBytes>& raw) {
  if (!raw) throw FormatException(QStringLiteral("Envelope is not Base64"));
  return openRaw(raw->span());
}

Json VaultPayloadOpener::openRaw(ByteView all) {
  if (all.size() < crypto::kAesGcmNonceSize + crypto::kAesGcmTagSize) {
    throw FormatException(QStringLiteral("Envelope is too short"));
  }
  // Opened straight into the reader's buffer: no plaintext copy of its own to allocate and wipe.
  const size_t size = all.size() - crypto::kAesGcmNonceSize - crypto::kAesGcmTagSize;
  opener_.openInto(all.first(crypto::kAesGcmNonceSize), all.subspan(crypto::kAesGcmNonceSize), reader_.buffer(size));
  return reader_.readBuffered(size);
}

}  // namespace kv
