/*
 * Typed reads from a Value's variant and lookup of a Row's values by column name; a wrong type
 * gives nullopt and an unknown column a null value.
 */
#include "platform/sql/value.h"

namespace kv::sql {

std::optional<qint64> Value::toInteger() const {
  if (const auto* v = std::get_if<qint64>(&data_)) return *v;
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
std::optional<double> Value::toReal() const {
  if (const auto* v = std::get_if<double>(&data_)) return *v;
  if (const auto* v = std::get_if<qint64>(&data_)) return static_cast<double>(*v);
  return std::nullopt;
}

std::optional<QString> Value::toText() const {
  if (const auto* v = std::get_if<QString>(&data_)) return *v;
  return std::nullopt;
}

std::optional<QByteArray> Value::toBlob() const {
  if (const auto* v = std::get_if<QByteArray>(&data_)) return *v;
  return std::nullopt;
}

bool Row::contains(QStringView column) const { return columns_->contains(column); }

const Value& Row::value(QStringView column) const {
  // Static, so the returned reference stays valid; it also covers a row with fewer values than
  // columns.
  static const Value null;
  const qsizetype index = columns_->indexOf(column);
  if (index < 0 || static_cast<std::size_t>(index) >= values_.size()) return null;
  return values_[static_cast<std::size_t>(index)];
}

}  // namespace kv::sql
