#pragma once

#include "app/models/field_format/countries.h"

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

namespace kv {

// One row of the country picker.
struct CountryPickerRow {
  const CountryRecord* country = nullptr;
  QString objectName;               // "country-" + ISO code
  QString title;                    // the name in the interface language
  std::optional<QString> subtitle;  // "+" + the dial code, when the country has one
  bool selected = false;
};

// The searchable list of the country picker: every change of the query filters it again.
class CountryPickerModel {
 public:
  CountryPickerModel(std::optional<QString> currentCode, QString languageCode);

  void setQuery(const QString& query);
  const QString& query() const { return query_; }
  const std::vector<CountryPickerRow>& rows() const { return rows_; }
  // True when the query finds nothing: the no-match text shows instead of the list.
  bool noMatch() const { return rows_.empty(); }

 private:
  void rebuild();

  std::optional<QString> currentCode_;
  QString languageCode_;
  QString query_;
  std::vector<CountryPickerRow> rows_;
};

// The range and start of the date picker of date fields.
struct FieldDatePickerRange {
  static QDate firstDate() { return QDate(1900, 1, 1); }
  static QDate lastDate() { return QDate(2199, 12, 31); }
  // The given date (else today), moved into the range.
  static QDate initialDate(std::optional<QDate> given, QDate today);
};

}  // namespace kv
