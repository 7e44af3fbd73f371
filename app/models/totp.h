#pragma once

#include "platform/crypto/secure_bytes.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kv {

// The parameters of one one-time-code seed: an otpauth key URI or a bare base32 secret.
struct TotpConfig {
  QString secret;   // the base32 secret as found, trimmed
  QString issuer;   // empty when none
  QString account;  // empty when none
  int64_t period = 30;
  int digits = 6;
  QString algorithm = QStringLiteral("SHA1");

  // An otpauth key URI of type TOTP; none for anything else, including malformed URIs and bad escapes.
  static std::optional<TotpConfig> fromUri(QStringView text);
  // A URI through fromUri, or a bare base32 secret of at least one byte with the default parameters.
  static std::optional<TotpConfig> parse(QStringView seed);
};

// The one TOTP code generator (RFC 6238 over RFC 4226 truncation). Stateless; nothing is cached or logged.
class TotpService final {
 public:
  TotpService() = delete;

  // RFC 4648 base32, case, blanks, "-", "=" and "_" ignored; an otpauth URI yields its secret's bytes.
  // None for a character outside the alphabet or nothing left to decode; one character gives zero bytes.
  static std::optional<SecureBytes> decodeBase32(QStringView text);

  static bool isUsableSeed(QStringView text);

  // The code at `timestampMs` (milliseconds since the epoch; the current clock when none), or none for an
  // unusable seed. For an otpauth seed the URI's parameters apply wherever the caller left the default.
  static std::optional<QString> generateCode(QStringView seed, QStringView algorithm = u"SHA1",
                                             int digits = 6, int64_t period = 30,
                                             std::optional<int64_t> timestampMs = std::nullopt);

  // Seconds left in the current step, 1..period; equals the period at a step's first second.
  static int64_t getRemainingSeconds(int64_t period, std::optional<int64_t> timestampMs = std::nullopt);
  // The remaining share of the current step, in (0, 1].
  static double getProgress(int64_t period, std::optional<int64_t> timestampMs = std::nullopt);

  // "123 456" for six digits, "1234 5678" for eight; anything else (the placeholder too) unchanged.
  static QString formatCode(QStringView code);
};

}  // namespace kv
