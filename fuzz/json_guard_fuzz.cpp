// Bounded JSON decoding of arbitrary text: the scan must refuse or pass without crashing, and whatever passes
// the scan must decode or fail with a format error only.
#include "app/models/json_guard.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  (void)kv::JsonGuard::isWithin(text);
  try {
    (void)kv::JsonGuard::decodeSyncEnvelope(text);
  } catch (const kv::FormatException&) {
  }
  try {
    (void)kv::JsonGuard::decode(text, kv::JsonGuard::kImport);
  } catch (const kv::FormatException&) {
  }
  return 0;
}
