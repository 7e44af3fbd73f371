#pragma once

#include <QString>
#include <QtGlobal>

namespace kv::l10n {

// The plural forms a message can write, which are also the CLDR plural categories.
enum class PluralForm : quint8 { zero, one, two, few, many, other };

// A set of plural forms, one bit per form.
using PluralForms = quint8;
constexpr PluralForms pluralFormBit(PluralForm form) { return PluralForms(1u << unsigned(form)); }

// The CLDR cardinal category of count under the rules of the language localeName (ICU). A language without
// rules answers other.
PluralForm pluralCategory(const QString& localeName, qint64 count);

// Picks the form of a plural message. Exact counts first: 0 takes a zero form, 1 a one form, 2 a two form.
// Otherwise the category decides: zero → zero, else other; one → one, else other; two → two, else few, else
// other; few → few, else other; many → many, else other. A zero, one or two form in `exact` does not show the
// count, so it serves only its own number and is passed over for every other count of its category.
PluralForm choosePluralForm(PluralForm category, qint64 count, PluralForms available, PluralForms exact);

// The same, with the category of count in localeName.
PluralForm choosePluralForm(const QString& localeName, qint64 count, PluralForms available, PluralForms exact);

// A one form that writes the number 1 (in ASCII or in a script's own digits) instead of the count placeholder
// still stands for every count of its category: that digit shows the count ("1 आइटम" reads "0 आइटम" for 0 in
// Hindi, "в 1 записи" reads "в 21 записи" in Russian). Returns the digit's position, or -1 when the form writes
// no such number, or more than one.
qsizetype countDigitOfOneForm(QStringView form);

}  // namespace kv::l10n
