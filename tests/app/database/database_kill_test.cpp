// A process killed while the service rewrites every row leaves a vault database that opens with either the old
// or the new rows. The writer is this test program itself, run again with a hidden helper test.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cstdio>

#include "tests/app/database/database_test_support.h"

namespace kv::test {
namespace {

// Runs one test across two processes that share a database folder and its passphrase. The parent
// inserts the rows as generation 1, closes its own connection and starts this executable again,
// passing folder and key through environment variables. The child retags the rows in an endless
// loop and prints a marker after each write returns. The parent reads those markers, kills the
// child once generation 3 has been seen, then reopens the file and checks that the rows agree on
// one generation.
constexpr char kFolderVariable[] = "KV_DB_KILL_FOLDER";
constexpr char kKeyVariable[] = "KV_DB_KILL_KEY";
constexpr int kRows = 300;

QString generationTag(int gen) { return QStringLiteral("g%1").arg(gen); }

// Opens the file with a passphrase it is handed, as the parent's key service would give it.
class HandedKeyDatabaseService : public WindowsDatabaseService {
 public:
  HandedKeyDatabaseService(QString path, QString passphrase) : path_(std::move(path)), passphrase_(std::move(passphrase)) {}
  QCoro::Task<Connection> initDB() override {
    Connection connection = co_await openEncryptedAt(path_, passphrase_);
    co_return connection;
  }

 private:
  QString path_;
  QString passphrase_;
};

using DatabaseKillHelper = DatabaseTest;

// The writer: every generation retags all rows in one service write, then says so.
TEST_F(DatabaseKillHelper, DISABLED_RetagUntilKilled) {
  const QString folder = qEnvironmentVariable(kFolderVariable);
  if (folder.isEmpty()) GTEST_SKIP() << "run by the kill test only";
  await(service->closeDatabase());
  service = std::make_unique<HandedKeyDatabaseService>(QDir(folder).filePath(QStringLiteral("kestravin.db")),
                                                       qEnvironmentVariable(kKeyVariable));
  // Starts at 2 because the parent inserted the rows as g1; only the kill or a failed assertion
  // ends the loop.
  for (int gen = 2;; ++gen) {
    const QString tag = generationTag(gen);
    DatabaseService::Retag retag = [tag](const QStringList&) -> std::optional<QStringList> {
      return QStringList{tag};
    };
    clock->advance(1);
    ASSERT_EQ(await(service->writeTagChange(clock->nowMs(), {}, retag)), kRows);
    std::fprintf(stdout, "KV-DB-KILL committed %d\n", gen);
    // Standard output to a pipe is usually block-buffered, so without the flush the parent could
    // wait long for a marker.
    std::fflush(stdout);
  }
}

using DatabaseKillTest = DatabaseTest;

TEST_F(DatabaseKillTest, KilledWriterLeavesTheOldOrTheNewRows) {
  const std::string notes(1200, 'n');
  for (int i = 0; i < kRows; ++i) {
    insert(QStringLiteral("item-%1").arg(i), Json{{"notes", notes}, {"tags", Json::array({"g1"})}});
  }
  // Must be read before the close, which clears the open passphrase.
  const std::optional<QString> passphrase = CryptoService::openDbPassphrase();
  ASSERT_TRUE(passphrase);
  await(service->closeDatabase());

  QProcess writer;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kFolderVariable), dataFolder());
  env.insert(QString::fromLatin1(kKeyVariable), *passphrase);
  env.insert(QStringLiteral("TMPDIR"), dir.path());
  writer.setProcessEnvironment(env);
  writer.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=DatabaseKillHelper.DISABLED_RetagUntilKilled"),
                QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(writer.waitForStarted());

  const QRegularExpression marker(QStringLiteral("KV-DB-KILL committed (\\d+)"));
  // Kept across reads, since a chunk can end in the middle of a marker; the whole text is matched
  // again and the highest number wins.
  QByteArray output;
  int lastCommitted = 1;
  while (lastCommitted < 3) {
    ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().toStdString();
    output += writer.readAllStandardOutput();
    auto matches = marker.globalMatch(QString::fromUtf8(output));
    while (matches.hasNext()) lastCommitted = std::max(lastCommitted, matches.next().captured(1).toInt());
  }
  writer.kill();
  ASSERT_TRUE(writer.waitForFinished());
  // A writer that stopped on a failed assertion would exit normally and fail here.
  EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);

  auto db = await(service->database());
  const sql::Rows check = await(db->rawQuery(QStringLiteral("PRAGMA quick_check")));
  ASSERT_FALSE(check.empty());
  EXPECT_EQ(check[0].at(0).toText(), QStringLiteral("ok"));
  const VaultItemsWithPayloads all = await(service->getAllVaultItemsWithPayloads());
  ASSERT_EQ(all.items.size(), kRows);
  QSet<QString> generations;
  // Joins each payload's tags into one string, so a half-applied write would leave two entries,
  // such as g3 and g4.
  for (const Json& payload : all.payloads) generations.insert(VaultTags::tagsOf(payload).join(u','));
  ASSERT_EQ(generations.size(), 1);
  const QString gen = *generations.begin();
  // A commit can land before its marker is read: with 3 as the last one seen, g3 and g4 both pass.
  EXPECT_TRUE(gen == generationTag(lastCommitted) || gen == generationTag(lastCommitted + 1)) << gen.toStdString();
}

}  // namespace
}  // namespace kv::test
