#pragma once

#include "app/ui/parts/glyphs.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QToolButton;

namespace kv {

enum class KvNoticeTone { info, caution, danger };

struct KvNoticeCardContent {
  KvNoticeTone tone = KvNoticeTone::info;
  std::optional<QString> title;
  QString message;
  QList<QWidget*> actions;  // taken over by the card
  std::function<void()> onDismiss;
  std::optional<QString> dismissTooltip;
  bool liveRegion = false;
  std::optional<KvGlyph> icon;
};

// The in-page notice: a tinted, bordered card with a tone glyph, an optional title, the message, optional
// actions and an optional dismiss button.
class KvNoticeCard final : public QWidget {
  Q_OBJECT

 public:
  explicit KvNoticeCard(KvNoticeCardContent options, QWidget* parent = nullptr);

  // The tone colour of the theme in effect.
  QColor toneColor() const;
  QLabel* titleLabel() const { return _title; }
  QLabel* messageLabel() const { return _message; }
  QToolButton* dismissButton() const { return _dismiss; }
  QWidget* actionRun() const { return _actions; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void restyle();
  // The glyph's column and the dismiss button's side at the start and the end of the reading direction.
  void placeForDirection();
  QRectF glyphRect() const;

  KvNoticeCardContent _options;
  QBoxLayout* _outer = nullptr;
  QBoxLayout* _row = nullptr;
  QBoxLayout* _indented = nullptr;
  QLabel* _title = nullptr;
  QLabel* _message = nullptr;
  QToolButton* _dismiss = nullptr;
  QWidget* _actions = nullptr;
};

// Stands in for a secret that is not shown: a neutral rounded bar the size of a line of secret text, which
// screen readers announce as hidden.
class KvRedactBand final : public QWidget {
  Q_OBJECT

 public:
  KvRedactBand(double textSize, double bandWidth, QWidget* parent = nullptr);

  double barHeight() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double _textSize;
  double _bandWidth;
};

}  // namespace kv
