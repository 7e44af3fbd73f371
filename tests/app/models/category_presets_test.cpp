/*
 * Checks how category presets are found by id: from the built-in table, from templates loaded into
 * the repository's static cache, or from a generic fallback when neither knows the id. The label
 * helpers are run against a fake catalogue that brackets its input, so a result shows whether the
 * catalogue was consulted. Because the template cache is shared by the whole process, tests that
 * depend on its content clear it first.
 */
#include "app/models/category_presets.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// A catalogue that answers every key with a marked copy of it.
QString fakeCatalogue(QStringView key) { return QStringLiteral("<") + key.toString() + QStringLiteral(">"); }

QStringList idsOf(const QList<CategoryPreset>& presets) {
  QStringList ids;
  for (const CategoryPreset& p : presets) ids.append(p.id);
  return ids;
}

QStringList keysOf(const CategoryPreset& preset) {
  QStringList keys;
  for (const CustomFieldTemplate& f : preset.fields) keys.append(f.key);
  return keys;
}

TEST(CategoryPresetsTest, BuiltInTableOrderAndGroups) {
  // Joining the ids compares content and order in a single string, so moving a preset within the
  // table fails here just as removing one does.
  EXPECT_EQ(idsOf(CategoryPresets::all()).join(u','),
            QStringLiteral("credential,creditCard,identity,secureNote,driverLicense,passport,vehicle,bankAccount,"
                           "cryptoWallet,investmentFund,emailAccount,database,server,webHosting,softwareLicense,"
                           "wifiPassword"));
  EXPECT_EQ(idsOf(CategoryPresets::byGroup(QStringLiteral("finance"))),
            QStringList({"bankAccount", "cryptoWallet", "investmentFund"}));
  // No built-in preset belongs to the "templates" group; it is the group reported by presets made
  // from loaded templates.
  EXPECT_TRUE(CategoryPresets::byGroup(QStringLiteral("templates")).isEmpty());
  for (const CategoryPreset& preset : CategoryPresets::all()) {
    SCOPED_TRACE(preset.id.toStdString());
    EXPECT_EQ(preset.titleKey, QStringLiteral("category_") + preset.id);
    EXPECT_EQ(CategoryPresets::byId(preset.id), preset);
    // Holds in both directions: a legacy preset has no field list, and a preset without fields
    // must be marked legacy.
    EXPECT_EQ(preset.fields.isEmpty(), CategoryPresets::isLegacy(preset.id));
    for (const CustomFieldTemplate& f : preset.fields) EXPECT_FALSE(f.isRequired);
  }
}

TEST(CategoryPresetsTest, FieldDefinitions) {
  const CategoryPreset bank = CategoryPresets::byId(QStringLiteral("bankAccount"));
  // The order matters for the index checks below: 2 is iban, 5 is accountPassword and 6 is url.
  EXPECT_EQ(keysOf(bank), QStringList({"bankName", "username", "iban", "accountNo", "branch", "accountPassword", "url"}));
  EXPECT_EQ(bank.fields[2].effectiveFormat(), FieldFormat::iban);
  EXPECT_EQ(bank.fields[5].effectiveFormat(), FieldFormat::password);
  EXPECT_EQ(bank.fields[6].effectiveFormat(), FieldFormat::url);
  EXPECT_EQ(bank.color, palette::kGreen);
  EXPECT_EQ(bank.icon, ItemGlyph::office);

  const CategoryPreset database = CategoryPresets::byId(QStringLiteral("database"));
  const CategoryPreset server = CategoryPresets::byId(QStringLiteral("server"));
  // Both presets store their first field under the same key and differ only in the label shown, so
  // values must be matched by key and not by label.
  EXPECT_EQ(database.fields[0].key, server.fields[0].key);
  EXPECT_EQ(database.fields[0].label, QStringLiteral("field_host"));
  EXPECT_EQ(server.fields[0].label, QStringLiteral("field_serverAddress"));
  EXPECT_EQ(server.fields[1].effectiveFormat(), FieldFormat::port);
  EXPECT_EQ(server.fields[4].fieldType, FieldType::obscuredMultiline);

  const CategoryPreset wifi = CategoryPresets::byId(QStringLiteral("wifiPassword"));
  EXPECT_EQ(keysOf(wifi), QStringList({"ssid", "password", "security"}));
  EXPECT_EQ(wifi.fields[2].effectiveFormat(), FieldFormat::wifiSecurity);
  EXPECT_EQ(CategoryPresets::byId(QStringLiteral("passport")).fields[2].effectiveFormat(), FieldFormat::country);
  EXPECT_EQ(CategoryPresets::byId(QStringLiteral("emailAccount")).fields[0].label, QStringLiteral("field_emailAddress"));
}

TEST(CategoryPresetsTest, FallbackForUnknownAndUnloadedTemplates) {
  // Without this, a template "x" left in the cache by another test would make "template_x" resolve
  // to a real preset.
  TemplateRepository::clearCachesForTest();
  // The ids cover a built-in name in the wrong case, a template that is not loaded, an empty id
  // and an unrelated word. Matching is case-sensitive, so "Credential" does not find "credential".
  for (const char* id : {"Credential", "template_x", "", "kestravin_tag"}) {
    SCOPED_TRACE(id);
    const CategoryPreset preset = CategoryPresets::byId(QString::fromLatin1(id));
    // The fallback keeps the requested id instead of substituting its own, so an item with an
    // unknown category does not lose it.
    EXPECT_EQ(preset.id, QString::fromLatin1(id));
    EXPECT_EQ(preset.titleKey, QStringLiteral("category_other"));
    EXPECT_EQ(preset.icon, ItemGlyph::padlockFilled);
    EXPECT_EQ(preset.color, palette::kGrey);
    EXPECT_EQ(preset.group, QStringLiteral("basic"));
    EXPECT_TRUE(preset.fields.isEmpty());
  }
}

TEST(CategoryPresetsTest, LoadedTemplateBecomesAPreset) {
  TemplateRepository::clearCachesForTest();
  // The loader ignores the requested path and returns the same JSON each time. Template x leaves
  // out its color and y names a category that does not exist, which exercises the defaults.
  TemplateRepository repository([](const QString&) -> std::optional<QByteArray> {
    return QByteArray(R"({"templates":[
      {"id":"x","categoryId":"gaming","name":"Game","icon":"steam.svg","fields":[
        {"labelKey":"field_username"},{"labelKey":"field_pin","type":"pin"},
        {"labelKey":"field_notes","type":"multiline","isSecure":true,"isRequired":true}]},
      {"id":"y","categoryId":"nowhere","name":"Other","icon":"y.svg","color":"#102030","fields":[]}],
      "categories":[]})");
  });
  repository.loadTemplates();
  // The static lookup sees what the repository instance loaded, because both go through the shared
  // cache. The preset id is the template id with "template_" in front.
  const CategoryPreset preset = CategoryPresets::byId(QStringLiteral("template_x"));
  EXPECT_EQ(preset.titleKey, QStringLiteral("category_gaming"));
  EXPECT_EQ(preset.icon, ItemGlyph::game);
  EXPECT_EQ(preset.color, palette::kOrange);
  EXPECT_EQ(preset.group, QStringLiteral("templates"));
  ASSERT_EQ(preset.fields.size(), 3);
  // The labelKey serves as both key and label, and a field without a type becomes plain text.
  EXPECT_EQ(preset.fields[0], (CustomFieldTemplate{"field_username", "field_username", FieldType::text, false,
                                                    FieldFormat::text}));
  EXPECT_EQ(preset.fields[1].fieldType, FieldType::obscured);
  // Type and isSecure combine: "multiline" with isSecure true gives obscuredMultiline, while "pin"
  // above is obscured without the flag.
  EXPECT_EQ(preset.fields[2].fieldType, FieldType::obscuredMultiline);
  EXPECT_TRUE(preset.fields[2].isRequired);

  const CategoryPreset other = CategoryPresets::byId(QStringLiteral("template_y"));
  // The unknown category "nowhere" falls back to the "other" title, yet the template's own color
  // is still used: "#102030" gains full alpha and becomes 0xFF102030.
  EXPECT_EQ(other.titleKey, QStringLiteral("category_other"));
  EXPECT_EQ(other.icon, ItemGlyph::folder);
  EXPECT_EQ(other.color, DualColor::solid(0xFF102030));

  // The repository takes the bare id "x", without the prefix that byId expects.
  const PasswordTemplate game = *TemplateRepository::getTemplateByIdSync(QStringLiteral("x"));
  // Converting with a catalogue differs from byId: the title is the template's name rather than a
  // category key, the icon is the outlined padlock, and labels are already translated. Field keys
  // stay untranslated, so they remain stable across languages.
  const CategoryPreset labelled = toCategoryPreset(game, fakeCatalogue);
  EXPECT_EQ(labelled.id, QStringLiteral("template_x"));
  EXPECT_EQ(labelled.titleKey, QStringLiteral("Game"));
  EXPECT_EQ(labelled.icon, ItemGlyph::padlockOutline);
  EXPECT_EQ(labelled.fields[0].label, QStringLiteral("<field_username>"));
  EXPECT_EQ(labelled.fields[1].key, QStringLiteral("field_pin"));
  // Empties the shared cache again so these templates do not reach tests that run later in the
  // process.
  TemplateRepository::clearCachesForTest();
}

TEST(CategoryPresetsTest, LabelLookups) {
  // An exact count, so adding or removing a field label key means updating this number as well.
  EXPECT_EQ(knownFieldLabelKeys().size(), 88);
  EXPECT_EQ(lookupFieldLabel(fakeCatalogue, QStringLiteral("field_totp_seed")), QStringLiteral("<field_totp_seed>"));
  // The missing brackets show that an unknown key is returned without asking the catalogue.
  EXPECT_EQ(lookupFieldLabel(fakeCatalogue, QStringLiteral("field_unknown")), QStringLiteral("field_unknown"));
  EXPECT_EQ(lookupCategoryPresetTitle(fakeCatalogue, QStringLiteral("category_wifiPassword")),
            QStringLiteral("<category_wifiPassword>"));
  EXPECT_EQ(lookupCategoryPresetTitle(fakeCatalogue, QStringLiteral("category_gaming")),
            QStringLiteral("<category_gaming>"));
  // A title that is no known key, such as a template's own name, passes through unchanged, so
  // callers can hand over either kind.
  EXPECT_EQ(lookupCategoryPresetTitle(fakeCatalogue, QStringLiteral("GitHub")), QStringLiteral("GitHub"));
  EXPECT_EQ(lookupCategoryLabel(fakeCatalogue, QStringLiteral("category_other")), QStringLiteral("<category_other>"));
  // This helper accepts a narrower set than the preset title lookup: "category_other" is
  // translated, but the key of the built-in server preset is returned as it came.
  EXPECT_EQ(lookupCategoryLabel(fakeCatalogue, QStringLiteral("category_server")), QStringLiteral("category_server"));
  EXPECT_EQ(lookupGroupLabel(fakeCatalogue, QStringLiteral("network")), QStringLiteral("<group_network>"));
  // The templates group does not follow the "group_" pattern: "network" maps to group_network, but
  // "templates" maps to templatesTitle.
  EXPECT_EQ(lookupGroupLabel(fakeCatalogue, QStringLiteral("templates")), QStringLiteral("<templatesTitle>"));
  EXPECT_EQ(lookupGroupLabel(fakeCatalogue, QStringLiteral("other")), QStringLiteral("other"));
}

}  // namespace
}  // namespace kv
