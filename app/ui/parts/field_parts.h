#pragma once

#include "app/models/field_format/countries.h"
#include "app/models/field_format/field_validation.h"
#include "app/ui/parts/picker_models.h"

#include <QDate>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QVariantAnimation;

namespace kv {

// The one problem of a formatted field's value under the field, as an error or a warning; no height without
// an issue. Screen readers hear kind + ": " + message as a live region.
class FieldIssueLine final : public QWidget {
  Q_OBJECT

 public:
  explicit FieldIssueLine(QWidget* parent = nullptr);

  void setIssue(std::optional<FieldIssue> issue);
  const std::optional<FieldIssue>& issue() const { return _issue; }
  // "Error: …" or "Warning: …"; empty without an issue.
  QString semanticLabel() const;
  QLabel* messageLabel() const { return _message; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void restyle();
  int targetHeight() const;

  std::optional<FieldIssue> _issue;
  QLabel* _message;
  QVariantAnimation* _animation;
  double _shownHeight = 0;
};

// Answers size queries with fixed values (height `height`, width 0) so that content which cannot answer them
// can sit in a flexible slot; the child fills the box.
class MinIntrinsicHeight final : public QWidget {
  Q_OBJECT

 public:
  MinIntrinsicHeight(double height, QWidget* child, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return false; }
  double fixedHeight() const { return _height; }

 private:
  double _height;
};

// The content of the country picker sheet.
class CountryPickerSheet final : public QWidget {
  Q_OBJECT

 public:
  CountryPickerSheet(const CountryRecord* current, QString languageCode, QWidget* parent = nullptr);

  QLineEdit* searchField() const { return _search; }
  QListWidget* list() const { return _list; }
  QLabel* noMatchLabel() const { return _noMatch; }
  const CountryPickerModel& model() const { return _model; }

 signals:
  void picked(const kv::CountryRecord* country);
  void closeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildList();

  CountryPickerModel _model;
  QString _languageCode;
  QLineEdit* _search;
  QListWidget* _list;
  QLabel* _noMatch;
};

// Opens the country picker as a bottom sheet of 85 % of the window; the picked country, or null when closed
// without a pick.
QCoro::Task<const CountryRecord*> showCountryPickerSheet(QWidget* context, const CountryRecord* current);

// Opens the calendar date picker within 1900-01-01 … 2199-12-31; the picked date, or none when cancelled.
QCoro::Task<std::optional<QDate>> showFieldDatePicker(QWidget* context, std::optional<QDate> initial);

}  // namespace kv
