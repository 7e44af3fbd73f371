/*
 * Runs each edit of a typed field through FieldFormatter and works out where the caret belongs in
 * the new text. formatEdit chooses between the paste and typing rules, and mapCursor then places
 * the caret by counting significant characters, which formatting does not insert.
 */
#include "app/models/field_format/field_input_formatter.h"

#include "app/models/field_format/field_formatter.h"
#include "app/models/field_format/text_rules.h"

#include <algorithm>

namespace kv {

using namespace field_format_text;

bool FieldInputFormatter::isPassThrough(FieldFormat kind) {
  switch (kind) {
    case FieldFormat::text:
    case FieldFormat::multiline:
    case FieldFormat::password:
    case FieldFormat::number:
    case FieldFormat::email:
    case FieldFormat::url:
    case FieldFormat::wifiSecurity:
    case FieldFormat::country:
      return true;
    default:
      return false;
  }
}

bool FieldInputFormatter::_isSignificant(QChar c) const {
  // Must match what the formatter keeps for the kind: separators it inserts may not count, or the
  // caret would drift.
  switch (format) {
    case FieldFormat::iban:
      return isAsciiLetter(c) || isAsciiDigit(c);
    case FieldFormat::totp:
    case FieldFormat::phone:
      return !isWhitespace(c);
    default:
      return isAsciiDigit(c);
  }
}

int FieldInputFormatter::mapCursor(QStringView source, int caret, QStringView formatted,
                                   const std::function<bool(QChar)>& isSignificant) {
  const qsizetype end = std::clamp<qsizetype>(caret, 0, source.size());
  int n = 0;
  for (qsizetype i = 0; i < end; ++i) {
    if (isSignificant(source[i])) ++n;
  }
  // With nothing significant before it, the caret goes to the start.
  if (n == 0) return 0;
  int seen = 0;
  for (qsizetype i = 0; i < formatted.size(); ++i) {
    // For "123456" with the caret at 5 and "1234 56" as result, the fifth digit sits at index 5,
    // so the caret lands at 6.
    if (isSignificant(formatted[i]) && ++seen == n) return static_cast<int>(i + 1);
  }
  return static_cast<int>(formatted.size());
}

TextEditValue FieldInputFormatter::formatEdit(const TextEditValue& oldValue,
                                              const TextEditValue& newValue) const {
  // Rewriting text during composition would disturb the input method.
  if (isPassThrough(format) || newValue.isComposing()) return newValue;
  // Measures net growth, so pasting six characters over five selected ones counts as typing.
  const bool pasted = newValue.text.size() - oldValue.text.size() >= 2;
  const QString formatted = pasted ? FieldFormatter::normalizePaste(format, newValue.text, languageCode)
                                   : FieldFormatter::formatTyping(format, newValue.text, languageCode);
  if (formatted == newValue.text) return newValue;
  const int newLength = static_cast<int>(newValue.text.size());
  const int caret = newValue.selectionIsValid() ? newValue.selectionExtent : newLength;
  int mapped = static_cast<int>(formatted.size());
  // A caret at the end stays there, and a paste moves it there.
  if (caret < newLength && !pasted) {
    mapped = mapCursor(newValue.text, caret, formatted, [this](QChar c) { return _isSignificant(c); });
  }
  return TextEditValue::collapsed(formatted, std::clamp(mapped, 0, static_cast<int>(formatted.size())));
}

}  // namespace kv
