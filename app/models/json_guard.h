#pragma once

#include "app/models/format_exception.h"
#include "platform/json/json.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kv {

// A text outside the bounds of JsonGuard; refused before any decoding.
class JsonTooComplexException : public FormatException {
 public:
  using FormatException::FormatException;

  static JsonTooComplexException tooManyValues();
  static JsonTooComplexException tooDeep();
  static JsonTooComplexException tooManyContainers();
};

// Decodes JSON from outside the process only after a lexical scan (one pass, constant memory) has shown it stays
// within bounds on nesting, containers and, optionally, values.
class JsonGuard {
 public:
  struct Bounds {
    std::int64_t maxContainers;
    std::int64_t maxDepth;
    std::optional<std::int64_t> maxValues;
  };

  static constexpr Bounds kSyncEnvelope{4096, 6, 65536};
  static constexpr Bounds kImport{1000000, 64, std::nullopt};

  // Throws JsonTooComplexException at the first bound exceeded.
  static void check(QStringView text, std::int64_t maxContainers, std::int64_t maxDepth,
                    std::optional<std::int64_t> maxValues = std::nullopt);
  static void check(QStringView text, const Bounds& bounds) {
    check(text, bounds.maxContainers, bounds.maxDepth, bounds.maxValues);
  }
  // The same scan over UTF-8: it acts only on ASCII characters, so both forms of one text give the same answer.
  static void check(QByteArrayView utf8, const Bounds& bounds);

  // check, then the standard decoder; text that passes the scan but is no JSON fails with a FormatException
  // carrying the decoder's message (never a JsonTooComplexException).
  static Json decode(QStringView text, std::int64_t maxContainers, std::int64_t maxDepth,
                     std::optional<std::int64_t> maxValues = std::nullopt);
  static Json decode(QStringView text, const Bounds& bounds) {
    return decode(text, bounds.maxContainers, bounds.maxDepth, bounds.maxValues);
  }

  // decode straight from UTF-8, without the text ever existing as UTF-16.
  static Json decodeUtf8(QByteArrayView utf8, const Bounds& bounds);

  static Json decodeSyncEnvelope(QStringView text) { return decode(text, kSyncEnvelope); }

  // check with the sync-envelope bounds: false only for JsonTooComplexException.
  static bool isWithin(QStringView text);
};

}  // namespace kv
