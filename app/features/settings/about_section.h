#pragma once

// The about section (version, licences, legal pages, trademark notice) and the open-source licences page,
// which lists the licence files installed with the program in its assets folder.

#include "app/features/settings/settings_rows.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kv {

struct LicenseEntry {
  QStringList packages;
  QStringList paragraphs;
};

// Paragraphs split at blank lines (the usual licence text).
QStringList standardLicenseParagraphs(const QString& text);
// One paragraph per non-empty line, each trimmed (the logo attribution).
QStringList lineLicenseParagraphs(const QString& text);

// The entries read from an assets folder, in the page's order: the brand logos and the two fonts, then the
// program's libraries. A file that cannot be read is left out.
std::vector<LicenseEntry> assetLicenseEntries(const QString& assetsFolder);

// The entries the licences page shows; empty until addAssetLicenses() first ran.
const std::vector<LicenseEntry>& registeredLicenses();
// Registers the entries of the program's assets folder, the first time only.
void addAssetLicenses();
// For tests: forgets the registered entries and reads `folder` from now on (empty: the program's own).
void resetLicenseRegistryForTesting(const QString& folder = {});

// Adds the entries (once) and pushes the licences page on the context's navigator.
void showOpenSourceLicenses(QWidget* context);

class AboutSection final : public QWidget {
  Q_OBJECT

 public:
  // Without the header on the wide layout, whose pane carries the title.
  explicit AboutSection(QWidget* parent, bool header = true);
};

}  // namespace kv
