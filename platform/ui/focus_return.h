#pragma once

#include <QPointer>
#include <QString>

class QAbstractItemView;
class QWidget;

namespace kv::ui {

// Notes the control that holds the focus when a flow starts (the row or button that started it). When the flow
// ends (this object goes) and the keyboard is nowhere a user can see it (no control, a hidden one, or a widget that
// Tab never reaches, such as a page around the controls), the focus goes back to that control, or to the shown
// control of the same name inside `scope` that took its place when its part was drawn again.
class FocusReturn {
 public:
  explicit FocusReturn(QWidget* scope);
  ~FocusReturn();
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

  // Whether the focus is on a shown control that Tab reaches.
  static bool focusIsVisible();
  // Gives the keyboard back to that control now, wherever it is (a page that went left it on another control
  // of the window), when the control or its namesake shows.
  void giveBackNow() const;

 private:
  QPointer<QWidget> _scope;
  QPointer<QWidget> _opener;
  QString _openerName;
};

// A part drawn anew (`scope`, just made) in place of the part that held the focus: Qt has handed the focus to
// whatever came next in the window. Once the new part shows, its first control takes the focus, unless the part
// placed it itself meanwhile or another control of the window was chosen since.
void focusFirstStopOnceShown(QWidget* scope);

// A screen reader counts an item view's current row as focused whether or not the view holds the keyboard: while
// another control holds it, the view has no current row, and it gets its row back with the keyboard.
void keepCurrentRowWithFocus(QAbstractItemView* view);

}  // namespace kv::ui
