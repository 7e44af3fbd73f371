/*
 * Checks how diagnostics lines are formatted, cut, stored and rolled over, and how UTF-16 text
 * becomes UTF-8 within a size limit. FormatLogLine fills a fixed buffer, append writes the bytes
 * to a file in a temporary folder, and the test reads that file back raw. The rollover and
 * two-writer tests skip the formatting, so their files hold the given bytes plus CR LF and no
 * prefix.
 */
#include "host/core/host_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdarg>
#include <string>

namespace kv::host {
namespace {

QByteArray readFile(const QString& path) {
  QFile f(path);
  // A file that cannot be opened reads as empty, so a missing log shows up in the caller's
  // comparison.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::size_t format(char (&buffer)[DiagnosticsLog::kLineBuffer], const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::size_t n = FormatLogLine(buffer, fmt, args);
  va_end(args);
  return n;
}

TEST(DiagnosticsLog, LinesEndWithCrLfAndCarryThePrefix) {
  QTemporaryDir dir;
  DiagnosticsLog log(dir.path());
  char buffer[DiagnosticsLog::kLineBuffer];
  const std::size_t n = format(buffer, "tray: %s (%d)", "icon added", 3);
  log.append(buffer, n);
  const QByteArray text = readFile(log.logPath());
  EXPECT_TRUE(text.startsWith("[kestravin-win ")) << text.constData();
  EXPECT_TRUE(text.endsWith("s] tray: icon added (3)\r\n")) << text.constData();
}

TEST(DiagnosticsLog, LongLineIsCutAt511Bytes) {
  QTemporaryDir dir;
  DiagnosticsLog log(dir.path());
  char buffer[DiagnosticsLog::kLineBuffer];
  const std::string big(2000, 'x');
  const std::size_t n = format(buffer, "%s", big.c_str());
  EXPECT_EQ(n, 511u);
  log.append(buffer, n);
  const QByteArray text = readFile(log.logPath());
  // append adds its CR LF after the cut text: 511 + 2 = 513 bytes.
  EXPECT_EQ(text.size(), 513);
  EXPECT_TRUE(text.endsWith("x\r\n"));
}

TEST(DiagnosticsLog, RollsOverToTheOldFileAtTheSizeLimit) {
  QTemporaryDir dir;
  const QString logPath = QDir(dir.path()).filePath(QStringLiteral("diagnostics.log"));
  const QString oldPath = QDir(dir.path()).filePath(QStringLiteral("diagnostics.old.log"));
  {
    // The inner block closes both files, and so flushes them, before the log is created.
    QFile f(logPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(262000, 'a'));
    QFile older(oldPath);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("older");
  }
  DiagnosticsLog log(dir.path());
  const std::string line(200, 'b');
  log.append(line.data(), line.size());
  // The 200-byte line needs 202 bytes with its CR LF. It starts a new file, and the full one takes
  // the place of the old file that held "older".
  EXPECT_EQ(readFile(oldPath).size(), 262000);
  EXPECT_EQ(readFile(logPath), QByteArray::fromStdString(line) + "\r\n");

  // Below the limit lines append to the current file.
  log.append(line.data(), line.size());
  EXPECT_EQ(readFile(logPath).size(), 2 * 202);
}

TEST(DiagnosticsLog, NoFolderMeansNoFileButNoFailure) {
  DiagnosticsLog log{QString()};
  log.append("x", 1);
  EXPECT_TRUE(log.logPath().isEmpty());
}

TEST(DiagnosticsLog, TwoWritersAppendToOneFile) {
  QTemporaryDir dir;
  DiagnosticsLog first(dir.path());
  DiagnosticsLog second(dir.path());
  first.append("one", 3);
  second.append("two", 3);
  first.append("three", 5);
  EXPECT_EQ(readFile(first.logPath()), QByteArray("one\r\ntwo\r\nthree\r\n"));
}

TEST(Utf8FromUtf16, CutsAtTheLimitAndRefusesUnpairedSurrogates) {
  EXPECT_EQ(Utf8FromUtf16(nullptr), "");
  EXPECT_EQ(Utf8FromUtf16(u"gr\u00fc\u00df"), "gr\xc3\xbc\xc3\x9f");
  EXPECT_EQ(Utf8FromUtf16(u"\U0001F600"), "\xf0\x9f\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // One unpaired surrogate empties the whole result; the valid 'a' before it is not kept.
  EXPECT_EQ(Utf8FromUtf16(lone), "");
  const char16_t loneLow[] = {0xDC00, 0};
  EXPECT_EQ(Utf8FromUtf16(loneLow), "");
  std::u16string big(40000, u'z');
  EXPECT_EQ(Utf8FromUtf16(big.c_str()).size(), 32767u);
}

}  // namespace
}  // namespace kv::host
