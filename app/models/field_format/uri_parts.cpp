/*
 * Splits an absolute URI into raw components and decodes percent escapes as a separate step. The
 * split works inwards: the scheme up to the first colon, then the fragment and the query from the
 * end, then the authority, and what remains is the path. Query parameters are separated before
 * they are decoded, so an escaped "&" or "=" stays part of its key or value. Malformed input gives
 * an empty optional instead of a partial result.
 */
#include "app/models/field_format/uri_parts.h"

#include "app/models/field_format/text_rules.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>

namespace kv {

namespace {

using namespace field_format_text;

// The value 0 to 15 of a hex digit in either case, or -1, which callers use to reject the
// character.
int hexValue(QChar c) {
  if (isAsciiDigit(c)) return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

// Tests only the form of the escapes, not whether their bytes are UTF-8; the host that passes it
// is stored undecoded.
bool escapesAreValid(QStringView raw) {
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != u'%') continue;
    if (i + 2 >= raw.size() || hexValue(raw[i + 1]) < 0 || hexValue(raw[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

bool isSchemeChar(QChar c, bool first) {
  if (isAsciiLetter(c)) return true;
  if (first) return false;
  return isAsciiDigit(c) || c == u'+' || c == u'-' || c == u'.';
}

}  // namespace

std::optional<QString> percentDecode(QStringView raw, bool plusIsSpace) {
  // Text with nothing to decode is returned directly, without the round trip through UTF-8.
  if (!raw.contains(u'%') && !(plusIsSpace && raw.contains(u'+'))) return raw.toString();
  QByteArray bytes;
  bytes.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const QChar c = raw[i];
    if (c == u'%') {
      // An escape needs two more characters, so a trailing "%" or "%4" fails, while "%41" gives 4
      // * 16 + 1 = 65, the letter "A".
      if (i + 2 >= raw.size()) return std::nullopt;
      const int hi = hexValue(raw[i + 1]);
      const int lo = hexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes.append(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (plusIsSpace && c == u'+') {
      bytes.append(' ');
    } else {
      // Keeps surrogate pairs together so the UTF-8 stays valid.
      qsizetype length = 1;
      if (c.isHighSurrogate() && i + 1 < raw.size() && raw[i + 1].isLowSurrogate()) length = 2;
      bytes.append(raw.mid(i, length).toUtf8());
      i += length - 1;
    }
  }
  // All bytes are collected before decoding because one character can span several escapes, as
  // "%C3%A9" does for "é". The stateless flag makes a sequence cut off at the end count as an
  // error instead of waiting for more input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::optional<UriParts> UriParts::parse(QStringView text) {
  UriParts parts;
  const qsizetype colon = text.indexOf(u':');
  // Rejects both a missing colon and an empty scheme such as ":path".
  if (colon <= 0) return std::nullopt;
  for (qsizetype i = 0; i < colon; ++i) {
    if (!isSchemeChar(text[i], i == 0)) return std::nullopt;
  }
  parts.scheme = text.left(colon).toString();
  QStringView rest = text.mid(colon + 1);

  // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to the
  // fragment: "a:b#c?d" has no query.
  const qsizetype hash = rest.indexOf(u'#');
  if (hash >= 0) {
    parts.fragment = rest.mid(hash + 1).toString();
    rest = rest.left(hash);
  }
  const qsizetype question = rest.indexOf(u'?');
  if (question >= 0) {
    // A bare "?" at the end gives a query that is present but empty, which differs from having
    // none.
    parts.query = rest.mid(question + 1).toString();
    rest = rest.left(question);
  }

  if (rest.startsWith(u"//")) {
    parts.hasAuthority = true;
    rest = rest.mid(2);
    // Query and fragment are already gone, so the authority ends at the first slash or at the end
    // of the text.
    qsizetype slash = rest.indexOf(u'/');
    if (slash < 0) slash = rest.size();
    QStringView authority = rest.left(slash);
    rest = rest.mid(slash);
    // The last "@" separates the user info, so an earlier one stays inside it.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
      parts.userInfo = authority.left(at).toString();
      authority = authority.mid(at + 1);
    }
    QStringView hostPort = authority;
    if (hostPort.startsWith(u'[')) {
      const qsizetype close = hostPort.indexOf(u']');
      if (close < 0) return std::nullopt;
      const QStringView literal = hostPort.mid(1, close - 1);
      // A literal in brackets must contain a colon, so a dotted IPv4 address in brackets is
      // refused.
      if (!literal.contains(u':')) return std::nullopt;
      for (QChar c : literal) {
        if (hexValue(c) < 0 && c != u':' && c != u'.') return std::nullopt;
      }
      parts.host = literal.toString();
      hostPort = hostPort.mid(close + 1);
      if (!hostPort.isEmpty() && !hostPort.startsWith(u':')) return std::nullopt;
      if (!hostPort.isEmpty()) parts.port = hostPort.mid(1).toString();
    } else {
      // The first colon ends the host. A second one lands in the port and fails the digit test
      // below.
      const qsizetype portColon = hostPort.indexOf(u':');
      if (portColon >= 0) {
        parts.host = hostPort.left(portColon).toString();
        parts.port = hostPort.mid(portColon + 1).toString();
      } else {
        parts.host = hostPort.toString();
      }
      if (!escapesAreValid(parts.host)) return std::nullopt;
    }
    // An empty port passes, so "host:" and "host" both leave the field empty.
    if (!allDigits(parts.port)) return std::nullopt;
  }
  parts.path = rest.toString();
  return parts;
}

std::optional<std::vector<std::pair<QString, QString>>> UriParts::queryParameters() const {
  std::vector<std::pair<QString, QString>> out;
  if (!query) return out;
  for (QStringView element : QStringView(*query).split(u'&')) {
    if (element.isEmpty()) continue;
    // Only the first "=" separates, so "a=b=c" gives the value "b=c"; an element without "=" gets
    // an empty value.
    const qsizetype eq = element.indexOf(u'=');
    const std::optional<QString> key = percentDecode(eq < 0 ? element : element.left(eq), true);
    const std::optional<QString> value =
        eq < 0 ? std::optional<QString>(QString()) : percentDecode(element.mid(eq + 1), true);
    if (!key || !value) return std::nullopt;
    // Nameless parameters are dropped only after decoding, so a bad escape in their value still
    // fails the whole query.
    if (key->isEmpty()) continue;
    out.emplace_back(*key, *value);
  }
  return out;
}

// With repeated names the first one wins; the comparison is case-sensitive.
std::optional<QString> findParameter(const std::vector<std::pair<QString, QString>>& parameters,
                                     QStringView name) {
  for (const auto& [key, value] : parameters) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace kv
