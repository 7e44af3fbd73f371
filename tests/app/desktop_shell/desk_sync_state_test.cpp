// The sync state as the wide layout words it: one row per state of the wording table, the problems that raise
// the strip, the time text of today and of another day, and the sync box's border.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QWidget>

#include "app/features/desktop_shell/desk_notice_strips.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"

namespace kv::test {
namespace {

// Hand-built DeskSyncState values go through the wording methods, and the results are compared
// with literal texts, palette colours and flags, so no sync run is needed. stateOf sets the
// provider, the automatic switch and, if asked, the last run's result. The tests then pass in the
// texts, the language tag and a fixed "now", which keeps the expected times independent of the day
// the test runs. The last test also hands the state to a real DeskSyncStrip to tie the wording to
// the widget's visibility.
DeskSyncState stateOf(std::optional<CloudProvider> provider, bool autoSync, std::optional<std::int64_t> lastSuccess,
                      std::optional<QString> code, bool withStatus = true) {
  DeskSyncState s;
  s.provider = provider;
  s.autoSync = autoSync;
  // With withStatus false, status keeps its default, which is a different input from a
  // CloudSyncStatus whose two fields are both empty.
  if (withStatus) s.status = CloudSyncStatus{lastSuccess, std::move(code)};
  return s;
}

TEST(DeskSyncStateTest, EachRowOfTheWordingTable) {
  const AppLocalizations& t = englishAppLocalizations();
  QWidget host;
  // Expected and actual colours come from this one palette, so the rows hold whatever concrete
  // colours it yields.
  const DeskPalette pal = DeskPalette::of(&host);
  // QDateTime built from a date and a time means local time, so the expected 09:05 does not depend
  // on the machine's time zone.
  const std::int64_t now = QDateTime(QDate(2026, 3, 14), QTime(15, 30)).toMSecsSinceEpoch();
  const std::int64_t earlierToday = QDateTime(QDate(2026, 3, 14), QTime(9, 5)).toMSecsSinceEpoch();
  struct Row {
    const char* name;
    DeskSyncState state;
    DeskSyncState::Kind kind;
    QString title;
    std::optional<QString> detail;
    QString icon;
    QColor color;
    bool attention;
  };
  // Each row varies what decides the kind. "no store" has automatic sync on and an earlier
  // success, so only the missing provider can make it off. "preparing" carries a code like
  // "problem" does, yet expects no attention. A detail of nullopt means no second line at all, not
  // an empty one.
  const QList<Row> rows = {
      {"no store", stateOf(std::nullopt, true, earlierToday, std::nullopt), DeskSyncState::Kind::off,
       "Sync is off", std::nullopt, "cloud", pal.textMuted(), false},
      // Automatic sync off wins over a failed last run.
      {"auto sync off", stateOf(CloudProvider::oneDrive, false, earlierToday, QStringLiteral("remote-foreign")),
       DeskSyncState::Kind::off, "Sync is off", std::nullopt, "cloud", pal.textMuted(), false},
      {"preparing", stateOf(CloudProvider::iCloud, true, std::nullopt, QStringLiteral("icloud-pending")),
       DeskSyncState::Kind::preparing, QString::fromUtf8("Preparing iCloud…"),
       QStringLiteral("iCloud is still getting ready on this device. Sync starts on its own."), "timer",
       pal.accentText(), false},
      // A failure after earlier successes shows the code, not the time.
      {"problem", stateOf(CloudProvider::googleDrive, true, earlierToday, QStringLiteral("network")),
       DeskSyncState::Kind::problem, "Sync needs attention", QStringLiteral("Last automatic sync failed (network)"),
       "warning", pal.warningText(), true},
      {"never synced", stateOf(CloudProvider::googleDrive, true, std::nullopt, std::nullopt, false),
       DeskSyncState::Kind::onNeverSynced, "Synced with Google Drive", QStringLiteral("Automatic sync is on"),
       "check_circle", pal.successText(), false},
      {"synced today", stateOf(CloudProvider::oneDrive, true, earlierToday, std::nullopt),
       DeskSyncState::Kind::onSynced, "Synced with OneDrive", QStringLiteral("Last synced: 09:05"), "check_circle",
       pal.successText(), false},
  };
  for (const Row& row : rows) {
    // The trace puts the row's name into a failure message, which would otherwise point only at
    // the shared loop.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.state.kind(), row.kind);
    EXPECT_EQ(row.state.title(t), row.title);
    EXPECT_EQ(row.state.detail(t, QStringLiteral("en"), now), row.detail);
    EXPECT_EQ(row.state.icon(), row.icon);
    EXPECT_EQ(row.state.color(pal), row.color);
    EXPECT_EQ(row.state.needsAttention(), row.attention);
  }
}

TEST(DeskSyncStateTest, ALastSyncOfAnotherDayShowsDateAndTime) {
  const AppLocalizations& t = englishAppLocalizations();
  // Only 20 minutes lie between 23:50 and 00:10, so the calendar day must decide, not the time
  // elapsed.
  const std::int64_t now = QDateTime(QDate(2026, 3, 14), QTime(0, 10)).toMSecsSinceEpoch();
  const std::int64_t yesterday = QDateTime(QDate(2026, 3, 13), QTime(23, 50)).toMSecsSinceEpoch();
  const DeskSyncState s = stateOf(CloudProvider::oneDrive, true, yesterday, std::nullopt);
  EXPECT_EQ(s.detail(t, QStringLiteral("en_US"), now), QStringLiteral("Last synced: 3/13/2026 23:50"));
  // The texts stay English while the tag is German: the tag alone turns 3/13/2026 into 13.3.2026.
  EXPECT_EQ(s.detail(t, QStringLiteral("de"), now), QStringLiteral("Last synced: 13.3.2026 23:50"));
}

// Today's time of the last sync in the digits the language's dates use: ASCII in Arabic, Urdu and Hindi as in
// English, Bengali's own in Bengali.
TEST(DeskSyncStateTest, TodaysTimeIsWrittenInTheDigitsOfTheLanguagesDates) {
  const std::int64_t now = QDateTime(QDate(2026, 3, 14), QTime(9, 40)).toMSecsSinceEpoch();
  const std::int64_t earlier = QDateTime(QDate(2026, 3, 14), QTime(9, 5)).toMSecsSinceEpoch();
  const DeskSyncState s = stateOf(CloudProvider::oneDrive, true, earlier, std::nullopt);
  const std::pair<const char*, QString> rows[] = {{"ar", QStringLiteral("09:05")},
                                                  {"ur", QStringLiteral("09:05")},
                                                  {"hi", QStringLiteral("09:05")},
                                                  {"en", QStringLiteral("09:05")},
                                                  {"bn", QStringLiteral("০৯:০৫")}};
  for (const auto& [code, time] : rows) {
    SCOPED_TRACE(code);
    const QString tag = QString::fromLatin1(code);
    const AppLocalizations t = appLocalizationsForLanguage(tag);
    // The expected sentence uses the language's own message around a literal time, so a changed
    // translation does not break the row, but wrong digits do.
    EXPECT_EQ(s.detail(t, tag, now), t.cloudLastSyncedAt(time));
  }
}

TEST(DeskSyncStateTest, OnlyThePausingCodesRaiseTheStrip) {
  const AppLocalizations& t = englishAppLocalizations();
  struct Row {
    const char* code;
    std::optional<QString> strip;
  };
  // Both tampered codes share one text. "network" needs attention in the wording table above, yet
  // raises no strip.
  const QList<Row> rows = {
      {"remote-foreign", QStringLiteral("Sync paused: the cloud backup belongs to another vault")},
      {"remote-tampered", QStringLiteral("Sync paused: the cloud backup could not be verified")},
      {"tampered", QStringLiteral("Sync paused: the cloud backup could not be verified")},
      {"remote-tooLarge", QStringLiteral("Sync paused: the cloud backup is too large")},
      {"account-unconfirmed", QStringLiteral("Another account was chosen")},
      {"icloud-pending", std::nullopt},
      {"network", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const DeskSyncState s = stateOf(CloudProvider::googleDrive, true, std::nullopt, QString::fromLatin1(row.code));
    EXPECT_EQ(s.stripTitle(t), row.strip);
    // A fresh strip for each row keeps the visibility left by one code from passing for the next.
    DeskSyncStrip strip;
    strip.setState(s);
    // A parentless widget counts as hidden until it is shown, so a row with a text passes only if
    // setState shows the strip.
    EXPECT_EQ(!strip.isHidden(), row.strip.has_value());
    if (row.strip) {
      // The spoken name joins provider, title and target, as in "Google Drive: Another account was
      // chosen. Cloud Sync".
      EXPECT_EQ(strip.accessibleName(), QStringLiteral("Google Drive: ") + *row.strip + QStringLiteral(". Cloud Sync"));
    }
  }
  // Sync turned off hides the strip whatever the last run said.
  const DeskSyncState off = stateOf(CloudProvider::googleDrive, false, std::nullopt, QStringLiteral("remote-foreign"));
  EXPECT_EQ(off.stripTitle(t), std::nullopt);
}

}  // namespace
}  // namespace kv::test
