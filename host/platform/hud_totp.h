#pragma once

// One-time codes of the keep-on-screen card: seed parsing (an otpauth URI or a bare base32 secret) with its
// limits and defaults, base32, the RFC 6238 code, its display form and the clock rules. Seeds and codes are
// secrets: every temporary copy is wiped.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/crypto/secure_bytes.h"

namespace kv::host {

struct HudTotpConfig {
  enum Algorithm { Sha1 = 0, Sha256 = 1, Sha512 = 2 };
  SecureBytes secret;
  int digits = 6;
  int64_t period = 30;
  Algorithm algorithm = Sha1;
};

struct OtpAuthUriParts {
  QByteArray type;
  QByteArray path;
  // In order; a later duplicate key replaces the earlier value (whose text is wiped).
  std::vector<std::pair<QByteArray, QByteArray>> parameters;

  const QByteArray* parameter(const QByteArray& key) const;
  ~OtpAuthUriParts();
};

void ResetTotpConfig(HudTotpConfig& config);
bool ValidateTotpConfig(const HudTotpConfig& config);
// On false the config is reset.
bool ParseOtpAuthUri(const QByteArray& seed, HudTotpConfig& config);
bool DecodeBase32(const QByteArray& text, SecureBytes& out);
bool SplitOtpAuthUri(const QByteArray& text, OtpAuthUriParts& parts);
bool PercentDecode(const QByteArray& text, QByteArray& out);
std::optional<int64_t> ParseStrictInteger(const QByteArray& text);
QByteArray TrimAsciiSpace(const QByteArray& text);

// The code for Unix time `unixSeconds`; false when the config or the time cannot give one.
bool ComputeTotpCode(const HudTotpConfig& config, int64_t unixSeconds, QByteArray& out);
// "123 456", "1234 5678"; other lengths unchanged.
QString FormatTotpCode(const QByteArray& code);
// 1 to period; a period of 0 or less counts as 30.
int64_t SecondsLeftInPeriod(int64_t now, int64_t period);
// In the last four seconds of a period the copy takes the next period's code.
int64_t CopyCodeTime(int64_t now, int64_t period);

// The card's code state, refreshed once at show and on its 250 ms timer.
struct HudCodeState {
  bool hasCode = false;
  HudTotpConfig config;
  int64_t lastCounter = -1;
  int64_t secondsLeft = 0;
  QByteArray code;
  QString display;

  // Answers whether anything the card shows changed.
  bool refresh(int64_t now);
  void reset();
};

}  // namespace kv::host
