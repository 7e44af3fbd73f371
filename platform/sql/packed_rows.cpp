/*
 * Stores result rows as an array of fixed-size cells plus one shared byte buffer, and recycles
 * such groups through a pool. A reader takes a group and adds values row after row; when the last
 * holder lets go, the group is emptied and put back on the free list.
 */
#include "platform/sql/packed_rows.h"

#include <cstring>

namespace kv::sql {

namespace {

// Groups kept for reuse by one read: enough for the ones in flight while the next is filled.
constexpr std::size_t kKeptGroups = 8;

}  // namespace

QByteArrayView PackedRows::bytes(std::size_t row, std::size_t column) const {
  const Cell& c = cell(row, column);
  if (c.type != Value::Type::text && c.type != Value::Type::blob) return {};
  // The view points into the group's buffer, so it holds only while the group lives and nothing is
  // added or restarted.
  return QByteArrayView(bytes_.data() + c.number, static_cast<qsizetype>(c.size));
}

QString PackedRows::text(std::size_t row, std::size_t column) const {
  if (type(row, column) != Value::Type::text) return QString();
  return QString::fromUtf8(bytes(row, column));
}

std::optional<qint64> PackedRows::integer(std::size_t row, std::size_t column) const {
  const Cell& c = cell(row, column);
  if (c.type != Value::Type::integer) return std::nullopt;
  return c.number;
}

void PackedRows::start(std::size_t columns) {
  columns_ = columns;
  // clear() keeps the capacity, which is what makes a reused group cheap to fill.
  cells_.clear();
  bytes_.clear();
}

void PackedRows::addInteger(qint64 value) { cells_.push_back({Value::Type::integer, value, 0}); }

void PackedRows::addReal(double value) {
  std::int64_t bits = 0;
  // Copies the bit pattern; a plain conversion to an integer would turn 1.5 into 1.
  std::memcpy(&bits, &value, sizeof bits);
  cells_.push_back({Value::Type::real, bits, 0});
}

void PackedRows::addBytes(Value::Type type, const void* data, std::size_t size) {
  // An offset stays right when the buffer moves as it grows: "abc" and then "de" get offsets 0 and
  // 3.
  const auto offset = static_cast<std::int64_t>(bytes_.size());
  const char* begin = static_cast<const char*>(data);
  bytes_.insert(bytes_.end(), begin, begin + size);
  cells_.push_back({type, offset, size});
}

std::shared_ptr<PackedRows> PackedRowsPool::take(std::size_t columns) {
  std::unique_ptr<PackedRows> rows;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      rows = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!rows) rows = std::make_unique<PackedRows>();
  rows->start(columns);
  // The last holder hands the group back; the pool lives as long as any of its groups.
  return std::shared_ptr<PackedRows>(rows.release(),
                                     [pool = shared_from_this()](PackedRows* r) { pool->giveBack(r); });
}

void PackedRowsPool::giveBack(PackedRows* rows) {
  // Owned from the start, so a group that finds the list full is deleted, and that happens after
  // the lock is released.
  std::unique_ptr<PackedRows> owned(rows);
  owned->start(0);
  std::lock_guard lock(mutex_);
  if (free_.size() < kKeptGroups) free_.push_back(std::move(owned));
}

}  // namespace kv::sql
