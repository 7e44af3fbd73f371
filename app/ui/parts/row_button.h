#pragma once

#include <QPushButton>

namespace kv {

// A row drawn as one button around labels of its own layout: it asks for the room that layout needs, at least
// `minimumHeight`, so a longer text or a larger font grows the row rather than cutting its labels. (A plain
// push button sizes itself by its own text and the style sheet's minimum, and squeezes what it holds.)
class KvRowButton final : public QPushButton {
  Q_OBJECT

 public:
  explicit KvRowButton(int minimumHeight, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 private:
  int _floor;
};

}  // namespace kv
