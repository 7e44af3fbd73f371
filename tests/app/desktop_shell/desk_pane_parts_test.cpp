// The desktop pane's rules apart from any window: what a website row may open, the one-time code's time
// step, the password history's periods, secrets kept verbatim, the generator panel kept inside the window,
// and the controller that binds the one inline editor.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_item_fields.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desk_pane_controller.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_history.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/custom_field.h"
#include "platform/ui/reduce_motion.h"
#include "tests/app/desktop_shell/fake_desktop_host.h"
#include "tests/support/await_task.h"

namespace kv::test {
namespace {

// The address has to come out whole, scheme included. In "example.org:8443/x" the part before the
// colon also has the form of a URL scheme, so a plain parse would not see a host and port there;
// the row must still open it over https.
TEST(DeskPaneParts, AWebsiteRowOpensOnlyAnHttpAddressWithAHost) {
  struct Case {
    const char* stored;
    const char* opens;  // null: nothing opens
  } cases[] = {
      {"example.org", "https://example.org"},
      {"  http://example.org/login  ", "http://example.org/login"},
      {"HTTPS://Example.org", "https://example.org"},
      {"example.org:8443/x", "https://example.org:8443/x"},
      {"https://", nullptr},
      {"javascript:alert(1)", nullptr},
      {"mailto:bob@example.org", nullptr},
      {"file:///etc/passwd", nullptr},
      {"ftp://example.org", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::optional<QUrl> url = deskWebsiteToOpen(QString::fromUtf8(c.stored));
    // The streamed text is evaluated only when the expectation fails, which is when url holds a
    // value, so the dereference does not meet an empty optional.
    if (c.opens == nullptr) {
      EXPECT_FALSE(url.has_value()) << url->toString().toStdString();
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->toString(), QString::fromUtf8(c.opens));
    }
  }
}

TEST(DeskPaneParts, TheOneTimeCodeChangesWithItsTimeStepHoweverLongTheWait) {
  // A timer that stalls for a whole period or longer still lands in a new step: the code is compared by step,
  // never by the seconds left.
  const std::int64_t period = 30;
  // 1,800,000,000 s divides evenly by 30, so a step begins there and this moment has 20 s of it
  // left. Adding 19,999 ms reaches the step's last millisecond, and adding 20,000 ms reaches the
  // first of the next step.
  const std::int64_t start = 1'800'000'010'000;  // 10 s into a step
  EXPECT_EQ(deskTotpStep(start, period), deskTotpStep(start + 19'999, period));
  EXPECT_NE(deskTotpStep(start, period), deskTotpStep(start + 20'000, period));
  // 20 s are left both at start and a full period later, so a comparison of the seconds left would
  // see no change here.
  EXPECT_NE(deskTotpStep(start, period), deskTotpStep(start + 30'000, period));  // exactly one period later
  EXPECT_NE(deskTotpStep(start, period), deskTotpStep(start + 60'000, period));
  // Step numbers are consecutive, so moments one period apart differ by exactly one.
  EXPECT_EQ(deskTotpStep(start + 30'000, period) - deskTotpStep(start, period), 1);
}

TEST(DeskPaneParts, TheHistoryIsNewestFirstEachPeriodFromTheChangeBeforeIt) {
  const std::int64_t created = 1'700'000'000'000;
  const std::int64_t day = 86'400'000;
  // The four entries cover the forms a stored change can take: a time as a number, no time, a time
  // as a string of digits, and an element that is no object. The raw literal is closed around each
  // time so that the computed milliseconds can be spliced in.
  const Json history = Json::parse(R"([
    {"password": "first", "changedAt": )" + std::to_string(created + 10 * day) + R"(},
    {"password": "undated"},
    {"password": "second", "changedAt": ")" + std::to_string(created + 40 * day) + R"("},
    "not an entry"
  ])");
  const QList<DeskHistoryPeriod> periods = deskHistoryPeriods(history, created);
  // The bare string is dropped, while the entry without a date is kept and goes last.
  ASSERT_EQ(periods.size(), 3);
  EXPECT_EQ(periods[0].password, QStringLiteral("second"));
  // In the stored array this entry stands at place 2, counted from zero, though it comes first in
  // the result.
  EXPECT_EQ(periods[0].index, 2);
  ASSERT_TRUE(periods[0].from && periods[0].until);
  // The period starts on day 10, when "first" was changed, and ends on day 40. The undated entry
  // stored between the two does not break the chain.
  EXPECT_EQ(periods[0].from->toMSecsSinceEpoch(), created + 10 * day);
  EXPECT_EQ(periods[0].until->toMSecsSinceEpoch(), created + 40 * day);
  EXPECT_EQ(periods[1].password, QStringLiteral("first"));
  ASSERT_TRUE(periods[1].from.has_value());
  // No change comes before the oldest dated one, so its period starts at the item's creation.
  EXPECT_EQ(periods[1].from->toMSecsSinceEpoch(), created);
  EXPECT_EQ(periods[2].password, QStringLiteral("undated"));
  EXPECT_FALSE(periods[2].from.has_value());
  EXPECT_FALSE(periods[2].until.has_value());
  // A history that is not an array gives no periods instead of an error.
  EXPECT_TRUE(deskHistoryPeriods(Json::object(), created).isEmpty());
  // A time of zero counts as no date and is written as a dash.
  EXPECT_EQ(deskDateText(0, false), QStringLiteral("—"));
}

// The dates and times the pane builds follow the language's punctuation: Arabic and Urdu join the date and the
// time with their own comma, "،", never the Latin one; English keeps its comma.
TEST(DeskPaneParts, DatesAndTimesTakeTheLanguagesComma) {
  // With no zone given, Qt reads the date as local time. It lies days away from the turn of the
  // year, so the text holds 2026 in whatever zone it is written.
  const std::int64_t at = QDateTime(QDate(2026, 12, 27), QTime(20, 14)).toMSecsSinceEpoch();
  const struct {
    const char* language;
    bool ownComma;
  } cases[] = {{"ar", true}, {"ur", true}, {"en", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    LocalizationScope::instance().setLocale(AppLocale{QString::fromLatin1(c.language), {}, {}});
    for (const bool withTime : {true, false}) {
      const QString text = deskDateText(at, withTime);
      EXPECT_TRUE(text.contains(QStringLiteral("2026"))) << text.toStdString();
      if (c.ownComma) {
        EXPECT_FALSE(text.contains(u',')) << text.toStdString();
        // A date alone may need no comma, so the language's own comma is demanded only where a
        // time is joined on. The Latin one is ruled out in both forms.
        if (withTime) {
          EXPECT_TRUE(text.contains(QChar(0x060C))) << text.toStdString();
        }
      } else if (withTime) {
        EXPECT_TRUE(text.contains(u',')) << text.toStdString();
      }
    }
  }
  // A formatter whose pattern joins with the Latin comma (as some versions of the locale data write Arabic's)
  // gives way to the language's own.
  EXPECT_EQ(inLanguagePunctuation(QString::fromUtf8("27 ديسمبر 2026, 20:14"), QStringLiteral("ar")),
            QString::fromUtf8("27 ديسمبر 2026، 20:14"));
  // For English, here with a region in its tag, the text comes back unchanged, both commas
  // included.
  EXPECT_EQ(inLanguagePunctuation(QStringLiteral("Dec 27, 2026, 20:14"), QStringLiteral("en_US")),
            QStringLiteral("Dec 27, 2026, 20:14"));
  // The scope is one shared instance, so English is put back for whatever test runs next in the
  // process, whichever language ends the table.
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

TEST(DeskPaneParts, SecretsAreShownAndCopiedExactlyAsStored) {
  const AppLocalizations& t = englishAppLocalizations();
  VaultItem item;
  item.id = QStringLiteral("a");
  item.categoryType = QStringLiteral("credential");
  // Every filled value has spaces around it, which shows where trimming happens and where it must
  // not. "notes" is empty while "note" is filled, to exercise the fallback between the two.
  const Json payload = Json::parse(R"({"username": "  bob  ", "password": "  pass word ", "url": " example.org ",
    "notes": "", "note": "the item's own note",
    "customFields": [{"label": "PIN", "value": " 12 34 ", "isObscured": true}]})");
  const QList<DeskField> values = deskDisplayedValues(item, payload, t, catalogueLookupOf(t));
  QStringList keys;
  for (const DeskField& f : values) keys.append(f.key);
  // The order is part of the contract: custom fields come between the address and the notes, and
  // the checks below index by it.
  EXPECT_EQ(keys, (QStringList{"username", "password", "url", "custom_0", "notes"}));
  // A user name is trimmed; a password is not, since its outer spaces are part of the secret.
  EXPECT_EQ(values[0].value, QStringLiteral("bob"));
  EXPECT_EQ(values[1].value, QStringLiteral("  pass word "));
  EXPECT_EQ(deskFieldCopyText(values[1], QStringLiteral("en")), QStringLiteral("  pass word "));
  EXPECT_EQ(deskFieldDisplayText(values[1], true, QStringLiteral("en")), QStringLiteral("  pass word "));
  // While concealed, the displayed text must differ from the stored one. The copy text above takes
  // no such flag.
  EXPECT_NE(deskFieldDisplayText(values[1], false, QStringLiteral("en")), QStringLiteral("  pass word "));
  EXPECT_EQ(deskFieldCopyText(values[3], QStringLiteral("en")), QStringLiteral(" 12 34 "));
  // The text comes from "note", but the field keeps the key "notes".
  EXPECT_EQ(values[4].value, QStringLiteral("the item's own note"));
}

TEST(DeskPaneParts, TheGeneratorPanelStaysInsideTheWindowHoweverNarrowThePane) {
  const QSize layer(1280, 800);
  // Room enough: right-aligned under its button.
  QRect r = deskGeneratorPanelRect(QRect(1100, 100, 32, 32), QRect(600, 60, 680, 740), layer);
  EXPECT_EQ(r.width(), 330);
  // QRect::right() is one less than the true edge, hence the + 1. The button's edge is 1100 + 32 =
  // 1132, and the panel ends on it.
  EXPECT_EQ(r.right() + 1, 1132);
  // The button ends at 100 + 32 = 132, and the panel starts 6 px below.
  EXPECT_EQ(r.top(), 138);
  // Low in the window it moves up to fit its height.
  r = deskGeneratorPanelRect(QRect(1100, 600, 32, 32), QRect(600, 60, 680, 740), layer);
  EXPECT_EQ(r.bottom() + 1, 800 - 16);
  // A pane narrower than the panel (the fault: it ran off the right edge).
  for (int paneWidth : {346, 300, 200, 0}) {
    SCOPED_TRACE(paneWidth);
    // The pane is flush with the window's right edge. 346 is the panel's 330 plus a margin of 8 on
    // both sides; the smaller widths leave too little room, and 0 is a pane with no width at all.
    r = deskGeneratorPanelRect(QRect(1240, 700, 32, 32), QRect(1280 - paneWidth, 60, paneWidth, 740), layer);
    ASSERT_TRUE(r.isValid());
    EXPECT_GE(r.left(), 8);
    EXPECT_LE(r.right() + 1, 1280 - 8);
    EXPECT_GE(r.top(), 16);
    EXPECT_LE(r.bottom() + 1, 800 - 16);
  }
  // A small window: the panel keeps its least height and stays on screen at the top.
  r = deskGeneratorPanelRect(QRect(10, 10, 32, 32), QRect(), QSize(360, 200));
  EXPECT_GE(r.left(), 8);
  // Top 16 plus height 220 makes 236, more than the window's 200, so both margins cannot hold. The
  // top one wins and the excess falls below the window.
  EXPECT_EQ(r.height(), 220);
  EXPECT_EQ(r.top(), 16);
  // A default QSize is invalid, and the answer to it is an invalid rectangle, which a caller can
  // test for.
  EXPECT_FALSE(deskGeneratorPanelRect(QRect(10, 10, 32, 32), QRect(), QSize()).isValid());
}

TEST(DeskPaneParts, APillStretchedToABandKeepsItsTextBesideItsIcon) {
  // The pane's warning band is a pill laid out across the pane; its text once started half way along it.
  QWidget host;
  // The layout belongs to host and addWidget makes the band a child of host, so both are freed
  // with it.
  auto* column = new QVBoxLayout(&host);
  auto* band = new DeskPill(QStringLiteral("This password is weak."), DeskPillKind::warn, QStringLiteral("warning"));
  band->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(band);
  host.resize(700, 80);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  auto* text = band->findChild<QLabel*>(QStringLiteral("desk_pill_label"));
  ASSERT_NE(text, nullptr);
  // This proves the band really was stretched. In a band of its natural width the label would
  // start near the icon in any case, and the next check would show nothing.
  EXPECT_GT(band->width(), 600);
  EXPECT_LT(text->x(), 40);
}

TEST(DeskPaneParts, OnlyTheBoundEditorAnswersAndAnOldOneCannotUnbindANewerOne) {
  DeskPaneController controller;
  // With no editor bound, save and cancel return an empty optional, not a task that does nothing,
  // so a caller can tell the two apart.
  EXPECT_FALSE(controller.save().has_value());
  EXPECT_FALSE(controller.cancel().has_value());
  int saves = 0, cancels = 0;
  // These serve only as two distinct addresses, the keys by which the controller tells one editor
  // from another.
  const int first = 0, second = 0;
  // Cancel is passed before save. The first editor counts in ones and the second in tens, so a
  // total shows which callbacks ran.
  controller.bindEditor(&first, [&]() -> QCoro::Task<> { ++cancels; co_return; }, [&]() -> QCoro::Task<> { ++saves; co_return; });
  controller.bindEditor(&second, [&]() -> QCoro::Task<> { cancels += 10; co_return; },
                        [&]() -> QCoro::Task<> { saves += 10; co_return; });
  controller.unbindEditor(&first);  // the old editor, gone late
  EXPECT_EQ(controller.boundEditor(), &second);
  std::optional<QCoro::Task<>> save = controller.save();
  ASSERT_TRUE(save.has_value());
  // A lambda coroutine reaches its captures through its closure, which must outlive the task. Here
  // the task finishes while the editor is still bound.
  await(std::move(*save));
  // 10 means the second editor saved once; 1 would be the first editor, 11 both.
  EXPECT_EQ(saves, 10);
  controller.unbindEditor(&second);
  EXPECT_FALSE(controller.save().has_value());
  // Binding over an editor and unbinding one run no cancel callback.
  EXPECT_EQ(cancels, 0);

  auto edits = 0;
  auto older = std::make_shared<std::function<void()>>([&] { edits += 1; });
  auto newer = std::make_shared<std::function<void()>>([&] { edits += 100; });
  controller.installEdit(older);
  controller.installEdit(newer);
  // An edit action is known by its shared pointer, so clearing with the older one leaves the newer
  // installed, and edit() adds 100.
  controller.clearEdit(older);
  controller.edit();
  EXPECT_EQ(edits, 100);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

TEST(DeskPaneParts, TheSyncLineSaysWhetherTheItemsLastChangeHasReachedTheStore) {
  const AppLocalizations& t = englishAppLocalizations();
  const std::int64_t updated = 1'700'000'000'000;
  // The first two rows have a sync time later than the change, so "Sync is off" can come only from
  // the missing provider or the switch, which take precedence over the times.
  struct Case {
    const char* name;
    std::optional<CloudProvider> provider;
    bool autoSync;
    std::optional<std::int64_t> lastSync;
    QString expected;
  } cases[] = {
      {"no store", std::nullopt, true, updated + 1, QStringLiteral("Sync is off")},
      {"automatic sync off", CloudProvider::oneDrive, false, updated + 1, QStringLiteral("Sync is off")},
      {"never synced", CloudProvider::googleDrive, true, std::nullopt, QStringLiteral("Google Drive · waiting to sync")},
      {"synced before the change", CloudProvider::oneDrive, true, updated - 1, QStringLiteral("OneDrive · waiting to sync")},
      {"synced at the change itself", CloudProvider::iCloud, true, updated, QStringLiteral("iCloud · up to date")},
      {"synced after it", CloudProvider::oneDrive, true, updated + 60'000, QStringLiteral("OneDrive · up to date")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeskSyncState state;
    state.provider = c.provider;
    state.autoSync = c.autoSync;
    state.status = CloudSyncStatus{c.lastSync, std::nullopt};
    // A sync at the very millisecond of the change counts as having reached the store; one a
    // millisecond earlier does not.
    EXPECT_EQ(state.itemLine(t, updated), c.expected);
  }
}

TEST(DeskPaneParts, ReorderingCustomFieldsMovesOnlyTheSectionsFieldsAndKeepsUrlFieldsInPlace) {
  struct Case {
    const char* name;
    // Both indexes count the section's fields alone: first 0, second 1, third 2, with "site"
    // skipped. The target is the place after removal: moving 0 to 1 leaves second, third, then
    // gives second, first, third, and "site" stays in slot 1 of the whole list.
    int from;
    int to;
    QStringList expected;
  } cases[] = {
      // The second field dragged to the end of the section: the URL field keeps its place.
      {"second to the end", 1, 2, {"first", "site", "third", "second"}},
      {"third to the top", 2, 0, {"third", "site", "first", "second"}},
      {"first one down", 0, 1, {"second", "site", "first", "third"}},
      {"dropped where it started", 1, 1, {"first", "site", "second", "third"}},
      {"past the end lands last", 0, 9, {"second", "site", "third", "first"}},
      {"an index outside the section changes nothing", 5, 0, {"first", "site", "second", "third"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<AddItemCustomField>> fields;
    fields.push_back(std::make_unique<AddItemCustomField>(QStringLiteral("first")));
    fields.push_back(std::make_unique<AddItemCustomField>(QStringLiteral("site"), QString(), false, FieldFormat::url));
    fields.push_back(std::make_unique<AddItemCustomField>(QStringLiteral("second")));
    fields.push_back(std::make_unique<AddItemCustomField>(QStringLiteral("third")));
    // The address is taken before the move. Reordering the unique_ptrs leaves each object where it
    // is in memory, so the same address must turn up again afterwards.
    const AddItemCustomField* second = fields[2].get();
    deskReorderCustomFields(fields, c.from, c.to);
    QStringList names;
    for (const auto& f : fields) names << f->labelController->text();
    EXPECT_EQ(names, c.expected);
    // The records themselves move, so a moved row keeps its state.
    bool kept = false;
    for (const auto& f : fields) kept = kept || f.get() == second;
    EXPECT_TRUE(kept);
    // Each record is disposed while the vector still owns it, before the vector's end frees it.
    for (auto& f : fields) f->dispose();
  }
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// A row with one action beside an empty strip, in a shown window, so the pointer can enter and leave it.
struct HoverWindow {
  QWidget window;
  DeskRow* row;
  DeskRow* bare;
  QWidget* outside;
  // The row widgets are created without a parent; addWidget hands them to the window, which frees
  // them.
  HoverWindow() {
    auto* column = new QVBoxLayout(&window);
    row = new DeskRow(new QLabel(QStringLiteral("User")), new QLabel(QStringLiteral("ann")),
                      {new QLabel(QStringLiteral("copy"))});
    bare = new DeskRow(new QLabel(QStringLiteral("Note")), new QLabel(QStringLiteral("text")), {});
    outside = new QWidget;
    outside->setFixedHeight(60);
    column->addWidget(row);
    column->addWidget(bare);
    column->addWidget(outside);
    window.resize(400, 240);
    window.show();
    // An ASSERT macro returns a value expression from its function, which a constructor does not
    // allow, so EXPECT is used.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The pointer is parked on the strip first, so that a later enter() is a real crossing into
    // the row.
    QTest::mouseMove(outside, outside->rect().center());
  }
  void enter() { QTest::mouseMove(row, row->rect().center()); }
  void leave() { QTest::mouseMove(outside, outside->rect().center()); }
};

TEST(DeskRowTest, TheActionsFadeToFullOpacityOverTheMotionTimeWhileThePointerIsOverTheRow) {
  // Motion is switched on for this scope, so the fade runs whatever the machine's own setting is.
  ui::ScopedReduceMotion motion(false);
  HoverWindow w;
  EXPECT_FALSE(w.bare->hasActionArea());
  // A row without actions has nothing to fade and reports full opacity, not the resting 0.7.
  EXPECT_DOUBLE_EQ(w.bare->actionOpacity(), 1.0);
  ASSERT_TRUE(w.row->hasActionArea());
  EXPECT_FALSE(w.row->hovered());
  EXPECT_DOUBLE_EQ(w.row->actionOpacity(), 0.7);

  QElapsedTimer clock;
  w.enter();
  clock.start();
  ASSERT_TRUE(w.row->hovered());
  // On its way, not there at once: the fade takes the shell's 120 ms.
  QTest::qWait(40);
  // The wait of 40 ms can run long on a busy machine, and the fade may then be over, so the
  // halfway values are checked only while it must still be running.
  if (clock.elapsed() < 100) {
    EXPECT_GT(w.row->actionOpacity(), 0.7);
    EXPECT_LT(w.row->actionOpacity(), 1.0);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.row->actionOpacity() == 1.0; }, 1000));
  // The clock starts after the pointer has entered, so it may read a little under 120 ms; 100
  // leaves room for that and still rules out an instant change.
  EXPECT_GE(clock.elapsed(), 100);

  w.leave();
  EXPECT_FALSE(w.row->hovered());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.row->actionOpacity() == 0.7; }, 1000));
}

TEST(DeskRowTest, APointerThatLeavesMidFadeTurnsItAroundWithoutAJump) {
  ui::ScopedReduceMotion motion(false);
  HoverWindow w;
  w.enter();
  QTest::qWait(50);
  // The case needs a fade still under way; at full opacity, leaving would be an ordinary fade out.
  ASSERT_LT(w.row->actionOpacity(), 1.0) << "the fade was already over";
  w.leave();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.row->hovered(); }, 1000));
  // From where it stood, only downwards, ending at 70 %.
  double last = w.row->actionOpacity();
  bool monotonic = true;
  QElapsedTimer clock;
  clock.start();
  // The opacity is sampled about every 5 ms for 400 ms, over three times the fade's length, so
  // both a late jump and the resting value are seen.
  while (clock.elapsed() < 400) {
    QTest::qWait(5);
    const double now = w.row->actionOpacity();
    // The small tolerance absorbs floating-point rounding; a real rise is far larger.
    monotonic = monotonic && now <= last + 1e-9;
    last = now;
  }
  EXPECT_TRUE(monotonic) << "the fade went up again after the pointer left";
  EXPECT_DOUBLE_EQ(w.row->actionOpacity(), 0.7);
}

TEST(DeskRowTest, WithReducedMotionTheOpacityChangesAtOnce) {
  ui::ScopedReduceMotion motion(true);
  HoverWindow w;
  w.enter();
  // There is no wait between the move and the check: the opacity must already have changed when
  // the pointer event has been handled.
  EXPECT_DOUBLE_EQ(w.row->actionOpacity(), 1.0);
  w.leave();
  EXPECT_DOUBLE_EQ(w.row->actionOpacity(), 0.7);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

TEST(DeskItemListModelTest, ANewSelectionOfTheSameRowsRedrawsThemWithoutResettingTheList) {
  FakeDesktopHost host;
  for (int n = 0; n < 5; ++n) {
    VaultItem item;
    item.id = QStringLiteral("id-%1").arg(n);
    item.title = QStringLiteral("Item %1").arg(n);
    host.list.append(item);
  }
  DeskItemListModel model(host);
  DeskItemListInput in;
  in.source = host.list;
  // Rows are indexes into source, so row 0 shows id-4, row 1 id-2 and row 2 id-0.
  in.rows = {4, 2, 0};
  in.selectedId = QStringLiteral("id-4");
  model.setInput(in);
  ASSERT_EQ(model.rowOf(QStringLiteral("id-0")), 2);
  // Counting starts after the first input, whose own reset is therefore left out.
  int resets = 0, redraws = 0;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++redraws; });

  in.selectedId = QStringLiteral("id-2");
  model.setInput(in);
  EXPECT_EQ(resets, 0);
  // One signal covers both the row that loses the selection and the row that gains it.
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(model.data(model.index(1), DeskItemListModel::selectedRole).toBool());
  EXPECT_FALSE(model.data(model.index(0), DeskItemListModel::selectedRole).toBool());
  EXPECT_EQ(model.rowOf(QStringLiteral("id-0")), 2);

  // Other rows, or another list, are a new list.
  in.rows = {0, 2, 4};
  model.setInput(in);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(model.rowOf(QStringLiteral("id-0")), 0);
  QList<VaultItem> other = host.list;
  // A copied QList shares its storage until detached. Now other holds the same items in storage of
  // its own, and that alone must count as another list.
  other.detach();
  in.source = other;
  model.setInput(in);
  EXPECT_EQ(resets, 2);
  in.pendingNew = true;
  model.setInput(in);
  EXPECT_EQ(resets, 3);
  // The pending new item takes row 0 and pushes the others down by one.
  EXPECT_EQ(model.rowOf(QStringLiteral("id-0")), 1);
}

}  // namespace
}  // namespace kv::test
