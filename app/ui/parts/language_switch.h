#pragma once

#include "app/l10n/localization_scope.h"

namespace kv {

// The program's switch of language: the scope takes `locale` and every open window passes the change down to each
// widget it holds, which re-translates where it stands. False when the catalogue stays the same.
bool switchAppLanguage(const AppLocale& locale);

}  // namespace kv
