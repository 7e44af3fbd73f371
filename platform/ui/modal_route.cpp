#include "platform/ui/modal_route.h"

#include "platform/ui/accessibility.h"
#include "platform/ui/overlay_host.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kv::ui {

namespace {

QPainterPath roundedPath(const QRectF& r, double top, double bottom) {
  top = std::min({top, r.width() / 2, r.height() / 2});
  bottom = std::min({bottom, r.width() / 2, r.height() / 2});
  QPainterPath path;
  path.moveTo(r.left() + top, r.top());
  path.lineTo(r.right() - top, r.top());
  path.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
  path.lineTo(r.right(), r.bottom() - bottom);
  path.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
  path.lineTo(r.left() + bottom, r.bottom());
  path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
  path.lineTo(r.left(), r.top() + top);
  path.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
  path.closeSubpath();
  return path;
}

// The panel: a rounded box in the style's colours.
class ModalPanel final : public QWidget {
 public:
  ModalPanel(const ModalStyle& style, QWidget* parent) : QWidget(parent), _style(style) {
    setObjectName(QStringLiteral("kvModalPanel"));
    setAttribute(Qt::WA_StyledBackground, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double inset = _style.borderWidth / 2;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    p.setBrush(_style.background);
    if (_style.borderWidth > 0 && _style.borderColor.alpha() > 0) {
      p.setPen(QPen(_style.borderColor, _style.borderWidth));
    } else {
      p.setPen(Qt::NoPen);
    }
    p.drawPath(roundedPath(r, _style.topRadius, _style.bottomRadius));
  }

 private:
  ModalStyle _style;
};

class GrabHandle final : public QWidget {
 public:
  GrabHandle(const QColor& color, QWidget* parent) : QWidget(parent), _color(color) {
    setObjectName(QStringLiteral("kvSheetGrabHandle"));
    setFixedHeight(5 + 8 + 8);  // the 36 × 5 handle with 8 above and below
    setCursor(Qt::SizeVerCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    p.drawRoundedRect(QRectF((width() - 36) / 2.0, 8, 36, 5), 2.5, 2.5);
  }

 private:
  QColor _color;
};

}  // namespace

// --- ModalRoute

ModalRoute::ModalRoute(QWidget* content, const ModalStyle& style, bool barrierDismissible)
    : QWidget(nullptr),
      _style(style),
      _panel(new ModalPanel(style, this)),
      _content(content),
      _result(std::make_shared<RouteResult>()),
      _barrierDismissible(barrierDismissible) {
  setObjectName(QStringLiteral("kvModalRoute"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_NoMousePropagation);
  setProperty("kvModalRoute", true);
}

ModalRoute::~ModalRoute() {
  // The content's widgets give their focus up while they are destroyed, after this object has stopped being a
  // route: the watch must not hear that.
  QObject::disconnect(_focusWatch);
  _result->complete();
}

ModalRoute* ModalRoute::of(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    if (w->property("kvModalRoute").toBool()) return static_cast<ModalRoute*>(const_cast<QWidget*>(w));
  }
  return nullptr;
}

bool ModalRoute::closeRouteOf(const QWidget* context, const QVariant& result) {
  ModalRoute* route = of(context);
  if (route == nullptr) return false;
  route->close(result);
  return true;
}

namespace {

// Gives the focus back to the control that opened a route. A page that rebuilds itself after the answer hides
// or replaces that control, and Qt would hand the focus to whatever comes next in the chain: for a moment after
// the close, the focus follows the control to its replacement, found by its name.
class FocusReturn final : public QObject {
 public:
  FocusReturn(QWidget* root, QWidget* control) : QObject(root), _root(root), _name(control->objectName()) {
    _control = control;
    control->installEventFilter(this);
    connect(control, &QObject::destroyed, this, [this] { later(); });
    QTimer::singleShot(kWatchMs, this, [this] { deleteLater(); });
    // Hidden while the panel was open (its page went or was drawn anew): only a shown namesake takes the keyboard.
    if (!control->isVisible()) later();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _control && event->type() == QEvent::Hide) later();
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr int kWatchMs = 1000;

  // A replacement is shown a turn or two of the event loop after it is made.
  static constexpr int kTries = 8;

  void later(int tries = kTries) {
    QTimer::singleShot(0, this, [this, tries] {
      if (!settle() && tries > 1) later(tries - 1);
    });
  }
  bool settle() {
    if (!_root) return true;
    if (_control && _control->isVisible()) {
      if (!_control->hasFocus()) _control->setFocus(Qt::OtherFocusReason);
      return true;
    }
    if (_name.isEmpty()) return true;
    for (QWidget* w : _root->findChildren<QWidget*>(_name)) {
      if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus) continue;
      _control = w;
      w->installEventFilter(this);
      w->setFocus(Qt::OtherFocusReason);
      return true;
    }
    return false;
  }

  QPointer<QWidget> _root;
  QPointer<QWidget> _control;
  QString _name;
};

}  // namespace

namespace {

// What a screen reader calls a modal panel: the content's own name, else its first line of text (the title).
QString titleOf(const QWidget* content) {
  if (content == nullptr) return {};
  if (!content->accessibleName().isEmpty()) return content->accessibleName();
  if (!content->windowTitle().isEmpty()) return content->windowTitle();
  for (const QLabel* label : content->findChildren<QLabel*>()) {
    if (!label->isHidden() && !label->text().trimmed().isEmpty() && !onlyIconGlyphs(label->text())) {
      return label->text();
    }
  }
  return {};
}

}  // namespace

void ModalRoute::show(QWidget* context) {
  _previousFocus = context->window()->focusWidget();
  // A dialog to a screen reader, named by its title, and said to have opened.
  setAccessibleRole(this, QAccessible::Dialog);
  setAccessibleName(titleOf(_content));
  OverlayHost::of(context).insert(this);
  if (QAccessible::isActive()) {
    QAccessibleEvent opened(this, QAccessible::DialogStart);
    QAccessible::updateAccessibility(&opened);
  }
  layoutPanel();
  setFocus(Qt::OtherFocusReason);
  // The keyboard starts on a control, never on the content's frame: its default button, else its first control
  // that is not a text field (a field takes the focus at once only where its content gives it), unless the content
  // takes the focus itself.
  if (_content && _content->focusPolicy() == Qt::NoFocus && !_content->focusProxy()) {
    const QList<QWidget*> controls = _focusable();
    QWidget* start = nullptr;
    for (QWidget* control : controls) {
      if (auto* button = qobject_cast<QPushButton*>(control); button && button->isDefault()) start = button;
    }
    for (QWidget* control : controls) {
      if (start) break;
      if (!control->testAttribute(Qt::WA_InputMethodEnabled)) start = control;
    }
    if (!start && !controls.isEmpty()) start = controls.first();
    if (start) start->setFocus(Qt::OtherFocusReason);
  } else if (_content) {
    _content->setFocus(Qt::OtherFocusReason);
  }
  // Also when the focus comes back with the window's activation: the window hands it to the control that had
  // it last, which a page below may have claimed meanwhile.
  _focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { _keepFocus(now); });
}

bool ModalRoute::_onTop() const {
  if (!isVisible() || _closing) return false;
  const QList<QWidget*> entries = OverlayHost::of(const_cast<ModalRoute*>(this)).entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if ((*it)->isVisible() && (*it)->property("kvModalRoute").toBool()) return *it == this;
  }
  return false;
}

void ModalRoute::_keepFocus(QWidget* now) {
  if (now == nullptr || now->window() != window()) return;
  if (now == this || isAncestorOf(now)) {
    _lastFocus = now;
    return;
  }
  if (!_onTop()) return;
  if (_lastFocus && _lastFocus->isVisible() && isAncestorOf(_lastFocus)) {
    _lastFocus->setFocus(Qt::OtherFocusReason);
    return;
  }
  const QList<QWidget*> controls = _focusable();
  if (controls.isEmpty()) {
    setFocus(Qt::OtherFocusReason);
  } else {
    controls.first()->setFocus(Qt::OtherFocusReason);
  }
}

QList<QWidget*> ModalRoute::_focusable() const {
  QList<QWidget*> controls;
  // In the window's focus order, which runs through every widget of the window once.
  for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
        !w->focusProxy()) {
      controls.append(w);
    }
  }
  return controls;
}

bool ModalRoute::focusNextPrevChild(bool next) {
  const QList<QWidget*> controls = _focusable();
  if (controls.isEmpty()) {
    setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  QWidget* focus = QApplication::focusWidget();
  // A control that passes its focus on counts as the one it passes it to.
  qsizetype at = -1;
  for (qsizetype i = 0; i < controls.size() && focus; ++i) {
    if (controls[i] == focus || controls[i]->isAncestorOf(focus)) at = i;
  }
  const qsizetype count = controls.size();
  const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
  controls[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void ModalRoute::close(const QVariant& result) {
  if (_closing) return;
  _closing = true;
  const QPointer<ModalRoute> self(this);
  QWidget* root = OverlayHost::of(this).root();
  if (_previousFocus && root != nullptr && root->isAncestorOf(_previousFocus)) {
    if (_previousFocus->isVisible()) _previousFocus->setFocus(Qt::OtherFocusReason);
    new FocusReturn(root, _previousFocus);
  }
  OverlayHost::of(this).remove(this);
  emit closed(result);
  // The result goes last: a waiter resumed by it may tear down the page below.
  const std::shared_ptr<RouteResult> keep = _result;
  keep->complete(result);
}

void ModalRoute::dismissFromOutside() {
  if (_barrierDismissible) close();
}

void ModalRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), _style.barrier);
}

void ModalRoute::mousePressEvent(QMouseEvent* event) {
  if (!_panel->geometry().contains(event->position().toPoint())) dismissFromOutside();
  event->accept();
}

void ModalRoute::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismissFromOutside();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ModalRoute::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPanel();
}

// --- SheetRoute

SheetRoute::SheetRoute(QWidget* content, const SheetOptions& options)
    : ModalRoute(content, options.style, options.isDismissible), _options(options) {
  setObjectName(QStringLiteral("kvSheetRoute"));
  auto* column = new QVBoxLayout(_panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (options.showGrabHandle) {
    _handle = new GrabHandle(options.style.handleColor, _panel);
    column->addWidget(_handle);
    _handle->installEventFilter(this);
  }
  if (content != nullptr) column->addWidget(content, 1);
  if (options.draggable) _extent = std::clamp(options.draggable->initial, options.draggable->min, options.draggable->max);
}

double SheetRoute::extent() const {
  if (_options.draggable) return _extent;
  return height() > 0 ? _panel->height() / static_cast<double>(height()) : 0;
}

void SheetRoute::setExtent(double fraction) {
  if (!_options.draggable) return;
  _extent = std::clamp(fraction, _options.draggable->min, _options.draggable->max);
  layoutPanel();
}

void SheetRoute::layoutPanel() {
  const double windowH = height();
  const double windowW = width();
  const double w = _options.maxWidth ? std::min(windowW, *_options.maxWidth) : windowW;
  double h;
  if (_options.draggable) {
    h = windowH * _extent;
  } else if (_options.heightFactor) {
    h = windowH * *_options.heightFactor;
  } else {
    int wanted = _panel->layout() ? _panel->layout()->sizeHint().height() : _panel->sizeHint().height();
    // Wrapped text at a narrow width needs more lines than the size hint counts.
    if (_panel->layout() && _panel->layout()->hasHeightForWidth()) {
      wanted = std::max(wanted, _panel->layout()->heightForWidth(qRound(w)));
    }
    h = std::min<double>(wanted, windowH * _options.maxHeightFactor);
  }
  h = std::min(std::max(h, _options.minHeight), windowH);
  _panel->setGeometry(qRound((windowW - w) / 2), qRound(windowH - h), qRound(w), qRound(h));
}

bool SheetRoute::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _handle && _options.enableDrag) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        _dragStartY = e->globalPosition().y();
        _dragStartExtent = extent();
        _dragStartHeight = _panel->height();
        return true;
      }
      case QEvent::MouseMove: {
        if (!_dragStartY) break;
        const double dy = static_cast<QMouseEvent*>(event)->globalPosition().y() - *_dragStartY;
        if (_options.draggable && height() > 0) {
          _extent = std::clamp(_dragStartExtent - dy / height(), 0.0, _options.draggable->max);
          const QRect g = _panel->geometry();
          const int h = qRound(height() * _extent);
          _panel->setGeometry(g.x(), height() - h, g.width(), h);
        } else {
          const QRect g = _panel->geometry();
          _panel->move(g.x(), height() - qRound(_dragStartHeight) + std::max(0, qRound(dy)));
        }
        return true;
      }
      case QEvent::MouseButtonRelease: {
        if (!_dragStartY) break;
        const double dy = static_cast<QMouseEvent*>(event)->globalPosition().y() - *_dragStartY;
        _dragStartY.reset();
        // Down by more than a quarter of the sheet (or below a draggable sheet's lower bound) closes it.
        const bool dismiss = _options.draggable ? _extent < _options.draggable->min - 0.05
                                                : dy > _dragStartHeight / 4;
        if (dismiss) {
          close();
        } else {
          if (_options.draggable) _extent = std::clamp(_extent, _options.draggable->min, _options.draggable->max);
          layoutPanel();
        }
        return true;
      }
      default:
        break;
    }
  }
  return ModalRoute::eventFilter(watched, event);
}

SheetRoute* SheetHost::showModalBottomSheet(QWidget* context, QWidget* content, const SheetOptions& options) {
  auto* route = new SheetRoute(content, options);
  route->show(context);
  return route;
}

QCoro::Task<QVariant> SheetHost::showForResult(QWidget* context, QWidget* content, const SheetOptions& options) {
  const std::shared_ptr<RouteResult> result = showModalBottomSheet(context, content, options)->result();
  co_return co_await result;
}

// --- DialogRoute

DialogRoute::DialogRoute(QWidget* content, const DialogOptions& options)
    : ModalRoute(content, options.style, options.barrierDismissible), _options(options) {
  setObjectName(QStringLiteral("kvDialogRoute"));
  auto* column = new QVBoxLayout(_panel);
  column->setContentsMargins(0, 0, 0, 0);
  if (content != nullptr) column->addWidget(content);
}

void DialogRoute::layoutPanel() {
  const double availW = std::max(0.0, width() - 2 * _options.insetH);
  const double availH = std::max(0.0, height() - 2 * _options.insetV);
  const QSize hint = _panel->layout() ? _panel->layout()->sizeHint() : _panel->sizeHint();
  const double w = std::min(availW, std::clamp<double>(hint.width(), _options.minWidth, _options.maxWidth));
  int h = hint.height();
  if (_panel->layout() && _panel->layout()->hasHeightForWidth()) h = _panel->layout()->heightForWidth(qRound(w));
  const double hh = std::min<double>(h, availH);
  _panel->setGeometry(qRound((width() - w) / 2), qRound((height() - hh) / 2), qRound(w), qRound(hh));
}

DialogRoute* DialogHost::showDialog(QWidget* context, QWidget* content, const DialogOptions& options) {
  auto* route = new DialogRoute(content, options);
  route->show(context);
  return route;
}

QCoro::Task<QVariant> DialogHost::showForResult(QWidget* context, QWidget* content, const DialogOptions& options) {
  const std::shared_ptr<RouteResult> result = showDialog(context, content, options)->result();
  co_return co_await result;
}

}  // namespace kv::ui
