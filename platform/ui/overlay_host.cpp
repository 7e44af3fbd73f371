/*
 * Tracks overlay widgets in a list and holds them at the root's full size, above its other
 * children. of() finds the host among the window's direct children or makes one there, insert()
 * and remove() edit the list, and the event filter on the root keeps size and stacking right as
 * the window changes.
 */
#include "platform/ui/overlay_host.h"

#include <QEvent>
#include <QWidget>

namespace kv::ui {

namespace {
constexpr const char* kHostName = "kvOverlayHost";
}

OverlayHost::OverlayHost(QWidget* root) : QObject(root), _root(root) {
  setObjectName(QString::fromLatin1(kHostName));
  if (root != nullptr) root->installEventFilter(this);
}

OverlayHost::~OverlayHost() = default;

OverlayHost& OverlayHost::of(QWidget* context) {
  QWidget* window = context->window();
  if (auto* host = window->findChild<OverlayHost*>(QString::fromLatin1(kHostName), Qt::FindDirectChildrenOnly)) {
    return *host;
  }
  return *new OverlayHost(window);
}

void OverlayHost::insert(QWidget* entry) {
  if (entry == nullptr || _root == nullptr) return;
  // An entry inserted again moves to the end of the list, which is the top of the stack.
  _entries.removeAll(entry);
  _entries.append(entry);
  if (entry->parentWidget() != _root) entry->setParent(_root);
  entry->setGeometry(_root->rect());
  // setParent() hides a widget, so a reparented entry needs showing again.
  entry->show();
  entry->raise();
}

void OverlayHost::remove(QWidget* entry) {
  if (entry == nullptr || !_entries.contains(entry)) return;
  _entries.removeAll(entry);
  entry->hide();
  entry->deleteLater();
}

QList<QWidget*> OverlayHost::entries() const {
  QList<QWidget*> list;
  for (const QPointer<QWidget>& e : _entries) {
    if (e) list.append(e.data());
  }
  return list;
}

void OverlayHost::layoutEntries() {
  // An entry deleted elsewhere reads as null here; dropping those first lets the loop dereference
  // without a check.
  _entries.removeAll(nullptr);
  for (const QPointer<QWidget>& e : _entries) e->setGeometry(_root->rect());
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _root) {
    if (event->type() == QEvent::Resize) layoutEntries();
    // Content added later must not cover the overlay.
    if (event->type() == QEvent::ChildAdded) {
      // Raising in list order leaves the last entry on top, so the entries keep their order among
      // themselves.
      for (const QPointer<QWidget>& e : _entries) {
        if (e) e->raise();
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kv::ui
