#pragma once

#include <QComboBox>

namespace kv {

// A drop-down that sits in a scrolling page: a closed box changes only when the user opens it or gives it the
// keyboard. The wheel over it scrolls the page, and passing over it does not take the keyboard: a turn of the
// wheel over a page of such boxes must never rewrite what they hold unseen.
class KvChoiceBox : public QComboBox {
  Q_OBJECT

 public:
  explicit KvChoiceBox(QWidget* parent = nullptr);

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

}  // namespace kv
