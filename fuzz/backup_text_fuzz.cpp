// The backup file's quick readers against the general parser: whatever they accept, the parser accepts with the
// same values; the quick outer reader's refusal is never the end (the general way reads it), so only agreement
// on what it does accept is checked.
#include "app/models/format_exception.h"
#include "app/models/json_guard.h"
#include "app/services/backup_text.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

std::optional<kv::Json> general(const QString& text) {
  try {
    return kv::JsonGuard::decode(text, kv::JsonGuard::kImport);
  } catch (const kv::FormatException&) {
    return std::nullopt;
  }
}

void outer(const QString& text) {
  const std::optional<kv::backup_text::PlainObject> plain = kv::backup_text::readPlainObject(text);
  if (!plain) return;
  const std::optional<kv::Json> parsed = general(text);
  if (!parsed || *parsed != plain->members) std::abort();
}

void inner(std::string_view utf8, const QString& text) {
  std::vector<kv::backup_text::Member> members;
  try {
    members = kv::backup_text::splitObject(utf8);
  } catch (const kv::FormatException&) {
    return;
  }
  kv::Json rebuilt = kv::Json::object();
  try {
    for (const kv::backup_text::Member& m : members) {
      kv::Json value = kv::backup_text::parseValue(m.value);
      if (m.elements) {
        if (!value.is_array() || value.size() != m.elements->size()) std::abort();
        for (size_t i = 0; i < m.elements->size(); ++i) {
          if (kv::backup_text::parseValue((*m.elements)[i]) != value[i]) std::abort();
        }
      }
      rebuilt[m.key] = std::move(value);  // the last of duplicate keys wins, as in the parser
    }
  } catch (const kv::FormatException&) {
    return;  // a member that is no JSON: the reader refuses the file too
  }
  try {
    kv::JsonGuard::check(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())), kv::JsonGuard::kImport);
  } catch (const kv::FormatException&) {
    return;  // the bounds are checked apart, beside the reading
  }
  const std::optional<kv::Json> parsed = general(text);
  if (!parsed || *parsed != rebuilt) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view utf8(reinterpret_cast<const char*>(data), size);
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  outer(text);
  if (QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())).isValidUtf8()) inner(utf8, text);
  return 0;
}
