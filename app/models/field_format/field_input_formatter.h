#pragma once

#include "app/models/field_format.h"

#include <QChar>
#include <QString>
#include <QStringView>

#include <functional>
#include <utility>

namespace kv {

// The state of a text input around one edit: its text, its selection and the range an input method is
// composing. Offsets are UTF-16 positions; -1 means "none".
struct TextEditValue {
  QString text;
  int selectionBase = -1;
  int selectionExtent = -1;
  int composingStart = -1;
  int composingEnd = -1;

  bool selectionIsValid() const { return selectionBase >= 0 && selectionExtent >= 0; }
  bool isComposing() const {
    return composingStart >= 0 && composingEnd >= 0 && composingStart != composingEnd;
  }
  // The text with a collapsed selection at `caret` and no composing range.
  static TextEditValue collapsed(QString text, int caret) { return {std::move(text), caret, caret, -1, -1}; }

  friend bool operator==(const TextEditValue&, const TextEditValue&) = default;
};

// Reformats a typed field while the user edits it, keeping the caret behind the same digit or letter.
// Holds no state between edits; the input widget calls formatEdit for every change.
class FieldInputFormatter {
 public:
  FieldInputFormatter(FieldFormat format, QString languageCode = QStringLiteral("en"))
      : format(format), languageCode(std::move(languageCode)) {}

  FieldFormat format;
  QString languageCode;

  // The value to show after an edit from `oldValue` to `newValue`.
  TextEditValue formatEdit(const TextEditValue& oldValue, const TextEditValue& newValue) const;

  // Kinds that get no formatter: text, multiline, password, number, email, url, wifiSecurity, country.
  static bool isPassThrough(FieldFormat kind);

  // The offset in `formatted` just after as many significant characters as precede `caret` in `source`.
  static int mapCursor(QStringView source, int caret, QStringView formatted,
                       const std::function<bool(QChar)>& isSignificant);

  // The characters the caret is anchored to for this field's kind.
  bool _isSignificant(QChar c) const;
};

}  // namespace kv
