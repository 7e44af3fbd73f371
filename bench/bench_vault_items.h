#pragma once

// The vault items every benchmark of the database and the unlock uses: about 1.5 KB of payload each, with
// custom fields, a password history and tags, so the figures of the programs compare.

#include <QString>

#include <string>

#include "app/models/vault_item.h"
#include "app/services/crypto_service.h"
#include "platform/json/json.h"

namespace kv::bench {

inline Json realisticPayload(int i) {
  Json history = Json::array();
  for (int h = 0; h < 3; ++h) {
    history.push_back(Json{{"password", "Old-Pa55word-" + std::to_string(i * 10 + h)}, {"changedAt", 1'690'000'000'000 + h}});
  }
  Json fields = Json::array();
  for (int f = 0; f < 4; ++f) {
    fields.push_back(Json{{"id", "field-" + std::to_string(f)},
                          {"label", "Security question " + std::to_string(f)},
                          {"value", "An answer that is reasonably long " + std::to_string(i)},
                          {"kind", "text"},
                          {"hidden", f % 2 == 0}});
  }
  return Json{{"title", "Account " + std::to_string(i)},
              {"category_type", "credential"},
              {"color", 4'280'391'411},
              {"created_at", 1'690'000'000'000 + i},
              {"updated_at", 1'700'000'000'000 + i},
              {"deleted", 0},
              {"username", "user" + std::to_string(i) + "@example.org"},
              {"password", "Xq7!vR2#pL9$wK4&" + std::to_string(i)},
              {"url", "https://login.example" + std::to_string(i % 97) + ".org/account/sign-in"},
              {"notes", std::string(420, 'n')},
              {"tags", Json::array({"Work", "Finance"})},
              {"customFields", fields},
              {"passwordHistory", history},
              {"icon", Json{{"kind", "brand"}, {"value", "example"}}}};
}

// The row of generated item `i`: "item-<i>", the row fields of the payload and the payload sealed under `key`.
inline void fillSealedItem(VaultItem& item, int i, const Json& payload, const SecureBytes& key) {
  const QByteArray plain = dumpJson(payload);
  item.id = QStringLiteral("item-%1").arg(i);
  item.title = fromUtf8(payload["title"].get<std::string>());
  item.color = payload["color"].get<std::int64_t>();
  item.createdAt = payload["created_at"].get<std::int64_t>();
  item.updatedAt = payload["updated_at"].get<std::int64_t>();
  item.encryptedPayload = CryptoService::sealBytes(key, byteView(plain));
}

}  // namespace kv::bench
