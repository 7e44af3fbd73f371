/*
 * Converts JSON values and texts to strings and 64-bit integers, giving none rather than a wrapped
 * result when a number does not fit.
 */
#include "app/models/json_values.h"

#include <cmath>

namespace kv::json_values {

QString textForm(const Json& value) {
  if (value.is_string()) return fromUtf8(value.get_ref<const Json::string_t&>());
  return QString::fromUtf8(dumpJson(value));
}

std::optional<std::int64_t> truncateDouble(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Cut before the range test, so -2.9 gives -2. The lower bound is inclusive because -2^63 itself
  // fits.
  const double whole = std::trunc(value);
  // 2^63 is exactly representable; every double below it in magnitude converts without overflow.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> exactInt(const Json& value) {
  const auto number = jsonInt(value);
  if (!number) return std::nullopt;
  return static_cast<std::int64_t>(*number);
}

std::optional<std::int64_t> parseIntText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  qsizetype start = 0;
  if (trimmed[0] == u'+' || trimmed[0] == u'-') start = 1;
  if (start == trimmed.size()) return std::nullopt;
  for (qsizetype i = start; i < trimmed.size(); ++i) {
    // Refuses "5.0" and "1e3", which a caller such as PasskeyCredential::readInt then tries as a
    // double.
    if (trimmed[i] < u'0' || trimmed[i] > u'9') return std::nullopt;
  }
  bool ok = false;
  const qlonglong parsed = trimmed.toLongLong(&ok);
  // Digits alone can still overflow: 9223372036854775808 ends here.
  if (!ok) return std::nullopt;
  return static_cast<std::int64_t>(parsed);
}

}  // namespace kv::json_values
