#include "app/services/backup_text.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

#include "app/models/format_exception.h"

namespace kv::backup_text {

namespace {

[[noreturn]] void refuse(const char* what) { throw FormatException(QString::fromLatin1(what)); }

template <typename Char>
bool isSpace(Char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

// Past the closing quote of the string that opens at `i`: the first quote after an even run of backslashes.
size_t skipString(std::string_view t, size_t i) {
  size_t from = i + 1;
  for (;;) {
    const void* at = from < t.size() ? std::memchr(t.data() + from, '"', t.size() - from) : nullptr;
    if (at == nullptr) refuse("a text is not closed");
    const size_t quote = static_cast<size_t>(static_cast<const char*>(at) - t.data());
    size_t slashes = 0;
    while (quote - slashes > i + 1 && t[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

// Past the value that starts at `i`. Containers end where their brackets balance, which for valid JSON is
// their end; for anything else the parse of the value, or the separator check after it, refuses.
size_t skipValue(std::string_view t, size_t i) {
  if (i >= t.size()) refuse("a value is missing");
  const char first = t[i];
  if (first == '"') return skipString(t, i);
  if (first == '{' || first == '[') {
    size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    refuse("a list or object is not closed");
  }
  size_t end = i;
  while (end < t.size() && !isSpace(t[end]) && t[end] != ',' && t[end] != ']' && t[end] != '}' && t[end] != ':') {
    ++end;
  }
  if (end == i) refuse("a value is missing");
  return end;
}

// Where the text proper starts: the parser skips one byte order mark and space.
size_t start(std::string_view t) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  return skipSpace(t, t.substr(0, kMark.size()) == kMark ? kMark.size() : 0);
}

void requireEnd(std::string_view t, size_t i) {
  if (skipSpace(t, i) != t.size()) refuse("text follows the value");
}

// Past the opening bracket and the space after it; refused where the text opens otherwise or ends there.
size_t open(std::string_view t, char bracket) {
  const size_t i = start(t);
  if (i >= t.size() || t[i] != bracket) refuse(bracket == '{' ? "the text is not an object" : "the text is not a list");
  const size_t next = skipSpace(t, i + 1);
  if (next >= t.size()) refuse("the text ends early");
  return next;
}

// After a member or an element: true past a comma and the space after it, false at the closing bracket.
bool another(std::string_view t, size_t& i, char closing) {
  i = skipSpace(t, i);
  if (i < t.size() && t[i] == ',') {
    i = skipSpace(t, i + 1);
    return true;
  }
  if (i < t.size() && t[i] == closing) return false;
  refuse("a comma is missing");
}

// Plain forms of the outer reader, over UTF-16.
// Printable ASCII but the backslash (the quote ends the text before it is met).
bool plainChar(char16_t c) { return static_cast<unsigned>(c - 0x20) <= 0x5eu && c != u'\\'; }

// The elements of the list that opens at `i`; past its closing bracket.
size_t splitArrayAt(std::string_view t, size_t i, std::vector<std::string_view>& elements) {
  i = skipSpace(t, i + 1);
  if (i >= t.size()) refuse("the text ends early");
  if (t[i] == ']') return i + 1;
  do {
    const size_t end = skipValue(t, i);
    elements.push_back(t.substr(i, end - i));
    i = end;
  } while (another(t, i, ']'));
  return i + 1;
}

}  // namespace

std::optional<PlainObject> readPlainObject(QStringView text, std::initializer_list<std::string_view> unchecked) {
  const char16_t* p = text.utf16();
  const size_t n = static_cast<size_t>(text.size());
  size_t i = 0;
  auto space = [&] {
    while (i < n && isSpace(p[i])) ++i;
  };
  // The text from the opening quote at `i` to the next quote; none when there is no closing one.
  auto quoted = [&]() -> std::optional<QStringView> {
    if (i >= n || p[i] != u'"') return std::nullopt;
    const size_t from = i + 1;
    const qsizetype quote = text.indexOf(u'"', static_cast<qsizetype>(from));
    if (quote < 0) return std::nullopt;
    i = static_cast<size_t>(quote) + 1;
    return text.sliced(static_cast<qsizetype>(from), quote - static_cast<qsizetype>(from));
  };
  // Checked and copied in one pass without a branch, which the compiler turns into vector code.
  auto plainString = [&](std::string& out) {
    const std::optional<QStringView> view = quoted();
    if (!view) return false;
    out.resize(static_cast<size_t>(view->size()));
    unsigned foreign = 0;
    for (qsizetype k = 0; k < view->size(); ++k) {
      const char16_t c = view->utf16()[k];
      foreign |= static_cast<unsigned>(!plainChar(c));
      out[static_cast<size_t>(k)] = static_cast<char>(c);
    }
    return foreign == 0;
  };
  // -?(0|[1-9][0-9]*), typed as the parser types it: unsigned without a sign.
  auto plainInteger = [&](Json& out) {
    const bool negative = i < n && p[i] == u'-';
    if (negative) ++i;
    const size_t from = i;
    while (i < n && p[i] >= u'0' && p[i] <= u'9') ++i;
    const size_t digits = i - from;
    if (digits == 0 || digits > 18 || (digits > 1 && p[from] == u'0')) return false;
    if (i < n && (p[i] == u'.' || p[i] == u'e' || p[i] == u'E')) return false;
    qint64 value = 0;
    for (size_t k = from; k < i; ++k) value = value * 10 + (p[k] - u'0');
    if (negative) {
      out = static_cast<Json::number_integer_t>(-value);
    } else {
      out = static_cast<Json::number_unsigned_t>(value);
    }
    return true;
  };
  auto seen = [](const PlainObject& object, const std::string& key) {
    if (object.members.contains(key)) return true;
    for (const auto& view : object.views) {
      if (view.first == key) return true;
    }
    return false;
  };
  space();
  if (i >= n || p[i] != u'{') return std::nullopt;
  ++i;
  space();
  PlainObject object;
  if (i < n && p[i] == u'}') {
    ++i;
  } else {
    for (;;) {
      std::string key;
      if (!plainString(key) || seen(object, key)) return std::nullopt;
      space();
      if (i >= n || p[i] != u':') return std::nullopt;
      ++i;
      space();
      const bool asView = std::find(unchecked.begin(), unchecked.end(), key) != unchecked.end();
      if (asView && i < n && p[i] == u'"') {
        const std::optional<QStringView> view = quoted();
        if (!view) return std::nullopt;
        object.views.emplace_back(std::move(key), *view);
      } else {
        Json value;
        if (i < n && p[i] == u'"') {
          std::string textValue;
          if (!plainString(textValue)) return std::nullopt;
          value = std::move(textValue);
        } else if (!plainInteger(value)) {
          return std::nullopt;
        }
        object.members[key] = std::move(value);
      }
      space();
      if (i < n && p[i] == u',') {
        ++i;
        space();
        continue;
      }
      if (i < n && p[i] == u'}') {
        ++i;
        break;
      }
      return std::nullopt;
    }
  }
  space();
  if (i != n) return std::nullopt;
  return object;
}

std::vector<Member> splitObject(std::string_view t) {
  size_t i = open(t, '{');
  std::vector<Member> members;
  if (t[i] != '}') {
    do {
      if (i >= t.size() || t[i] != '"') refuse("a key is missing");
      const size_t keyEnd = skipString(t, i);
      const Json key = parseValue(t.substr(i, keyEnd - i));
      i = skipSpace(t, keyEnd);
      if (i >= t.size() || t[i] != ':') refuse("a colon is missing");
      i = skipSpace(t, i + 1);
      Member member{key.get<std::string>(), {}, std::nullopt};
      size_t valueEnd = 0;
      if (i < t.size() && t[i] == '[') {
        member.elements.emplace();
        valueEnd = splitArrayAt(t, i, *member.elements);
      } else {
        valueEnd = skipValue(t, i);
      }
      member.value = t.substr(i, valueEnd - i);
      members.push_back(std::move(member));
      i = valueEnd;
    } while (another(t, i, '}'));
  }
  requireEnd(t, i + 1);
  return members;
}

std::vector<std::string_view> splitArray(std::string_view t) {
  const size_t i = start(t);
  if (i >= t.size() || t[i] != '[') refuse("the text is not a list");
  std::vector<std::string_view> elements;
  requireEnd(t, splitArrayAt(t, i, elements));
  return elements;
}

Json parseValue(std::string_view utf8) {
  // The parser skips a byte order mark at the start of its input; inside the file's text one is no JSON.
  if (utf8.starts_with("\xEF\xBB\xBF")) throw FormatException(QStringLiteral("a value starts with a byte order mark"));
  try {
    return parseJson(QByteArray::fromRawData(utf8.data(), static_cast<qsizetype>(utf8.size())));
  } catch (const JsonParseException& e) {
    throw FormatException(QString::fromUtf8(e.what()));
  }
}

}  // namespace kv::backup_text
