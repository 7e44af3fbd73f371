#pragma once

// The shape of the harnesses of one export format: the picked file's bytes go to its reader whole, as the import
// screen hands them over. The reader answers a result, an ImportFormatException, or the bounded JSON decoder's
// JsonTooComplexException, which the readers pass on; any other end, a crash, a hang or a second read that
// differs from the first is a finding. The readers' shared parts are compiled in
// here; the readers themselves come from the harnesses' library.
#include "app/services/import/csv_reader.cpp"
#include "app/services/import/import_archive.cpp"
#include "app/services/import/import_detector.cpp"
#include "app/services/import/import_identity.cpp"
#include "app/services/import/import_records.cpp"
#include "app/services/import/import_support.cpp"

#include "app/models/json_guard.h"
#include "app/services/import/import_source.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

namespace kv::fuzz {

using ImportRead = std::function<ImportParseResult(QByteArrayView bytes, const QString& untitled)>;

inline std::optional<ImportParseResult> readOnce(const ImportRead& read, QByteArrayView bytes) {
  try {
    return read(bytes, QStringLiteral("Untitled"));
  } catch (const ImportFormatException&) {
    return std::nullopt;
  } catch (const JsonTooComplexException&) {
    return std::nullopt;
  }
}

inline int readImport(const ImportRead& read, const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<ImportParseResult> first = readOnce(read, bytes);
  const std::optional<ImportParseResult> again = readOnce(read, bytes);
  if (first.has_value() != again.has_value()) std::abort();
  if (!first) return 0;
  if (first->candidates != again->candidates || first->skipped != again->skipped) std::abort();
  return 0;
}

inline int readImport(const ImportSource& source, const std::uint8_t* data, std::size_t size) {
  return readImport([&source](QByteArrayView bytes, const QString& untitled) { return source.parse(bytes, untitled); },
                    data, size);
}

}  // namespace kv::fuzz
