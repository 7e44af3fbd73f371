#pragma once

#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

namespace kv::onboarding {

// The screen's background: near-black, an accent glow high in the middle and seven faint stars.
void paintStarfield(QPainter& painter, const QSizeF& size);

// The outline chips of the cipher scene for their labels, in its 240-wide design box from y = 0: rows of
// chips 6 apart, each row centred, so a long label moves on to the next row instead of running off the box.
std::vector<QRectF> cipherChipRects(const QStringList& labels);

// The scene of one page (0 orbit, 1 cipher, 2 sync, 3 autofill, any other platform), drawn from its time
// alone in a 240 × 240 design box scaled to the side min(width, height, 300) and centred. The orbit scene's
// tiles and core are child widgets, so they carry their identity keys.
class OnboardingSceneWidget final : public QWidget {
  Q_OBJECT

 public:
  explicit OnboardingSceneWidget(int index, QWidget* parent = nullptr);

  int index() const { return _index; }
  // Seconds since the page came into view, or none for the still frame.
  void setTime(std::optional<double> time);
  std::optional<double> time() const { return _time; }
  // The side of the square the scene is drawn in.
  double side() const;
  QSize sizeHint() const override { return {240, 240}; }
  QSize minimumSizeHint() const override { return {100, 100}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeChildren();
  void paintCipher(QPainter& p) const;
  void paintSync(QPainter& p) const;
  void paintAutofill(QPainter& p) const;
  void paintOrbitFrame(QPainter& p, const QList<double>& rings) const;
  void paintPlatform(QPainter& p) const;

  int _index;
  std::optional<double> _time;
  QList<QWidget*> _tiles;
  QWidget* _core = nullptr;
};

}  // namespace kv::onboarding
