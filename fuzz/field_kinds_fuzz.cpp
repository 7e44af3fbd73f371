// Every field kind's formatter, validator and typing formatter, fed arbitrary values as they arrive from
// imports, sync files and pastes. The first byte picks the interface language. Any crash is a finding; an
// unchanged stored value never blocks a save, and the typing formatter keeps its caret inside the text.
#include "app/models/field_format/field_formatter.h"
#include "app/models/field_format/field_input_formatter.h"
#include "app/models/field_format.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const QString languages[] = {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ar"),
                                      QStringLiteral("tr"), QStringLiteral("ja"), QStringLiteral("xx")};
  const QString& language = languages[data[0] % std::size(languages)];
  const QString value = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  const QDateTime now(QDate(2025, 6, 15), QTime(12, 0), Qt::UTC);
  (void)kv::FieldFormatter::formatPhoneTyping(value);
  (void)kv::FieldFormatter::normalizeUrl(value);
  (void)kv::FieldFormatter::isPlausibleUrl(value);
  (void)kv::FieldFormatter::isPlausibleEmail(value);
  for (int k = 0; k < kv::kFieldFormatCount; ++k) {
    const auto kind = static_cast<kv::FieldFormat>(k);
    const QString stored = kv::FieldFormatter::toStorage(kind, value, language);
    (void)kv::FieldFormatter::display(kind, value, language);
    (void)kv::FieldFormatter::display(kind, stored, language);
    (void)kv::FieldFormatter::formatTyping(kind, value, language);
    (void)kv::FieldFormatter::normalizePaste(kind, value, language);
    if (!kv::FieldFormatter::validate(kind, value, false, language, now).canSave()) std::abort();
    (void)kv::FieldFormatter::validate(kind, value, true, language, now).toString();
    const kv::FieldInputFormatter typing(kind, language);
    const int caret = static_cast<int>(value.size());
    const kv::TextEditValue edited = typing.formatEdit(kv::TextEditValue::collapsed(QString(), 0),
                                                       kv::TextEditValue::collapsed(value, caret));
    if (edited.selectionIsValid() &&
        (edited.selectionBase > edited.text.size() || edited.selectionExtent > edited.text.size())) {
      std::abort();
    }
  }
  return 0;
}
