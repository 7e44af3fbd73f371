// The keep-on-screen card's seed reader (otpauth URIs and bare base32 secrets, handed over by the application)
// and its parts: a seed it accepts is within its limits and gives a code of that many digits.
#include "host/platform/hud_totp.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray seed(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  using namespace kv::host;
  HudTotpConfig config;
  if (ParseOtpAuthUri(seed, config)) {
    if (!ValidateTotpConfig(config)) std::abort();
    QByteArray code;
    if (!ComputeTotpCode(config, 1'700'000'000, code)) std::abort();
    if (code.size() != config.digits) std::abort();
    for (const char c : code) {
      if (c < '0' || c > '9') std::abort();
    }
    (void)FormatTotpCode(code);
  }
  kv::SecureBytes secret;
  (void)DecodeBase32(seed, secret);
  OtpAuthUriParts parts;
  (void)SplitOtpAuthUri(seed, parts);
  QByteArray decoded;
  if (PercentDecode(seed, decoded) && decoded.size() > seed.size()) std::abort();
  if (ParseStrictInteger(seed) && TrimAsciiSpace(seed).isEmpty()) std::abort();
  return 0;
}
