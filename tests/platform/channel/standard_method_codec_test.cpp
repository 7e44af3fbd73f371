/*
 * Checks a binary codec for channel values, method calls and reply envelopes from both directions.
 * Round trips demand that a decoded value equals the one encoded, and hand-written hex fixes the
 * bytes themselves, so a change made alike in encoder and decoder still shows. The refusal tests
 * feed cut and malformed messages to the decoder and expect ChannelCodecError with a matching
 * reason. The nested-list builders and richValue supply inputs shared by several tests, and the
 * depth limit comes from kMaxDepth, so these tests follow it when it changes.
 */
#include "platform/channel/standard_method_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kv {
namespace {

// QByteArray::fromHex skips characters that are not hex digits instead of failing, so a typo in a
// literal silently gives other bytes.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// depth nested one-element lists around a null.
ChannelValue nestedLists(int depth) {
  ChannelValue v;
  // Wraps the previous value once more per pass: depth 0 gives the bare null, depth 2 gives
  // [[null]].
  for (int i = 0; i < depth; ++i) v = ChannelList{v};
  return v;
}

// Writes the shape of nestedLists without the encoder: 0c for a list, 01 for its count, and 00 for
// the null at the centre, so depth 2 gives 0c010c0100. The encoder itself refuses more than
// kMaxDepth levels, so only hand-built bytes can reach the decoder's own limit.
QByteArray nestedListBytes(int depth) {
  QByteArray bytes;
  for (int i = 0; i < depth; ++i) bytes += hex("0c01");
  return bytes + hex("00");
}

// Mixes nesting, a list as a map key, and an integer beyond 32 bits. The byte array passes its
// length because its first byte is NUL, where a C string would end. The long text is 300
// characters of two UTF-8 bytes, so its size of 600 needs the two-byte form.
ChannelValue richValue() {
  return ChannelMap{
      {"name", "Zoë"},
      {"count", std::int32_t{3}},
      {"ids", ChannelList{std::int64_t{1} << 40, -1.25, QByteArray("\x00\xff", 2), nullptr, true}},
      {std::int32_t{7}, ChannelMap{{ChannelList{"k"}, ChannelMap{{"x", false}}}}},
      {"long", QString(300, QChar(u'ş'))},
  };
}

TEST(StandardMethodCodecTest, ValuesRoundTripWithTheirTypes) {
  struct Case {
    const char* name;
    ChannelValue value;
  };
  // Held as 64-bit so that adding or subtracting one below neither overflows nor yields an int32
  // value.
  const std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
  const std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();
  QByteArray allBytes;
  for (int i = 0; i < 256; ++i) allBytes.append(static_cast<char>(i));
  ChannelMap ordered;
  // Inserted from "20" down to "1". Map equality ignores order, so this case proves that the
  // entries survive; MapsKeepOrderAndCompareAsMaps is the test that looks at their order.
  for (int i = 20; i > 0; --i) ordered.insert(QString::number(i), i);
  const std::vector<Case> cases = {
      {"null", nullptr},
      {"true", true},
      {"false", false},
      {"int32 zero", std::int32_t{0}},
      {"int32 max", std::numeric_limits<std::int32_t>::max()},
      {"int32 min", std::numeric_limits<std::int32_t>::min()},
      {"int64 just past int32 max", int32Max + 1},
      {"int64 just below int32 min", int32Min - 1},
      {"int64 small stays int64", std::int64_t{5}},
      {"int64 max", std::numeric_limits<std::int64_t>::max()},
      {"int64 min", std::numeric_limits<std::int64_t>::min()},
      {"double", 1.5},
      {"negative zero", -0.0},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"denormal", std::numeric_limits<double>::denorm_min()},
      {"empty string", QString()},
      {"non-ASCII string", QString::fromUtf8("Şifre ığüöç — 日本語 🔑")},
      {"leading byte order mark", QString::fromUtf8("\xEF\xBB\xBFtext")},
      {"embedded NUL", QString(QStringLiteral("a%1b")).arg(QChar(0))},
      {"string at one-byte size limit", QString(253, u'a')},
      {"string at two-byte size", QString(254, u'a')},
      {"string at two-byte size limit", QString(65535, u'a')},
      {"string at four-byte size", QString(65536, u'a')},
      {"empty bytes", QByteArray()},
      {"all byte values", allBytes},
      {"empty list", ChannelList{}},
      {"empty map", ChannelMap{}},
      {"map keeps many entries", ordered},
      {"nested maps and lists", richValue()},
      {"deepest nesting allowed", nestedLists(StandardMethodCodec::kMaxDepth)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChannelValue decoded = StandardMethodCodec::decodeValue(StandardMethodCodec::encodeValue(c.value));
    // Checked apart from the value so that a small int64 returning as int32 is reported as a type
    // change.
    EXPECT_EQ(decoded.type(), c.value.type());
    // The NaN case passes only if ChannelValue's own equality accepts two NaNs, which a plain
    // comparison of doubles does not.
    EXPECT_TRUE(decoded == c.value);
  }
}

// The first byte names the type, and numbers follow with their lowest byte first, so 0x01020304
// becomes 04 03 02 01. In the map case 0d and the count 02 come first, then a complete encoded key
// and value per entry: 07 01 62 is the string "b" and 01 its true. "b" stays ahead of "a", which
// shows that entries are not sorted.
TEST(StandardMethodCodecTest, EncodesTheDocumentedBytes) {
  struct Case {
    const char* name;
    ChannelValue value;
    QByteArray bytes;
  };
  const std::vector<Case> cases = {
      {"null", nullptr, hex("00")},
      {"true", true, hex("01")},
      {"false", false, hex("02")},
      {"int32 little-endian", std::int32_t{0x01020304}, hex("0304030201")},
      {"int32 negative", std::int32_t{-2}, hex("03feffffff")},
      {"int64 little-endian", std::int64_t{0x0102030405060708}, hex("040807060504030201")},
      {"double unpadded", 1.0, hex("06000000000000f03f")},
      {"string as UTF-8", QString::fromUtf8("é"), hex("0702c3a9")},
      {"bytes", QByteArray("\x01\x02", 2), hex("08020102")},
      {"list", ChannelList{true, nullptr}, hex("0c020100")},
      {"map in insertion order", ChannelMap{{"b", true}, {"a", false}}, hex("0d020701620107016102")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as hex text so that a mismatch prints readable bytes.
    EXPECT_EQ(StandardMethodCodec::encodeValue(c.value).toHex(), c.bytes.toHex());
  }
  struct SizeCase {
    qsizetype length;
    const char* prefix;
  };
  // Both sides of the two size boundaries. Up to 253 the size is one byte; fe announces two more
  // bytes and ff four, lowest first. So 254, or 0x00fe, is written fe fe 00, and 65536 is written
  // ff 00 00 01 00. The leading 08 is the type byte.
  for (const SizeCase& c : std::vector<SizeCase>{
           {253, "08fd"}, {254, "08fefe00"}, {65535, "08feffff"}, {65536, "08ff00000100"}}) {
    SCOPED_TRACE(c.length);
    EXPECT_TRUE(StandardMethodCodec::encodeValue(QByteArray(c.length, 'x')).toHex().startsWith(c.prefix));
  }
}

TEST(StandardMethodCodecTest, MapsKeepOrderAndCompareAsMaps) {
  ChannelMap map{{"z", 1}, {"a", 2}, {"m", 3}};
  map.insert("a", 20);  // replaces in place
  const ChannelMap decoded = StandardMethodCodec::decodeValue(StandardMethodCodec::encodeValue(map)).toMap();
  // An assertion that stops the test, since the lines below index three entries.
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded.entries()[0].first.toString(), "z");
  EXPECT_EQ(decoded.entries()[1].second.toInt64(), 20);
  EXPECT_EQ(decoded.entries()[2].first.toString(), "m");
  EXPECT_TRUE((ChannelMap{{"z", 1}, {"a", 20}, {"m", 3}}) == (ChannelMap{{"m", 3}, {"z", 1}, {"a", 20}}));
  // Equality inside a map is strict about number types: an int32 1 is not an int64 1.
  EXPECT_FALSE((ChannelMap{{"z", 1}}) == (ChannelMap{{"z", std::int64_t{1}}}));
  EXPECT_EQ(ChannelValue(decoded)["a"].toInt64(), 20);
  EXPECT_TRUE(ChannelValue(decoded)["missing"].isNull());
}

TEST(StandardMethodCodecTest, CallsAndEnvelopesRoundTrip) {
  const MethodCall call{"deriveKey", richValue()};
  EXPECT_EQ(StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call)), call);
  const MethodCall noArgs{QString::fromUtf8("ünïcode"), {}};
  EXPECT_EQ(StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(noArgs)), noArgs);

  const std::vector<MethodResponse> responses = {
      MethodResponse::success(richValue()),
      MethodResponse::success(nullptr),
      MethodResponse::failure("UNAVAILABLE", "Not here.", ChannelMap{{"retry", true}}),
      MethodResponse::failure("FAILED", QString()),
      MethodResponse::notImplemented(),
  };
  for (const MethodResponse& r : responses) {
    const QByteArray bytes = StandardMethodCodec::encodeResponse(r);
    // "Not implemented" has no bytes of its own and is sent as an empty reply. Even a success with
    // null must therefore produce output, or the two could not be told apart.
    EXPECT_EQ(bytes.isEmpty(), r.isNotImplemented());
    EXPECT_EQ(StandardMethodCodec::decodeEnvelope(bytes), r);
  }
}

// Every proper prefix of a valid message is refused as truncated, never read past its end.
TEST(StandardMethodCodecTest, RefusesEveryTruncation) {
  const QByteArray call = StandardMethodCodec::encodeMethodCall({"save", richValue()});
  const QByteArray value = StandardMethodCodec::encodeValue(richValue());
  const QByteArray error =
      StandardMethodCodec::encodeErrorEnvelope({"DENIED", "No.", ChannelList{std::int64_t{1}, 2.5}});
  // The loop stops before the full size, because the whole message is valid. Length 0 is included:
  // an empty call is an error, unlike an empty reply.
  for (qsizetype n = 0; n < call.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(StandardMethodCodec::decodeMethodCall(call.left(n)), ChannelCodecError);
  }
  for (qsizetype n = 0; n < value.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(StandardMethodCodec::decodeValue(value.left(n)), ChannelCodecError);
  }
  for (qsizetype n = 1; n < error.size(); ++n) {  // an empty reply is "not implemented"
    SCOPED_TRACE(n);
    EXPECT_THROW(StandardMethodCodec::decodeEnvelope(error.left(n)), ChannelCodecError);
  }
}

TEST(StandardMethodCodecTest, RefusesMalformedMessagesWithTheReason) {
  enum class What { Value, Call, Envelope };
  struct Case {
    const char* name;
    What what;
    QByteArray bytes;
    const char* reason;
  };
  // Counts are set just past the data where possible: 08fe0001 claims 256 bytes and 255 follow,
  // and 0d03 claims three pairs where four nulls make two. The non-shortest cases write the size 3
  // in a longer form although one byte holds it. The huge list count must be refused for the count
  // itself, not for a missing element.
  const std::vector<Case> cases = {
      {"unknown type byte 5", What::Value, hex("05"), "unknown type byte"},
      {"unknown type byte 0x0e", What::Value, hex("0e00"), "unknown type byte"},
      {"unknown type byte inside a list", What::Value, hex("0c01ff"), "unknown type byte"},
      {"string past the end", What::Value, hex("07056162"), "past the end"},
      {"bytes past the end", What::Value, hex("08fe0001") + QByteArray(255, 'x'), "past the end"},
      {"huge byte length", What::Value, hex("08ffffffffff"), "past the end"},
      {"huge list count", What::Value, hex("0cffffffffff00"), "past the end"},
      {"map count past the pairs", What::Value, hex("0d0300000000"), "past the end"},
      {"truncated two-byte size", What::Value, hex("07fe01"), "truncated"},
      {"non-shortest two-byte size", What::Value, hex("07fe0300616263"), "non-shortest"},
      {"non-shortest four-byte size", What::Value, hex("08ff03000000010203"), "non-shortest"},
      {"invalid UTF-8", What::Value, hex("0702c328"), "invalid UTF-8"},
      {"cut UTF-8 sequence", What::Value, hex("0701c3"), "invalid UTF-8"},
      {"overlong UTF-8", What::Value, hex("0702c0af"), "invalid UTF-8"},
      {"encoded surrogate", What::Value, hex("0703eda080"), "invalid UTF-8"},
      {"duplicate map key", What::Value, hex("0d020701610007016101"), "duplicate map key"},
      {"nesting one too deep", What::Value, nestedListBytes(StandardMethodCodec::kMaxDepth + 1), "nesting"},
      {"nesting far too deep", What::Value, QByteArray(100000, '\x0C'), "nesting"},
      {"trailing byte", What::Value, hex("0000"), "trailing"},
      {"empty value", What::Value, QByteArray(), "truncated"},
      {"method name not a string", What::Call, hex("030100000000"), "expected a string"},
      {"call without arguments", What::Call, hex("070161"), "truncated"},
      {"call with trailing byte", What::Call, hex("0701610000"), "trailing"},
      {"unknown envelope", What::Envelope, hex("0200"), "unknown envelope"},
      {"error code not a string", What::Envelope, hex("0100070100"), "expected a string"},
      {"error without details", What::Envelope, hex("01070141070142"), "truncated"},
      {"success with trailing byte", What::Envelope, hex("000000"), "trailing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      switch (c.what) {
        case What::Value:
          StandardMethodCodec::decodeValue(c.bytes);
          break;
        case What::Call:
          StandardMethodCodec::decodeMethodCall(c.bytes);
          break;
        case What::Envelope:
          StandardMethodCodec::decodeEnvelope(c.bytes);
          break;
      }
      // Reached only when decoding returned normally, since each break leaves the switch but not
      // the try block.
      ADD_FAILURE() << "decoded";
    } catch (const ChannelCodecError& e) {
      // Matching part of the message makes a case fail when its bytes are refused for some other
      // reason than the one it was built for.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

// The round-trip test encodes exactly kMaxDepth levels, so one level more pins the encoder's limit
// from the other side, for a bare value and for a call's argument.
TEST(StandardMethodCodecTest, RefusesToEncodeNestingTheDecoderWouldRefuse) {
  EXPECT_THROW(StandardMethodCodec::encodeValue(nestedLists(StandardMethodCodec::kMaxDepth + 1)),
               ChannelCodecError);
  EXPECT_THROW(StandardMethodCodec::encodeMethodCall({"m", nestedLists(StandardMethodCodec::kMaxDepth + 1)}),
               ChannelCodecError);
}

}  // namespace
}  // namespace kv
