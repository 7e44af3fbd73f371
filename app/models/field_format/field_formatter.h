#pragma once

#include "app/models/field_format/field_validation.h"
#include "app/models/field_format.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace kv {

// How a typed field value is stored, shown, reformatted while typed or pasted, and validated. Never fails:
// a value that does not parse passes through unchanged or trimmed, so no input is lost by formatting.
class FieldFormatter final {
 public:
  FieldFormatter() = delete;

  // Structured kinds longer than this are not parsed by display, typing and paste.
  static constexpr qsizetype kMaxParsedLength = 256;

  // The form written into the payload and copied to the clipboard.
  static QString toStorage(FieldFormat kind, QStringView value, QStringView languageCode = u"en");
  // The form shown read-only and loaded into the editor.
  static QString display(FieldFormat kind, QStringView value, QStringView languageCode = u"en");
  // Applied after each keystroke.
  static QString formatTyping(FieldFormat kind, QStringView value, QStringView languageCode = u"en");
  // Applied when two or more characters arrive in one edit.
  static QString normalizePaste(FieldFormat kind, QStringView value, QStringView languageCode = u"en");

  // Keeps digits, blanks, "(", ")", "-" and a leading "+".
  static QString formatPhoneTyping(QStringView value);
  // Puts "https://" in front of a value without a scheme; "mailto:" and "tel:" values are kept.
  static QString normalizeUrl(QStringView value);

  // cardNumber, cardExpiry, cvv, cardPin, pin, iban, date, expiryDate and port.
  static bool isStructured(FieldFormat kind);
  static bool _tooLongToParse(FieldFormat kind, QStringView value);
  // The value without whitespace and "-" when only digits remain (possibly none), else none.
  static std::optional<QString> _digitsIfClean(QStringView value);
  // At most the first 34 characters.
  static QString _cut(QStringView value);
  // The stored (final) or typed form of a one-time-code seed; a usable base32 secret is upper-cased
  // without blanks, an otpauth URI is never rewritten.
  static QString _normalizeTotp(QStringView value, bool final);

  // The issues of one value. When `changed` is false every issue is only a warning, so stored values never
  // block a save. `now` defaults to the current local time.
  static FieldValidation validate(FieldFormat kind, QStringView value, bool changed,
                                  QStringView languageCode = u"en",
                                  std::optional<QDateTime> now = std::nullopt);
  static bool isPlausibleUrl(QStringView text);
  static bool isPlausibleEmail(QStringView text);
};

}  // namespace kv
