#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// Insertion order of object keys is part of several stored formats, so keys are never sorted.
using Json = nlohmann::ordered_json;

// Deeper input is refused on parse: writing or comparing such a value would recurse past the stack.
inline constexpr int kMaxJsonDepth = 512;

// Input that is not one complete JSON text (or nests deeper than allowed).
class JsonParseException : public std::runtime_error {
 public:
  explicit JsonParseException(const std::string& what) : std::runtime_error("JsonParseException: " + what) {}
};

// The one conversion pair between our text and JSON's UTF-8 strings.
std::string toUtf8(const QString& text);
QString fromUtf8(std::string_view utf8);

// Parses one JSON text (UTF-8). Throws JsonParseException; never returns a discarded value.
Json parseJson(const QByteArray& utf8, int maxDepth = kMaxJsonDepth);
Json parseJson(const QString& text, int maxDepth = kMaxJsonDepth);

// Compact form, keys in insertion order, non-ASCII written as UTF-8. Cannot fail: every string that reached a
// Json value through these helpers is valid UTF-8.
QByteArray dumpJson(const Json& value);

// Typed reads that answer absent for a value of another type. Integers are whole JSON numbers that fit 64 bits;
// a double accepts any number.
std::optional<bool> jsonBool(const Json& value);
std::optional<qint64> jsonInt(const Json& value);
std::optional<double> jsonDouble(const Json& value);
std::optional<QString> jsonString(const Json& value);
// An array whose every element is a string.
std::optional<QStringList> jsonStringList(const Json& value);

// The same, for a member of an object; absent too when `object` is no object or lacks the key.
std::optional<bool> jsonBool(const Json& object, std::string_view key);
std::optional<qint64> jsonInt(const Json& object, std::string_view key);
std::optional<double> jsonDouble(const Json& object, std::string_view key);
std::optional<QString> jsonString(const Json& object, std::string_view key);
std::optional<QStringList> jsonStringList(const Json& object, std::string_view key);

Json toJson(const QString& text);
Json toJson(const QStringList& texts);

}  // namespace kv
