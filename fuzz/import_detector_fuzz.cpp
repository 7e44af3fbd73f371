// libFuzzer harness for the recognition of import files: detection runs on every picked file before anything is
// parsed and must never fail on a bad one. Self-contained: the detector's sources are compiled in here. A crash,
// hang or error other than the JSON guard's below is a finding.
#include "app/services/import/csv_reader.cpp"
#include "app/services/import/import_archive.cpp"
#include "app/services/import/import_detector.cpp"
#include "app/services/import/import_identity.cpp"
#include "app/services/import/import_records.cpp"
#include "app/services/import/import_support.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    const kv::ImportDetection detection = kv::ImportDetector::detect(bytes, QStringLiteral("export.csv"));
    // Only Proton Pass and Bitwarden exports are ever reported encrypted.
    if (detection.encrypted && detection.source != kv::ImportSourceId::protonPass &&
        detection.source != kv::ImportSourceId::bitwarden)
      std::abort();
    if (detection.source == kv::ImportSourceId::credentialExchange) std::abort();
    const QString text = QString::fromUtf8(bytes);
    (void)kv::ImportDetector::detectText(text, QStringLiteral("securenotes.csv"));
    try {
      kv::ImportDetector::rejectOther(bytes, kv::ImportSourceId::genericCsv);
    } catch (const kv::ImportFormatException& e) {
      if (e.error != kv::ImportFormatError::otherSource || !e.detected) std::abort();
    }
  } catch (const kv::JsonTooComplexException&) {
  }
  return 0;
}
