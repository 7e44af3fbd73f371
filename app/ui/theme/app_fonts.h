#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// Registers the font files of the program's assets ("assets/fonts" next to the program, or `folder`) with Qt:
// "Onest", "JetBrains Mono" and the Material icon font. A missing or unreadable file is skipped quietly: the
// styles then fall back to the next family the system has. Returns the families that were registered.
QStringList loadAppFonts(const QString& folder = QString());

// The assets folder next to the program.
QString appAssetsFolder();

}  // namespace kv
