/*
 * Splits locale tags into language, script and region, and joins them back into a canonical text.
 * Parsing keeps the language as written and adjusts the case of script and region. Deprecated
 * codes are replaced only when canonicalLanguageCode or toString is called, through two constant
 * tables and one shared lookup. Equality compares the raw fields, so the locales read from "iw"
 * and "he" differ although both give the canonical code "he".
 */
#include "app/l10n/app_locale.h"

#include <QStringList>

#include <algorithm>
#include <iterator>

namespace kv {

namespace {

struct Replacement {
  const char* deprecated;
  const char* preferred;
};

// Deprecated language subtags with a preferred value, as the IANA language subtag registry lists them. None
// of them leads to a language of the catalogue.
constexpr Replacement kLanguageReplacements[] = {
    {"aam", "aas"}, {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"},
    {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"},
    {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"},
    {"guv", "duz"}, {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"in", "id"},   {"iw", "he"},
    {"jeg", "oyb"}, {"ji", "yi"},   {"jw", "jv"},   {"kgc", "tdf"}, {"kgh", "kml"}, {"koj", "kwv"},
    {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"}, {"kzj", "dtp"},
    {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mo", "ro"},   {"mst", "mry"},
    {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"},
    {"oun", "vaj"}, {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"},
    {"pry", "prt"}, {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
    {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"},
    {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"}, {"xia", "acn"}, {"xkh", "waw"},
    {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(std::size(kLanguageReplacements) == 78);

constexpr Replacement kRegionReplacements[] = {
    {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
};

// The comparison is exact, so callers fold the case first: lower for languages, upper for regions.
// A code without a row comes back unchanged.
template <size_t N>
QString replaced(const Replacement (&table)[N], const QString& code) {
  for (const Replacement& r : table) {
    if (code == QLatin1String(r.deprecated)) return QString::fromLatin1(r.preferred);
  }
  return code;
}

// Accepts ASCII letters only. An empty view passes too, which is why fromTag tests the length as
// well.
bool isAlpha(QStringView s) {
  return std::all_of(s.begin(), s.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  });
}

bool isDigits(QStringView s) {
  return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

QString canonicalLanguageCode(QStringView code) {
  return replaced(kLanguageReplacements, code.toString().toLower());
}

AppLocale AppLocale::fromTag(QStringView tag) {
  AppLocale locale;
  QString text = tag.toString();
  text.replace(u'_', u'-');
  // Empty parts are skipped, so "en--US" reads like "en-US", and a tag of separators alone gives
  // the empty locale.
  const QStringList parts = text.split(u'-', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return locale;
  locale.languageCode = parts[0];
  int i = 1;
  // The index moves on only when a script is found, so the region is looked for right after the
  // language or the script. "zh_Hant_TW" takes parts 1 and 2, while in "en-x-US" the "x" fits
  // neither test and the region stays empty.
  if (i < parts.size() && parts[i].size() == 4 && isAlpha(parts[i])) {
    locale.scriptCode = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
    ++i;
  }
  if (i < parts.size() && ((parts[i].size() == 2 && isAlpha(parts[i])) ||
                           (parts[i].size() == 3 && isDigits(parts[i])))) {
    locale.countryCode = parts[i].toUpper();
  }
  return locale;
}

QString AppLocale::canonicalLanguageCode() const { return kv::canonicalLanguageCode(languageCode); }

QString AppLocale::toString() const {
  QString out = canonicalLanguageCode();
  if (!scriptCode.isEmpty()) out += u'_' + scriptCode;
  // The field is public and may hold any case, so it is raised before the lookup: "my" with "bu"
  // gives "my_MM".
  if (!countryCode.isEmpty()) out += u'_' + replaced(kRegionReplacements, countryCode.toUpper());
  return out;
}

}  // namespace kv
