#pragma once

#include "app/models/field_format/field_validation.h"
#include "app/l10n/app_localizations.h"

namespace kv {

// The field-format texts of a catalogue, reached by key, for FieldFormatL10n. A key it does not know gives a
// null text.
CatalogueMessageLookup fieldFormatMessages(const AppLocalizations& catalogue);

// The catalogue of the screens, else English (for parts shown before the app root sets a language).
const AppLocalizations& catalogueOrEnglish(const QWidget* context);

// A header or label text in capitals by the case rules of the screens' language.
QString screenUpperCase(const QString& text, const QWidget* context);

}  // namespace kv
