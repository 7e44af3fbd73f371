#pragma once

// QString::toLower looks every character up in Qt's case tables. Titles, names,
// addresses and notes are mostly ASCII, where lowering is one range check per
// unit; building the search index of a large vault lowers megabytes of such
// text.

#include <QString>

namespace kv {

// The same text as QString::toLower gives. An ASCII text is lowered here, in
// place when `text` is its only owner; any other text goes to Qt whole.
QString lowerCased(QString text);

}  // namespace kv
