/*
 * Reads the template asset, turns it into templates and categories and keeps both in caches shared
 * by the whole process. A load looks in the cache first, then goes through readAsset and the
 * fromJson functions, and stores its result under the mutex once everything has parsed. The
 * lookups that do not load see just what an earlier load left there. The asset comes through a
 * replaceable reader, and filterTemplates works on any list it is given.
 */
#include "app/models/password_template.h"

#include "app/models/format_exception.h"
#include "app/models/json_guard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <stdexcept>

namespace kv {

namespace {

// The asset is ours, but it goes through the same bounds as any JSON file read from disk.
constexpr qint64 kMaxAssetBytes = 8 * 1024 * 1024;

// The message names the owner and the key, for example: Template without "id".
QString requiredText(const Json& map, const char* key, const char* what) {
  const auto text = jsonString(map, key);
  if (!text) {
    throw FormatException(QStringLiteral("%1 without \"%2\"").arg(QLatin1String(what), QLatin1String(key)));
  }
  return *text;
}

// A flag for which jsonBool gives no value counts as false, so flags may be left out of the asset.
bool exactlyTrue(const Json& map, const char* key) { return jsonBool(map, key).value_or(false); }

// One instance serves every TemplateRepository. The mutex guards all the other members; templates
// and byId are filled together, categories on its own.
struct Caches {
  QMutex mutex;
  std::optional<QList<PasswordTemplate>> templates;
  QHash<QString, PasswordTemplate> byId;
  std::optional<QList<TemplateCategory>> categories;
};

Caches& caches() {
  static Caches instance;
  return instance;
}

}  // namespace

TemplateField TemplateField::fromJson(const Json& map) {
  if (!map.is_object()) throw FormatException(QStringLiteral("Template field is not an object"));
  TemplateField field;
  field.labelKey = requiredText(map, "labelKey", "Template field");
  // Optional: without it the field keeps its default type.
  if (const auto type = jsonString(map, "type")) field.type = *type;
  field.isSecure = exactlyTrue(map, "isSecure");
  field.isRequired = exactlyTrue(map, "isRequired");
  return field;
}

Json TemplateField::toJson() const {
  Json out = Json::object();
  out["labelKey"] = kv::toJson(labelKey);
  out["type"] = kv::toJson(type);
  out["isSecure"] = isSecure;
  out["isRequired"] = isRequired;
  return out;
}

PasswordTemplate PasswordTemplate::fromJson(const Json& map) {
  if (!map.is_object()) throw FormatException(QStringLiteral("Template is not an object"));
  PasswordTemplate result;
  result.id = requiredText(map, "id", "Template");
  result.categoryId = requiredText(map, "categoryId", "Template");
  result.name = requiredText(map, "name", "Template");
  result.icon = requiredText(map, "icon", "Template");
  result.color = jsonString(map, "color");
  if (const auto urls = map.find("urls"); urls != map.end() && urls->is_array()) {
    for (const Json& url : *urls) {
      // A url entry that gives no text is skipped, whereas one bad entry in "fields" below makes
      // the whole template fail.
      if (const auto text = jsonString(url)) result.urls.append(*text);
    }
  }
  const auto fields = map.find("fields");
  if (fields == map.end() || !fields->is_array()) {
    throw FormatException(QStringLiteral("Template without \"fields\""));
  }
  for (const Json& field : *fields) result.fields.append(TemplateField::fromJson(field));
  result.supportsPasskey = exactlyTrue(map, "supportsPasskey");
  return result;
}

Json PasswordTemplate::toJson() const {
  Json out = Json::object();
  out["id"] = kv::toJson(id);
  out["categoryId"] = kv::toJson(categoryId);
  out["name"] = kv::toJson(name);
  out["icon"] = kv::toJson(icon);
  // Colour and urls are left out when unset or empty; fromJson reads the missing keys back as no
  // colour and an empty list.
  if (color) out["color"] = kv::toJson(*color);
  if (!urls.isEmpty()) out["urls"] = kv::toJson(urls);
  Json list = Json::array();
  for (const TemplateField& field : fields) list.push_back(field.toJson());
  out["fields"] = std::move(list);
  out["supportsPasskey"] = supportsPasskey;
  return out;
}

std::optional<std::uint32_t> PasswordTemplate::brandColor() const {
  if (!color || color->isEmpty()) return std::nullopt;
  QString hex = QString(*color).remove(u'#').trimmed();
  // Six digits get an opaque alpha in front: "#1DA1F2" becomes "FF1DA1F2" and gives 0xFF1DA1F2.
  if (hex.size() == 6) hex.prepend(QStringLiteral("FF"));
  // At most eight digits fit 32 bits; a sign or a prefix is no colour.
  if (hex.isEmpty() || hex.size() > 8) return std::nullopt;
  for (const QChar c : hex) {
    if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F')) return std::nullopt;
  }
  bool ok = false;
  const uint value = hex.toUInt(&ok, 16);
  // isDigit is also true for digits of other scripts, so a text can pass the loop and still be
  // refused by toUInt.
  if (!ok) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Derived from the fields, with no flag of its own: renaming this label key in the asset would
// turn the answer to false.
bool PasswordTemplate::supportsTotp() const {
  for (const TemplateField& field : fields) {
    if (field.labelKey == u"field_totp_seed") return true;
  }
  return false;
}

TemplateCategory TemplateCategory::fromJson(const Json& map) {
  if (!map.is_object()) throw FormatException(QStringLiteral("Template category is not an object"));
  TemplateCategory category;
  category.id = requiredText(map, "id", "Template category");
  category.nameKey = requiredText(map, "nameKey", "Template category");
  category.icon = requiredText(map, "icon", "Template category");
  return category;
}

Json TemplateCategory::toJson() const {
  Json out = Json::object();
  out["id"] = kv::toJson(id);
  out["nameKey"] = kv::toJson(nameKey);
  out["icon"] = kv::toJson(icon);
  return out;
}

std::optional<ItemGlyph> TemplateCategory::iconData() const {
  const QStringList parts = icon.split(u'.');
  // Expects the form "Icons.people"; another prefix, no dot or a second dot gives none, as does a
  // name missing from the table.
  if (parts.size() != 2 || parts[0] != u"Icons") return std::nullopt;
  static const QHash<QString, ItemGlyph> kIcons = {
      {QStringLiteral("people"), ItemGlyph::social},
      {QStringLiteral("shopping_cart"), ItemGlyph::shopping},
      {QStringLiteral("account_balance"), ItemGlyph::accountBalance},
      {QStringLiteral("work"), ItemGlyph::work},
      {QStringLiteral("code"), ItemGlyph::code},
      {QStringLiteral("sports_esports"), ItemGlyph::game},
      {QStringLiteral("movie"), ItemGlyph::movie},
      {QStringLiteral("flight"), ItemGlyph::flight},
      {QStringLiteral("folder"), ItemGlyph::folder},
      {QStringLiteral("school"), ItemGlyph::book},
      {QStringLiteral("wifi"), ItemGlyph::wifi},
  };
  const auto it = kIcons.constFind(parts[1]);
  if (it == kIcons.constEnd()) return std::nullopt;
  return *it;
}

TemplateRepository::TemplateRepository() : reader_(fileReader()) {}

TemplateRepository::TemplateRepository(AssetReader reader) : reader_(std::move(reader)) {}

TemplateRepository::AssetReader TemplateRepository::fileReader(const QString& rootDir) {
  // The root is captured by value because the reader outlives this call.
  return [rootDir](const QString& assetPath) -> std::optional<QByteArray> {
    // Worked out at each read, not when the reader is made, so a repository can be constructed
    // before the application object exists.
    const QString root = rootDir.isEmpty() ? QCoreApplication::applicationDirPath() : rootDir;
    QFile file(QDir(root).filePath(assetPath));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxAssetBytes) return std::nullopt;
    // Asks for one byte past the limit, so a file that grew after the size test comes back as
    // 8388609 bytes and is refused.
    QByteArray bytes = file.read(kMaxAssetBytes + 1);
    if (bytes.size() > kMaxAssetBytes) return std::nullopt;
    return bytes;
  };
}

// An unset reader and a failed read both end as a runtime_error, while content that breaks the
// bounds, is no JSON or is not an object ends as a FormatException.
Json TemplateRepository::readAsset() const {
  const std::optional<QByteArray> bytes = reader_ ? reader_(kAssetPath) : std::nullopt;
  if (!bytes) throw std::runtime_error("Template data could not be read");
  Json root = JsonGuard::decode(QString::fromUtf8(*bytes), JsonGuard::kImport);
  if (!root.is_object()) throw FormatException(QStringLiteral("Template data is not a JSON object"));
  return root;
}

// The lock is not held while the asset is read and parsed, so two threads may both load; the later
// one replaces the cache with its own result. If anything throws, the cache stays as it was and
// the next call tries again.
QList<PasswordTemplate> TemplateRepository::loadTemplates() {
  Caches& c = caches();
  {
    QMutexLocker lock(&c.mutex);
    if (c.templates) return *c.templates;
  }
  const Json root = readAsset();
  const auto list = root.find("templates");
  if (list == root.end() || !list->is_array()) {
    throw FormatException(QStringLiteral("Template data without \"templates\""));
  }
  QList<PasswordTemplate> templates;
  templates.reserve(static_cast<qsizetype>(list->size()));
  for (const Json& entry : *list) templates.append(PasswordTemplate::fromJson(entry));
  QHash<QString, PasswordTemplate> byId;
  // For a repeated id the last template wins in byId, while the list keeps both.
  for (const PasswordTemplate& t : templates) byId.insert(t.id, t);

  // Both members change under one lock, so no reader sees the new list with the old index.
  QMutexLocker lock(&c.mutex);
  c.templates = templates;
  c.byId = std::move(byId);
  return templates;
}

QList<TemplateCategory> TemplateRepository::loadCategories() {
  Caches& c = caches();
  {
    QMutexLocker lock(&c.mutex);
    if (c.categories) return *c.categories;
  }
  // Reads the asset anew even when the templates are cached, since neither load fills the other's
  // cache.
  const Json root = readAsset();
  const auto list = root.find("categories");
  if (list == root.end() || !list->is_array()) {
    throw FormatException(QStringLiteral("Template data without \"categories\""));
  }
  QList<TemplateCategory> categories;
  for (const Json& entry : *list) categories.append(TemplateCategory::fromJson(entry));
  QMutexLocker lock(&c.mutex);
  c.categories = categories;
  return categories;
}

void TemplateRepository::ensureLoaded() {
  {
    // The inner scope releases the lock before loadTemplates takes it again; QMutex is not
    // recursive by default, so holding it would deadlock.
    QMutexLocker lock(&caches().mutex);
    if (caches().templates) return;
  }
  loadTemplates();
}

// Looks in the cache without loading, so it gives none for every id until loadTemplates or
// ensureLoaded has run.
std::optional<PasswordTemplate> TemplateRepository::getTemplateByIdSync(const QString& id) {
  Caches& c = caches();
  QMutexLocker lock(&c.mutex);
  const auto it = c.byId.constFind(id);
  if (it == c.byId.constEnd()) return std::nullopt;
  return *it;
}

// None means not loaded yet, which differs from a loaded but empty list.
std::optional<QList<PasswordTemplate>> TemplateRepository::loadedTemplates() {
  Caches& c = caches();
  QMutexLocker lock(&c.mutex);
  return c.templates;
}

void TemplateRepository::clearCachesForTest() {
  Caches& c = caches();
  QMutexLocker lock(&c.mutex);
  c.templates.reset();
  c.byId.clear();
  c.categories.reset();
}

// Keeps the order of the input. No category means all of them, and a blank search text keeps
// everything in the category.
QList<PasswordTemplate> filterTemplates(const QList<PasswordTemplate>& templates,
                                        const std::optional<QString>& categoryId, const QString& searchText) {
  QList<PasswordTemplate> result;
  const QString query = searchText.trimmed().toLower();
  QString compactQuery = query;
  compactQuery.remove(u' ');
  for (const PasswordTemplate& t : templates) {
    if (categoryId && t.categoryId != *categoryId) continue;
    if (!query.isEmpty()) {
      const QString id = t.id.toLower();
      QString compactId = id;
      compactId.remove(u'_');
      // Compact forms let spaces stand for underscores: "google drive" finds the id
      // "google_drive". The last test works the other way round, so "github login" still finds
      // "github".
      const bool match = t.name.toLower().contains(query) || id.contains(query) ||
                         compactId.contains(compactQuery) || compactQuery.contains(compactId);
      if (!match) continue;
    }
    result.append(t);
  }
  return result;
}

}  // namespace kv
