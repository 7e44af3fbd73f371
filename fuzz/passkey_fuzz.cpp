// The passkey record reader, fed arbitrary JSON: the record arrives with imports, sync files and the browser
// bridge. It must read every object without throwing, keep each entry it does not know, and write a record
// that reads back to the same keys in the same order.
#include "app/models/json_guard.h"
#include "app/models/passkey_credential.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void expectSameKeys(const kv::Json& a, const kv::Json& b) {
  if (a.size() != b.size()) std::abort();
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x.key() != y.key()) std::abort();
  }
}

void readRecord(const kv::Json& value) {
  (void)kv::PasskeyCredential::algorithmLabelOf(value);
  const auto record = kv::PasskeyCredential::fromJson(value);
  if (record.has_value() != value.is_object()) std::abort();
  if (!record) return;
  // Every entry of the stored object is written back.
  const kv::Json written = record->toJson();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!written.contains(it.key())) std::abort();
  }
  for (const auto& stamp : {record->createdAt, record->lastUsedAt}) {
    if (stamp && (*stamp <= 0 || *stamp > kv::PasskeyCredential::kMaxTimestampMs)) std::abort();
  }
  // Saving again changes nothing: a time read as seconds is written back as it was read, not as milliseconds
  // that would read as seconds once more.
  const auto again = kv::PasskeyCredential::fromJson(written);
  if (!again) std::abort();
  expectSameKeys(written, again->toJson());
  if (again->toJson() != written) std::abort();
  if (again->createdAt != record->createdAt || again->lastUsedAt != record->lastUsedAt) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  kv::Json value;
  try {
    value = kv::JsonGuard::decode(text, kv::JsonGuard::kImport);
  } catch (const kv::FormatException&) {
    return 0;
  }
  readRecord(value);
  if (value.is_object()) {
    for (const kv::Json& member : value) {
      (void)kv::PasskeyCredential::readInt(member);
      (void)kv::PasskeyCredential::parseTimestampMs(member);
      if (member.is_object()) readRecord(member);
    }
  }
  return 0;
}
