#pragma once

// What a lock takes off the screen besides the page: every sheet, dialog and popup of the program's windows,
// and every page of their navigators above the first.

namespace kv {

void closeEverythingAboveFirstRoutes();

}  // namespace kv
