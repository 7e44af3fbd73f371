/*
 * Turns the process's arguments into StartOptions, working on raw bytes so that a link is judged
 * before any text conversion. ParseStartOptions sorts the arguments into restart switches, plain
 * switches and the rest; the restart group goes through ParseRestartArguments, while the rest is
 * searched for a link and then handed on as the application's arguments. The same link rules judge
 * hand-off payloads, so a change to IsAcceptableLink affects both ways in. Nothing here keeps
 * state between calls.
 */
#include "host/platform/command_line.h"

#include "host/core/host_log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kv::host {
namespace {

// strtol's rules (leading blanks and a sign allowed), all of the 1 to 12 characters used, no overflow.
std::optional<long> parseNumber(const QString& text) {
  if (text.isEmpty() || text.size() > 12) return std::nullopt;
  const QByteArray bytes = text.toUtf8();
  // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(bytes.constData(), &end, 10);
  // No digits at all leave `end` at the start; trailing text such as "12x" leaves it on the "x".
  if (end == bytes.constData() || *end != '\0' || errno == ERANGE) return std::nullopt;
  return value;
}

// The prefix must be in lower case, since only the text is lowered. A text shorter than the prefix
// simply compares unequal.
bool startsWithAsciiCaseless(const QByteArray& text, const char* prefix) {
  return text.startsWith(prefix) || text.left(static_cast<qsizetype>(std::strlen(prefix))).toLower() == prefix;
}

constexpr const char* kSchemes[] = {"kestravin:", "otpauth:", "apple-otpauth:"};

}  // namespace

// The last valid window switch wins, and a bad one leaves an earlier placement standing; a bad
// recovery count instead resets the count to 0. For example, "--kv-window=100,50,800,600,1" gives
// left 100, top 50, right 900, bottom 650 and maximized.
RestartArguments ParseRestartArguments(QStringList& arguments) {
  RestartArguments result;
  const QString recovered = QString::fromLatin1(kSwitchGpuRecovered);
  const QString window = QString::fromLatin1(kSwitchWindow);
  QStringList kept;
  for (const QString& argument : arguments) {
    if (argument.startsWith(recovered)) {
      const auto n = parseNumber(argument.mid(recovered.size()));
      result.recoveryCount = (n && *n >= 0 && *n <= 2) ? static_cast<std::int32_t>(*n) : 0;
      continue;
    }
    if (argument.startsWith(window)) {
      // At most six pieces: a sixth means too many values.
      QStringList pieces = argument.mid(window.size()).split(QLatin1Char(','));
      if (pieces.size() != 5) continue;
      long v[5];
      bool valid = true;
      for (int i = 0; i < 5 && valid; ++i) {
        const auto n = parseNumber(pieces[i]);
        valid = n.has_value();
        if (valid) v[i] = *n;
      }
      if (!valid) continue;
      // These limits also keep the sums below within 32 bits: at most 1000000 + 100000 = 1100000.
      if (v[0] < -1000000 || v[0] > 1000000 || v[1] < -1000000 || v[1] > 1000000) continue;
      if (v[2] < 1 || v[2] > 100000 || v[3] < 1 || v[3] > 100000) continue;
      if (v[4] != 0 && v[4] != 1) continue;
      result.hasPlacement = true;
      result.left = static_cast<std::int32_t>(v[0]);
      result.top = static_cast<std::int32_t>(v[1]);
      result.right = static_cast<std::int32_t>(v[0] + v[2]);
      result.bottom = static_cast<std::int32_t>(v[1] + v[3]);
      result.maximized = v[4] == 1;
      continue;
    }
    kept.append(argument);
  }
  arguments = kept;
  return result;
}

bool TakeSwitch(QStringList& arguments, const QString& name) { return arguments.removeAll(name) > 0; }

bool HasDeepLinkScheme(const QByteArray& link) {
  for (const char* scheme : kSchemes) {
    if (startsWithAsciiCaseless(link, scheme)) return true;
  }
  return false;
}

QByteArray NormalizeOtpLink(const QByteArray& link) {
  if (startsWithAsciiCaseless(link, "apple-otpauth://")) return QByteArray("otpauth://") + link.mid(16);
  return link;
}

bool IsStrictUtf8(const QByteArray& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.constData());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms; a stray continuation
    // byte falls through to the refusal too.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      // E0 followed by less than A0 would be overlong, and ED followed by more than 9F would be a
      // surrogate.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would lie
      // above U+10FFFF.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + more >= n) return false;  // cut short by the end of the text
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (int k = 2; k <= more; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += more + 1;
  }
  return true;
}

bool IsAcceptableLink(const QByteArray& link) {
  if (link.isEmpty() || static_cast<std::size_t>(link.size()) > kMaxLinkBytes) return false;
  if (!HasDeepLinkScheme(link)) return false;
  if (!IsStrictUtf8(link)) return false;
  for (const char c : link) {
    // Where char is signed, a byte from 0x80 up would be negative and be taken for a control
    // character.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

std::optional<QByteArray> TakeCommandLineLink(const QList<QByteArray>& arguments) {
  for (const QByteArray& bytes : arguments) {
    if (!HasDeepLinkScheme(bytes)) continue;
    const QByteArray link = NormalizeOtpLink(bytes);
    if (IsAcceptableLink(link)) return link;
    // Only the size is logged, because an otpauth link carries a secret.
    HostLog("deep link: command-line link rejected (%zu bytes)", static_cast<std::size_t>(link.size()));
    return std::nullopt;
  }
  return std::nullopt;
}

bool IsAcceptableHandoffPayload(const QByteArray& payload) {
  // The lower bound leaves at least one link byte before the zero and makes the back() below
  // valid.
  if (payload.size() < 2 || static_cast<std::size_t>(payload.size()) > kMaxLinkBytes + 1) return false;
  if (payload.back() != '\0') return false;
  const QByteArray link = payload.left(payload.size() - 1);
  if (link.contains('\0')) return false;
  return IsAcceptableLink(link);
}

StartOptions ParseStartOptions(const QList<QByteArray>& rawArguments) {
  StartOptions options;
  QStringList restart;
  QList<QByteArray> rest;
  bool hidden = false;
  for (const QByteArray& argument : rawArguments) {
    if (argument.startsWith(kSwitchGpuRecovered) || argument.startsWith(kSwitchWindow)) {
      restart.append(QString::fromLocal8Bit(argument));
    } else if (argument == kSwitchAutostart) {
      options.autostart = true;
    } else if (argument == kSwitchStartHidden) {
      hidden = true;
    } else {
      rest.append(argument);
    }
  }
  options.restart = ParseRestartArguments(restart);
  options.startHidden = options.autostart || hidden;
  options.link = TakeCommandLineLink(rest);
  // The link stays among these in its original spelling; only options.link is normalised.
  for (const QByteArray& argument : rest) options.applicationArguments.append(QString::fromLocal8Bit(argument));
  return options;
}

StartOptions ParseStartOptions(const QStringList& arguments) {
  QList<QByteArray> raw;
  raw.reserve(arguments.size());
  for (const QString& argument : arguments) raw.append(argument.toUtf8());
  return ParseStartOptions(raw);
}

QList<QByteArray> RawCommandLine(int argc, char** argv) {
  QList<QByteArray> out;
  for (int i = 1; i < argc; ++i) out.append(QByteArray(argv[i]));
  return out;
}

}  // namespace kv::host
