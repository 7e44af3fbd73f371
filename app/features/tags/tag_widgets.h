#pragma once

// The coloured dot that stands for a tag wherever tags are listed, and the selectable chip of the tag picker.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/ui/parts/contrast.h"

namespace kv {

// A filled circle in the tag's colour; given the surface behind it, a ring where the dot alone would not stand
// out from that surface.
class TagDot final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kRingWidth = 1.5;

  TagDot(Argb color, double diameter, std::optional<Argb> surface = std::nullopt, QWidget* parent = nullptr);

  // The ring's colour, or none when the dot reaches a contrast of 3 against the surface by itself.
  static std::optional<Argb> ringFor(const QWidget* context, Argb dot, Argb surface);
  static std::optional<Argb> ringFor(bool dark, Argb dot, Argb surface);

  Argb color() const { return _color; }
  double diameter() const { return _diameter; }
  // The ring drawn now (none without a surface).
  std::optional<Argb> ring() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Argb _color;
  double _diameter;
  std::optional<Argb> _surface;
};

// A stadium-shaped toggle: a check mark and a tinted fill when selected, a small dot otherwise. The owner
// decides what a tap changes and builds the chip again with the new state.
class TagChip final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr double kMaxLabelWidth = 220;

  TagChip(QString label, Argb color, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);

  Argb color() const { return _color; }
  bool selected() const { return _selected; }
  // The opaque fill in the theme in effect.
  Argb fill() const;
  // The colour of the check mark of a selected chip.
  Argb checkColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont labelFont() const;
  QString elidedLabel() const;

  QString _label;
  Argb _color;
  bool _selected;
};

}  // namespace kv
