/*
 * Gathers the catalogue keys that field labels, presets, template categories, groups, item symbols
 * and default tags refer to, then resolves them against the English texts through one lookup
 * object. A second test pins the miss behaviour, which the first relies on to notice a missing
 * text.
 */
#include "app/models/catalogue_lookup.h"

#include "app/l10n/app_localizations.h"
#include "app/models/category_presets.h"
#include "app/models/item_icon.h"
#include "app/models/vault_tags.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Every key the models look up by name must reach a catalogue text; a key that falls through would show as
// the bare key on screen.
TEST(CatalogueLookupTest, EveryKeyTheModelsUseHasAText) {
  const CatalogueLookup english = catalogueLookupOf(englishAppLocalizations());
  QStringList keys = knownFieldLabelKeys();
  for (const CategoryPreset& preset : CategoryPresets::all()) keys.append(preset.titleKey);
  // These names are listed by hand, so a category added to the templates is covered only once it
  // is added here.
  for (const char* category : {"social", "ecommerce", "finance", "productivity", "development", "gaming",
                               "entertainment", "travel", "education", "network", "other"}) {
    keys.append(titleKeyForTemplateCategory(QString::fromLatin1(category)));
  }
  for (const char* group : {"group_basic", "group_finance", "group_network", "templatesTitle"}) {
    keys.append(QString::fromLatin1(group));
  }
  for (const ItemSymbol& symbol : itemSymbols()) keys.append(symbol.labelKey());
  for (const DefaultTag& tag : VaultTags::defaults()) keys.append(tag.catalogueKey);
  keys << QStringLiteral("allItems") << QStringLiteral("tagsLabel");
  for (const QString& key : keys) {
    SCOPED_TRACE(key.toStdString());
    const QString text = english(key);
    EXPECT_FALSE(text.isEmpty());
    // A missed lookup returns the key, which is not empty, so this inequality is what catches it.
    EXPECT_NE(text, key);
  }
  // The loop would accept a wrong but non-empty text; these two lines tie keys to their exact
  // texts.
  EXPECT_EQ(english(u"templatesTitle"), englishAppLocalizations().templatesTitle());
  EXPECT_EQ(english(u"work"), QStringLiteral("Work"));
}

TEST(CatalogueLookupTest, UnknownKeyComesBackAsItself) {
  const CatalogueLookup english = catalogueLookupOf(englishAppLocalizations());
  EXPECT_EQ(english(u"noSuchKey"), QStringLiteral("noSuchKey"));
  EXPECT_EQ(english(u"field_noSuchField"), QStringLiteral("field_noSuchField"));
}

}  // namespace
}  // namespace kv
