#pragma once

#include "app/models/field_format.h"
#include "app/models/item_glyph.h"
#include "platform/json/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace kv {

// One field of a template. labelKey is both the payload key and the catalogue key of the label.
struct TemplateField {
  QString labelKey;
  QString type = QStringLiteral("text");
  bool isSecure = false;
  bool isRequired = false;

  // Throws FormatException when "labelKey" is missing.
  static TemplateField fromJson(const Json& map);
  Json toJson() const;
  FieldFormat format() const { return fieldFormatFromTypeName(QStringView(type)); }

  bool operator==(const TemplateField&) const = default;
};

// A ready-made item type for a well-known service.
struct PasswordTemplate {
  QString id;
  QString categoryId;
  QString name;
  QString icon;  // file name of the service's logo
  std::optional<QString> color;
  QStringList urls;
  QList<TemplateField> fields;
  bool supportsPasskey = false;

  // Throws FormatException when a required key is missing.
  static PasswordTemplate fromJson(const Json& map);
  Json toJson() const;

  // 32-bit ARGB from "#RRGGBB" or "AARRGGBB"; none when absent, empty or not hexadecimal.
  std::optional<std::uint32_t> brandColor() const;
  bool supportsTotp() const;

  bool operator==(const PasswordTemplate&) const = default;
};

struct TemplateCategory {
  QString id;
  QString nameKey;
  QString icon;  // "Icons." followed by a name

  static TemplateCategory fromJson(const Json& map);
  Json toJson() const;
  std::optional<ItemGlyph> iconData() const;

  bool operator==(const TemplateCategory&) const = default;
};

// Loads the template data file once per process. Every instance shares the two caches; a failed load leaves
// them empty so the next call tries again.
class TemplateRepository {
 public:
  // Answers the bytes of an asset (by path under the asset folder), or none when it cannot be read.
  using AssetReader = std::function<std::optional<QByteArray>(const QString& assetPath)>;

  static inline const QString kAssetPath = QStringLiteral("assets/data/default_templates.json");

  // Reads the installed asset files.
  TemplateRepository();
  explicit TemplateRepository(AssetReader reader);

  // Reads assets from files under a folder; the default folder is the one installed next to the program.
  static AssetReader fileReader(const QString& rootDir = QString());

  // Throw on an unreadable asset, invalid JSON or a template without a required key.
  QList<PasswordTemplate> loadTemplates();
  QList<TemplateCategory> loadCategories();
  void ensureLoaded();

  // None before the templates were loaded and for an unknown id.
  static std::optional<PasswordTemplate> getTemplateByIdSync(const QString& id);
  // The loaded list, or none before the templates were loaded.
  static std::optional<QList<PasswordTemplate>> loadedTemplates();

  // Only for tests: empties both process-wide caches.
  static void clearCachesForTest();

 private:
  Json readAsset() const;

  AssetReader reader_;
};

// The template list for the picker: the selected category, then the search text over name and id.
QList<PasswordTemplate> filterTemplates(const QList<PasswordTemplate>& templates,
                                        const std::optional<QString>& categoryId, const QString& searchText);

}  // namespace kv
