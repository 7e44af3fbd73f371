#include "platform/ui/tab_order.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QList>
#include <QWidget>

namespace kv::ui {

namespace {

constexpr const char* kScope = "kvTabScope";

// Depth first, parents before their children, children in the order they were made.
void collect(QWidget* parent, QList<QWidget*>& stops) {
  for (QObject* child : parent->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow()) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) stops.append(w);
    // A compound control is one stop: its inner editor follows it by itself.
    if (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)) continue;
    collect(w, stops);
  }
}

}  // namespace

void orderTabStopsAround(QWidget* scope, const QList<QWidget*>& lead, const QList<QWidget*>& trail) {
  if (!scope) return;
  QList<QWidget*> inside;
  collect(scope, inside);
  QList<QWidget*> stops = lead;
  for (QWidget* w : inside) {
    if (!lead.contains(w) && !trail.contains(w)) stops.append(w);
  }
  stops << trail;
  chainTabStops(nullptr, stops);
}

void orderTabStopsAsBuilt(QWidget* scope) {
  if (!scope) return;
  QList<QWidget*> stops;
  collect(scope, stops);
  orderTabStops(scope, stops);
}

void orderTabStops(QWidget* scope, const QList<QWidget*>& stops) {
  if (!scope || stops.isEmpty()) return;
  // The scope itself keeps its place in the chain from when it was made, before everything made inside it.
  QWidget* anchor = nullptr;
  for (QWidget* w = scope->previousInFocusChain(); w && w != scope; w = w->previousInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) && !scope->isAncestorOf(w) && w->window() == scope->window()) {
      anchor = w;
      break;
    }
  }
  chainTabStops(anchor && !anchor->isWindow() ? anchor : nullptr, stops);
}

void chainTabStops(QWidget* before, const QList<QWidget*>& stops) {
  if (stops.isEmpty()) return;
  if (before) QWidget::setTabOrder(before, stops.first());
  for (qsizetype i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops.at(i - 1), stops.at(i));
}

bool isTabStop(const QWidget* widget) {
  return widget && !widget->isWindow() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

QWidget* tabScopeOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (w->property(kScope).toBool()) return w;
    if (w->isWindow()) break;
  }
  return nullptr;
}

void markTabScope(QWidget* scope) { scope->setProperty(kScope, true); }

}  // namespace kv::ui
