#include "app/services/autofill_login_category.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

std::optional<PasswordTemplate> lookup(const QString& id) {
  PasswordTemplate t;
  t.id = id;
  if (id == "router") {
    t.categoryId = "network";
    t.fields = {{"field_password"}};
    return t;
  }
  if (id == "bank_app") {
    t.categoryId = "finance";
    t.fields = {{"field_username"}, {"field_password"}};
    return t;
  }
  if (id == "membership") {
    t.categoryId = "other";
    t.fields = {{"field_number"}};
    return t;
  }
  return std::nullopt;
}

TEST(AutofillLoginCategoryTest, Categories) {
  struct Case {
    const char* category;
    bool login;
  };
  const Case cases[] = {{"", true},
                        {"  ", true},
                        {"credential", true},
                        {"webHosting", true},
                        {"creditCard", false},
                        {"identity", false},
                        {"template_", false},
                        {"template_wifi_network", false},
                        {"template_unknown_id", true},
                        {"template_router", false},
                        {"template_bank_app", true},
                        {"template_membership", false}};
  for (const Case& c : cases) EXPECT_EQ(isAutofillLoginCategory(c.category, lookup), c.login) << c.category;
}

}  // namespace
}  // namespace kv
