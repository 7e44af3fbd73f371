#pragma once

// Showing a new child of a shown widget lays out at once every layout from its parent up to the outermost one
// that places it, and with them every text that wraps: a batch of new rows shown one by one pays that once per
// row. While a hold lives, the layouts above the widgets it holds lay nothing out; when it ends they are laid out
// once.

#include <QList>
#include <QPointer>

class QLayout;
class QWidget;

namespace kv::ui {

class LayoutPassHold {
 public:
  LayoutPassHold() = default;
  explicit LayoutPassHold(QWidget* inner, QWidget* outermost = nullptr) { hold(inner, outermost); }
  ~LayoutPassHold();
  LayoutPassHold(const LayoutPassHold&) = delete;
  LayoutPassHold& operator=(const LayoutPassHold&) = delete;

  // Also the layouts of `inner` and above it, up to `outermost`'s (none: as far as they go).
  void hold(QWidget* inner, QWidget* outermost = nullptr);

 private:
  QList<QPointer<QLayout>> held_;  // from the inside out, per hold
};

}  // namespace kv::ui
