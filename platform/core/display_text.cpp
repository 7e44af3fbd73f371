#include "platform/core/display_text.h"

#include <algorithm>

namespace kv {

namespace {

constexpr char16_t kFirstStrongIsolate = u'\u2068';
constexpr char16_t kPopDirectionalIsolate = u'\u2069';
constexpr char16_t kLeftToRightIsolate = u'\u2066';

bool rightToLeft(QChar c) {
  const QChar::Direction d = c.direction();
  return d == QChar::DirR || d == QChar::DirAL;
}

}  // namespace

bool isDirectionControl(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

QString userTextForOwnParagraph(const QString& text) {
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return isDirectionControl(c.unicode()); })) return text;
  QString shown = text;
  for (QChar& c : shown) {
    if (isDirectionControl(c.unicode())) c = QChar(kDirectionControlMark);
  }
  return shown;
}

QString withDirectionControlsRestored(const QString& shown, const QString& original) {
  if (!shown.contains(QChar(kDirectionControlMark))) return shown;
  QString stoodFor;
  for (QChar c : original) {
    if (isDirectionControl(c.unicode()) || c.unicode() == kDirectionControlMark) stoodFor += c;
  }
  QString restored = shown;
  qsizetype next = 0;
  for (QChar& c : restored) {
    if (c.unicode() == kDirectionControlMark && next < stoodFor.size()) c = stoodFor.at(next++);
  }
  return restored;
}

namespace {

QString inIsolate(char16_t opening, QStringView text) {
  if (text.isEmpty()) return {};
  QString shown;
  shown.reserve(text.size() + 2);
  shown += QChar(opening);
  shown += text;
  shown += QChar(kPopDirectionalIsolate);
  return shown;
}

}  // namespace

QString isolated(QStringView text) { return inIsolate(kFirstStrongIsolate, text); }

QString leftToRightRun(QStringView text) { return inIsolate(kLeftToRightIsolate, text); }

namespace {

bool latinLetter(QChar c) { return c.direction() == QChar::DirL && !c.isSpace(); }
bool digit(QChar c) { return c.direction() == QChar::DirEN; }

// Whether a Latin run starts at `i`: a Latin letter, or digits joined to one ("2FA", "1Password"). Digits alone
// ("30 يومًا") are no run: the paragraph places a number well by itself.
bool runStartsAt(const QString& text, qsizetype i) {
  qsizetype j = i;
  while (j < text.size() && digit(text.at(j))) ++j;
  return j < text.size() && latinLetter(text.at(j));
}

// Where the word of a run that starts at `i` ends: after its last letter or digit, or after a link's "://". A full
// stop or comma after the last letter ends the sentence around it, and a bracket pairs with its partner outside.
qsizetype wordEnd(const QString& text, qsizetype i) {
  qsizetype end = i;
  qsizetype lastStrong = i;
  while (end < text.size() && !text.at(end).isSpace() && !rightToLeft(text.at(end)) &&
         !isDirectionControl(text.at(end).unicode()) && text.at(end).mirroredChar() == text.at(end)) {
    if (latinLetter(text.at(end)) || digit(text.at(end))) lastStrong = end;
    ++end;
  }
  qsizetype tail = lastStrong + 1;
  while (tail < end && (text.at(tail) == u':' || text.at(tail) == u'/')) ++tail;
  return tail;
}

bool blank(QChar c) { return c == u' ' || c == u'\u00A0'; }

}  // namespace

QString withLatinRunsIsolated(const QString& text) {
  if (std::none_of(text.begin(), text.end(), rightToLeft)) return text;
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size();) {
    if (!runStartsAt(text, i)) {
      out += text.at(i);
      ++i;
      continue;
    }
    // The run takes the Latin words that follow across blanks ("Google Drive", "TPM 2.0"): apart, the paragraph
    // would set them right to left, one after the other ("Drive Google").
    qsizetype end = wordEnd(text, i);
    for (;;) {
      qsizetype next = end;
      while (next < text.size() && blank(text.at(next))) ++next;
      // Only blanks right after the last letter: a full stop or comma between ends the run.
      if (next == end || next == text.size() || !(latinLetter(text.at(next)) || digit(text.at(next)))) break;
      end = wordEnd(text, next);
    }
    out += QChar(kLeftToRightIsolate);
    out += QStringView(text).mid(i, end - i);
    out += QChar(kPopDirectionalIsolate);
    i = end;
  }
  return out;
}

QString userTextForDisplay(const QString& text) { return isolated(userTextForOwnParagraph(text)); }

bool firstStrongIsRightToLeft(QStringView text) {
  for (QChar c : text) {
    const QChar::Direction d = c.direction();
    if (d == QChar::DirL) return false;
    if (d == QChar::DirR || d == QChar::DirAL) return true;
  }
  return false;
}

}  // namespace kv
