// libFuzzer harness for the reader of the Dashlane export, a ZIP of CSV files or one of them: every byte of the file comes from outside.
#include "fuzz/fuzz_import_reader.h"

#include "app/services/import/dashlane_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kv::DashlaneSource source;
  return kv::fuzz::readImport(source, data, size);
}
