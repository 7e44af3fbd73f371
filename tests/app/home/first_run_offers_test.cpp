/*
 * Runs the offers a vault list makes on first use: a help sheet, then a suggestion to import, each
 * opened as a modal route. schedule() starts a run and close() ends the sheet on top; both wait
 * for the next sheet or the end of the run and return what is open, so a test reads as a chain of
 * sheets. What was shown or dismissed is stored in preferences and outlives the offers object, so
 * a new VaultFirstRunOffers over the same store plays a later run. The fixture's quiet, items and
 * wizard are read by the running code, so changing them between steps changes its next decision.
 */
#include "app/features/vault/vault_first_run_offers.h"

#include <QPushButton>
#include <QTest>

#include "app/features/help/help_widgets.h"
#include "app/features/vault/import_suggestion_sheet.h"
#include "platform/crypto/secure_bytes.h"
#include "tests/app/home/home_fixture.h"

namespace kv {
namespace {

using test::until;

class RecordingWizard final : public ImportWizardLauncher {
 public:
  QCoro::Task<> open(QWidget*, std::optional<QString> sourceId) override {
    opened.push_back(sourceId);
    co_return;
  }
  bool available() const override { return present; }
  std::vector<std::optional<QString>> opened;
  bool present = true;
};

class FirstRunOffersTest : public test::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    scope.override<ImportWizardLauncher>(importWizardLauncherProvider, wizard);
    list = new QWidget(navigator);
    list->setObjectName(QStringLiteral("fake_vault_list"));
    navigator->push(list);
    showWindow();
    unlock();
    // The two callbacks read the members when they are called, so a test can change quiet or items
    // after the offers exist.
    offers = std::make_unique<VaultFirstRunOffers>(
        list, VaultFirstRunOffers::ListState{[this] { return quiet; }, [this] { return items; }});
  }
  void TearDown() override {
    // Must go before the base class takes down the navigator and the list that the offers point
    // to.
    offers.reset();
    HomeFixture::TearDown();
  }

  void unlock() {
    SecureBytes key(32);
    for (int i = 0; i < 32; ++i) key.data()[i] = static_cast<unsigned char>(i + 1);
    CryptoService::_setDek(key);
  }

  PreferencesStore& prefs() { return scope.read(preferencesStoreProvider); }
  // A key that was never written reads as false, the same as a stored false.
  bool flag(const char* key) { return prefs().getBool(QString::fromLatin1(key)).value_or(false); }

  // Starts a run and gives the sheet it opened (its content's object name), or empty when none opened.
  QString schedule() {
    bool finished = false;
    // Connected before the run starts, so a run that ends at once is not missed and the wait below
    // does not hang until its limit.
    auto connection = QObject::connect(offers.get(), &VaultFirstRunOffers::runFinished, [&] { finished = true; });
    offers->_scheduleIntroHelp();
    until([&] { return finished || !routes().isEmpty(); });
    QObject::disconnect(connection);
    return openSheet();
  }
  QString openSheet() {
    if (routes().isEmpty()) return {};
    QWidget* content = routes().back()->content();
    // The help sheet is known by its type; other sheets go by their object name.
    if (qobject_cast<HelpSheet*>(content) != nullptr) return QStringLiteral("help_sheet");
    return content ? content->objectName() : QStringLiteral("<unknown>");
  }
  // Closes the open sheet by its button (or from outside) and gives the next sheet, or empty once the run ended.
  QString close(const char* button = nullptr) {
    // Remembered so that the wait can tell the sheet being closed from the one that follows.
    // Afterwards it is only compared, not used, as the route may be gone by then.
    ui::ModalRoute* route = routes().back();
    bool finished = false;
    auto connection = QObject::connect(offers.get(), &VaultFirstRunOffers::runFinished, [&] { finished = true; });
    if (button != nullptr) {
      QTest::mouseClick(route->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    } else {
      route->close();
    }
    until([&] { return finished || (!routes().isEmpty() && routes().back() != route); });
    QObject::disconnect(connection);
    test::drain();
    return openSheet();
  }

  std::shared_ptr<RecordingWizard> wizard = std::make_shared<RecordingWizard>();
  QWidget* list = nullptr;
  std::unique_ptr<VaultFirstRunOffers> offers;
  bool quiet = true;
  int items = 2;
};

constexpr const char* kIntro = VaultFirstRunOffers::kIntroShownKey;
constexpr const char* kPending = VaultFirstRunOffers::kImportPendingKey;
constexpr const char* kDismissed = VaultFirstRunOffers::kImportDismissedKey;

TEST_F(FirstRunOffersTest, FirstRunShowsHelpThenTheSuggestionThatOpensTheWizard) {
  const QString help = schedule();
  ASSERT_EQ(help, QStringLiteral("help_sheet"));
  EXPECT_EQ(qobject_cast<HelpSheet*>(routes().back()->content())->topic(), HelpTopic::vault);
  EXPECT_TRUE(offers->introShown());
  EXPECT_TRUE(offers->introScheduled());
  // Closing the help marks it shown and the suggestion due, and the suggestion follows at once.
  EXPECT_EQ(close(), QStringLiteral("import_suggestion_sheet"));
  EXPECT_TRUE(flag(kIntro));
  EXPECT_TRUE(flag(kPending));
  EXPECT_FALSE(flag(kDismissed));
  EXPECT_TRUE(offers->importOfferDone());
  EXPECT_EQ(close("import_suggestion_primary"), QString());
  EXPECT_TRUE(flag(kDismissed));
  ASSERT_EQ(wizard->opened.size(), 1u);
  EXPECT_EQ(wizard->opened[0], std::nullopt);  // the browser kind preselects no source
  EXPECT_FALSE(offers->introScheduled());

  // Both done: nothing is scheduled again, and a new screen on a later run shows nothing either.
  offers->_scheduleIntroHelp();
  EXPECT_FALSE(offers->introScheduled());
  // A new object has no memory of the first run, so what it knows about both offers must come from
  // the stored flags.
  offers = std::make_unique<VaultFirstRunOffers>(
      list, VaultFirstRunOffers::ListState{[this] { return quiet; }, [this] { return items; }});
  EXPECT_EQ(schedule(), QString());
  EXPECT_TRUE(offers->introShown());
  EXPECT_TRUE(offers->importOfferDone());
}

// Until the import flow registers its wizard, Import would open nothing: no offer, and none recorded as seen.
TEST_F(FirstRunOffersTest, WithoutAWizardTheSuggestionIsNotMadeAndStaysPending) {
  wizard->present = false;
  ASSERT_EQ(schedule(), QStringLiteral("help_sheet"));
  // The run ends after the help with the suggestion still pending and not dismissed, which lets
  // the later run below make it.
  EXPECT_EQ(close(), QString());
  EXPECT_TRUE(flag(kPending));
  EXPECT_FALSE(flag(kDismissed));
  EXPECT_TRUE(wizard->opened.empty());
  // Once a wizard exists, a later run makes the offer.
  wizard->present = true;
  offers = std::make_unique<VaultFirstRunOffers>(
      list, VaultFirstRunOffers::ListState{[this] { return quiet; }, [this] { return items; }});
  EXPECT_EQ(schedule(), QStringLiteral("import_suggestion_sheet"));
}

TEST_F(FirstRunOffersTest, NothingShowsOrIsMarkedUntilTheListIsQuietAndUncovered) {
  quiet = false;  // searching
  EXPECT_EQ(schedule(), QString());
  // A blocked run must leave introShown() false. Marking it here would lose the help for good, and
  // the last schedule() of this test would open nothing.
  EXPECT_FALSE(offers->introShown());
  EXPECT_FALSE(offers->introScheduled());
  EXPECT_FALSE(flag(kIntro));

  quiet = true;
  auto* above = new QWidget;
  navigator->push(above);
  EXPECT_EQ(schedule(), QString());
  EXPECT_FALSE(offers->introShown());
  navigator->pop();
  test::drain();

  list->hide();  // a hidden tab
  EXPECT_EQ(schedule(), QString());
  EXPECT_FALSE(offers->introShown());
  list->show();

  EXPECT_EQ(schedule(), QStringLiteral("help_sheet"));
  EXPECT_TRUE(offers->introShown());
}

TEST_F(FirstRunOffersTest, SuggestionRules) {
  // With four items the suggestion still shows; with five it is dropped and stored as dismissed
  // without being seen. A lock in between stores no dismissal and leaves the offer open. In every
  // case the help was closed first, so the pending flag is set.
  struct Case {
    const char* name;
    int items;
    bool lockAfterHelp;
    const char* button;  // null: dismissed
    bool suggestionShows;
    bool dismissedStored;
    bool offerDone;
    size_t wizardOpens;
  } cases[] = {
      {"five items drop it for good", 5, false, nullptr, false, true, true, 0},
      {"locked vault: nothing marked", 2, true, nullptr, false, false, false, 0},
      {"dismissed: stored, no wizard", 2, false, nullptr, true, true, true, 0},
      {"not now: stored, no wizard", 4, false, "import_suggestion_secondary", true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prefs().clear();
    wizard->opened.clear();
    unlock();
    items = c.items;
    offers = std::make_unique<VaultFirstRunOffers>(
        list, VaultFirstRunOffers::ListState{[this] { return quiet; }, [this] { return items; }});
    ASSERT_EQ(schedule(), QStringLiteral("help_sheet"));
    // Locks while the help is still open, so the vault's state must be checked again after the
    // help closes and not only at the start of the run.
    if (c.lockAfterHelp) CryptoService::_destroyDek();
    const QString next = close();
    EXPECT_EQ(next == u"import_suggestion_sheet", c.suggestionShows);
    if (c.suggestionShows) {
      EXPECT_EQ(close(c.button), QString());
    }
    EXPECT_EQ(flag(kDismissed), c.dismissedStored);
    EXPECT_EQ(offers->importOfferDone(), c.offerDone);
    EXPECT_EQ(wizard->opened.size(), c.wizardOpens);
    EXPECT_TRUE(flag(kPending));
  }

  // The vault that locked: after the unlock the next load offers the suggestion.
  prefs().clear();
  // The same flags the locked case left behind: help shown, suggestion pending, nothing dismissed.
  // The run therefore skips the help and goes straight to the suggestion.
  prefs().setBool(QString::fromLatin1(kIntro), true);
  prefs().setBool(QString::fromLatin1(kPending), true);
  items = 1;
  unlock();
  offers = std::make_unique<VaultFirstRunOffers>(
      list, VaultFirstRunOffers::ListState{[this] { return quiet; }, [this] { return items; }});
  EXPECT_EQ(schedule(), QStringLiteral("import_suggestion_sheet"));
  EXPECT_EQ(close("import_suggestion_primary"), QString());
  EXPECT_EQ(wizard->opened.size(), 1u);
}

TEST_F(FirstRunOffersTest, ListGoneClosesTheSheetItOpened) {
  ASSERT_EQ(schedule(), QStringLiteral("help_sheet"));
  offers.reset();  // the list went away, as on a lock
  EXPECT_TRUE(until([&] { return routes().isEmpty(); }));
}

TEST_F(FirstRunOffersTest, UnreadableStoreEndsBothOffers) {
  // The provider throws when it is first read. Both offers then count as done for this object, so
  // it does not try again on each load, and no sheet opens.
  scope.override<PreferencesStore>(preferencesStoreProvider, [](ProviderScope&) -> std::shared_ptr<PreferencesStore> {
    throw std::runtime_error("store unavailable");
  });
  // The fixture's binding was never read, so this one takes its place.
  EXPECT_EQ(schedule(), QString());
  EXPECT_TRUE(offers->introShown());
  EXPECT_TRUE(offers->importOfferDone());
  EXPECT_FALSE(offers->introScheduled());
}

}  // namespace
}  // namespace kv
