// The fast payload reader of the vault's read path against the text path it stands in for: for any bytes both
// give the same value (keys in the same order, every number of the same type) or the same format error.
#include "app/models/format_exception.h"
#include "app/models/vault_item.h"
#include "app/services/vault_payload_reader.h"

#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct Outcome {
  std::optional<std::string> dump;  // the value, compact, when read
  std::string error;                // the format error's text otherwise
};

// The compact dump shows order and values; number types are compared apart since 1 and 1.0 are equal values.
void sameTypes(const kv::Json& a, const kv::Json& b) {
  if (a.type() != b.type()) std::abort();
  if (a.is_object()) {
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) sameTypes(*x, *y);
  } else if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) sameTypes(a[i], b[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kv::VaultPayloadReader reader;
  std::optional<kv::Json> fast;
  std::optional<kv::Json> slow;
  std::string fastError;
  std::string slowError;
  try {
    fast = reader.read(kv::ByteView(data, size));
  } catch (const kv::FormatException& e) {
    fastError = e.what();
  }
  // The text path, as opening a payload takes it: well-formed UTF-8 into text, then the text decoded.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (decoder.hasError()) {
    // The reader names the fault itself; any format error is the same outcome for the caller.
    if (fast) std::abort();
    return 0;
  }
  try {
    slow = kv::decodeVaultPayload(text);
  } catch (const kv::FormatException& e) {
    slowError = e.what();
  }
  if (fast.has_value() != slow.has_value()) std::abort();
  if (!fast) {
    if (fastError != slowError) std::abort();
    return 0;
  }
  if (fast->dump() != slow->dump()) std::abort();
  sameTypes(*fast, *slow);
  return 0;
}
