#pragma once

#include "app/models/password_template.h"

#include <QString>

#include <functional>
#include <optional>

namespace kv {

using TemplateLookup = std::function<std::optional<PasswordTemplate>(const QString& id)>;

// Whether items of a category are logins for autofill and import matching. A template that is not loaded counts
// as a login, so callers load the templates first.
bool isAutofillLoginCategory(const QString& categoryType, const TemplateLookup& templateById = {});

}  // namespace kv
