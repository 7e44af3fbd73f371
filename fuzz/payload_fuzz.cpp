// The readers of an opened item payload and of the records inside it, fed arbitrary text. None may crash or
// throw anything but its documented format error; what they read must write back and read again.
#include "app/models/custom_field.h"
#include "app/models/item_icon.h"
#include "app/models/json_guard.h"
#include "app/models/passkey_credential.h"
#include "app/models/vault_item.h"
#include "app/models/vault_tags.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void readPayload(const kv::Json& payload) {
  for (const kv::CustomFieldData& field : kv::CustomFieldData::listFromPayload(payload.value("customFields",
                                                                                             kv::Json()))) {
    const kv::Json written = field.toJson();
    if (kv::CustomFieldData::fromJson(written).toJson() != written) std::abort();
  }
  if (payload.contains("passkey")) {
    if (const auto passkey = kv::PasskeyCredential::fromJson(payload["passkey"])) {
      // What is written reads back to the same record, times included.
      const kv::Json written = passkey->toJson();
      const auto reread = kv::PasskeyCredential::fromJson(written);
      if (!reread || reread->toJson() != written) std::abort();
      if (reread->createdAt != passkey->createdAt || reread->lastUsedAt != passkey->lastUsedAt) std::abort();
    }
    (void)kv::PasskeyCredential::algorithmLabelOf(payload["passkey"]);
  }
  if (const auto icon = kv::readItemIcon(payload)) (void)kv::ItemIconRef::parse(*icon);
  kv::Json copy = payload;
  kv::VaultTags::writeTags(copy, kv::VaultTags::tagsOf(payload));
  if (kv::VaultTags::tagsOf(copy) != kv::VaultTags::tagsOf(payload)) std::abort();
  (void)kv::VaultTagDefinition::fromRecordPayload(QStringLiteral("kestravin-tag-x"), payload);
  try {
    (void)kv::VaultItem::fromMap(payload);
  } catch (const kv::FormatException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  kv::Json payload;
  try {
    // Payload text reaches the readers through the same bounds as an import.
    kv::JsonGuard::check(text, kv::JsonGuard::kImport);
    payload = kv::decodeVaultPayload(text);
  } catch (const kv::FormatException&) {
    return 0;
  }
  readPayload(payload);
  return 0;
}
