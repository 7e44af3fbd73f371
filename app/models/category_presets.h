#pragma once

#include "app/models/catalogue_lookup.h"
#include "app/models/custom_field.h"
#include "app/models/item_glyph.h"
#include "app/models/password_template.h"

#include <QList>
#include <QString>

namespace kv {

// One category an item can have: a built-in preset or a template turned into one.
struct CategoryPreset {
  QString id;
  QString titleKey;  // a catalogue key; for toCategoryPreset the template's own name
  ItemGlyph icon = ItemGlyph::padlockFilled;
  DualColor color;
  QString group;  // "basic", "finance", "network" or "templates"
  QList<CustomFieldTemplate> fields;

  bool operator==(const CategoryPreset&) const = default;
};

class CategoryPresets {
 public:
  // The 16 built-in presets in their fixed order.
  static const QList<CategoryPreset>& all();

  // A built-in preset, a loaded template's preset for "template_<id>", else the fallback preset.
  static CategoryPreset byId(const QString& id);
  static QList<CategoryPreset> byGroup(const QString& group);
  static bool isLegacy(const QString& categoryType);
  static CategoryPreset fallback(const QString& id);
};

DualColor colorForTemplateCategory(const QString& categoryId);
ItemGlyph iconForTemplateCategory(const QString& categoryId);
QString titleKeyForTemplateCategory(const QString& categoryId);

// The template's brand colour when it is loaded and has one, else its category's colour.
DualColor brandColorForTemplate(const QString& templateId, const QString& categoryId);

QString categoryPresetId(const PasswordTemplate& t);

CategoryPreset toCategoryPreset(const PasswordTemplate& t, const CatalogueLookup& catalogue);
CustomFieldTemplate toCustomFieldTemplate(const TemplateField& field, const CatalogueLookup& catalogue);

// Catalogue texts of the known keys; any other text comes back unchanged.
QString lookupFieldLabel(const CatalogueLookup& catalogue, const QString& key);
QString lookupCategoryPresetTitle(const CatalogueLookup& catalogue, const QString& key);
QString lookupCategoryLabel(const CatalogueLookup& catalogue, const QString& nameKey);
QString lookupGroupLabel(const CatalogueLookup& catalogue, const QString& group);

// The 88 field keys with a catalogue label.
const QStringList& knownFieldLabelKeys();

}  // namespace kv
