// libFuzzer harness for the reader of the Proton Pass export, JSON, CSV or a ZIP holding the JSON: every byte of the file comes from outside.
#include "fuzz/fuzz_import_reader.h"

#include "app/services/import/proton_pass_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kv::ProtonPassSource source;
  return kv::fuzz::readImport(source, data, size);
}
