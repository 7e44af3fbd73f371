#pragma once

// What a lock takes off the screen besides the page: every sheet, dialog and popup of the program's windows,
// and every page of their navigators above the first.

class QWidget;

namespace kv {

void closeEverythingAboveFirstRoutes();
// Every sheet and dialog of `window`, newest first.
void closeModalRoutesOf(QWidget* window);

}  // namespace kv
