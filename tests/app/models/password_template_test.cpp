/*
 * Checks the template catalogue, from its JSON asset through a cached repository to colours,
 * glyphs and search. A repository gets its bytes from a reader function, so tests can supply small
 * or broken assets and count the reads. The loaded data sits in a static cache that all instances
 * share and the static lookups answer from, so the fixture has to empty it around each test. The
 * tests without the fixture exercise the value types and the filter directly.
 */
#include "app/models/password_template.h"

#include "app/models/format_exception.h"
#include "app/models/item_icon.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

namespace kv {
namespace {

class TemplateRepositoryTest : public ::testing::Test {
 protected:
  // Clearing beforehand as well protects against templates loaded by a test that does not use this
  // fixture.
  void SetUp() override { TemplateRepository::clearCachesForTest(); }
  void TearDown() override { TemplateRepository::clearCachesForTest(); }

  // A repository over one in-memory asset; counts the reads.
  TemplateRepository repositoryOf(const QByteArray& asset) {
    // The reader copies the asset but keeps this for the counter, so the repository must not
    // outlive the fixture.
    return TemplateRepository([this, asset](const QString& path) -> std::optional<QByteArray> {
      // Counted before the path is checked, so a request for a wrong path shows up as a read too.
      ++reads_;
      if (path != TemplateRepository::kAssetPath) return std::nullopt;
      return asset;
    });
  }

  // Shared by all repositories made in one test, which is how a second instance is shown not to
  // read.
  int reads_ = 0;
};

// Holds the edge cases the next tests need: two templates with the id "shop", a supportsPasskey
// that is text instead of a boolean, and fields with no type.
constexpr char kSmallAsset[] = R"({
  "templates": [
    {"id":"git_hub","categoryId":"development","name":"Code Host","icon":"github.svg",
     "fields":[{"labelKey":"field_username"},{"labelKey":"field_totp_seed","type":"totp","isSecure":true}]},
    {"id":"shop","categoryId":"ecommerce","name":"Shop","icon":"ebay.svg","color":"#112233","urls":["https://shop.example"],
     "fields":[],"supportsPasskey":"yes"},
    {"id":"shop","categoryId":"ecommerce","name":"Shop Two","icon":"etsy.svg","fields":[],"supportsPasskey":true}
  ],
  "categories": [{"id":"gaming","nameKey":"category_gaming","icon":"Icons.sports_esports"}]
})";

TEST_F(TemplateRepositoryTest, ShippedAssetLoadsAndCoversEveryCategory) {
  TemplateRepository repository(TemplateRepository::fileReader(kv::test::sourcePath(QStringLiteral("."))));
  const QList<PasswordTemplate> templates = repository.loadTemplates();
  const QList<TemplateCategory> categories = repository.loadCategories();
  // The full set of category ids. Adding a category to the asset means adding it here, as the
  // sizes are compared.
  const QStringList ids = {"social", "ecommerce", "finance", "productivity", "development", "gaming",
                           "entertainment", "travel", "education", "network", "other"};
  ASSERT_EQ(categories.size(), ids.size());
  QSet<QString> used;
  for (const PasswordTemplate& t : templates) {
    SCOPED_TRACE(t.id.toStdString());
    EXPECT_TRUE(ids.contains(t.categoryId));
    EXPECT_TRUE(isBrandLogoFile(t.icon));
    EXPECT_TRUE(QFile::exists(kv::test::sourcePath(QStringLiteral("assets/logos/") + t.icon)));
    EXPECT_FALSE(t.fields.isEmpty());
    // A colour is optional, but one that is given has to parse, or brandColor would silently yield
    // none.
    if (t.color) {
      EXPECT_TRUE(t.brandColor().has_value());
    }
    used.insert(t.categoryId);
  }
  // Every inserted id was checked against the list, so equal sizes mean that no category is left
  // without a template.
  EXPECT_EQ(used.size(), ids.size());
  for (const TemplateCategory& c : categories) {
    SCOPED_TRACE(c.id.toStdString());
    EXPECT_TRUE(ids.contains(c.id));
    EXPECT_EQ(c.nameKey, QStringLiteral("category_") + c.id);
    EXPECT_TRUE(c.iconData().has_value());
  }
}

TEST_F(TemplateRepositoryTest, LoadsOnceAndAnswersByIdAfterwards) {
  TemplateRepository repository = repositoryOf(kSmallAsset);
  // The static lookup does not load anything by itself; before the first load it finds nothing.
  EXPECT_EQ(TemplateRepository::getTemplateByIdSync(QStringLiteral("git_hub")), std::nullopt);
  const QList<PasswordTemplate> templates = repository.loadTemplates();
  ASSERT_EQ(templates.size(), 3);
  repository.ensureLoaded();
  repository.loadTemplates();
  // An empty asset makes a load throw, as the bad-asset test shows, so this one succeeds only
  // because the cache answers.
  TemplateRepository other = repositoryOf("");
  EXPECT_EQ(other.loadTemplates(), templates);  // the cache is shared by every instance
  EXPECT_EQ(reads_, 1);

  // The later duplicate wins in the id map; the list keeps both.
  EXPECT_EQ(TemplateRepository::getTemplateByIdSync(QStringLiteral("shop"))->name, QStringLiteral("Shop Two"));
  // Only a real true counts: the text "yes" reads as false and does not make the load fail.
  EXPECT_FALSE(templates[1].supportsPasskey);
  EXPECT_TRUE(templates[2].supportsPasskey);
  EXPECT_TRUE(templates[0].supportsTotp());
  EXPECT_FALSE(templates[1].supportsTotp());
  // This field has no type in the asset and falls back to "text".
  EXPECT_EQ(templates[0].fields[0].type, QStringLiteral("text"));
  EXPECT_EQ(templates[0].fields[1].format(), FieldFormat::totp);
}

TEST_F(TemplateRepositoryTest, BadAssetsFailAndLeaveTheCacheEmpty) {
  // In order: no bytes, cut-off JSON, a root that is a list, templates that are not a list, a
  // template without id, one without fields, a field without labelKey, a numeric icon, and a run
  // of unclosed brackets that must end in an exception, not a stack overflow.
  const QByteArray bad[] = {
      "",
      "{",
      "[]",
      R"({"templates":{}})",
      R"({"templates":[{"categoryId":"social","name":"n","icon":"x.svg","fields":[]}]})",
      R"({"templates":[{"id":"a","categoryId":"social","name":"n","icon":"x.svg"}]})",
      R"({"templates":[{"id":"a","categoryId":"social","name":"n","icon":"x.svg","fields":[{"type":"text"}]}]})",
      R"({"templates":[{"id":"a","categoryId":"social","name":"n","icon":7,"fields":[]}]})",
      QByteArray(100000, '['),
  };
  for (const QByteArray& asset : bad) {
    SCOPED_TRACE(asset.left(80).toStdString());
    TemplateRepository repository = repositoryOf(asset);
    EXPECT_ANY_THROW(repository.loadTemplates());
    // A failed load must leave nothing behind, because a half-filled cache would be served to
    // every later instance and stop a retry.
    EXPECT_EQ(TemplateRepository::loadedTemplates(), std::nullopt);
  }
  // A reader with nothing to give is an error too, not an empty list of categories.
  TemplateRepository missing([](const QString&) { return std::optional<QByteArray>(); });
  EXPECT_ANY_THROW(missing.loadCategories());

  // A later good read fills the cache.
  TemplateRepository good = repositoryOf(kSmallAsset);
  EXPECT_EQ(good.loadTemplates().size(), 3);
}

TEST(PasswordTemplateTest, JsonFormsAndKeyOrder) {
  // The stored keys are in reverse on purpose: writing uses a fixed order, leaves out the unset
  // color and urls, and spells out the field's default type and flags.
  const Json stored = Json::parse(
      R"({"supportsPasskey":true,"fields":[{"labelKey":"field_email"}],"icon":"x.svg","name":"N","categoryId":"c","id":"i"})");
  EXPECT_EQ(PasswordTemplate::fromJson(stored).toJson().dump(),
            R"({"id":"i","categoryId":"c","name":"N","icon":"x.svg","fields":[{"labelKey":"field_email",)"
            R"("type":"text","isSecure":false,"isRequired":false}],"supportsPasskey":true})");
  const Json full = Json::parse(
      R"({"id":"i","categoryId":"c","name":"N","icon":"x.svg","color":"#ABCDEF","urls":["https://a.example"],"fields":[],"supportsPasskey":false})");
  EXPECT_EQ(PasswordTemplate::fromJson(full).toJson(), full);
  const Json category = Json::parse(R"({"id":"social","nameKey":"category_social","icon":"Icons.people"})");
  EXPECT_EQ(TemplateCategory::fromJson(category).toJson(), category);
  // nameKey and icon are required, so a partial category throws instead of being filled with
  // blanks.
  EXPECT_THROW(TemplateCategory::fromJson(Json::parse(R"({"id":"social"})")), FormatException);
}

TEST(PasswordTemplateTest, BrandColor) {
  // Six digits get FF as alpha, while eight bring their own, so "801DB954" stays half transparent.
  // Outer spaces and the # are optional. "#FFF" is not expanded to six digits but read as the
  // number 0xFFF. Ten digits do not fit 32 bits, and a sign is refused although number parsers
  // often accept one.
  struct Case {
    std::optional<QString> color;
    std::optional<std::uint32_t> argb;
  } cases[] = {
      {QStringLiteral("#1DB954"), 0xFF1DB954},
      {QStringLiteral("801DB954"), 0x801DB954},
      {QStringLiteral(" #1db954 "), 0xFF1DB954},
      {QStringLiteral("#GG0000"), std::nullopt},
      {QStringLiteral(""), std::nullopt},
      {std::nullopt, std::nullopt},
      {QStringLiteral("#FFF"), 0x00000FFF},
      {QStringLiteral("#1FF1DB9540"), std::nullopt},
      {QStringLiteral("-1DB954"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color.value_or(QStringLiteral("(none)")).toStdString());
    PasswordTemplate t;
    t.color = c.color;
    EXPECT_EQ(t.brandColor(), c.argb);
  }
}

TEST(PasswordTemplateTest, CategoryIconData) {
  // The text must be "Icons." and one known name: another prefix, no prefix or a further part
  // after the name gives no glyph.
  struct Case {
    const char* icon;
    std::optional<ItemGlyph> glyph;
  } cases[] = {
      {"Icons.people", ItemGlyph::social},    {"Icons.school", ItemGlyph::book},
      {"Icons.sports_esports", ItemGlyph::game}, {"Material.people", std::nullopt},
      {"Icons.unknown", std::nullopt},        {"Icons.people.extra", std::nullopt},
      {"people", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((TemplateCategory{QStringLiteral("x"), QStringLiteral("y"), QString::fromLatin1(c.icon)}).iconData(),
              c.glyph);
  }
}

TEST(PasswordTemplateTest, FilterByCategoryAndSearch) {
  auto make = [](const char* id, const char* category, const char* name) {
    PasswordTemplate t;
    t.id = QString::fromLatin1(id);
    t.categoryId = QString::fromLatin1(category);
    t.name = QString::fromLatin1(name);
    return t;
  };
  // git_hub has the unrelated name "Code Host", so a hit on "git" can only come from its id and a
  // hit on "code h" only from its name.
  const QList<PasswordTemplate> all = {make("git_hub", "development", "Code Host"),
                                       make("steam", "gaming", "Steam"), make("gitlab", "development", "GitLab")};
  // Joins in list order, so the expected texts also pin that filtering keeps the order of its
  // input.
  auto ids = [](const QList<PasswordTemplate>& list) {
    QStringList out;
    for (const PasswordTemplate& t : list) out.append(t.id);
    return out.join(u',');
  };
  // The query may be longer than the id: case and extra spaces are ignored, and "My Git Hub" still
  // finds git_hub. gitlab shares only "git" with it and is left out.
  EXPECT_EQ(ids(filterTemplates(all, std::nullopt, QStringLiteral("  My Git  Hub "))), QStringLiteral("git_hub"));
  EXPECT_EQ(ids(filterTemplates(all, std::nullopt, QStringLiteral("GIT"))), QStringLiteral("git_hub,gitlab"));
  EXPECT_EQ(ids(filterTemplates(all, QStringLiteral("development"), QString())), QStringLiteral("git_hub,gitlab"));
  // Both conditions must hold: git_hub matches the text but lies outside gaming.
  EXPECT_EQ(ids(filterTemplates(all, QStringLiteral("gaming"), QStringLiteral("git"))), QString());
  // Unlike the search text, the category is compared by exact case.
  EXPECT_EQ(ids(filterTemplates(all, QStringLiteral("Gaming"), QString())), QString());
  EXPECT_EQ(ids(filterTemplates(all, std::nullopt, QStringLiteral("code h"))), QStringLiteral("git_hub"));
}

}  // namespace
}  // namespace kv
