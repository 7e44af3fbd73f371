#pragma once

#include <QFrame>

namespace kv {

// The box of a text field whose line edit sits beside icons and buttons: the field's fill and hairline border,
// and the focused border while anything inside has the focus. The line edit inside draws no frame of its own.
class KvFieldFrame final : public QFrame {
 public:
  explicit KvFieldFrame(QWidget* parent = nullptr);

  bool focusedWithin() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;
};

}  // namespace kv
