#include "app/features/auth/lock_closing.h"

#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace kv {

void closeModalRoutesOf(QWidget* window) {
  if (window == nullptr) return;
  // Newest first, as a user would close them; a waiter resumed by a close may open the next one, so this goes
  // on until none is left (a closed route only goes away later, hence the visibility test).
  for (int pass = 0; pass < 8; ++pass) {
    QList<QPointer<ui::ModalRoute>> routes;
    for (ui::ModalRoute* route : window->findChildren<ui::ModalRoute*>()) {
      if (!route->isHidden()) routes.prepend(route);
    }
    if (routes.isEmpty()) return;
    for (const QPointer<ui::ModalRoute>& route : routes) {
      if (route) route->close();
    }
  }
}

void closeEverythingAboveFirstRoutes() {
  // Menus and other popups first: they take the input while they are open.
  for (int guard = 0; guard < 32; ++guard) {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) break;
    popup->close();
  }
  QList<QPointer<QWidget>> windows;
  for (QWidget* top : QApplication::topLevelWidgets()) windows.append(top);
  for (const QPointer<QWidget>& window : windows) {
    if (!window) continue;
    // Sheets and dialogs live in the window's overlay, not in the page, so replacing the page leaves them.
    closeModalRoutesOf(window);
    QList<QPointer<ui::Navigator>> navigators;
    for (ui::Navigator* navigator : window->findChildren<ui::Navigator*>()) navigators.append(navigator);
    for (const QPointer<ui::Navigator>& navigator : navigators) {
      if (navigator) navigator->popToFirst();
    }
  }
}

}  // namespace kv
