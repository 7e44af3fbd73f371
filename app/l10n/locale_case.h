#pragma once

#include <QString>

namespace kv {

// The text in capitals by the case rules of the language: Turkish and Azerbaijani write the capital of i as İ,
// Greek drops its accents, German ß becomes SS. QString::toUpper knows no language and writes "DIL" for "Dil".
QString upperCaseFor(const QString& text, const QString& localeName);

// What joins the members of a list in the language's own script: the Arabic comma in Arabic and Urdu, the
// ideographic comma in Japanese and Chinese, a comma and a space elsewhere.
QString listSeparatorFor(const QString& localeName);

}  // namespace kv
