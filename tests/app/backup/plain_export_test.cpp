/*
 * Checks the CSV export from the inside out: the cells rowFor makes for one item, the quoting and
 * assembly of the text, and a whole exportCsv run on a test database. The row tests read cells by
 * column name, while the buildCsv test pins the column order. The service tests go through
 * exportTo, which prepares the dialog's answer before starting the export. Its result has three
 * outcomes: true for a written file, false for a refusal, none for a cancelled dialog.
 */
#include "app/services/plain_export_service.h"

#include "app/services/import/csv_reader.h"
#include "app/services/key_file_io.h"
#include "platform/async/testing/test_clock.h"
#include "platform/desktop/file_dialogs.h"
#include "tests/app/database/database_test_support.h"

#include <QFile>

#include <sys/stat.h>

namespace kv::test {
namespace {

PlainExportLabels labels() {
  PlainExportLabels l;
  // The two callbacks rename one name each and pass others through, so a test can tell a
  // translated label from a raw one.
  l.fieldLabel = [](const QString& key) { return key == QStringLiteral("field_pin") ? QStringLiteral("PIN") : key; };
  l.folderLabel = [](const QString& name) { return name == QStringLiteral("Work") ? QStringLiteral("Arbeit") : name; };
  l.tagsLabel = QStringLiteral("Tags");
  return l;
}

VaultItem row(const char* id, const char* category = "credential") {
  VaultItem item;
  item.id = QString::fromLatin1(id);
  item.title = QString::fromLatin1(id);
  item.categoryType = QString::fromLatin1(category);
  return item;
}

// The cells of one item's row, by column name.
QHash<QString, QString> cellsOf(const VaultItem& item, const Json& payload, bool login) {
  const QStringList cells = PlainExportService::rowFor(item, payload, login, labels());
  QHash<QString, QString> named;
  // Cells are matched to kHeader by position, so a row must not be longer than the header. Looking
  // up a name that is not there gives an empty string, so tests have to spell columns as the
  // header does.
  for (qsizetype i = 0; i < cells.size(); ++i) named.insert(PlainExportService::kHeader[i], cells[i]);
  return named;
}

TEST(PlainExportRowTest, ASecureNoteKeepsItsUserNameAndPasswordAmongTheFields) {
  const Json payload = {{"title", "Door"}, {"username", "ann"}, {"password", "pw"}, {"notes", "side door"}};
  const auto cells = cellsOf(row("n", "secureNote"), payload, false);
  EXPECT_EQ(cells["type"], QStringLiteral("note"));
  EXPECT_EQ(cells["name"], QStringLiteral("Door"));
  EXPECT_EQ(cells["login_username"], QString());
  EXPECT_EQ(cells["login_password"], QString());
  EXPECT_EQ(cells["notes"], QStringLiteral("side door"));
  EXPECT_EQ(cells["fields"], QStringLiteral("username: ann\npassword: pw"));
  EXPECT_EQ(cells["reprompt"], QStringLiteral("0"));
}

TEST(PlainExportRowTest, ALoginTakesEachValueOnceFromItsAliases) {
  // The e-mail repeats the user name, so it is used up by login_username and must not turn up
  // again in fields.
  const Json same = {{"username", "ann@x.org"}, {"field_email", "ann@x.org"}, {"password", "pw"},
                     {"field_url", "https://x.org"}, {"field_totp_seed", "JBSW"}};
  auto cells = cellsOf(row("l"), same, true);
  EXPECT_EQ(cells["type"], QStringLiteral("login"));
  EXPECT_EQ(cells["login_username"], QStringLiteral("ann@x.org"));
  EXPECT_EQ(cells["login_uri"], QStringLiteral("https://x.org"));
  EXPECT_EQ(cells["login_totp"], QStringLiteral("JBSW"));
  EXPECT_EQ(cells["fields"], QString());

  // A user name of two spaces counts as blank, so field_username fills the column. The blank value
  // is still kept, which is why the expected line has three spaces after the colon: the
  // separator's one and the value's two. The e-mail differs from ann and therefore stays a field.
  const Json different = {{"username", "  "}, {"field_username", "ann"}, {"field_email", "ann@x.org"}};
  cells = cellsOf(row("l"), different, true);
  EXPECT_EQ(cells["login_username"], QStringLiteral("ann"));
  EXPECT_EQ(cells["fields"], QStringLiteral("username:   \nfield_email: ann@x.org"));
}

TEST(PlainExportRowTest, FieldsThatDoNotFitOneLineGoToTheNotes) {
  // Lines in fields have the form "label: value". The PIN breaks the line and the hint holds the
  // separator ": " itself, so both go to the notes as blocks set apart by a blank line. The custom
  // field with a blank label and no value leaves no trace.
  const Json payload = {{"notes", "first"},
                        {"field_pin", "12\n34"},
                        {"field_hint", "a: b"},
                        {"field_short", "ok"},
                        {"customFields", Json::array({Json{{"label", "Q"}, {"value", "A"}},
                                                      Json{{"label", " "}, {"value", ""}}})}};
  const auto cells = cellsOf(row("x", "secureNote"), payload, false);
  EXPECT_EQ(cells["notes"], QStringLiteral("first\n\nPIN:\n12\n34\n\nfield_hint:\na: b"));
  EXPECT_EQ(cells["fields"], QStringLiteral("field_short: ok\nQ: A"));
}

TEST(PlainExportRowTest, TagsShowUnlessTheOnlyTagIsTheDefault) {
  auto cells = cellsOf(row("x"), Json{{"category", "General"}}, true);
  EXPECT_EQ(cells["folder"], QStringLiteral("General"));
  EXPECT_EQ(cells["fields"], QString());
  // The spaces are trimmed before the label lookup; untrimmed, " Work " would miss the Arbeit
  // translation.
  cells = cellsOf(row("x"), Json{{"category", " Work "}}, true);
  EXPECT_EQ(cells["folder"], QStringLiteral("Arbeit"));
  EXPECT_EQ(cells["fields"], QStringLiteral("Tags: Arbeit"));
  // Work is both category and tag but is listed once.
  cells = cellsOf(row("x"), Json{{"category", "Work"}, {"tags", Json::array({"Work", "Home"})}}, true);
  EXPECT_EQ(cells["fields"], QStringLiteral("Tags: Arbeit; Home"));
  cells = cellsOf(row("x"), Json::object(), true);
  EXPECT_EQ(cells["folder"], QString());
}

TEST(PlainExportRowTest, FormulaCellsGetOneApostropheThatTheImporterTakesOff) {
  const Json payload = {{"title", "=HYPERLINK(1)"},
                        {"password", "=secret"},
                        {"customFields", Json::array({Json{{"label", "@cmd"}, {"value", "1"}}})}};
  const auto cells = cellsOf(row("f"), payload, true);
  EXPECT_EQ(cells["name"], QStringLiteral("'=HYPERLINK(1)"));
  // The password goes out unchanged, unlike the name and fields cells that begin with a formula
  // sign.
  EXPECT_EQ(cells["login_password"], QStringLiteral("=secret"));
  EXPECT_EQ(cells["fields"], QStringLiteral("'@cmd: 1"));
  EXPECT_EQ(CsvFormulaGuard::restore(cells["name"]), QStringLiteral("=HYPERLINK(1)"));
  // A text that already starts with '= gets one more apostrophe. Otherwise restore would strip the
  // text's own and turn '=x into =x.
  const auto noteCells = cellsOf(row("g"), Json{{"notes", "'=x"}}, true);
  EXPECT_EQ(noteCells["notes"], QStringLiteral("''=x"));
  EXPECT_EQ(CsvFormulaGuard::restore(noteCells["notes"]), QStringLiteral("'=x"));
}

TEST(PlainExportCsvTest, CellsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    const char* cell;
    const char* written;
  };
  for (const Case& c : {Case{"", ""}, Case{"plain", "plain"}, Case{" x", "\" x\""}, Case{"x ", "\"x \""},
                        Case{"a,b", "\"a,b\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
                        Case{"two\nlines", "\"two\nlines\""}, Case{"cr\r", "\"cr\r\""}}) {
    EXPECT_EQ(PlainExportService::escapeCell(QString::fromUtf8(c.cell)), QString::fromUtf8(c.written)) << c.cell;
  }
}

TEST(PlainExportCsvTest, TheTextHasTheHeaderAndOneCrLfRowPerLiveItem) {
  // Three rows drop out, each for its own reason: gone is deleted in the row, tomb in the payload,
  // and nopayload has no payload at all.
  QList<VaultItem> rows = {row("a"), row("gone"), row("tomb"), row("nopayload")};
  rows[1].deleted = true;
  QHash<QString, Json> payloads;
  payloads.insert(QStringLiteral("a"), Json{{"title", "A"}, {"password", "p"}});
  payloads.insert(QStringLiteral("gone"), Json{{"title", "Gone"}});
  payloads.insert(QStringLiteral("tomb"), Json{{"title", "Tomb"}, {"deleted", true}});
  const QString csv = PlainExportService::buildCsv(rows, payloads, labels());
  EXPECT_EQ(csv, QStringLiteral("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
                                "login_password,login_totp\r\n,,login,A,,,0,,,p,\r\n"));
  EXPECT_EQ(PlainExportService::fileNameFor(QDate(2026, 3, 7)), QStringLiteral("kestravin-export-2026-03-07.csv"));
}

class PlainExportServiceTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since service, dir and clock used below are its members.
    DatabaseTest::SetUp();
    dialogs = std::make_shared<PreparedFileDialogs>();
    exporter = std::make_unique<PlainExportService>(*service, dialogs, std::make_shared<PosixKeyFileIo>(), clock);
    folder = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(folder);
  }

  std::optional<bool> exportTo(std::optional<QString> path, int expectedUnreadable = 0) {
    dialogs->answer(std::move(path));
    // Counts both ends of the hold, so a test can see that it was released, after a refusal as
    // well.
    PlainExportService::HoldLifecycle hold = [this] {
      ++holds;
      return std::function<void()>([this] { ++releases; });
    };
    return await(exporter->exportCsv(expectedUnreadable, [this] { return unlockedState; }, QStringLiteral("Export"),
                                     hold, labels()));
  }
  // Hidden files count too, so a temporary file left behind under a dot name would show.
  QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

  std::shared_ptr<PreparedFileDialogs> dialogs;
  std::unique_ptr<PlainExportService> exporter;
  QString folder;
  bool unlockedState = true;
  int holds = 0;
  int releases = 0;
};

TEST_F(PlainExportServiceTest, WritesAPrivateFileUnderAFreeNameWhileTheDialogHeldTheLifecycle) {
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}, {"password", "pw"}});
  // The chosen path has no ending, so export.csv is the name it leads to; this file occupies it
  // and the export has to move on to export (1).csv.
  QFile taken(folder + QStringLiteral("/export.csv"));
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();

  ASSERT_EQ(exportTo(folder + QStringLiteral("/export")), true);
  EXPECT_EQ(holds, 1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(exporter->lastExportPath, folder + QStringLiteral("/export (1).csv"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(exporter->lastExportPath).constData(), &st), 0);
  // The mask drops the file type bits; 0600 lets the owner alone read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  QFile written(exporter->lastExportPath);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.readAll().endsWith(",,login,Alpha,,,0,,,pw,\r\n"));
  // The first 17 characters are the fixed part of the name; the date after them depends on the
  // day.
  EXPECT_EQ(dialogs->asked.at(0).request.proposedName.left(17), QStringLiteral("kestravin-export-"));
  EXPECT_EQ(files().size(), 2);
}

TEST_F(PlainExportServiceTest, NothingIsWrittenWhenTheVaultLockedOrItsContentChanged) {
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
  unlockedState = false;
  EXPECT_EQ(exportTo(folder + QStringLiteral("/locked.csv")), false);
  EXPECT_EQ(releases, 1);
  unlockedState = true;

  // The vault cannot open this text, so the row counts as unreadable. The export then goes ahead
  // only if the caller passes the current count of such rows, here 1.
  putRaw(QStringLiteral("broken"), foreignCipher());
  EXPECT_EQ(await(exporter->unreadableRowCount()), 1);
  // Accepted with no unreadable row, but one is there now.
  EXPECT_EQ(exportTo(folder + QStringLiteral("/changed.csv"), 0), false);
  EXPECT_EQ(exportTo(std::nullopt, 1), std::nullopt);
  EXPECT_TRUE(files().isEmpty());
  EXPECT_EQ(exportTo(folder + QStringLiteral("/accepted.csv"), 1), true);
  EXPECT_EQ(files(), QStringList{QStringLiteral("accepted.csv")});
}

TEST_F(PlainExportServiceTest, AVaultWithoutLiveItemsExportsNothing) {
  // The mark is the number 1 here, not true, and has to count as deleted all the same.
  insert(QStringLiteral("t"), Json{{"title", "T"}, {"deleted", 1}, {"trashed_at", 5}});
  EXPECT_EQ(exportTo(folder + QStringLiteral("/empty.csv")), false);
  EXPECT_TRUE(files().isEmpty());
}

}  // namespace
}  // namespace kv::test
