/*
 * Checks how stored timestamps and previous passwords are read, formatted and shown in the item
 * editor. Plain tests cover the date text and the parsing of a history entry; the fixture-based
 * ones build the history sheet directly, or reach it through the chip on the metadata card. Copied
 * text goes to a recording callback instead of the clipboard, and time moves only when a test
 * advances the shared test clock, which also drives the sheet's timers. The shared screen counter
 * tells whether a sheet holds the privacy hold, so tests read it after each reveal, hide and
 * close.
 */
#include "app/features/editor/add_item_history.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "platform/ui/modal_route.h"
#include "tests/app/editor_parts/editor_parts_fixture.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

// Builds the instant from local wall-clock parts, so the expected texts hold in whatever time zone
// the tests run. A fixed UTC number would format to a different hour on another machine.
qint64 localMs(int y, int mo, int d, int h, int mi) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch();
}

TEST(ItemTimestamp, NumericDateAndTwentyFourHourTimeOfTheLocale) {
  const qint64 afternoon = localMs(2024, 1, 2, 15, 4);
  struct Case {
    const char* locale;
    qint64 ms;
    const char* text;
  } cases[] = {
      {"en", afternoon, "1/2/2024 15:04"},
      {"en_US", localMs(2024, 11, 30, 9, 5), "11/30/2024 09:05"},
      {"tr", afternoon, "02.01.2024 15:04"},
      {"de", afternoon, "2.1.2024 15:04"},
      {"ja", afternoon, "2024/1/2 15:04"},
      {"", afternoon, "1/2/2024 15:04"},  // no locale: the default one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(formatItemTimestamp(c.ms, QString::fromLatin1(c.locale)), QString::fromUtf8(c.text));
  }
}

// Arabic, Urdu and Hindi dates are written in ASCII digits like the rest of their texts; Bengali keeps its own.
TEST(ItemTimestamp, ArabicUrduAndHindiDatesAreWrittenInAsciiDigits) {
  const qint64 afternoon = localMs(2024, 1, 2, 15, 4);
  const auto ownDigits = [](const QString& text) {
    for (const QChar c : text) {
      // isDigit() accepts the decimal digits of every script, so a digit outside '0' to '9' is one
      // of a script's own. Separators and letters are ignored.
      if (c.isDigit() && (c.unicode() < u'0' || c.unicode() > u'9')) return true;
    }
    return false;
  };
  for (const char* locale : {"ar", "ar_EG", "ur", "hi"}) {
    SCOPED_TRACE(locale);
    const QString text = formatItemTimestamp(afternoon, QString::fromLatin1(locale));
    EXPECT_FALSE(ownDigits(text)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2024")) && text.contains(QStringLiteral("15:04"))) << text.toStdString();
  }
  // Bengali is the counter-check: it shows that the helper does find native digits, without which
  // the checks above could pass for any text.
  EXPECT_TRUE(ownDigits(formatItemTimestamp(afternoon, QStringLiteral("bn"))));
}

TEST(PasswordHistoryEntryRead, PasswordTextAndOnlyPositiveIntegerDates) {
  // A date is taken only from a positive JSON integer: zero, a negative number, a numeric string
  // and a fraction such as 17.5 all read as no date, while the password is still kept. A numeric
  // password becomes its text, 1234 giving "1234", and JSON that is not an object gives an empty
  // entry instead of failing.
  struct Case {
    const char* json;
    QString password;
    std::optional<qint64> changedAt;
  } cases[] = {
      {R"({"password":"old-1","changedAt":1700000000000})", "old-1", 1700000000000},
      {R"({"password":" spaced ","changedAt":0})", " spaced ", std::nullopt},
      {R"({"password":"x","changedAt":-5})", "x", std::nullopt},
      {R"({"password":"x","changedAt":"1700000000000"})", "x", std::nullopt},
      {R"({"password":"x","changedAt":17.5})", "x", std::nullopt},
      {R"({"changedAt":1700000000000,"_isHidden":true})", "", 1700000000000},
      {R"({"password":1234})", "1234", std::nullopt},
      {R"("not an entry")", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const PasswordHistoryEntry entry = PasswordHistoryEntry::fromJson(parseJson(QByteArray(c.json)));
    EXPECT_EQ(entry.password, c.password);
    EXPECT_EQ(entry.changedAt, c.changedAt);
  }
}

class HistorySheetTest : public test::EditorPartsTest {
 protected:
  QStringList copied;
  // The three entries differ in what the sheet has to handle: a usable date, no date at all, and a
  // stored 0 that reads as no date. The blanks around " pw " show whether a copy trims.
  QList<Json> history{
      Json{{"password", "newest-password-that-is-long"}, {"changedAt", 1'700'000'000'000}},
      Json{{"password", " pw "}},
      Json{{"password", "oldest"}, {"changedAt", 0}, {"extra", "kept"}},
  };

  // The copy callback writes into the fixture's list through this, so a sheet must not outlive its
  // test. Its body never suspends, so the text is already recorded when the callback returns.
  std::unique_ptr<PasswordHistorySheet> sheet(QList<Json> entries) {
    return std::make_unique<PasswordHistorySheet>(
        en(), std::move(entries), QStringLiteral("en"),
        [this](QString text) -> QCoro::Task<> {
          copied.append(text);
          co_return;
        },
        timers, screens);
  }
};

TEST_F(HistorySheetTest, RowsInStoredOrderMaskedWithDatesOnlyWhereKnown) {
  auto s = sheet(history);
  ASSERT_EQ(s->entryCount(), 3);
  EXPECT_EQ(s->emptyLabel(), nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Passwords of 28, 4 and 6 characters share one mask, so the bullets do not give away the
    // length.
    EXPECT_EQ(s->passwordLabel(i)->text(), QStringLiteral("••••••••••••"));
    EXPECT_EQ(s->revealButton(i)->toolTip(), QStringLiteral("Show password"));
    EXPECT_EQ(s->copyButton(i)->toolTip(), QStringLiteral("Copy"));
    EXPECT_EQ(s->copiedLabel(i), nullptr);
  }
  ASSERT_NE(s->dateLabel(0), nullptr);
  EXPECT_EQ(s->dateLabel(0)->text(),
            QStringLiteral("Changed on ") + formatItemTimestamp(1'700'000'000'000, QStringLiteral("en")));
  EXPECT_EQ(s->dateLabel(1), nullptr);
  EXPECT_EQ(s->dateLabel(2), nullptr);
  EXPECT_EQ(s->entryBox(3), nullptr);
}

TEST_F(HistorySheetTest, EmptyHistorySaysSo) {
  auto s = sheet({});
  EXPECT_EQ(s->entryCount(), 0);
  ASSERT_NE(s->emptyLabel(), nullptr);
  EXPECT_EQ(s->emptyLabel()->text(), QStringLiteral("No previous passwords recorded."));
}

TEST_F(HistorySheetTest, PrivacyHoldIsHeldExactlyWhileAnyPasswordIsShown) {
  auto s = sheet(history);
  s->revealButton(0)->click();
  s->revealButton(2)->click();
  EXPECT_EQ(s->passwordLabel(0)->text(), QStringLiteral("newest-password-that-is-long"));
  EXPECT_EQ(s->passwordLabel(2)->text(), QStringLiteral("oldest"));
  EXPECT_EQ(s->revealButton(0)->toolTip(), QStringLiteral("Hide password"));
  // The count is of screens, not of passwords: two shown entries make 1, hiding one of them leaves
  // 1, and hiding the last one gives 0.
  EXPECT_EQ(screens->sensitiveScreens(), 1);
  s->revealButton(0)->click();
  EXPECT_EQ(s->passwordLabel(0)->text(), QStringLiteral("••••••••••••"));
  EXPECT_EQ(screens->sensitiveScreens(), 1);
  s->revealButton(2)->click();
  EXPECT_EQ(screens->sensitiveScreens(), 0);
  s->revealButton(1)->click();
  EXPECT_EQ(screens->sensitiveScreens(), 1);
  s.reset();  // closing with a password shown
  EXPECT_EQ(screens->sensitiveScreens(), 0);
}

TEST_F(HistorySheetTest, CopyMarksTheEntryForThreeSecondsAndASecondCopyMovesTheMark) {
  auto s = sheet(history);
  test::await(s->copyEntry(1));
  EXPECT_EQ(copied, QStringList{QStringLiteral(" pw ")});  // untrimmed
  EXPECT_EQ(s->copiedEntry(), 1);
  ASSERT_NE(s->copiedLabel(1), nullptr);
  EXPECT_FALSE(s->copiedLabel(1)->isHidden());
  EXPECT_EQ(s->copiedLabel(1)->text(), QStringLiteral("Password copied to clipboard (clears in 60s)"));
  EXPECT_TRUE(s->copyButton(1)->property("copiedMark").toBool());

  // The first copy at 0 ms would clear its mark at 3000 ms. The second copy at 2000 ms takes the
  // mark over and starts its own three seconds, so the mark must survive 3000 ms, still stand at
  // 4999 ms and go at 5000 ms.
  clock->advance(2'000);
  s->copyButton(0)->click();
  EXPECT_EQ(copied.last(), QStringLiteral("newest-password-that-is-long"));
  EXPECT_EQ(s->copiedEntry(), 0);
  EXPECT_FALSE(s->copyButton(1)->property("copiedMark").toBool());
  EXPECT_TRUE(s->copyButton(0)->property("copiedMark").toBool());

  clock->advance(1'000);  // the first copy's time is up: it no longer owns the mark
  EXPECT_EQ(s->copiedEntry(), 0);
  clock->advance(1'999);
  EXPECT_EQ(s->copiedEntry(), 0);
  clock->advance(1);
  EXPECT_EQ(s->copiedEntry(), std::nullopt);
  EXPECT_FALSE(s->copyButton(0)->property("copiedMark").toBool());
  EXPECT_EQ(s->copiedLabel(0), nullptr);
}

TEST_F(HistorySheetTest, MetadataCardShowsStoredTimesAndOffersHistoryOnlyWhenThereIsSome) {
  VaultItem row;
  row.id = QStringLiteral("a");
  row.createdAt = localMs(2023, 3, 4, 8, 30);
  row.updatedAt = localMs(2024, 12, 1, 18, 45);
  QList<Json> entries;
  // The card asks for the history through this callback, which refers to the local list. The list
  // is declared before the card so that it is destroyed after it.
  AddItemMetadataCard card(en(), row, [&] { return entries; }, &window);
  const QString locale = currentFormattingLocale();
  EXPECT_EQ(card.updatedLabel()->text(), QStringLiteral("Last updated: ") + formatItemTimestamp(row.updatedAt, locale));
  EXPECT_EQ(card.createdLabel()->text(), QStringLiteral("Created: ") + formatItemTimestamp(row.createdAt, locale));
  EXPECT_TRUE(card.historyChip()->isHidden());
  entries = history;
  // Filling the list does not notify the card; refresh() makes it ask again and show the chip.
  card.refresh();
  EXPECT_FALSE(card.historyChip()->isHidden());
  EXPECT_EQ(card.historyChip()->text(), QStringLiteral("Password History"));
}

TEST_F(HistorySheetTest, ChipOpensTheSheetAndClosingItReleasesTheHold) {
  window.resize(420, 800);
  window.show();
  VaultItem row;
  auto* card = new AddItemMetadataCard(en(), row, [this] { return history; }, &window);
  card->setHistoryCopy([this](QString text) -> QCoro::Task<> {
    copied.append(text);
    co_return;
  });
  card->historyChip()->click();
  auto* sheet = window.findChild<PasswordHistorySheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->entryCount(), 3);
  auto* route = qobject_cast<ui::SheetRoute*>(ui::ModalRoute::of(sheet));
  ASSERT_NE(route, nullptr);
  EXPECT_DOUBLE_EQ(route->options().maxHeightFactor, 0.7);
  sheet->copyButton(2)->click();
  EXPECT_EQ(copied, QStringList{QStringLiteral("oldest")});
  sheet->revealButton(1)->click();
  EXPECT_EQ(screens->sensitiveScreens(), 1);
  ASSERT_TRUE(ui::ModalRoute::closeRouteOf(sheet));
  EXPECT_EQ(screens->sensitiveScreens(), 0);

  // Reopening starts masked.
  card->historyChip()->click();
  // A closed sheet may still be a child of the window while its deletion is pending, so the search
  // looks for one other than the first.
  QList<PasswordHistorySheet*> sheets = window.findChildren<PasswordHistorySheet*>();
  PasswordHistorySheet* reopened = nullptr;
  for (auto* candidate : sheets) {
    if (candidate != sheet) reopened = candidate;
  }
  // If a single sheet is left, the first is gone and the new one may have been allocated at the
  // same address, which the comparison above would skip.
  if (sheets.size() == 1) reopened = sheets[0];
  ASSERT_NE(reopened, nullptr);
  EXPECT_FALSE(reopened->isRevealed(1));
  EXPECT_EQ(reopened->passwordLabel(1)->text(), QStringLiteral("••••••••••••"));
}

}  // namespace
}  // namespace kv
