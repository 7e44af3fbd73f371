#include "platform/core/display_text.h"

#include <algorithm>

namespace kv {

namespace {

constexpr char16_t kFirstStrongIsolate = u'\u2068';
constexpr char16_t kPopDirectionalIsolate = u'\u2069';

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

QString userTextForDisplay(const QString& text) { return isolated(withVisibleDirectionControls(text)); }

}  // namespace kv
