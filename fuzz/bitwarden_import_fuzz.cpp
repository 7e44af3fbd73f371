// libFuzzer harness for the reader of the Bitwarden export, JSON or CSV: every byte of the file comes from outside.
#include "fuzz/fuzz_import_reader.h"

#include "app/services/import/bitwarden_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kv::BitwardenSource source;
  return kv::fuzz::readImport(source, data, size);
}
