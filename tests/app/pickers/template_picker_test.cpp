/*
 * Drives a real TemplatePickerSheet by typing in its search field and clicking its chips and rows,
 * then compares the listed rows, the chips and the state held by the providers. The fixture swaps
 * in a repository that serves a small catalogue from memory, and a shared flag can make its read
 * fail. The first read ends on a worker and reaches the sheet through the event loop, so a test
 * waits for it before looking at widgets. Search text and chosen category live in providers that
 * outlast a sheet, and the lists in a cache that outlasts a test; both are checked or reset here.
 */
#include "app/features/templates/template_picker_sheet.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/features/templates/template_providers.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/reduce_motion.h"
#include "tests/support/await_task.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace kv {
namespace {

// Small enough to reason about by hand: two social templates and one financial. The id
// "google_mail" and the name "Gmail" differ on purpose, so that a query can match one without the
// other. One label key has no translation, and the last template has no fields.
const char* kTemplateData = R"({
  "templates": [
    {"id": "facebook", "categoryId": "social", "name": "Facebook", "icon": "facebook.svg", "color": "#1877F2",
     "urls": [], "fields": [{"labelKey": "field_email_or_username"}, {"labelKey": "field_password"},
                            {"labelKey": "field_not_in_catalogue"}]},
    {"id": "google_mail", "categoryId": "social", "name": "Gmail", "icon": "google.svg", "urls": [],
     "fields": [{"labelKey": "field_password"}]},
    {"id": "paypal", "categoryId": "finance", "name": "PayPal", "icon": "paypal.svg", "urls": [], "fields": []}
  ],
  "categories": [
    {"id": "social", "nameKey": "category_social", "icon": "Icons.people"},
    {"id": "finance", "nameKey": "category_finance", "icon": "Icons.account_balance"}
  ]
})";

// Members are destroyed in reverse order, so the window goes before the scope whose providers its
// widgets may use. Keep the window declared after the scope.
class TemplatePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is static and would carry lists from one test into the next. A test that expects a
    // failed read would then be served the good data of an earlier one.
    TemplateRepository::clearCachesForTest();
    // The reader captures its own shared pointer, not the fixture, so the flag stays alive for a
    // read that is still running when the test ends. It is atomic because the test thread writes
    // it while a worker may read it.
    auto readable = readable_;
    scope.override<TemplateRepository>(
        templateRepositoryProvider,
        std::make_shared<TemplateRepository>([readable](const QString&) -> std::optional<QByteArray> {
          // The flag is looked at on every read, so a test can turn a failing source into a
          // working one between two attempts on the same sheet.
          if (!readable->load()) return std::nullopt;
          return QByteArray(kTemplateData);
        }));
    window.resize(420, 800);
    window.show();
  }
  void TearDown() override { TemplateRepository::clearCachesForTest(); }

  // Waits (by running the event loop) until the worker's read has reached the sheet.
  static bool settled(TemplatePickerSheet& sheet) {
    // List and chips have separate placeholders, and both must be gone. The result is false on
    // timeout, so callers assert it. It says only that loading has ended, not that the read
    // succeeded.
    return QTest::qWaitFor([&] {
      return sheet.findChild<QWidget*>(QStringLiteral("template_picker_loading")) == nullptr &&
             sheet.findChild<QWidget*>(QStringLiteral("template_picker_chips_loading")) == nullptr;
    });
  }

  // Only direct children count, which leaves out buttons nested inside a row. Visibility is asked
  // relative to the list area, because plain isVisible() is false for everything in a sheet that
  // was never shown. Names come in child order, not by screen position.
  static QStringList rowNames(const TemplatePickerSheet& sheet) {
    QStringList names;
    for (QAbstractButton* row : sheet.listArea()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
      if (!row->objectName().isEmpty() && row->isVisibleTo(sheet.listArea())) names.append(row->objectName());
    }
    return names;
  }

  // Looks the chip up afresh on each call and gives null when there is none, so tests assert the
  // result before the first click.
  QAbstractButton* chip(const TemplatePickerSheet& sheet, const char* id) {
    return sheet.chipRow()->findChild<QAbstractButton*>(QStringLiteral("template_chip_") + QLatin1String(id));
  }

  std::shared_ptr<std::atomic<bool>> readable_ = std::make_shared<std::atomic<bool>>(true);
  ScopedRootScope scope;
  QWidget window;
};

TEST_F(TemplatePickerTest, SearchNarrowsTheListBelowTheManualEntryRow) {
  TemplatePickerSheet sheet(&window);
  ASSERT_TRUE(settled(sheet));
  struct Case {
    const char* query;
    QStringList ids;
  } cases[] = {
      {"", {"facebook", "google_mail", "paypal"}},
      {"  FACE ", {"facebook"}},
      {"gmail", {"google_mail"}},            // by name
      {"google mail", {"google_mail"}},      // words run together against the id without "_"
      {"paypalbusiness", {"paypal"}},        // the query holds the whole id
      {"zzz", {}},
  };
  // One sheet serves all the queries, so each case also shows that the filter before it left
  // nothing behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    sheet.searchField()->setText(QString::fromUtf8(c.query));
    // The provider holds the text exactly as typed: "  FACE " keeps its blanks and capitals there,
    // while the matching ignores both.
    EXPECT_EQ(scope.read(templateSearchQueryProvider).state(), QString::fromUtf8(c.query));
    EXPECT_EQ(sheet.shownTemplateIds(), c.ids);
    QStringList expectedRows{QStringLiteral("template_manual_entry")};
    // The manual entry row comes first and is not filtered: for "zzz" it is the only row left.
    for (const QString& id : c.ids) expectedRows.append(QStringLiteral("template_") + id);
    EXPECT_EQ(rowNames(sheet), expectedRows);
  }
}

TEST_F(TemplatePickerTest, RowsShowTheTranslatedFieldLabels) {
  TemplatePickerSheet sheet(&window);
  ASSERT_TRUE(settled(sheet));
  auto* row = sheet.listArea()->findChild<QAbstractButton*>(QStringLiteral("template_facebook"));
  ASSERT_NE(row, nullptr);
  // An unknown label key shows as itself.
  EXPECT_TRUE(row->accessibleName().startsWith(QStringLiteral("Facebook, ")));
  // The labels are joined by " · " in field order, so the third field, the one without a
  // translation, ends the name.
  EXPECT_TRUE(row->accessibleName().endsWith(QStringLiteral(" · field_not_in_catalogue")))
      << row->accessibleName().toStdString();
  // A known key showing up raw would mean that the label was not translated.
  EXPECT_FALSE(row->accessibleName().contains(QStringLiteral("field_password")));
}

TEST_F(TemplatePickerTest, ChipsNarrowWithTheSearchAndTheSelectedChipWidensAgain) {
  TemplatePickerSheet sheet(&window);
  ASSERT_TRUE(settled(sheet));
  ASSERT_NE(chip(sheet, "social"), nullptr);
  ASSERT_NE(chip(sheet, "finance"), nullptr);

  QTest::mouseClick(chip(sheet, "social"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(scope.read(selectedTemplateCategoryProvider).state(), QStringLiteral("social"));
  EXPECT_TRUE(chip(sheet, "social")->isChecked());
  EXPECT_FALSE(chip(sheet, "finance")->isChecked());
  EXPECT_EQ(sheet.shownTemplateIds(), (QStringList{"facebook", "google_mail"}));

  // Query and category apply together. "mail" leaves google_mail among the social templates; with
  // finance chosen instead, no template satisfies both and only manual entry remains.
  sheet.searchField()->setText(QStringLiteral("mail"));
  EXPECT_EQ(sheet.shownTemplateIds(), QStringList{"google_mail"});
  QTest::mouseClick(chip(sheet, "finance"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(sheet.shownTemplateIds(), QStringList{});
  EXPECT_EQ(rowNames(sheet), QStringList{"template_manual_entry"});

  // The selected chip again: all categories, the search stays.
  QTest::mouseClick(chip(sheet, "finance"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(scope.read(selectedTemplateCategoryProvider).state().has_value());
  EXPECT_EQ(sheet.searchField()->text(), QStringLiteral("mail"));
  EXPECT_EQ(sheet.shownTemplateIds(), QStringList{"google_mail"});
}

TEST_F(TemplatePickerTest, AChangeOfTheSelectedChipMovesItsColoursOver150Ms) {
  // Set before the sheet is built, so that the expected durations do not depend on the motion
  // setting of the machine.
  ui::ScopedReduceMotion motion(false);
  TemplatePickerSheet sheet(&window);
  ASSERT_TRUE(settled(sheet));
  QAbstractButton* social = chip(sheet, "social");
  QAbstractButton* finance = chip(sheet, "finance");
  ASSERT_NE(social, nullptr);
  ASSERT_NE(finance, nullptr);
  sheet.resize(420, 600);
  sheet.show();  // a hidden sheet takes a new selection at once
  const KvSemanticColors kv = KvThemeBuildContext::kv(&sheet);
  // The pill's fill at its middle, clear of glyph and label.
  auto fill = [](QAbstractButton* c) { return c->grab().toImage().pixelColor(c->width() / 2, 2); };
  // Allows a difference of 3 per channel, which absorbs rounding in painting while still telling a
  // half-blended colour from either end.
  auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
  };
  auto animationOf = [](QAbstractButton* c) { return c->findChild<QVariantAnimation*>(); };
  ASSERT_NE(animationOf(social), nullptr);
  EXPECT_TRUE(near(fill(social), kv.surface()));

  // The steps build on each other and must keep their order. Clicking finance in the second step
  // raises finance from 0 to 1 and lowers social from 1 to 0; clicking it again in the third
  // lowers finance alone.
  struct Step {
    const char* name;
    QAbstractButton* tapped;
    QAbstractButton* rising;   // becomes the selected chip, or none
    QAbstractButton* falling;  // stops being it, or none
  } steps[] = {
      {"a first chip is selected", social, social, nullptr},
      {"another chip takes over", finance, finance, social},
      {"the selected chip again clears", finance, nullptr, finance},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    QTest::mouseClick(step.tapped, Qt::LeftButton);
    QCoreApplication::processEvents();
    // The same chips are kept: their selection moves rather than being built again.
    ASSERT_EQ(chip(sheet, "social"), social);
    ASSERT_EQ(chip(sheet, "finance"), finance);
    for (QAbstractButton* c : {social, finance}) {
      QVariantAnimation* animation = animationOf(c);
      if (c != step.rising && c != step.falling) {
        // A chip whose selection did not change must not animate: finance in the first step,
        // social in the third.
        EXPECT_NE(animation->state(), QAbstractAnimation::Running);
        continue;
      }
      const double target = c == step.rising ? 1.0 : 0.0;
      // The checked state flips with the click; only the colours take time to follow.
      EXPECT_EQ(c->isChecked(), target == 1.0);
      EXPECT_EQ(animation->duration(), 150);
      EXPECT_EQ(animation->endValue().toDouble(), target);
      // Jumps to the middle instead of waiting: 75 of 150 ms gives 0.5 whether the chip is rising
      // or falling. No events run between the jump and the reads, so the clock cannot move the
      // value.
      animation->setCurrentTime(75);
      EXPECT_NEAR(c->property("selection").toDouble(), 0.5, 0.01);
      EXPECT_FALSE(near(fill(c), kv.accent()));
      EXPECT_FALSE(near(fill(c), kv.surface()));
      // Reaching the full duration also stops the animation, which the next step relies on when it
      // expects an unchanged chip to be at rest.
      animation->setCurrentTime(150);
      EXPECT_EQ(c->property("selection").toDouble(), target);
      EXPECT_TRUE(near(fill(c), target == 1.0 ? kv.accent() : kv.surface()));
    }
  }
}

TEST_F(TemplatePickerTest, EveryOpeningStartsUnfiltered) {
  {
    TemplatePickerSheet first(&window);
    ASSERT_TRUE(settled(first));
    first.searchField()->setText(QStringLiteral("pay"));
    QTest::mouseClick(chip(first, "finance"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(first.shownTemplateIds(), QStringList{"paypal"});
  }
  // The holders keep their values after closing ...
  EXPECT_EQ(scope.read(templateSearchQueryProvider).state(), QStringLiteral("pay"));
  // ... until the next opening, which shows the cached lists at once.
  TemplatePickerSheet second(&window);
  // No waiting here: the lists must come from the cache during construction, and the search and
  // category left by the first sheet must already be reset.
  EXPECT_EQ(second.searchField()->text(), QString());
  EXPECT_FALSE(scope.read(selectedTemplateCategoryProvider).state().has_value());
  EXPECT_EQ(second.shownTemplateIds(), (QStringList{"facebook", "google_mail", "paypal"}));
  EXPECT_FALSE(chip(second, "finance")->isChecked());
}

TEST_F(TemplatePickerTest, ShowAnswersTheChoiceAndNothingWhenDismissed) {
  // Separates two kinds of empty answer: manual entry is a result without a template, while
  // cancelling or dismissing gives no result at all.
  struct Case {
    const char* action;
    bool hasResult;
    std::optional<QString> templateId;
  } cases[] = {
      {"template_manual_entry", true, std::nullopt},
      {"template_paypal", true, QStringLiteral("paypal")},
      {"template_picker_cancel", false, std::nullopt},
      {"outside", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The sheet must exist as soon as show() returns its task, because it is looked up below
    // before any event runs.
    QCoro::Task<std::optional<TemplatePickerResult>> task = TemplatePickerSheet::show(&window);
    auto* sheet = window.findChild<TemplatePickerSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(settled(*sheet));
    if (QLatin1String(c.action) == QLatin1String("outside")) {
      ui::ModalRoute::of(sheet)->dismissFromOutside();
    } else {
      auto* button = sheet->findChild<QAbstractButton*>(QString::fromLatin1(c.action));
      ASSERT_NE(button, nullptr);
      QTest::mouseClick(button, Qt::LeftButton);
    }
    const std::optional<TemplatePickerResult> result = test::await(std::move(task));
    // The sheet may outlive its answer for a moment. It has to be gone before the next case, or
    // findChild could return the old one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<TemplatePickerSheet*>() == nullptr; }));
    ASSERT_EQ(result.has_value(), c.hasResult);
    if (!result) continue;
    EXPECT_EQ(result->template_.has_value(), c.templateId.has_value());
    if (c.templateId) {
      EXPECT_EQ(result->template_->id, *c.templateId);
    }
  }
}

TEST_F(TemplatePickerTest, UnreadableDataShowsTheErrorAndTryAgainReadsAgain) {
  // Must happen before the sheet is built, since opening it starts the read.
  readable_->store(false);
  TemplatePickerSheet sheet(&window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.findChild<QLabel*>(QStringLiteral("template_picker_error")); }));
  auto* error = sheet.findChild<QLabel*>(QStringLiteral("template_picker_error"));
  EXPECT_EQ(error->text(), QStringLiteral("An unexpected error occurred. Please try again."));
  // Without categories the chip row takes no space.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.chipRow()->isVisibleTo(&sheet); }));
  // In the error state the retry button takes the place of the whole list, manual entry included.
  EXPECT_EQ(rowNames(sheet), QStringList{"template_picker_retry"});

  readable_->store(true);
  auto* retry = sheet.findChild<QPushButton*>(QStringLiteral("template_picker_retry"));
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->text(), QStringLiteral("Try again"));
  QTest::mouseClick(retry, Qt::LeftButton);
  // Waits for the three templates themselves, since the retry reads again in the background.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.shownTemplateIds().size() == 3; }));
  EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("template_picker_error")), nullptr);
  EXPECT_EQ(rowNames(sheet).first(), QStringLiteral("template_manual_entry"));
  // Templates are listed and searched without the chip row.
  sheet.searchField()->setText(QStringLiteral("face"));
  EXPECT_EQ(sheet.shownTemplateIds(), QStringList{"facebook"});
}

}  // namespace
}  // namespace kv
