#pragma once

#include <QPointer>
#include <QString>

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

 private:
  QPointer<QWidget> _scope;
  QPointer<QWidget> _opener;
  QString _openerName;
};

}  // namespace kv::ui
