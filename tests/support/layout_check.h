#pragma once

// A check over what a window shows, its open dialogs and sheets included: texts that need more room than they
// have, texts cut short (also the labels that rows and buttons paint themselves, which mark a shortened one with
// the property kvElided), controls that lie under the floating tab bar, buttons narrower than their labels (or,
// where they wrap them, lower), rows drawn as one button that do not hold their own labels, symbols their font
// cannot draw, button labels that lost a "&" to a shortcut marker, and (where asked) lines taller than their room.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QWidget>

#include "platform/ui/announce.h"
#include "platform/ui/text_line.h"

namespace kv::test {

struct LayoutCheckOptions {
  // Labels and buttons that shorten their text with "…" by design (object names).
  QSet<QString> elidingLabels;
  // Also texts whose line, in the face that draws it, stands taller than the room their widget gives it: Urdu's
  // Nastaliq stands far taller than the text font whose metrics the widgets' size hints go by.
  bool wholeLines = false;
};

namespace layout_detail {

inline QString nameOf(const QWidget* w) {
  QString name = w->objectName();
  if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
  for (const QWidget* p = w->parentWidget(); p != nullptr && name.count(u'/') < 3; p = p->parentWidget()) {
    if (!p->objectName().isEmpty()) {
      name = p->objectName() + u'/' + name;
      break;
    }
  }
  return name;
}

inline QString textOf(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
  return {};
}

// True when `w` sits in the scrolled content of a scroll area below `root`: it may scroll into view.
inline bool scrolls(const QWidget* w, const QWidget* root) {
  for (const QWidget* p = w->parentWidget(); p != nullptr && p != root; p = p->parentWidget()) {
    const QWidget* up = p->parentWidget();
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up); area != nullptr && area->viewport() == p) {
      return true;
    }
  }
  return false;
}

inline bool isContent(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) return !label->text().trimmed().isEmpty();
  return qobject_cast<const QAbstractButton*>(w) != nullptr || qobject_cast<const QLineEdit*>(w) != nullptr;
}

// The height a widget gives its text's line: a button's or a field's box inside its style's padding.
inline int lineRoom(QWidget* w) {
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QMargins m = edit->textMargins();
    return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).height() - m.top() - m.bottom();
  }
  if (auto* button = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = button->rect();
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).height();
  }
  return w->contentsRect().height();
}

// The one line a widget shows: a field's text or, while empty, its placeholder; none for wrapped or broken text.
inline QString oneLineOf(const QWidget* w) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
    return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
  }
  if (const auto* label = qobject_cast<const QLabel*>(w); label != nullptr && label->wordWrap()) return {};
  if (const auto* button = qobject_cast<const QAbstractButton*>(w); button != nullptr && button->hasHeightForWidth()) {
    return {};
  }
  const QString text = textOf(w);
  return text.contains(u'\n') ? QString() : text;
}

}  // namespace layout_detail

// Every fault as one line: "<widget>: <what>".
inline QStringList layoutFaults(QWidget* root, const LayoutCheckOptions& options = {}) {
  using namespace layout_detail;
  QStringList faults;
  if (root == nullptr || !root->isVisible()) return faults;
  // Drawn once now: a widget that paints its label learns only while painting whether it had to shorten it.
  root->grab();
  static const QRegularExpression loneAmpersand(QStringLiteral("(?<!&)&(?!&)"));
  QList<QWidget*> bars;
  for (QWidget* bar : root->findChildren<QWidget*>(QStringLiteral("home_tab_bar"))) {
    if (bar->isVisible()) bars << bar;
  }
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible() || !isContent(w)) continue;
    // The screen reader's live region is shown but kept out of sight on purpose.
    if (w->objectName() == QLatin1String(ui::kLiveRegionName)) continue;
    const QString name = nameOf(w);
    const QString text = textOf(w);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const int inner = label->contentsRect().width();
      if (label->wordWrap()) {
        const int need = label->heightForWidth(label->width());
        if (need > label->height() + 1) {
          faults << QStringLiteral("%1: wrapped text needs %2 px of height, has %3 (\"%4\")")
                        .arg(name)
                        .arg(need)
                        .arg(label->height())
                        .arg(text.left(40));
        }
      } else if (label->pixmap().isNull() && inner > 0) {
        const QSize hint = label->sizeHint();
        if (hint.height() > label->height() + 1 || hint.width() > label->width() + 1) {
          faults << QStringLiteral("%1: text needs %2x%3, has %4x%5 (\"%6\")")
                        .arg(name)
                        .arg(hint.width())
                        .arg(hint.height())
                        .arg(label->width())
                        .arg(label->height())
                        .arg(text.left(40));
        }
      }
      if (text.endsWith(QChar(0x2026)) && !options.elidingLabels.contains(label->objectName())) {
        faults << QStringLiteral("%1: text is elided (\"%2\")").arg(name, text.left(40));
      }
    }
    if (options.wholeLines) {
      const QString line = oneLineOf(w);
      const int need = line.isEmpty() ? 0 : ui::lineHeightOf(line, w->font());
      const int room = line.isEmpty() ? 0 : lineRoom(w);
      if (need > room + 1) {
        faults << QStringLiteral("%1: its line needs %2 px of height, has %3 of %4 (\"%5\")")
                      .arg(name)
                      .arg(need)
                      .arg(room)
                      .arg(w->height())
                      .arg(line.left(40));
      }
    }
    // A symbol from the private-use range shows only in the icon font; in any other font it is a blank box.
    for (const char32_t c : text.toStdU32String()) {
      if (c >= 0xE000 && c <= 0xF8FF && !w->fontMetrics().inFontUcs4(c)) {
        faults << QStringLiteral("%1: its font lacks the symbol U+%2 (drawn as a box)")
                      .arg(name, QString::number(static_cast<uint>(c), 16).toUpper());
        break;
      }
    }
    // A widget that paints its own label marks one it had to shorten.
    if (w->property("kvElided").toBool() && !options.elidingLabels.contains(w->objectName())) {
      faults << QStringLiteral("%1: label is elided (\"%2\")").arg(name, text.left(40));
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // A button's text is read for a mnemonic: a lone "&" becomes an Alt shortcut (and, where the style draws
      // the text, an underline).
      if (loneAmpersand.match(button->text()).hasMatch()) {
        faults << QStringLiteral("%1: \"&\" in the label became a shortcut marker (\"%2\")").arg(name, text);
      }
      // A button that wraps the label it paints needs the height of its lines at its width.
      const bool wraps = button->hasHeightForWidth();
      if (wraps && !button->text().isEmpty()) {
        const int tall = button->heightForWidth(button->width());
        if (tall > button->height() + 1) {
          faults << QStringLiteral("%1: wrapped label needs %2 px of height, has %3 (\"%4\")")
                        .arg(name)
                        .arg(tall)
                        .arg(button->height())
                        .arg(text.left(40));
        }
      }
      // A row drawn as one button around its own labels: the button must hold what its layout needs.
      if (QLayout* inner = button->layout()) {
        const QSize least = inner->minimumSize();
        const int tall = inner->hasHeightForWidth() ? inner->heightForWidth(button->width()) : least.height();
        if (tall > button->height() + 1 || least.width() > button->width() + 1) {
          faults << QStringLiteral("%1: its row needs %2x%3, has %4x%5")
                        .arg(name)
                        .arg(least.width())
                        .arg(tall)
                        .arg(button->width())
                        .arg(button->height());
        }
      }
      // Narrower than its label needs: the label is cut or elided. A tool button's hint holds the style's
      // margins around a glyph, so only its text itself is measured.
      const int need = qobject_cast<QToolButton*>(button) != nullptr
                           ? button->fontMetrics().horizontalAdvance(button->text())
                           : button->sizeHint().width();
      if (!wraps && !button->text().isEmpty() && button->width() + 1 < need &&
          !options.elidingLabels.contains(button->objectName())) {
        faults << QStringLiteral("%1: label needs %2 px of width, has %3 (\"%4\")")
                      .arg(name)
                      .arg(need)
                      .arg(button->width())
                      .arg(text.left(40));
      }
    }
    // Cut off by a parent (outside scrolled content, which can scroll into view).
    QRect rect = w->rect();
    for (QWidget* p = w; p != root;) {
      QWidget* up = p->parentWidget();
      if (up == nullptr) break;
      if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
          area != nullptr && area->viewport() == up) {
        break;
      }
      rect.translate(p->pos());
      if (!up->rect().adjusted(-1, -1, 1, 1).contains(rect)) {
        faults << QStringLiteral("%1: reaches past the edge of %2").arg(name, nameOf(up));
        break;
      }
      p = up;
    }
    // Under the floating tab bar.
    for (QWidget* bar : bars) {
      if (bar == w || bar->isAncestorOf(w) || scrolls(w, root)) continue;
      if (!bar->parentWidget()->isAncestorOf(w)) continue;
      const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
      const QRect barGlobal(bar->mapToGlobal(QPoint(0, 0)), bar->size());
      if (global.intersects(barGlobal)) faults << QStringLiteral("%1: lies under the tab bar").arg(name);
    }
  }
  return faults;
}

}  // namespace kv::test
