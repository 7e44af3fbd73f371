#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace kv::sql {

// One value that goes into or comes out of the engine: null, a 64-bit integer, a double, text or a blob.
class Value {
 public:
  enum class Type { null, integer, real, text, blob };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : data_(static_cast<qint64>(v)) {}
  Value(long v) : data_(static_cast<qint64>(v)) {}
  Value(long long v) : data_(static_cast<qint64>(v)) {}
  Value(double v) : data_(v) {}
  Value(const QString& v) : data_(v) {}
  Value(QString&& v) : data_(std::move(v)) {}
  // UTF-8 text.
  Value(const char* v) : data_(QString::fromUtf8(v)) {}
  Value(const QByteArray& v) : data_(v) {}
  Value(QByteArray&& v) : data_(std::move(v)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool isNull() const { return type() == Type::null; }

  // Each gives the value only when it has that type (toReal also takes an integer); no text is parsed.
  std::optional<qint64> toInteger() const;
  std::optional<double> toReal() const;
  std::optional<QString> toText() const;
  std::optional<QByteArray> toBlob() const;

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, qint64, double, QString, QByteArray> data_;
};

// Values bound to the "?" placeholders of a statement, in order.
using Arguments = std::vector<Value>;

// Column names and their values, in the order given, for insert and update.
using ColumnValues = std::vector<std::pair<QString, Value>>;

// One result row: the statement's column names (shared by all rows of a result) and this row's values.
class Row {
 public:
  Row(std::shared_ptr<const QStringList> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  const QStringList& columns() const { return *columns_; }
  const std::vector<Value>& values() const { return values_; }
  std::size_t size() const { return values_.size(); }
  const Value& at(std::size_t index) const { return values_.at(index); }

  // Whether the result has a column of exactly this name.
  bool contains(QStringView column) const;
  // The value of the first column of exactly this name; a null value when there is none.
  const Value& value(QStringView column) const;

 private:
  std::shared_ptr<const QStringList> columns_;
  std::vector<Value> values_;
};

using Rows = std::vector<Row>;

}  // namespace kv::sql
