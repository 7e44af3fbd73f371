#pragma once

#include <QByteArray>
#include <QRect>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>

namespace kv::host {

// The program's main window; the application library puts its root widget into `rootSlot()`.
class HostWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kDefaultLeft = 40;
  static constexpr int kDefaultTop = 40;
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 760;
  static constexpr int kMinimumWidth = 760;
  static constexpr int kMinimumHeight = 560;

  explicit HostWindow(QWidget* parent = nullptr);

  // The first placement in a screen's work area: the default rectangle where it fits with room for the window
  // manager's frame, otherwise shrunk (never below the minimum) and moved so the whole window stays on screen.
  static QRect defaultPlacement(const QRect& workArea);

  QWidget* rootSlot() const { return _rootSlot; }

  // A placement handed over by a restart; used only when some screen shows it, else the default stays.
  bool applyRestorePlacement(const QRect& placement);

  // Shows or restores the window, raises and activates it; true once it is shown.
  bool showAndActivate();

  // Asked on every close; true keeps the window open (hidden to the tray, or a quit being prepared).
  void setCloseFilter(std::function<bool()> keepOpen) { _closeFilter = std::move(keepOpen); }

  // A second start's "QZPS": the link's bytes and a terminating zero. A valid link becomes the pending link and
  // is announced; an invalid one is logged and refused.
  bool receiveLinkPayload(const QByteArray& payload);

  // The link of this start or the last one handed over, empty when there is none.
  QString pendingLink() const { return _pendingLink; }
  void setPendingLink(const QString& link) { _pendingLink = link; }

 signals:
  void deepLinkReceived(const QString& link);
  // The window was shown (the follow-up runs at a later turn of the event loop).
  void shown();
  // Position, size, state or visibility changed.
  void placementChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _watchFirstInput(QWidget* focus);

  QWidget* _rootSlot = nullptr;
  // The start's first keyboard focus inside the window, until its first paint is logged.
  QPointer<QWidget> _firstInput;
  QMetaObject::Connection _firstInputWatch;
  bool _firstInputDrawn = false;
  QString _pendingLink;
  std::function<bool()> _closeFilter;
};

}  // namespace kv::host
