// libFuzzer harness for the reader of credentials in the Credential Exchange Format's JSON form: every byte of the file comes from outside.
#include "fuzz/fuzz_import_reader.h"

#include "app/services/import/credential_exchange_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kv::CredentialExchangeSource source;
  return kv::fuzz::readImport(source, data, size);
}
