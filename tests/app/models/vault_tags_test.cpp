/*
 * Checks the rules for tags: how names are cleaned, compared and matched to default tags in
 * several languages, how tags are read from and written to an item payload, how a definition
 * travels as a record, and how definitions and item usage merge into one catalogue. The key of a
 * name ties these together, since spellings with an equal key count as one tag. The fixture swaps
 * the shared catalogue source for fakeLanguage before each of its tests and resets it afterwards,
 * so their expectations rest on four small language tables. The one test outside the fixture
 * selects the real translations itself.
 */
#include "app/models/vault_tags.h"

#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <QHash>

namespace kv {
namespace {

// Catalogues of a few languages; every other code fails like an unsupported locale.
std::optional<CatalogueLookup> fakeLanguage(QStringView code) {
  static const QHash<QString, QHash<QString, QString>> kTexts = {
      {"en", {{"general", "General"}, {"personal", "Personal"}, {"work", "Work"}, {"finance", "Finance"},
              {"allItems", "All Items"}, {"tagsLabel", "Tags"}}},
      {"de", {{"general", "Allgemein"}, {"personal", "Persönlich"}, {"work", "Arbeit"}, {"finance", "Finanzen"},
              {"allItems", "Alle Einträge"}, {"tagsLabel", "Schlagwörter"}}},
      {"es", {{"general", "General"}, {"personal", "Personal"}, {"work", "Trabajo"}, {"finance", "Finanzas"},
              {"allItems", "Todos los elementos"}, {"tagsLabel", "Etiquetas"}}},
      // "Finanzen" is taken by German already and keeps mapping to Finance.
      {"tr", {{"general", "Genel"}, {"personal", "Kişisel"}, {"work", "İş"}, {"finance", "Finans"},
              {"allItems", "Tüm Öğeler"}, {"tagsLabel", "Etiketler"}}},
  };
  const auto it = kTexts.constFind(code.toString());
  // Fails by exception although the return type could carry nullopt, so code asking for a language
  // outside the table has to cope with a throw.
  if (it == kTexts.constEnd()) throw std::invalid_argument("unsupported locale");
  const QHash<QString, QString> texts = *it;
  // The lambda holds its own copy of the texts, so it stays usable after this function returns. An
  // unknown key gives an empty string.
  return CatalogueLookup([texts](QStringView key) { return texts.value(key.toString()); });
}

class VaultTagsTest : public ::testing::Test {
 protected:
  void SetUp() override { VaultTagNames::setCatalogueSource(fakeLanguage); }
  // nullptr brings back the message catalogue of the build. Without it the fake tables would leak
  // into tests that run later in the same process.
  void TearDown() override { VaultTagNames::setCatalogueSource(nullptr); }

  // Fixes createdAt at 1 and leaves updatedAt to the caller, because that is the time which
  // decides between definitions with the same key.
  static VaultTagDefinition def(const char* id, const char* name, std::int64_t updatedAt, std::uint32_t color = 0,
                                bool removed = false) {
    return VaultTagDefinition{QStringLiteral("kestravin-tag-") + QString::fromLatin1(id), QString::fromUtf8(name),
                              color, removed, 1, updatedAt};
  }
};

TEST_F(VaultTagsTest, NormaliseAndClean) {
  struct Case {
    const char* name;
    const char* normal;
    const char* cleaned;
  } cases[] = {
      {"  Work  ", "work", "Work"},
      {"İSTANBUL", "istanbul", "İSTANBUL"},
      {"ISTANBUL", "istanbul", "ISTANBUL"},
      {"ıstanbul", "istanbul", "ıstanbul"},
      {"a\r\n\tb", "a b", "a b"},
      {"a \t  b", "a b", "a b"},
      {"", "", ""},
      // White space of every kind, the I forms beside other letters, and translated names.
      {"work", "work", "work"},
      {"a b", "a b", "a b"},
      {"\vWORK\f", "work", "WORK"},
      {"\t", "", ""},
      {"x\r\ny", "x y", "x y"},
      {"\u00A0Work\u00A0", "work", "Work"},
      {"Work\u2003\u2003Finance", "work finance", "Work Finance"},
      {"Work \u00A0Finance", "work finance", "Work Finance"},
      {"İş", "iş", "İş"},
      {"İŞ", "iş", "İŞ"},
      {"Iı", "ii", "Iı"},
      {"I\u0307", "i\u0307", "I\u0307"},
      {"ALLE EINTRÄGE", "alle einträge", "ALLE EINTRÄGE"},
      {"Работа", "работа", "Работа"},
      {" 仕事 ", "仕事", "仕事"},
      {"العمل", "العمل", "العمل"},
      {"Schlagwörter", "schlagwörter", "Schlagwörter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VaultTags::normalize(QString::fromUtf8(c.name)), QString::fromUtf8(c.normal));
    EXPECT_EQ(VaultTags::clean(QString::fromUtf8(c.name)), QString::fromUtf8(c.cleaned));
  }
  // 63 + 1 + 6 = 70 characters. The cut at 64 leaves the x run and the space, so the name has to
  // be trimmed once more after the cut to end at 63.
  const QString seventy = QString(63, u'x') + u' ' + QString(6, u'y');
  EXPECT_EQ(VaultTags::clean(seventy), QString(63, u'x'));
  EXPECT_EQ(VaultTags::clean(QString(64, u'z')).size(), 64);
  // A pair of surrogates straddling the cut is dropped whole.
  const QString emoji = QString(63, u'x') + QString::fromUtf8("😀");
  // The emoji takes two UTF-16 units, so the text has 65 and the cut at 64 would leave half a
  // pair.
  EXPECT_EQ(VaultTags::clean(emoji), QString(63, u'x'));
}

// The rule as written: trimmed, white space collapsed, every I/İ/ı as i, lower-cased; cleaning turns controls into
// spaces, then trims, collapses and cuts.
QString plainNormal(const QString& name) {
  QString out;
  // True while inside a run of white space, so only its first character produces a space: "a \t
  // b" becomes "a b". The ends are already trimmed and add none.
  bool inRun = false;
  for (const QChar c : name.trimmed()) {
    if (c.isSpace()) {
      if (!inRun) out.append(u' ');
      inRun = true;
      continue;
    }
    inRun = false;
    // Replaced before toLower, which would leave ı as it is and turn İ into i plus a combining
    // dot.
    out.append(c == QChar(0x0130) || c == u'I' || c == QChar(0x0131) ? QChar(u'i') : c);
  }
  return out.toLower();
}

// Every short name over an alphabet of ASCII and other spaces, the four I forms and letters either side of U+0080
// has the written rule's normal form, and cleaning it twice changes nothing more.
TEST_F(VaultTagsTest, ShortNamesFollowTheWrittenRule) {
  const QList<QChar> alphabet = {u' ', u'\t', u'\n', u'I', u'i', u'a', u'Z', QChar(0x0130), QChar(0x0131),
                                 QChar(0x00A0), QChar(0x00C4), QChar(0x2003)};
  // Grows by one length per round. Twelve characters give 1 + 12 + 144 + 1728 + 20736 = 22621
  // names, few enough to try them all.
  QStringList names = {QString()};
  for (int length = 1; length <= 4; ++length) {
    QStringList longer;
    for (const QString& shorter : std::as_const(names)) {
      // Only names from the previous round are extended; extending shorter ones again would add
      // them twice.
      if (shorter.size() != length - 1) continue;
      for (const QChar c : alphabet) longer.append(shorter + c);
    }
    // Added after the inner loop, since appending to names while iterating over it would
    // invalidate the iteration.
    names += longer;
  }
  for (const QString& name : std::as_const(names)) {
    // ASSERT ends the test at the first bad name instead of reporting thousands.
    ASSERT_EQ(VaultTags::normalize(name), plainNormal(name)) << name.toStdString();
    const QString cleaned = VaultTags::clean(name);
    ASSERT_EQ(VaultTags::clean(cleaned), cleaned) << name.toStdString();
    // Cleaning must not move a name to another tag, so the cleaned name has the same normal form
    // as the raw one. At four characters the length cut plays no part.
    ASSERT_EQ(VaultTags::normalize(cleaned), plainNormal(name)) << name.toStdString();
  }
}

// Translated default names, labels and "All Items" are found whatever their spelling's case or spacing.
TEST_F(VaultTagsTest, TranslatedNamesAreFoundInEverySpelling) {
  struct Case {
    const char* name;
    const char* key;
    bool reserved;
    bool tagsLabel;
  } cases[] = {
      {"ARBEIT", "work", true, false},          {"\u00A0Arbeit ", "work", true, false},
      {"iş", "work", true, false},              {"IŞ", "work", true, false},
      {"ış", "work", true, false},              {"alle  einträge", "alle einträge", true, false},
      {"TÜM\tÖĞELER", "tüm öğeler", true, false}, {"SCHLAGWÖRTER", "schlagwörter", false, true},
      {"etiketler", "etiketler", false, true},  {"\tTAGS\n", "tags", false, true},
      {"Tagss", "tagss", false, false},         {"Arbeitx", "arbeitx", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromUtf8(c.name);
    EXPECT_EQ(VaultTagNames::keyOf(name), QString::fromUtf8(c.key));
    EXPECT_EQ(VaultTagNames::isReserved(name), c.reserved);
    EXPECT_EQ(VaultTagNames::isTagsLabel(name), c.tagsLabel);
  }
}

// A blank name has the key general, yet defaultOf gives nothing for it, so the two calls differ
// for a name that was never filled in. "Travel" shows an ordinary name: its key is its normal form
// and it has no default.
TEST_F(VaultTagsTest, KeysDefaultsAndReservedNames) {
  struct Case {
    const char* name;
    const char* key;
    const char* defaultName;  // "" for none
  } cases[] = {
      {"", "general", ""},          {"   ", "general", ""},        {" Work ", "work", "Work"},
      {"WORK", "work", "Work"},      {"Arbeit", "work", "Work"},   {"İŞ", "work", "Work"},
      {"finanzen", "finance", "Finance"}, {"Finans", "finance", "Finance"}, {"Persönlich", "personal", "Personal"},
      {"Travel", "travel", ""},      {"Alle Einträge", "alle einträge", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VaultTagNames::keyOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.key));
    // Qt treats a null and an empty QString as equal, so "" in the table matches nullopt turned
    // into QString().
    EXPECT_EQ(VaultTagNames::defaultOf(QString::fromUtf8(c.name)).value_or(QString()),
              QString::fromUtf8(c.defaultName));
  }
  // Reserved names include the default tags as well as "All Items", in the languages of the
  // source: "Genel" is Turkish and "Trabajo" Spanish.
  for (const char* reserved : {"All Items", "alle einträge", "TÜM ÖĞELER", "Genel", "Trabajo", "general"}) {
    SCOPED_TRACE(reserved);
    EXPECT_TRUE(VaultTagNames::isReserved(QString::fromUtf8(reserved)));
  }
  EXPECT_FALSE(VaultTagNames::isReserved(QStringLiteral("Travel")));
  EXPECT_TRUE(VaultTagNames::isTagsLabel(QStringLiteral(" tags ")));
  EXPECT_TRUE(VaultTagNames::isTagsLabel(QStringLiteral("ETIKETLER")));
  EXPECT_FALSE(VaultTagNames::isTagsLabel(QStringLiteral("Tag")));
}

// Without a source of its own the rules read the message catalogue of every language in the build.
TEST(VaultTagNamesCatalogueTest, DefaultSourceIsTheMessageCatalogue) {
  // Set here because this test has no fixture and must not depend on which test ran before.
  VaultTagNames::setCatalogueSource(nullptr);
  const std::vector<AppLocalizations> languages = allAppLocalizations();
  // With no languages the loop would check nothing and the test would pass.
  ASSERT_FALSE(languages.empty());
  for (const AppLocalizations& l10n : languages) {
    SCOPED_TRACE(l10n.localeName.toStdString());
    const std::pair<QString, const char*> defaults[] = {
        {l10n.general(), "general"}, {l10n.personal(), "personal"}, {l10n.work(), "work"}, {l10n.finance(), "finance"}};
    for (const auto& [text, key] : defaults) {
      // Since this holds for every language at once, a word may not stand for one default tag in
      // one language and for another elsewhere. A new translation that clashes like this fails
      // here.
      EXPECT_EQ(VaultTagNames::keyOf(text), QString::fromLatin1(key));
      EXPECT_TRUE(VaultTagNames::isReserved(text));
    }
    EXPECT_TRUE(VaultTagNames::isReserved(l10n.allItems()));
    EXPECT_TRUE(VaultTagNames::isTagsLabel(l10n.tagsLabel()));
    // The name goes through its key first, so an English spelling in capitals still gives the text
    // of the given language.
    EXPECT_EQ(VaultTagNames::displayName(QStringLiteral("FINANCE"), catalogueLookupOf(l10n)), l10n.finance());
  }
}

TEST_F(VaultTagsTest, DisplayNames) {
  const CatalogueLookup german = *fakeLanguage(u"de");
  EXPECT_EQ(VaultTagNames::displayName(QStringLiteral("work"), german), QStringLiteral("Arbeit"));
  // A Turkish spelling comes out in German, because the key finance chooses the text and not the
  // language of the stored name.
  EXPECT_EQ(VaultTagNames::displayName(QStringLiteral("Finans"), german), QStringLiteral("Finanzen"));
  EXPECT_EQ(VaultTagNames::displayName(QStringLiteral("Travel"), german), QStringLiteral("Travel"));
  const Json payload = Json::parse(R"({"category":"Personal","tags":["Personal","Home"]})");
  // "Personal" is the category and also the first tag, so it appears once. "Home" has no
  // translation and stays as written.
  EXPECT_EQ(VaultTagNames::displayNamesOf(payload, german), QStringList({"Persönlich", "Home"}));
}

TEST_F(VaultTagsTest, Colours) {
  EXPECT_EQ(VaultTags::fallbackColor(QStringLiteral("travel")), 0xFFFF9500u);
  EXPECT_EQ(VaultTags::fallbackColor(QString()), 0xFFFF9500u);
  EXPECT_EQ(VaultTags::fallbackColor(QStringLiteral("TRAVEL ")), 0xFFFF9500u);
  // The alpha byte is dropped, so 0x800A84FF gives the same text as an opaque colour. The next
  // case shows that leading zeros are kept to fill six digits.
  EXPECT_EQ(VaultTags::colorToHex(0x800A84FF), QStringLiteral("#0A84FF"));
  EXPECT_EQ(VaultTags::colorToHex(0xFF0000AB), QStringLiteral("#0000AB"));
  // Reading takes text made of # and exactly six hex digits, in either case, and sets alpha to FF.
  // A half-transparent colour that is written and read again therefore comes back opaque.
  struct Case {
    Json value;
    std::optional<std::uint32_t> color;
  } cases[] = {
      {"#0a84ff", 0xFF0A84FF}, {"#0A84FF", 0xFF0A84FF}, {"0A84FF", std::nullopt},
      {"#FF0A84FF", std::nullopt}, {"#0A84FG", std::nullopt}, {0x0A84FF, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(VaultTags::colorFromHex(c.value), c.color);
  }
}

// The category leads the list. If a tag with the same key exists, that tag moves to the front in
// its own spelling: category "Work" with tags Home, work, Travel gives work, Home, Travel. If none
// matches, the category takes the place of the first tag: "Bank" with Home, Travel gives Bank,
// Travel, and Home is gone.
TEST_F(VaultTagsTest, TagsOfPayload) {
  // Tags given as text are split at commas only inside square brackets; other text is ignored.
  // Blank names, values that are no text and repeated keys are skipped, and when nothing is left
  // the result is General, so the list is never empty in these cases.
  struct Case {
    const char* payload;
    QStringList tags;
  } cases[] = {
      {R"({})", {"General"}},
      {R"({"category":"Work"})", {"Work"}},
      {R"({"category":"Work","tags":["Home","work","Travel"]})", {"work", "Home", "Travel"}},
      {R"({"category":"Bank","tags":["Home","Travel"]})", {"Bank", "Travel"}},
      {R"({"category":"Bank","tags":["Home","bank","Travel"]})", {"bank", "Home", "Travel"}},
      {R"({"category":"Home","tags":["Travel","HOME"]})", {"HOME", "Travel"}},
      {R"({"category":"Bank","tags":["Home","Travel","BANK "]})", {"BANK", "Home", "Travel"}},
      {R"({"tags":"[Home, Travel]"})", {"Home", "Travel"}},
      {R"({"tags":"Home, Travel"})", {"General"}},
      {R"({"category":"  ","tags":[" ","a",3,"A"]})", {"a"}},
      {R"({"category":7,"tags":{"x":1}})", {"General"}},
      // Past eight names the duplicates are still found.
      {R"({"tags":["t1","t2","t3","t4","t5","t6","t7","t8","t9","T3 ","t9","t10"]})",
       {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"}},
      {R"({"category":"T10","tags":["t1","t2","t3","t4","t5","t6","t7","t8","t9","t10"]})",
       {"t10", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(VaultTags::tagsOf(Json::parse(c.payload)), c.tags);
  }
}

TEST_F(VaultTagsTest, WriteTagsRoundTrips) {
  Json payload = Json::parse(R"({"title":"t","tags":["x","y"]})");
  // The three names come down to one tag. A single tag is stored as category alone, and the old
  // tags list must go, or it would be read back beside the new category.
  VaultTags::writeTags(payload, {"Home", "home ", ""});
  EXPECT_EQ(payload.dump(), R"({"title":"t","category":"Home"})");
  // An empty list is stored as General and does not remove the category.
  VaultTags::writeTags(payload, {});
  EXPECT_EQ(payload["category"], "General");
  const QStringList names = {"Work", "Home\tOffice", "Travel"};
  VaultTags::writeTags(payload, names);
  // The tab in "Home\tOffice" is cleaned to a space before it is stored.
  EXPECT_EQ(payload["tags"].dump(), R"(["Work","Home Office","Travel"])");
  // Also shows that the category was rewritten. Had it stayed General, which is not among the
  // tags, reading would have put General in place of Work.
  EXPECT_EQ(VaultTags::tagsOf(payload), QStringList({"Work", "Home Office", "Travel"}));
}

TEST_F(VaultTagsTest, RecordPayloadRoundTripAndRefusals) {
  const VaultTagDefinition tag{QStringLiteral("kestravin-tag-0b4e"), QStringLiteral("Home"), 0xFF32ADE6, false, 5, 6};
  const Json payload = tag.toRecordPayload();
  // The record has the outer shape of a deleted item with an empty title, and the tag itself sits
  // under kestravin_tag. The id is not in the payload, so it has to be handed over separately when
  // reading. The colour loses its alpha byte, which the reader fills in as FF, and so the tag
  // below compares equal.
  EXPECT_EQ(payload.dump(),
            R"({"title":"","category_type":"kestravin_tag","color":0,"created_at":5,"updated_at":6,"deleted":1,)"
            R"("kestravin_tag":{"v":1,"name":"Home","color":"#32ADE6","removed":false}})");
  EXPECT_EQ(VaultTagDefinition::fromRecordPayload(tag.id, payload), tag);

  // The payload is fine here; the id alone, which lacks the kestravin-tag- start, makes the reader
  // refuse it.
  EXPECT_EQ(VaultTagDefinition::fromRecordPayload(QStringLiteral("other-id"), payload), std::nullopt);
  EXPECT_EQ(VaultTagDefinition::fromRecordPayload(tag.id, Json::parse(R"({"kestravin_tag":"Home"})")), std::nullopt);
  // A blank name is refused for a tag that is not marked as removed.
  EXPECT_EQ(VaultTagDefinition::fromRecordPayload(tag.id, Json::parse(R"({"kestravin_tag":{"name":" "}})")),
            std::nullopt);
  EXPECT_EQ(VaultTagDefinition::fromRecordPayload(tag.id, Json::array()), std::nullopt);

  // A removed tag may come without a name. "red" is no hex colour, so the fallback colour steps
  // in. The time 1.9 is cut to 1, while the text "7" gives 0, because text is not parsed for these
  // times.
  const auto removed = VaultTagDefinition::fromRecordPayload(
      tag.id, Json::parse(R"({"created_at":1.9,"updated_at":"7","kestravin_tag":{"removed":true,"color":"red"}})"));
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->removed);
  EXPECT_EQ(removed->name, QString());
  EXPECT_EQ(removed->color, VaultTags::fallbackColor(QString()));
  EXPECT_EQ(removed->createdAt, 1);
  EXPECT_EQ(removed->updatedAt, 0);
}

TEST_F(VaultTagsTest, CatalogueMergesDefinitionsAndItems) {
  // Three definitions share the key home. The latest updatedAt wins, and at the tie of 10 the
  // smaller id decides, so "a" supplies both name and colour.
  const QList<VaultTagDefinition> definitions = {
      def("b", "Home", 10, 0xFF000001),
      def("a", "HOME", 10, 0xFF000002),  // same key, same time: the smaller id names the entry
      def("c", "home", 5, 0xFF000003),
      def("d", "Arbeit", 20),             // a translated default never becomes a user tag
      def("e", "Old", 30, 0, true),       // removed
      def("f", "Zoo", 1, 0xFF000004),
  };
  // An item counts once per key however often it spells the tag. Work is used by the first and
  // third item, the latter as "Arbeit", which makes 2, and so does Travel.
  const QList<QStringList> items = {{"Work", "work", "Travel"}, {"home"}, {"travel ", "Arbeit"}};
  const VaultTagCatalog catalog = VaultTagCatalog::build(definitions, items);

  QStringList keys;
  for (const VaultTagEntry& e : catalog.entries()) keys.append(e.key);
  // The four built-in tags come first in a fixed order, then the others alphabetically, whether
  // defined or merely used. "Old" is missing because its definition is removed and no item carries
  // it.
  EXPECT_EQ(keys, QStringList({"general", "personal", "work", "finance", "home", "travel", "zoo"}));
  EXPECT_EQ(catalog.byKey()["work"].usageCount, 2);
  EXPECT_EQ(catalog.byKey()["general"].usageCount, 0);

  const VaultTagEntry home = catalog.byKey()["home"];
  EXPECT_EQ(home.kind, VaultTagKind::custom);
  EXPECT_EQ(home.name, QStringLiteral("HOME"));
  EXPECT_EQ(home.color, 0xFF000002u);
  // The losing definitions are kept with the merged entry, not only the one that gave the name.
  EXPECT_EQ(home.definitionIds, QStringList({"kestravin-tag-a", "kestravin-tag-b", "kestravin-tag-c"}));
  EXPECT_EQ(home.usageCount, 1);

  const VaultTagEntry travel = catalog.byKey()["travel"];
  // Travel has no definition and exists only through the items, so its name is the first spelling
  // met and its colour is the fallback.
  EXPECT_EQ(travel.kind, VaultTagKind::implicit);
  EXPECT_EQ(travel.name, QStringLiteral("Travel"));
  EXPECT_EQ(travel.color, VaultTags::fallbackColor(QStringLiteral("Travel")));
  EXPECT_EQ(travel.usageCount, 2);
  EXPECT_EQ(catalog.byKey()["zoo"].usageCount, 0);
  // Six is the number of definitions passed in, so the removed one and "Arbeit" are counted too.
  EXPECT_EQ(catalog.byId().size(), 6);

  // Even with no definitions and no items the four built-in tags are there. Index 2 is work, by
  // the order checked above.
  const VaultTagCatalog& empty = VaultTagCatalog::empty();
  ASSERT_EQ(empty.entries().size(), 4);
  for (const VaultTagEntry& e : empty.entries()) {
    EXPECT_EQ(e.kind, VaultTagKind::builtIn);
    EXPECT_EQ(e.usageCount, 0);
  }
  EXPECT_EQ(empty.entries()[2].color, 0xFF0A84FFu);
}

TEST_F(VaultTagsTest, CatalogueCountsEveryItemThatCarriesTheSameTags) {
  // Items with equal lists, as a loaded vault shares them, each count; the first spelling met names the tag.
  const QStringList shared{"travel ", "Travel"};
  const QList<QStringList> items = {shared, {"Zoo"}, shared, {"Travel", "travel"}, shared, {}};
  const VaultTagCatalog catalog = VaultTagCatalog::build({}, items);
  // Three shared lists and {"Travel", "travel"} make four items, though the tag is spelled eight
  // times.
  EXPECT_EQ(catalog.byKey()["travel"].usageCount, 4);
  EXPECT_EQ(catalog.byKey()["travel"].name, QStringLiteral("travel"));
  EXPECT_EQ(catalog.byKey()["zoo"].usageCount, 1);
  // The item with an empty list does not count for General here; that default comes from tagsOf,
  // which these lists did not pass through.
  EXPECT_EQ(catalog.byKey()["general"].usageCount, 0);
}

TEST_F(VaultTagsTest, ValidateName) {
  const VaultTagCatalog catalog = VaultTagCatalog::build({def("h", "Home", 1)}, {});
  // currentKey names the tag being renamed, so "HOME" is allowed for the tag with the key home,
  // while "home" without it is a duplicate. The length is judged before any cutting: clean would
  // shorten 65 letters to a valid 64 and hide tooLong. "All  Items" is reserved despite its two
  // spaces, because it is compared in normal form.
  struct Case {
    QString name;
    std::optional<QString> currentKey;
    std::optional<VaultTagNameError> error;
  } cases[] = {
      {QStringLiteral("  \t "), std::nullopt, VaultTagNameError::empty},
      {QString(65, u'a'), std::nullopt, VaultTagNameError::tooLong},
      {QString(64, u'a'), std::nullopt, std::nullopt},
      {QStringLiteral("a,b"), std::nullopt, VaultTagNameError::invalidChars},
      {QStringLiteral("a;b"), std::nullopt, VaultTagNameError::invalidChars},
      {QStringLiteral("All  Items"), std::nullopt, VaultTagNameError::reserved},
      {QStringLiteral("Finanzen"), std::nullopt, VaultTagNameError::reserved},
      {QStringLiteral("home"), std::nullopt, VaultTagNameError::duplicate},
      {QStringLiteral("HOME"), QStringLiteral("home"), std::nullopt},
      {QStringLiteral("Garden"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(catalog.validateName(c.name, c.currentKey), c.error);
  }
  EXPECT_EQ(VaultTagNameException(VaultTagNameError::tooLong).toString(),
            QStringLiteral("VaultTagNameException(tooLong)"));
  EXPECT_EQ(VaultTagInUseException(3).toString(), QStringLiteral("VaultTagInUseException(3)"));
}

}  // namespace
}  // namespace kv
