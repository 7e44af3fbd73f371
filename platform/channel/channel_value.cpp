/*
 * Implements the values that channels carry and the insertion-ordered map built from them. Map
 * operations are linear scans that rest on ChannelValue equality, and that equality recurses
 * through lists and maps. Readers that find the wrong type or no entry return a fallback or a
 * reference to a static empty object instead of failing. The hash follows the same notion of
 * equality, so it can stand in for a first comparison of keys.
 */
#include "platform/channel/channel_value.h"

#include <QHashFunctions>
#include <bit>
#include <functional>

namespace kv {

namespace {

const ChannelValue& nullValue() {
  static const ChannelValue value;
  return value;
}

// The result depends on the order of the arguments, so list positions and the roles of key and
// value count in the hash.
std::size_t mix(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

ChannelMap::ChannelMap(std::initializer_list<Entry> entries) {
  // Going through insert() keeps keys unique: a=1, b=2, a=3 becomes a=3, b=2, with a still in
  // first place.
  for (const Entry& e : entries) insert(e.first, e.second);
}

void ChannelMap::insert(ChannelValue key, ChannelValue value) {
  for (Entry& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void ChannelMap::appendUnchecked(ChannelValue key, ChannelValue value) {
  // Skips the scan of insert(), which over n new keys would add up to n(n-1)/2 comparisons. A
  // duplicate let in here would break operator==, which relies on unique keys.
  entries_.emplace_back(std::move(key), std::move(value));
}

bool ChannelMap::remove(const ChannelValue& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

const ChannelValue* ChannelMap::find(const ChannelValue& key) const {
  for (const Entry& e : entries_) {
    // The pointer leads into entries_, so a later insert() or remove() on this map can invalidate
    // it.
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

bool ChannelMap::contains(const ChannelValue& key) const { return find(key) != nullptr; }

const ChannelValue& ChannelMap::value(const ChannelValue& key) const {
  const ChannelValue* v = find(key);
  return v ? *v : nullValue();
}

bool ChannelMap::operator==(const ChannelMap& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  // One direction is enough: with equal sizes and unique keys, finding every entry here in other
  // leaves no room for an extra one there.
  for (const Entry& e : entries_) {
    const ChannelValue* v = other.find(e.first);
    if (v == nullptr || !(*v == e.second)) return false;
  }
  return true;
}

bool ChannelValue::toBool(bool fallback) const {
  const bool* v = as<bool>();
  return v ? *v : fallback;
}

std::int64_t ChannelValue::toInt64(std::int64_t fallback) const {
  if (const auto* v = as<std::int32_t>()) return *v;
  if (const auto* v = as<std::int64_t>()) return *v;
  // Doubles are not converted: a value holding 5.0 gives the fallback.
  return fallback;
}

double ChannelValue::toDouble(double fallback) const {
  if (const auto* v = as<double>()) return *v;
  if (const auto* v = as<std::int32_t>()) return *v;
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (const auto* v = as<std::int64_t>()) return static_cast<double>(*v);
  return fallback;
}

QString ChannelValue::toString() const {
  const QString* v = as<QString>();
  return v ? *v : QString();
}

QByteArray ChannelValue::toBytes() const {
  const QByteArray* v = as<QByteArray>();
  return v ? *v : QByteArray();
}

const ChannelList& ChannelValue::toList() const {
  static const ChannelList empty;
  const ChannelList* v = as<ChannelList>();
  return v ? *v : empty;
}

const ChannelMap& ChannelValue::toMap() const {
  static const ChannelMap empty;
  const ChannelMap* v = as<ChannelMap>();
  return v ? *v : empty;
}

const ChannelValue& ChannelValue::operator[](const ChannelValue& key) const {
  const ChannelMap* m = as<ChannelMap>();
  // A miss gives a null value, so chained lookups such as v["a"]["b"] end in null when "a" is
  // absent.
  return m ? m->value(key) : nullValue();
}

bool ChannelValue::operator==(const ChannelValue& other) const {
  if (data_.index() != other.data_.index()) return false;
  if (const auto* d = as<double>()) {
    // The indexes matched above, so other holds a double too and the dereference is valid.
    return std::bit_cast<std::uint64_t>(*d) == std::bit_cast<std::uint64_t>(*other.as<double>());
  }
  return data_ == other.data_;
}

std::size_t channelValueHash(const ChannelValue& value) {
  const auto type = static_cast<std::size_t>(value.type());
  switch (value.type()) {
    case ChannelValue::Type::Null:
      return mix(type, 0);
    case ChannelValue::Type::Bool:
      return mix(type, *value.as<bool>() ? 1 : 0);
    case ChannelValue::Type::Int32:
      return mix(type, std::hash<std::int32_t>{}(*value.as<std::int32_t>()));
    case ChannelValue::Type::Int64:
      return mix(type, std::hash<std::int64_t>{}(*value.as<std::int64_t>()));
    case ChannelValue::Type::Double:
      return mix(type, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(*value.as<double>())));
    case ChannelValue::Type::String:
      return mix(type, qHash(*value.as<QString>()));
    case ChannelValue::Type::Bytes:
      return mix(type, qHash(*value.as<QByteArray>()));
    case ChannelValue::Type::List: {
      std::size_t h = type;
      for (const ChannelValue& v : *value.as<ChannelList>()) h = mix(h, channelValueHash(v));
      return h;
    }
    case ChannelValue::Type::Map: {
      // Summed so that the order of the entries does not matter, as for equality.
      std::size_t sum = 0;
      // Mixing each key with its own value before summing ties the two together, so swapping the
      // values of two keys normally changes the hash.
      for (const auto& [k, v] : *value.as<ChannelMap>()) sum += mix(channelValueHash(k), channelValueHash(v));
      return mix(type, sum);
    }
  }
  return type;
}

}  // namespace kv
