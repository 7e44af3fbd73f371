#pragma once

#include <QWidget>

class QVBoxLayout;

namespace kv {

// The width from which a window shows the desktop shell instead of the narrow layout.
inline constexpr int kDesktopShellMinWidth = 760;
inline bool useDesktopShell(int windowWidth) { return windowWidth >= kDesktopShellMinWidth; }

// Frames the content of a screen outside the shell as a centred, elevated card on wide windows; on narrow
// windows the content sits bare. Only the framed form carries the name "desk_center_card".
class DeskCenterCard final : public QWidget {
 public:
  DeskCenterCard(QWidget* child, int cardWidth, QWidget* parent = nullptr);

  bool framed() const { return _framed; }
  QWidget* child() const { return _child; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void update_();

  QWidget* _child;
  int _cardWidth;
  QVBoxLayout* _layout;
  bool _framed = false;
  QWidget* _watched = nullptr;
};

}  // namespace kv
