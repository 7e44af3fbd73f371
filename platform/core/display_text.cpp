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

QString withVisibleDirectionControls(const QString& text) {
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

QString isolated(QStringView text) {
  if (text.isEmpty()) return {};
  QString shown;
  shown.reserve(text.size() + 2);
  shown += QChar(kFirstStrongIsolate);
  shown += text;
  shown += QChar(kPopDirectionalIsolate);
  return shown;
}

QString withLatinRunsIsolated(const QString& text) {
  if (std::none_of(text.begin(), text.end(), rightToLeft)) return text;
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size();) {
    const QChar c = text.at(i);
    if (c.direction() != QChar::DirL || c.isSpace()) {
      out += c;
      ++i;
      continue;
    }
    // A bracket stays outside, where it pairs with its partner.
    qsizetype end = i;
    qsizetype lastStrong = i;
    while (end < text.size() && !text.at(end).isSpace() && !rightToLeft(text.at(end)) &&
           !isDirectionControl(text.at(end).unicode()) && text.at(end).mirroredChar() == text.at(end)) {
      const QChar::Direction d = text.at(end).direction();
      if (d == QChar::DirL || d == QChar::DirEN) lastStrong = end;
      ++end;
    }
    // Marks after the run's last letter or digit belong to it only as a link's "://"; a full stop or comma there
    // ends the sentence around it.
    qsizetype tail = lastStrong + 1;
    while (tail < end && (text.at(tail) == u':' || text.at(tail) == u'/')) ++tail;
    end = tail;
    out += QChar(kLeftToRightIsolate);
    out += QStringView(text).mid(i, end - i);
    out += QChar(kPopDirectionalIsolate);
    i = end;
  }
  return out;
}

QString userTextForDisplay(const QString& text) { return isolated(withVisibleDirectionControls(text)); }

}  // namespace kv
