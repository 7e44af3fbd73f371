/*
 * Decides whether an item category counts as a login for autofill, using fixed lists first and
 * then the fields of the item's template.
 */
#include "app/services/autofill_login_category.h"

#include <QStringList>

namespace kv {

bool isAutofillLoginCategory(const QString& categoryType, const TemplateLookup& templateById) {
  static const QStringList kLoginCategories = {"credential", "emailAccount", "bankAccount", "investmentFund",
                                               "database",   "server",       "webHosting"};
  static const QStringList kNeverLogin = {"wifi_network", "identity_generic", "credit_card_generic",
                                          "whatsapp",     "signal",           "viber"};
  const QString category = categoryType.trimmed();
  if (category.isEmpty() || kLoginCategories.contains(categoryType)) return true;
  if (!categoryType.startsWith(u"template_")) return false;
  // Drops the 9 characters of "template_", so "template_wifi_network" becomes "wifi_network" and
  // is refused without a lookup.
  const QString id = categoryType.mid(9);
  if (id.isEmpty() || kNeverLogin.contains(id)) return false;
  const auto found = templateById ? templateById(id) : TemplateRepository::getTemplateByIdSync(id);
  // An unknown template counts as a login.
  if (!found) return true;
  // Tested before the fields, so a password field cannot qualify a network template.
  if (found->categoryId == u"network") return false;
  for (const TemplateField& field : found->fields) {
    if (field.labelKey == u"field_password") return true;
  }
  return false;
}

}  // namespace kv
