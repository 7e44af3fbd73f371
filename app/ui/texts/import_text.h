#pragma once

// The one place where import values become words: sources, format errors, field labels, positions in a file,
// skipped rows, contents an export does not carry, review groups, actions, problems and the vault items a review
// row points to. Stateless; every function takes the catalogue of the current language.

#include <QString>
#include <QStringList>

#include <optional>

#include "app/services/import/generic_csv_source.h"
#include "app/services/import/import_records.h"
#include "app/services/import/import_review.h"
#include "app/services/import/import_service.h"
#include "app/services/plain_export_service.h"

namespace kv {

class AppLocalizations;

class ImportText {
 public:
  static QString sourceName(const AppLocalizations& t, ImportSourceId id);
  static QString sourceDetail(const AppLocalizations& t, ImportSourceId id);
  // None for Apple Passwords, whose instructions are per device.
  static std::optional<QString> sourceSteps(const AppLocalizations& t, ImportSourceId id);
  static QString pickerTitle(const AppLocalizations& t, const ImportSource& source);
  static QString pickerTitleFor(const AppLocalizations& t, const QStringList& extensions);
  static QString formatError(const AppLocalizations& t, const ImportFormatException& e, bool named = true);
  static QString deleteExportReminder(const AppLocalizations& t, ImportSourceId id);
  static ImportFieldLabels fieldLabels(const AppLocalizations& t);
  static QString csvFieldName(const AppLocalizations& t, std::optional<ImportCsvField> field);
  static QString position(const AppLocalizations& t, int number, ImportRowUnit unit,
                          const std::optional<QString>& part);
  static QString skippedRow(const AppLocalizations& t, const ImportSkippedRow& row);
  static QString notCarried(const AppLocalizations& t, ImportNotCarried what);
  static QString reviewGroup(const AppLocalizations& t, ImportReviewGroup group);
  static QString reviewAction(const AppLocalizations& t, ImportReviewGroup group, ImportRowAction action);
  static std::optional<QString> reviewProblem(const AppLocalizations& t, const ImportSelectionCheck& check);
  static std::optional<QString> reviewInVault(const AppLocalizations& t, const ImportRowView& row);
  static QStringList reviewRelatedSites(const AppLocalizations& t, const ImportRowView& row);
  static QString kindLabel(const AppLocalizations& t, ImportItemKind kind);
  // "Imported login": the title of an imported login that has none.
  static QString untitledName(const AppLocalizations& t);
};

// The labels of the plain CSV export in the catalogue's language.
PlainExportLabels plainExportLabels(const AppLocalizations& t);

}  // namespace kv
