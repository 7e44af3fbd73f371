/*
 * Converts channel values, method calls and response envelopes to bytes and back. Writer walks a
 * value recursively and appends a type byte followed by its content; Reader walks the bytes the
 * same way and throws ChannelCodecError on input that breaks the format. Calls and envelopes are
 * plain sequences of such values, so both directions must keep the same order of fields. The
 * public functions create a Writer or Reader per message, and the decoding ones call finish() last
 * to refuse leftover bytes.
 */
#include "platform/channel/standard_method_codec.h"

#include <QStringDecoder>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

#include "platform/crypto/secure_bytes.h"
#include "platform/crypto/wiped_growth.h"

namespace kv {

namespace {

// The first byte of an encoded value. Writer and Reader share these numbers, and a byte not listed
// here, such as 0x05, is refused on decoding.
enum : std::uint8_t {
  kNull = 0x00,
  kTrue = 0x01,
  kFalse = 0x02,
  kInt32 = 0x03,
  kInt64 = 0x04,
  kDouble = 0x06,
  kString = 0x07,
  kBytes = 0x08,
  kList = 0x0C,
  kMap = 0x0D,
};

enum : std::uint8_t { kEnvelopeSuccess = 0x00, kEnvelopeError = 0x01 };

// A size below 254 is its own single byte; 254 announces two size bytes and 255 announces four. So
// 253 is FD, 254 is FE FE 00, and 65536 is FF 00 00 01 00.
constexpr std::uint32_t kSize16 = 254;
constexpr std::uint32_t kSize32 = 255;

// Messages carry passwords and keys: the buffer grows without leaving parts of a message in freed blocks.
class Writer {
 public:
  void byte(std::uint8_t b) {
    room(1);
    out_.append(static_cast<char>(b));
  }

  void littleEndian(std::uint64_t v, int bytes) {
    // Low byte first: 0x1234 in two bytes becomes 34 12.
    for (int i = 0; i < bytes; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  void size(qsizetype n) {
    // The widest size field has 32 bits, so a longer item is refused here before the cast below
    // could cut its length short.
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<std::uint32_t>::max()) {
      throw ChannelCodecError("Channel value too large to encode");
    }
    const auto u = static_cast<std::uint32_t>(n);
    if (u < kSize16) {
      byte(static_cast<std::uint8_t>(u));
    } else if (u <= 0xFFFF) {
      byte(kSize16);
      littleEndian(u, 2);
    } else {
      byte(kSize32);
      littleEndian(u, 4);
    }
  }

  void raw(const QByteArray& bytes) {
    size(bytes.size());
    // Room is made for the whole block first, so that growth goes through reserveWiped() and not
    // through append().
    room(bytes.size());
    out_.append(bytes);
  }

  void value(const ChannelValue& v, int depth) {
    switch (v.type()) {
      case ChannelValue::Type::Null:
        byte(kNull);
        return;
      case ChannelValue::Type::Bool:
        byte(*v.as<bool>() ? kTrue : kFalse);
        return;
      case ChannelValue::Type::Int32:
        byte(kInt32);
        // The unsigned cast keeps the bit pattern of negative numbers: -1 is written as FF FF FF
        // FF.
        littleEndian(static_cast<std::uint32_t>(*v.as<std::int32_t>()), 4);
        return;
      case ChannelValue::Type::Int64:
        byte(kInt64);
        littleEndian(static_cast<std::uint64_t>(*v.as<std::int64_t>()), 8);
        return;
      case ChannelValue::Type::Double:
        byte(kDouble);
        littleEndian(std::bit_cast<std::uint64_t>(*v.as<double>()), 8);
        return;
      case ChannelValue::Type::String: {
        byte(kString);
        QByteArray utf8 = v.as<QString>()->toUtf8();
        raw(utf8);
        // The UTF-8 copy may hold a secret, so it is overwritten once its bytes are in the output
        // buffer.
        wipe(utf8);
        return;
      }
      case ChannelValue::Type::Bytes:
        byte(kBytes);
        raw(*v.as<QByteArray>());
        return;
      case ChannelValue::Type::List: {
        enter(depth);
        const ChannelList& list = *v.as<ChannelList>();
        byte(kList);
        size(static_cast<qsizetype>(list.size()));
        for (const ChannelValue& e : list) value(e, depth + 1);
        return;
      }
      case ChannelValue::Type::Map: {
        enter(depth);
        const ChannelMap& map = *v.as<ChannelMap>();
        byte(kMap);
        size(static_cast<qsizetype>(map.size()));
        // Entries go out in insertion order, so two maps that compare equal can still encode to
        // different bytes.
        for (const auto& [key, val] : map) {
          value(key, depth + 1);
          value(val, depth + 1);
        }
        return;
      }
    }
  }

  QByteArray take() { return std::move(out_); }

 private:
  void room(qsizetype more) { reserveWiped(out_, more); }

  static void enter(int depth) {
    // depth counts the lists and maps around the current one, starting at 0. At most kMaxDepth
    // containers nest, and a scalar inside the innermost is still allowed. Reader applies the same
    // limit, so nesting that was written can be read back.
    if (depth >= StandardMethodCodec::kMaxDepth) {
      throw ChannelCodecError("Channel value nests deeper than " +
                              std::to_string(StandardMethodCodec::kMaxDepth) + " levels");
    }
  }

  QByteArray out_;
};

}  // namespace

// Reads from a borrowed buffer, which must stay alive and unchanged while the Reader is in use.
// pos_ never passes size_, so remaining() cannot wrap around.
class StandardMethodCodec::Reader {
 public:
  explicit Reader(const QByteArray& bytes)
      : data_(reinterpret_cast<const std::uint8_t*>(bytes.constData())),
        size_(static_cast<std::size_t>(bytes.size())) {}

  std::size_t remaining() const { return size_ - pos_; }

  [[noreturn]] void fail(const std::string& what, std::size_t at) const {
    throw ChannelCodecError("Malformed channel message: " + what + " at offset " + std::to_string(at));
  }

  std::uint8_t byte() {
    if (pos_ >= size_) fail("truncated", pos_);
    return data_[pos_++];
  }

  std::uint64_t littleEndian(int bytes) {
    if (remaining() < static_cast<std::size_t>(bytes)) fail("truncated", pos_);
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += bytes;
    return v;
  }

  // A size, checked against what is left: each counted item takes at least minItemBytes bytes.
  std::size_t size(std::size_t minItemBytes) {
    // Kept so that an error names the offset where the size starts, not where reading stopped.
    const std::size_t at = pos_;
    const std::uint32_t first = byte();
    std::uint64_t n = first;
    if (first == kSize16) {
      n = littleEndian(2);
      // Each size has one accepted form: FE 05 00 is refused because 5 fits in a single byte.
      if (n < kSize16) fail("non-shortest size", at);
    } else if (first == kSize32) {
      n = littleEndian(4);
      if (n <= 0xFFFF) fail("non-shortest size", at);
    }
    // Dividing avoids an overflowing product: with 7 bytes left and 2 per item, at most 3 items
    // pass. The check also bounds the reserve() for lists, so a huge count in a short message
    // fails before memory is requested.
    if (n > remaining() / minItemBytes) fail("size past the end", at);
    return static_cast<std::size_t>(n);
  }

  ChannelValue value(int depth) {
    const std::size_t at = pos_;
    const std::uint8_t type = byte();
    switch (type) {
      case kNull:
        return ChannelValue();
      case kTrue:
        return ChannelValue(true);
      case kFalse:
        return ChannelValue(false);
      case kInt32:
        return ChannelValue(static_cast<std::int32_t>(static_cast<std::uint32_t>(littleEndian(4))));
      case kInt64:
        return ChannelValue(static_cast<std::int64_t>(littleEndian(8)));
      case kDouble:
        return ChannelValue(std::bit_cast<double>(littleEndian(8)));
      case kString: {
        const std::size_t n = size(1);
        // Stateless makes a sequence cut off at the end count as an error instead of being held
        // for a next call. ConvertInitialBom keeps a leading byte order mark in the text, where it
        // would otherwise be dropped.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        QString text = decoder(QByteArrayView(data_ + pos_, static_cast<qsizetype>(n)));
        if (decoder.hasError()) fail("invalid UTF-8", at);
        pos_ += n;
        return ChannelValue(std::move(text));
      }
      case kBytes: {
        const std::size_t n = size(1);
        QByteArray bytes(reinterpret_cast<const char*>(data_ + pos_), static_cast<qsizetype>(n));
        pos_ += n;
        return ChannelValue(std::move(bytes));
      }
      case kList: {
        enter(depth, at);
        const std::size_t n = size(1);
        ChannelList list;
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
        return ChannelValue(std::move(list));
      }
      case kMap: {
        enter(depth, at);
        // A key and a value take at least one type byte each, hence 2.
        const std::size_t n = size(2);
        ChannelMap map;
        // Finds duplicates without comparing each key to all earlier ones. Equal hashes may come
        // from different keys, so candidates are still compared in full.
        std::unordered_multimap<std::size_t, std::size_t> seen;  // key hash -> entry index
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t keyAt = pos_;
          ChannelValue key = value(depth + 1);
          const std::size_t hash = channelValueHash(key);
          const auto [first, last] = seen.equal_range(hash);
          for (auto it = first; it != last; ++it) {
            if (map.entries()[it->second].first == key) fail("duplicate map key", keyAt);
          }
          // i is the index this entry will have, since each turn of the loop appends exactly one.
          // It is not looked up before the next turn, when the entry exists.
          seen.emplace(hash, i);
          ChannelValue val = value(depth + 1);
          appendEntry(map, std::move(key), std::move(val));
        }
        return ChannelValue(std::move(map));
      }
      default:
        fail("unknown type byte " + std::to_string(type), at);
    }
  }

  QString string() {
    const std::size_t at = pos_;
    ChannelValue v = value(0);
    // The check is needed because toString() would turn another type into an empty string without
    // an error.
    if (!v.isString()) fail("expected a string", at);
    return v.toString();
  }

  void finish() const {
    // Without this check, a valid value followed by extra bytes would be accepted.
    if (pos_ != size_) fail("trailing bytes", pos_);
  }

 private:
  void enter(int depth, std::size_t at) const {
    if (depth >= kMaxDepth) fail("nesting deeper than " + std::to_string(kMaxDepth), at);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

void StandardMethodCodec::appendEntry(ChannelMap& map, ChannelValue key, ChannelValue value) {
  // ChannelMap befriends StandardMethodCodec, so Reader goes through this member to append. The
  // caller must have ruled out a duplicate key.
  map.appendUnchecked(std::move(key), std::move(value));
}

QByteArray StandardMethodCodec::encodeValue(const ChannelValue& value) {
  Writer w;
  w.value(value, 0);
  return w.take();
}

ChannelValue StandardMethodCodec::decodeValue(const QByteArray& bytes) {
  Reader r(bytes);
  ChannelValue v = r.value(0);
  r.finish();
  return v;
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  Writer w;
  // The name is written as an ordinary string value with the arguments right behind it: a call of
  // "a" with null arguments is 07 01 61 00.
  w.value(ChannelValue(call.method), 0);
  w.value(call.arguments, 0);
  return w.take();
}

MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray& bytes) {
  Reader r(bytes);
  MethodCall call;
  call.method = r.string();
  call.arguments = r.value(0);
  r.finish();
  return call;
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const ChannelValue& result) {
  Writer w;
  w.byte(kEnvelopeSuccess);
  w.value(result, 0);
  return w.take();
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const MethodError& error) {
  Writer w;
  // Code, message and details follow the kind byte in the order in which decodeEnvelope() reads
  // them; absent details still take one null byte.
  w.byte(kEnvelopeError);
  w.value(ChannelValue(error.code), 0);
  w.value(ChannelValue(error.message), 0);
  w.value(error.details, 0);
  return w.take();
}

QByteArray StandardMethodCodec::encodeResponse(const MethodResponse& response) {
  if (response.isSuccess()) return encodeSuccessEnvelope(response.value());
  if (response.isError()) return encodeErrorEnvelope(response.error());
  // "Not implemented" is the empty message. It cannot be mistaken for an envelope, which has at
  // least its kind byte.
  return QByteArray();
}

MethodResponse StandardMethodCodec::decodeEnvelope(const QByteArray& bytes) {
  if (bytes.isEmpty()) return MethodResponse::notImplemented();
  Reader r(bytes);
  const std::uint8_t kind = r.byte();
  if (kind == kEnvelopeSuccess) {
    ChannelValue v = r.value(0);
    r.finish();
    return MethodResponse::success(std::move(v));
  }
  if (kind == kEnvelopeError) {
    MethodError e;
    e.code = r.string();
    e.message = r.string();
    e.details = r.value(0);
    r.finish();
    return MethodResponse::failure(std::move(e));
  }
  // fail() does not return, so no response is needed on this path.
  r.fail("unknown envelope byte " + std::to_string(kind), 0);
}

}  // namespace kv
