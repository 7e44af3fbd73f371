#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <variant>
#include <vector>

namespace kv {

class ChannelValue;

using ChannelList = std::vector<ChannelValue>;

// A map of channel values that keeps insertion order. Keys are unique; any value may be a key.
// Lookups are linear: channel maps are small argument records.
class ChannelMap {
 public:
  using Entry = std::pair<ChannelValue, ChannelValue>;
  using const_iterator = std::vector<Entry>::const_iterator;

  ChannelMap() = default;
  ChannelMap(std::initializer_list<Entry> entries);  // a later duplicate key replaces the earlier value

  // Sets key to value: replaces the value of an existing key in place, or appends.
  void insert(ChannelValue key, ChannelValue value);
  bool remove(const ChannelValue& key);
  bool contains(const ChannelValue& key) const;
  // The value of key, or nullptr.
  const ChannelValue* find(const ChannelValue& key) const;
  // The value of key, or a null value.
  const ChannelValue& value(const ChannelValue& key) const;

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  const std::vector<Entry>& entries() const { return entries_; }

  // Same keys with equal values, in any order.
  bool operator==(const ChannelMap& other) const;

 private:
  friend class StandardMethodCodec;
  // Appends without looking for the key; the decoder has checked that keys are unique.
  void appendUnchecked(ChannelValue key, ChannelValue value);

  std::vector<Entry> entries_;
};

// One value that crosses a method channel: null, bool, 32- or 64-bit integer, double, text, bytes, list or
// map. The integer widths stay distinct (an int32 5 is not equal to an int64 5), and doubles compare by their
// bits, so NaN equals itself and 0.0 differs from -0.0: equality means "encodes to the same bytes", up to map
// order.
class ChannelValue {
 public:
  enum class Type { Null, Bool, Int32, Int64, Double, String, Bytes, List, Map };

  ChannelValue() = default;
  ChannelValue(std::nullptr_t) {}
  ChannelValue(bool v) : data_(v) {}
  ChannelValue(std::int32_t v) : data_(v) {}
  ChannelValue(long v) : data_(static_cast<std::int64_t>(v)) {}
  ChannelValue(long long v) : data_(static_cast<std::int64_t>(v)) {}
  ChannelValue(double v) : data_(v) {}
  ChannelValue(QString v) : data_(std::move(v)) {}
  ChannelValue(const char* utf8) : data_(QString::fromUtf8(utf8)) {}  // without it, a literal would be a bool
  template <typename T>
  ChannelValue(T*) = delete;  // no other pointer turns into a bool
  ChannelValue(QByteArray v) : data_(std::move(v)) {}
  ChannelValue(ChannelList v) : data_(std::move(v)) {}
  ChannelValue(ChannelMap v) : data_(std::move(v)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInt32() const { return type() == Type::Int32; }
  bool isInt64() const { return type() == Type::Int64; }
  bool isInteger() const { return isInt32() || isInt64(); }
  bool isDouble() const { return type() == Type::Double; }
  bool isString() const { return type() == Type::String; }
  bool isBytes() const { return type() == Type::Bytes; }
  bool isList() const { return type() == Type::List; }
  bool isMap() const { return type() == Type::Map; }

  // Lenient readers: the value when it has that type, otherwise the fallback.
  bool toBool(bool fallback = false) const;
  std::int64_t toInt64(std::int64_t fallback = 0) const;  // int32 or int64
  double toDouble(double fallback = 0) const;             // double, int32 or int64
  QString toString() const;
  QByteArray toBytes() const;
  const ChannelList& toList() const;  // an empty list unless a list
  const ChannelMap& toMap() const;    // an empty map unless a map

  // The value of key when this is a map and holds it, otherwise a null value.
  const ChannelValue& operator[](const ChannelValue& key) const;

  // Exact access: nullptr unless the value holds a T.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&data_);
  }

  bool operator==(const ChannelValue& other) const;

 private:
  // The order of the alternatives is the order of Type.
  std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, QString, QByteArray, ChannelList,
               ChannelMap>
      data_;
};

// Defined here, where ChannelValue is complete.
inline std::size_t ChannelMap::size() const { return entries_.size(); }
inline bool ChannelMap::empty() const { return entries_.empty(); }
inline ChannelMap::const_iterator ChannelMap::begin() const { return entries_.begin(); }
inline ChannelMap::const_iterator ChannelMap::end() const { return entries_.end(); }

// A hash consistent with operator== (order-independent for maps).
std::size_t channelValueHash(const ChannelValue& value);

}  // namespace kv
