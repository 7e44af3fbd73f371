// libFuzzer harness for the bounded ZIP reader of import files: the directory, the local headers and the deflate
// data all come from outside. Self-contained: the reader's sources are compiled in here. A crash, hang, runaway
// allocation or broken promise below is a finding.
#include "app/services/import/import_archive.cpp"
#include "app/services/import/import_records.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  (void)kv::ImportArchive::isZip(bytes);
  try {
    for (const QString& name : kv::ImportArchive::fileNames(bytes, 20000)) {
      if (name != name.toLower() || name.contains(u'\\')) std::abort();
    }
  } catch (const kv::ImportFormatException&) {
  }
  for (const bool skipUnwanted : {false, true}) {
    qsizetype total = 0;
    try {
      kv::ImportArchive::forEachEntry(
          bytes, [](const QString& name) { return !name.endsWith(u".skip"); },
          [&](const QString&, QByteArrayView member) {
            total += member.size();
            // The members of one walk never inflate past the output limit together.
            if (total > kv::ImportArchive::kMaxOutputBytes) std::abort();
          },
          100, skipUnwanted);
    } catch (const kv::ImportFormatException&) {
    }
  }
  return 0;
}
