/*
 * Keeps tag names comparable across spellings and languages, stores them in item payloads and
 * builds the list of known tags. VaultTags cleans names for storage and normalises them for
 * comparison; VaultTagNames maps a normal form through sets built from the message catalogues, so
 * a translated default tag gets the same key as the English one. Those sets are shared by the
 * whole process, built on first use and replaced after the catalogue source changes.
 * VaultTagCatalog::build then joins built-in tags, stored definitions and the tags found on items
 * under these keys.
 */
#include "app/models/vault_tags.h"

#include "app/l10n/app_localizations.h"
#include "app/models/json_values.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace kv {

namespace {

// Collapses every run of characters matching `isSep` into one space.
template <typename IsSep>
QString collapse(const QString& text, IsSep isSep) {
  // Leading and trailing runs also become one space rather than vanishing, so callers that want
  // none must trim. With white space as separator, "a", tab, space, "b" becomes "a b".
  QString out;
  out.reserve(text.size());
  bool inRun = false;
  for (const QChar c : text) {
    if (isSep(c)) {
      if (!inRun) out.append(u' ');
      inRun = true;
    } else {
      out.append(c);
      inRun = false;
    }
  }
  return out;
}

QString collapseWhiteSpace(const QString& text) {
  return collapse(text, [](QChar c) { return c.isSpace(); });
}

// The white space of QChar::isSpace below U+0080.
constexpr bool isAsciiSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Names are compared by their normal form many times per item: an ASCII name (nearly every tag and field label)
// is normalised in one pass, and one already in normal form is shared rather than copied.
enum class AsciiForm { notAscii, normal, changed };

// Tells whether normalizeAscii would alter the name, so the common case needs no copy. Upper-case
// letters, white space other than a single inner space, and blanks at either end count as a
// change. A character from 0x80 up decides at once, even after a change was seen.
AsciiForm asciiForm(QStringView name) {
  AsciiForm form = AsciiForm::normal;
  // Starts as if a space came before, so a leading space is caught by the same test as a doubled
  // one.
  bool afterSpace = true;
  for (const QChar q : name) {
    const char16_t c = q.unicode();
    if (c >= 0x80) return AsciiForm::notAscii;
    if (isAsciiSpace(c)) {
      if (c != u' ' || afterSpace) form = AsciiForm::changed;
      afterSpace = true;
    } else {
      if (c >= u'A' && c <= u'Z') form = AsciiForm::changed;
      afterSpace = false;
    }
  }
  if (afterSpace && !name.isEmpty()) form = AsciiForm::changed;
  return form;
}

// Writes the normal form of an ASCII name to `out` (room for name.size() units); returns its length.
qsizetype normalizeAscii(QStringView name, char16_t* out) {
  qsizetype n = 0;
  // A space is written only once a further visible character arrives and something precedes it,
  // which trims both ends and joins runs. "  My  Tag " becomes "my tag", and the output is never
  // longer than the input.
  bool pending = false;
  for (const QChar q : name) {
    const char16_t c = q.unicode();
    if (isAsciiSpace(c)) {
      pending = n > 0;
      continue;
    }
    if (pending) out[n++] = u' ';
    pending = false;
    out[n++] = (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
  }
  return n;
}

// The dotted capital, plain capital and dotless small i are all mapped to "i" before lower-casing.
// Lower-casing alone would keep the dotless letter distinct, so spellings that differ just in
// their kind of i would not match.
QString normalizeSlow(const QString& name) {
  QString out = collapseWhiteSpace(name.trimmed());
  for (QChar& c : out) {
    if (c == QChar(0x0130) || c == u'I' || c == QChar(0x0131)) c = u'i';
  }
  return out.toLower();
}

// Calls `use` with the normal form of `name`; an ASCII one is built on the stack, without an allocation.
template <typename Use>
auto withNormal(const QString& name, Use use) {
  switch (asciiForm(name)) {
    case AsciiForm::normal:
      return use(name);
    case AsciiForm::changed: {
      // Names over 128 units make the buffer allocate; shorter ones stay on the stack.
      QVarLengthArray<char16_t, 128> buffer(name.size());
      const qsizetype n = normalizeAscii(name, buffer.data());
      // The string is a view of the buffer and ends with this call. `use` must not return or store
      // it, nor a string sharing its data.
      return use(QString::fromRawData(reinterpret_cast<const QChar*>(buffer.constData()), n));
    }
    case AsciiForm::notAscii:
      break;
  }
  return use(normalizeSlow(name));
}

// The built-once sets derived from the catalogues of every language.
struct LanguageSets {
  // Maps the normal form of a default tag's name, in English or a translation, to the English
  // name.
  QHash<QString, QString> aliases;
  // Normal forms a custom tag may not take: the alias keys and the spellings of "All Items".
  QSet<QString> reserved;
  // Normal forms of the heading "Tags" in the languages found.
  QSet<QString> tagsLabels;
};

// The message catalogue of a language; a language whose file is not in the build throws and is skipped.
std::optional<CatalogueLookup> appCatalogue(QStringView languageCode) {
  return catalogueLookupOf(lookupAppLocalizations(AppLocale::fromTag(languageCode)));
}

// The mutex guards `source` and `built` and serialises rebuilding; `current` is the one member
// read without it.
struct NameState {
  QMutex mutex;
  VaultTagNames::LanguageCatalogues source = appCatalogue;
  // Read without the lock on every lookup; sets once current stay alive (a reader may still hold one), which
  // costs a few kilobytes per change of source.
  std::atomic<const LanguageSets*> current{nullptr};
  // Owns the sets that `current` points or once pointed to. Growing the vector moves the shared
  // pointers, not the sets, so references handed out stay valid.
  std::vector<std::shared_ptr<const LanguageSets>> built;
};

NameState& nameState() {
  static NameState state;
  return state;
}

// Runs with the state's mutex held and `current` still null. Neither this function nor a catalogue
// source may therefore call a lookup such as keyOf, which would wait for the same mutex.
std::shared_ptr<const LanguageSets> buildSets(const VaultTagNames::LanguageCatalogues& source) {
  auto sets = std::make_shared<LanguageSets>();
  QList<CatalogueLookup> catalogues;
  if (source) {
    for (const QString& code : VaultTagNames::languageCodes()) {
      try {
        // Both layers are checked: the source may have no lookup for the code, and the lookup
        // itself may be an empty function.
        if (auto catalogue = source(code); catalogue && *catalogue) catalogues.append(*catalogue);
      } catch (const std::exception&) {
        // An unsupported language is skipped.
      }
    }
  }
  // A language without a text for a key adds nothing for it.
  const auto spellingIn = [](const CatalogueLookup& catalogue, QStringView key) {
    return VaultTags::normalize(catalogue(key));
  };
  // The English names go in first, so no translation can take one over.
  for (const DefaultTag& tag : VaultTags::defaults()) sets->aliases.insert(VaultTags::normalize(tag.name), tag.name);
  for (const CatalogueLookup& catalogue : catalogues) {
    for (const DefaultTag& tag : VaultTags::defaults()) {
      const QString spelling = spellingIn(catalogue, tag.catalogueKey);
      // The first owner of a spelling keeps it. If two languages use one word for different
      // default tags, the language earlier in languageCodes decides.
      if (!spelling.isEmpty() && !sets->aliases.contains(spelling)) sets->aliases.insert(spelling, tag.name);
    }
  }
  for (auto it = sets->aliases.constBegin(); it != sets->aliases.constEnd(); ++it) sets->reserved.insert(it.key());
  sets->reserved.insert(VaultTags::normalize(QStringLiteral("All Items")));
  sets->tagsLabels.insert(VaultTags::normalize(QStringLiteral("Tags")));
  for (const CatalogueLookup& catalogue : catalogues) {
    if (const QString all = spellingIn(catalogue, u"allItems"); !all.isEmpty()) sets->reserved.insert(all);
    if (const QString label = spellingIn(catalogue, u"tagsLabel"); !label.isEmpty()) sets->tagsLabels.insert(label);
  }
  return sets;
}

const LanguageSets& languageSets() {
  NameState& state = nameState();
  // The acquire load pairs with the release store below, so a reader that sees the pointer also
  // sees the finished sets.
  if (const LanguageSets* sets = state.current.load(std::memory_order_acquire)) return *sets;
  QMutexLocker lock(&state.mutex);
  // Checked again because another thread may have built the sets while this one waited for the
  // lock.
  if (const LanguageSets* sets = state.current.load(std::memory_order_acquire)) return *sets;
  state.built.push_back(buildSets(state.source));
  state.current.store(state.built.back().get(), std::memory_order_release);
  return *state.built.back();
}

// Cleaned names, without empty ones and later spellings of a normalised form already taken; `normals` gets the
// normal form of each name kept.
QStringList distinctCleaned(const QStringList& names, QStringList* normals = nullptr) {
  // An item carries a few tags: a short list is searched in place, a long one through a set.
  constexpr qsizetype kSearchedInPlace = 8;
  QStringList out;
  QStringList kept;
  out.reserve(names.size());
  kept.reserve(names.size());
  QSet<QString> seen;
  for (const QString& name : names) {
    QString cleaned = VaultTags::clean(name);
    if (cleaned.isEmpty()) continue;
    QString normal = VaultTags::normalize(cleaned);
    // The switch happens as the eighth name is kept: the set is filled from the seven earlier
    // forms plus this one, and from then on the set answers instead of the list.
    if (kept.size() < kSearchedInPlace) {
      if (kept.contains(normal)) continue;
      if (kept.size() + 1 == kSearchedInPlace) seen = QSet<QString>(kept.cbegin(), kept.cend()) << normal;
    } else {
      if (seen.contains(normal)) continue;
      seen.insert(normal);
    }
    kept.append(std::move(normal));
    out.append(std::move(cleaned));
  }
  // Both lists grew together, so normals[i] is the normal form of the name at index i.
  if (normals) *normals = std::move(kept);
  return out;
}

// Missing, non-numeric or unrepresentable times become 0. The payload must be an object, which
// fromRecordPayload has checked.
std::int64_t timeOf(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return 0;
  if (it->is_number_float()) return json_values::truncateDouble(it->get<double>()).value_or(0);
  return json_values::exactInt(*it).value_or(0);
}

}  // namespace

const QList<DefaultTag>& VaultTags::defaults() {
  // The order matters: the catalogue shows the built-in tags in this sequence, and an earlier tag
  // wins a spelling that one language uses for two of them.
  static const QList<DefaultTag> kDefaults = {
      {QStringLiteral("General"), 0xFF8E8E93, QStringLiteral("general")},
      {QStringLiteral("Personal"), 0xFFAF52DE, QStringLiteral("personal")},
      {QStringLiteral("Work"), 0xFF0A84FF, QStringLiteral("work")},
      {QStringLiteral("Finance"), 0xFF34C759, QStringLiteral("finance")},
  };
  return kDefaults;
}

QString VaultTags::normalize(const QString& name) {
  switch (asciiForm(name)) {
    case AsciiForm::normal:
      return name;
    case AsciiForm::changed: {
      QString out(name.size(), Qt::Uninitialized);
      // The normal form is at most as long as the name, so it is written straight into the new
      // string, which is then shortened.
      out.truncate(normalizeAscii(name, reinterpret_cast<char16_t*>(out.data())));
      return out;
    }
    case AsciiForm::notAscii:
      break;
  }
  return normalizeSlow(name);
}

QString VaultTags::clean(const QString& name) {
  // Most names are clean already: single inner spaces only, and short enough.
  if (name.size() <= kMaxNameLength) {
    bool clean = true;
    // Starts true so that a leading space fails; a trailing one is caught after the loop. Such
    // names take the slow path below.
    bool afterSpace = true;
    for (const QChar c : name) {
      const bool space = c.isSpace();
      if (space && (c != u' ' || afterSpace)) {
        clean = false;
        break;
      }
      afterSpace = space;
    }
    if (clean && !(afterSpace && !name.isEmpty())) return name;
  }
  QString out = collapse(name, [](QChar c) { return c == u'\r' || c == u'\n' || c == u'\t'; });
  out = collapseWhiteSpace(out.trimmed());
  if (out.size() > kMaxNameLength) {
    qsizetype cut = kMaxNameLength;
    // Never keep half of a surrogate pair.
    if (out[cut - 1].isHighSurrogate()) --cut;
    // Trimmed once more because the cut may fall just behind a space, so the result can be shorter
    // than the limit.
    out = out.left(cut).trimmed();
  }
  return out;
}

// The colour depends on the normal form alone, so "Work" and " work " share one and it is the same
// on each run. Changing the palette's order or length would recolour existing tags that have no
// colour of their own.
std::uint32_t VaultTags::fallbackColor(const QString& name) {
  static constexpr std::uint32_t kPalette[12] = {
      0xFFFF3B30, 0xFFFF9500, 0xFFFFCC00, 0xFF34C759, 0xFF00C7BE, 0xFF30B0C7,
      0xFF32ADE6, 0xFF0A84FF, 0xFF5856D6, 0xFFAF52DE, 0xFFFF2D55, 0xFFA2845E,
  };
  std::uint32_t h = 0x811C9DC5u;
  for (const QChar c : normalize(name)) {
    h ^= c.unicode();
    // Unsigned arithmetic wraps at 32 bits, and that wrapping is part of the result.
    h *= 0x01000193u;
  }
  return kPalette[h % 12];
}

// Drops the alpha byte and pads to six digits: 0xFF0A84FF becomes "#0A84FF". colorFromHex puts
// full alpha back, so opaque colours survive the round trip.
QString VaultTags::colorToHex(std::uint32_t color) {
  return QStringLiteral("#%1").arg(color & 0xFFFFFFu, 6, 16, QChar(u'0')).toUpper();
}

std::optional<std::uint32_t> VaultTags::colorFromHex(const QString& text) {
  if (text.size() != 7 || text[0] != u'#') return std::nullopt;
  std::uint32_t value = 0;
  for (qsizetype i = 1; i < 7; ++i) {
    const char16_t c = text[i].unicode();
    std::uint32_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    // Each digit supplies four bits, the first ones ending up highest: after "#0A8" the value is
    // 10 * 16 + 8 = 168.
    value = (value << 4) | digit;
  }
  return value | 0xFF000000u;
}

std::optional<std::uint32_t> VaultTags::colorFromHex(const Json& value) {
  const auto text = jsonString(value);
  if (!text) return std::nullopt;
  return colorFromHex(*text);
}

bool VaultTags::hasForbiddenChars(const QString& name) { return name.contains(u',') || name.contains(u';'); }

// Reconciles the single "category" with the "tags" list and returns at least one name, the
// category's tag first. Names are cleaned and repeats by normal form dropped.
QStringList VaultTags::tagsOf(const Json& payload) {
  QString category;
  if (const auto text = jsonString(payload, "category")) category = clean(*text);
  QStringList raw;
  if (payload.is_object()) {
    const auto tags = payload.find("tags");
    if (tags != payload.end()) {
      if (tags->is_array()) {
        // Elements that are not text are skipped without failing the list.
        for (const Json& element : *tags) {
          if (const auto text = jsonString(element)) raw.append(*text);
        }
      } else if (tags->is_string()) {
        const QString text = fromUtf8(tags->get_ref<const Json::string_t&>()).trimmed();
        // Also reads a list stored as text: "[Home, Trip]" gives "Home" and "Trip". Text without
        // the brackets adds no tags.
        if (text.size() >= 2 && text.startsWith(u'[') && text.endsWith(u']')) {
          raw = text.mid(1, text.size() - 2).split(QStringLiteral(", "));
        }
      }
    }
  }
  QStringList normals;
  const QStringList list = distinctCleaned(raw, &normals);
  if (list.isEmpty()) return {category.isEmpty() ? QStringLiteral("General") : category};
  if (category.isEmpty()) return list;
  const QString categoryNormal = normalize(category);
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (normals[i] != categoryNormal) continue;
    if (i == 0) return list;
    // The matching tag moves to the front in the list's own spelling: category "Work" with tags
    // "Home", "work" gives "work", "Home".
    QStringList result{list[i]};
    for (qsizetype j = 0; j < list.size(); ++j) {
      if (j != i) result.append(list[j]);
    }
    return result;
  }
  // No tag matches the category, so the category takes the place of the first one, the slot that
  // writeTags mirrors into "category". Category "Work" with tags "Home", "Trip" gives "Work",
  // "Trip".
  QStringList result{category};
  for (qsizetype j = 1; j < list.size(); ++j) {
    if (normals[j] != categoryNormal) result.append(list[j]);
  }
  return result;
}

// Writes the form tagsOf reads back unchanged: the first name as "category", and the full list as
// "tags" when there are at least two names. A payload that is not an object is left alone.
void VaultTags::writeTags(Json& payload, const QStringList& names) {
  if (!payload.is_object()) return;
  QStringList list = distinctCleaned(names);
  if (list.isEmpty()) list = {QStringLiteral("General")};
  payload["category"] = toJson(list.first());
  if (list.size() >= 2) {
    payload["tags"] = toJson(list);
  } else {
    // A single tag is held by "category" alone; an older list left here would bring its tags back
    // on the next read.
    payload.erase("tags");
  }
}

const QStringList& VaultTagNames::languageCodes() {
  static const QStringList kCodes = {"ar", "bn", "de", "en", "es", "fr", "hi", "ja", "pt", "ru", "tr", "ur", "zh"};
  return kCodes;
}

void VaultTagNames::setCatalogueSource(LanguageCatalogues source) {
  NameState& state = nameState();
  QMutexLocker lock(&state.mutex);
  // An empty source restores the built-in catalogues rather than leaving English names alone.
  state.source = source ? std::move(source) : LanguageCatalogues(appCatalogue);
  // Clearing the pointer makes the next lookup rebuild. The old sets stay in `built`, since
  // another thread may still be using a reference to them.
  state.current.store(nullptr, std::memory_order_release);
}

QHash<QString, QString> VaultTagNames::aliases() { return languageSets().aliases; }

// Gives the identity under which tags are counted and compared. A default tag in a known language
// yields its English name in lower case, so "Work" and its translations give "work"; other names
// yield their normal form.
QString VaultTagNames::keyOf(const QString& name) {
  const auto& aliases = languageSets().aliases;
  return withNormal(name, [&](const QString& normal) {
    // A blank name counts as the general tag, matching the "General" that tagsOf and writeTags
    // fall back to.
    if (normal.isEmpty()) return QStringLiteral("general");
    const auto it = aliases.constFind(normal);
    if (it != aliases.constEnd()) return it->toLower();
    // A deep copy: `normal` may be a view of a buffer that ends with this call.
    return QString(normal.constData(), normal.size());
  });
}

std::optional<QString> VaultTagNames::defaultOf(const QString& name) {
  const auto& aliases = languageSets().aliases;
  return withNormal(name, [&](const QString& normal) -> std::optional<QString> {
    const auto it = aliases.constFind(normal);
    if (it == aliases.constEnd()) return std::nullopt;
    // Returns the string held by the shared sets, not the temporary normal form, so it may outlive
    // this call.
    return *it;
  });
}

bool VaultTagNames::isReserved(const QString& name) {
  const auto& reserved = languageSets().reserved;
  return withNormal(name, [&](const QString& normal) { return reserved.contains(normal); });
}

bool VaultTagNames::isTagsLabel(const QString& text) {
  const auto& labels = languageSets().tagsLabels;
  return withNormal(text, [&](const QString& normal) { return labels.contains(normal); });
}

// Translates default tags, whichever language they were stored in, and leaves other names as they
// were typed. Without a catalogue the name also comes back unchanged.
QString VaultTagNames::displayName(const QString& name, const CatalogueLookup& catalogue) {
  const auto english = defaultOf(name);
  if (!english || !catalogue) return name;
  for (const DefaultTag& tag : VaultTags::defaults()) {
    if (tag.name == *english) return catalogue(tag.catalogueKey);
  }
  return name;
}

QStringList VaultTagNames::displayNamesOf(const Json& payload, const CatalogueLookup& catalogue) {
  QStringList names;
  for (const QString& tag : VaultTags::tagsOf(payload)) names.append(displayName(tag, catalogue));
  return names;
}

// Shapes a tag definition like an item row, with the real data in a nested object. The outer
// "color" is 0 and the outer "deleted" is 1 whatever the state of the tag; its own colour and
// removal flag are inside.
Json VaultTagDefinition::toRecordPayload() const {
  Json payload = Json::object();
  payload["title"] = "";
  payload["category_type"] = toJson(VaultTags::kRecordCategory);
  payload["color"] = 0;
  payload["created_at"] = createdAt;
  payload["updated_at"] = updatedAt;
  payload["deleted"] = 1;
  Json tag = Json::object();
  tag["v"] = 1;
  tag["name"] = toJson(name);
  tag["color"] = toJson(VaultTags::colorToHex(color));
  tag["removed"] = removed;
  payload["kestravin_tag"] = std::move(tag);
  return payload;
}

// Reads what toRecordPayload wrote. The id comes from the caller because the payload does not hold
// it, and the times come from the outer object.
std::optional<VaultTagDefinition> VaultTagDefinition::fromRecordPayload(const QString& id, const Json& payload) {
  if (!VaultTags::isRecordId(id) || !payload.is_object()) return std::nullopt;
  const auto tag = payload.find("kestravin_tag");
  if (tag == payload.end() || !tag->is_object()) return std::nullopt;
  VaultTagDefinition definition;
  definition.id = id;
  if (const auto name = jsonString(*tag, "name")) definition.name = VaultTags::clean(*name);
  definition.removed = jsonBool(*tag, "removed").value_or(false);
  // A removed tag may lack a name, since its id is enough to mark it; a live one without a name is
  // refused.
  if (definition.name.isEmpty() && !definition.removed) return std::nullopt;
  const auto color = tag->find("color");
  const auto parsed = color == tag->end() ? std::nullopt : VaultTags::colorFromHex(*color);
  // A missing or malformed colour does not reject the record; one is derived from the name
  // instead.
  definition.color = parsed ? *parsed : VaultTags::fallbackColor(definition.name);
  definition.createdAt = timeOf(payload, "created_at");
  definition.updatedAt = timeOf(payload, "updated_at");
  return definition;
}

QString vaultTagNameErrorName(VaultTagNameError error) {
  switch (error) {
    case VaultTagNameError::empty:
      return QStringLiteral("empty");
    case VaultTagNameError::tooLong:
      return QStringLiteral("tooLong");
    case VaultTagNameError::invalidChars:
      return QStringLiteral("invalidChars");
    case VaultTagNameError::reserved:
      return QStringLiteral("reserved");
    case VaultTagNameError::duplicate:
      return QStringLiteral("duplicate");
  }
  // Reached only by a value outside the enumeration; the switch has no default, which lets
  // compilers warn about a newly added enumerator.
  return QString();
}

VaultTagNameException::VaultTagNameException(VaultTagNameError error)
    : std::runtime_error(("VaultTagNameException(" + vaultTagNameErrorName(error) + ")").toStdString()),
      error_(error) {}

QString VaultTagNameException::toString() const { return QString::fromUtf8(what()); }

VaultTagInUseException::VaultTagInUseException(int usageCount)
    : std::runtime_error("VaultTagInUseException(" + std::to_string(usageCount) + ")"), usageCount_(usageCount) {}

QString VaultTagInUseException::toString() const { return QString::fromUtf8(what()); }

// Counts tag use on items first, then groups the stored definitions by key, and finally lists
// built-in, defined and merely used tags. Built-in tags come first in their fixed order; the
// others follow sorted by key.
VaultTagCatalog VaultTagCatalog::build(const QList<VaultTagDefinition>& definitions,
                                       const QList<QStringList>& itemTags) {
  VaultTagCatalog catalog;

  // Many items carry the same tags: each different list is taken apart once, in the order first met, and
  // counts for every item that carries it.
  QHash<QStringList, int> carriers;
  QList<QStringList> distinct;
  for (const QStringList& tags : itemTags) {
    const auto found = carriers.find(tags);
    if (found == carriers.end()) {
      carriers.insert(tags, 1);
      distinct.append(tags);
    } else {
      ++found.value();
    }
  }
  QHash<QString, int> usage;
  QHash<QString, QString> spelling;
  QStringList firstSeen;
  for (const QStringList& tags : std::as_const(distinct)) {
    QSet<QString> keysOfItem;
    for (const QString& tag : tags) {
      const QString key = VaultTagNames::keyOf(tag);
      if (!spelling.contains(key)) {
        // The first spelling met represents the key, and is shown if no definition supplies a
        // name.
        spelling.insert(key, VaultTags::clean(tag));
        firstSeen.append(key);
      }
      keysOfItem.insert(key);
    }
    const int items = carriers.value(tags);
    // A key counts once per item even if the item spells it twice, as "Trip" and "trip". If three
    // items carry the same list, each of its keys gains 3.
    for (const QString& key : keysOfItem) usage[key] += items;
  }

  QStringList idOrder;
  for (const VaultTagDefinition& definition : definitions) {
    if (!catalog.byId_.contains(definition.id)) idOrder.append(definition.id);
    // For a repeated id the last definition wins but keeps the place of the first.
    catalog.byId_.insert(definition.id, definition);
  }

  QHash<QString, QList<VaultTagDefinition>> groups;
  QStringList groupOrder;
  for (const QString& id : idOrder) {
    const VaultTagDefinition& definition = catalog.byId_[id];
    // Reserved names include the default tags in the known languages, so a stored definition
    // cannot replace or duplicate a built-in entry.
    if (definition.removed || definition.name.isEmpty() || VaultTagNames::isReserved(definition.name)) continue;
    const QString key = VaultTagNames::keyOf(definition.name);
    if (!groups.contains(key)) groupOrder.append(key);
    groups[key].append(definition);
  }

  QSet<QString> builtInKeys;
  for (const DefaultTag& tag : VaultTags::defaults()) {
    const QString key = VaultTagNames::keyOf(tag.name);
    builtInKeys.insert(key);
    // Built-in tags are listed even when no item uses them, then with a count of 0.
    catalog.entries_.append(VaultTagEntry{key, tag.name, tag.color, VaultTagKind::builtIn, {}, usage.value(key, 0)});
  }

  QList<VaultTagEntry> others;
  for (const QString& key : groupOrder) {
    QList<VaultTagDefinition> group = groups.value(key);
    // Several definitions can share a key, for instance "Trip" and "trip" under different ids. The
    // most recently updated gives the name and colour, and the smaller id settles equal times, so
    // the result does not depend on input order.
    std::stable_sort(group.begin(), group.end(), [](const VaultTagDefinition& a, const VaultTagDefinition& b) {
      if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
      return a.id < b.id;
    });
    QStringList ids;
    // The ids of the whole group are kept, not just the winner's, so that the entry still refers
    // to each definition behind it.
    for (const VaultTagDefinition& definition : group) ids.append(definition.id);
    others.append(VaultTagEntry{key, group.first().name, group.first().color, VaultTagKind::custom, ids,
                                usage.value(key, 0)});
  }
  for (const QString& key : firstSeen) {
    const QString name = spelling.value(key);
    // What remains are tags found on items with neither a built-in entry nor a usable definition;
    // they get a derived colour and no ids.
    if (builtInKeys.contains(key) || groups.contains(key) || name.isEmpty()) continue;
    others.append(VaultTagEntry{key, name, VaultTags::fallbackColor(name), VaultTagKind::implicit, {},
                                usage.value(key, 0)});
  }
  std::stable_sort(others.begin(), others.end(), [](const VaultTagEntry& a, const VaultTagEntry& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.name < b.name;
  });
  catalog.entries_.append(others);
  // Indexed last, when the entries are final; validateName looks for duplicates here.
  for (const VaultTagEntry& entry : catalog.entries_) catalog.byKey_.insert(entry.key, entry);
  return catalog;
}

// Not literally empty: it goes through build and so holds the built-in tags with a count of 0. It
// is made once and shared.
const VaultTagCatalog& VaultTagCatalog::empty() {
  static const VaultTagCatalog kEmpty = build({}, {});
  return kEmpty;
}

// Reports the first problem found, in the order of the checks. `currentKey` is the key of the tag
// being renamed, or none for a new one.
std::optional<VaultTagNameError> VaultTagCatalog::validateName(const QString& name,
                                                               const std::optional<QString>& currentKey) const {
  // Does not use clean, which would cut a long name to the limit and so hide tooLong.
  const QString t = collapseWhiteSpace(name.trimmed());
  if (t.isEmpty()) return VaultTagNameError::empty;
  if (t.size() > VaultTags::kMaxNameLength) return VaultTagNameError::tooLong;
  if (VaultTags::hasForbiddenChars(t)) return VaultTagNameError::invalidChars;
  if (VaultTagNames::isReserved(t)) return VaultTagNameError::reserved;
  const QString key = VaultTagNames::keyOf(t);
  // A tag may keep its own key, so changing "trip" to "Trip" is no duplicate. With no current key
  // the comparison is always unequal, and a key already present is refused.
  if (key != currentKey && byKey_.contains(key)) return VaultTagNameError::duplicate;
  return std::nullopt;
}

}  // namespace kv
