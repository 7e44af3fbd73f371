#pragma once

#include <QFrame>
#include <QPointer>

namespace kv {

// The box of a text field whose line edit sits beside icons and buttons: the field's fill and hairline border,
// and the focused border while anything inside has the focus. The line edit inside draws no frame of its own.
class KvFieldFrame final : public QFrame {
 public:
  explicit KvFieldFrame(QWidget* parent = nullptr);

  bool focusedWithin() const;
  // A click anywhere in the box, on its icons and margins too, gives `field` the keyboard.
  void setField(QWidget* field);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  QPointer<QWidget> _field;
};

}  // namespace kv
