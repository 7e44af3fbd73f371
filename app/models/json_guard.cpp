/*
 * Bounds JSON text before it is parsed. check runs scan, which walks the text once, tracks whether
 * it is inside a string and counts depth, containers and commas. decode and decodeUtf8 call it
 * first and hand the text to the parser once it has returned; isWithin turns the same scan into a
 * yes or no.
 */
#include "app/models/json_guard.h"

namespace kv {

JsonTooComplexException JsonTooComplexException::tooManyValues() {
  return JsonTooComplexException(QStringLiteral("JSON has too many values"));
}

JsonTooComplexException JsonTooComplexException::tooDeep() {
  return JsonTooComplexException(QStringLiteral("JSON nested too deep"));
}

JsonTooComplexException JsonTooComplexException::tooManyContainers() {
  return JsonTooComplexException(QStringLiteral("JSON has too many objects or arrays"));
}

namespace {

template <typename Unit>
void scan(const Unit* text, qsizetype size, std::int64_t maxContainers, std::int64_t maxDepth,
          std::optional<std::int64_t> maxValues) {
  std::int64_t depth = 0;
  std::int64_t containers = 0;
  std::int64_t commas = 0;
  bool inString = false;
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t unit = text[i];
    if (inString) {
      if (unit == u'\\') {
        // Skips the escaped character, so the quote in "a\"[" does not end the string and the
        // bracket after it is not counted.
        ++i;
      } else if (unit == u'"') {
        inString = false;
      }
      continue;
    }
    switch (unit) {
      case u'"':
        inString = true;
        break;
      case u'{':
      case u'[':
        // The limits are inclusive: with maxDepth 6, six open brackets pass and a seventh throws.
        if (++depth > maxDepth) throw JsonTooComplexException::tooDeep();
        if (++containers > maxContainers) throw JsonTooComplexException::tooManyContainers();
        break;
      case u'}':
      case u']':
        // Stays at zero for a stray closer; a negative depth would let a text starting with "]]]"
        // nest three levels deeper than allowed.
        if (depth > 0) --depth;
        break;
      case u',':
        // Counts separators rather than values: [1,2,3] adds two.
        if (maxValues && ++commas > *maxValues) throw JsonTooComplexException::tooManyValues();
        break;
      default:
        break;
    }
  }
}

}  // namespace

void JsonGuard::check(QStringView text, std::int64_t maxContainers, std::int64_t maxDepth,
                      std::optional<std::int64_t> maxValues) {
  scan(text.utf16(), text.size(), maxContainers, maxDepth, maxValues);
}

void JsonGuard::check(QByteArrayView utf8, const Bounds& bounds) {
  // Read as unsigned, the bytes of a multi-byte character lie between 0x80 and 0xFF and match no
  // case in scan.
  scan(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), bounds.maxContainers, bounds.maxDepth,
       bounds.maxValues);
}

Json JsonGuard::decode(QStringView text, std::int64_t maxContainers, std::int64_t maxDepth,
                       std::optional<std::int64_t> maxValues) {
  check(text, maxContainers, maxDepth, maxValues);
  // Callers handle one error type for every malformed file, so the decoder's own error becomes a format error.
  try {
    return parseJson(text.toUtf8());
  } catch (const JsonParseException& e) {
    throw FormatException(QString::fromUtf8(e.what()));
  }
}

Json JsonGuard::decodeUtf8(QByteArrayView utf8, const Bounds& bounds) {
  check(utf8, bounds);
  try {
    // Wraps the caller's bytes without a copy, so they must stay alive and unchanged until
    // parseJson returns.
    return parseJson(QByteArray::fromRawData(utf8.data(), utf8.size()));
  } catch (const JsonParseException& e) {
    throw FormatException(QString::fromUtf8(e.what()));
  }
}

bool JsonGuard::isWithin(QStringView text) {
  try {
    check(text, kSyncEnvelope);
    return true;
  } catch (const JsonTooComplexException&) {
    return false;
  }
}

}  // namespace kv
