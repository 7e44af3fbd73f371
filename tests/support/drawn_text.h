#pragma once

// The runs of text a painter draws, each with where it stands and its direction as laid out: what a painted row
// or cap shows, read without its pixels.

#include <QFont>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextItem>

#include <algorithm>
#include <optional>

namespace kv::test {

class DrawnTextRecorder final : public QPaintDevice {
 public:
  struct Run {
    QString text;
    bool rightToLeft;
    QPointF at;  // the start of its baseline
    QFont font;  // the painter's, whose fallbacks draw the letters it lacks
    std::optional<QRectF> clip;  // the box the painter kept it to
  };
  QList<Run> runs;

  explicit DrawnTextRecorder(int width = 400, int height = 80) : width_(width), height_(height) {}
  QPaintEngine* paintEngine() const override { return &engine_; }

  // Every run's text, joined in the order drawn.
  QString text() const {
    QString all;
    for (const Run& run : runs) all += run.text;
    return all;
  }

  // The runs of one line as the eye meets them, left to right: each run's letters in the order they stand on the
  // screen (a right-to-left run's reversed), without the invisible isolates. ".Shop, Inc" where a title's full
  // stop was drawn at its left.
  QString leftToRight() const {
    QList<Run> placed = runs;
    std::stable_sort(placed.begin(), placed.end(), [](const Run& a, const Run& b) { return a.at.x() < b.at.x(); });
    QString all;
    for (const Run& run : placed) {
      QString part = run.text;
      if (run.rightToLeft) std::reverse(part.begin(), part.end());
      for (QChar c : part) {
        if (c.unicode() < 0x2066 || c.unicode() > 0x2069) all += c;
      }
    }
    return all;
  }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return width_;
      case PdmHeight:
        return height_;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDepth:
        return 32;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        return 100;
    }
  }

 private:
  class Engine final : public QPaintEngine {
   public:
    explicit Engine(DrawnTextRecorder& owner) : QPaintEngine(AllFeatures), owner_(owner) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    // The base engine's two polygon forms call each other: one of them must end the call.
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
      QPainter* p = painter();
      std::optional<QRectF> clip;
      if (p != nullptr && p->hasClipping()) clip = p->clipBoundingRect();
      owner_.runs.append({item.text(), item.renderFlags().testFlag(QTextItem::RightToLeft), at,
                          p != nullptr ? p->font() : QFont(), clip});
    }
    Type type() const override { return User; }

   private:
    DrawnTextRecorder& owner_;
  };
  int width_;
  int height_;
  mutable Engine engine_{*this};
};

}  // namespace kv::test
