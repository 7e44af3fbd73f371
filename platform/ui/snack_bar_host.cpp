/*
 * Builds a fresh bar widget for each request, sets it at the bottom centre of the root and takes
 * it down through close(), which the button, the timer, the hide calls and a replacing show() all
 * share. _current names the bar that is up; the button and timer callbacks compare their own bar
 * with it, so a late one cannot close a newer bar. The host also remembers which control had the
 * keyboard, and its event filter keeps the bar placed and on top.
 */
#include "platform/ui/snack_bar_host.h"

#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/ui/announce.h"
#include "platform/ui/tab_order.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

namespace kv::ui {

namespace {

constexpr const char* kHostName = "kvSnackBarHost";

class SnackBar final : public QWidget {
 public:
  SnackBar(const SnackBarStyle& style, QWidget* parent) : QWidget(parent), _style(style) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_style.background);
    p.drawRoundedRect(QRectF(rect()), _style.radius, _style.radius);
  }

 private:
  // A copy, so a later setStyle() on the host changes the next bar, not the one already up.
  SnackBarStyle _style;
};

// The #AARRGGBB form keeps the alpha in the style sheet: the default action colour becomes
// "#ff409cff".
QString colorCss(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

SnackBarHost::SnackBarHost(QWidget* root, TimerFactory& timers) : QObject(root), _root(root), _timers(timers) {
  setObjectName(QString::fromLatin1(kHostName));
  if (root != nullptr) root->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, &SnackBarHost::_onFocusChanged);
}

SnackBarHost::~SnackBarHost() { _timer.reset(); }

SnackBarHost& SnackBarHost::of(QWidget* context) {
  QWidget* window = context->window();
  if (auto* host = window->findChild<SnackBarHost*>(QString::fromLatin1(kHostName), Qt::FindDirectChildrenOnly)) {
    return *host;
  }
  // The window becomes the host's parent, so the next call finds it by name and it goes away with
  // the window.
  return *new SnackBarHost(window, rootScope().read(timerFactoryProvider));
}

QWidget* SnackBarHost::show(SnackBarRequest request) {
  if (_root == nullptr) return nullptr;
  // Closing first means closed() for the old key is emitted before shown() for the new one, and
  // the focus is handed back before it is read below.
  if (_current) close(SnackBarClosedReason::replaced);

  auto* bar = new SnackBar(_style, _root);
  bar->setObjectName(request.objectName.isEmpty() ? QStringLiteral("kvSnackBar") : request.objectName);
  auto* row = new QHBoxLayout(bar);
  // The button brings 10 px of side padding of its own, so the row needs a smaller right margin
  // beside it.
  row->setContentsMargins(16, 14, request.action ? 8 : 16, 14);
  row->setSpacing(12);
  if (request.content != nullptr) {
    request.content->setParent(bar);
    row->addWidget(request.content, 1);
  } else {
    auto* text = new QLabel(request.message, bar);
    text->setObjectName(QStringLiteral("kvSnackBarText"));
    text->setWordWrap(true);
    text->setFont(_style.font);
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss(_style.foreground)));
    row->addWidget(text, 1);
  }
  if (request.action) {
    auto* button = new QPushButton(request.action->label, bar);
    button->setObjectName(QStringLiteral("kvSnackBarAction"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(_style.actionFont);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                         " padding: 6px 10px; min-height: 0; min-width: 0; }"
                                         " QPushButton:hover { background: #1fffffff; border-radius: 8px; }"
                                         // Holding the keyboard it shows a ring in its own colour, at its size.
                                         " QPushButton:focus { border: 2px solid %1; border-radius: 8px;"
                                         " padding: 4px 8px; }")
                              .arg(colorCss(_style.actionColor)));
    std::function<void()> onPressed = request.action->onPressed;
    connect(button, &QPushButton::clicked, this, [this, bar, onPressed] {
      // A closed bar lives on until its deferred deletion, so a click may still arrive from one
      // that is no longer current.
      if (_current != bar) return;
      // Closes before running the action, so a snack bar that the action shows is not taken down
      // by this same click.
      close(SnackBarClosedReason::action);
      if (onPressed) onPressed();
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
  }

  _current = bar;
  // A first guess at where the keyboard returns to; _onFocusChanged() updates it when the focus
  // later enters the bar.
  _focusFrom = QApplication::focusWidget();
  _currentKey = request.key;
  _currentMessage = request.message;
  // Needs _current set and the row filled, since it measures the bar's layout.
  place();
  bar->show();
  bar->raise();
  if (request.durationMs > 0) {
    _timer = _timers.startSingleShot(request.durationMs, [this, bar] {
      if (_current == bar) close(SnackBarClosedReason::timeout);
    });
  }
  // A message given along with own content is still announced, though the bar does not display it.
  if (!request.message.isEmpty()) announce(_root, request.message);
  emit shown(request.key);
  return bar;
}

void SnackBarHost::hideCurrent() {
  if (_current) close(SnackBarClosedReason::hide);
}

void SnackBarHost::removeCurrent() {
  if (_current) close(SnackBarClosedReason::remove);
}

// Copies the bar and key, then clears the state before emitting closed(), so a slot sees no bar
// showing and may call show() at once.
void SnackBarHost::close(SnackBarClosedReason reason) {
  QWidget* bar = _current;
  const QString key = _currentKey;
  _current = nullptr;
  _currentKey.clear();
  _timer.reset();
  if (_root != nullptr) withdrawAnnouncement(_root, _currentMessage);
  _currentMessage.clear();
  // Its button held the keyboard: it goes back where it came from, not on along the window's chain (to its
  // corner, or to a part that shows nothing).
  QWidget* focus = QApplication::focusWidget();
  // Must run before the bar is hidden, because hiding the focused widget's parent makes Qt move
  // the focus on by itself.
  if (bar != nullptr && focus != nullptr && bar->isAncestorOf(focus)) {
    QWidget* back = _focusFrom;
    // The remembered control may have been deleted, hidden, disabled or moved to another window
    // meanwhile; the focus is then left to Qt.
    if (back && back->window() == bar->window() && back->isVisible() && back->isEnabled() && isTabStop(back)) {
      back->setFocus(Qt::OtherFocusReason);
    }
  }
  _focusFrom = nullptr;
  if (bar != nullptr) {
    bar->hide();
    // Deferred, because this can run inside the clicked() signal of the bar's own button.
    bar->deleteLater();
  }
  emit closed(key, reason);
}

void SnackBarHost::place() {
  if (!_current || !_root) return;
  const int margin = qRound(_style.margin);
  // With the default style a root 1000 wide gives min(968, 560) = 560 and x = 220; one 400 wide
  // gives 368 and x = 16. A root narrower than both margins would go negative, hence the clamp to
  // 0 below.
  const int width = std::min(_root->width() - 2 * margin, qRound(_style.maxWidth));
  const int w = std::max(0, width);
  QLayout* layout = _current->layout();
  // Wrapped text grows taller as the bar narrows, so the height is asked for at the chosen width.
  const int h = layout && layout->hasHeightForWidth() ? layout->heightForWidth(w) : _current->sizeHint().height();
  _current->setGeometry((_root->width() - w) / 2, _root->height() - margin - h, w, h);
}

void SnackBarHost::_onFocusChanged(QWidget* old, QWidget* now) {
  // Only a move into the bar from outside it: Tab between its own controls keeps where the keyboard came from.
  if (_current && now && _current->isAncestorOf(now) && old && !_current->isAncestorOf(old)) _focusFrom = old;
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _root && _current) {
    if (event->type() == QEvent::Resize) place();
    // A new child is stacked on top of its siblings, so the bar is lifted above it again.
    if (event->type() == QEvent::ChildAdded) _current->raise();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kv::ui
