/*
 * Checks the data behind the help pages: the topics with their ids, texts, groups and related
 * links, and the catalogue of videos read from a JSON list. The topic tests walk every topic or
 * every language the code reports, so new ones are checked without new cases, but the fixed count
 * and the group lists must be kept in step. The video tests start at HelpVideoCatalog::parse,
 * which drops bad entries without failing, go on to videoIdFor, which chooses language and format,
 * and end with the address from videoUriFor.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <set>

#include "app/features/help/help_topics.h"
#include "app/features/help/help_video_catalog.h"
#include "app/l10n/app_localizations.h"
#include "platform/json/json.h"

namespace kv {
namespace {

TEST(HelpTopics, IdsRoundTripAndEveryTopicHasItsTexts) {
  const AppLocalizations& en = englishAppLocalizations();
  std::set<QString> ids;
  for (HelpTopic topic : help::allTopics()) {
    const QString id = help::id(topic);
    SCOPED_TRACE(id.toStdString());
    // insert reports false for an id that is already in the set, so two topics sharing an id fail
    // here.
    EXPECT_TRUE(ids.insert(id).second);
    EXPECT_EQ(help::topicFromId(id), topic);
    EXPECT_FALSE(help::title(topic, en).isEmpty());
    EXPECT_FALSE(help::body(topic, en).isEmpty());
    EXPECT_TRUE(help::iconName(topic).size() > 0);
  }
  // Has to change with the list of topics. It agrees with the group lists below: 8 + 10 + 5 + 2 =
  // 25, and tablet, which is in none of them.
  EXPECT_EQ(ids.size(), 26u);
  // The lookup is case-sensitive: the capital K alone makes the id unknown.
  EXPECT_EQ(help::topicFromId(QStringLiteral("KeepOnScreen")), std::nullopt);
  EXPECT_EQ(help::id(HelpTopic::keepOnScreen), QStringLiteral("keepOnScreen"));
  EXPECT_EQ(help::title(HelpTopic::overview, en), QStringLiteral("What is Kestravin?"));
}

TEST(HelpTopics, TheDeviceTopicsSpeakOfThisComputerInEveryLanguage) {
  // The first wordings named the other desktop systems and their chords, and a phone's AutoFill service.
  const struct {
    HelpTopic topic;
    // What the shown text must hold in every language (German writes Strg).
    const char* names;
    // A wording written for another system, which must not be the one shown.
    QString (AppLocalizations::*otherSystem)() const;
  } cases[] = {
      {HelpTopic::desktopApp, "+K", &AppLocalizations::helpTopicDesktopAppBody},
      {HelpTopic::autofill, "Kestravin", &AppLocalizations::helpTopicAutofillBody},
  };
  for (const auto& c : cases) {
    for (const AppLocalizations& l10n : allAppLocalizations()) {
      SCOPED_TRACE(help::id(c.topic).toStdString() + " " + l10n.localeName.toStdString());
      const QString body = help::body(c.topic, l10n);
      const QString text = help::title(c.topic, l10n) + u' ' + body;
      // The search is case-sensitive but matches inside words, so "Mac" would also be found in
      // "Machine". A translation has to avoid such words as well.
      for (const char* other : {"Windows", "Mac", "Command", "iPhone", "iPad", "iOS", "Android"}) {
        EXPECT_FALSE(text.contains(QLatin1String(other))) << other << ": " << text.toStdString();
      }
      EXPECT_TRUE(text.contains(QLatin1String(c.names))) << text.toStdString();
      // Compares the body alone, because the joined text also holds the title and could never
      // equal the other wording.
      EXPECT_NE(body, (l10n.*c.otherSystem)()) << text.toStdString();
    }
  }
}

TEST(HelpTopics, TabletIsNeverOffered) {
  for (HelpTopic topic : help::shownOn()) EXPECT_NE(topic, HelpTopic::tablet);
  // Together with the loop above this shows that tablet is the only topic left out, so 25 of the
  // 26 are offered.
  EXPECT_EQ(help::shownOn().size(), help::allTopics().size() - 1);
  for (HelpTopic topic : help::allTopics()) {
    // Related links are a second way to reach a topic, so they are checked for every topic,
    // tablet's own included.
    for (HelpTopic shown : help::relatedShown(topic)) EXPECT_NE(shown, HelpTopic::tablet);
  }
}

TEST(HelpTopics, GroupsListTheirTopicsInDeclarationOrder) {
  using T = HelpTopic;
  // Both membership and order are compared, so moving a topic within its group fails too.
  const struct {
    HelpGroup group;
    std::vector<HelpTopic> topics;
    const char* title;
  } cases[] = {
      {HelpGroup::start,
       {T::overview, T::zeroKnowledge, T::firstLaunch, T::masterPassword, T::recoveryKey, T::lockUnlock,
        T::forgotPassword, T::importOtherApp},
       "Getting started"},
      {HelpGroup::vault,
       {T::vault, T::addItem, T::useItem, T::organize, T::twoFactor, T::passkeys, T::keepOnScreen,
        T::generator, T::vaultHealth, T::breachShield},
       "Your vault"},
      {HelpGroup::devices,
       {T::cloudSync, T::backup, T::autofill, T::desktopApp, T::browserBridge},
       "Sync & devices"},
      {HelpGroup::account, {T::settings, T::masterclass}, "Account & settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(help::topicsOf(c.group), c.topics);
    EXPECT_EQ(help::groupTitle(c.group, englishAppLocalizations()), QString::fromUtf8(c.title));
  }
}

TEST(HelpTopics, RelatedTopics) {
  using T = HelpTopic;
  // Links need not go both ways: vault names keepOnScreen, which in turn names only useItem. A
  // topic may have none, and tablet keeps its links although it is not offered.
  const struct {
    HelpTopic topic;
    std::vector<HelpTopic> related;
  } cases[] = {
      {T::vault, {T::useItem, T::keepOnScreen, T::vaultHealth}},
      {T::keepOnScreen, {T::useItem}},
      {T::masterPassword, {}},
      {T::backup, {T::cloudSync, T::importOtherApp}},
      {T::tablet, {T::vault}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(help::id(c.topic).toStdString());
    EXPECT_EQ(help::related(c.topic), c.related);
  }
}

// Puts the given text unescaped in place of the videos value, so it has to be a complete JSON
// value. The three braces close overview, topics and the whole object.
QByteArray listWith(const char* videosOfOverview) {
  return QByteArray(R"({"topics": {"overview": {"videos": )") + videosOfOverview + "}}}";
}

TEST(HelpVideoCatalog, AcceptsOnlyWellFormedIds) {
  // An id has exactly 11 characters out of ASCII letters, digits, _ and -. The one with é has the
  // right length and is refused for that letter alone; 12345678901 has eleven digits but is a
  // number and not text. No value here means that the entry was dropped.
  const struct {
    const char* videos;
    std::optional<const char*> landscape;
  } cases[] = {
      {R"({"en": {"16x9": "abcDEF12_-x"}})", "abcDEF12_-x"},
      {R"({"en": {"16x9": "  abcDEF12_-x \n"}})", "abcDEF12_-x"},  // stored trimmed
      {R"({"en": {"16x9": "abcDEF12_-"}})", std::nullopt},         // 10 characters
      {R"({"en": {"16x9": "abcDEF12_-xy"}})", std::nullopt},       // 12
      {R"({"en": {"16x9": "abcDEF12+-x"}})", std::nullopt},
      {R"({"en": {"16x9": "abcDEF12/-x"}})", std::nullopt},
      {R"({"en": {"16x9": "abcDEF12é-x"}})", std::nullopt},
      {R"({"en": {"16x9": 12345678901}})", std::nullopt},
      {R"({"en": {"16x9": null}})", std::nullopt},
      {R"({"en": "abcDEF12_-x"})", std::nullopt},
      {R"(["abcDEF12_-x"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.videos);
    const HelpVideoCatalog catalog = HelpVideoCatalog::parse(listWith(c.videos));
    const auto id = catalog.videoIdFor(HelpTopic::overview, QStringLiteral("en"), false);
    EXPECT_EQ(id, c.landscape ? std::optional<QString>(QString::fromUtf8(*c.landscape)) : std::nullopt);
    // The list holds this one entry, so a dropped id has to leave the catalogue without any video.
    EXPECT_EQ(catalog.hasAnyVideo(), c.landscape.has_value());
  }
}

TEST(HelpVideoCatalog, MalformedListsGiveTheEmptyCatalogue) {
  const char* lists[] = {"",
                         "not json",
                         "[1, 2]",
                         "\"text\"",
                         "null",
                         "{\"topics\": [1]}",
                         "{\"topics\": 3}",
                         "{\"topics\": {\"overview\": 4}}",
                         "{\"topics\": {\"overview\": {\"videos\": []}}}",
                         "{\"fallbackLanguage\": 7}",
                         "{\"fallbackLanguage\": \"\"}"};
  // None of these may throw. A fallback language that is a number or empty text is replaced by
  // "en", just like a missing one.
  for (const char* list : lists) {
    SCOPED_TRACE(list);
    const HelpVideoCatalog catalog = HelpVideoCatalog::parse(QByteArray(list));
    EXPECT_EQ(catalog.fallbackLanguage(), QStringLiteral("en"));
    EXPECT_FALSE(catalog.hasAnyVideo());
    EXPECT_EQ(catalog.videoUriFor(HelpTopic::overview, QStringLiteral("en"), false), std::nullopt);
  }
  // A topic whose languages all fail still maps to an empty language map, which counts as no video.
  const HelpVideoCatalog empty = HelpVideoCatalog::parse(listWith(R"({"en": {"16x9": "bad"}})"));
  EXPECT_TRUE(empty.topics().contains(QStringLiteral("overview")));
  EXPECT_FALSE(empty.hasAnyVideo());
}

TEST(HelpVideoCatalog, LanguageFallbackAndFormatOrder) {
  // All the good ids have 11 characters, so "bad id" is the only one dropped for its form. The
  // unknown topic must not keep the others from being read.
  const QByteArray list = R"({
    "fallbackLanguage": "de",
    "topics": {
      "overview": {"videos": {"de": {"16x9": "DDDDDDDDDDD", "9x16": "dddddddddd9"}, "tr": {"9x16": "TTTTTTTTTTT"}}},
      "backup": {"videos": {"en": {"16x9": "EEEEEEEEEEE"}, "tr": {"16x9": "bad id"}}},
      "unknownTopic": {"videos": {"en": {"16x9": "UUUUUUUUUUU"}}}
    }})";
  const HelpVideoCatalog catalog = HelpVideoCatalog::parse(list);
  // The language counts before the format: Turkish portrait is taken ahead of German landscape.
  // Only then is the list's fallback tried, and nothing after it. Backup in Turkish therefore
  // finds no video, although an English one exists, because this list falls back to German.
  const struct {
    HelpTopic topic;
    const char* language;
    bool vertical;
    std::optional<const char*> id;
  } cases[] = {
      {HelpTopic::overview, "de", false, "DDDDDDDDDDD"}, {HelpTopic::overview, "de", true, "dddddddddd9"},
      {HelpTopic::overview, "tr", false, "TTTTTTTTTTT"},  // only portrait: tried second
      {HelpTopic::overview, "ja", false, "DDDDDDDDDDD"},  // the list's fallback
      {HelpTopic::backup, "tr", false, std::nullopt},     // the bad Turkish id was dropped; "de" has none
      {HelpTopic::backup, "en", false, "EEEEEEEEEEE"},   {HelpTopic::vault, "en", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(help::id(c.topic).toStdString() + " " + c.language);
    EXPECT_EQ(catalog.videoIdFor(c.topic, QString::fromLatin1(c.language), c.vertical),
              c.id ? std::optional<QString>(QString::fromLatin1(*c.id)) : std::nullopt);
  }
  EXPECT_EQ(catalog.fallbackLanguage(), QStringLiteral("de"));

  // Without a fallback in the list, English stands in: a Turkish user still gets the English video.
  const HelpVideoCatalog english = HelpVideoCatalog::parse(listWith(R"({"en": {"16x9": "EEEEEEEEEEE"}})"));
  EXPECT_EQ(english.videoIdFor(HelpTopic::overview, QStringLiteral("tr"), false),
            QStringLiteral("EEEEEEEEEEE"));
}

TEST(HelpVideoCatalog, WatchAddressAsksForCaptionsInTheUsersLanguage) {
  const HelpVideoCatalog catalog =
      HelpVideoCatalog::parse(listWith(R"({"en": {"16x9": "EEEEEEEEEEE"}, "zh": {"16x9": "ZZZZZZZZZZZ"}})"));
  const std::optional<QUrl> url = catalog.videoUriFor(HelpTopic::overview, QStringLiteral("zh"), false);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), QStringLiteral("https"));
  EXPECT_EQ(url->path(), QStringLiteral("/watch"));
  // queryItems keeps the order of the address, so the order of the parameters is checked along
  // with their values.
  const QList<QPair<QString, QString>> items = QUrlQuery(*url).queryItems();
  const QList<QPair<QString, QString>> expected = {
      {"v", "ZZZZZZZZZZZ"}, {"cc_load_policy", "1"}, {"cc_lang_pref", "zh-Hans"}, {"hl", "zh-Hans"}};
  EXPECT_EQ(items, expected);

  // A code of zh, alone or followed by - or _, gives zh-Hans whatever comes after, even for
  // zh_Hant. "zhx" stays itself, so matching the first two letters is not enough. Other codes are
  // lower-cased, and an empty one becomes en.
  const struct {
    const char* code;
    const char* tag;
  } languages[] = {{"zh", "zh-Hans"}, {"zh-TW", "zh-Hans"}, {"zh_Hant", "zh-Hans"}, {"TR", "tr"},
                   {"", "en"},        {"pt", "pt"},         {"zhx", "zhx"}};
  for (const auto& c : languages) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(HelpVideoCatalog::youtubeLanguage(QString::fromLatin1(c.code)), QString::fromLatin1(c.tag));
  }
}

TEST(HelpVideoCatalog, ShippedListParses) {
  // The list the program carries must at least be a valid object: a broken one would silently hide every
  // video.
  const std::optional<QByteArray> bytes = readHelpAssetBesideProgram(HelpVideoCatalog::kAssetPath);
  ASSERT_TRUE(bytes.has_value());
  // Uses parseJson directly, because HelpVideoCatalog::parse would turn a broken list into an
  // empty catalogue and hide the mistake.
  EXPECT_TRUE(parseJson(*bytes).is_object());
}

}  // namespace
}  // namespace kv
