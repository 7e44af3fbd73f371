// libFuzzer harness for the one-time-code seed parser: otpauth URIs and bare base32 secrets arrive from
// imports, sync files and the browser bridge. Any crash, hang or runaway allocation is a finding.
#include "app/models/field_format/field_formatter.h"
#include "app/models/totp.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const std::optional<kv::TotpConfig> fromUri = kv::TotpConfig::fromUri(text);
  const std::optional<kv::TotpConfig> parsed = kv::TotpConfig::parse(text);
  const bool usable = kv::TotpService::isUsableSeed(text);

  // The parser's promises: what it accepts is in range, and a code exists only for a usable seed.
  for (const auto& config : {fromUri, parsed}) {
    if (!config) continue;
    if (config->period < 1 || config->digits < 6 || config->digits > 8) std::abort();
    if (config->secret.isEmpty()) std::abort();
  }

  const std::optional<QString> code = kv::TotpService::generateCode(text, u"SHA1", 6, 30, 1'700'000'000'000);
  if (code && (code->size() < 6 || code->size() > 8)) std::abort();
  if (code && !usable) std::abort();

  (void)kv::TotpService::decodeBase32(text);
  (void)kv::FieldFormatter::_normalizeTotp(text, true);
  (void)kv::FieldFormatter::_normalizeTotp(text, false);
  (void)kv::FieldFormatter::validate(kv::FieldFormat::totp, text, true);
  return 0;
}
