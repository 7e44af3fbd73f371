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

void JsonGuard::check(QStringView text, std::int64_t maxContainers, std::int64_t maxDepth,
                      std::optional<std::int64_t> maxValues) {
  std::int64_t depth = 0;
  std::int64_t containers = 0;
  std::int64_t commas = 0;
  bool inString = false;
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t unit = text[i].unicode();
    if (inString) {
      if (unit == u'\\') {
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
        if (++depth > maxDepth) throw JsonTooComplexException::tooDeep();
        if (++containers > maxContainers) throw JsonTooComplexException::tooManyContainers();
        break;
      case u'}':
      case u']':
        if (depth > 0) --depth;
        break;
      case u',':
        if (maxValues && ++commas > *maxValues) throw JsonTooComplexException::tooManyValues();
        break;
      default:
        break;
    }
  }
}

Json JsonGuard::decode(QStringView text, std::int64_t maxContainers, std::int64_t maxDepth,
                       std::optional<std::int64_t> maxValues) {
  check(text, maxContainers, maxDepth, maxValues);
  // Callers handle one error type for every malformed file, so the decoder's own error becomes a format error.
  try {
    return parseJson(text.toString());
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
