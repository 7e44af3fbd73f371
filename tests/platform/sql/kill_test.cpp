// A writer killed at any point leaves a database that opens with either the old or the new rows. The writer is
// this test program itself, run again with a hidden helper test that signals on standard output where it is.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cstdio>
#include <future>

#include "platform/sql/database.h"
#include "tests/platform/sql/sql_test_support.h"

namespace kv::sql::test {
namespace {

constexpr char kPathVariable[] = "KV_SQL_KILL_DB";
constexpr char kModeVariable[] = "KV_SQL_KILL_MODE";

OpenOptions generations() {
  OpenOptions options = keyed();
  options.version = 1;
  options.onCreate = [](Executor& e, int) {
    e.execute(QStringLiteral("CREATE TABLE rows (id INTEGER PRIMARY KEY, gen INTEGER NOT NULL, payload BLOB)"));
  };
  return options;
}

// Replaces every row with `count` rows of generation `gen`.
void writeGeneration(Executor& e, int gen, int count, int payloadSize) {
  e.delete_(QStringLiteral("rows"));
  for (int i = 0; i < count; ++i) {
    e.insert(QStringLiteral("rows"), {{QStringLiteral("id"), i},
                                      {QStringLiteral("gen"), gen},
                                      {QStringLiteral("payload"), QByteArray(payloadSize, char('a' + (gen + i) % 26))}});
  }
}

void signal(const QByteArray& line) {
  std::fputs(line.constData(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// The writer. "mid": stops inside a transaction larger than the page cache, so pages already reached the file.
// "loop": commits one generation after the other until killed.
TEST(SqlKillHelper, DISABLED_WriteUntilKilled) {
  const QString file = qEnvironmentVariable(kPathVariable);
  const QString mode = qEnvironmentVariable(kModeVariable);
  if (file.isEmpty()) GTEST_SKIP() << "run by the kill test only";
  auto db = open(file, generations());
  if (mode == QLatin1String("mid")) {
    waitTask(db->transaction([](Executor& e) {
      writeGeneration(e, 2, 2000, 4096);
      signal("KV-SQL-KILL inside");
      std::promise<void> never;
      never.get_future().wait();
    }));
  } else {
    for (int gen = 2;; ++gen) {
      waitTask(db->transaction([gen](Executor& e) { writeGeneration(e, gen, 200, 1024); }));
      signal("KV-SQL-KILL committed " + QByteArray::number(gen));
    }
  }
}

using SqlKillTest = SqlTest;

TEST_F(SqlKillTest, KilledWriterLeavesTheOldOrTheNewRows) {
  struct Case {
    const char* mode;
    int rowsPerGeneration;
    int killAfterGeneration;
  };
  for (const Case& c : {Case{"mid", 2000, 0}, Case{"loop", 200, 3}}) {
    SCOPED_TRACE(c.mode);
    const QString file = path(QStringLiteral("%1.db").arg(QLatin1String(c.mode)));
    {
      auto db = open(file, generations());
      waitTask(db->transaction([&c](Executor& e) { writeGeneration(e, 1, c.rowsPerGeneration, 64); }));
      waitTask(db->close());
    }

    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kPathVariable), file);
    env.insert(QString::fromLatin1(kModeVariable), QString::fromLatin1(c.mode));
    // The writer's private home goes into this test's folder, so nothing of it outlives the test.
    env.insert(QStringLiteral("TMPDIR"), dir_.path());
    writer.setProcessEnvironment(env);
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=SqlKillHelper.DISABLED_WriteUntilKilled"),
                  QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(writer.waitForStarted());

    const QRegularExpression marker(QStringLiteral("KV-SQL-KILL (inside|committed (\\d+))"));
    QByteArray output;
    int lastCommitted = 1;
    bool reached = false;
    while (!reached) {
      ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().toStdString();
      output += writer.readAllStandardOutput();
      auto matches = marker.globalMatch(QString::fromUtf8(output));
      while (matches.hasNext()) {
        const auto match = matches.next();
        if (match.captured(1) == QLatin1String("inside")) {
          reached = true;
        } else {
          lastCommitted = std::max(lastCommitted, match.captured(2).toInt());
          reached = lastCommitted >= c.killAfterGeneration;
        }
      }
    }
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished());
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    if (QLatin1String(c.mode) == QLatin1String("mid")) {
      // The kill really hit a write in progress: the rollback journal is still there.
      EXPECT_TRUE(QFile::exists(file + QStringLiteral("-journal")));
    }

    auto db = open(file, generations());
    EXPECT_TRUE(waitTask(quickCheck(*db)));
    const Rows gens = waitTask(
        db->rawQuery(QStringLiteral("SELECT gen, count(*), min(length(payload)) FROM rows GROUP BY gen")));
    ASSERT_EQ(gens.size(), 1u);
    const qint64 gen = gens[0].at(0).toInteger().value_or(-1);
    EXPECT_EQ(gens[0].at(1).toInteger(), c.rowsPerGeneration);
    if (QLatin1String(c.mode) == QLatin1String("mid")) {
      EXPECT_EQ(gen, 1);
    } else {
      EXPECT_GE(gen, lastCommitted);
      EXPECT_LE(gen, lastCommitted + 1);
    }
    waitTask(db->close());
  }
}

}  // namespace
}  // namespace kv::sql::test
