#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// Character classes shared by the field-format parsers. Digits and letters are ASCII only; whitespace is any
// Unicode white space, as users paste it from documents and web pages.
namespace kv::field_format_text {

inline bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
inline bool isAsciiUpper(QChar c) { return c >= u'A' && c <= u'Z'; }
inline bool isAsciiLower(QChar c) { return c >= u'a' && c <= u'z'; }
inline bool isAsciiLetter(QChar c) { return isAsciiUpper(c) || isAsciiLower(c); }
inline bool isWhitespace(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

// True when every character is an ASCII digit; true for the empty text.
inline bool allDigits(QStringView text) {
  for (QChar c : text) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

// Leading and trailing whitespace removed.
inline QString trimmed(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isWhitespace(text[begin])) ++begin;
  while (end > begin && isWhitespace(text[end - 1])) --end;
  return text.mid(begin, end - begin).toString();
}

// Leading whitespace removed.
inline QString trimmedLeft(QStringView text) {
  qsizetype begin = 0;
  while (begin < text.size() && isWhitespace(text[begin])) ++begin;
  return text.mid(begin).toString();
}

// Only the ASCII digits of the text.
inline QString digitsOnly(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (isAsciiDigit(c)) out.append(c);
  }
  return out;
}

// ASCII-only case mapping, for codes and identifiers that must not follow the locale.
inline QChar asciiUpper(QChar c) { return isAsciiLower(c) ? QChar(c.unicode() - 32) : c; }
inline QChar asciiLower(QChar c) { return isAsciiUpper(c) ? QChar(c.unicode() + 32) : c; }

}  // namespace kv::field_format_text
