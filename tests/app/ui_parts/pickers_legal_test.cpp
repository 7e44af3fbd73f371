/*
 * Pins down the country picker's rows and query filter, the start date of the date picker, the web
 * addresses of the legal pages and the launch of such a page. The picker, date and address tests
 * call the code directly and compare plain values. The launch tests bind a fake launcher in a
 * provider scope, run the coroutine to its end and then read what the fake recorded and what
 * reached the log.
 */
#include "app/ui/parts/legal_links.h"
#include "app/ui/parts/picker_models.h"
#include "platform/log/log.h"

#include <QCoroTask>
#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(CountryPicker, EmptyQueryListsEveryCountryAndMarksTheCurrentOne) {
  CountryPickerModel model(QStringLiteral("DE"), QStringLiteral("en"));
  ASSERT_EQ(model.rows().size(), Countries::all().size());
  // Counting the marked rows, rather than stopping at the first, makes the test fail both when
  // none is marked and when two are.
  int selected = 0;
  for (const CountryPickerRow& row : model.rows()) {
    if (!row.selected) continue;
    ++selected;
    EXPECT_EQ(row.objectName, QStringLiteral("country-DE"));
    EXPECT_EQ(row.title, QStringLiteral("Germany"));
    EXPECT_EQ(row.subtitle, QStringLiteral("+49"));
  }
  EXPECT_EQ(selected, 1);
}

// A query may match the country name in the model's language, the dial code or the country code. A
// case only asks that the expected country is among the hits, so other countries may match as
// well, but the list has to be shorter than the full one.
TEST(CountryPicker, QueryFiltersAndNoMatchEmptiesTheList) {
  struct Case {
    const char* query;
    const char* language;
    const char* mustContain;  // nullptr: nothing matches
  } cases[] = {
      {"germ", "en", "DE"},       {"deutsch", "de", "DE"}, {"+49", "en", "DE"},
      {"TR", "en", "TR"},         {"türk", "tr", "TR"},    {"zzzzzz", "en", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    CountryPickerModel model(std::nullopt, QString::fromLatin1(c.language));
    // The query holds non-ASCII text such as "türk", so it is decoded as UTF-8; read as Latin-1
    // the ü would become two characters.
    model.setQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(model.noMatch(), c.mustContain == nullptr);
    if (!c.mustContain) continue;
    EXPECT_LT(model.rows().size(), Countries::all().size());
    // The begin and end iterators come from separate calls of rows(), which is valid only while
    // these calls refer to the same container.
    const auto hit = std::find_if(model.rows().begin(), model.rows().end(), [&](const CountryPickerRow& r) {
      return r.country->code == QLatin1String(c.mustContain);
    });
    EXPECT_NE(hit, model.rows().end());
    // The model was built without a current country, so filtering must not mark a row.
    for (const CountryPickerRow& row : model.rows()) EXPECT_FALSE(row.selected);
  }
}

TEST(CountryPicker, QueryBackToEmptyListsAllAgain) {
  CountryPickerModel model(std::nullopt, QStringLiteral("en"));
  model.setQuery(QStringLiteral("zzzz"));
  ASSERT_TRUE(model.noMatch());
  model.setQuery(QString());
  EXPECT_EQ(model.rows().size(), Countries::all().size());
}

// A date before the range moves to its first day (1850 gives 1900-01-01) and one after it to its
// last (2300 gives 2199-12-31). An absent date and an invalid QDate() both give today, which is
// passed in so that the result does not depend on the day of the run.
TEST(FieldDatePicker, InitialDateIsClampedIntoTheRange) {
  const QDate today(2024, 5, 17);
  struct Case {
    std::optional<QDate> given;
    QDate expected;
  } cases[] = {
      {QDate(1850, 6, 1), QDate(1900, 1, 1)},   {QDate(2300, 1, 1), QDate(2199, 12, 31)},
      {QDate(1990, 2, 3), QDate(1990, 2, 3)},   {std::nullopt, today},
      {QDate(1900, 1, 1), QDate(1900, 1, 1)},   {QDate(), today},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.toString(Qt::ISODate).toStdString());
    EXPECT_EQ(FieldDatePickerRange::initialDate(c.given, today), c.expected);
  }
}

// The language is matched without regard to case. English, an unlisted language such as "nl" and
// an empty one get the address without a language part. "../x" does too, so the given text is not
// pasted into the path as it stands.
TEST(LegalLinks, AddressPerLanguage) {
  const QString site = LegalLinks::kSite;
  struct Case {
    LegalPage page;
    const char* language;
    QString expected;
  } cases[] = {
      {LegalPage::terms, "en", site + "/terms"},      {LegalPage::terms, "EN", site + "/terms"},
      {LegalPage::terms, "tr", site + "/tr/terms"},   {LegalPage::privacy, "ZH", site + "/zh/privacy"},
      {LegalPage::terms, "nl", site + "/terms"},      {LegalPage::privacy, "", site + "/privacy"},
      {LegalPage::privacy, "../x", site + "/privacy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(LegalLinks::uri(c.page, QString::fromLatin1(c.language)), QUrl(c.expected));
  }
}

// Stands in for the system's browser: it counts exemptions, records the opened addresses and lets
// a test choose the answer of canLaunch.
class FakeLauncher final : public LegalPageLauncher {
 public:
  bool openable = true;
  int exemptions = 0;
  QList<QUrl> opened;
  void temporarilyIgnoreLifecycle() override { ++exemptions; }
  bool canLaunch(const QUrl&) override { return openable; }
  QCoro::Task<void> launchExternal(QUrl url) override {
    opened.append(url);
    // Without co_return the body would be a plain function that returns no Task.
    co_return;
  }
};

class LegalLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures the fixture, so TearDown has to replace it before the fixture is
    // destroyed.
    log::setSink([this](const QString& line) { lines.append(line); });
  }
  void TearDown() override { log::setSink({}); }
  QStringList lines;
};

TEST_F(LegalLaunchTest, OpensThePageUnderAnExemption) {
  ProviderScope scope;
  auto launcher = std::make_shared<FakeLauncher>();
  scope.override<LegalPageLauncher>(legalPageLauncherProvider, launcher);
  QCoro::waitFor(launchLegalPage(scope, LegalPage::privacy, QStringLiteral("de")));
  EXPECT_EQ(launcher->exemptions, 1);
  EXPECT_EQ(launcher->opened, QList<QUrl>{LegalLinks::uri(LegalPage::privacy, QStringLiteral("de"))});
  EXPECT_TRUE(lines.isEmpty());
}

TEST_F(LegalLaunchTest, ExemptionStandsWhenThePageCannotOpen) {
  ProviderScope scope;
  auto launcher = std::make_shared<FakeLauncher>();
  launcher->openable = false;
  scope.override<LegalPageLauncher>(legalPageLauncherProvider, launcher);
  QCoro::waitFor(launchLegalPage(scope, LegalPage::terms, QStringLiteral("en")));
  // The exemption is counted even though nothing opens, so it does not depend on the answer of
  // canLaunch.
  EXPECT_EQ(launcher->exemptions, 1);
  EXPECT_TRUE(launcher->opened.isEmpty());
}

TEST_F(LegalLaunchTest, FailureIsOnlyLogged) {
  ProviderScope scope;  // nothing bound: the read fails
  // Returning normally from waitFor is part of the check: an exception leaving the task would fail
  // the test here.
  QCoro::waitFor(launchLegalPage(scope, LegalPage::terms, QStringLiteral("en")));
  // This has to be fatal, since the next line reads the first entry.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Legal link launch error: "))) << lines[0].toStdString();
}

}  // namespace
}  // namespace kv
