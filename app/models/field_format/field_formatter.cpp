/*
 * Converts field values between stored, shown, typed and pasted forms and reports what is wrong
 * with them, with one switch over the field kind for each task. A text that does not fit its kind
 * comes back whole or trimmed, except that phone typing drops characters and IBAN typing cuts the
 * length; validate then names the problem of what is left. validate trims the value and hands it
 * to checkKind, whose rules use the same parsers as the formatting paths. No state is kept between
 * calls, so a result depends only on the arguments and, for expiry checks, on the current time.
 */
#include "app/models/field_format/field_formatter.h"

#include "app/models/field_format/card_expiry.h"
#include "app/models/field_format/card_number.h"
#include "app/models/field_format/field_date.h"
#include "app/models/field_format/iban.h"
#include "app/models/field_format/text_rules.h"
#include "app/models/field_format/uri_parts.h"
#include "app/models/totp.h"

#include <algorithm>

namespace kv {

namespace {

using namespace field_format_text;

QString withoutWhitespace(QStringView value) {
  QString out;
  out.reserve(value.size());
  for (QChar c : value) {
    if (!isWhitespace(c)) out.append(c);
  }
  return out;
}

// "^[0-9\s\-]*$"
bool onlyDigitsBlanksDashes(QStringView value) {
  // An empty value passes too, because all_of is true for an empty range. Callers that need digits
  // count them afterwards.
  return std::all_of(value.begin(), value.end(),
                     [](QChar c) { return isAsciiDigit(c) || isWhitespace(c) || c == u'-'; });
}

// All or nothing: one stray character keeps the whole text as typed, so the user still sees it and
// checkKind can report invalidCharacters.
QString cleanDigits(QStringView value) {
  return FieldFormatter::_digitsIfClean(value).value_or(value.toString());
}

// Only runs of two or more become one space. A lone whitespace character is copied as it is, even
// when it is not a plain space.
QString collapseWhitespaceRuns(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size();) {
    if (!isWhitespace(value[i])) {
      out.append(value[i++]);
      continue;
    }
    // Finds the end of the run first, since its length decides between replacing and copying.
    // Continuing at that end makes this a single pass over the text.
    qsizetype end = i;
    while (end < value.size() && isWhitespace(value[end])) ++end;
    if (end - i >= 2) {
      out.append(u' ');
    } else {
      out.append(value[i]);
    }
    i = end;
  }
  return out;
}

bool isBase32Text(QStringView value) {
  // all_of would accept an empty text, which is no seed.
  if (value.isEmpty()) return false;
  return std::all_of(value.begin(), value.end(),
                     [](QChar c) { return isAsciiLetter(c) || (c >= u'2' && c <= u'7') || c == u'='; });
}

// Makes a blocking issue. The limits are not checked here; they only supply the numbers for the
// message.
FieldIssue error(FieldIssueCode code, std::optional<int> min = std::nullopt,
                 std::optional<int> max = std::nullopt) {
  return {code, true, min, max};
}

// Makes an issue that still lets the user save. It takes only a maximum, which ibanLength uses to
// carry the expected length.
FieldIssue warning(FieldIssueCode code, std::optional<int> max = std::nullopt) {
  return {code, false, std::nullopt, max};
}

// Both bounds are inclusive. Characters are tested before length, so "12a45" with the range 3 to 4
// reports invalidCharacters and not lengthOutOfRange.
std::optional<FieldIssue> digitRange(QStringView v, int min, int max) {
  if (v.isEmpty() || !allDigits(v)) return error(FieldIssueCode::invalidCharacters);
  if (v.size() < min || v.size() > max) return error(FieldIssueCode::lengthOutOfRange, min, max);
  return std::nullopt;
}

// The one blocking issue of a structured value too long to parse.
FieldIssue tooLongIssue(FieldFormat kind) {
  // Repeats the limits that checkKind applies to shorter values, so a changed limit must be
  // changed in both places. The default case serves date and expiryDate, the structured kinds not
  // listed above it.
  switch (kind) {
    case FieldFormat::cardNumber:
      return error(FieldIssueCode::lengthOutOfRange, 12, 19);
    case FieldFormat::cvv:
      return error(FieldIssueCode::lengthOutOfRange, 3, 4);
    case FieldFormat::cardPin:
      return error(FieldIssueCode::lengthOutOfRange, 4, 8);
    case FieldFormat::pin:
      return error(FieldIssueCode::tooLong, std::nullopt, 12);
    case FieldFormat::iban:
      return error(FieldIssueCode::tooLong, std::nullopt, 34);
    case FieldFormat::port:
      return error(FieldIssueCode::portOutOfRange, 1, 65535);
    case FieldFormat::cardExpiry:
      return error(FieldIssueCode::incompleteExpiry);
    default:
      return error(FieldIssueCode::invalidDate);
  }
}

std::optional<FieldIssue> checkKind(FieldFormat kind, const QString& v, const DateStyle& style,
                                    const QDateTime& now) {
  // Comes before the parsers, so none of them sees a structured text of more than 256 characters.
  // Here v is already trimmed, whereas display, typing and paste measure the raw value.
  if (FieldFormatter::isStructured(kind) && v.size() > FieldFormatter::kMaxParsedLength)
    return tooLongIssue(kind);
  // The switch has no default, so a compiler with switch warnings enabled can point out a new kind
  // that has no rule yet.
  switch (kind) {
    case FieldFormat::text:
    case FieldFormat::multiline:
    case FieldFormat::password:
    case FieldFormat::number:
    case FieldFormat::wifiSecurity:
    case FieldFormat::country:
      return std::nullopt;
    case FieldFormat::email:
      if (!FieldFormatter::isPlausibleEmail(v)) return warning(FieldIssueCode::emailFormat);
      return std::nullopt;
    case FieldFormat::url:
      if (!FieldFormatter::isPlausibleUrl(FieldFormatter::normalizeUrl(v)))
        return warning(FieldIssueCode::urlFormat);
      return std::nullopt;
    case FieldFormat::phone: {
      // "^\+?[0-9 ()\-]+$"
      const QStringView body = v.startsWith(u'+') ? QStringView(v).mid(1) : QStringView(v);
      // One leading "+" has been taken off, so a lone "+" leaves an empty body and is refused, as
      // is a second "+" anywhere.
      const bool ok = !body.isEmpty() && std::all_of(body.begin(), body.end(), [](QChar c) {
        return isAsciiDigit(c) || c == u' ' || c == u'(' || c == u')' || c == u'-';
      });
      if (!ok) return error(FieldIssueCode::invalidCharacters);
      return std::nullopt;
    }
    case FieldFormat::cardNumber: {
      if (!onlyDigitsBlanksDashes(v)) return error(FieldIssueCode::invalidCharacters);
      // Separators do not count: "4111 1111 1111 1111" has 19 characters but 16 digits. A failed
      // checksum below is only a warning, so such a number can still be saved.
      const qsizetype digits = CardNumber::digitsOf(v).size();
      if (digits < 12 || digits > 19) return error(FieldIssueCode::lengthOutOfRange, 12, 19);
      if (!CardNumber::passesLuhn(v)) return warning(FieldIssueCode::cardChecksum);
      return std::nullopt;
    }
    case FieldFormat::cardExpiry: {
      if (const std::optional<CardExpiry> expiry = CardExpiry::tryParse(v)) {
        if (CardExpiry::isExpired(*expiry, now)) return warning(FieldIssueCode::cardExpired);
        return std::nullopt;
      }
      const std::optional<int> month = CardExpiry::leadingMonth(v);
      // Chooses the more helpful message for a text that did not parse. With no month yet, or one
      // from 1 to 12, the rest is what is lacking; a leading month of 13 is itself the mistake.
      if (!month || (*month >= 1 && *month <= 12)) return error(FieldIssueCode::incompleteExpiry);
      return error(FieldIssueCode::invalidMonth);
    }
    case FieldFormat::cvv:
      return digitRange(v, 3, 4);
    case FieldFormat::cardPin:
      return digitRange(v, 4, 8);
    case FieldFormat::pin:
      // There is no lower limit: validate never passes an empty text, so a single digit is enough.
      if (!allDigits(v)) return error(FieldIssueCode::invalidCharacters);
      if (v.size() > 12) return error(FieldIssueCode::tooLong, std::nullopt, 12);
      return std::nullopt;
    case FieldFormat::iban: {
      if (!Iban::hasOnlyAllowedCharacters(v)) return error(FieldIssueCode::invalidCharacters);
      // Length and structure are judged on the compact form, so the blanks between groups do not
      // use up the 34 characters.
      const QString compact = Iban::compact(v);
      if (compact.size() > 34) return error(FieldIssueCode::tooLong, std::nullopt, 34);
      switch (Iban::check(compact)) {
        case IbanCheck::badStructure:
          return warning(FieldIssueCode::ibanStructure);
        case IbanCheck::unknownCountry:
          return warning(FieldIssueCode::ibanUnknownCountry);
        case IbanCheck::wrongLength:
          // The maximum holds the length expected for this IBAN's country, which the message shows
          // to the user.
          return warning(FieldIssueCode::ibanLength, Iban::expectedLength(compact));
        case IbanCheck::badChecksum:
          return warning(FieldIssueCode::ibanChecksum);
        case IbanCheck::ok:
          return std::nullopt;
      }
      return std::nullopt;
    }
    case FieldFormat::date:
    case FieldFormat::expiryDate: {
      // The user's own order comes first, so "03/04/2025" is 4 March in the mdy style. Trying the
      // unambiguous forms first could only help texts that need no style; here they are the
      // fallback.
      std::optional<QDate> date = FieldDate::parseInput(v, style);
      if (!date) date = FieldDate::parseUnambiguous(v);
      if (!date) return error(FieldIssueCode::invalidDate);
      if (kind == FieldFormat::expiryDate && FieldDate::hasPassed(*date, now)) {
        return warning(FieldIssueCode::dateExpired);
      }
      return std::nullopt;
    }
    case FieldFormat::port: {
      if (!allDigits(v)) return error(FieldIssueCode::invalidCharacters);
      // Six digits at most are read, so no number can overflow.
      const int port = v.size() > 6 ? 0 : v.toInt();
      // The 0 given to texts of seven or more digits fails here like a typed 0. Leading zeros
      // count towards that size: "000080" is read as 80, while "0000080" is refused.
      if (port < 1 || port > 65535) return error(FieldIssueCode::portOutOfRange, 1, 65535);
      return std::nullopt;
    }
    case FieldFormat::totp:
      if (!TotpService::isUsableSeed(v)) return warning(FieldIssueCode::totpUnusable);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// These kinds are subject to kMaxParsedLength. A kind added here also needs a case in
// tooLongIssue, or an overlong value is reported as invalidDate.
bool FieldFormatter::isStructured(FieldFormat kind) {
  switch (kind) {
    case FieldFormat::cardNumber:
    case FieldFormat::cardExpiry:
    case FieldFormat::cvv:
    case FieldFormat::cardPin:
    case FieldFormat::pin:
    case FieldFormat::iban:
    case FieldFormat::date:
    case FieldFormat::expiryDate:
    case FieldFormat::port:
      return true;
    default:
      return false;
  }
}

bool FieldFormatter::_tooLongToParse(FieldFormat kind, QStringView value) {
  return isStructured(kind) && value.size() > kMaxParsedLength;
}

// An empty string and nullopt mean different things: "-" gives an empty string because nothing but
// separators was there, "12-34" gives "1234", and "12-3x" gives nullopt.
std::optional<QString> FieldFormatter::_digitsIfClean(QStringView value) {
  QString out;
  out.reserve(value.size());
  for (QChar c : value) {
    if (isWhitespace(c) || c == u'-') continue;
    if (!isAsciiDigit(c)) return std::nullopt;
    out.append(c);
  }
  return out;
}

// The limit equals the IBAN maximum in checkKind. A shorter value is returned whole.
QString FieldFormatter::_cut(QStringView value) { return value.left(34).toString(); }

// Drops unwanted characters one by one instead of keeping the whole text. A "+" is accepted only
// while nothing has been kept, so "a+49" becomes "+49" and "4+9" becomes "49".
QString FieldFormatter::formatPhoneTyping(QStringView value) {
  QString out;
  out.reserve(value.size());
  for (QChar c : value) {
    if (isAsciiDigit(c) || c == u' ' || c == u'(' || c == u')' || c == u'-') {
      out.append(c);
    } else if (c == u'+' && out.isEmpty()) {
      out.append(c);
    }
  }
  return out;
}

QString FieldFormatter::normalizeUrl(QStringView value) {
  const QString t = trimmed(value);
  if (t.isEmpty()) return t;
  if (t.contains(u"://")) return t;
  if (t.startsWith(u"mailto:", Qt::CaseInsensitive) || t.startsWith(u"tel:", Qt::CaseInsensitive)) return t;
  return QStringLiteral("https://") + t;
}

QString FieldFormatter::_normalizeTotp(QStringView value, bool final) {
  const QString t = trimmed(value);
  // While the user is typing, only leading whitespace goes; cutting the end as well would swallow
  // each blank at the moment it is typed.
  if (t.startsWith(u"otpauth://", Qt::CaseInsensitive)) return final ? t : trimmedLeft(value);
  const QString compact = withoutWhitespace(value);
  // A secret counts as base32 only when its letters share one case, since upper-casing a mixed
  // text would lose information. "jbsw y3dp" compacts to one case and becomes "JBSWY3DP" if
  // isUsableSeed accepts it; "Jbsw y3dp" keeps its case and blanks.
  const bool mixedCase = compact != compact.toUpper() && compact != compact.toLower();
  if (!mixedCase && isBase32Text(compact) && TotpService::isUsableSeed(compact)) return compact.toUpper();
  return final ? t : value.toString();
}

// Card numbers and IBANs are compacted only when all their characters are allowed; otherwise the
// trimmed text is stored. The default case trims cvv, cardPin, pin and port without removing inner
// blanks or dashes, which formatTyping does earlier. It also trims passwords and multiline text.
QString FieldFormatter::toStorage(FieldFormat kind, QStringView value, QStringView languageCode) {
  switch (kind) {
    case FieldFormat::url:
      return normalizeUrl(value);
    case FieldFormat::phone:
      return collapseWhitespaceRuns(trimmed(value));
    case FieldFormat::cardNumber:
      return onlyDigitsBlanksDashes(value) ? CardNumber::digitsOf(value) : trimmed(value);
    case FieldFormat::cardExpiry:
      return CardExpiry::normalize(value);
    case FieldFormat::iban:
      return Iban::hasOnlyAllowedCharacters(value) ? Iban::compact(value) : trimmed(value);
    case FieldFormat::date:
    case FieldFormat::expiryDate:
      return FieldDate::toStorage(value, DateStyle::forLanguage(languageCode));
    case FieldFormat::totp:
      return _normalizeTotp(value, true);
    default:
      return trimmed(value);
  }
}

QString FieldFormatter::display(FieldFormat kind, QStringView value, QStringView languageCode) {
  if (_tooLongToParse(kind, value)) return value.toString();
  switch (kind) {
    case FieldFormat::cardNumber: {
      if (value.isEmpty() || !onlyDigitsBlanksDashes(value)) return value.toString();
      const QString digits = CardNumber::digitsOf(value);
      // Groups only complete numbers, by the same 12 to 19 digits that checkKind accepts. Anything
      // else is shown exactly as stored.
      return digits.size() >= 12 && digits.size() <= 19 ? CardNumber::group(digits) : value.toString();
    }
    case FieldFormat::cardExpiry: {
      const std::optional<CardExpiry> expiry = CardExpiry::tryParse(value);
      return expiry ? CardExpiry::toStorage(*expiry) : value.toString();
    }
    case FieldFormat::iban: {
      if (!Iban::hasOnlyAllowedCharacters(value)) return value.toString();
      const QString compact = Iban::compact(value);
      return compact.size() >= 5 && compact.size() <= 34 ? Iban::group(compact) : value.toString();
    }
    case FieldFormat::date:
    case FieldFormat::expiryDate:
      return FieldDate::display(value, DateStyle::forLanguage(languageCode));
    default:
      return value.toString();
  }
}

// Receives the whole text after each edit, not just the new character, so every rule here must
// cope with its own earlier output, separators included.
QString FieldFormatter::formatTyping(FieldFormat kind, QStringView value, QStringView languageCode) {
  if (_tooLongToParse(kind, value)) return value.toString();
  switch (kind) {
    case FieldFormat::phone:
      return formatPhoneTyping(value);
    case FieldFormat::cardNumber: {
      const std::optional<QString> digits = _digitsIfClean(value);
      return digits ? CardNumber::group(*digits) : value.toString();
    }
    case FieldFormat::cardExpiry:
      return CardExpiry::formatTyping(value);
    case FieldFormat::cvv:
    case FieldFormat::cardPin:
    case FieldFormat::pin:
    case FieldFormat::port:
      return cleanDigits(value);
    case FieldFormat::iban:
      // The cut comes between compacting and grouping. Cutting after grouping would count the
      // inserted blanks and lose real characters.
      return Iban::group(_cut(Iban::compact(value)));
    case FieldFormat::date:
    case FieldFormat::expiryDate:
      return FieldDate::formatTyping(value, DateStyle::forLanguage(languageCode));
    case FieldFormat::totp:
      return _normalizeTotp(value, false);
    default:
      return value.toString();
  }
}

QString FieldFormatter::normalizePaste(FieldFormat kind, QStringView value, QStringView languageCode) {
  if (_tooLongToParse(kind, value)) return value.toString();
  switch (kind) {
    case FieldFormat::text:
    case FieldFormat::email:
    case FieldFormat::url:
      return trimmed(value);
    case FieldFormat::cardExpiry: {
      const std::optional<CardExpiry> expiry = CardExpiry::tryParse(value);
      // A complete expiry goes straight to its stored form; a fragment is treated as if it had
      // been typed.
      return expiry ? CardExpiry::toStorage(*expiry) : CardExpiry::formatTyping(value);
    }
    case FieldFormat::date:
    case FieldFormat::expiryDate: {
      const DateStyle style = DateStyle::forLanguage(languageCode);
      const QString normalized = FieldDate::normalizeInput(value, style);
      // A result equal to the trimmed text means normalizeInput changed nothing, so the typing
      // rule gets its turn to insert separators.
      return normalized == trimmed(value) ? FieldDate::formatTyping(value, style) : normalized;
    }
    case FieldFormat::phone:
    case FieldFormat::cardNumber:
    case FieldFormat::cvv:
    case FieldFormat::cardPin:
    case FieldFormat::pin:
    case FieldFormat::iban:
    case FieldFormat::port:
    case FieldFormat::totp:
      // The typing rules work on whole texts, so they serve pasted ones unchanged.
      return formatTyping(kind, value, languageCode);
    default:
      return value.toString();
  }
}

// Returns at most one issue, because checkKind stops at the first problem. A blank value has none,
// so requiring a field to be filled in is not decided here.
FieldValidation FieldFormatter::validate(FieldFormat kind, QStringView value, bool changed,
                                         QStringView languageCode, std::optional<QDateTime> now) {
  FieldValidation result;
  const QString v = trimmed(value);
  if (v.isEmpty()) return result;
  const std::optional<FieldIssue> issue =
      checkKind(kind, v, DateStyle::forLanguage(languageCode), now.value_or(QDateTime::currentDateTime()));
  if (issue) result.issues.push_back(changed ? *issue : issue->asWarning());
  return result;
}

bool FieldFormatter::isPlausibleEmail(QStringView text) {
  // "^[^\s@]+@[^\s@]+\.[^\s@.]{2,}$", without backtracking.
  const QString t = trimmed(text);
  if (std::any_of(t.begin(), t.end(), [](QChar c) { return isWhitespace(c); })) return false;
  const qsizetype at = t.indexOf(u'@');
  // The first test covers both a missing "@" (-1) and one with nothing before it (0); the second
  // refuses another "@".
  if (at <= 0 || t.indexOf(u'@', at + 1) >= 0) return false;
  const QStringView domain = QStringView(t).mid(at + 1);
  const qsizetype dot = domain.lastIndexOf(u'.');
  // For "example.com" the dot is at 7 and 11 - 7 - 1 = 3 characters follow, so it passes. "a.b"
  // leaves 1 and fails, and a domain without a dot gives -1.
  return dot >= 1 && domain.size() - dot - 1 >= 2;
}

bool FieldFormatter::isPlausibleUrl(QStringView text) {
  const QString t = trimmed(text);
  if (t.isEmpty()) return false;
  if (std::any_of(t.begin(), t.end(), [](QChar c) { return isWhitespace(c); })) return false;
  const std::optional<UriParts> uri = UriParts::parse(t);
  if (!uri) return false;
  const QString scheme = uri->scheme.toLower();
  // These schemes carry their target in the path and have no host, so they must be settled before
  // the host rules.
  if (scheme == u"mailto" || scheme == u"tel") return !uri->path.isEmpty();
  const QString host = uri->host.toLower();
  // Other schemes may do without a host; http and https may not.
  if (host.isEmpty()) return scheme != u"http" && scheme != u"https";
  if (host == u"localhost" || host.contains(u':')) return true;
  if (std::all_of(host.begin(), host.end(), [](QChar c) { return isAsciiDigit(c) || c == u'.'; }))
    return true;
  // A name needs a dot inside it: "example.com" passes, while "intranet" and "example." do not.
  return host.contains(u'.') && !host.startsWith(u'.') && !host.endsWith(u'.');
}

}  // namespace kv
