// libFuzzer harness for the 1PUX reader: the archive and the export document inside it come from outside. The
// first byte chooses the door: the archive whole (even), or the rest as the export document's text (odd), which
// the archive path reaches only through a well-formed ZIP.
#include "fuzz/fuzz_import_reader.h"

#include "app/services/import/one_password_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kv::OnePasswordSource source;
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    return kv::fuzz::readImport(
        [](QByteArrayView bytes, const QString& untitled) { return source.parseZip(bytes, untitled); }, data + 1,
        size - 1);
  }
  return kv::fuzz::readImport(
      [](QByteArrayView bytes, const QString& untitled) {
        return source.parseExportData(QString::fromUtf8(bytes), untitled);
      },
      data + 1, size - 1);
}
