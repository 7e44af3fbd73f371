#pragma once

#include "platform/ui/route_result.h"

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kv::ui {

// The look of a modal panel; the application fills it from its theme.
struct ModalStyle {
  QColor background = QColor::fromRgba(0xFFF2F2F7);
  QColor barrier = QColor::fromRgba(0x73000000);  // the scrim over the page below
  QColor borderColor = Qt::transparent;
  double borderWidth = 0;
  double topRadius = 14;
  double bottomRadius = 0;
  QColor handleColor = QColor::fromRgba(0xFFC6C6C8);
};

// A modal route in the overlay of a window: a scrim over the page and a panel holding the content. A click on
// the scrim or Escape closes it with no result unless the route refuses that. While it is the window's top route
// it holds the keyboard: the focus stays among its controls. The route owns the content; it deletes itself
// after closing.
class ModalRoute : public QWidget {
  Q_OBJECT

 public:
  ~ModalRoute() override;

  // The route that holds context, or null.
  static ModalRoute* of(const QWidget* context);
  // Closes the route that holds context with result; false when there is none.
  static bool closeRouteOf(const QWidget* context, const QVariant& result = {});

  std::shared_ptr<RouteResult> result() const { return _result; }
  QWidget* content() const { return _content; }
  QWidget* panel() const { return _panel; }
  bool isBarrierDismissible() const { return _barrierDismissible; }

  // Completes the result and takes the route away. A second call does nothing.
  void close(const QVariant& result = {});
  // A click outside the panel or Escape: closes with null when allowed.
  void dismissFromOutside();

 signals:
  void closed(const QVariant& result);

 protected:
  ModalRoute(QWidget* content, const ModalStyle& style, bool barrierDismissible);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Tab and Shift Tab go round the route's own controls.
  bool focusNextPrevChild(bool next) override;
  virtual void layoutPanel() = 0;

  void show(QWidget* context);

  ModalStyle _style;
  QWidget* _panel;
  QPointer<QWidget> _content;

 private:
  std::shared_ptr<RouteResult> _result;
  bool _barrierDismissible;
  // Whether this is the route on top of its window, the one that holds the keyboard.
  bool _onTop() const;
  // The focus went elsewhere in the window while this route is on top: it comes back to the route.
  void _keepFocus(QWidget* now);
  QList<QWidget*> _focusable() const;

  bool _closing = false;
  QPointer<QWidget> _previousFocus;
  QPointer<QWidget> _lastFocus;
  QMetaObject::Connection _focusWatch;
};

// Sizes of a bottom sheet, as fractions of the window height where named so.
struct SheetOptions {
  ModalStyle style;
  bool showGrabHandle = false;       // 36 × 5, fully rounded, in the style's handle colour
  bool isDismissible = true;         // a click on the scrim closes it
  bool enableDrag = true;            // dragging the top edge down closes it
  std::optional<double> heightFactor;  // fixed height, e.g. 0.85
  double maxHeightFactor = 1.0;        // cap of a sheet that takes the height its content needs
  double minHeight = 0;
  std::optional<double> maxWidth;      // e.g. 650; the sheet is centred
  // A draggable sheet: opens at `initial` and can be dragged between `min` and `max` (fractions).
  struct Draggable {
    double initial = 0.85;
    double min = 0.5;
    double max = 0.95;
  };
  std::optional<Draggable> draggable;
};

class SheetRoute final : public ModalRoute {
  Q_OBJECT

 public:
  SheetRoute(QWidget* content, const SheetOptions& options);

  const SheetOptions& options() const { return _options; }
  // The current fraction of a draggable sheet (else its height over the window height).
  double extent() const;
  void setExtent(double fraction);
  QWidget* grabHandle() const { return _handle; }

 protected:
  void layoutPanel() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class SheetHost;
  SheetOptions _options;
  QWidget* _handle = nullptr;
  double _extent = 0;
  std::optional<double> _dragStartY;
  double _dragStartExtent = 0;
  double _dragStartHeight = 0;
};

// Modal bottom sheets: top corners rounded, bottom square, attached to the bottom edge of the window.
class SheetHost {
 public:
  static SheetRoute* showModalBottomSheet(QWidget* context, QWidget* content, const SheetOptions& options = {});
  // Waits for the sheet's result (null when dismissed).
  static QCoro::Task<QVariant> showForResult(QWidget* context, QWidget* content, const SheetOptions& options = {});
};

struct DialogOptions {
  ModalStyle style{QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0x73000000), Qt::transparent, 0, 14, 14};
  bool barrierDismissible = true;  // false: a click outside is refused
  double maxWidth = 420;
  double minWidth = 280;
  double insetH = 40;  // space kept to the window's sides
  double insetV = 24;
};

class DialogRoute final : public ModalRoute {
  Q_OBJECT

 public:
  DialogRoute(QWidget* content, const DialogOptions& options);

 protected:
  void layoutPanel() override;

 private:
  friend class DialogHost;
  DialogOptions _options;
};

class DialogHost {
 public:
  static DialogRoute* showDialog(QWidget* context, QWidget* content, const DialogOptions& options = {});
  static QCoro::Task<QVariant> showForResult(QWidget* context, QWidget* content, const DialogOptions& options = {});
};

}  // namespace kv::ui
