/*
 * Checks item icons from their stored text to the brand logo suggested for an item. An icon is
 * kept as "sym:" plus a symbol id or "brand:" plus a logo file, and parsing that text is strict
 * while writing it to a payload is not. Reading through a cipher envelope turns each tried failure
 * into "no icon". The later tests work on small template lists, from which logo names, colours and
 * a suggestion by address or title are derived.
 */
#include "app/models/item_icon.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// A null color leaves the optional unset, which is what sends brandColorForLogo to the colour of
// the category.
PasswordTemplate templateOf(const char* id, const char* name, const char* icon, QStringList urls,
                            const char* color = nullptr, const char* category = "social") {
  PasswordTemplate t;
  t.id = QString::fromLatin1(id);
  t.name = QString::fromLatin1(name);
  t.icon = QString::fromLatin1(icon);
  t.urls = std::move(urls);
  t.categoryId = QString::fromLatin1(category);
  if (color) t.color = QString::fromLatin1(color);
  return t;
}

TEST(ItemIconTest, SymbolCatalogue) {
  ASSERT_EQ(itemSymbols().size(), 78);
  EXPECT_EQ(itemSymbols().first().id, QStringLiteral("bank"));
  EXPECT_EQ(itemSymbols().last().id, QStringLiteral("idea"));
  EXPECT_EQ(itemSymbolById(QStringLiteral("idCard"))->glyph, ItemGlyph::idCard);
  EXPECT_EQ(itemSymbolById(QStringLiteral("idCard"))->labelKey(), QStringLiteral("itemIconSymIdCard"));
  // Ids match by exact case, so a stored id must be spelled as in the catalogue.
  EXPECT_EQ(itemSymbolById(QStringLiteral("Bank")), std::nullopt);
  // Echoes the key it is asked for, so the expected label shows which key was looked up.
  const CatalogueLookup catalogue = [](QStringView key) { return QStringLiteral("text of ") + key.toString(); };
  EXPECT_EQ(itemSymbolById(QStringLiteral("bank"))->label(catalogue), QStringLiteral("text of itemIconSymBank"));
  // An id outside the catalogue is shown as it stands instead of through a text key.
  EXPECT_EQ((ItemSymbol{QStringLiteral("nosuch"), ItemGlyph::bank}).label(catalogue), QStringLiteral("nosuch"));
  // Each symbol must survive the way from id to stored key and back, or a chosen icon would be
  // lost on the next read.
  for (const ItemSymbol& symbol : itemSymbols()) {
    SCOPED_TRACE(symbol.id.toStdString());
    EXPECT_EQ(itemSymbolById(symbol.id), symbol);
    EXPECT_EQ(ItemIconRef::parse(symbolIconKey(symbol.id))->key(), symbolIconKey(symbol.id));
  }
}

TEST(ItemIconTest, ParseIconText) {
  // Nothing is trimmed or case-folded, and a file name must be a known one, so a path such as
  // "../../etc/passwd" yields no icon. The stored form can differ from the input:
  // "brand:agoda.png" comes back as "brand:agoda.svg", though "brand:spotify.png" is refused, so a
  // png name is not accepted in general.
  struct Case {
    QString text;
    std::optional<QString> key;  // the parsed icon's stored form
  } cases[] = {
      {QStringLiteral("sym:bank"), QStringLiteral("sym:bank")},
      {QStringLiteral("sym:Bank"), std::nullopt},
      {QStringLiteral("sym:idCard"), QStringLiteral("sym:idCard")},
      {QStringLiteral(" sym:bank"), std::nullopt},
      {QStringLiteral("SYM:bank"), std::nullopt},
      {QStringLiteral("brand:spotify.svg"), QStringLiteral("brand:spotify.svg")},
      {QStringLiteral("brand:spotify.png"), std::nullopt},
      {QStringLiteral("brand:agoda.png"), QStringLiteral("brand:agoda.svg")},
      {QStringLiteral("brand:amazon.svg"), QStringLiteral("brand:amazon.svg")},
      {QStringLiteral("brand:"), std::nullopt},
      {QStringLiteral("brand:../../etc/passwd"), std::nullopt},
      {QStringLiteral("spotify.svg"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const auto icon = ItemIconRef::parse(c.text);
    EXPECT_EQ(icon ? std::optional<QString>(icon->key()) : std::nullopt, c.key);
  }
  EXPECT_EQ(ItemIconRef::parse(QStringLiteral("brand:agoda.png"))->brand()->assetPath(),
            QStringLiteral("assets/logos/agoda.svg"));
  // Having an asset path does not make a file one of the brand logos: agoda.svg resolves above,
  // yet it is not in that set.
  EXPECT_FALSE(isBrandLogoFile(QStringLiteral("agoda.svg")));
  EXPECT_EQ(ItemIconRef::parse(Json(42)), std::nullopt);
  EXPECT_EQ(brandLogoFiles().size(), 100);
}

TEST(ItemIconTest, ReadAndWriteIconKey) {
  Json payload = Json::object();
  // Text is stored untouched, trailing space included. Validity is decided later by parse, which
  // refuses the leading space written next.
  writeItemIcon(payload, QStringLiteral("sym:bank "));
  EXPECT_EQ(readItemIcon(payload), QStringLiteral("sym:bank "));
  writeItemIcon(payload, QStringLiteral(" sym:bank"));
  EXPECT_EQ(ItemIconRef::parse(*readItemIcon(payload)), std::nullopt);
  // Blank text counts as no icon and removes the key instead of storing an empty value.
  writeItemIcon(payload, QStringLiteral("   "));
  EXPECT_FALSE(payload.contains("icon"));
  // A value of another type reads as absent, and writing nullopt still clears it.
  payload["icon"] = 3;
  EXPECT_EQ(readItemIcon(payload), std::nullopt);
  writeItemIcon(payload, std::nullopt);
  EXPECT_FALSE(payload.contains("icon"));
}

TEST(ItemIconTest, ReadIconFromCipherNeverFails) {
  // Returns the envelope as its own payload, so a case can give the JSON directly. "locked" and
  // "throws" are the two ways an opener can fail, and the exception must not reach the caller.
  const PayloadOpener opener = [](const QString& envelope) -> std::optional<QString> {
    if (envelope == u"locked") return std::nullopt;
    if (envelope == u"throws") throw std::runtime_error("bad envelope");
    return envelope;
  };
  EXPECT_EQ(readItemIconFromCipher(QStringLiteral(R"({"icon":"sym:bank"})"), opener), QStringLiteral("sym:bank"));
  // Covers an empty envelope, both opener failures, JSON that is not an object, broken JSON and an
  // empty icon value.
  for (const char* envelope : {"", "locked", "throws", "[1]", "{", R"({"icon":""})"}) {
    SCOPED_TRACE(envelope);
    EXPECT_EQ(readItemIconFromCipher(QString::fromLatin1(envelope), opener), std::nullopt);
  }
}

TEST(ItemIconTest, BrandNamesAndColours) {
  const QList<PasswordTemplate> templates = {
      templateOf("spot", "Spotify Music", "spotify.svg", {}, "#1DB954"),
      templateOf("game", "Some Game", "steam.svg", {}, nullptr, "gaming"),
  };
  EXPECT_EQ(brandNameForLogo(QStringLiteral("spotify.svg"), templates), QStringLiteral("Spotify Music"));
  // Without a matching template the name comes from the file name: gogdotcom becomes "Gog.com",
  // with "dot" read as a point and the first letter raised. The bare ".svg" below has no stem to
  // use and is returned whole.
  EXPECT_EQ(brandNameForLogo(QStringLiteral("gogdotcom.svg"), templates), QStringLiteral("Gog.com"));
  EXPECT_EQ(brandNameForLogo(QStringLiteral("spotify.svg"), QList<PasswordTemplate>()), QStringLiteral("Spotify"));
  EXPECT_EQ(brandNameForLogo(QStringLiteral(".svg"), templates), QStringLiteral(".svg"));
  // Six hex digits carry no alpha, so the colour is made opaque with FF in front.
  EXPECT_EQ(brandColorForLogo(QStringLiteral("spotify.svg"), templates), DualColor::solid(0xFF1DB954));
  // This template has no colour of its own, so its "gaming" category supplies one. A logo used by
  // no template, as in the next case, gets none.
  EXPECT_EQ(brandColorForLogo(QStringLiteral("steam.svg"), templates), palette::kOrange);
  EXPECT_EQ(brandColorForLogo(QStringLiteral("zoom.svg"), templates), std::nullopt);
}

TEST(ItemIconTest, HostOf) {
  struct Case {
    const char* text;
    const char* host;
  } cases[] = {
      {"https://user:pw@Example.com:8443/path?q=1#frag", "example.com"},
      {"https://user@www.example.com", "www.example.com"},
      {"  WWW.example.com  ", "example.com"},
      {"git+ssh://git@github.com/a.git", "github.com"},
      {"mail.example.com?x", "mail.example.com"},
      {"1http://example.com", "1http"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(item_icon::hostOf(QString::fromLatin1(c.text)), QString::fromLatin1(c.host));
  }
}

TEST(ItemIconTest, SuggestBrandTemplate) {
  const QList<PasswordTemplate> templates = {
      templateOf("nologo", "Spotify", "unknown.svg", {"https://spotify.com"}),
      templateOf("google", "Google", "google.svg", {"https://google.com"}),
      templateOf("gcp", "Google Cloud", "gcp.svg", {"https://cloud.google.com"}),
      templateOf("google_again", "Google Again", "zoom.svg", {"https://www.google.com/a"}),  // a tie: first stays
      templateOf("spot", "Spotify Music", "spotify.svg", {"https://open.spotify.com"}),
      templateOf("gog_dot_com", "GOG", "gogdotcom.svg", {}),
  };
  // An empty expected id means no suggestion. The most specific host wins:
  // console.cloud.google.com lies under both google.com and cloud.google.com, and gcp is chosen.
  // The match must fall on a label boundary, so notgoogle.com finds nothing. A title that looks
  // like a host is matched like an address, and other titles must equal a whole name or id after
  // normalising, so "Spotify" does not reach "Spotify Music".
  struct Case {
    const char* title;
    const char* address;
    const char* expected;
  } cases[] = {
      {"", "https://console.cloud.google.com/home", "gcp"},
      {"", "https://mail.google.com", "google"},
      {"", "https://notgoogle.com", ""},
      {"accounts.google.com", "", "google"},
      {"Spotify", "", ""},               // the only template of that name has no logo of the set
      {"spotify music!", "", "spot"}, // by normalised name
      {"GOG-dot-com", "", "gog_dot_com"},  // by normalised id
      {"g", "", ""},
      {"", "localhost", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " | " + c.address);
    const auto suggested =
        suggestBrandTemplate(templates, QString::fromLatin1(c.title), QString::fromLatin1(c.address));
    EXPECT_EQ(suggested ? suggested->id : QString(), QString::fromLatin1(c.expected));
  }
  // With this template alone in the list, the refusal can only come from the template itself: its
  // name fits, but unknown.svg is not a known logo.
  EXPECT_EQ(suggestBrandTemplate({templates[0]}, QStringLiteral("Spotify"), QString()), std::nullopt);
}

}  // namespace
}  // namespace kv
