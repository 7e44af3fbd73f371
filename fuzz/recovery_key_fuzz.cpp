// The recovery-key normaliser, fed what a user may type or paste: any accepted spelling gives one compact form
// that is itself accepted, survives grouping and is the first derivation input; nothing crashes.
#include "app/services/recovery_key_text.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString typed = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  using kv::RecoveryKeyFormat;
  const QString cleaned = RecoveryKeyFormat::_clean(typed);
  if (RecoveryKeyFormat::_clean(cleaned) != cleaned) std::abort();
  const QStringList inputs = RecoveryKeyFormat::kekInputs(typed);
  if (QStringList(inputs).removeDuplicates() != 0) std::abort();
  if (const std::optional<QString> compact = RecoveryKeyFormat::currentCompact(typed)) {
    if (!RecoveryKeyFormat::isCurrentCompact(*compact)) std::abort();
    const QString grouped = RecoveryKeyFormat::group(*compact);
    if (grouped.size() != RecoveryKeyFormat::kDisplayLength) std::abort();
    if (RecoveryKeyFormat::currentCompact(grouped) != compact) std::abort();
    if (inputs != QStringList{*compact}) std::abort();
    if (RecoveryKeyFormat::kekInputOf(grouped) != *compact) std::abort();
  } else if (RecoveryKeyFormat::isCurrentCompact(typed)) {
    std::abort();
  }
  if (!typed.trimmed().isEmpty() && inputs.isEmpty()) std::abort();
  return 0;
}
