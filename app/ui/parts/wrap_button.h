#pragma once

#include <QPushButton>
#include <QStringList>

namespace kv {

// A push button whose label wraps onto at most `maxLines` lines, centred, in the style's own colours and
// padding. It asks its layout for the height of its lines at the width it gets; a label longer than the
// lines allow ends in "…" and is marked (the property kvElided).
class KvWrapButton final : public QPushButton {
  Q_OBJECT

 public:
  explicit KvWrapButton(QWidget* parent = nullptr, int maxLines = 2);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // The lines the label takes at `width` (the whole button's width).
  QStringList linesAt(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The room of the label at a button width, as the style pads it.
  QSize labelRoom(int width) const;
  QStringList wrap(int width, bool* cut) const;
  void markCut(bool cut);
  int _maxLines;
};

}  // namespace kv
