#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QMenu;

namespace kv {

// The colours of the language menu's entries: their text, the marked entry's accent, and the highlight.
struct LanguageMenuColors {
  QColor text;
  QColor accent;
  QColor highlight;
};

// Fills `menu` (emptied first) with one entry per interface language: a code badge and the language's own name,
// the entry of `currentCode` marked. The highlight follows the pointer and the arrow keys alike; a click, Enter
// or Space on an entry calls `onChosen` with its code. A screen reader meets each entry as a menu item named by
// the language's name, the current one checked.
// Each entry's action and row are named `objectNamePrefix` + its code.
void fillLanguageMenu(QMenu& menu, const QString& objectNamePrefix, const QString& currentCode,
                      const LanguageMenuColors& colors, std::function<void(const QString&)> onChosen);

}  // namespace kv
