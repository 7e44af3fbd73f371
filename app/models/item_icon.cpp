/*
 * Handles the icon an item can carry: either a built-in symbol or a brand logo, stored as text
 * with a prefix that tells the two apart. Parsing accepts only names found in the tables here, and
 * the payload helpers read, write or remove that text in an item's JSON. A logo's display name and
 * colour come from the matching template, with fallbacks when there is none. Brand suggestions
 * compare an item's address and title with the templates, trying hosts before names. The lookup
 * tables are built once, on first use, and shared by later calls.
 */
#include "app/models/item_icon.h"
#include "platform/json/json_wipe.h"

#include "app/models/category_presets.h"
#include "app/models/vault_item.h"

#include <QHash>
#include <QSet>

namespace kv {

namespace {

const QLatin1String kSymPrefix("sym:");
const QLatin1String kBrandPrefix("brand:");

// The order must match the leading enumerators of ItemGlyph, because a position here is cast to a
// glyph: "wallet" at index 2 becomes the enumerator with value 2. Inserting or moving an id on one
// side only would give the ids after it the wrong picture.
const QStringList kSymbolIds = {
    "bank",     "card",     "wallet",  "money",    "chart",     "crypto",    "shopping",    "bag",
    "gift",     "ticket",   "email",   "chat",     "phone",     "video",     "social",      "person",
    "family",   "globe",    "link",    "wifi",     "router",    "server",    "database",    "cloud",
    "code",     "terminal", "computer", "laptop",  "mobile",    "sim",       "tv",          "game",
    "printer",  "camera",   "photo",   "music",    "podcast",   "streaming", "news",        "home",
    "office",   "work",     "car",     "transit",  "travel",    "hotel",     "map",         "food",
    "coffee",   "health",   "medical", "pharmacy", "fitness",   "sports",    "school",      "book",
    "baby",     "pet",      "garden",  "electricity", "water",  "gas",       "key",         "lock",
    "shield",   "fingerprint", "idCard", "document", "folder",  "calendar",  "settings",    "tools",
    "design",   "package",  "star",    "flag",     "rocket",    "idea",
};

// Logos that can be suggested for an item. Names that are accepted only when already stored belong
// in the legacy table instead.
const QStringList kBrandLogos = {
    "airbnb.svg", "alibaba.svg", "aliexpress.svg", "americanexpress.svg", "anthropic.svg", "apple.svg",
    "applemusic.svg", "asana.svg", "battledotnet.svg", "binance.svg", "bitbucket.svg", "bofa.svg",
    "booking.svg", "cashapp.svg", "chase.svg", "cloudflare.svg", "coinbase.svg", "coursera.svg",
    "crunchyroll.svg", "digitalocean.svg", "discord.svg", "docker.svg", "dropbox.svg", "duolingo.svg",
    "ea.svg", "ebay.svg", "epicgames.svg", "etsy.svg", "evernote.svg", "expedia.svg", "facebook.svg",
    "figma.svg", "firebase.svg", "gcp.svg", "github.svg", "gitlab.svg", "godaddy.svg", "gogdotcom.svg",
    "google.svg", "hbomax.svg", "hilton.svg", "instagram.svg", "jetbrains.svg", "jira.svg",
    "khanacademy.svg", "kucoin.svg", "lyft.svg", "mailchimp.svg", "marriott.svg", "medium.svg",
    "mercadolibre.svg", "mongodb.svg", "namecheap.svg", "netflix.svg", "netlify.svg", "notion.svg",
    "paramountplus.svg", "payoneer.svg", "paypal.svg", "pinterest.svg", "playstation.svg", "postgresql.svg",
    "quora.svg", "rakuten.svg", "reddit.svg", "revolut.svg", "riotgames.svg", "roblox.svg",
    "rockstargames.svg", "shopify.svg", "signal.svg", "snapchat.svg", "soundcloud.svg", "spotify.svg",
    "square.svg", "steam.svg", "stripe.svg", "supabase.svg", "target.svg", "telegram.svg", "threads.svg",
    "tiktok.svg", "trello.svg", "tripadvisor.svg", "tumblr.svg", "twitch.svg", "uber.svg", "ubisoft.svg",
    "udemy.svg", "venmo.svg", "vercel.svg", "viber.svg", "wechat.svg", "whatsapp.svg", "wikipedia.svg",
    "wise.svg", "woocommerce.svg", "wordpress.svg", "x.svg", "zoom.svg",
};

// Maps stored logo names outside the current list to the name to use for them. Since suggestions
// consult only the current list, these names are never proposed for an item.
const QHash<QString, QString>& legacyLogos() {
  static const QHash<QString, QString> kLegacy = [] {
    QHash<QString, QString> map;
    for (const char* png : {"agoda", "bestbuy", "citi", "cryptodotcom", "disneyplus", "kayak", "kraken", "shein",
                            "skyscanner", "temu"}) {
      // These were stored with a .png ending and are rewritten to .svg.
      map.insert(QString::fromLatin1(png) + QStringLiteral(".png"), QString::fromLatin1(png) + QStringLiteral(".svg"));
    }
    for (const char* svg : {"adobe.svg", "amazon.svg", "aws.svg", "azure.svg", "canva.svg", "heroku.svg", "hulu.svg",
                            "linkedin.svg", "magento.svg", "microsoft.svg", "mssql.svg", "nintendo.svg",
                            "openai.svg", "primevideo.svg", "salesforce.svg", "slack.svg", "walmart.svg",
                            "xbox.svg"}) {
      // These keep their name; the entry only makes it acceptable when parsing.
      map.insert(QString::fromLatin1(svg), QString::fromLatin1(svg));
    }
    return map;
  }();
  return kLegacy;
}

// A hashed copy of the logo list, so that membership tests do not scan it.
const QSet<QString>& brandLogoSet() {
  static const QSet<QString> kSet(kBrandLogos.begin(), kBrandLogos.end());
  return kSet;
}

// Covers lower-case letters only, so the text must be lower-cased first, as hostOf does.
bool isSchemeChar(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'.' || c == u'-';
}

// The part before the first occurrence of the character, or the whole text when it does not occur.
QString cutAt(const QString& text, QChar c) {
  const qsizetype at = text.indexOf(c);
  return at < 0 ? text : text.left(at);
}

// The best match so far. The length starts at -1 so that the first matching host replaces it.
struct HostMatch {
  const PasswordTemplate* candidate = nullptr;
  qsizetype hostLength = -1;
};

// Finds the template whose URL host equals the given host or is a parent domain of it; the longest
// such host wins, and the earlier candidate on a tie. For "mail.example.com", a template with that
// host (16 characters) beats one with "example.com" (11). The result points to one of the
// candidates, so it lives only as long as they do.
const PasswordTemplate* matchByHost(const QList<const PasswordTemplate*>& candidates, const QString& host) {
  // Without a dot the text is not treated as a host, which keeps a one-word title from matching
  // here.
  if (host.isEmpty() || !host.contains(u'.')) return nullptr;
  HostMatch best;
  for (const PasswordTemplate* candidate : candidates) {
    for (const QString& url : candidate->urls) {
      const QString urlHost = item_icon::hostOf(url);
      if (urlHost.isEmpty()) continue;
      // The added dot limits suffix matches to whole labels: "notexample.com" does not match
      // "example.com".
      const bool matches = host == urlHost || host.endsWith(QStringLiteral(".") + urlHost);
      if (matches && urlHost.size() > best.hostLength) best = HostMatch{candidate, urlHost.size()};
    }
  }
  return best.candidate;
}

}  // namespace

// Upper-cases only the first letter of the id, so "idCard" gives "itemIconSymIdCard". Renaming an
// id therefore also changes the catalogue key it needs.
QString ItemSymbol::labelKey() const {
  if (id.isEmpty()) return QStringLiteral("itemIconSym");
  return QStringLiteral("itemIconSym") + id.left(1).toUpper() + id.mid(1);
}

// Falls back to the raw id when there is no lookup function or the id is not a known symbol, so
// the catalogue is asked only for keys of known ids.
QString ItemSymbol::label(const CatalogueLookup& catalogue) const {
  if (!catalogue || !itemSymbolById(id)) return id;
  return catalogue(labelKey());
}

const QList<ItemSymbol>& itemSymbols() {
  static const QList<ItemSymbol> kSymbols = [] {
    QList<ItemSymbol> list;
    for (qsizetype i = 0; i < kSymbolIds.size(); ++i) list.append(ItemSymbol{kSymbolIds[i], static_cast<ItemGlyph>(i)});
    return list;
  }();
  return kSymbols;
}

// The index holds positions in the id list, which are also valid in itemSymbols() because that
// list is built from the same ids in the same order.
std::optional<ItemSymbol> itemSymbolById(const QString& id) {
  static const QHash<QString, qsizetype> kIndex = [] {
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < kSymbolIds.size(); ++i) index.insert(kSymbolIds[i], i);
    return index;
  }();
  const auto it = kIndex.constFind(id);
  if (it == kIndex.constEnd()) return std::nullopt;
  return itemSymbols()[*it];
}

const QStringList& brandLogoFiles() { return kBrandLogos; }

bool isBrandLogoFile(const QString& fileName) { return brandLogoSet().contains(fileName); }

std::optional<QString> legacyBrandLogo(const QString& storedName) {
  const auto& legacy = legacyLogos();
  const auto it = legacy.constFind(storedName);
  if (it == legacy.constEnd()) return std::nullopt;
  return *it;
}

// Unknown names give none instead of a placeholder. The length limit is applied before any lookup.
std::optional<ItemIconRef> ItemIconRef::parse(const QString& text) {
  if (text.isEmpty() || text.size() > kMaxLength) return std::nullopt;
  if (text.startsWith(kSymPrefix)) {
    if (const auto symbol = itemSymbolById(text.mid(kSymPrefix.size()))) return ItemIconRef(SymbolIconRef{*symbol});
    // A text with the symbol prefix is decided here and is never tried as a brand.
    return std::nullopt;
  }
  if (text.startsWith(kBrandPrefix)) {
    const QString rest = text.mid(kBrandPrefix.size());
    // The legacy table is asked first, so the reference holds the replacement name, not the stored
    // one.
    if (const auto kept = legacyBrandLogo(rest)) return ItemIconRef(BrandIconRef{*kept});
    if (isBrandLogoFile(rest)) return ItemIconRef(BrandIconRef{rest});
  }
  return std::nullopt;
}

std::optional<ItemIconRef> ItemIconRef::parse(const Json& value) {
  const auto text = jsonString(value);
  if (!text) return std::nullopt;
  return parse(*text);
}

// parse() creates references of two kinds only, so one that holds no symbol is taken to hold a
// brand and is dereferenced without a test.
QString ItemIconRef::key() const {
  if (const auto* s = symbol()) return symbolIconKey(s->symbol.id);
  return brandIconKey(brand()->fileName);
}

QString symbolIconKey(const QString& id) { return QString(kSymPrefix) + id; }
QString brandIconKey(const QString& fileName) { return QString(kBrandPrefix) + fileName; }

// A blank icon counts as none. Other text is returned untrimmed and unparsed, so the caller still
// has to run it through ItemIconRef::parse.
std::optional<QString> readItemIcon(const Json& payload) {
  const auto icon = jsonString(payload, "icon");
  if (!icon || icon->trimmed().isEmpty()) return std::nullopt;
  return icon;
}

// Mirrors the reader: none or a blank text removes the entry, so no empty icon is stored. A
// payload that is not a JSON object is left untouched.
void writeItemIcon(Json& payload, const std::optional<QString>& icon) {
  if (!payload.is_object()) return;
  if (icon && !icon->trimmed().isEmpty()) {
    payload["icon"] = toJson(*icon);
  } else {
    payload.erase("icon");
  }
}

// Opens an encrypted payload just to get its icon. An empty envelope, a missing opener, an opener
// that returns none and a standard exception while opening or decoding all give none, so callers
// cannot tell a failure from an item without an icon.
std::optional<QString> readItemIconFromCipher(const QString& envelope, const PayloadOpener& open) {
  if (envelope.isEmpty() || !open) return std::nullopt;
  try {
    const std::optional<QString> text = open(envelope);
    if (!text) return std::nullopt;
    Json payload = decodeVaultPayload(*text);
    // The icon must be read out before the payload is wiped on the next line.
    std::optional<QString> icon = readItemIcon(payload);
    wipeJson(payload);
    return icon;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The first template with this icon wins, and it is returned as a copy. The loaded templates are
// used only when no list is passed; an empty list that is passed stays empty and finds nothing.
std::optional<PasswordTemplate> templateForLogo(const QString& fileName,
                                                const std::optional<QList<PasswordTemplate>>& templates) {
  const std::optional<QList<PasswordTemplate>> list = templates ? templates : TemplateRepository::loadedTemplates();
  if (!list) return std::nullopt;
  for (const PasswordTemplate& t : *list) {
    if (t.icon == fileName) return t;
  }
  return std::nullopt;
}

// Without a template the name is derived from the file name: "shopdotcom.svg" is cut to
// "shopdotcom", becomes "shop.com" and ends as "Shop.com".
QString brandNameForLogo(const QString& fileName, const std::optional<QList<PasswordTemplate>>& templates) {
  if (const auto t = templateForLogo(fileName, templates)) return t->name;
  // The ending has to go before "dot" is replaced; in the other order the cut would stop at the
  // inserted dot and lose the rest of the name.
  QString base = cutAt(fileName, u'.');
  base.replace(QStringLiteral("dot"), QStringLiteral("."));
  // A name that starts with a dot leaves nothing after the cut, so it is returned whole.
  if (base.isEmpty()) return fileName;
  return base.left(1).toUpper() + base.mid(1);
}

// A template's own brand colour is used for both light and dark themes; without one, the colour of
// its category applies. An unknown logo has no colour.
std::optional<DualColor> brandColorForLogo(const QString& fileName,
                                           const std::optional<QList<PasswordTemplate>>& templates) {
  const auto t = templateForLogo(fileName, templates);
  if (!t) return std::nullopt;
  if (const auto brand = t->brandColor()) return DualColor::solid(*brand);
  return colorForTemplateCategory(t->categoryId);
}

namespace item_icon {

QString hostOf(const QString& text) {
  QString host = text.trimmed().toLower();
  if (host.isEmpty()) return host;
  // A scheme: a letter, then letters, digits, "+", "." or "-", then "://".
  if (host[0] >= u'a' && host[0] <= u'z') {
    // The scheme is removed only if "://" follows it, so in "example.com:8080" the scan stops at
    // the colon and the host is kept.
    qsizetype i = 1;
    while (i < host.size() && isSchemeChar(host[i])) ++i;
    if (host.mid(i, 3) == u"://") host = host.mid(i + 3);
  }
  if (host.startsWith(u"www.")) host = host.mid(4);
  host = cutAt(host, u'/');
  host = cutAt(host, u'?');
  host = cutAt(host, u'#');
  // Path, query and fragment are cut off before this point, so an "@" in them is not taken for
  // user info: "example.com/@me" stays "example.com".
  const qsizetype at = host.lastIndexOf(u'@');
  if (at >= 0) host = host.mid(at + 1);
  return cutAt(host, u':');
}

// Keeps only a-z and 0-9, so "Best Shop!" and "best-shop" both become "bestshop". A title entirely
// in another script normally becomes empty.
QString normalized(const QString& text) {
  const QString lower = text.toLower();
  QString out;
  out.reserve(lower.size());
  for (const QChar c : lower) {
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) out.append(c);
  }
  return out;
}

}  // namespace item_icon

// Tries the strongest evidence first: the host of the address, the title read as a host, then the
// title against template ids and finally names. Only templates with a current logo take part. The
// candidates point into the caller's list, and the chosen one is copied out on return.
std::optional<PasswordTemplate> suggestBrandTemplate(const QList<PasswordTemplate>& templates, const QString& title,
                                                     const QString& address) {
  QList<const PasswordTemplate*> candidates;
  for (const PasswordTemplate& t : templates) {
    if (isBrandLogoFile(t.icon)) candidates.append(&t);
  }
  if (candidates.isEmpty()) return std::nullopt;
  if (const auto* byAddress = matchByHost(candidates, item_icon::hostOf(address))) return *byAddress;
  if (const auto* byTitle = matchByHost(candidates, item_icon::hostOf(title))) return *byTitle;
  const QString name = item_icon::normalized(title);
  // Titles with fewer than two usable characters are too vague to match by id or name.
  if (name.size() >= 2) {
    // All ids are tried before any name, so an id match in a later template beats a name match in
    // an earlier one.
    for (const PasswordTemplate* candidate : candidates) {
      if (item_icon::normalized(candidate->id) == name) return *candidate;
    }
    for (const PasswordTemplate* candidate : candidates) {
      if (item_icon::normalized(candidate->name) == name) return *candidate;
    }
  }
  return std::nullopt;
}

}  // namespace kv
