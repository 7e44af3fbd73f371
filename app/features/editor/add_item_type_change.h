#pragma once

// A change of an item's type that keeps its values: each filled field moves into the field of the new type
// that means the same thing and can hold it; every other one becomes a custom field, hidden when it was secret.
// Both editors change the type through these two calls, so a plan shown to the user is exactly what applying
// it does.

#include <QString>
#include <QStringList>

#include "app/features/editor/add_item_form.h"

namespace kv {

class AppLocalizations;

struct AddItemTypeChangePlan {
  QString categoryType;
  // Labels of the values that find a field of the new type, and of those kept as custom fields.
  QStringList carried;
  QStringList toCustom;
};

AddItemTypeChangePlan planAddItemTypeChange(AddItemForm& form, const AppLocalizations& catalogue,
                                            const QString& newCategoryType);

// `AddItemForm::changeCategory` with the values put back as planned; hands back the former models as it does.
// Notifies no change: the caller does once its widgets may be rebuilt.
AddItemForm::Controllers applyAddItemTypeChange(AddItemForm& form, const AppLocalizations& catalogue,
                                                const QString& newCategoryType);

}  // namespace kv
