// The shell's state apart from any widget: the item pipeline and its order, the health index kept current by
// re-indexing, and the breach scan, over a host whose answers the test holds back and releases.
#include "app/features/desktop_shell/desktop_shell_state.h"

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "tests/app/desktop_shell/fake_desktop_host.h"
#include "tests/support/await_task.h"

namespace kv::test {
namespace {

// The clock every state here is given, in milliseconds. Holding it still lets the age tests place
// an item exactly on a limit or one millisecond past it.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Keeps the order of the list, so comparing its result checks the sorting as well as the
// filtering.
QStringList idsOf(const QList<VaultItem>& items) {
  QStringList ids;
  for (const VaultItem& item : items) ids.append(item.id);
  return ids;
}

// The observed string is a copy that shares its buffer with the original, as Qt strings do, so it
// turns to NULs only if that buffer is overwritten in place. Dropping or replacing the original
// would leave the text readable here. An empty string is refused, since it would match a run of
// zero NULs without any wipe.
bool wiped(const QString& observed) { return !observed.isEmpty() && observed == QString(observed.size(), QChar(0)); }

// The scripted outcome for one item: zero means checked and not found, a positive number is the
// breach count. A default one has no count, so an id the test leaves out of the table fails its
// check.
struct ScriptedCheck {
  std::optional<int> count;  // none: the check fails
};

class DeskShellStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unlock test is a process-wide hook, so the earlier one is kept and put back in TearDown.
    // The replacement reads the fixture's flag at each call, which lets a test lock the vault
    // while work is under way.
    saved = deskVaultUnlocked;
    deskVaultUnlocked = [this] { return unlocked; };
  }
  void TearDown() override {
    // The state goes first, so that whatever asks the hook during its destruction still gets the
    // fixture's answer.
    state.reset();
    deskVaultUnlocked = saved;
  }

  // Builds the state over the fixture's host. A second call destroys the earlier state, so a
  // reference from the first call must not be used after it.
  DeskShellState& make() {
    DeskShellEnv env;
    env.nowMs = [] { return kNow; };
    // A scripted scan that keeps the contract of a real one: finds are reported one by one through
    // onBreached, failures are gathered in the result. The entries and callbacks are taken by
    // value because the coroutine can be suspended while it still needs them.
    env.breachScan = [this](QList<VaultHealthEntry> entries, std::function<bool()> isCancelled,
                            std::function<void(const QString&, int)> onBreached)
        -> QCoro::Task<VaultBreachScanResult> {
      VaultBreachScanResult result;
      for (const VaultHealthEntry& e : entries) {
        // Asked once before each item and not again after the wait, so a check already under way
        // at a lock still finishes and reports its find; the state has to cope with that late
        // call.
        if (isCancelled()) break;
        // An entry without a password counts neither as checked nor as failed.
        if (e.password.isEmpty()) continue;
        ++result.checked;
        // Unlike result.checked this runs on across scans, and it survives a scan that throws and
        // returns no result.
        ++checksRun;
        // Runs before the wait and before the outcome is looked up, so a test can change the
        // host's list while this item's check is open.
        if (beforeCheck) beforeCheck(e.item.id);
        if (between) co_await between->wait();
        // An unset throwAt equals no id. The exception leaves the coroutine, so the caller gets no
        // result at all, in contrast to a failed check, which is counted and lets the scan go on.
        if (throwAt == e.item.id) throw std::runtime_error("network");
        const ScriptedCheck check = checks.value(e.item.id);
        if (!check.count) {
          // Both the number and the id are needed: a partial scan has to know which items went
          // unchecked in order to keep their earlier records.
          ++result.failed;
          result.failedIds.append(e.item.id);
          continue;
        }
        if (*check.count > 0) onBreached(e.item.id, *check.count);
      }
      co_return result;
    };
    env.onBreachScanFailedWhole = [this] { ++failedWholeNotices; };
    state = std::make_unique<DeskShellState>(host, std::move(env));
    return *state;
  }

  // The entries follow the order of host.list, not of the ids passed, and an id that is not in the
  // list is ignored. Each entry holds a copy of its item as it is now, so a later edit of
  // host.list leaves the entry with the old change time.
  void setEntries(const QStringList& ids) {
    host.healthEntries.clear();
    for (const VaultItem& item : host.list) {
      if (ids.contains(item.id)) host.healthEntries.append({item, QString(), heapText("hunter2-secret")});
    }
  }

  FakeDesktopHost host;
  bool unlocked = true;
  std::function<bool()> saved;
  std::unique_ptr<DeskShellState> state;
  QHash<QString, ScriptedCheck> checks;
  std::optional<QString> throwAt;
  std::function<void(const QString&)> beforeCheck;
  // When set, each check waits here until the test releases it; when null, the checks run straight
  // through.
  std::shared_ptr<HeldStep> between;
  int checksRun = 0;
  int failedWholeNotices = 0;
};

// ---- pipeline ----

TEST_F(DeskShellStateTest, EqualItemsSortByTitleThenIdInEveryDirection) {
  // The lower-case title of b must tie with the other two, so that only the ids decide: a, b, c.
  // Without that, b would fall before or after both of them.
  host.list = {makeItem("c", "Same", 5), makeItem("a", "Same", 5), makeItem("b", "same", 5), makeItem("z", "Alpha", 9)};
  DeskShellState& s = make();
  struct Case {
    DeskSortKey key;
    bool ascending;
    QStringList order;
  };
  const QList<Case> cases = {
      {DeskSortKey::name, true, {"z", "a", "b", "c"}},
      {DeskSortKey::name, false, {"a", "b", "c", "z"}},
      // Equal change times: titles ascending, then ids, in both directions.
      {DeskSortKey::changed, false, {"z", "a", "b", "c"}},
      {DeskSortKey::changed, true, {"a", "b", "c", "z"}},
  };
  for (const Case& c : cases) {
    // The fields are set directly because _setSort picks the direction itself and turns it round
    // when the same key is chosen again.
    s.sortKey = c.key;
    s.sortAscending = c.ascending;
    EXPECT_EQ(idsOf(s._visibleItems()), c.order) << int(c.key) << c.ascending;
  }
  // The order stays the same for the same list however often it is asked.
  EXPECT_EQ(idsOf(s._visibleItems()), idsOf(s._visibleItems()));
}

// The note has no entry in the index and ranks below strength 1: last when the strongest come
// first, first once the order is turned round.
TEST_F(DeskShellStateTest, StrengthSortsStrongestFirstThenWeakest) {
  host.list = {makeItem("w", "Weak"), makeItem("s", "Strong"), makeItem("n", "None", 1, "secureNote")};
  DeskVaultIndex index;
  index.facts.insert("w", {QString(), QString(), false, 1});
  index.facts.insert("s", {QString(), QString(), false, 4});
  host.indexes = {index};
  DeskShellState& s = make();
  s._maybeReindex();
  drainEvents();
  s._setSort(DeskSortKey::strength);
  EXPECT_EQ(idsOf(s._visibleItems()), (QStringList{"s", "w", "n"}));
  // Choosing the key that is already active flips the direction, so the same call now gives the
  // weakest first.
  s._setSort(DeskSortKey::strength);
  EXPECT_EQ(idsOf(s._visibleItems()), (QStringList{"n", "w", "s"}));
}

// The state counts tags by row, the shared facets count them by id. Both are computed for the same
// rows and must agree for every combination of tags and search.
TEST_F(DeskShellStateTest, TagCountsAndTheTagFilterAgreeWithTheSharedFacetsAndFollowAReload) {
  host.list = {makeItem("a", "Alpha"), makeItem("b", "Beta"), makeItem("c", "Gamma"), makeItem("d", "Delta")};
  host.tags = {{"a", {"Work", "Home"}}, {"b", {"Work"}}, {"c", {"Home", "Family"}}};  // d has none
  DeskShellState& s = make();
  const auto key = [](const char* name) { return VaultTagNames::keyOf(QString::fromLatin1(name)); };
  const QStringList keys = {key("Work"), key("Home"), key("Family"), key("Nowhere")};
  const auto agree = [&](const std::string& label) {
    // A row is an index into host.list, so the rows hold only for the list as it stands during
    // this call.
    const QList<qsizetype> base = s._baseRows();
    const TagFacets shell = s._facetsOfRows(base);
    QStringList ids;
    for (const qsizetype row : base) ids.append(host.list.at(row).id);
    const QStringList chosen = s.selectedTags();
    const TagFacets shared = TagFacets::compute(ids, host.tagKeys(), QSet<QString>(chosen.begin(), chosen.end()));
    for (const QString& k : keys) {
      EXPECT_EQ(shell.countFor(k), shared.countFor(k)) << label << " " << k.toStdString();
      EXPECT_EQ(shell.isEnabled(k), shared.isEnabled(k)) << label << " " << k.toStdString();
    }
    QStringList visible = idsOf(s._visibleItems());
    QStringList matching = shared.matchingIds();
    // The view is ordered by the sort key and the facets are not bound to it, so both are sorted
    // and only the set of ids is compared.
    std::sort(visible.begin(), visible.end());
    std::sort(matching.begin(), matching.end());
    EXPECT_EQ(visible, matching) << label;
  };
  struct Case {
    QStringList tags;
    QString query;
  };
  const QList<Case> cases = {{{}, {}},
                             {{key("Work")}, {}},
                             {{key("Work"), key("Home")}, {}},
                             {{key("Nowhere")}, {}},
                             {{key("Home")}, QStringLiteral("gam")},
                             {{}, QStringLiteral("a")}};
  for (const Case& c : cases) {
    // Going back to all items clears the chosen tags. This has to come before the toggles, since
    // toggling a tag left over from the last case would switch it off.
    s._setView({});
    for (const QString& k : c.tags) s._toggleTag(k);
    s._setQuery(c.query);
    agree(c.tags.join(QLatin1Char('+')).toStdString() + " / " + c.query.toStdString());
  }
  // A reload with other tags is counted anew, not from the index of the earlier list.
  s._setView({});
  s._setQuery({});
  // Work was on a and b and is now on d alone, so its count must drop from 2 to 1. Family moves
  // from c to b, so filtering by it must show b; a stale index would still give c.
  host.tags = {{"d", {"Work"}}, {"b", {"Family"}}};
  host.list.append(makeItem("e", "Epsilon"));
  host.publish();
  agree("after the reload");
  EXPECT_EQ(s._facetsOfRows(s._baseRows()).countFor(key("Work")), 1);
  s._toggleTag(key("Family"));
  EXPECT_EQ(idsOf(s._visibleItems()), QStringList{"b"});
}

// Two states share one host. One builds its tables in steps through _prepareNext, the other builds
// them when they are first read, and both must give the same rows and tag counts.
TEST_F(DeskShellStateTest, TablesBuiltAheadOneAtATimeGiveTheRowsAndCountsOfOnePass) {
  const QStringList titles = {"Mail", "mail", "Bank", "Zoo", "Ärger", "bank", "Shop", "Alpha", "Zeta", "Mail"};
  const QStringList tagNames = {"Work", "Home", "Family"};
  const QStringList types = {"credential", "template_bank", "secureNote"};
  for (int i = 0; i < 30; ++i) {
    // 7 and 30 have no common factor, so the 30 ids are all different but do not follow the list
    // order: i = 1 gives id07, i = 2 gives id14.
    const QString id = QStringLiteral("id%1").arg((i * 7) % 30, 2, 10, QLatin1Char('0'));
    // Ten titles and nine change times spread over 30 items force many ties, so the tie-breaking
    // rules are compared too.
    host.list.append(makeItem(id, titles.at(i % titles.size()), 100 + (i * 13) % 9, types.at(i % types.size())));
    QStringList tags;
    for (int t = 0; t < tagNames.size(); ++t) {
      // The low three bits of i choose the tags: i = 5 is binary 101 and gets Work and Family,
      // while i = 8 gets none.
      if ((i >> t) & 1) tags.append(tagNames.at(t));
    }
    if (!tags.isEmpty()) host.tags.insert(id, tags);
  }
  DeskVaultIndex index;
  for (int i = 0; i < host.list.size(); ++i) {
    index.facts.insert(host.list.at(i).id, {QString(), QStringLiteral("user%1").arg(i % 4), false, i % 5});
  }
  host.indexes = {index};
  DeskShellState& ahead = make();
  DeskShellEnv env;
  env.nowMs = [] { return kNow; };
  // This state is never asked to prepare anything, and it runs no breach scan, so its environment
  // needs only the clock.
  DeskShellState onePass(host, std::move(env));
  ahead._maybeReindex();
  onePass._maybeReindex();
  drainEvents();
  const auto key = [](const char* name) { return VaultTagNames::keyOf(QString::fromLatin1(name)); };
  struct Case {
    DeskSortKey sort;
    bool ascending;
    QStringList tags;
    QString query;
    std::optional<QString> type;
  };
  const QList<Case> cases = {
      {DeskSortKey::name, true, {}, {}, {}},
      {DeskSortKey::name, false, {key("Work")}, {}, {}},
      {DeskSortKey::changed, false, {}, QStringLiteral("a"), {}},
      {DeskSortKey::username, true, {key("Home"), key("Work")}, {}, {}},
      {DeskSortKey::strength, false, {}, {}, QStringLiteral("credential")},
      {DeskSortKey::strength, true, {key("Family")}, QStringLiteral("ma"), {}},
  };
  // Sets up one case from a clean view, optionally builds ahead until nothing is left, then reads
  // rows and counts. The preparing has to come after the view, query and sort are set, as tables
  // built for other settings would not serve this read.
  const auto run = [&](DeskShellState& s, const Case& c, bool prepare) {
    s._setView({});
    if (c.type) s._setView(DeskView{*c.type, std::nullopt});
    for (const QString& k : c.tags) s._toggleTag(k);
    s._setQuery(c.query);
    s.sortKey = c.sort;
    s.sortAscending = c.ascending;
    int built = 0;
    while (prepare && s._prepareNext()) ++built;
    const QList<qsizetype> base = s._baseRows();
    const TagFacets facets = s._facetsOfRows(base);
    QStringList counts;
    for (const QString& k : {key("Work"), key("Home"), key("Family")}) {
      // Joins the count and the enabled flag in one string, such as 4+ or 0-, so a single list
      // comparison covers both.
      counts.append(QString::number(facets.countFor(k)) + (facets.isEnabled(k) ? u'+' : u'-'));
    }
    return std::make_tuple(idsOf(s._visibleItems()), counts, built);
  };
  for (const Case& c : cases) {
    const auto [rows, counts, built] = run(ahead, c, true);
    const auto [oneRows, oneCounts, none] = run(onePass, c, false);
    const std::string label = std::to_string(int(c.sort)) + (c.ascending ? " up " : " down ") +
                              c.tags.join(u'+').toStdString() + " / " + c.query.toStdString();
    EXPECT_EQ(rows, oneRows) << label;
    EXPECT_EQ(counts, oneCounts) << label;
    // Two empty lists would compare equal and prove nothing.
    EXPECT_FALSE(rows.isEmpty()) << label;
    // Each case asks for another order than the one before: the sorted rows are built again ahead.
    EXPECT_GE(built, 1) << label;
    EXPECT_FALSE(ahead._prepareNext()) << label << ": the pass itself left nothing to build";
  }
  // A new list is prepared anew: its tag numbers and its order, one per step.
  host.list.removeLast();
  host.publish();
  EXPECT_TRUE(ahead._prepareNext());
  EXPECT_TRUE(ahead._prepareNext());
  EXPECT_FALSE(ahead._prepareNext());
  // Compares only the ids, the first part of the tuple, to show that both states dropped the rows
  // of the longer list.
  EXPECT_EQ(std::get<0>(run(ahead, cases.at(0), true)), std::get<0>(run(onePass, cases.at(0), false)));
}

// Tags narrow together: an item must carry all the chosen ones. Type view, tags and search apply
// at the same time, and the title names the view and its tags but not the search.
TEST_F(DeskShellStateTest, ViewsFilterByTypeHealthAndSearchAndNameTheList) {
  host.list = {makeItem("l", "Mail"), makeItem("t", "Bank", 1, "template_bank"), makeItem("n", "Note", 1, "secureNote")};
  host.tags = {{"l", {"Work"}}, {"t", {"Work", "Home"}}, {"n", {"Home"}}};
  DeskShellState& s = make();
  const AppLocalizations& t = englishAppLocalizations();
  const DeskTags tags(VaultTagCatalog::build({}, host.tags.values()), &host, catalogueLookupOf(t));
  EXPECT_EQ(s._viewTitle(t, tags), QStringLiteral("All Items"));
  s._setView({QStringLiteral("credential"), std::nullopt});
  // Template items count as logins.
  EXPECT_EQ(idsOf(s._visibleItems()), (QStringList{"t", "l"}));
  // Only the bank item has both tags; the mail item has Work but not Home and drops out.
  s._toggleTag(VaultTagNames::keyOf("Home"));
  s._toggleTag(VaultTagNames::keyOf("Work"));
  EXPECT_EQ(idsOf(s._visibleItems()), QStringList{"t"});
  EXPECT_EQ(s._viewTitle(t, tags), deskTypeLabel("credential", t) + QStringLiteral(" · Home + Work"));
  // The spaces around the search text are ignored and case does not matter, so this finds Bank.
  s._setQuery(QStringLiteral("  ban "));
  EXPECT_EQ(idsOf(s._visibleItems()), QStringList{"t"});
  // The mail item matches the search but still lacks Home, so the chosen tags leave nothing.
  s._setQuery(QStringLiteral("mail"));
  EXPECT_TRUE(s._visibleItems().isEmpty());
  // All items drops the tag filter; a health view keeps it and has its own title.
  s._showHealth(DeskHealthFilter::weak);
  // The tags stay chosen even though the health title does not list them.
  EXPECT_EQ(s.selectedTags().size(), 2);
  EXPECT_EQ(s._viewTitle(t, tags), QStringLiteral("Weak Passwords"));
  s._setView({});
  EXPECT_TRUE(s.selectedTags().isEmpty());
}

// ---- re-indexing ----

TEST_F(DeskShellStateTest, ReindexRunsOnlyForANewListAndNotWhileLoading) {
  host.list = {makeItem("a", "A")};
  DeskShellState& s = make();
  s._maybeReindex();
  drainEvents();
  // The revision has not changed since the finished run, so this call must not index again.
  s._maybeReindex();
  drainEvents();
  EXPECT_EQ(host.indexCalls, 1);
  host.loading = true;
  // A new revision that arrives during loading is put off, not marked as done: the call after
  // loading ends must still pick it up and bring the count to 2.
  host.revision++;
  s._maybeReindex();
  EXPECT_EQ(host.indexCalls, 1);
  host.loading = false;
  s._maybeReindex();
  drainEvents();
  EXPECT_EQ(host.indexCalls, 2);
  EXPECT_TRUE(s.health().ready);
}

// Both index runs are started and held at the gate, so the older one finishes after a newer one
// has been asked for. Its answer must then be dropped whole, facts and marks alike.
TEST_F(DeskShellStateTest, TwoQuickReloadsShowOnlyTheNewestIndex) {
  host.list = {makeItem("a", "A")};
  DeskVaultIndex first;
  first.facts.insert("a", {QStringLiteral("old-user"), QString(), false, 1});
  // The last two flags are weak and reused. Only the older index marks the item weak, so an empty
  // weak set at the end shows that none of its marks came through.
  first.marks.append({QStringLiteral("a"), 1, true, false});
  DeskVaultIndex second;
  second.facts.insert("a", {QStringLiteral("new-user"), QString(), false, 4});
  second.marks.append({QStringLiteral("a"), 1, false, false});
  host.indexes = {first, second};
  first = {};
  second = {};
  host.indexGate = std::make_shared<HeldStep>();
  DeskShellState& s = make();
  s._maybeReindex();
  host.publish();
  s._maybeReindex();
  drainEvents();
  ASSERT_EQ(host.indexCalls, 2);
  // Both runs have already been asked for, so emptying the host's list does not change what they
  // deliver.
  host.indexes.clear();
  host.indexGate->release();
  drainEvents();
  EXPECT_EQ(s.facts().value("a").username, QStringLiteral("new-user"));
  EXPECT_TRUE(s.health().ready);
  EXPECT_TRUE(s.health().weak.isEmpty()) << "the dropped index's marks were applied";
  EXPECT_EQ(s.health().total, 1);
}

// The marks carry a change time but no verdict on age. The state works that out against its clock
// when the index is applied, with a strict comparison: one millisecond past the limit is old,
// exactly on it is not.
TEST_F(DeskShellStateTest, HealthSetsFollowTheMarksAndAgeIsJudgedAtTheRun) {
  host.list = {makeItem("w", "W", kNow - 10), makeItem("r1", "R1", kNow - VaultHealthReport::kOldAfterMs - 1),
               makeItem("r2", "R2", kNow - VaultHealthReport::kOldAfterMs), makeItem("n", "N", 0)};
  DeskVaultIndex index;
  for (const VaultItem& item : host.list) index.facts.insert(item.id, {});
  index.marks = {{QStringLiteral("w"), kNow - 10, true, false},
                 {QStringLiteral("r1"), kNow - VaultHealthReport::kOldAfterMs - 1, false, true},
                 {QStringLiteral("r2"), kNow - VaultHealthReport::kOldAfterMs, false, true},
                 {QStringLiteral("n"), 0, false, false}};
  host.indexes = {index};
  DeskShellState& s = make();
  s._maybeReindex();
  drainEvents();
  ASSERT_TRUE(s.health().ready);
  EXPECT_EQ(s.health().total, 4);
  EXPECT_EQ(s.health().weak, QSet<QString>{"w"});
  EXPECT_EQ(s.health().reused, (QSet<QString>{"r1", "r2"}));
  // Exactly a year is not old yet; an unknown change time never is.
  EXPECT_EQ(s.health().old, QSet<QString>{"r1"});
}

// Either sign alone is enough to discard an index: the pass reports itself incomplete, or it is
// complete but the vault is locked by the time it returns. Facts and marks are both given, so a
// partial result that slipped through would show.
TEST_F(DeskShellStateTest, AnIndexCutShortByALockIsNeverShown) {
  struct Case {
    const char* name;
    bool complete;
    bool unlockedAtEnd;
  };
  for (const Case& c : {Case{"pass cut short", false, true}, Case{"key gone at the end", true, false}}) {
    // Gives each round a fresh gate and call count. The host is assigned in place, so the state
    // left from the last round still refers to a live object until make replaces it.
    host = FakeDesktopHost();
    host.list = {makeItem("a", "A"), makeItem("b", "B")};
    DeskVaultIndex partial;
    partial.complete = c.complete;
    partial.facts.insert("a", {QString(), QString(), false, 1});
    partial.marks.append({QStringLiteral("a"), 1, true, false});
    host.indexes = {partial};
    partial = {};
    host.indexGate = std::make_shared<HeldStep>();
    unlocked = true;
    DeskShellState& s = make();
    s._maybeReindex();
    drainEvents();
    // Changed while the pass is held at the gate, that is after the start has seen an unlocked
    // vault and before the result is taken.
    unlocked = c.unlockedAtEnd;
    host.indexes.clear();
    host.indexGate->release();
    drainEvents();
    EXPECT_FALSE(s.health().ready) << c.name;
    EXPECT_TRUE(s.facts().isEmpty()) << c.name;
    EXPECT_TRUE(s.health().weak.isEmpty()) << c.name;
  }
}

// ---- breach scan ----

TEST_F(DeskShellStateTest, APartialScanKeepsEarlierRecordsAndIsNotCountedAsComplete) {
  // The change times 10, 20 and 30 come back in the breach records: each record pairs the item's
  // change time with the count, as in 10 and 3 for x.
  host.list = {makeItem("x", "X", 10), makeItem("y", "Y", 20), makeItem("z", "Z", 30)};
  setEntries({"x", "y", "z"});
  DeskShellState& s = make();
  // First scan: x breached, y's check fails.
  checks = {{"x", {3}}, {"y", {}}, {"z", {0}}};
  await(s._runBreachScan());
  EXPECT_EQ(s.health().breached.value("x").count, 3);
  EXPECT_FALSE(s.health().scanned) << "a scan with a failed check is partial";
  // Second scan: x's check fails now and z is found.
  checks = {{"x", {}}, {"y", {0}}, {"z", {2}}};
  await(s._runBreachScan());
  EXPECT_EQ(s.health().breached.value("x"), (DeskBreachRecord{10, 3})) << "an unchecked item keeps its record";
  EXPECT_EQ(s.health().breached.value("z"), (DeskBreachRecord{30, 2}));
  EXPECT_FALSE(s.health().breached.contains("y"));
  EXPECT_FALSE(s.health().scanned);
  // A scan without failures is complete, and clears what it no longer finds.
  checks = {{"x", {0}}, {"y", {0}}, {"z", {2}}};
  await(s._runBreachScan());
  EXPECT_TRUE(s.health().scanned);
  EXPECT_EQ(s.health().breached.keys(), QStringList{"z"});
  // Every check failing: the notice, and nothing changes.
  checks = {};
  await(s._runBreachScan());
  // The count runs over all four scans, so 1 also shows that the two partial scans gave no notice.
  EXPECT_EQ(failedWholeNotices, 1);
  EXPECT_EQ(s.health().breached.keys(), QStringList{"z"});
  EXPECT_TRUE(s.health().scanned);
}

// The exception must not reach the awaiting caller, and the end of the scan has to do the same
// tidying as a normal one: clear the running flag and overwrite the passwords. A flag left set
// would block the later scan.
TEST_F(DeskShellStateTest, AScanThatThrowsEndsAndWipesItsPasswords) {
  host.list = {makeItem("x", "X"), makeItem("y", "Y")};
  setEntries({"x", "y"});
  const QString observed = host.healthEntries.at(1).password;
  host.healthEntries.detach();
  DeskShellState& s = make();
  // x is checked and found before y throws, so the scan breaks off with one find already reported.
  checks = {{"x", {1}}};
  throwAt = QStringLiteral("y");
  await(s._runBreachScan());
  EXPECT_FALSE(s.breachScanRunning());
  EXPECT_FALSE(s.health().scanned);
  EXPECT_TRUE(wiped(observed));
  // The flag is clear, so the next scan runs.
  throwAt.reset();
  checks = {{"x", {1}}, {"y", {0}}};
  await(s._runBreachScan());
  EXPECT_TRUE(s.health().scanned);
}

// The scan is stopped inside its first check. That check still reports a count of 4 for x after
// the lock, and the state must discard it.
TEST_F(DeskShellStateTest, ALockCancelsARunningScan) {
  host.list = {makeItem("x", "X"), makeItem("y", "Y"), makeItem("z", "Z")};
  setEntries({"x", "y", "z"});
  // Taken from z, which the scan never reaches, so the wipe has to cover entries that were not
  // checked.
  const QString observed = host.healthEntries.at(2).password;
  DeskShellState& s = make();
  checks = {{"x", {4}}, {"y", {4}}, {"z", {4}}};
  between = std::make_shared<HeldStep>();
  QCoro::Task<> scan = s._runBreachScan();
  // Lets the scan run up to the held wait of x; locking earlier would test a scan that never
  // started.
  drainEvents();
  ASSERT_TRUE(s.breachScanRunning());
  unlocked = false;
  between->release();
  await(std::move(scan));
  EXPECT_EQ(checksRun, 1) << "the scan goes on after the lock";
  EXPECT_FALSE(s.breachScanRunning());
  EXPECT_FALSE(s.health().scanned);
  EXPECT_TRUE(s.health().breached.isEmpty());
  EXPECT_TRUE(wiped(observed));
}

// A find counts only if the item still has the change time it was scanned with. The entry for x
// holds 10 and the host now holds 11, so the result belongs to an older password and is dropped; y
// is unchanged and keeps its 6.
TEST_F(DeskShellStateTest, AnItemEditedDuringTheScanGetsNoMark) {
  host.list = {makeItem("x", "X", 10), makeItem("y", "Y", 20)};
  setEntries({"x", "y"});
  DeskShellState& s = make();
  checks = {{"x", {5}}, {"y", {6}}};
  // x is saved again while its check runs: the list the host holds now has a newer x.
  beforeCheck = [this](const QString& id) {
    if (id == QStringLiteral("x")) host.list[0].updatedAt = 11;
  };
  // Records the breached ids at every change signal, so a mark that appears for a moment and is
  // removed again is caught too.
  QList<QStringList> seen;
  QObject::connect(&s, &DeskShellState::changed, &s, [&] { seen.append(s.health().breached.keys()); });
  await(s._runBreachScan());
  for (const QStringList& keys : seen) EXPECT_FALSE(keys.contains("x")) << "a write put the mark back";
  EXPECT_FALSE(s.health().breached.contains("x"));
  EXPECT_EQ(s.health().breached.value("y").count, 6);
}

// The record of y was made at change time 20 and the item is now at 21, so re-indexing drops it,
// while x still matches at 10. Losing one record does not turn the finished scan back into a
// partial one.
TEST_F(DeskShellStateTest, AReindexKeepsMarksOfUnchangedItemsOnly) {
  host.list = {makeItem("x", "X", 10), makeItem("y", "Y", 20)};
  setEntries({"x", "y"});
  DeskShellState& s = make();
  checks = {{"x", {5}}, {"y", {6}}};
  await(s._runBreachScan());
  host.list[1].updatedAt = 21;
  host.publish();
  s._maybeReindex();
  drainEvents();
  EXPECT_EQ(s.health().breached.keys(), QStringList{"x"});
  EXPECT_TRUE(s.health().scanned);
}

// ---- settings ----

// The settings flip without asking when shown; showing them asks first while an edit is open, and a cancelled
// question changes nothing, while Discard drops the edit and shows them.
TEST_F(DeskShellStateTest, SettingsShowAfterTheLeaveGuardAndHideWithoutIt) {
  host.list = {makeItem("a", "A", 1)};
  DeskShellState& s = make();
  int asked = 0;
  bool answer = false;
  // Counts each time the question is put and gives the answer currently set, so one test can
  // refuse first and agree later.
  s.confirmDiscard = [&]() -> QCoro::Task<bool> {
    ++asked;
    co_return answer;
  };
  s._openSettings();
  EXPECT_TRUE(s.settingsOpen);
  EXPECT_TRUE(s.settingsBuilt);
  // The same call closes the settings again, and with no edit open neither direction asks.
  s._openSettings();
  EXPECT_FALSE(s.settingsOpen);
  EXPECT_TRUE(s.settingsBuilt) << "hiding keeps the settings area";
  EXPECT_EQ(asked, 0);

  s.selectedId = QStringLiteral("a");
  s.editing = true;
  // Left open to show that the palette closes only once the guard lets the settings through.
  s.paletteOpen = true;
  int ran = 0;
  s._showSettings([&] { ++ran; });
  // The guard is a coroutine, so its answer and what follows from it are taken only after the
  // events have run.
  drainEvents();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(s.settingsOpen);
  EXPECT_TRUE(s.editing);
  EXPECT_TRUE(s.paletteOpen);
  EXPECT_EQ(ran, 0) << "a refused guard runs no action";

  answer = true;
  s._showSettings([&] { ++ran; });
  drainEvents();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(s.settingsOpen);
  EXPECT_FALSE(s.editing);
  EXPECT_FALSE(s.paletteOpen);
  EXPECT_EQ(ran, 1);
  // Discarding ends the edit but keeps the item selected.
  EXPECT_EQ(s.selectedId, std::optional<QString>("a"));

  // A new item's type picker (no editor yet) is dropped without asking.
  s._openSettings();
  // A create request with editing still false stands for the picker stage, where nothing has been
  // typed that would need a question; the count therefore stays at 2.
  s.createRequest = DeskCreateRequest{++s.createSerial, std::nullopt, std::nullopt};
  s._openSettings();
  EXPECT_TRUE(s.settingsOpen);
  EXPECT_FALSE(s.createRequest.has_value());
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace kv::test
