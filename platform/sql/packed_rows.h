#pragma once

// A group of result rows held in one buffer: the bytes of every text and blob value back to back, and one cell
// per value. A grouped read of many rows makes a few allocations per group instead of several per row, and a
// group that its last holder drops is filled again by the same read with its room kept, so a long read keeps
// reusing the memory it already has.

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sql/value.h"

namespace kv::sql {

class PackedRows {
 public:
  std::size_t size() const { return columns_ == 0 ? 0 : cells_.size() / columns_; }
  bool empty() const { return cells_.empty(); }
  std::size_t columns() const { return columns_; }

  Value::Type type(std::size_t row, std::size_t column) const { return cell(row, column).type; }
  // The bytes of a text (UTF-8) or blob value; empty for any other.
  QByteArrayView bytes(std::size_t row, std::size_t column) const;
  // The text of a text value; empty for any other, as Value::toText gives nothing for them.
  QString text(std::size_t row, std::size_t column) const;
  std::optional<qint64> integer(std::size_t row, std::size_t column) const;

  // Filled by the engine's reader, one value at a time, row after row.
  void start(std::size_t columns);
  void addNull() { cells_.push_back({Value::Type::null, 0, 0}); }
  void addInteger(qint64 value);
  void addReal(double value);
  void addBytes(Value::Type type, const void* data, std::size_t size);

 private:
  struct Cell {
    Value::Type type;
    // Integers and the bits of doubles; the offset of bytes.
    std::int64_t number;
    std::size_t size;
  };
  const Cell& cell(std::size_t row, std::size_t column) const { return cells_.at(row * columns_ + column); }

  std::size_t columns_ = 0;
  std::vector<Cell> cells_;
  std::vector<char> bytes_;
};

// Hands out empty groups for one read and takes back the ones their holders drop, up to a few kept for reuse.
class PackedRowsPool : public std::enable_shared_from_this<PackedRowsPool> {
 public:
  std::shared_ptr<PackedRows> take(std::size_t columns);

 private:
  void giveBack(PackedRows* rows);

  std::mutex mutex_;
  std::vector<std::unique_ptr<PackedRows>> free_;
};

}  // namespace kv::sql
