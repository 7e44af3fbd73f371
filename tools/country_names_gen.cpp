// Writes the table of country names in the interface languages, taken from ICU's locale data, as a C++
// source file of the application library. Usage: country_names_gen <output.cpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr const char* kLanguages[] = {"en", "tr", "de", "es", "fr", "pt", "ru",
                                      "ar", "zh", "ja", "hi", "bn", "ur"};
constexpr int kLanguageCount = 13;

struct Country {
  const char* code;
  const char* dialCode;
};

// ISO 3166-1 codes and "XK", in order of code, with their calling codes (none for six territories).
constexpr Country kCountries[] = {
    {"AD", "376"},  {"AE", "971"},  {"AF", "93"},    {"AG", "1268"},  {"AI", "1264"}, {"AL", "355"},
    {"AM", "374"},  {"AO", "244"},  {"AQ", nullptr}, {"AR", "54"},    {"AS", "1684"}, {"AT", "43"},
    {"AU", "61"},   {"AW", "297"},  {"AX", "358"},   {"AZ", "994"},   {"BA", "387"},  {"BB", "1246"},
    {"BD", "880"},  {"BE", "32"},   {"BF", "226"},   {"BG", "359"},   {"BH", "973"},  {"BI", "257"},
    {"BJ", "229"},  {"BL", "590"},  {"BM", "1441"},  {"BN", "673"},   {"BO", "591"},  {"BQ", "599"},
    {"BR", "55"},   {"BS", "1242"}, {"BT", "975"},   {"BV", nullptr}, {"BW", "267"},  {"BY", "375"},
    {"BZ", "501"},  {"CA", "1"},    {"CC", "61"},    {"CD", "243"},   {"CF", "236"},  {"CG", "242"},
    {"CH", "41"},   {"CI", "225"},  {"CK", "682"},   {"CL", "56"},    {"CM", "237"},  {"CN", "86"},
    {"CO", "57"},   {"CR", "506"},  {"CU", "53"},    {"CV", "238"},   {"CW", "599"},  {"CX", "61"},
    {"CY", "357"},  {"CZ", "420"},  {"DE", "49"},    {"DJ", "253"},   {"DK", "45"},   {"DM", "1767"},
    {"DO", "1809"}, {"DZ", "213"},  {"EC", "593"},   {"EE", "372"},   {"EG", "20"},   {"EH", "212"},
    {"ER", "291"},  {"ES", "34"},   {"ET", "251"},   {"FI", "358"},   {"FJ", "679"},  {"FK", "500"},
    {"FM", "691"},  {"FO", "298"},  {"FR", "33"},    {"GA", "241"},   {"GB", "44"},   {"GD", "1473"},
    {"GE", "995"},  {"GF", "594"},  {"GG", "44"},    {"GH", "233"},   {"GI", "350"},  {"GL", "299"},
    {"GM", "220"},  {"GN", "224"},  {"GP", "590"},   {"GQ", "240"},   {"GR", "30"},   {"GS", nullptr},
    {"GT", "502"},  {"GU", "1671"}, {"GW", "245"},   {"GY", "592"},   {"HK", "852"},  {"HM", nullptr},
    {"HN", "504"},  {"HR", "385"},  {"HT", "509"},   {"HU", "36"},    {"ID", "62"},   {"IE", "353"},
    {"IL", "972"},  {"IM", "44"},   {"IN", "91"},    {"IO", "246"},   {"IQ", "964"},  {"IR", "98"},
    {"IS", "354"},  {"IT", "39"},   {"JE", "44"},    {"JM", "1876"},  {"JO", "962"},  {"JP", "81"},
    {"KE", "254"},  {"KG", "996"},  {"KH", "855"},   {"KI", "686"},   {"KM", "269"},  {"KN", "1869"},
    {"KP", "850"},  {"KR", "82"},   {"KW", "965"},   {"KY", "1345"},  {"KZ", "7"},    {"LA", "856"},
    {"LB", "961"},  {"LC", "1758"}, {"LI", "423"},   {"LK", "94"},    {"LR", "231"},  {"LS", "266"},
    {"LT", "370"},  {"LU", "352"},  {"LV", "371"},   {"LY", "218"},   {"MA", "212"},  {"MC", "377"},
    {"MD", "373"},  {"ME", "382"},  {"MF", "590"},   {"MG", "261"},   {"MH", "692"},  {"MK", "389"},
    {"ML", "223"},  {"MM", "95"},   {"MN", "976"},   {"MO", "853"},   {"MP", "1670"}, {"MQ", "596"},
    {"MR", "222"},  {"MS", "1664"}, {"MT", "356"},   {"MU", "230"},   {"MV", "960"},  {"MW", "265"},
    {"MX", "52"},   {"MY", "60"},   {"MZ", "258"},   {"NA", "264"},   {"NC", "687"},  {"NE", "227"},
    {"NF", "672"},  {"NG", "234"},  {"NI", "505"},   {"NL", "31"},    {"NO", "47"},   {"NP", "977"},
    {"NR", "674"},  {"NU", "683"},  {"NZ", "64"},    {"OM", "968"},   {"PA", "507"},  {"PE", "51"},
    {"PF", "689"},  {"PG", "675"},  {"PH", "63"},    {"PK", "92"},    {"PL", "48"},   {"PM", "508"},
    {"PN", "64"},   {"PR", "1787"}, {"PS", "970"},   {"PT", "351"},   {"PW", "680"},  {"PY", "595"},
    {"QA", "974"},  {"RE", "262"},  {"RO", "40"},    {"RS", "381"},   {"RU", "7"},    {"RW", "250"},
    {"SA", "966"},  {"SB", "677"},  {"SC", "248"},   {"SD", "249"},   {"SE", "46"},   {"SG", "65"},
    {"SH", "290"},  {"SI", "386"},  {"SJ", "47"},    {"SK", "421"},   {"SL", "232"},  {"SM", "378"},
    {"SN", "221"},  {"SO", "252"},  {"SR", "597"},   {"SS", "211"},   {"ST", "239"},  {"SV", "503"},
    {"SX", "1721"}, {"SY", "963"},  {"SZ", "268"},   {"TC", "1649"},  {"TD", "235"},  {"TF", nullptr},
    {"TG", "228"},  {"TH", "66"},   {"TJ", "992"},   {"TK", "690"},   {"TL", "670"},  {"TM", "993"},
    {"TN", "216"},  {"TO", "676"},  {"TR", "90"},    {"TT", "1868"},  {"TV", "688"},  {"TW", "886"},
    {"TZ", "255"},  {"UA", "380"},  {"UG", "256"},   {"UM", nullptr}, {"US", "1"},    {"UY", "598"},
    {"UZ", "998"},  {"VA", "39"},   {"VC", "1784"},  {"VE", "58"},    {"VG", "1284"}, {"VI", "1340"},
    {"VN", "84"},   {"VU", "678"},  {"WF", "681"},   {"WS", "685"},   {"XK", "383"},  {"YE", "967"},
    {"YT", "262"},  {"ZA", "27"},   {"ZM", "260"},   {"ZW", "263"},
};

// Names that the vault shows in its own spelling where the locale data differs, and the rows that are pinned
// so a newer ICU cannot change them under stored data and tests.
struct Pinned {
  const char* code;
  const char* language;
  const char* name;  // UTF-8
};

constexpr Pinned kPinned[] = {
    {"AD", "en", "Andorra"},
    {"AD", "tr", "Andorra"},
    {"AD", "de", "Andorra"},
    {"AD", "es", "Andorra"},
    {"AD", "fr", "Andorre"},
    {"AD", "pt", "Andorra"},
    {"AD", "ru", "Андорра"},
    {"AD", "ar", "أندورا"},
    {"AD", "zh", "安道尔"},
    {"AD", "ja", "アンドラ"},
    {"AD", "hi", "एंडोरा"},
    {"AD", "bn", "আন্ডোরা"},
    {"AD", "ur", "انڈورا"},
    {"AE", "en", "United Arab Emirates"},
    {"AE", "tr", "Birleşik Arap Emirlikleri"},
    {"AE", "de", "Vereinigte Arabische Emirate"},
    {"AE", "es", "Emiratos Árabes Unidos"},
    {"AE", "fr", "Émirats arabes unis"},
    {"AE", "pt", "Emirados Árabes Unidos"},
    {"AE", "ru", "ОАЭ"},
    {"CD", "en", "Congo - Kinshasa"},
    {"CD", "tr", "Kongo - Kinşasa"},
    {"CD", "de", "Kongo-Kinshasa"},
    {"CD", "es", "República Democrática del Congo"},
    {"CD", "fr", "Congo-Kinshasa"},
    {"CD", "pt", "Congo - Kinshasa"},
    {"CD", "ru", "Конго - Киншаса"},
    {"TR", "en", "Türkiye"},
    {"TR", "tr", "Türkiye"},
    {"TR", "de", "Türkei"},
    {"TR", "es", "Turquía"},
    {"TR", "fr", "Turquie"},
    {"TR", "pt", "Turquia"},
    {"TR", "ru", "Турция"},
    {"US", "en", "United States"},
    {"US", "tr", "Amerika Birleşik Devletleri"},
    {"US", "de", "Vereinigte Staaten"},
    {"US", "es", "Estados Unidos"},
    {"US", "fr", "États-Unis"},
    {"US", "pt", "Estados Unidos"},
    {"US", "ru", "Соединенные Штаты"},
    {"US", "ar", "الولايات المتحدة"},
    {"US", "zh", "美国"},
    {"US", "ja", "アメリカ合衆国"},
    {"US", "hi", "संयुक्त राज्य"},
    {"US", "bn", "মার্কিন যুক্তরাষ্ট্র"},
    {"US", "ur", "ریاست ہائے متحدہ امریکہ"},
};

const char* pinnedName(const char* code, const char* language) {
  for (const Pinned& p : kPinned) {
    if (std::strcmp(p.code, code) == 0 && std::strcmp(p.language, language) == 0) return p.name;
  }
  return nullptr;
}

// A char16_t literal body: ASCII printable as is, everything else as a universal character name.
std::string literal(const icu::UnicodeString& text) {
  std::ostringstream out;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    char buf[16];
    if (c == '"' || c == '\\') {
      out << '\\' << static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out << static_cast<char>(c);
    } else if (c <= 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out << buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
      out << buf;
    }
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: country_names_gen <output.cpp>\n";
    return 2;
  }
  constexpr int count = sizeof kCountries / sizeof kCountries[0];
  static_assert(count == 250);
  std::set<std::string> seen;
  for (int i = 0; i < count; ++i) {
    const bool ordered = i == 0 || std::strcmp(kCountries[i - 1].code, kCountries[i].code) < 0;
    if (!seen.insert(kCountries[i].code).second || !ordered) {
      std::cerr << "country_names_gen: codes out of order at " << kCountries[i].code << "\n";
      return 1;
    }
  }

  std::ostringstream out;
  out << "// Generated at build time from ICU " << U_ICU_VERSION << " locale data. Do not edit.\n"
      << "#include \"app/models/field_format/country_table.h\"\n\n"
      << "namespace kv::country_table {\n\n"
      << "const std::array<CountryRow, kCountryCount> kCountryRows = {{\n";
  for (const Country& c : kCountries) {
    out << "    {\"" << c.code << "\", ";
    if (c.dialCode) {
      out << '"' << c.dialCode << "\", {";
    } else {
      out << "nullptr, {";
    }
    for (int l = 0; l < kLanguageCount; ++l) {
      icu::UnicodeString name;
      if (const char* pinned = pinnedName(c.code, kLanguages[l])) {
        name = icu::UnicodeString::fromUTF8(pinned);
      } else {
        icu::Locale("und", c.code).getDisplayCountry(icu::Locale(kLanguages[l]), name);
      }
      // ICU answers with the bare code when it has no name; every row must have a real one.
      if (name.isEmpty() || name == icu::UnicodeString(c.code, -1, US_INV)) {
        std::cerr << "country_names_gen: no " << kLanguages[l] << " name for " << c.code << "\n";
        return 1;
      }
      out << (l ? ", " : "") << "u\"" << literal(name) << '"';
    }
    out << "}},\n";
  }
  out << "}};\n\n}  // namespace kv::country_table\n";

  const std::string path = argv[1];
  const std::string temp = path + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) {
      std::cerr << "country_names_gen: cannot write " << temp << "\n";
      return 1;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::cerr << "country_names_gen: cannot replace " << path << "\n";
    return 1;
  }
  return 0;
}
