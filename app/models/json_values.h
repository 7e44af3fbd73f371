#pragma once

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace kv::json_values {

// The text form of any JSON value: a string as it is, numbers and booleans as written in JSON, containers as
// compact JSON, null as "null".
QString textForm(const Json& value);

// A whole number of a finite double, cut toward zero; none outside the signed 64-bit range.
std::optional<std::int64_t> truncateDouble(double value);

// An integer JSON number that fits 64 signed bits.
std::optional<std::int64_t> exactInt(const Json& value);

// A trimmed text of an optional sign and decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseIntText(const QString& text);

}  // namespace kv::json_values
