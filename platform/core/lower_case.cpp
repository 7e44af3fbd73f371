/*
 * Lowers pure ASCII text itself and leaves other text to Qt.
 */
#include "platform/core/lower_case.h"

#include <cstdint>

namespace kv {

namespace {
// Units below 'A' wrap around ('@' gives 65535), so one comparison checks both ends.
bool isUpperAscii(char16_t c) { return static_cast<uint16_t>(c - u'A') < 26; }
}  // namespace

QString lowerCased(QString text) {
  const auto* units = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype size = text.size();
  char16_t seen = 0;
  for (qsizetype i = 0; i < size; ++i) seen |= units[i];
  if (seen >= 0x80) return std::move(text).toLower();
  qsizetype first = 0;
  while (first < size && !isUpperAscii(units[first])) ++first;
  if (first == size) return text;
  // data() detaches a shared string and may leave `units` on the old buffer, so the loop reads
  // `out`.
  auto* out = reinterpret_cast<char16_t*>(text.data());
  for (qsizetype i = first; i < size; ++i) out[i] = static_cast<char16_t>(out[i] + (isUpperAscii(out[i]) ? 32 : 0));
  return text;
}

}  // namespace kv
