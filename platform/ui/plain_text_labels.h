#pragma once

class QCoreApplication;

namespace kv::ui {

// From now on every label of the application that was left to guess its text format shows its text as plain
// text: names, file headers and other values that users or files supply never render as markup. A label that
// asks for rich text by name keeps it. Installing twice changes nothing.
void showLabelsAsPlainText(QCoreApplication* app);

}  // namespace kv::ui
