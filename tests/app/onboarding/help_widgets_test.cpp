/*
 * Drives the help sheet, the help screen, the topics panel and the watch button as live widgets,
 * and finds their parts by object name. The fixture puts a small video catalog in place before
 * each test, so whether a watch button appears depends on the topic alone. Tests click, press
 * keys, resize or switch language, let the event queue drain where the result arrives through it,
 * and then look the widgets up again. The catalog, the URL opener and the language outlive a
 * single test, so whatever changes them has to put them back.
 */
#include "app/features/help/help_widgets.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "app/ui/parts/toast.h"
#include "app/features/help/help_video_catalog.h"
#include "app/l10n/app_localizations.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/reduce_motion.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/l10n/localization_scope.h"
#include "app/ui/parts/language_switch.h"
#include "tests/support/pixels.h"
#include "tests/support/text_order.h"

namespace kv {
namespace {

// A missing label gives an empty string, so the caller's comparison fails with a readable message
// instead of dereferencing null.
QString titleOf(const QWidget* sheet) {
  const auto* title = sheet->findChild<QLabel*>(QStringLiteral("help_sheet_title"));
  return title ? title->text() : QString();
}

// Sorted, so a comparison checks which chips exist and not the order they were created in.
// Expected lists must therefore be alphabetical: keepOnScreen, useItem, vaultHealth.
QStringList chipNames(const QWidget* sheet) {
  QStringList names;
  for (const QPushButton* b : sheet->findChildren<QPushButton*>()) {
    if (b->objectName().startsWith(QLatin1String("help_related_"))) names << b->objectName();
  }
  names.sort();
  return names;
}

// Deferred deletions are sent explicitly because processEvents() alone does not deliver them when
// no event loop is running. It takes several rounds because handling one event can post another,
// or schedule a further deletion.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

class HelpWidgetsTest : public ::testing::Test {
 protected:
  // Only vault has a video, and only in English. Every other topic must come out without a watch
  // button, which several tests count on.
  void SetUp() override {
    setHelpVideoCatalogForTesting(HelpVideoCatalog::parse(
        QByteArray(R"({"topics": {"vault": {"videos": {"en": {"16x9": "VVVVVVVVVVV"}}}}})")));
  }
  // The opener is replaced as well: a test may install a lambda that refers to its own locals, and
  // that lambda must not stay reachable once the test has returned, even after an early ASSERT.
  void TearDown() override {
    setHelpVideoCatalogForTesting(std::nullopt);
    helpUrlOpener() = [](const QUrl&) { return false; };
  }
};

TEST_F(HelpWidgetsTest, RelatedChipReplacesTheTopicInPlace) {
  HelpSheet sheet(HelpTopic::vault);
  const AppLocalizations& en = englishAppLocalizations();
  EXPECT_EQ(titleOf(&sheet), help::title(HelpTopic::vault, en));
  EXPECT_EQ(chipNames(&sheet),
            (QStringList{"help_related_keepOnScreen", "help_related_useItem", "help_related_vaultHealth"}));
  EXPECT_NE(sheet.findChild<QPushButton*>(QStringLiteral("help_watch_video")), nullptr);

  QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("help_related_keepOnScreen")),
                    Qt::LeftButton);
  // Must come before the lookups below: findChild() would still return a button of the previous
  // topic that is only waiting for its deletion.
  settle();
  EXPECT_EQ(sheet.topic(), HelpTopic::keepOnScreen);
  EXPECT_EQ(titleOf(&sheet), help::title(HelpTopic::keepOnScreen, en));
  EXPECT_EQ(chipNames(&sheet), QStringList{"help_related_useItem"});
  EXPECT_EQ(sheet.findChild<QPushButton*>(QStringLiteral("help_watch_video")), nullptr);  // no video for it
}

// By keyboard: Tab walks the sheet's chips and its "All help topics" button, each showing the accent ring while
// focused, and never stops at the sheet's scrolling frame, which shows nothing.
TEST_F(HelpWidgetsTest, TabWalksTheSheetsButtonsAndEachShowsTheAccentRing) {
  HelpSheet sheet(HelpTopic::vault);
  sheet.resize(520, 420);
  sheet.show();
  sheet.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  const QColor accent = KvThemeBuildContext::kv(&sheet).accent();
  QList<QPushButton*> buttons = sheet.findChildren<QPushButton*>();
  ASSERT_GE(buttons.size(), 2);
  // Accent-coloured pixels each button has before the Tab walk. A button may contain some of that
  // colour already, so the ring is measured as growth over this count, not as an absolute number.
  QMap<QPushButton*, int> plain;
  for (QPushButton* b : buttons) plain.insert(b, test::pixelsNear(b, accent, 30));
  QSet<QString> reached;
  QWidget* focus = nullptr;
  // Enough steps for two rounds over the buttons with two to spare: 6 buttons give 14 presses.
  // Focus stops that are not buttons use up presses too.
  for (int step = 0; step < 2 * int(buttons.size()) + 2; ++step) {
    // The first press goes to the sheet itself, later ones to whichever widget took the focus, as
    // real typing would.
    QTest::keyClick(focus ? focus : &sheet, Qt::Key_Tab);
    settle();
    focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ASSERT_EQ(qobject_cast<QAbstractScrollArea*>(focus), nullptr) << "Tab stopped at the scrolling frame";
    auto* b = qobject_cast<QPushButton*>(focus);
    // A filled button (Watch video) shows its focus as its hover fill.
    if (!b || b->objectName() == QStringLiteral("help_watch_video")) continue;
    reached.insert(b->objectName());
    EXPECT_GT(test::pixelsNear(b, accent, 30), plain.value(b) + 30)
        << b->objectName().toStdString() << " shows no ring";
  }
  // Without these two checks the loop could pass by skipping every stop it made.
  EXPECT_TRUE(reached.contains(QStringLiteral("help_sheet_all_topics")));
  EXPECT_TRUE(reached.contains(QStringLiteral("help_related_") + help::id(HelpTopic::useItem))) << "no chip reached";
}

TEST_F(HelpWidgetsTest, TopicWithoutRelatedTopicsHasNoRelatedHeading) {
  // recoveryKey is the counterexample: with the two false cases alone, the test would also pass if
  // no sheet ever built the heading.
  const struct {
    HelpTopic topic;
    bool heading;
  } cases[] = {
      {HelpTopic::masterPassword, false}, {HelpTopic::autofill, false}, {HelpTopic::recoveryKey, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(help::id(c.topic).toStdString());
    HelpSheet sheet(c.topic);
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("help_sheet_related_heading")) != nullptr, c.heading);
  }
}

TEST_F(HelpWidgetsTest, AllTopicsClosesTheSheetAndOpensTheHelpScreen) {
  ui::ScopedReduceMotion still(true);  // the sheet closes without a slide
  ui::Navigator navigator;
  auto* home = new QWidget();
  navigator.push(home);
  navigator.resize(420, 800);
  navigator.show();
  auto* button = new HelpButton(HelpTopic::masterPassword, 20, home);
  EXPECT_EQ(button->objectName(), QStringLiteral("help_button_masterPassword"));
  EXPECT_EQ(button->accessibleName(), QStringLiteral("Help: Master password"));
  QTest::mouseClick(button, Qt::LeftButton);
  // Searched from the navigator's window, so the route is found wherever in that window it is
  // attached.
  auto* route = navigator.window()->findChild<ui::ModalRoute*>();
  ASSERT_NE(route, nullptr);
  // Becomes null by itself when the route is destroyed. After the click on "All help topics" only
  // this guard may be used, as the raw pointer may dangle.
  QPointer<ui::ModalRoute> guard(route);
  auto* all = route->findChild<QPushButton*>(QStringLiteral("help_sheet_all_topics"));
  ASSERT_NE(all, nullptr);
  QTest::mouseClick(all, Qt::LeftButton);
  settle();
  // Two pages: home and the help screen.
  EXPECT_EQ(navigator.depth(), 2);
  EXPECT_NE(navigator.findChild<QWidget*>(QStringLiteral("help_videos_screen")), nullptr);
  EXPECT_TRUE(guard.isNull() || !guard->isVisible());
}

TEST_F(HelpWidgetsTest, HelpScreenListsOfferedTopicsByGroup) {
  HelpVideosScreen screen;
  for (HelpTopic topic : help::allTopics()) {
    SCOPED_TRACE(help::id(topic).toStdString());
    QWidget* tile = screen.findChild<QWidget*>(QStringLiteral("help_topic_") + help::id(topic));
    // Checks both directions: each listed topic needs a tile, except tablet, which must not have
    // one.
    EXPECT_EQ(tile != nullptr, topic != HelpTopic::tablet);
  }
  QWidget* devices = screen.findChild<QWidget*>(QStringLiteral("help_group_devices"));
  ASSERT_NE(devices, nullptr);
  QStringList tiles;
  for (QWidget* w : devices->findChildren<QWidget*>()) {
    if (w->objectName().startsWith(QLatin1String("help_topic_"))) tiles << w->objectName();
  }
  // Not sorted, unlike chipNames(), so the order of the tiles within the group is checked too.
  EXPECT_EQ(tiles, (QStringList{"help_topic_cloudSync", "help_topic_backup", "help_topic_autofill",
                                "help_topic_desktopApp", "help_topic_browserBridge"}));
  // Only the topic with a video gets a button.
  EXPECT_EQ(screen.findChildren<QPushButton*>(QStringLiteral("help_watch_video")).size(), 1);
}

// In Arabic and Urdu a help topic's Latin runs read in their own order on the help screen: digits joined to
// letters ("2FA", never "FA2") and names of two words ("Google Drive", never "Drive Google").
TEST_F(HelpWidgetsTest, LatinRunsOfRightToLeftTopicsReadInTheirOwnOrder) {
  struct Case {
    HelpTopic topic;
    std::vector<const char*> runs;
  };
  const Case cases[] = {
      {HelpTopic::overview, {"2FA", "Kestravin"}},
      {HelpTopic::passkeys, {"2FA", "iPhone", "Android"}},
      {HelpTopic::twoFactor, {"2FA", "TOTP", "QR"}},
      {HelpTopic::zeroKnowledge, {"Google Drive", "OneDrive"}},
      {HelpTopic::lockUnlock, {"Face ID", "Touch ID"}},
  };
  for (const char* code : {"ar", "ur"}) {
    SCOPED_TRACE(code);
    // Set before the screen is constructed, so that its texts are built in this language.
    LocalizationScope::instance().setLocale(AppLocale{QString::fromLatin1(code), {}, {}});
    const AppLocalizations l10n = appLocalizationsForLanguage(QString::fromLatin1(code));
    HelpVideosScreen screen;
    for (const Case& c : cases) {
      SCOPED_TRACE(help::id(c.topic).toStdString());
      const QString stored = help::body(c.topic, l10n);
      QWidget* tile = screen.findChild<QWidget*>(QStringLiteral("help_topic_") + help::id(c.topic));
      ASSERT_NE(tile, nullptr);
      const QLabel* body = nullptr;
      for (const QLabel* label : tile->findChildren<QLabel*>()) {
        QString bare = label->text();
        // U+2066 to U+2069 are the invisible direction isolates. The label may carry them around
        // Latin runs while the stored translation does not, so they are dropped for this match
        // only; the drawing check below uses the label's full text.
        bare.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
        if (bare == stored) body = label;
      }
      ASSERT_NE(body, nullptr);
      EXPECT_EQ(body->layoutDirection(), Qt::RightToLeft);
      for (const char* run : c.runs) {
        // A run absent from the translation would make the order check meaningless, so that is
        // reported separately.
        ASSERT_TRUE(stored.contains(QLatin1String(run))) << run;
        EXPECT_EQ(kv::test::drawnOrder(body->text(), QLatin1String(run), body->font(), body->layoutDirection()),
                  QLatin1String(run));
      }
    }
  }
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

// The topic badges are pictures only: shown on screen, a reader passes them by.
TEST_F(HelpWidgetsTest, TopicBadgesAreHiddenFromScreenReaders) {
  HelpSheet sheet(HelpTopic::vault);
  HelpVideosScreen screen;
  for (QWidget* page : {static_cast<QWidget*>(&sheet), static_cast<QWidget*>(&screen)}) {
    page->show();
    settle();
    // The badge has no meta-object of its own, so it is told apart by its C++ type.
    QList<QWidget*> badges;
    for (QWidget* w : page->findChildren<QWidget*>()) {
      if (dynamic_cast<HelpTopicBadge*>(w) != nullptr) badges.append(w);
    }
    ASSERT_FALSE(badges.isEmpty());
    for (QWidget* badge : badges) {
      // The badge must be visible on screen first; otherwise the invisible state checked below
      // could merely mean that the page is not shown.
      ASSERT_TRUE(badge->isVisible());
      QAccessibleInterface* node = QAccessible::queryAccessibleInterface(badge);
      ASSERT_NE(node, nullptr);
      EXPECT_TRUE(node->state().invisible) << "a badge is read as role " << int(node->role());
    }
  }
}

TEST_F(HelpWidgetsTest, IntroMentionsVideosOnlyWhenThereAreAny) {
  const AppLocalizations& en = englishAppLocalizations();
  EXPECT_EQ(help::introText(en, false), en.helpIntro());
  EXPECT_EQ(help::introText(en, true), en.helpIntro() + QLatin1Char(' ') + en.helpVideoExternalNote());
}

TEST_F(HelpWidgetsTest, PanelSplitsIntoTwoColumnsFrom640) {
  const struct {
    int width;
    bool twoColumn;
  } cases[] = {{639, false}, {640, true}, {900, true}, {400, false}};
  HelpTopicsPanel panel;
  panel.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    panel.resize(c.width, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.isTwoColumn(), c.twoColumn);
    QWidget* start = panel.findChild<QWidget*>(QStringLiteral("help_group_start"));
    QWidget* vault = panel.findChild<QWidget*>(QStringLiteral("help_group_vault"));
    ASSERT_TRUE(start && vault);
    // Side by side, or stacked.
    EXPECT_EQ(start->parentWidget() != vault->parentWidget(), c.twoColumn);
  }
}

// A language switch re-translates the panel where it stands, and every wrapped text then measures as a new label
// of the same text would: no height kept from the text or the face before.
TEST_F(HelpWidgetsTest, APanelReTranslatedInPlaceMeasuresItsNewTexts) {
  // A destructor, so English returns even when a failed ASSERT leaves the test early.
  struct Restore {
    ~Restore() { switchAppLanguage(AppLocale::fromTag(QStringLiteral("en"))); }
  } restore;
  switchAppLanguage(AppLocale::fromTag(QStringLiteral("en")));
  HelpTopicsPanel panel;
  panel.resize(900, 1600);
  panel.show();
  QCoreApplication::processEvents();
  for (const char* code : {"de", "ur"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(switchAppLanguage(AppLocale::fromTag(QString::fromLatin1(code))));
    settle();
    const AppLocalizations& l10n = appLocalizationsForLanguage(QString::fromLatin1(code));
    auto* tile = panel.findChild<QWidget*>(QStringLiteral("help_topic_overview"));
    ASSERT_NE(tile, nullptr);
    QStringList texts;
    for (const QLabel* label : tile->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(help::title(HelpTopic::overview, l10n))) << texts.join(u'|').toStdString();
    for (QLabel* label : panel.findChildren<QLabel*>()) {
      if (!label->wordWrap() || !label->isVisible()) continue;
      // Given the same parent so that it inherits the same font and style. It lives for one pass
      // only, and the loop runs over a list already collected, so the extra child does not disturb
      // it.
      QLabel fresh(label->text(), label->parentWidget());
      fresh.setTextFormat(label->textFormat());
      fresh.setWordWrap(true);
      fresh.setStyleSheet(label->styleSheet());
      fresh.setContentsMargins(label->contentsMargins());
      // Applies style and font now; a label never shown would otherwise be measured before they
      // take effect.
      fresh.ensurePolished();
      EXPECT_EQ(label->heightForWidth(label->width()), fresh.heightForWidth(label->width()))
          << label->text().left(40).toStdString();
    }
  }
}

TEST_F(HelpWidgetsTest, WatchButtonOpensTheAddressAndAFailureShowsTheToast) {
  QWidget window;
  window.resize(420, 600);
  window.show();
  QList<QUrl> opened;
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    // Clears the toast of an earlier pass or test, so the one read below belongs to this click.
    TovikToast::dismiss();
    helpUrlOpener() = [&opened, succeeds](const QUrl& url) {
      opened << url;
      return succeeds;
    };
    auto* watch =
        new HelpWatchButton(QUrl(QStringLiteral("https://example.org/watch?v=VVVVVVVVVVV")), false, &window);
    watch->show();
    QTest::mouseClick(watch, Qt::LeftButton);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened.back().path(), QStringLiteral("/watch"));
    TovikToastPill* toast = TovikToast::current();
    if (succeeds) {
      // Another toast is tolerated on success; only the failure message is ruled out.
      EXPECT_TRUE(toast == nullptr || toast->message() != QStringLiteral("The video could not be opened."));
    } else {
      ASSERT_NE(toast, nullptr);
      EXPECT_EQ(toast->message(), QStringLiteral("The video could not be opened."));
    }
  }
  // An opener that throws counts as a failure.
  helpUrlOpener() = [](const QUrl&) -> bool { throw std::runtime_error("no browser"); };
  EXPECT_FALSE(openHelpVideo(&window, QUrl(QStringLiteral("https://example.org/"))));
}

}  // namespace
}  // namespace kv
