/*
 * Turns a country search into display rows, rebuilt from scratch on construction and on each new
 * query, and picks the date a picker opens on.
 */
#include "app/ui/parts/picker_models.h"

#include <algorithm>
#include <utility>

namespace kv {

CountryPickerModel::CountryPickerModel(std::optional<QString> currentCode, QString languageCode)
    : currentCode_(std::move(currentCode)), languageCode_(std::move(languageCode)) {
  rebuild();
}

void CountryPickerModel::setQuery(const QString& query) {
  query_ = query;
  rebuild();
}

void CountryPickerModel::rebuild() {
  rows_.clear();
  for (const CountryRecord* country : Countries::search(query_, languageCode_)) {
    CountryPickerRow row;
    row.country = country;
    row.objectName = QStringLiteral("country-") + country->code;
    row.title = country->nameIn(languageCode_);
    if (country->dialCode) row.subtitle = u'+' + *country->dialCode;
    // The codes must match exactly; with no current code, no row is selected.
    row.selected = currentCode_ && *currentCode_ == country->code;
    rows_.push_back(std::move(row));
  }
}

// An invalid date counts as none given, and 1850-05-01 becomes 1900-01-01.
QDate FieldDatePickerRange::initialDate(std::optional<QDate> given, QDate today) {
  const QDate start = given && given->isValid() ? *given : today;
  return std::clamp(start, firstDate(), lastDate());
}

}  // namespace kv
