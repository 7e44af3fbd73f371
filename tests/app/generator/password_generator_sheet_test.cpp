/*
 * These tests drive the password generator sheet through its real buttons, switches and slider,
 * then compare the password, the options and the text on screen. A fixture replaces the clock and
 * the sensitive-screen counter before a sheet is built, so the tests can step time and see when
 * the sheet asks for screen privacy. Passwords leave the sheet through two callbacks, which the
 * fixture records in lists. The sheet is tested alone, inside a modal route and as an embedded
 * panel that can be shown and hidden.
 */
#include "app/models/password_generator.h"
#include "app/models/password_strength.h"
#include "app/state/sensitive_reveal_hold.h"
#include "app/features/generator/password_generator_sheet.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/ui/modal_route.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace kv {
namespace {

// Returns true for empty text, so callers have to check the length first.
bool onlyFrom(const QString& text, const QString& alphabet) {
  for (QChar c : text) {
    if (!alphabet.contains(c)) return false;
  }
  return true;
}

bool anyFrom(const QString& text, const char* set) {
  const QString alphabet = QString::fromLatin1(set);
  for (QChar c : text) {
    if (alphabet.contains(c)) return true;
  }
  return false;
}

// GoogleTest builds a new fixture for each test, so the lists, clock and counter start fresh.
// Within one test they are shared by every sheet it makes.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture keeps its own pointer to the same object, so advancing the clock in a test
    // changes the time the sheet sees.
    scope.override<Clock>(clockProvider, clock);
    scope.override<SensitiveScreens>(sensitiveScreensProvider, screens);
  }

  // The sheet has no parent widget, so the returned pointer owns it. The last two parameters say
  // whether it is embedded and whether its panel is visible.
  std::unique_ptr<PasswordGeneratorSheet> panel(PasswordGeneratorSheet::Params params) {
    return std::make_unique<PasswordGeneratorSheet>(std::move(params));
  }

  void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::shared_ptr<SensitiveScreenCounter> screens = std::make_shared<SensitiveScreenCounter>();
  QStringList used;
  QStringList created;
  // The callbacks capture the fixture, so a sheet holding them must be gone before the fixture is.
  PasswordGeneratorSheet::PasswordCallback onUse = [this](const QString& p) { used.append(p); };
  PasswordGeneratorSheet::PasswordCallback onCreate = [this](const QString& p) { created.append(p); };
};

TEST_F(GeneratorTest, OpensAtSixteenWithEverySetAndASliderInStepsOfOne) {
  auto sheet = panel({onUse, {}, false, true});
  EXPECT_EQ(sheet->options().length(), 16);
  EXPECT_TRUE(sheet->uppercaseSwitch()->isChecked());
  EXPECT_TRUE(sheet->numbersSwitch()->isChecked());
  EXPECT_TRUE(sheet->symbolsSwitch()->isChecked());
  EXPECT_EQ(sheet->lengthLabel()->text(), QStringLiteral("Length: 16"));
  const QString password = sheet->password();
  ASSERT_EQ(password.size(), 16);
  EXPECT_EQ(sheet->passwordText()->text(), password);
  // A random draw of 16 characters could miss a set by chance. Checking a single password
  // therefore relies on the generator placing at least one character from each chosen set.
  EXPECT_TRUE(anyFrom(password, PasswordGenerator::kUpperCase));
  EXPECT_TRUE(anyFrom(password, PasswordGenerator::kDigits));
  EXPECT_TRUE(anyFrom(password, PasswordGenerator::kSymbols));
  EXPECT_EQ(sheet->lengthSlider()->minimum(), 8);
  EXPECT_EQ(sheet->lengthSlider()->maximum(), 64);
  EXPECT_EQ(sheet->lengthSlider()->singleStep(), 1);
}

TEST_F(GeneratorTest, EachSwitchRegeneratesOverTheChosenSets) {
  struct Case {
    const char* name;
    bool upper, numbers, symbols;
  } cases[] = {
      {"all off", false, false, false}, {"upper only", true, false, false}, {"numbers only", false, true, false},
      {"symbols only", false, false, true}, {"no symbols", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheet = panel({onUse, {}, true, true});
    QString before = sheet->password();
    // Clicks only when the state has to change. All switches start on, so "upper only" takes two
    // clicks and "no symbols" takes one.
    const auto toggleTo = [&](QAbstractButton* toggle, bool wanted) {
      if (toggle->isChecked() == wanted) return;
      click(toggle);
      // Every toggle makes a new password at once.
      EXPECT_NE(sheet->password(), before);
      EXPECT_EQ(sheet->passwordText()->text(), sheet->password());
      // The next toggle must be compared with the password this one made, not with the first.
      before = sheet->password();
    };
    toggleTo(sheet->uppercaseSwitch(), c.upper);
    toggleTo(sheet->numbersSwitch(), c.numbers);
    toggleTo(sheet->symbolsSwitch(), c.symbols);
    EXPECT_EQ(sheet->options().uppercase(), c.upper);
    EXPECT_EQ(sheet->options().numbers(), c.numbers);
    EXPECT_EQ(sheet->options().symbols(), c.symbols);
    // Lowercase has no switch and is always allowed, which is why "all off" still gives 16
    // characters.
    QString alphabet = QString::fromLatin1(PasswordGenerator::kLowerCase);
    if (c.upper) alphabet += QString::fromLatin1(PasswordGenerator::kUpperCase);
    if (c.numbers) alphabet += QString::fromLatin1(PasswordGenerator::kDigits);
    if (c.symbols) alphabet += QString::fromLatin1(PasswordGenerator::kSymbols);
    // Several fresh passwords, so a set that should be absent cannot hide by chance.
    for (int i = 0; i < 20; ++i) {
      click(sheet->refreshButton());
      // Stops the test on a wrong length, since onlyFrom would accept an empty password.
      ASSERT_EQ(sheet->password().size(), 16);
      EXPECT_TRUE(onlyFrom(sheet->password(), alphabet)) << sheet->password().toStdString();
    }
  }
}

// Goes from the weakest reachable settings, 8 lowercase letters, to the strongest, 64 characters
// from every set. The final comparison casts the enum to int, so its values must rise with
// strength.
TEST_F(GeneratorTest, OptionsMoveTheStrengthOfWhatIsGenerated) {
  auto sheet = panel({onUse, {}, true, true});
  click(sheet->uppercaseSwitch());
  click(sheet->numbersSwitch());
  click(sheet->symbolsSwitch());
  // Moving the slider makes a new password too, so the one read next already has 8 characters.
  sheet->lengthSlider()->setValue(8);
  const PasswordStrength weakest = PasswordStrengthEstimator::evaluate(sheet->password());
  click(sheet->uppercaseSwitch());
  click(sheet->numbersSwitch());
  click(sheet->symbolsSwitch());
  sheet->lengthSlider()->setValue(64);
  const PasswordStrength strongest = PasswordStrengthEstimator::evaluate(sheet->password());
  EXPECT_EQ(strongest, PasswordStrength::strong);
  EXPECT_LT(static_cast<int>(weakest), static_cast<int>(strongest));
}

TEST_F(GeneratorTest, EverySliderStepGivesAPasswordOfExactlyThatLength) {
  auto sheet = panel({onUse, {}, true, true});
  QSlider* slider = sheet->lengthSlider();
  slider->setFocus();
  // Down to 8 and up to 64 one step at a time, as a drag or the keyboard moves it.
  for (int expected = 15; expected >= 8; --expected) {
    QTest::keyClick(slider, Qt::Key_Left);
    ASSERT_EQ(sheet->password().size(), expected);
    EXPECT_EQ(sheet->lengthLabel()->text(), QStringLiteral("Length: %1").arg(expected));
  }
  // One more key press at the limit must leave the length at 8; the same is checked at 64 below.
  QTest::keyClick(slider, Qt::Key_Left);
  EXPECT_EQ(sheet->password().size(), 8);
  for (int expected = 9; expected <= 64; ++expected) {
    QTest::keyClick(slider, Qt::Key_Right);
    ASSERT_EQ(sheet->password().size(), expected);
  }
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(sheet->password().size(), 64);
  EXPECT_EQ(sheet->lengthLabel()->text(), QStringLiteral("Length: 64"));
}

// The limit itself is allowed: a second use after 499 ms is dropped, one after 500 ms counts. A
// regeneration lifts the guard early, because the next use hands out a different password.
TEST_F(GeneratorTest, UseIsGuardedForHalfASecondUntilTheNextRegeneration) {
  struct Case {
    const char* name;
    qint64 gap;
    bool regenerateBetween;
    int expectedCalls;
  } cases[] = {
      {"300 ms apart", 300, false, 1},
      {"499 ms apart", 499, false, 1},
      {"500 ms apart", 500, false, 2},
      {"600 ms apart", 600, false, 2},
      {"100 ms after a regeneration", 200, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list belongs to the fixture and would otherwise carry calls over from the previous case.
    used.clear();
    // A new sheet starts without a running guard. The clock is not reset between cases, so only
    // the time that passes within a case matters.
    auto sheet = panel({onUse, onCreate, true, true});
    click(sheet->useButton());
    if (c.regenerateBetween) {
      // The 200 ms gap is split in two, so the second use comes 100 ms after the regeneration and
      // 200 ms after the first use, well inside the guard.
      clock->advance(c.gap / 2);
      click(sheet->refreshButton());
      clock->advance(c.gap / 2);
    } else {
      clock->advance(c.gap);
    }
    const QString shown = sheet->password();
    click(sheet->useButton());
    // Has to stop the test on a mismatch, because last() must not be called on an empty list.
    ASSERT_EQ(used.size(), c.expectedCalls);
    // This holds for dropped clicks as well, since using a password does not replace it.
    EXPECT_EQ(used.last(), shown);
  }
}

TEST_F(GeneratorTest, UseClosesTheSheetOnlyWithoutCreateItem) {
  QWidget window;
  window.resize(420, 760);
  window.show();
  ui::SheetRoute* route = PasswordGeneratorSheet::show(&window, onUse);
  auto* sheet = qobject_cast<PasswordGeneratorSheet*>(route->content());
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->isEmbedded());
  EXPECT_NE(sheet->findChild<QLabel*>(QStringLiteral("generator_title")), nullptr);
  EXPECT_EQ(sheet->createItemButton(), nullptr);
  // Taken before the click, so the outcome can be read through its own shared pointer once the
  // route has closed.
  const std::shared_ptr<ui::RouteResult> result = route->result();
  const QString shown = sheet->password();
  click(sheet->useButton());
  EXPECT_EQ(used, QStringList{shown});
  EXPECT_TRUE(result->isCompleted());

  // Embedded in a route with a create action: neither action closes it.
  auto* host = new QWidget;
  auto* embedded = new PasswordGeneratorSheet({onUse, onCreate, true, true}, host);
  ui::SheetRoute* second = ui::SheetHost::showModalBottomSheet(&window, host);
  // The clock has not moved since the first sheet's use, yet this click counts. The guard belongs
  // to each sheet and is not shared.
  click(embedded->useButton());
  click(embedded->createItemButton());
  click(embedded->createItemButton());
  EXPECT_FALSE(second->result()->isCompleted());
  EXPECT_EQ(used.size(), 2);
  // The create action has no guard and hands out the password shown.
  EXPECT_EQ(created, (QStringList{embedded->password(), embedded->password()}));
  // Neither action closed this route, so it is closed by hand while its window still exists.
  second->close();
}

TEST_F(GeneratorTest, EmbeddedFormHasNoHeaderAndFollowsItsTabsVisibility) {
  auto sheet = panel({onUse, onCreate, true, false});
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("generator_title")), nullptr);
  EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("generator_help")), nullptr);
  ASSERT_NE(sheet->createItemButton(), nullptr);
  EXPECT_EQ(sheet->createItemButton()->text(), QStringLiteral("Create Item With This Password"));
  EXPECT_EQ(sheet->useButton()->text(), QStringLiteral("Use Password"));
  EXPECT_FALSE(sheet->holdsScreenPrivacy());
  EXPECT_EQ(screens->sensitiveScreens(), 0);

  // Length 30 without symbols differs from the defaults, so the checks below can tell kept options
  // from reset ones.
  sheet->lengthSlider()->setValue(30);
  click(sheet->symbolsSwitch());
  const QString password = sheet->password();

  // The tab becomes current, then another tab, then current again.
  PasswordGeneratorSheet::Params shown{onUse, onCreate, true, true};
  sheet->setParams(shown);
  EXPECT_EQ(screens->sensitiveScreens(), 1);
  // Repeating the same parameters must not take a second hold. With a count of 2, hiding the panel
  // once would leave the screen marked as sensitive.
  sheet->setParams(shown);
  EXPECT_EQ(screens->sensitiveScreens(), 1);
  sheet->setPanelVisible(false);
  EXPECT_EQ(screens->sensitiveScreens(), 0);
  sheet->setPanelVisible(true);
  EXPECT_EQ(screens->sensitiveScreens(), 1);
  // Showing and hiding the panel must not regenerate, or the user would lose the password on a tab
  // change.
  EXPECT_EQ(sheet->password(), password);
  EXPECT_EQ(sheet->options().length(), 30);
  EXPECT_FALSE(sheet->options().symbols());

  // Without a create callback the action goes away.
  sheet->setOnCreateItem({});
  // The accessor returns null once the action is removed, so a button pointer fetched earlier
  // should not be used after the callback changes.
  EXPECT_EQ(sheet->createItemButton(), nullptr);
  // The panel is still visible here, so destroying the sheet has to give back its hold.
  sheet.reset();
  EXPECT_EQ(screens->sensitiveScreens(), 0);
}

TEST_F(GeneratorTest, PasswordReadsLeftToRightUnderARightToLeftInterface) {
  QWidget host;
  host.setLayoutDirection(Qt::RightToLeft);
  // The host is the parent and deletes the sheet, and it also passes on its right-to-left
  // direction.
  auto* sheet = new PasswordGeneratorSheet({onUse, {}, true, true}, &host);
  EXPECT_EQ(sheet->layoutDirection(), Qt::RightToLeft);
  // The password field must set its own direction. In a right-to-left paragraph, "abc!" would be
  // drawn with the exclamation mark on the left, and the user would read the characters in the
  // wrong order.
  EXPECT_EQ(sheet->passwordText()->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(sheet->passwordText()->text(), sheet->password());
}

}  // namespace
}  // namespace kv
