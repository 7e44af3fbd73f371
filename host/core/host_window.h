#pragma once

#include <QByteArray>
#include <QRect>
#include <QMainWindow>
#include <QString>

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

  QWidget* rootSlot() const { return _rootSlot; }

  // A placement handed over by a restart; used only when some screen shows it, else the default stays.
  bool applyRestorePlacement(const QRect& placement);

  // A second start's "QZAC": shows, restores and activates the window; true once it is shown.
  bool showMainWindow();

  // A second start's "QZPS": the link's bytes and a terminating zero. A valid link becomes the pending link and
  // is announced; an invalid one is logged and refused.
  bool receiveLinkPayload(const QByteArray& payload);

  // The link of this start or the last one handed over, empty when there is none.
  QString pendingLink() const { return _pendingLink; }
  void setPendingLink(const QString& link) { _pendingLink = link; }

 signals:
  void deepLinkReceived(const QString& link);

 private:
  QWidget* _rootSlot = nullptr;
  QString _pendingLink;
};

}  // namespace kv::host
