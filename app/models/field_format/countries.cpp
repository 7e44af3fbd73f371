/*
 * Looks up countries by code or by name in any interface language, sorts and searches them,
 * suggests calling codes, and recognises Wi-Fi security words. The generated rows are copied once,
 * on first use, into a process-wide table that also holds a folded form of each name; a second
 * index from folded name to record is built from it when a name is first looked up. Names and
 * queries pass through the same fold, which is what makes them comparable. Results are pointers
 * into that table, which is not changed after construction.
 */
#include "app/models/field_format/countries.h"

#include "app/models/field_format/country_table.h"
#include "app/models/field_format/text_rules.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <utility>

namespace kv {

namespace {

using namespace field_format_text;

constexpr int kLanguageCount = country_table::kLanguageCount;
constexpr int kEnglish = 0;

struct DefaultCountry {
  const char16_t* language;
  const char16_t* code;
};

// Searched by language, so the order is free, but each code must be written in upper case to be
// found by byCode.
constexpr std::array<DefaultCountry, kLanguageCount> kDefaultCountries = {{
    {u"en", u"US"},
    {u"tr", u"TR"},
    {u"de", u"DE"},
    {u"es", u"ES"},
    {u"fr", u"FR"},
    {u"pt", u"BR"},
    {u"ru", u"RU"},
    {u"ar", u"SA"},
    {u"zh", u"CN"},
    {u"ja", u"JP"},
    {u"hi", u"IN"},
    {u"bn", u"BD"},
    {u"ur", u"PK"},
}};

// The letters that fold to a plain Latin letter; everything else is kept.
constexpr QStringView kAccented = u"àáâãäåāăąçćčďèéêëēėęěğìíîïīįıłñńňòóôõöøōőŕřśşšťùúûüūůűųýÿźżžßđ";
// Pairs with kAccented by position, one code unit for one, so ß becomes a single s. Letters added
// to kAccented must lie below U+0180, because the constructor below uses them as unchecked indexes
// into the map.
constexpr QStringView kPlain = u"aaaaaaaaacccdeeeeeeeegiiiiiiilnnnoooooooorrssstuuuuuuuuyyzzzsd";
static_assert(kAccented.size() == 62 && kPlain.size() == 62);

struct FoldTable {
  std::array<char16_t, 0x180> map{};
  FoldTable() {
    // Starts as the identity, so characters that are not listed fold to themselves.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<char16_t>(i);
    for (qsizetype i = 0; i < kAccented.size(); ++i) map[kAccented[i].unicode()] = kPlain[i].unicode();
  }
};

// The match is exact and case-sensitive: "en-US" or "EN" gives -1, and callers choose their own
// fallback.
int languageIndex(QStringView languageCode) {
  for (int i = 0; i < kLanguageCount; ++i) {
    if (languageCode == QLatin1StringView(country_table::kLanguages[i])) return i;
  }
  return -1;
}

// records and folded run in parallel: the same index means the same country in both, and byCode
// stores that index. Adding or reordering entries in only one of them would attach names to the
// wrong country.
struct Table {
  std::array<QString, kLanguageCount> languages;
  std::vector<CountryRecord> records;
  // Folded names per record and language, for sorting and searching.
  std::vector<std::array<QString, kLanguageCount>> folded;
  QHash<QString, int> byCode;

  Table() {
    for (int l = 0; l < kLanguageCount; ++l) languages[l] = QString::fromLatin1(country_table::kLanguages[l]);
    records.reserve(country_table::kCountryCount);
    folded.reserve(country_table::kCountryCount);
    for (const country_table::CountryRow& row : country_table::kCountryRows) {
      CountryRecord record;
      record.code = QString::fromLatin1(row.code);
      if (row.dialCode) record.dialCode = QString::fromLatin1(row.dialCode);
      std::array<QString, kLanguageCount> f;
      for (int l = 0; l < kLanguageCount; ++l) {
        record.names[l] = QStringView(row.names[l]).toString();
        // fold must not call table(), directly or indirectly, because it runs here while the
        // static table is still being constructed.
        f[l] = Countries::fold(record.names[l]);
      }
      // Must come before the push: the current size is the index this record is about to get, and
      // the move below would take its code away.
      byCode.insert(record.code, static_cast<int>(records.size()));
      records.push_back(std::move(record));
      folded.push_back(std::move(f));
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

// Folded name of every record in every language; a later record replaces an earlier one.
const QHash<QString, int>& nameIndex() {
  static const QHash<QString, int> index = [] {
    QHash<QString, int> out;
    const Table& t = table();
    for (size_t r = 0; r < t.records.size(); ++r) {
      for (const QString& name : t.folded[r]) out.insert(name, static_cast<int>(r));
    }
    return out;
  }();
  return index;
}

// Looks the code up as given; callers bring it to upper case first.
const CountryRecord* byCode(QStringView code) {
  const Table& t = table();
  const auto it = t.byCode.constFind(code.toString());
  return it == t.byCode.cend() ? nullptr : &t.records[static_cast<size_t>(*it)];
}

}  // namespace

QString CountryRecord::nameIn(QStringView languageCode) const {
  const int index = languageIndex(languageCode);
  if (index >= 0 && !names[index].isEmpty()) return names[index];
  if (!names[kEnglish].isEmpty()) return names[kEnglish];
  return code;
}

const std::array<QString, 13>& Countries::languages() { return table().languages; }

const std::vector<CountryRecord>& Countries::all() { return table().records; }

QString Countries::fold(QStringView text) {
  static const FoldTable foldTable;
  const QString lower = trimmed(text).toLower();
  QString out;
  out.reserve(lower.size());
  for (QChar c : lower) {
    const char16_t u = c.unicode();
    // The full Unicode lower case of İ is i followed by this combining dot. Dropping the dot makes
    // "İ" fold to plain "i".
    if (u == 0x0307) continue;
    out.append(QChar(u < foldTable.map.size() ? foldTable.map[u] : u));
  }
  return out;
}

const CountryRecord* Countries::recognize(QStringView text) {
  const QString t = trimmed(text);
  if (t.isEmpty()) return nullptr;
  // A code takes precedence over a name of the same length. Two-character names, such as "中国",
  // miss here and are found by name below.
  if (t.size() == 2) {
    if (const CountryRecord* hit = byCode(t.toUpper())) return hit;
  }
  const QHash<QString, int>& index = nameIndex();
  const auto it = index.constFind(fold(t));
  return it == index.cend() ? nullptr : &table().records[static_cast<size_t>(*it)];
}

QString Countries::displayName(QStringView text, QStringView languageCode) {
  const CountryRecord* record = recognize(text);
  return record ? record->nameIn(languageCode) : text.toString();
}

std::vector<const CountryRecord*> Countries::sortedFor(QStringView languageCode) {
  const Table& t = table();
  int index = languageIndex(languageCode);
  if (index < 0) index = kEnglish;
  std::vector<int> order(t.records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Sorts indexes instead of records, so the shared table keeps its order. Being stable, the sort
  // leaves countries with equal folded names in table order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return QStringView(t.folded[static_cast<size_t>(a)][index]) <
           QStringView(t.folded[static_cast<size_t>(b)][index]);
  });
  std::vector<const CountryRecord*> out;
  out.reserve(order.size());
  for (int i : order) out.push_back(&t.records[static_cast<size_t>(i)]);
  return out;
}

std::vector<const CountryRecord*> Countries::search(QStringView query, QStringView languageCode) {
  std::vector<const CountryRecord*> sorted = sortedFor(languageCode);
  const QString q = fold(query);
  if (q.isEmpty()) return sorted;
  // The sign is removed only for the comparison with calling codes, which are stored without it;
  // names and codes are compared with the whole query. "+49" thus tests for codes starting with
  // 49, while "+" alone is no dial query.
  const QStringView q2 = q.startsWith(u'+') ? QStringView(q).mid(1) : QStringView(q);
  const bool dialQuery = !q2.isEmpty() && allDigits(q2);
  int index = languageIndex(languageCode);
  if (index < 0) index = kEnglish;
  const Table& t = table();
  std::vector<const CountryRecord*> out;
  for (const CountryRecord* record : sorted) {
    // Turns the pointer back into its index to reach the folded names. This works because
    // sortedFor returns pointers into this very vector.
    const auto& folded = t.folded[static_cast<size_t>(record - t.records.data())];
    // Names match anywhere inside, a country code only as a whole, and a calling code only from
    // its start.
    const bool matches = folded[index].contains(q) || folded[kEnglish].contains(q) ||
                         record->code.toLower() == q ||
                         (dialQuery && record->dialCode && record->dialCode->startsWith(q2));
    if (matches) out.push_back(record);
  }
  return out;
}

std::optional<QString> Countries::suggestedDialPrefix(QStringView languageCode,
                                                      std::optional<QStringView> regionCode) {
  const CountryRecord* record = nullptr;
  if (regionCode) record = byCode(regionCode->toString().toUpper());
  // The language's default country serves only when the region is absent or unknown. A known
  // region without a calling code gives none below and does not fall back to the language.
  if (!record) {
    const auto it =
        std::find_if(kDefaultCountries.begin(), kDefaultCountries.end(),
                     [&](const DefaultCountry& d) { return languageCode == QStringView(d.language); });
    if (it == kDefaultCountries.end()) return std::nullopt;
    record = byCode(QStringView(it->code));
  }
  if (!record || !record->dialCode) return std::nullopt;
  return u'+' + *record->dialCode;
}

std::optional<WifiSecurity> recognizeWifiSecurity(QStringView text) {
  static const std::array<QStringView, 21> kOpenWords = {
      u"none",   u"open",     u"nopass",   u"no",      u"off",    u"yok",     u"açık",
      u"acik",   u"şifresiz", u"sifresiz", u"keine",   u"offen",  u"ninguna", u"abierta",
      u"aucune", u"ouvert",   u"ouverte",  u"nenhuma", u"aberta", u"нет",     u"открытая",
  };
  const QString t = trimmed(text).toLower();
  if (t.isEmpty()) return std::nullopt;
  // Separators are removed so that "WPA-2", "wpa 2" and "WPA_2" all read as "wpa2".
  QString c;
  c.reserve(t.size());
  for (QChar ch : t) {
    if (!isWhitespace(ch) && ch != u'-' && ch != u'_' && ch != u'/') c.append(ch);
  }
  // The order settles mixed modes: "WPA2/WPA3" becomes "wpa2wpa3" and counts as wpa3.
  if (c.contains(u"wpa3")) return WifiSecurity::wpa3;
  if (c.contains(u"wpa2")) return WifiSecurity::wpa2;
  if (c.startsWith(u"wep")) return WifiSecurity::wep;
  const auto isOpenWord = [&](const QString& s) {
    return std::find(kOpenWords.begin(), kOpenWords.end(), QStringView(s)) != kOpenWords.end();
  };
  if (isOpenWord(t) || isOpenWord(c)) return WifiSecurity::none;
  return std::nullopt;
}

}  // namespace kv
