#pragma once

#include <QList>

class QWidget;

namespace kv::ui {

// Puts the Tab stops inside `scope` in the order of its widget tree (the order its rows were built in, which is
// the order they are read in), right after the last stop before the scope. Qt appends a widget made later to the
// end of the window's Tab chain; a part that builds its controls again calls this on the scope they belong to.
void orderTabStopsAsBuilt(QWidget* scope);
// The same for stops given in their order, all inside `scope`.
void orderTabStops(QWidget* scope, const QList<QWidget*>& stops);

// Chains `stops` one after another under Tab, the first right after `before` (which may take no Tab itself), so
// Tab from `before` reaches the first and Shift Tab from the first goes to what came before `before`. Without
// `before` the stops are only chained to one another.
void chainTabStops(QWidget* before, const QList<QWidget*>& stops);
// Chains the Tab stops inside `scope` as `lead`, then every other stop inside it in the order of its widget tree,
// then `trail`: a row whose buttons were built before its value still reads name, value, buttons.
void orderTabStopsAround(QWidget* scope, const QList<QWidget*>& lead, const QList<QWidget*>& trail);
// Whether Tab stops at `widget` itself: it takes the focus by Tab and hands it to no proxy.
bool isTabStop(const QWidget* widget);

// The nearest ancestor of `widget` (or the widget itself) marked as a scope with markTabScope; null when none is.
QWidget* tabScopeOf(QWidget* widget);
void markTabScope(QWidget* scope);

}  // namespace kv::ui
