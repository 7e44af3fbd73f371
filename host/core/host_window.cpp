#include "host/core/host_window.h"

#include "host/core/host_log.h"
#include "host/platform/command_line.h"
#include "host/platform/program_icon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kv::host {

HostWindow::HostWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Kestravin"));
  setWindowIcon(ProgramIcon());
  setObjectName(QStringLiteral("kestravinHostWindow"));
  // Never larger than the screen's work area, or the window could not fit at all.
  QSize minimum(kMinimumWidth, kMinimumHeight);
  QRect placement(kDefaultLeft, kDefaultTop, kDefaultWidth, kDefaultHeight);
  if (const QScreen* screen = QGuiApplication::screenAt(QPoint(kDefaultLeft, kDefaultTop))) {
    minimum = minimum.boundedTo(screen->availableGeometry().size());
    placement = defaultPlacement(screen->availableGeometry());
  }
  setMinimumSize(minimum);
  setGeometry(placement);
  _rootSlot = new QWidget(this);
  _rootSlot->setObjectName(QStringLiteral("kestravinRootSlot"));
  auto* layout = new QVBoxLayout(_rootSlot);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(_rootSlot);
  // A start-up figure: the first screen is ready for typing when a control of it that holds the keyboard focus
  // is drawn (the unlock screen's password field).
  _firstInputWatch = connect(qApp, &QApplication::focusChanged, this,
                             [this](QWidget*, QWidget* now) { _watchFirstInput(now); });
}

// A window that is not active (no window manager yet, a start in the background) reports no focus change: the
// control given the focus is also looked for before each paint of the window, so its first paint is still seen.
bool HostWindow::event(QEvent* event) {
  if (event->type() == QEvent::UpdateRequest && !_firstInputDrawn && !_firstInput) _watchFirstInput(focusWidget());
  return QMainWindow::event(event);
}

void HostWindow::paintEvent(QPaintEvent* event) {
  if (!_firstInputDrawn && !_firstInput) _watchFirstInput(focusWidget());
  QMainWindow::paintEvent(event);
}

void HostWindow::_watchFirstInput(QWidget* focus) {
  if (_firstInputDrawn) return;
  if (_firstInput) _firstInput->removeEventFilter(this);
  _firstInput = focus && _rootSlot->isAncestorOf(focus) ? focus : nullptr;
  if (_firstInput) _firstInput->installEventFilter(this);
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && _firstInput && watched == _firstInput) {
    _firstInput->removeEventFilter(this);
    _firstInput = nullptr;
    _firstInputDrawn = true;
    disconnect(_firstInputWatch);
    HostLog("start: first input drawn");
  }
  return QMainWindow::eventFilter(watched, event);
}

namespace {

// One axis of the first placement. The default origin's distance doubles as the room left for the frame on the
// far side.
std::pair<int, int> fitSpan(int start, int length, int minimum, int areaStart, int areaLength) {
  const int margin = start;
  if (start >= areaStart && start + length + margin <= areaStart + areaLength) return {start, length};
  const int fitted = std::min(std::clamp(areaLength - 2 * margin, minimum, length), areaLength);
  return {areaStart + std::min(margin, (areaLength - fitted) / 2), fitted};
}

}  // namespace

QRect HostWindow::defaultPlacement(const QRect& workArea) {
  const auto [left, width] = fitSpan(kDefaultLeft, kDefaultWidth, kMinimumWidth, workArea.left(), workArea.width());
  const auto [top, height] =
      fitSpan(kDefaultTop, kDefaultHeight, kMinimumHeight, workArea.top(), workArea.height());
  return {left, top, width, height};
}

bool HostWindow::applyRestorePlacement(const QRect& placement) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->geometry().intersects(placement)) {
      setGeometry(placement);
      return true;
    }
  }
  return false;
}

bool HostWindow::showAndActivate() {
  if (isMinimized()) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
  }
  show();
  raise();
  activateWindow();
  return isVisible();
}

void HostWindow::closeEvent(QCloseEvent* event) {
  if (_closeFilter && _closeFilter()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void HostWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  emit shown();
  emit placementChanged();
}

void HostWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  emit placementChanged();
}

void HostWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  emit placementChanged();
}

void HostWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  emit placementChanged();
}

void HostWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) emit placementChanged();
}

bool HostWindow::receiveLinkPayload(const QByteArray& payload) {
  if (!IsAcceptableHandoffPayload(payload)) {
    HostLog("deep link: WM_COPYDATA payload rejected (%lu bytes)", static_cast<unsigned long>(payload.size()));
    return false;
  }
  _pendingLink = QString::fromUtf8(payload.left(payload.size() - 1));
  HostLog("deep link: hand-off link accepted (%zu bytes)", static_cast<std::size_t>(payload.size() - 1));
  emit deepLinkReceived(_pendingLink);
  return true;
}

}  // namespace kv::host
