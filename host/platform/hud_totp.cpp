/*
 * Turns a seed into a time-based one-time code and keeps the code a card displays up to date.
 * ParseOtpAuthUri fills the config from a URI, by way of SplitOtpAuthUri and PercentDecode, or
 * from bare base32, and checks its limits. HudCodeState::refresh then derives a counter from the
 * clock and calls ComputeTotpCode and FormatTotpCode only when that counter moves. The config and
 * the code live in HudCodeState, whose reset overwrites the code and its display text.
 */
#include "host/platform/hud_totp.h"

#include <QList>
#include <openssl/crypto.h>

#include <cstring>
#include <limits>

#include "platform/crypto/hash.h"

namespace kv::host {

namespace {

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Displayed in place of a code when none can be computed.
const QString kNoCode = QString(QChar(0x2014));

bool isAsciiSpace(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool startsWithIgnoreCase(const QByteArray& text, const char* prefix) {
  const qsizetype length = static_cast<qsizetype>(qstrlen(prefix));
  if (text.size() < length) return false;
  for (qsizetype i = 0; i < length; ++i) {
    if (lowerAscii(text[i]) != lowerAscii(prefix[i])) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The pointer leads into `parameters`, so it holds only while this object lives and the list is
// unchanged. Keys are compared exactly, with case.
const QByteArray* OtpAuthUriParts::parameter(const QByteArray& key) const {
  for (const auto& [k, v] : parameters) {
    if (k == key) return &v;
  }
  return nullptr;
}

OtpAuthUriParts::~OtpAuthUriParts() {
  wipe(type);
  wipe(path);
  for (auto& [k, v] : parameters) {
    wipe(k);
    wipe(v);
  }
}

void ResetTotpConfig(HudTotpConfig& config) {
  config.secret.clear();
  config.digits = 6;
  config.period = 30;
  config.algorithm = HudTotpConfig::Sha1;
}

// The secret's lower limit of 10 bytes is 80 bits, or 16 base32 characters.
bool ValidateTotpConfig(const HudTotpConfig& config) {
  return config.digits >= 6 && config.digits <= 8 && config.period >= 10 && config.period <= 300 &&
         config.secret.size() >= 10 && config.secret.size() <= 128;
}

QByteArray TrimAsciiSpace(const QByteArray& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isAsciiSpace(text[begin])) ++begin;
  while (end > begin && isAsciiSpace(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// Decodes form style, with "+" as a space: "a%20b" and "a+b" both give "a b". A cut-off or non-hex
// escape such as "%4" fails and leaves `out` wiped. `out` must not be the same object as `text`,
// as it is wiped first.
bool PercentDecode(const QByteArray& text, QByteArray& out) {
  wipe(out);
  // The result is never longer than the input, so no append has to move the text and leave an old
  // copy behind.
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.append(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) {
        wipe(out);
        return false;
      }
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) {
        wipe(out);
        return false;
      }
      out.append(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.append(c);
    }
  }
  return true;
}

// Accepts surrounding spaces, one sign and a "0x" prefix, and nothing else around the digits.
// "-0x1F" passes the sign, switches to base 16 and gives -1, then -1 * 16 - 15 = -31.
std::optional<int64_t> ParseStrictInteger(const QByteArray& input) {
  const QByteArray text = TrimAsciiSpace(input);
  if (text.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // The prefix counts only when a digit position follows it; a lone "0x" stays in base 10 and
  // fails at the "x".
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  int64_t value = 0;
  const int64_t min = std::numeric_limits<int64_t>::min();
  for (; i < text.size(); ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0 || digit >= base) return std::nullopt;
    // Checks before multiplying, since signed overflow is undefined. Division rounds towards zero,
    // which makes the limit exact: in base 10, after 922337203685477580 a digit 8 still fits as
    // the minimum and a 9 is refused.
    if (value < (min + digit) / base) return std::nullopt;
    value = value * base - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so it is accepted only with a minus sign.
    if (value == min) return std::nullopt;
    value = -value;
  }
  return value;
}

// Collects 5 bits per character and emits a byte whenever 8 are held. "MF" is 12 and 5, so bits is
// 389 with 10 held, and 389 >> 2 gives 97, "a"; the 2 bits left at the end are dropped. A single
// letter therefore succeeds with an empty result, which callers must check for. On failure `out`
// stays empty.
bool DecodeBase32(const QByteArray& text, SecureBytes& out) {
  out.clear();
  SecureBytes buffer(static_cast<size_t>(text.size()) * 5 / 8 + 1);
  size_t length = 0;
  uint32_t bits = 0;
  int held = 0;
  bool seen = false;
  for (char raw : text) {
    if (isAsciiSpace(raw) || raw == '-' || raw == '=' || raw == '_') continue;
    const char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 32) : raw;
    // strchr would also find the string's terminator, so a zero byte has to be ruled out first.
    const char* at = c == '\0' ? nullptr : std::strchr(kBase32Alphabet, c);
    if (!at) return false;  // the buffer wipes what it holds
    seen = true;
    bits = (bits << 5) | static_cast<uint32_t>(at - kBase32Alphabet);
    held += 5;
    if (held >= 8) {
      held -= 8;
      buffer[length++] = static_cast<uint8_t>((bits >> held) & 0xFF);
    }
  }
  bits = 0;
  if (!seen) return false;
  buffer.resize(length);
  out = std::move(buffer);
  return true;
}

bool SplitOtpAuthUri(const QByteArray& text, OtpAuthUriParts& parts) {
  if (text.size() < 3 || text.indexOf("://") != 7 || !startsWithIgnoreCase(text, "otpauth")) return false;
  const qsizetype start = 10;
  qsizetype fragment = text.indexOf('#', start);
  if (fragment < 0) fragment = text.size();
  qsizetype query = text.indexOf('?', start);
  // A "?" after the "#" belongs to the fragment, and likewise a "/" after the "?" below does not
  // start the path.
  if (query < 0 || query > fragment) query = fragment;
  qsizetype path = text.indexOf('/', start);
  if (path < 0 || path > query) path = query;
  parts.type = text.mid(start, path - start).toLower();
  parts.path = text.mid(path, query - path);
  if (query >= fragment) return true;
  const QByteArray queryText = text.mid(query + 1, fragment - query - 1);
  // Split before decoding, so an escaped "&" or "=" stays part of its key or value. A piece
  // without "=" becomes a key with an empty value.
  for (const QByteArray& piece : queryText.split('&')) {
    if (piece.isEmpty()) continue;
    const qsizetype equals = piece.indexOf('=');
    QByteArray key;
    QByteArray value;
    if (!PercentDecode(equals < 0 ? piece : piece.left(equals), key)) return false;
    if (equals >= 0 && !PercentDecode(piece.mid(equals + 1), value)) {
      wipe(key);
      return false;
    }
    bool replaced = false;
    for (auto& [k, v] : parts.parameters) {
      if (k == key) {
        wipe(v);
        v = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) parts.parameters.emplace_back(key, value);
    wipe(key);
    wipe(value);
  }
  return true;
}

bool ParseOtpAuthUri(const QByteArray& seed, HudTotpConfig& config) {
  ResetTotpConfig(config);
  QByteArray trimmed = TrimAsciiSpace(seed);
  if (trimmed.isEmpty()) return false;
  // Anything without the scheme is taken as a bare base32 secret, with the defaults of 6 digits,
  // 30 seconds and SHA-1.
  if (!startsWithIgnoreCase(trimmed, "otpauth://")) {
    const bool ok = DecodeBase32(trimmed, config.secret) && !config.secret.empty() && ValidateTotpConfig(config);
    wipe(trimmed);
    if (!ok) ResetTotpConfig(config);
    return ok;
  }
  OtpAuthUriParts parts;
  if (!SplitOtpAuthUri(trimmed, parts)) {
    wipe(trimmed);
    return false;
  }
  const bool totp = parts.type == "totp" || (parts.path.size() > 4 && parts.path.startsWith("/totp")) ||
                    trimmed.toLower().contains("totp");
  wipe(trimmed);
  if (!totp) return false;

  const QByteArray* secret = parts.parameter("secret");
  if (!secret) return false;
  QByteArray secretText = TrimAsciiSpace(*secret);
  const bool decoded = !secretText.isEmpty() && DecodeBase32(secretText, config.secret) && !config.secret.empty();
  wipe(secretText);
  if (!decoded) {
    ResetTotpConfig(config);
    return false;
  }
  // An unreadable, zero or negative period becomes 30, but a positive one is kept for the final
  // check: "period=0" works as 30, while "period=5" makes the whole seed fail. Digits outside 6 to
  // 8 fall back to 6 instead.
  if (const QByteArray* period = parts.parameter("period")) {
    const std::optional<int64_t> value = ParseStrictInteger(*period);
    config.period = value && *value > 0 ? *value : 30;
  }
  if (const QByteArray* digits = parts.parameter("digits")) {
    const std::optional<int64_t> value = ParseStrictInteger(*digits);
    config.digits = value && *value >= 6 && *value <= 8 ? static_cast<int>(*value) : 6;
  }
  if (const QByteArray* algorithm = parts.parameter("algorithm")) {
    QByteArray name = TrimAsciiSpace(*algorithm).toUpper();
    // Makes "sha-256" and "SHA256" equal; an unknown name falls back to SHA-1.
    name.replace("-", "");
    config.algorithm = name == "SHA256"   ? HudTotpConfig::Sha256
                       : name == "SHA512" ? HudTotpConfig::Sha512
                                          : HudTotpConfig::Sha1;
  }
  const bool valid = ValidateTotpConfig(config);
  if (!valid) ResetTotpConfig(config);
  return valid;
}

bool ComputeTotpCode(const HudTotpConfig& config, int64_t t, QByteArray& out) {
  wipe(out);
  // Rules out a division by zero and keeps the modulus at 10^8 or less, which fits 32 bits.
  if (config.secret.empty() || config.period <= 0 || config.digits < 6 || config.digits > 8 || t < 0) {
    return false;
  }
  const uint64_t counter = static_cast<uint64_t>(t / config.period);
  uint8_t message[8];
  // The counter goes in as 8 bytes, highest first: time 59 with period 30 is counter 1, seven zero
  // bytes and a 1.
  for (int i = 0; i < 8; ++i) message[i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  const crypto::HashAlgorithm algorithm = config.algorithm == HudTotpConfig::Sha256   ? crypto::HashAlgorithm::Sha256
                                          : config.algorithm == HudTotpConfig::Sha512 ? crypto::HashAlgorithm::Sha512
                                                                                      : crypto::HashAlgorithm::Sha1;
  SecureBytes mac;
  try {
    mac = crypto::hmac(algorithm, config.secret, ByteView(message, sizeof message));
  } catch (...) {
    OPENSSL_cleanse(message, sizeof message);
    return false;
  }
  OPENSSL_cleanse(message, sizeof message);
  if (mac.size() < 20 || mac.size() > 64) return false;
  // The low four bits of the last byte pick an offset of 0 to 15. Four bytes are read from there,
  // up to index 18, hence the minimum of 20 above. The 0x7F mask drops the top bit.
  const size_t offset = mac[mac.size() - 1] & 0x0F;
  uint32_t value = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) | (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                   (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  uint32_t modulus = 1;
  for (int i = 0; i < config.digits; ++i) modulus *= 10;
  value %= modulus;
  out.resize(config.digits);
  // Filled from the right so that leading zeros stay: 4217 with 6 digits becomes "004217".
  for (int i = config.digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return true;
}

QString FormatTotpCode(const QByteArray& code) {
  if (code.size() == 6) return QString::fromLatin1(code.left(3) + ' ' + code.mid(3));
  if (code.size() == 8) return QString::fromLatin1(code.left(4) + ' ' + code.mid(4));
  return QString::fromLatin1(code);
}

int64_t SecondsLeftInPeriod(int64_t now, int64_t period) {
  if (period <= 0) period = 30;
  int64_t rest = now % period;
  // The remainder of a negative time is negative in C++; -1 with period 30 becomes 29, leaving 1
  // second.
  if (rest < 0) rest += period;
  return period - rest;
}

int64_t CopyCodeTime(int64_t now, int64_t period) {
  const int64_t left = SecondsLeftInPeriod(now, period);
  // With period 30, time 86 has 4 seconds left and moves to 90, the next counter; 85 has 5 left
  // and stays.
  return left <= 4 ? now + left : now;
}

bool HudCodeState::refresh(int64_t now) {
  if (!hasCode) return false;
  const int64_t period = config.period > 0 ? config.period : 30;
  const int64_t left = SecondsLeftInPeriod(now, period);
  const int64_t counter = now / period;
  bool changed = left != secondsLeft;
  // A config changed within the same period is not picked up here; reset sets lastCounter to -1 so
  // that the next code is computed afresh.
  if (counter != lastCounter) {
    lastCounter = counter;
    wipe(code);
    // Overwrites the characters first, as clear alone would not erase them.
    display.fill(QChar(0));
    display.clear();
    if (ComputeTotpCode(config, now, code)) {
      display = FormatTotpCode(code);
    } else {
      display = kNoCode;
    }
    changed = true;
  }
  secondsLeft = left;
  return changed;
}

void HudCodeState::reset() {
  ResetTotpConfig(config);
  hasCode = false;
  lastCounter = -1;
  secondsLeft = 0;
  wipe(code);
  display.fill(QChar(0));
  display.clear();
}

}  // namespace kv::host
