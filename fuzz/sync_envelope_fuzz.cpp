// libFuzzer harness for the sync file's envelope scanner against the decoder it stands in for: for any text after
// the "KESTRAVIN_V2:" prefix it gives the same value or the same failure, also with the data's text kept apart;
// and the whole text, with or without the prefix, yields its encrypted data without a crash. The text comes from
// a cloud store or a file the user picked. A crash or a difference is a finding.
#include "app/models/json_guard.h"
#include "app/services/crypto_service.h"
#include "app/services/sync/sync_file_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <typeinfo>

// The identity's record shares its file with the key renewal's re-encryption, which nothing here reaches.
QString kv::CryptoService::sealBytes(ByteView, ByteView, ByteView) { std::abort(); }
QString kv::CryptoService::openText(ByteView, QStringView) { std::abort(); }

namespace {

struct Decoded {
  std::optional<kv::Json> value;
  std::string failure;  // the exception's type otherwise
};

template <typename Decode>
Decoded decodedBy(Decode decode) {
  Decoded out;
  try {
    out.value = decode();
  } catch (const std::exception& e) {
    out.failure = typeid(e).name();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const Decoded slow = decodedBy([&] { return kv::JsonGuard::decodeSyncEnvelope(body); });
  const Decoded fast = decodedBy([&] { return kv::sync_file::decodeEnvelopeBody(body); });
  if (fast.value.has_value() != slow.value.has_value()) std::abort();
  if (fast.value ? *fast.value != *slow.value : fast.failure != slow.failure) std::abort();

  // The data's text apart: the object with it put back is the decoder's.
  std::optional<QString> apart;
  const Decoded split = decodedBy([&] { return kv::sync_file::decodeEnvelopeBody(body, &apart); });
  if (split.value.has_value() != slow.value.has_value()) std::abort();
  if (split.value && apart) {
    kv::Json joined = *split.value;
    joined["data"] = apart->toUtf8().toStdString();
    if (joined != *slow.value) std::abort();
  }

  // As the engine reads a file: the envelope's form, and the older forms without the prefix.
  const QString prefixed = kv::sync_file::kPrefix + body;
  const kv::sync_file::OuterDecode outer = kv::sync_file::decodeOuter(prefixed);
  if (outer.outer.has_value() != (slow.value && slow.value->is_object())) std::abort();
  for (const QString& text : {prefixed, body}) {
    std::optional<QString> notParsed;
    (void)kv::sync_file::extractData(text, kv::sync_file::decodeOuter(text), notParsed);
  }
  return 0;
}
