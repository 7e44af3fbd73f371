/*
 * Turns a one-time-code seed into time-based codes and countdown values. A seed is either an
 * otpauth URI, which fromUri takes apart into secret, issuer, account and parameters, or bare
 * base32 text used with the defaults. Both forms end in decodeBase32, whose bytes key the HMAC in
 * generateCode. No state is kept between calls: the time comes from the caller or the clock, and a
 * seed that cannot be used gives none. decodeBase32 and generateCode wipe working strings that
 * held the seed as they go.
 */
#include "app/models/totp.h"
#include "platform/crypto/secure_bytes.h"

#include "app/models/field_format/text_rules.h"
#include "app/models/field_format/uri_parts.h"
#include "platform/crypto/hash.h"

#include <QDateTime>

#include <openssl/crypto.h>

#include <array>
#include <exception>
#include <utility>

namespace kv {

namespace {

using namespace field_format_text;

constexpr int64_t kDefaultPeriod = 30;
constexpr int kDefaultDigits = 6;
constexpr QStringView kAlphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

bool startsWithOtpauth(QStringView trimmedText) {
  return trimmedText.startsWith(u"otpauth://", Qt::CaseInsensitive);
}

// Decimal integer with an optional sign; none when it is not one or does not fit.
std::optional<int64_t> parseInteger(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString t = trimmed(*text);
  if (t.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  // The sign is skipped for the digit check alone; toLongLong reads it again from the full text. A
  // lone "+" or "-" fails because nothing follows it.
  if (t[0] == u'+' || t[0] == u'-') i = 1;
  if (i == t.size() || !allDigits(QStringView(t).mid(i))) return std::nullopt;
  bool ok = false;
  const qlonglong value = t.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// Folds spellings such as "sha-256" to "SHA256". A name that is neither SHA256 nor SHA512 becomes
// SHA1, so an unknown algorithm does not reject the URI.
QString canonicalAlgorithm(QStringView text) {
  QString a = trimmed(text).toUpper();
  a.remove(u'-');
  if (a == u"SHA256" || a == u"SHA512") return a;
  return QStringLiteral("SHA1");
}

// Folds case and "-" again, because generateCode may pass on the caller's own spelling, which has
// not been through canonicalAlgorithm.
crypto::HashAlgorithm hashFor(QStringView algorithm) {
  QString a = algorithm.toString().toUpper();
  a.remove(u'-');
  if (a == u"SHA256") return crypto::HashAlgorithm::Sha256;
  if (a == u"SHA512") return crypto::HashAlgorithm::Sha512;
  return crypto::HashAlgorithm::Sha1;
}

int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

std::optional<TotpConfig> TotpConfig::fromUri(QStringView text) {
  const QString t = trimmed(text);
  const std::optional<UriParts> uri = UriParts::parse(t);
  if (!uri || uri->scheme.toLower() != u"otpauth") return std::nullopt;
  const bool isTotp = uri->host.toLower() == u"totp" || uri->path.startsWith(u"/totp") ||
                      t.contains(u"totp", Qt::CaseInsensitive);
  if (!isTotp) return std::nullopt;
  const auto parameters = uri->queryParameters();
  if (!parameters) return std::nullopt;

  TotpConfig config;
  config.secret = trimmed(findParameter(*parameters, u"secret").value_or(QString()));
  if (config.secret.isEmpty()) return std::nullopt;

  QStringView label = uri->path;
  if (label.startsWith(u'/')) label = label.mid(1);
  if (label.startsWith(u"totp/")) label = label.mid(5);

  config.issuer = trimmed(findParameter(*parameters, u"issuer").value_or(QString()));
  // Trimmed on both sides of decoding, so an encoded blank after the ":" does not stay in the name.
  const auto labelPart = [](QStringView raw) -> std::optional<QString> {
    const std::optional<QString> decoded = percentDecode(trimmed(raw));
    if (!decoded) return std::nullopt;
    return trimmed(*decoded);
  };
  // The colon is searched before percent-decoding, so an encoded "%3A" does not split the label
  // and stays part of the account.
  const qsizetype colon = label.indexOf(u':');
  const std::optional<QString> account = labelPart(colon >= 0 ? label.mid(colon + 1) : label);
  if (!account) return std::nullopt;
  config.account = *account;
  // An issuer parameter wins over the label prefix. The prefix is decoded only when it is needed,
  // so a bad escape in it rejects the URI only in that case.
  if (colon >= 0 && config.issuer.isEmpty()) {
    const std::optional<QString> issuer = labelPart(label.left(colon));
    if (!issuer) return std::nullopt;
    config.issuer = *issuer;
  }

  const std::optional<int64_t> period = parseInteger(findParameter(*parameters, u"period"));
  // The period is used as a divisor later, so it must be at least 1; an absent, malformed, zero or
  // negative value becomes 30.
  config.period = period && *period >= 1 ? *period : kDefaultPeriod;
  const std::optional<int64_t> digits = parseInteger(findParameter(*parameters, u"digits"));
  // Lengths outside 6 to 8 fall back instead of failing: "digits=10" gives 6.
  config.digits = digits && *digits >= 6 && *digits <= 8 ? static_cast<int>(*digits) : kDefaultDigits;
  config.algorithm =
      canonicalAlgorithm(findParameter(*parameters, u"algorithm").value_or(QStringLiteral("SHA1")));

  // Decoded just to reject a secret with characters outside the alphabet; the config keeps the
  // text form, which generateCode decodes again.
  if (!TotpService::decodeBase32(config.secret)) return std::nullopt;
  return config;
}

std::optional<TotpConfig> TotpConfig::parse(QStringView seed) {
  const QString t = trimmed(seed);
  if (t.isEmpty()) return std::nullopt;
  if (startsWithOtpauth(t)) return fromUri(t);
  const std::optional<SecureBytes> key = TotpService::decodeBase32(t);
  // A single base32 character carries five bits, less than one byte, so it decodes to an empty key
  // and is refused here.
  if (!key || key->empty()) return std::nullopt;
  TotpConfig config;
  config.secret = t;
  return config;
}

std::optional<SecureBytes> TotpService::decodeBase32(QStringView text) {
  QString source = trimmed(text);
  if (startsWithOtpauth(source)) {
    const std::optional<UriParts> uri = UriParts::parse(source);
    wipe(source);
    if (!uri) return std::nullopt;
    const auto parameters = uri->queryParameters();
    if (!parameters) return std::nullopt;
    source = trimmed(findParameter(*parameters, u"secret").value_or(QString()));
  }
  QString upper = source.toUpper();
  wipe(source);
  QString cleaned;
  cleaned.reserve(upper.size());
  for (QChar c : upper) {
    if (!isWhitespace(c) && c != u'-' && c != u'=' && c != u'_') cleaned.append(c);
  }
  wipe(upper);
  if (cleaned.isEmpty()) return std::nullopt;

  // Each character carries five bits, and the integer division drops an incomplete last byte: 16
  // characters give 10 bytes, 2 characters give 1. The loop below writes exactly this many bytes.
  SecureBytes out(static_cast<size_t>(cleaned.size()) * 5 / 8);
  size_t written = 0;
  uint32_t buffer = 0;
  int pending = 0;
  bool valid = true;
  for (QChar c : cleaned) {
    // The position in the alphabet is the five-bit value, so "A" is 0 and "7" is 31.
    const qsizetype value = kAlphabet.indexOf(c);
    if (value < 0) {
      // Leaves the loop instead of returning, so that the cleaned secret is still wiped below.
      valid = false;
      break;
    }
    // At most 7 bits wait from the previous round, so 12 are in use after the shift and the 16-bit
    // mask loses nothing needed. For "ME" the values 12 and 4 make 388 with 10 bits pending;
    // shifting right by 2 gives the byte 97.
    buffer = ((buffer << 5) | static_cast<uint32_t>(value)) & 0xFFFFu;
    pending += 5;
    if (pending >= 8) {
      pending -= 8;
      out[written++] = static_cast<uint8_t>((buffer >> pending) & 0xFFu);
    }
  }
  wipe(cleaned);
  if (!valid) return std::nullopt;
  return out;
}

bool TotpService::isUsableSeed(QStringView text) {
  const QString t = trimmed(text);
  if (t.isEmpty()) return false;
  if (startsWithOtpauth(t)) return TotpConfig::fromUri(t).has_value();
  const std::optional<SecureBytes> key = decodeBase32(t);
  return key && !key->empty();
}

std::optional<QString> TotpService::generateCode(QStringView seed, QStringView algorithm, int digits,
                                                 int64_t period, std::optional<int64_t> timestampMs) {
  QString secret = trimmed(seed);
  int64_t effectivePeriod = period < 1 ? kDefaultPeriod : period;
  // The clamp to 6 to 8 also keeps the power of ten below within 32 bits.
  int effectiveDigits = digits < 6 || digits > 8 ? kDefaultDigits : digits;
  QString effectiveAlgorithm = algorithm.toString();
  if (startsWithOtpauth(secret)) {
    std::optional<TotpConfig> config = TotpConfig::fromUri(secret);
    wipe(secret);
    if (!config) return std::nullopt;
    secret = std::move(config->secret);
    // A caller who passes 30 explicitly cannot be told from one who left the default, so the URI's
    // value applies to both. The same holds for 6 digits and "SHA1".
    if (period == kDefaultPeriod) effectivePeriod = config->period;
    if (digits == kDefaultDigits) effectiveDigits = config->digits;
    if (algorithm == u"SHA1") effectiveAlgorithm = config->algorithm;
  }
  const std::optional<SecureBytes> key = decodeBase32(secret);
  wipe(secret);
  if (!key || key->empty()) return std::nullopt;

  const int64_t seconds = timestampMs.value_or(nowMs()) / 1000;
  // Number of whole periods since the epoch: 59000 ms is 59 s, which with a period of 30 gives
  // counter 1.
  const uint64_t counter = static_cast<uint64_t>(seconds / effectivePeriod);
  std::array<uint8_t, 8> message{};
  // The counter is laid out with its most significant byte first, so counter 1 is seven zero bytes
  // followed by 1.
  for (int i = 0; i < 8; ++i) message[7 - i] = static_cast<uint8_t>((counter >> (8 * i)) & 0xFFu);

  try {
    const SecureBytes mac = crypto::hmac(hashFor(effectiveAlgorithm), *key, message);
    // The low four bits of the last MAC byte choose where to read. The offset is at most 15, so
    // the four bytes end at index 18 at the latest, inside even the 20-byte SHA-1 MAC. The top bit
    // is masked off, leaving a 31-bit number.
    const size_t offset = mac[mac.size() - 1] & 0x0Fu;
    const uint32_t truncated =
        (static_cast<uint32_t>(mac[offset] & 0x7Fu) << 24) | (static_cast<uint32_t>(mac[offset + 1]) << 16) |
        (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
    uint32_t modulus = 1;
    for (int i = 0; i < effectiveDigits; ++i) modulus *= 10;
    // Padded with zeros to the full length: a remainder of 42 with six digits becomes "000042".
    return QStringLiteral("%1").arg(truncated % modulus, effectiveDigits, 10, QLatin1Char('0'));
  } catch (const std::exception&) {
    // A failure in the HMAC is reported like an unusable seed, so callers have one case to handle.
    return std::nullopt;
  }
}

int64_t TotpService::getRemainingSeconds(int64_t period, std::optional<int64_t> timestampMs) {
  const int64_t p = period < 1 ? kDefaultPeriod : period;
  const int64_t seconds = timestampMs.value_or(nowMs()) / 1000;
  // The remainder takes the sign of the dividend, so times before the epoch are shifted into 0 to
  // p - 1. At -1 s with a period of 30, -1 becomes 29 and one second remains; at 61 s, 29 remain.
  int64_t into = seconds % p;
  if (into < 0) into += p;
  return p - into;
}

double TotpService::getProgress(int64_t period, std::optional<int64_t> timestampMs) {
  const int64_t p = period < 1 ? kDefaultPeriod : period;
  // At least one second always remains, so the share does not reach 0; 15 of 30 seconds left gives
  // 0.5.
  return static_cast<double>(getRemainingSeconds(p, timestampMs)) / static_cast<double>(p);
}

QString TotpService::formatCode(QStringView code) {
  // Only codes are grouped; the six-dash placeholder stays as it is.
  if (!allDigits(code)) return code.toString();
  // Seven-digit codes, which generateCode can produce, have no even split and pass through
  // ungrouped.
  if (code.size() == 6) return code.left(3).toString() + u' ' + code.mid(3).toString();
  if (code.size() == 8) return code.left(4).toString() + u' ' + code.mid(4).toString();
  return code.toString();
}

}  // namespace kv
