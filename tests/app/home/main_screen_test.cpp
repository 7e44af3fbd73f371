/*
 * Drives the home screen from outside: turning an otpauth link into a prefilled new item, building
 * and switching tabs, and opening the editor for links, drafts and generated passwords.
 * MainScreenTest replaces the vault page, the settings page, the editor and the draft source with
 * fakes that record into its fields; the tests then read those fields, the vault refresh counter
 * and the widgets. Clicks and signals finish their work in the event loop, so a test waits with
 * until for what must happen and drains before it asserts that nothing more did.
 */
#include "app/features/home/main_screen.h"

#include <QAbstractButton>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include "app/ui/theme/material_icons.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/state/vault_filter_state.h"
#include "app/l10n/app_localizations.h"
#include "app/models/totp.h"
#include "tests/app/home/home_fixture.h"

namespace kv {
namespace {

using test::until;

// Templates "googlemail" and "github" are loaded; nothing else.
void loadTemplates() {
  // The loaded templates sit in a cache shared beyond one repository: otpLinkNewItem is given no
  // repository and still finds them after this local one is gone. Clearing first keeps templates
  // loaded by an earlier test from mixing in.
  TemplateRepository::clearCachesForTest();
  // The loader ignores the path it is asked for and gives this same JSON for whatever the
  // repository requests.
  TemplateRepository repository([](const QString&) -> std::optional<QByteArray> {
    return QByteArray(R"({"templates":[
      {"id":"googlemail","categoryId":"email","name":"Google Mail","icon":"g.svg","color":"#EA4335","urls":[],"fields":[]},
      {"id":"github","categoryId":"dev","name":"GitHub","icon":"gh.svg","color":"#181717","urls":[],"fields":[]}]})");
  });
  repository.ensureLoaded();
}

// The seed is the bare secret when the link keeps to 30 seconds, 6 digits and SHA1, written out or
// left away. With another value the whole trimmed link is stored, since the secret alone would
// lose that setting: digits=8 keeps the link, while period=30&digits=6&algorithm=SHA1 gives just
// the secret. A known issuer gives the category "template_" plus the template id, so "Google Mail"
// becomes template_googlemail; otherwise the item is a credential.
TEST(OtpLinkNewItem, IssuerTemplateTitleAndSeed) {
  loadTemplates();
  const QString secret = QStringLiteral("JBFHX9CSUMMI2IFV");
  struct Case {
    const char* name;
    QString link;
    QString category, title, username, seed;
  } cases[] = {
      {"issuer with capitals and a space names its template",
       QStringLiteral("otpauth://totp/Google%20Mail:ann@example.com?secret=%1&issuer=Google%20Mail").arg(secret),
       QStringLiteral("template_googlemail"), QStringLiteral("Google Mail"), QStringLiteral("ann@example.com"),
       secret},
      {"unknown issuer stays a login", QStringLiteral("otpauth://totp/Acme:bob?secret=%1&issuer=Acme").arg(secret),
       QStringLiteral("credential"), QStringLiteral("Acme"), QStringLiteral("bob"), secret},
      {"no issuer: the account is the title", QStringLiteral("otpauth://totp/carol?secret=%1").arg(secret),
       QStringLiteral("credential"), QStringLiteral("carol"), QStringLiteral("carol"), secret},
      {"eight digits keep the whole trimmed link",
       QStringLiteral("  otpauth://totp/GitHub:dan?secret=%1&issuer=GitHub&digits=8 \n").arg(secret),
       QStringLiteral("template_github"), QStringLiteral("GitHub"), QStringLiteral("dan"),
       QStringLiteral("otpauth://totp/GitHub:dan?secret=%1&issuer=GitHub&digits=8").arg(secret)},
      {"a period of 60 keeps the link", QStringLiteral("otpauth://totp/eve?secret=%1&period=60").arg(secret),
       QStringLiteral("credential"), QStringLiteral("eve"), QStringLiteral("eve"),
       QStringLiteral("otpauth://totp/eve?secret=%1&period=60").arg(secret)},
      {"SHA256 keeps the link", QStringLiteral("otpauth://totp/fay?secret=%1&algorithm=SHA256").arg(secret),
       QStringLiteral("credential"), QStringLiteral("fay"), QStringLiteral("fay"),
       QStringLiteral("otpauth://totp/fay?secret=%1&algorithm=SHA256").arg(secret)},
      {"explicit default parameters store the secret",
       QStringLiteral("otpauth://totp/gus?secret=%1&period=30&digits=6&algorithm=SHA1").arg(secret),
       QStringLiteral("credential"), QStringLiteral("gus"), QStringLiteral("gus"), secret},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<OtpLinkNewItem> item = otpLinkNewItem(c.link);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->categoryType, c.category);
    // A template comes with the item exactly when the category is not the plain credential, so the
    // two fields must not drift apart.
    EXPECT_EQ(item->template_.has_value(), c.category != u"credential");
    EXPECT_EQ(item->title, c.title);
    EXPECT_EQ(item->username, c.username);
    EXPECT_EQ(item->totpSeed, c.seed);
  }
  // Outer and inner whitespace, the tab included, is dropped and capitals are lowered, which turns
  // "  Google \tMail " into the id "googlemail".
  EXPECT_EQ(otpIssuerTemplateId(QStringLiteral("  Google \tMail ")), QStringLiteral("googlemail"));
  // Refused as a whole, with no half-filled item: a counter-based link, a link of another scheme,
  // and a totp link without a secret.
  for (const QString& bad : {QStringLiteral("otpauth://hotp/x?secret=JBSWY3DP&counter=1"),
                             QStringLiteral("https://example.com"), QStringLiteral("otpauth://totp/x")}) {
    EXPECT_FALSE(otpLinkNewItem(bad).has_value()) << bad.toStdString();
  }
  // Empties the shared cache again, so later tests in this process do not find these two
  // templates.
  TemplateRepository::clearCachesForTest();
}

// The fields below are both the script for the fakes and their record. They are set before make,
// because the screen asks for its start link and its draft as it starts.
class MainScreenTest : public test::HomeFixture {
 protected:
  // Starts from the scope, so the clipboard and the deep links are the fixture's own, and then
  // replaces the four members that would need real pages, a real editor or a stored draft.
  MainScreenDeps deps() {
    MainScreenDeps d = MainScreenDeps::fromScope(scope);
    d.buildVaultPage = [](QWidget* parent) {
      auto* page = new QWidget(parent);
      page->setObjectName(QStringLiteral("fake_vault_page"));
      return page;
    };
    d.buildSettingsPage = [this](QWidget* parent) {
      ++settingsBuilt;
      auto* page = new QWidget(parent);
      page->setObjectName(QStringLiteral("fake_settings_page"));
      return page;
    };
    // Finishes at once, as if the user had closed the editor, and answers with editorSaves. The
    // arguments are moved into opened, where the tests check the prefill.
    d.openEditor = [this](QWidget*, AddItemScreenArgs args) -> QCoro::Task<bool> {
      opened.push_back(std::move(args));
      co_return editorSaves;
    };
    // Hands the draft out once: the exchange leaves nullopt behind, so a second ask gets nothing
    // but is still counted.
    d.consumePendingDraft = [this]() -> QCoro::Task<std::optional<AddItemDraft>> {
      ++draftAsked;
      co_return std::exchange(pendingDraft, std::nullopt);
    };
    return d;
  }

  // Shows the window and drains, so work that the screen starts by itself has had its turn when
  // this returns. The navigator is the screen's parent; a test that needs the screen gone earlier
  // deletes it.
  MainScreen* make() {
    auto* screen = new MainScreen(deps(), navigator);
    navigator->push(screen);
    showWindow();
    return screen;
  }

  // A counter in the scope that outlives a screen. It starts at 0 for a test, and tests with
  // several steps compare it with an earlier reading.
  int refreshCount() { return scope.read(vaultRefreshProvider).state(); }

  std::vector<AddItemScreenArgs> opened;
  bool editorSaves = false;
  std::optional<AddItemDraft> pendingDraft;
  // Counts asks even when there is no draft, which tells "asked and got nothing" from "did not
  // ask".
  int draftAsked = 0;
  int settingsBuilt = 0;
};

// A page is created on the first visit to its tab and afterwards hidden rather than destroyed. The
// generator's unchanged pointer and password and settingsBuilt staying at 1 show this.
TEST_F(MainScreenTest, TabsAreBuiltWhenFirstVisitedAndKeepTheirState) {
  MainScreen* screen = make();
  EXPECT_EQ(screen->currentTab(), MainScreen::vaultTab);
  EXPECT_EQ(screen->visitedTabs(), QSet<int>{MainScreen::vaultTab});
  EXPECT_EQ(screen->generator(), nullptr);
  EXPECT_EQ(screen->tabPage(MainScreen::settingsTab), nullptr);
  EXPECT_TRUE(screen->tabButton(MainScreen::vaultTab)->isChecked());

  QTest::mouseClick(screen->tabButton(MainScreen::generatorTab), Qt::LeftButton);
  ASSERT_NE(screen->generator(), nullptr);
  EXPECT_EQ(screen->currentTab(), MainScreen::generatorTab);
  EXPECT_TRUE(screen->tabButton(MainScreen::generatorTab)->isChecked());
  EXPECT_FALSE(screen->tabButton(MainScreen::vaultTab)->isChecked());
  EXPECT_TRUE(screen->generator()->isVisible());
  // The panel holds screen privacy while it is on show, because a password is readable there, and
  // must take it again on a return to the tab.
  EXPECT_TRUE(screen->generator()->holdsScreenPrivacy());
  // Read before leaving the tab; a panel that was rebuilt or generated afresh would no longer
  // match it.
  const QString password = screen->generator()->password();
  PasswordGeneratorSheet* generator = screen->generator();

  QTest::mouseClick(screen->tabButton(MainScreen::settingsTab), Qt::LeftButton);
  EXPECT_EQ(settingsBuilt, 1);
  EXPECT_EQ(screen->tabPage(MainScreen::settingsTab)->objectName(), QStringLiteral("fake_settings_page"));
  EXPECT_FALSE(generator->holdsScreenPrivacy());  // released while its tab is away
  EXPECT_FALSE(generator->isVisible());

  QTest::mouseClick(screen->tabButton(MainScreen::generatorTab), Qt::LeftButton);
  EXPECT_EQ(screen->generator(), generator);  // the same panel, with its password
  EXPECT_EQ(screen->generator()->password(), password);
  EXPECT_TRUE(generator->holdsScreenPrivacy());
  QTest::mouseClick(screen->tabButton(MainScreen::settingsTab), Qt::LeftButton);
  EXPECT_EQ(settingsBuilt, 1);
  EXPECT_EQ(screen->visitedTabs(), (QSet<int>{0, 1, 2}));

  // The current tab again: nothing changes.
  screen->selectTab(MainScreen::settingsTab);
  EXPECT_EQ(screen->currentTab(), MainScreen::settingsTab);
  EXPECT_TRUE(screen->tabPage(MainScreen::settingsTab)->isVisible());
  EXPECT_FALSE(screen->tabPage(MainScreen::vaultTab)->isVisible());
}

// Ink of an icon drawn at 24 pixels (at its twice-density pixmap): the pixels with some cover.
QImage iconInk(const QString& name) {
  // The ratio 2.0 asks for up to 48 by 48 real pixels for the 24 logical ones, which gives the ink
  // counts more to compare.
  return MaterialIcons::icon(name, 24, Qt::black).pixmap(QSize(24, 24), 2.0).toImage().convertToFormat(
      QImage::Format_ARGB32);
}

TEST_F(MainScreenTest, TheCurrentTabShowsTheFilledIconAndTheOthersTheOutlinedOne) {
  MainScreen* screen = make();
  const struct {
    int tab;
    QString filled, outlined;
  } tabs[] = {{MainScreen::vaultTab, QStringLiteral("lock"), QStringLiteral("lock_outline")},
              {MainScreen::generatorTab, QStringLiteral("auto_fix_high"), QStringLiteral("auto_fix_high_outlined")},
              {MainScreen::settingsTab, QStringLiteral("settings"), QStringLiteral("settings_outlined")}};
  // The vault tab is current at the start and comes last here, so each click in the loop really
  // changes the tab, and the click after the loop lands on the current one.
  for (const int current : {MainScreen::generatorTab, MainScreen::settingsTab, MainScreen::vaultTab}) {
    QTest::mouseClick(screen->tabButton(current), Qt::LeftButton);
    for (const auto& t : tabs) {
      SCOPED_TRACE(QStringLiteral("current %1, item %2").arg(current).arg(t.tab).toStdString());
      EXPECT_EQ(screen->tabButton(t.tab)->property("iconName").toString(), t.tab == current ? t.filled : t.outlined);
    }
  }
  // A tap on the current item leaves it the selected one.
  QTest::mouseClick(screen->tabButton(MainScreen::vaultTab), Qt::LeftButton);
  EXPECT_TRUE(screen->tabButton(MainScreen::vaultTab)->isChecked());
  EXPECT_EQ(screen->tabButton(MainScreen::vaultTab)->property("iconName").toString(), QStringLiteral("lock"));
  // Every outlined name draws a glyph with less ink than the filled one; those the font has only filled are
  // drawn as a line inside the filled silhouette.
  for (const auto& t : tabs) {
    SCOPED_TRACE(t.outlined.toStdString());
    const QImage filled = iconInk(t.filled);
    const QImage outlined = iconInk(t.outlined);
    ASSERT_EQ(filled.size(), outlined.size());
    // More than half cover (over 128 of 255) counts as ink. A pixel is outside when the outlined
    // icon has ink where the filled one has no cover at all, so soft edges do not count as leaving
    // the silhouette.
    int filledInk = 0, outlinedInk = 0, outside = 0;
    for (int y = 0; y < filled.height(); ++y) {
      for (int x = 0; x < filled.width(); ++x) {
        const int f = qAlpha(filled.pixel(x, y)), o = qAlpha(outlined.pixel(x, y));
        if (f > 128) ++filledInk;
        if (o > 128) ++outlinedInk;
        if (o > 128 && f == 0) ++outside;
      }
    }
    EXPECT_GT(filledInk, 0);
    // Together these bounds demand a visible but clearly thinner glyph: with 1000 filled pixels
    // the outlined icon must have 201 to 899.
    EXPECT_GT(outlinedInk, filledInk / 5);
    EXPECT_LT(outlinedInk, filledInk * 9 / 10);
    // A base name marks an outline derived from the filled glyph, so that one must stay within its
    // shape; a glyph of the font's own may differ.
    if (MaterialIcons::outlinedBase(t.outlined)) {
      EXPECT_EQ(outside, 0);
    }
  }
  EXPECT_EQ(MaterialIcons::outlinedBase(u"settings_outlined"), QStringLiteral("settings"));
  // The suffix alone is not enough, the base must be a known icon; and a name without the suffix
  // has no base.
  EXPECT_EQ(MaterialIcons::outlinedBase(u"no_such_outlined"), std::nullopt);
  EXPECT_EQ(MaterialIcons::outlinedBase(u"settings"), std::nullopt);
}

TEST_F(MainScreenTest, GeneratorCopiesThroughTheClipboardAndCreatesAnItem) {
  MainScreen* screen = make();
  screen->selectTab(MainScreen::generatorTab);
  ASSERT_NE(screen->generator(), nullptr);
  const QString password = screen->generator()->password();
  QTest::mouseClick(screen->generator()->useButton(), Qt::LeftButton);
  // The click returns before the copy has crossed the channel to the fake host, which records the
  // text in copies.
  ASSERT_TRUE(until([&] { return !copies.empty(); }));
  EXPECT_EQ(copies.back(), password);
  ASSERT_TRUE(until([&] { return TovikToast::current() != nullptr; }));
  EXPECT_EQ(TovikToast::current()->message(), englishAppLocalizations().passwordCopiedToClipboard());

  ASSERT_NE(screen->generator()->createItemButton(), nullptr);
  const int before = refreshCount();
  QTest::mouseClick(screen->generator()->createItemButton(), Qt::LeftButton);
  // The refresh comes although editorSaves is still false: creating from the generator refreshes
  // whatever the editor answers, unlike a restored draft. Once it is seen, opened is already
  // filled and needs no wait of its own.
  ASSERT_TRUE(until([&] { return refreshCount() == before + 1; }));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].initialCategory, QStringLiteral("credential"));
  EXPECT_EQ(opened[0].prefillPassword, password);
}

TEST_F(MainScreenTest, StartLinkIsTakenOnceAndLaterLinksOpenTheEditor) {
  const QString link = QStringLiteral("otpauth://totp/Acme:bob?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
  // Must be set before make, since the new screen asks for the start link right away.
  linkHost.answer("getInitialLink", ChannelValue(link));
  MainScreen* first = make();
  ASSERT_TRUE(until([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0].prefillTitle, QStringLiteral("Acme"));
  EXPECT_EQ(opened[0].prefillUsername, QStringLiteral("bob"));
  EXPECT_EQ(opened[0].prefillTotpSeed, QStringLiteral("JBFHX9CSUMMI2IFV"));
  EXPECT_EQ(opened[0].initialCategory, QStringLiteral("credential"));
  ASSERT_TRUE(until([&] { return refreshCount() == 1; }));

  // A link that arrives while the screen lives; an invalid one opens nothing.
  emit deepLinks->otpAuthLinkReceived(QStringLiteral("otpauth://totp/zed?secret=JBFHX9CSUMMI2IFV&digits=8"));
  ASSERT_TRUE(until([&] { return opened.size() == 2; }));
  // Eight digits differ from the default, so the whole link travels as the seed.
  EXPECT_EQ(opened[1].prefillTotpSeed, QStringLiteral("otpauth://totp/zed?secret=JBFHX9CSUMMI2IFV&digits=8"));
  emit deepLinks->otpAuthLinkReceived(QStringLiteral("otpauth://totp/broken"));
  // There is no event to wait for when nothing should open; draining gives a wrongly opened editor
  // time to show up.
  test::drain();
  EXPECT_EQ(opened.size(), 2u);

  // After a lock and unlock the new screen finds no start link, and the old one no longer listens.
  delete first;
  // The deep link service belongs to the fixture and lives through both screens. A start link
  // given out twice would add an entry to opened here.
  make();
  test::drain();
  EXPECT_EQ(opened.size(), 2u);
  // The same text as the start link, yet it opens the editor: what is taken once is the start
  // link, not the address itself. A connection left by the deleted screen would make a fourth
  // entry.
  emit deepLinks->otpAuthLinkReceived(link);
  ASSERT_TRUE(until([&] { return opened.size() == 3; }));
  test::drain();
  EXPECT_EQ(opened.size(), 3u);  // one screen, one editor
}

// A draft that carries a stored item must reopen as an edit of that item, so the item is passed
// beside the draft. The refresh depends on the editor's answer: saved adds one, left without
// saving adds none.
TEST_F(MainScreenTest, DraftRestoresAtEveryWidthUntilADesktopShellTakesItOver) {
  VaultItem stored;
  stored.id = QStringLiteral("item-1");
  AddItemDraft draft;
  draft.title = QStringLiteral("Half typed");
  draft.vaultItem = stored;

  struct Case {
    const char* name;
    int width;
    bool saves;
    bool opens;
    int refreshes;
  } cases[] = {
      {"narrow, saved", 420, true, true, 1},
      {"narrow, left without saving", 420, false, true, 0},
      // On a wide window the desktop shell restores the draft in its own pane; this screen leaves it sealed.
      {"wide, the desktop shell takes it over", 1000, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    draftAsked = 0;
    pendingDraft = draft;
    editorSaves = c.saves;
    // The counter cannot be set back between cases as the other fields are, so each case measures
    // the difference.
    const int before = refreshCount();
    // The width has to be set before the screen exists, because the choice to restore or leave the
    // draft falls as it starts.
    window.resize(c.width, 700);
    auto* screen = make();
    test::drain();
    // On the wide window the draft must not even be asked for: asking consumes it, and the desktop
    // shell would then find none.
    EXPECT_EQ(draftAsked, c.opens ? 1 : 0);
    ASSERT_EQ(opened.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      ASSERT_TRUE(opened[0].draft.has_value());
      EXPECT_EQ(opened[0].draft->title, QStringLiteral("Half typed"));
      ASSERT_TRUE(opened[0].item.has_value());
      EXPECT_EQ(opened[0].item->id, QStringLiteral("item-1"));
    }
    EXPECT_EQ(refreshCount() - before, c.refreshes);
    // Removed before the next case, so that a single screen reacts to the new width and the new
    // draft.
    delete screen;
  }
}

// Just the confirm button answers true; cancelling and dismissing both keep the edits.
TEST_F(MainScreenTest, DiscardDialogAnswers) {
  showWindow();
  struct Case {
    const char* name;
    const char* button;  // null: Escape
    bool answer;
  } cases[] = {
      {"discard", "tablet_discard_confirm", true},
      {"cancel", "tablet_discard_cancel", false},
      {"escape", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<bool> answer;
    // The pointers are parameters, not captures, because a coroutine keeps its parameters in its
    // own frame while captures stay in the lambda object. The task is dropped on purpose: it
    // starts at once and reports through out.
    auto asking = [](QWidget* context, std::optional<bool>* out) -> QCoro::Task<> {
      *out = co_await showTabletDiscardDialog(context);
    };
    asking(&window, &answer);
    ASSERT_TRUE(until([&] { return !routes().isEmpty(); }));
    QWidget* dialog = routes().back()->findChild<QWidget*>(QStringLiteral("tablet_discard_dialog"));
    ASSERT_NE(dialog, nullptr);
    if (c.button != nullptr) {
      auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(c.button));
      ASSERT_NE(button, nullptr);
      QTest::mouseClick(button, Qt::LeftButton);
    } else {
      // Dismissal must also come back as false; an answer left empty would fail the wait below.
      routes().back()->dismissFromOutside();
    }
    ASSERT_TRUE(until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.answer);
    // Lets the closed dialog finish leaving, so the next case does not take its route for the new
    // one.
    test::drain();
  }
  // Outside a tablet detail scope the lookup gives null, which callers have to expect.
  EXPECT_EQ(TabletDetailScope::maybeOf(&window), nullptr);
}

}  // namespace
}  // namespace kv
