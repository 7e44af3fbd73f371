/*
 * Drives a VaultListState through loads whose answers are scripted beforehand, then checks the
 * list, index, search and filters it offers. A Fixture supplies the state's sources: each call of
 * its read source takes the next queued Read, while rewritten items and yields are recorded for
 * later checks. The source closures point back at the Fixture, so it has to outlive the state, and
 * an answer has to be queued before the load that takes it begins. Gates hold reads open so that
 * loads can overlap, and the test clock moves only when told to.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoroTask>

#include <deque>
#include <vector>
#include <memory>
#include <stdexcept>

#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_list_state.h"
#include "platform/async/testing/test_clock.h"
#include "tests/app/vault/vault_test_gate.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

// The fixed stamp of 100 gives the migration test a known starting point: a rewritten item is
// expected to carry 101. The payload text is only a marker, since the decoded content comes from
// the Read row or from decryptPayload.
VaultItem item(const char* id, const char* title, const char* category = "credential") {
  VaultItem i;
  i.id = QString::fromUtf8(id);
  i.title = QString::fromUtf8(title);
  i.categoryType = QString::fromUtf8(category);
  i.encryptedPayload = QStringLiteral("sealed");
  i.updatedAt = 100;
  return i;
}

// A row with a null text is delivered without a decoded payload, so the load has to open that item
// through decryptPayload. The gate is borrowed, and must live until the read has passed it; a
// failing read also waits for its gate first and throws afterwards.
struct Read {
  QList<std::pair<VaultItem, const char*>> rows;
  bool fail = false;
  test::Gate* gate = nullptr;
};

// The sources of one state: every read takes the next prepared answer.
struct Fixture {
  // Shared with the state under test, so advancing it inside a source is seen as time spent by the
  // load.
  testing::TestClock clock;
  std::deque<Read> reads;
  QList<VaultItem> written;
  int yields = 0;
  // Ids for which decryptPayload throws. An entry takes effect only when the load really opens
  // that item, so tests pair it with a row that has a null text.
  QStringList undecryptable;

  // The closures that capture this keep a plain pointer to the fixture. Tests may replace single
  // entries of the returned struct before handing it to a state.
  VaultListSources sources() {
    VaultListSources s;
    s.loadTemplates = [] { return QList<PasswordTemplate>(); };
    s.readItems = [this]() -> QCoro::Task<VaultItemsWithPayloads> {
      // Calling front() on an empty deque is undefined, hence the rule to queue first. The answer
      // is taken before the wait, so overlapping loads get their answers in the order they began,
      // not the order they finish. After the wait only the local copy is used, neither the fixture
      // nor the closure, which matters when the state is destroyed while a read is pending.
      Read read = reads.front();
      reads.pop_front();
      if (read.gate) co_await read.gate->wait();
      if (read.fail) throw std::runtime_error("read failed");
      VaultItemsWithPayloads out;
      for (const auto& [i, payload] : read.rows) {
        out.items.append(i);
        // Leaving the id out of the map, rather than storing an empty object, is what marks the
        // item as not yet opened.
        if (payload) out.payloads.insert(i.id, parseJson(QByteArray(payload)));
      }
      co_return out;
    };
    s.writeItem = [this](VaultItem i) -> QCoro::Task<> {
      written.append(i);
      co_return;
    };
    // Keeps only the length of the text behind a recognisable prefix, enough for a test to tell a
    // freshly sealed payload from the helper's "sealed".
    s.encrypt = [](QString text) -> QCoro::Task<QString> { co_return QStringLiteral("enc:") + QString::number(text.size()); };
    // An item opened here successfully has no fields, so it is indexed by its title alone and gets
    // the default tag.
    s.decryptPayload = [this](VaultItem i) -> QCoro::Task<Json> {
      if (undecryptable.contains(i.id)) throw std::runtime_error("cannot open");
      co_return Json::object();
    };
    // Counts and returns at once, so loads run through without needing an event loop to resume
    // them.
    s.yieldToLoop = [this]() -> QCoro::Task<> {
      ++yields;
      co_return;
    };
    return s;
  }
};

QStringList ids(const VaultListState& state) {
  QStringList out;
  for (const VaultItem& i : state.items()) out.append(i.id);
  return out;
}

// The state reports loading from construction, before any load has begun; an empty answer still
// counts as a finished load and ends that.
TEST(VaultListLoad, EmptyVaultEndsLoadingWithoutErrorAndRunsOnLoaded) {
  Fixture f;
  f.reads.push_back({});
  VaultListState state(f.sources(), f.clock);
  int loaded = 0;
  state.onLoaded = [&] { ++loaded; };
  EXPECT_TRUE(state.loading());
  test::await(state._loadItems());
  EXPECT_FALSE(state.loading());
  EXPECT_FALSE(state.loadFailed());
  EXPECT_TRUE(state.items().isEmpty());
  EXPECT_TRUE(state.index().itemTags.isEmpty());
  EXPECT_EQ(loaded, 1);
}

TEST(VaultListLoad, BuildsIndexPerItem) {
  Fixture f;
  // The three rows cover a full payload, odd value types and a missing payload. Item "c" is opened
  // through decryptPayload, which yields an empty object, so its tag below is the default one and
  // not the result of a failure.
  f.reads.push_back({{
      {item("a", "Mail"),
       R"({"username":"Ann@Example","url":"mail.example","notes":"Blue Door","tags":["Work","Travel"],
           "passkey":{"rpId":"mail.example"},"icon":" brand:mail "})"},
      {item("b", "Wifi"), R"({"pin":4321,"tags":"[Home]"})"},
      {item("c", "No payload in read"), nullptr},
  }});
  VaultListState state(f.sources(), f.clock);
  test::await(state._loadItems());
  const VaultListIndex& ix = state.index();
  EXPECT_EQ(ids(state), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(ix.itemTags.value("a"), (QStringList{"Work", "Travel"}));
  // Keys are the lower-cased tags, the form in which tag filters are compared; the tags themselves
  // keep their case for display.
  EXPECT_EQ(ix.itemTagKeys.value("a"), (QSet<QString>{"work", "travel"}));
  EXPECT_EQ(ix.itemTags.value("c"), QStringList{"General"});
  // Title, user name, address and notes, lower-cased and each followed by a space; the last space
  // belongs to the text. Tags are not part of it, so "travel" would not find this item.
  EXPECT_EQ(state.searchTextOf("a"), QStringLiteral("mail ann@example mail.example blue door "));
  EXPECT_TRUE(ix.passkeyIds.contains("a"));
  EXPECT_FALSE(ix.passkeyIds.contains("b"));
  // Stored as chosen, untrimmed.
  EXPECT_EQ(ix.chosenIcons.value("a"), QStringLiteral(" brand:mail "));
  EXPECT_FALSE(ix.chosenIcons.contains("b"));
  // A number in "pin" does not strip the item's tags.
  EXPECT_EQ(ix.itemTags.value("b"), QStringList{"Home"});
  for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(ix.rowOfId.contains(id)) << id;
}

// An item moves only if its category is a template's and its address belongs to another template.
// Here "a" and "b" point at github.com and move; "c" still matches x.com, "d" has no address to go
// by, and "e" is a plain credential although its address is the same site. The category of "b" is
// not among the loaded templates, yet it moves too.
TEST(VaultListLoad, ItemsOfRetiredTemplatesMoveToTheTemplateTheirAddressNames) {
  PasswordTemplate x;
  x.id = QStringLiteral("x");
  x.categoryId = QStringLiteral("social");
  x.name = QStringLiteral("X");
  x.urls = {QStringLiteral("x.com")};
  PasswordTemplate github;
  github.id = QStringLiteral("github");
  github.categoryId = QStringLiteral("development");
  github.name = QStringLiteral("GitHub");
  github.color = QStringLiteral("#181717");
  github.urls = {QStringLiteral("github.com")};
  Fixture f;
  f.reads.push_back({{
      {item("a", "X", "template_x"), R"({"title":"X","url":"https://github.com/me"})"},
      {item("b", "Work", "template_x_twitter"), R"({"url":"https://github.com/work"})"},
      {item("c", "X (Twitter)", "template_x"), R"({"url":"https://x.com/me"})"},
      {item("d", "X", "template_x"), R"({"notes":"no address"})"},
      {item("e", "X", "credential"), R"({"url":"https://github.com/e"})"},
  }});
  VaultListSources sources = f.sources();
  // The fixture's default is an empty template list, which would leave no template to move to.
  sources.loadTemplates = [x, github] { return QList<PasswordTemplate>{x, github}; };
  VaultListState state(sources, f.clock);
  test::await(state._loadItems());

  // Only the two items whose address names another template are rewritten; a title of the old template's
  // own name takes the new template's.
  ASSERT_EQ(f.written.size(), 2);
  const struct {
    qsizetype at;
    const char* id;
    const char* title;
  } migrated[] = {{0, "a", "GitHub"}, {1, "b", "Work"}};
  for (const auto& m : migrated) {
    SCOPED_TRACE(m.id);
    const VaultItem& w = f.written[m.at];
    EXPECT_EQ(w.id, QString::fromLatin1(m.id));
    EXPECT_EQ(w.title, QString::fromLatin1(m.title));
    EXPECT_EQ(w.categoryType, QStringLiteral("template_github"));
    // The template's "#181717" has no alpha part; the stored colour is the same value made opaque.
    EXPECT_EQ(w.color, 0xFF181717u);
    // One above the 100 the item was read with, so the rewritten row counts as newer than the
    // stored one.
    EXPECT_EQ(w.updatedAt, 101);
    EXPECT_TRUE(w.encryptedPayload.startsWith(QStringLiteral("enc:")));
  }
  // The list shows the rewritten rows in place; the others keep what they were.
  QStringList categories;
  for (const VaultItem& i : state.items()) categories.append(i.categoryType);
  EXPECT_EQ(categories, (QStringList{"template_github", "template_github", "template_x", "template_x", "credential"}));
  // The index is built from the rewritten item: had it used the title as read, this text would
  // begin with "x ".
  EXPECT_TRUE(state.searchTextOf("a").startsWith(QStringLiteral("github ")));
}

// Two ways to fail, each confined to its own item. "bad" cannot be opened at all, while "list"
// opens but holds an array where a text is expected. Both end with the default tag and the bare
// lower-cased title, without the trailing space a complete text has. "ok" comes last to show that
// the load carries on after failures.
TEST(VaultListLoad, FailingItemKeepsFallbackIndexAndOthersAreUnaffected) {
  Fixture f;
  f.undecryptable = {"bad"};
  f.reads.push_back({{
      {item("bad", "Broken ITEM"), nullptr},
      {item("list", "Odd"), R"({"username":["not","text"],"tags":["Work"],"icon":"x"})"},
      {item("ok", "Fine"), R"({"tags":["Work"]})"},
  }});
  VaultListState state(f.sources(), f.clock);
  test::await(state._loadItems());
  const VaultListIndex& ix = state.index();
  EXPECT_EQ(ids(state), (QStringList{"bad", "list", "ok"}));
  EXPECT_EQ(ix.itemTags.value("bad"), QStringList{"General"});
  EXPECT_EQ(state.searchTextOf("bad"), QStringLiteral("broken item"));
  // A container in a credential key fails the pass: tags fall back, the icon found before stays.
  EXPECT_EQ(ix.itemTags.value("list"), QStringList{"General"});
  EXPECT_EQ(state.searchTextOf("list"), QStringLiteral("odd"));
  EXPECT_EQ(ix.chosenIcons.value("list"), QStringLiteral("x"));
  EXPECT_EQ(ix.itemTags.value("ok"), QStringList{"Work"});
}

// A digested read leaves the stored texts beside the items: the list hands them back exactly, to the editor
// through sealedItem and to everything that opens an item through its sources.
TEST(VaultListLoad, ItemsOfADigestedReadOpenWithTheStoredTextsKeptBesideThem) {
  Fixture f;
  QStringList opened;
  VaultListSources s = f.sources();
  // With this source set the load uses it in place of readItems. The fixture's queue stays empty
  // here, so there is no answer for the ordinary read to fall back on.
  s.readDigested = [](VaultRowDigest digest) -> QCoro::Task<VaultItemsWithPayloads> {
    VaultItemsWithPayloads out;
    for (const auto& [id, title] : {std::pair{"a", "Alpha"}, std::pair{"b", "Beta"}}) {
      VaultItem i = item(id, title);
      // The row goes into the list without its text; the bytes are added to sealedTexts under the
      // same id, the only link between the two.
      i.encryptedPayload.clear();
      Json payload = parseJson(QByteArray(R"({"tags":["Work"]})"));
      out.digests.insert(i.id, digest(i, payload));
      // The two escaped bytes are one character in UTF-8, so the comparison further down fails if
      // the kept bytes are turned back into text one byte at a time.
      out.sealedTexts.add(i.id, QByteArray("sealed \xc3\xa9 ") + id);
      out.items.append(i);
    }
    co_return out;
  };
  // Records what really arrives at the opening source, to show whether the text was put back
  // before the call.
  s.decryptPayload = [&opened](VaultItem i) -> QCoro::Task<Json> {
    opened.append(i.encryptedPayload);
    co_return Json::object();
  };
  VaultListState state(s, f.clock);
  test::await(state._loadItems());
  ASSERT_EQ(ids(state), (QStringList{"a", "b"}));
  EXPECT_TRUE(state.items().at(0).encryptedPayload.isEmpty());
  EXPECT_EQ(state.index().itemTags.value("b"), QStringList{"Work"});

  const VaultItem sealed = state.sealedItem(state.items().at(1));
  EXPECT_EQ(sealed.id, QStringLiteral("b"));
  EXPECT_EQ(sealed.title, QStringLiteral("Beta"));
  EXPECT_EQ(sealed.encryptedPayload, QStringLiteral("sealed \u00e9 b"));
  // The row passed in has an empty payload, yet the recorder sees the stored text: the sources
  // handed out by the state fill it in on the way, so callers can pass list rows as they are.
  test::await(state.sources().decryptPayload(state.items().at(0)));
  EXPECT_EQ(opened, QStringList{QStringLiteral("sealed \u00e9 a")});

  // An item that holds its own text, and one the load did not see, come back as they are.
  VaultItem own = item("a", "Alpha");
  own.encryptedPayload = QStringLiteral("newer");
  // Id "a" does have a kept text, but the item's own one wins. Otherwise an item edited since the
  // load would be opened with its old content.
  EXPECT_EQ(state.sealedItem(own), own);
  const VaultItem stranger = item("z", "Zed");
  EXPECT_EQ(state.sealedItem(stranger), stranger);
}

// A vault of several worker groups gives every item the index the small vault above gives it, in list order.
TEST(VaultListLoad, LargeVaultIndexedOnWorkersMatchesTheSmallVaultsIndex) {
  constexpr int kCount = 1'234;
  Fixture f;
  Read read;
  std::vector<QByteArray> ids;
  std::vector<QByteArray> titles;
  ids.reserve(kCount);
  titles.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    ids.push_back(QByteArray("item-") + QByteArray::number(i));
    titles.push_back(QByteArray("Title ") + QByteArray::number(i));
  }
  // The payload is chosen by index modulo 4: cannot be opened, fails on a container, plain tags
  // with notes, and passkey with user name. Neighbouring items therefore always differ, and an
  // index entry landing on the wrong item shows up.
  const char* payloads[] = {nullptr, R"({"username":["not","text"],"tags":["Work"],"icon":"x"})",
                            R"({"tags":["Work"],"notes":"Blue Door"})",
                            R"({"passkey":{"credentialId":"c"},"username":"Someone"})"};
  for (int i = 0; i < kCount; ++i) {
    read.rows.append({item(ids[i].constData(), titles[i].constData()), payloads[i % 4]});
    if (i % 4 == 0) f.undecryptable.append(QString::fromLatin1(ids[i]));
  }
  f.reads.push_back(read);
  VaultListState state(f.sources(), f.clock);
  test::await(state._loadItems());
  ASSERT_FALSE(state.loading());
  ASSERT_EQ(state.items().size(), kCount);
  const VaultListIndex& ix = state.index();
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    const QString id = QString::fromLatin1(ids[i]);
    const QString lowerTitle = QString::fromLatin1(titles[i]).toLower();
    EXPECT_EQ(state.items()[i].id, id);
    switch (i % 4) {
      case 0:
      case 1:
        EXPECT_EQ(ix.itemTags.value(id), QStringList{"General"});
        EXPECT_EQ(state.searchTextOf(id), lowerTitle);
        // Of the two failing kinds only the second had an icon to read before the failure, and
        // that icon is kept.
        EXPECT_EQ(ix.chosenIcons.contains(id), i % 4 == 1);
        break;
      case 2:
        EXPECT_EQ(ix.itemTags.value(id), QStringList{"Work"});
        EXPECT_TRUE(state.searchTextOf(id).contains(QStringLiteral("blue door")));
        break;
      default:
        EXPECT_TRUE(ix.passkeyIds.contains(id));
        EXPECT_TRUE(state.searchTextOf(id).startsWith(lowerTitle + QStringLiteral(" someone")));
    }
    EXPECT_EQ(ix.passkeyIds.contains(id), i % 4 == 3);
  }
  // The notes occur where i % 4 is 2, that is 2, 6, up to 1230: (1230 - 2) / 4 + 1 = 308 items,
  // which equals 1234 / 4 rounded down.
  EXPECT_EQ(state.searchedRows(QStringLiteral("blue door")).size(), kCount / 4);
}

// A large digested read is indexed on workers in one go, its sort in parts side by side; every item gets the
// index the full read gives it, in the same title order, ties kept in read order.
TEST(VaultListLoad, LargeDigestedReadGetsTheIndexOfTheFullRead) {
  constexpr int kCount = 2'345;
  const char* payloads[] = {R"({"username":["not","text"],"tags":["Work"],"icon":"x"})",
                            R"({"tags":["Work","Home"],"notes":"Blue Door"})",
                            R"({"passkey":{"credentialId":"c"},"username":"Someone","url":"https://a.example"})",
                            R"({"tags":[],"notes":"\u0130stanbul"})"};
  Read read;
  for (int i = 0; i < kCount; ++i) {
    const QByteArray id = QByteArray("item-") + QByteArray::number(i);
    // Titles out of order, each shared by a few items, one of them lower-cased longer than it is; some begin
    // with a private-use character or one outside the basic plane, and some are shorter than four units.
    const char* prefixes[] = {"\xc4\xb0 ", "\xee\x80\x80", "\xf0\x9f\x98\x80", "T", "Title "};
    // The first matching divisor wins, so 99, divisible by both 9 and 11, takes the first prefix.
    // The number repeats every 300 items because 7 and 300 share no factor: items 1 and 301 are
    // both "Title 7", which gives the sort real ties.
    const int prefix = i % 9 == 0 ? 0 : i % 11 == 0 ? 1 : i % 13 == 0 ? 2 : i % 17 == 0 ? 3 : 4;
    const QByteArray title = QByteArray(prefixes[prefix]) + QByteArray::number((i * 7) % 300);
    read.rows.append({item(id.constData(), title.constData()), payloads[i % 4]});
  }
  // The full read comes sorted by title, as the database gives it; the digested one as read.
  Read sorted = read;
  // QString compares UTF-16 units. A character outside the basic plane starts with a surrogate
  // below 0xE000 and so sorts before the private-use area, the reverse of code point order; a sort
  // over UTF-8 bytes would disagree here. The stable sort keeps equal titles in read order, which
  // the digested load has to match.
  std::stable_sort(sorted.rows.begin(), sorted.rows.end(),
                   [](const auto& x, const auto& y) { return x.first.title.toLower() < y.first.title.toLower(); });
  Fixture full;
  full.reads.push_back(sorted);
  VaultListState fromFull(full.sources(), full.clock);
  test::await(fromFull._loadItems());

  Fixture digested;
  VaultListSources s = digested.sources();
  // Captures the rows by reference, which holds because the load is awaited while they are still
  // in scope. Rows are returned unsorted, leaving the ordering to the state.
  s.readDigested = [&read](VaultRowDigest digest) -> QCoro::Task<VaultItemsWithPayloads> {
    VaultItemsWithPayloads out;
    for (const auto& [row, text] : read.rows) {
      VaultItem i = row;
      i.encryptedPayload.clear();
      Json payload = parseJson(QByteArray(text));
      out.digests.insert(i.id, digest(i, payload));
      out.sealedTexts.add(i.id, QByteArray("sealed"));
      out.items.append(i);
    }
    co_return out;
  };
  VaultListState fromDigests(s, digested.clock);
  test::await(fromDigests._loadItems());

  ASSERT_FALSE(fromDigests.loading());
  QStringList sortedIds;
  for (const auto& [row, text] : sorted.rows) sortedIds.append(row.id);
  // Compared with the expected order first, since two loads that agree with each other could still
  // both be wrong.
  ASSERT_EQ(ids(fromDigests), sortedIds);
  ASSERT_EQ(ids(fromDigests), ids(fromFull));
  const VaultListIndex& a = fromFull.index();
  const VaultListIndex& b = fromDigests.index();
  for (const VaultItem& i : fromFull.items()) {
    SCOPED_TRACE(i.id.toStdString());
    EXPECT_EQ(b.itemTags.value(i.id), a.itemTags.value(i.id));
    EXPECT_EQ(b.itemTagKeys.value(i.id), a.itemTagKeys.value(i.id));
    EXPECT_EQ(b.passkeyIds.contains(i.id), a.passkeyIds.contains(i.id));
    EXPECT_EQ(b.chosenIcons.value(i.id), a.chosenIcons.value(i.id));
    EXPECT_EQ(fromDigests.searchTextOf(i.id), fromFull.searchTextOf(i.id));
  }
  // The lower-cased titles served the build alone.
  EXPECT_TRUE(a.lowerTitles.isEmpty());
  EXPECT_TRUE(b.lowerTitles.isEmpty());
  // The last query is the lower-cased form of the dotted capital I, one unit that becomes two, so
  // it also checks text positions after a title that grew. Requiring a result from the full read
  // first keeps two empty answers from passing as equal.
  for (const QString& query : {QStringLiteral("blue door"), QStringLiteral("title 29"), QStringLiteral("i\u0307")}) {
    SCOPED_TRACE(query.toStdString());
    EXPECT_FALSE(fromFull.searchedRows(query).isEmpty());
    EXPECT_EQ(fromDigests.searchedRows(query), fromFull.searchedRows(query));
  }
  EXPECT_EQ(fromDigests.sealedItem(fromDigests.items().at(0)).encryptedPayload, QStringLiteral("sealed"));
}

TEST(VaultListLoad, FailedReloadKeepsLastGoodList) {
  Fixture f;
  f.reads.push_back({{{item("a", "A"), "{}"}}});
  // Holds no rows and fails, so the list checked afterwards can only come from the first load.
  f.reads.push_back({{}, true});
  VaultListState state(f.sources(), f.clock);
  test::await(state._loadItems());
  test::await(state._loadItems());
  EXPECT_TRUE(state.loadFailed());
  EXPECT_FALSE(state.loading());
  EXPECT_EQ(ids(state), QStringList{"a"});

  // Queued before the retry, because the retry starts its read at once and hands back no task to
  // wait for.
  f.reads.push_back({{{item("b", "B"), "{}"}}});
  state._retryLoad();
  // The fake read answers at once, so the retry has finished.
  EXPECT_FALSE(state.loadFailed());
  EXPECT_EQ(ids(state), QStringList{"b"});
}

// Both loads are in flight when the newer one, which no longer has the trashed item, finishes
// first. The older answer then arrives and has to be dropped.
TEST(VaultListLoad, OlderLoadFinishingLateDoesNotBringBackTrashedItem) {
  Fixture f;
  test::Gate older;
  test::Gate newer;
  f.reads.push_back({{{item("kept", "Kept"), "{}"}, {item("trashed", "Trashed"), "{}"}}, false, &older});
  f.reads.push_back({{{item("kept", "Kept"), "{}"}}, false, &newer});
  VaultListState state(f.sources(), f.clock);
  // Each call runs up to its gate before returning, so the first takes the older answer and the
  // second the newer one. A gate does not remember being opened: opening it before the read waits
  // on it would leave that read waiting for good.
  QCoro::Task<> first = state._loadItems();
  QCoro::Task<> second = state._loadItems();
  newer.open();
  test::await(std::move(second));
  EXPECT_EQ(ids(state), QStringList{"kept"});
  EXPECT_FALSE(state.loading());
  older.open();
  test::await(std::move(first));
  EXPECT_EQ(ids(state), QStringList{"kept"});
  // The ids alone cannot show whether the late answer was installed and then replaced; a count of
  // one does.
  EXPECT_EQ(state.installedLoads(), 1);
}

TEST(VaultListLoad, LoadEndingAfterScreenWentInstallsNothing) {
  Fixture f;
  test::Gate gate;
  f.reads.push_back({{{item("a", "A"), "{}"}}, false, &gate});
  VaultListState state(f.sources(), f.clock);
  int loaded = 0;
  state.onLoaded = [&] { ++loaded; };
  QCoro::Task<> load = state._loadItems();
  // Hidden while the read is still waiting, so the load learns of it only when it resumes. It then
  // neither fills the list nor calls onLoaded.
  state.setShown(false);
  gate.open();
  test::await(std::move(load));
  EXPECT_TRUE(state.items().isEmpty());
  EXPECT_EQ(loaded, 0);
}

TEST(VaultListLoad, StateDestroyedDuringLoadIsSafe) {
  Fixture f;
  test::Gate gate;
  f.reads.push_back({{{item("a", "A"), "{}"}}, false, &gate});
  auto state = std::make_unique<VaultListState>(f.sources(), f.clock);
  QCoro::Task<> load = state->_loadItems();
  // The load is suspended at this point and resumes after its owner is gone. The fixture and the
  // gate still exist, so only the state's own lifetime is being tested.
  state.reset();
  gate.open();
  EXPECT_NO_THROW(test::await(std::move(load)));
  // Shows that the load had taken its answer, so it was really under way when the state was
  // destroyed.
  EXPECT_TRUE(f.reads.empty());
}

// The second load loses "b", the only carrier of the travel tag, so both the selected id and the
// filter key have to go while "work" and "a" stay. The filter holds lower-case keys although the
// tags are stored as "Travel" and "Work".
TEST(VaultListLoad, PrunesSelectionAndUnusedSelectedTags) {
  Fixture f;
  f.reads.push_back({{{item("a", "A"), R"({"tags":["Work"]})"}, {item("b", "B"), R"({"tags":["Travel"]})"}}});
  f.reads.push_back({{{item("a", "A"), R"({"tags":["Work"]})"}}});
  f.reads.push_back({{{item("a", "A"), R"({"tags":["Work"]})"}}});
  VaultTagFilterNotifier filter;
  VaultListState state(f.sources(), f.clock);
  state.setTagFilter(&filter);
  test::await(state._loadItems());
  filter.set({"travel", "work"});
  state.selectedIds = {"a", "b"};
  int filterWrites = 0;
  QObject context;
  // Attached after the filter was set by hand, so only writes made by the loads are counted.
  filter.listen(&context, [&] { ++filterWrites; });

  test::await(state._loadItems());
  EXPECT_EQ(filter.state(), QStringList{"work"});
  EXPECT_EQ(state.selectedIds, QSet<QString>{"a"});
  EXPECT_EQ(filterWrites, 1);

  // Every selected key is still carried: the provider is not written.
  test::await(state._loadItems());
  EXPECT_EQ(filterWrites, 1);
}

TEST(VaultListLoad, YieldsAfterEachEightMillisecondSlice) {
  Fixture f;
  Read read;
  // The null texts matter: an item that came with its payload would not pass through
  // decryptPayload, and the clock would not move for it.
  for (int i = 0; i < 10; ++i) read.rows.append({item(QByteArray::number(i).constData(), "T"), nullptr});
  f.reads.push_back(read);
  VaultListSources sources = f.sources();
  // Each item takes 3 ms: slices end after items 3, 6 and 9.
  sources.decryptPayload = [&f](VaultItem) -> QCoro::Task<Json> {
    f.clock.advance(3);
    co_return Json::object();
  };
  VaultListState state(std::move(sources), f.clock);
  test::await(state._loadItems());
  // The slice reaches 9 ms after the third item, passes the limit of 8 and starts again from zero;
  // the same happens after items 6 and 9. The tenth adds just 3 ms, so no fourth yield follows.
  EXPECT_EQ(f.yields, 3);
  EXPECT_EQ(state.items().size(), 10);
}

// The list: Beta (work), alpha (work, travel), Gamma (travel, notes "Blue"), delta (no tags entry).
class VaultListFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    f.reads.push_back({{
        {item("b", "Beta"), R"({"tags":["Work"]})"},
        {item("a", "alpha"), R"({"tags":["Work","Travel"],"username":"ann"})"},
        {item("g", "Gamma"), R"({"tags":["Travel"],"notes":"Blue"})"},
        {item("d", "delta"), "{}"},
    }});
    test::await(state._loadItems());
  }
  // visibleRows returns positions in items(), in display order. Turning them into ids lets the
  // expectations ignore the order the list was read in.
  QStringList visible(const QString& query, const QSet<QString>& tags, const QString& sort) {
    QStringList out;
    for (qsizetype row : state.visibleRows(query, tags, sort)) out.append(state.items().at(row).id);
    return out;
  }
  // Declared before the state because members are built in this order and destroyed in reverse:
  // the state is created from the fixture's sources, which point into it.
  Fixture f;
  VaultListState state{f.sources(), f.clock};
};

TEST_F(VaultListFilter, SearchSortAndTags) {
  struct Case {
    const char* query;
    QSet<QString> tags;
    const char* sort;
    QStringList expected;
  };
  // A blank query filters nothing, and several tags have to be present together, so work plus
  // travel leaves only "a". Any sort name other than "title_asc" gives the descending order.
  // Titles compare lower-cased, which puts "alpha" before "Beta".
  const Case cases[] = {
      {"", {}, "title_asc", {"a", "b", "d", "g"}},
      {"   ", {}, "title_asc", {"a", "b", "d", "g"}},
      {"", {}, "title_desc", {"g", "d", "b", "a"}},
      {"", {}, "anything else", {"g", "d", "b", "a"}},
      {"  BLUE ", {}, "title_asc", {"g"}},
      {"ANN", {}, "title_asc", {"a"}},
      {"a", {"work"}, "title_asc", {"a", "b"}},
      {"", {"work", "travel"}, "title_asc", {"a"}},
      {"", {"games"}, "title_asc", {}},
      {"zzz", {}, "title_asc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + "/" + c.sort);
    EXPECT_EQ(visible(QString::fromUtf8(c.query), c.tags, QString::fromUtf8(c.sort)), c.expected);
  }
  EXPECT_TRUE(state.matchesSearch(state.items().at(2), QStringLiteral("blue")));
  EXPECT_FALSE(state.matchesSearch(state.items().at(0), QStringLiteral("blue")));
}

// Each item's text is searched on its own: a query never matches across two items side by side in title order,
// and one that ends at the last character of the last item is found.
TEST_F(VaultListFilter, SearchMatchesWithinOneItemOnly) {
  // An item that cannot be opened has its bare title as text, without a trailing space. Being last
  // in title order, "zulu" then ends the searched text exactly, the boundary the "lu" query
  // reaches.
  f.undecryptable.append(QStringLiteral("z"));
  f.reads.push_back({{
      {item("l", "Lima"), R"({"notes":"x"})"},
      {item("k", "Kilo"), R"({"notes":"North"})"},
      {item("z", "Zulu"), nullptr},
      {item("m", "Mike"), R"({"notes":"North pole"})"},
  }});
  test::await(state._loadItems());
  // searchedRows answers in list order while visibleRows sorts by title, so a case needs both
  // expectations: "i" gives l, k, m here but k, l, m there.
  const auto listed = [&](const char* query) {
    QStringList out;
    for (qsizetype row : state.searchedRows(QString::fromUtf8(query))) out.append(state.items().at(row).id);
    return out;
  };
  struct Case {
    const char* query;
    QStringList byTitle;
    QStringList inList;
  };
  const Case cases[] = {
      // Kilo's text ends in "north " and Lima's begins with "lima"; Mike's ends in "pole " before "zulu".
      {"north lima", {}, {}},
      {"pole zulu", {}, {}},
      {"north", {"k", "m"}, {"k", "m"}},
      {"zulu", {"z"}, {"z"}},
      {"lu", {"z"}, {"z"}},
      {"i", {"k", "l", "m"}, {"l", "k", "m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(visible(QString::fromUtf8(c.query), {}, QStringLiteral("title_asc")), c.byTitle);
    EXPECT_EQ(listed(c.query), c.inList);
  }
  EXPECT_EQ(visible(QStringLiteral("north"), {}, QStringLiteral("title_desc")), (QStringList{"m", "k"}));
}

// Texts of Latin-1 alone are kept one byte a unit, any other in UTF-16: a search finds the same in both, and a
// query with a unit above Latin-1 finds nothing in the first.
TEST_F(VaultListFilter, SearchFindsTheSameInEitherBuffer) {
  const Read latin = {{
      {item("u", "\xc3\x9c" "ber"), R"({"notes":"Caf\u00e9 north"})"},
      {item("k", "Kilo"), R"({"username":"K\u00f8ren","url":"https://kilo.example"})"},
      {item("n", "Nord"), R"({"notes":"North pole"})"},
  }};
  // One item with letters beyond Latin-1 is enough to switch the whole list to the UTF-16 buffer;
  // the other three rows stay the same, so results can be compared directly.
  Read wide = latin;
  wide.rows.append({item("o", "\xce\xa9mega"), R"({"notes":"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1 north"})"});
  struct Case {
    const char* query;
    QStringList found;
  };
  const Case cases[] = {
      {"north", {"n", "u"}},  {"caf\xc3\xa9", {"u"}}, {"\xc3\xbc" "ber", {"u"}}, {"k\xc3\xb8r", {"k"}},
      {"pole", {"n"}},        {"\xc3\xa9 north", {"u"}},   {"kilo.example", {"k"}}, {"north pole nord", {}},
      {"\xce\xb5\xce\xbb", {}},   {"zzz", {}},
  };
  QString latinText;
  // The Latin-1 round has to come first, because it records the text that the wide round is
  // compared with.
  for (const bool withWide : {false, true}) {
    SCOPED_TRACE(withWide);
    f.reads.push_back(withWide ? wide : latin);
    test::await(state._loadItems());
    EXPECT_EQ(state.index().searchInBytes, !withWide);
    // Only one buffer is filled at a time; the one not in use has to be empty, also after a reload
    // has switched from one to the other.
    EXPECT_EQ(state.index().searchInBytes ? state.index().searchBlob.size() : state.index().searchBytes.size(), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      QStringList found = visible(QString::fromUtf8(c.query), {}, QStringLiteral("title_asc"));
      // The extra item contains "north" too. Taking it out lets one table of expected ids serve
      // both rounds.
      found.removeAll(QStringLiteral("o"));
      QStringList expected = c.found;
      std::sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
        return state.items().at(state.index().rowOfId.value(a)).title.toLower() <
               state.items().at(state.index().rowOfId.value(b)).title.toLower();
      });
      EXPECT_EQ(found, expected);
      // The test of a single item goes another way than the search over all rows, so both are
      // checked against the same table.
      for (const QString& id : {QStringLiteral("u"), QStringLiteral("k"), QStringLiteral("n")}) {
        const VaultItem& it = state.items().at(state.index().rowOfId.value(id));
        EXPECT_EQ(state.matchesSearch(it, QString::fromUtf8(c.query)), c.found.contains(id)) << id.toStdString();
      }
    }
    // The text a search looks in reads the same from either buffer.
    const QString text = state.searchTextOf(QStringLiteral("u"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("\u00fcber ")));
    EXPECT_TRUE(text.contains(QStringLiteral("caf\u00e9 north")));
    if (withWide) {
      EXPECT_EQ(text, latinText);
    } else {
      latinText = text;
    }
    if (withWide) {
      // This query exists only in the added item, and shows that the wide buffer really is
      // searched beyond Latin-1, where the shared table expects nothing.
      EXPECT_EQ(visible(QStringLiteral("\u03b5\u03bb"), {}, QStringLiteral("title_asc")), QStringList{"o"});
      EXPECT_EQ(state.searchTextOf(QStringLiteral("o")).left(6), QStringLiteral("\u03c9mega "));
    }
  }
}

TEST_F(VaultListFilter, SortComparesCodeUnitsNotLocale) {
  // Replaces the list from SetUp. Titles compare lower-cased, so the capitals of two of them do
  // not affect the order.
  f.reads.push_back({{{item("u", "Über"), "{}"}, {item("z", "zebra"), "{}"}, {item("e", "Eagle"), "{}"}}});
  test::await(state._loadItems());
  // "ü" (U+00FC) sorts after "z" by code unit.
  EXPECT_EQ(visible(QString(), {}, QStringLiteral("title_asc")), (QStringList{"e", "z", "u"}));
}

TEST_F(VaultListFilter, TagCatalogIsCachedUntilNextLoad) {
  // Comparing addresses shows that the second call returns the same stored catalog and not an
  // equal one built again.
  const VaultTagCatalog* first = &state.tagCatalog({});
  EXPECT_EQ(first, &state.tagCatalog({}));
  // An id the list does not know gets the same default tag as an item without tags, so callers
  // need no separate check.
  EXPECT_EQ(state.tagsOf(QStringLiteral("unknown")), QStringList{"General"});
  EXPECT_EQ(state.tagsOf(QStringLiteral("a")), (QStringList{"Work", "Travel"}));
}

}  // namespace
}  // namespace kv
