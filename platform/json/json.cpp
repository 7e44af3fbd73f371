/*
 * Converts between JSON text, Json values and Qt types, with care that a secret in the text is not
 * left behind in freed blocks when parsing or dumping. Text is scanned for NUL bytes and depth
 * before the parser builds anything, and dumping goes through an output adapter that controls how
 * the buffer grows. Typed reads by key look the member up and hand it to the one-argument
 * overload, which alone decides what counts as a match.
 */
#include "platform/json/json.h"
#include "platform/json/json_wipe.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/crypto/wiped_growth.h"

#include <QStringEncoder>

#include <limits>
#include <memory>

#include <openssl/crypto.h>

namespace kv {
namespace {

// Nesting depth of the containers outside strings. Only has to be right for valid JSON: anything else is
// refused by the parser anyway.
bool nestsDeeperThan(std::string_view text, int maxDepth) {
  // With maxDepth 1, "[]" passes, while "[[" returns true at the second bracket.
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash never ends the string: in "a\"[" the escaped quote is
      // skipped, so the bracket is still text and not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Json parseUtf8(std::string_view text, int maxDepth) {
  // The parser reads a NUL as the end of its input, so "1\0anything" would pass; JSON has no raw NUL anywhere.
  if (text.find('\0') != std::string_view::npos) throw JsonParseException("invalid JSON");
  // Checked on the raw text, so no value that is too deep gets built; the scan is a flat loop and
  // does not recurse itself.
  if (nestsDeeperThan(text, maxDepth)) throw JsonParseException("nested too deeply");
  // With exceptions off, a syntax error comes back as a discarded value; the library's own parse
  // error would quote part of the input in its message.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw JsonParseException("invalid JSON");
  return value;
}

// The pointer leads into `object` and is valid only while that member stays in place. Null means
// no object or no such key; a key holding JSON null still gives a pointer.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// `read` returns an optional itself, so a missing key and a value of the wrong type look the same
// to the caller.
template <typename Read>
auto readMember(const Json& object, std::string_view key, Read read) -> decltype(read(object)) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  return read(*value);
}

}  // namespace

// Encoded straight into the result: a copy in between would be freed unwiped, and the text may be a secret.
std::string toUtf8(const QString& text) {
  // The exact length, so the text is written once: a lone surrogate becomes the 3-byte replacement character.
  size_t length = 0;
  // "aé€" counts 1 + 2 + 3 = 6 bytes; a surrogate pair is two units but one sequence of 4, hence
  // the extra step of `i`.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    if (unit < 0x80) {
      length += 1;
    } else if (unit < 0x800) {
      length += 2;
    } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
      length += 4;
      ++i;
    } else {
      length += 3;
    }
  }
  std::string out(length, '\0');
  // Stateless, so a high surrogate at the very end is dealt with at once and not held back for a
  // next call.
  QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
  char* end = encoder.appendToBuffer(out.data(), text);
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

QString fromUtf8(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

Json parseJson(const QByteArray& utf8, int maxDepth) {
  return parseUtf8(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), maxDepth);
}

// The UTF-8 copy is wiped: the text may be an opened secret.
Json parseJson(const QString& text, int maxDepth) {
  QByteArray utf8 = text.toUtf8();
  // A guard, so the bytes are wiped when the parse throws, too.
  auto wiped = qScopeGuard([&utf8] { wipe(utf8); });
  return parseJson(utf8, maxDepth);
}

namespace {

// Writes the serializer's output straight into the result, growing it without leaving parts of the text (often a
// secret) in freed blocks.
class WipingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit WipingOutput(QByteArray& out) : out_(out) {}
  void write_character(char c) override {
    // Room is made first, so the append itself has no need to reallocate.
    reserveWiped(out_, 1);
    out_.append(c);
  }
  void write_characters(const char* s, std::size_t length) override {
    reserveWiped(out_, static_cast<qsizetype>(length));
    out_.append(s, static_cast<qsizetype>(length));
  }

 private:
  QByteArray& out_;
};

}  // namespace

QByteArray dumpJson(const Json& value) {
  QByteArray bytes;
  // The `replace` handler substitutes invalid UTF-8 in a string, where the default one would
  // throw.
  nlohmann::detail::serializer<Json> writer(std::make_shared<WipingOutput>(bytes), ' ', Json::error_handler_t::replace);
  writer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, 0);
  return bytes;
}

void wipeJson(Json& value) {
  if (value.is_string()) {
    std::string& s = value.get_ref<std::string&>();
    // A plain memset just before the memory is freed may be optimized away; OPENSSL_cleanse is
    // not.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  } else if (value.is_structured()) {
    // Children are overwritten before the assignment below frees them.
    for (Json& child : value) wipeJson(child);
  }
  value = Json();
}

void reserveObjectKeys(Json& value, size_t more) {
  if (!value.is_object()) return;
  auto& entries = value.get_ref<Json::object_t&>();
  // With capacity 4, 3 entries and `more` 2, 4 is less than 5, so a new object with room for 5 is
  // built.
  if (entries.capacity() >= entries.size() + more) return;
  Json::object_t grown;
  grown.reserve(entries.size() + more);
  for (auto& entry : entries) grown.emplace_back(entry.first, std::move(entry.second));
  // The old entries, their values moved out, are freed with `grown`; references to members taken
  // earlier dangle from then on.
  entries.swap(grown);
}

std::optional<bool> jsonBool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<qint64> jsonInt(const Json& value) {
  // Tested first because is_number_integer is true for unsigned values as well.
  // 9223372036854775807 is returned, one more is refused instead of wrapping to a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<Json::number_unsigned_t>();
    if (u > static_cast<Json::number_unsigned_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(u);
  }
  if (value.is_number_integer()) return static_cast<qint64>(value.get<Json::number_integer_t>());
  return std::nullopt;
}

std::optional<double> jsonDouble(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  // Integers are converted too; beyond 2^53 they may be rounded.
  return value.get<double>();
}

std::optional<QString> jsonString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return fromUtf8(value.get_ref<const Json::string_t&>());
}

std::optional<QStringList> jsonStringList(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(value.size()));
  for (const Json& element : value) {
    // One element of another type rejects the whole list; an empty array gives an empty list, not
    // an absent one.
    if (!element.is_string()) return std::nullopt;
    texts.append(fromUtf8(element.get_ref<const Json::string_t&>()));
  }
  return texts;
}

std::optional<bool> jsonBool(const Json& object, std::string_view key) {
  return readMember(object, key, [](const Json& v) { return jsonBool(v); });
}

std::optional<qint64> jsonInt(const Json& object, std::string_view key) {
  return readMember(object, key, [](const Json& v) { return jsonInt(v); });
}

std::optional<double> jsonDouble(const Json& object, std::string_view key) {
  return readMember(object, key, [](const Json& v) { return jsonDouble(v); });
}

std::optional<QString> jsonString(const Json& object, std::string_view key) {
  return readMember(object, key, [](const Json& v) { return jsonString(v); });
}

std::optional<QStringList> jsonStringList(const Json& object, std::string_view key) {
  return readMember(object, key, [](const Json& v) { return jsonStringList(v); });
}

Json toJson(const QString& text) { return Json(toUtf8(text)); }

Json toJson(const QStringList& texts) {
  // Starts as an array, so an empty list becomes [] and not null.
  Json array = Json::array();
  for (const QString& text : texts) array.push_back(toUtf8(text));
  return array;
}

}  // namespace kv
