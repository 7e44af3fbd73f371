#pragma once

#include "app/models/catalogue_lookup.h"
#include "platform/json/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kv {

// The four default tags, in their fixed order, with their stored (English) spellings.
struct DefaultTag {
  QString name;
  std::uint32_t color;
  QString catalogueKey;
};

// Tag name rules that need no storage.
class VaultTags {
 public:
  static inline const QString kRecordIdPrefix = QStringLiteral("kestravin-tag-");
  static inline const QString kRecordCategory = QStringLiteral("kestravin_tag");
  static constexpr qsizetype kMaxNameLength = 64;

  static const QList<DefaultTag>& defaults();

  // The comparison form: trimmed, white space collapsed, every I/İ/ı as i, lower-cased.
  static QString normalize(const QString& name);
  // The stored and shown form: controls as spaces, trimmed, collapsed, cut to 64 code units.
  static QString clean(const QString& name);

  static bool isRecordId(const QString& id) { return id.startsWith(kRecordIdPrefix); }

  static std::uint32_t fallbackColor(const QString& name);
  // "#RRGGBB" of the low 24 bits.
  static QString colorToHex(std::uint32_t color);
  // "#RRGGBB" only, with alpha forced to 0xFF.
  static std::optional<std::uint32_t> colorFromHex(const Json& value);
  static std::optional<std::uint32_t> colorFromHex(const QString& text);

  // A comma or a semicolon.
  static bool hasForbiddenChars(const QString& name);

  // The item's tags, first tag first; never empty.
  static QStringList tagsOf(const Json& payload);
  // Writes "category" and, for two or more names, "tags".
  static void writeTags(Json& payload, const QStringList& names);
};

// The tag rules that consult the message catalogue of every language.
class VaultTagNames {
 public:
  // The catalogue of one language code, or none when the code cannot be looked up.
  using LanguageCatalogues = std::function<std::optional<CatalogueLookup>(QStringView languageCode)>;

  static const QStringList& languageCodes();

  // Replaces the catalogues (the message catalogue of each language by default; an empty source restores it)
  // and rebuilds the language-derived sets on next use.
  static void setCatalogueSource(LanguageCatalogues source);

  static QString keyOf(const QString& name);
  static std::optional<QString> defaultOf(const QString& name);
  static bool isReserved(const QString& name);
  static bool isTagsLabel(const QString& text);
  static QString displayName(const QString& name, const CatalogueLookup& catalogue);
  static QStringList displayNamesOf(const Json& payload, const CatalogueLookup& catalogue);

  // Normalised spelling to English default name.
  static QHash<QString, QString> aliases();
};

// A user tag, stored as a vault row of its own.
struct VaultTagDefinition {
  QString id;
  QString name;
  std::uint32_t color = 0;
  bool removed = false;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;

  Json toRecordPayload() const;
  static std::optional<VaultTagDefinition> fromRecordPayload(const QString& id, const Json& payload);

  bool operator==(const VaultTagDefinition&) const = default;
};

enum class VaultTagKind { builtIn, custom, implicit };

struct VaultTagEntry {
  QString key;
  QString name;
  std::uint32_t color = 0;
  VaultTagKind kind = VaultTagKind::implicit;
  QStringList definitionIds;
  int usageCount = 0;

  QString displayName(const CatalogueLookup& catalogue) const { return VaultTagNames::displayName(name, catalogue); }
  bool operator==(const VaultTagEntry&) const = default;
};

enum class VaultTagNameError { empty, tooLong, invalidChars, reserved, duplicate };

QString vaultTagNameErrorName(VaultTagNameError error);

class VaultTagNameException : public std::runtime_error {
 public:
  explicit VaultTagNameException(VaultTagNameError error);
  VaultTagNameError error() const { return error_; }
  QString toString() const;

 private:
  VaultTagNameError error_;
};

class VaultTagInUseException : public std::runtime_error {
 public:
  explicit VaultTagInUseException(int usageCount);
  int usageCount() const { return usageCount_; }
  QString toString() const;

 private:
  int usageCount_;
};

// Default, user and item-only tags merged, with usage counts.
class VaultTagCatalog {
 public:
  static VaultTagCatalog build(const QList<VaultTagDefinition>& definitions, const QList<QStringList>& itemTags);
  static const VaultTagCatalog& empty();

  const QList<VaultTagEntry>& entries() const { return entries_; }
  const QHash<QString, VaultTagEntry>& byKey() const { return byKey_; }
  const QHash<QString, VaultTagDefinition>& byId() const { return byId_; }

  std::optional<VaultTagNameError> validateName(const QString& name,
                                                const std::optional<QString>& currentKey = std::nullopt) const;

 private:
  VaultTagCatalog() = default;

  QList<VaultTagEntry> entries_;
  QHash<QString, VaultTagEntry> byKey_;
  QHash<QString, VaultTagDefinition> byId_;
};

}  // namespace kv
