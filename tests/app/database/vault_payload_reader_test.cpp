/*
 * Holds the reader of payload bytes and the opener of sealed envelopes to the results of the
 * two-step route, which first makes text and then parses it. Each route is reduced to an Outcome,
 * either a string that spells out the value with its number types or the message of a
 * FormatException, so one comparison covers good and bad input alike. The first test runs a single
 * reader over a table of payloads, twice. The second compares the opener with the text route on
 * sealed envelopes, then checks that both refuse damaged ones.
 */
#include "app/services/vault_payload_reader.h"

#include <gtest/gtest.h>

#include <QStringDecoder>
#include <string>
#include <variant>
#include <vector>

#include "app/models/format_exception.h"
#include "app/models/vault_item.h"
#include "app/services/crypto_service.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"

namespace kv {
namespace {

// Json's == takes 1 (unsigned) and 1 (signed) as equal; the readers must agree on the type as well, since a
// payload is written back as it was read.
std::string typed(const Json& value) {
  // Members are written in iteration order, so two objects with the same keys in another order
  // give different strings. Nested values recurse: {"x":-2} becomes {x:i-2,}.
  std::string out;
  switch (value.type()) {
    case Json::value_t::object:
      out = "{";
      for (const auto& [key, member] : value.items()) out += key + ":" + typed(member) + ",";
      return out + "}";
    case Json::value_t::array:
      out = "[";
      for (const Json& element : value) out += typed(element) + ",";
      return out + "]";
    // The letter carries what dump() loses, since an unsigned and a signed zero both print as 0.
    // With it, 0 gives u0 and -0 gives i0.
    case Json::value_t::number_unsigned:
      return "u" + value.dump();
    case Json::value_t::number_integer:
      return "i" + value.dump();
    case Json::value_t::number_float:
      return "f" + value.dump();
    default:
      return value.dump();
  }
}

// What the reader must give: the outcome of the text path (UTF-8 text, then decodeVaultPayload).
using Outcome = std::variant<std::string, QString>;  // typed value, or the FormatException's message

// Only a FormatException becomes an outcome; another exception leaves the function and fails the
// test. The message is a QString and the value a std::string, so the variant cannot take an error
// for an equal value.
Outcome textPath(const QByteArray& utf8) {
  // Stateless makes a sequence cut off at the end of the bytes an error instead of something kept
  // for a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a lazy object, and the conversion to QString does the work. Hence the named
  // type here, and hasError() asked only afterwards.
  const QString text = decoder.decode(utf8);
  try {
    // Bad bytes come out as replacement characters, which are legal inside a JSON string, so the
    // error is checked before parsing.
    if (decoder.hasError()) throw FormatException(QStringLiteral("Envelope text is not valid UTF-8"));
    return typed(decodeVaultPayload(text));
  } catch (const FormatException& e) {
    return e.message();
  }
}

Outcome readerPath(VaultPayloadReader& reader, const QByteArray& utf8) {
  try {
    return typed(reader.read(byteView(utf8)));
  } catch (const FormatException& e) {
    return e.message();
  }
}

// The object counts as one level, so nested(3) gives {"a":[[]]}, with depth - 1 = 2 arrays. The
// depth must be at least 2, because 1 leaves the key without a value.
QByteArray nested(int depth) {
  QByteArray text = "{\"a\":";
  text += QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
  return text;
}

struct Payload {
  const char* why;
  QByteArray utf8;
};

// The raw NUL case passes its length, 8, because a QByteArray made from a plain literal would end
// before the NUL. The last two cases belong together in this order: the short one must not show
// remains of the long one.
std::vector<Payload> payloads() {
  return {
      {"item with unknown keys kept in order",
       R"({"title":"Mail","category":"credential","zz_new":{"b":[1,2,{"c":null}],"a":true},"fields":[)"
       R"({"key":"password","value":"p\"w\\d\/\u00e9\ud83d\ude00","type":"password"}],"colour":4283215696,)"
       R"("updated_at":1734300000000,"deleted":0,"ratio":0.25,"neg":-17,"tags":[]})"},
      {"empty object", "{}"},
      {"duplicate keys: first place, last value", R"({"a":1,"b":2,"a":{"x":[3]}})"},
      {"minus zero is a signed integer", R"({"a":-0,"b":[-0],"c":-0.0,"d":-0e1,"e":"-0"})"},
      {"minus zero in strings beside a number", R"({"id":"field-0","d":"2024-01-05","q":"x\"","n":-0,"m":[1,-0]})"},
      {"escaped backslash before a closing quote", R"({"p":"a\\","n":-0})"},
      {"integer edges", R"({"u":18446744073709551615,"i":-9223372036854775808,"big":18446744073709551616,)"
                        R"("small":-9223372036854775809,"p":9223372036854775807,"q":9223372036854775808})"},
      {"floats", R"({"a":1.0,"b":1E2,"c":1e-400,"d":-1e-400,"e":123456789012345678901234567890.5,"f":5e-324})"},
      {"number overflow", R"({"a":1e400})"},
      {"escaped NUL and controls", R"({"a\u0000b":"\u0000\u001f\t\n"})"},
      {"raw newline between tokens", "{\"a\":\n1,\r\n\t\"b\":2}"},
      {"raw newline inside a string", "{\"a\":\"x\ny\"}"},
      {"raw tab inside a string", "{\"a\":\"x\ty\"}"},
      {"raw NUL after the object", QByteArray("{\"a\":1}\0", 8)},
      {"byte order mark", "\xEF\xBB\xBF{\"a\":1}"},
      {"invalid UTF-8", "{\"a\":\"\xC3\x28\"}"},
      {"encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}"},
      {"overlong encoding", "{\"a\":\"\xC0\xAF\"}"},
      {"lone surrogate escape", R"({"a":"\ud800"})"},
      {"lone low surrogate escape", R"({"a":"\udc00x"})"},
      {"noncharacter", "{\"a\":\"\xEF\xBF\xBF\"}"},
      {"bad escape", R"({"a":"\x"})"},
      {"array, not object", "[1,2]"},
      {"string, not object", R"("text")"},
      {"number, not object", "12"},
      {"null, not object", "null"},
      {"empty text", ""},
      {"only spaces", "   "},
      {"trailing garbage", R"({"a":1} x)"},
      {"two objects", R"({"a":1}{"b":2})"},
      {"truncated", R"({"a":[1,2)"},
      {"trailing comma", R"({"a":1,})"},
      {"leading zero", R"({"a":01})"},
      {"single quotes", R"({'a':1})"},
      {"nesting at the limit", nested(kMaxJsonDepth)},
      {"nesting past the limit", nested(kMaxJsonDepth + 1)},
      {"nesting past the fast parser's limit", nested(1100)},
      {"long payload", "{\"notes\":\"" + QByteArray(200000, 'x') + "\",\"n\":[" + QByteArray("1,").repeated(5000) + "2]}"},
      {"short again after a long one", R"({"k":"v"})"},
  };
}

// One reader over every case in turn: its buffers grow and shrink between payloads and must carry nothing from
// one to the next.
TEST(VaultPayloadReaderTest, GivesWhatTheTextPathGives) {
  VaultPayloadReader reader;
  // The second round meets each payload again with buffers that have already held the long one.
  for (int round = 0; round < 2; ++round) {
    for (const Payload& p : payloads()) {
      SCOPED_TRACE(p.why);
      const Outcome expected = textPath(p.utf8);
      EXPECT_EQ(readerPath(reader, p.utf8), expected);
    }
  }
  // A few anchors, so that the comparison above cannot pass with both paths wrong.
  EXPECT_EQ(readerPath(reader, R"({"b":1,"a":-0})"), Outcome(std::string("{b:u1,a:i0,}")));
  EXPECT_EQ(readerPath(reader, R"({"a":1,"a":2})"), Outcome(std::string("{a:u2,}")));
  EXPECT_EQ(readerPath(reader, "[1]"), Outcome(QStringLiteral("Vault item payload is not a JSON object")));
  EXPECT_EQ(readerPath(reader, R"({"a":1)"), Outcome(QStringLiteral("Vault item payload is not valid JSON")));
  EXPECT_EQ(readerPath(reader, "{\"a\":\"\xC3\x28\"}"), Outcome(QStringLiteral("Envelope text is not valid UTF-8")));
}

// The opener gives the value or the error that CryptoService::openText and decodeVaultPayload give.
TEST(VaultPayloadReaderTest, OpenerAgreesWithTheSingleEnvelopePath) {
  const SecureBytes key = crypto::randomBytes(crypto::kAesGcmKeySize);
  const SecureBytes otherKey = crypto::randomBytes(crypto::kAesGcmKeySize);
  VaultPayloadOpener opener(key.span());

  auto viaOpener = [&](const QString& envelope) -> Outcome {
    try {
      return typed(opener.open(envelope));
    } catch (const FormatException& e) {
      return e.message();
    }
  };
  auto viaText = [&](const QString& envelope) -> Outcome {
    try {
      return typed(decodeVaultPayload(CryptoService::openText(key.span(), envelope)));
    } catch (const FormatException& e) {
      return e.message();
    }
  };

  const QByteArray item = R"({"title":"Bank","unknown":[1,{"x":-2}],"updated_at":5})";
  const QString sealed = CryptoService::sealBytes(key.span(), byteView(item));
  struct Case {
    const char* why;
    QString envelope;
  };
  // The first four decrypt and differ in what the plain text holds; the last three alter the
  // envelope itself. Both routes must end in a value or a FormatException for each of them.
  const Case readable[] = {
      {"item", sealed},
      {"not JSON", CryptoService::sealBytes(key.span(), byteView(QByteArray("{\"a\":")))},
      {"not an object", CryptoService::sealBytes(key.span(), byteView(QByteArray("[]")))},
      {"not UTF-8", CryptoService::sealBytes(key.span(), byteView(QByteArray("{\"a\":\"\xFF\"}")))},
      {"not Base64", QStringLiteral("not base64!")},
      {"too short", crypto::toBase64(crypto::randomBytes(20).span())},
      {"unpadded", sealed.left(sealed.size() - 1)},
  };
  for (const Case& c : readable) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(viaOpener(c.envelope), viaText(c.envelope));
  }
  EXPECT_EQ(viaOpener(sealed), Outcome(std::string("{title:\"Bank\",unknown:[u1,{x:i-2,},],updated_at:u5,}")));

  // Envelopes that do not open under the key fail as the single path fails, and the opener still works after.
  QByteArray raw = crypto::fromBase64(QStringView(sealed))->toByteArray();
  // The nonce begins the envelope and the tag ends it, so flipping one bit of the first or the
  // last byte spoils just that part.
  QByteArray badTag = raw;
  badTag[badTag.size() - 1] = static_cast<char>(badTag.back() ^ 1);
  QByteArray badNonce = raw;
  badNonce[0] = static_cast<char>(badNonce[0] ^ 1);
  const QString unopenable[] = {crypto::toBase64(byteView(badTag)), crypto::toBase64(byteView(badNonce)),
                                CryptoService::sealBytes(otherKey.span(), byteView(item)),
                                crypto::toBase64(crypto::randomBytes(28).span())};
  for (const QString& envelope : unopenable) {
    EXPECT_THROW(CryptoService::openText(key.span(), envelope), AuthenticationFailed);
    EXPECT_THROW(opener.open(envelope), AuthenticationFailed);
    // The same opener takes the good envelope after each refusal, so state left behind by a failed
    // decryption would show here.
    EXPECT_EQ(viaOpener(sealed), viaText(sealed));
  }
}

}  // namespace
}  // namespace kv
