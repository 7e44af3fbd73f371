/*
 * Checks how the program registers itself as a handler for URL schemes, using real files. A
 * registration call writes a desktop entry into the applications folder and default lines into
 * mimeapps.list; the tests then read both files back, or ask for the handler that now counts as
 * the default. The fixture clears these places before each of its tests, so a test first plants
 * what other programs would have left there and then registers. The last test needs no files: it
 * checks the quoting and parsing of command lines as plain strings.
 */
#include "host/platform/url_schemes.h"

#include "host/platform/program_icon.h"
#include "tests/host/support/program_logo.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace kv::host {
namespace {

// Runs in the private configuration and data folders the test main set up.
class UrlSchemes : public ::testing::Test {
 protected:
  // A failed ASSERT returns from SetUp at once, and the test body is then skipped. The two HOME
  // checks therefore have to stay above the removals: a folder that resolves elsewhere stops the
  // run before anything is deleted.
  void SetUp() override {
    config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    ASSERT_TRUE(config.startsWith(qEnvironmentVariable("HOME")));
    ASSERT_TRUE(applications.startsWith(qEnvironmentVariable("HOME")));
    QFile::remove(QDir(config).filePath(QStringLiteral("mimeapps.list")));
    QDir(applications).removeRecursively();
    // removeRecursively deletes the folder itself too, and opening a file for writing does not
    // create its parent, so the folder must exist again before a test plants an entry.
    QDir().mkpath(applications);
  }

  // Replaces the whole content, since WriteOnly truncates. The ASSERT ends only this helper on
  // failure; the calling test runs on with the failure recorded.
  void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // A file that cannot be opened reads as empty, so callers can't tell an absent file from an
  // empty one. otherHandler relies on this to start a new list.
  QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Installs a desktop entry for another program and makes it the default for the scheme. Both
  // halves matter, because a default whose entry is not installed is passed over.
  void otherHandler(const char* scheme, const char* desktop, const QByteArray& exec) {
    write(QDir(applications).filePath(QString::fromLatin1(desktop)),
          "[Desktop Entry]\nType=Application\nName=Other\nExec=" + exec + "\n");
    QByteArray list = read(QDir(config).filePath(QStringLiteral("mimeapps.list")));
    if (list.isEmpty()) list = "[Default Applications]\n";
    // The line goes at the very end of the file, so it lands in the right group only while
    // [Default Applications] is the last one. Two calls in a row give one header followed by two
    // lines.
    list += QByteArray("x-scheme-handler/") + scheme + "=" + desktop + ";\n";
    write(QDir(config).filePath(QStringLiteral("mimeapps.list")), list);
  }

  // The space in the folder name forces the Exec line to quote the path.
  const QString program = QStringLiteral("/opt/kv app/kestravin");
  QString config;
  QString applications;
};

// The entry names the logo, written as a picture into the user's data folder, at every start.
TEST_F(UrlSchemes, TheEntryNamesTheProgramsLogo) {
  // Removing the picture first proves that the one checked below was written by this registration
  // and not left by an earlier test.
  QFile::remove(ProgramIconFilePath());
  ASSERT_FALSE(RegisterUrlSchemes(program).isEmpty());
  const QString path = ProgramIconFilePath();
  ASSERT_TRUE(path.startsWith(qEnvironmentVariable("HOME")));
  const QByteArray entry = read(QDir(applications).filePath(QStringLiteral("kestravin.desktop")));
  // The newline on each side makes this match a complete line, not the tail of another key.
  EXPECT_TRUE(entry.contains("\nIcon=" + path.toUtf8() + "\n")) << entry.constData();
  EXPECT_TRUE(testing::looksLikeLogo(QImage(path)));
  ASSERT_FALSE(RegisterUrlSchemes(program).isEmpty());
  EXPECT_EQ(read(QDir(applications).filePath(QStringLiteral("kestravin.desktop"))), entry);
}

TEST_F(UrlSchemes, FreshUserGetsAllThreeSchemes) {
  const QStringList schemes = RegisterUrlSchemes(program);
  // The result lists the schemes the program now handles, and the comparison includes their order.
  EXPECT_EQ(schemes, (QStringList{QStringLiteral("kestravin"), QStringLiteral("otpauth"),
                                  QStringLiteral("apple-otpauth")}));
  const QByteArray entry = read(QDir(applications).filePath(QStringLiteral("kestravin.desktop")));
  EXPECT_TRUE(entry.contains("Exec=\"/opt/kv app/kestravin\" %u\n")) << entry.constData();
  EXPECT_TRUE(entry.contains(
      "MimeType=x-scheme-handler/kestravin;x-scheme-handler/otpauth;x-scheme-handler/apple-otpauth;\n"));
  for (const char* scheme : {"kestravin", "otpauth", "apple-otpauth"}) {
    EXPECT_EQ(DefaultSchemeHandler(QString::fromLatin1(scheme)), QStringLiteral("kestravin.desktop")) << scheme;
  }
  // A second start rewrites the same, without duplicate lines.
  EXPECT_EQ(RegisterUrlSchemes(program).size(), 3);
  // The search text includes the prefix and the slash, so the apple-otpauth line is not counted
  // along with it.
  EXPECT_EQ(read(QDir(config).filePath(QStringLiteral("mimeapps.list"))).count("x-scheme-handler/otpauth="), 1);
}

// A start that finds the registration as it would write it leaves both files untouched (no replace, no flush);
// one that finds a changed entry writes it again.
TEST_F(UrlSchemes, AnUnchangedRegistrationIsNotWrittenAgain) {
  ASSERT_EQ(RegisterUrlSchemes(program).size(), 3);
  const QString entry = QDir(applications).filePath(QStringLiteral("kestravin.desktop"));
  const QString list = QDir(config).filePath(QStringLiteral("mimeapps.list"));
  // A write during the test would set the modification time to now, so a time 30 days back shows
  // whether a file was touched.
  const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-30);
  for (const QString& path : {entry, list}) {
    QFile file(path);
    // ReadWrite opens without truncating; WriteOnly would empty the file and so force the rewrite
    // this test rules out. The file has to be open for setFileTime to work.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
  }
  const QByteArray before = read(entry);
  EXPECT_EQ(RegisterUrlSchemes(program).size(), 3);
  for (const QString& path : {entry, list}) {
    EXPECT_EQ(QFileInfo(path).lastModified().toUTC(), past) << path.toStdString();
  }
  EXPECT_EQ(read(entry), before);
  // Another program folder changes the entry, which is written again.
  EXPECT_EQ(RegisterUrlSchemes(QStringLiteral("/opt/moved/kestravin")).size(), 3);
  EXPECT_NE(QFileInfo(entry).lastModified().toUTC(), past);
  EXPECT_TRUE(read(entry).contains("Exec=\"/opt/moved/kestravin\" %u\n"));
}

TEST_F(UrlSchemes, AnotherProgramKeepsItsScheme) {
  otherHandler("otpauth", "authenticator.desktop", "/usr/bin/authenticator %u");
  // This replaces the list otherHandler has just made, keeping its otpauth default and adding
  // lines the registration has no business with. The desktop entry from that call stays in use.
  write(QDir(config).filePath(QStringLiteral("mimeapps.list")),
        "[Default Applications]\ntext/html=browser.desktop;\nx-scheme-handler/otpauth=authenticator.desktop;\n\n"
        "[Added Associations]\nimage/png=viewer.desktop;\n");
  const QStringList schemes = RegisterUrlSchemes(program);
  EXPECT_EQ(schemes, (QStringList{QStringLiteral("kestravin"), QStringLiteral("apple-otpauth")}));
  EXPECT_EQ(DefaultSchemeHandler(QStringLiteral("otpauth")), QStringLiteral("authenticator.desktop"));
  const QByteArray list = read(QDir(config).filePath(QStringLiteral("mimeapps.list")));
  EXPECT_TRUE(list.contains("text/html=browser.desktop;")) << list.constData();
  // Header and line are matched as one piece, so a default inserted at the top of this later group
  // would fail here.
  EXPECT_TRUE(list.contains("[Added Associations]\nimage/png=viewer.desktop;")) << list.constData();
}

// Ownership follows the executable, not the desktop file's name: plain.desktop is taken over
// because its command runs a program called kestravin. One command is quoted and the other is not,
// so both forms must be parsed.
TEST_F(UrlSchemes, CopiesOfThisProgramAreTakenOver) {
  otherHandler("otpauth", "old-kestravin.desktop", "\"/elsewhere/kestravin\" %u");
  otherHandler("apple-otpauth", "plain.desktop", "/usr/local/bin/kestravin %u");
  EXPECT_EQ(RegisterUrlSchemes(program).size(), 3);
  EXPECT_EQ(DefaultSchemeHandler(QStringLiteral("otpauth")), QStringLiteral("kestravin.desktop"));
  EXPECT_EQ(DefaultSchemeHandler(QStringLiteral("apple-otpauth")), QStringLiteral("kestravin.desktop"));
}

TEST_F(UrlSchemes, AnEarlierBuildsSchemeIsGivenBackOnlyWhenItIsOurs) {
  otherHandler("com.example.signin", "old-kestravin.desktop", "\"/elsewhere/kestravin\" %u");
  otherHandler("com.other.signin", "other.desktop", "/usr/bin/other %u");
  // True means a default was removed. The foreign scheme answers false and keeps its handler, and
  // a repeated call answers false because nothing is left to remove.
  EXPECT_TRUE(RemoveLegacySchemeHandler(QStringLiteral("com.example.signin"), program));
  EXPECT_FALSE(RemoveLegacySchemeHandler(QStringLiteral("com.other.signin"), program));
  EXPECT_FALSE(RemoveLegacySchemeHandler(QStringLiteral("com.example.signin"), program));  // already gone
  EXPECT_EQ(DefaultSchemeHandler(QStringLiteral("com.example.signin")), QString());
  EXPECT_EQ(DefaultSchemeHandler(QStringLiteral("com.other.signin")), QStringLiteral("other.desktop"));
}

// The default the desktop really uses comes from the merged lists: a desktop's own list and the system's
// lists count as much as the user's, and an entry that is not installed is passed over.
TEST_F(UrlSchemes, SystemAndDesktopDefaultsAreRespected) {
  // Declared before the restore array, so it is destroyed after it: the variables get their old
  // values back before the folders they point to vanish.
  QTemporaryDir system;
  ASSERT_TRUE(system.isValid());
  const QString systemConfig = system.filePath(QStringLiteral("etc/xdg"));
  const QString systemApplications = system.filePath(QStringLiteral("usr/share/applications"));
  ASSERT_TRUE(QDir().mkpath(systemConfig) && QDir().mkpath(systemApplications));
  // Puts one environment variable back when the scope ends, also when an ASSERT leaves the test
  // early. The flag is needed because qgetenv returns an empty value both for an unset variable
  // and for one set to nothing.
  struct Restore {
    const char* name;
    QByteArray value;
    bool set;
    ~Restore() { set ? qputenv(name, value) : qunsetenv(name); }
  };
  const Restore restore[] = {{"XDG_CONFIG_DIRS", qgetenv("XDG_CONFIG_DIRS"), qEnvironmentVariableIsSet("XDG_CONFIG_DIRS")},
                             {"XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS"), qEnvironmentVariableIsSet("XDG_DATA_DIRS")},
                             {"XDG_CURRENT_DESKTOP", qgetenv("XDG_CURRENT_DESKTOP"),
                              qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP")}};
  qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemConfig));
  qputenv("XDG_DATA_DIRS", QFile::encodeName(system.filePath(QStringLiteral("usr/share"))));
  // The value is a colon-separated list of desktop names; its GNOME part is what brings
  // gnome-mimeapps.list into play.
  qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");

  // otpauth: the system's default handler; apple-otpauth: the desktop's own list in the user's folder.
  write(QDir(systemApplications).filePath(QStringLiteral("authenticator.desktop")),
        "[Desktop Entry]\nType=Application\nName=Auth\nExec=/usr/bin/authenticator %u\n");
  // The first name has no desktop entry in either applications folder, so the lookup has to move
  // on to the second.
  write(QDir(systemConfig).filePath(QStringLiteral("mimeapps.list")),
        "[Default Applications]\nx-scheme-handler/otpauth=gone.desktop;authenticator.desktop;\n");
  write(QDir(applications).filePath(QStringLiteral("keys.desktop")),
        "[Desktop Entry]\nType=Application\nName=Keys\nExec=/usr/bin/keys %u\n");
  write(QDir(config).filePath(QStringLiteral("gnome-mimeapps.list")),
        "[Default Applications]\nx-scheme-handler/apple-otpauth=keys.desktop;\n");
  EXPECT_EQ(DefaultSchemeHandler(QStringLiteral("otpauth")), QStringLiteral("authenticator.desktop"));
  EXPECT_EQ(DefaultSchemeHandler(QStringLiteral("apple-otpauth")), QStringLiteral("keys.desktop"));
  EXPECT_EQ(RegisterUrlSchemes(program), QStringList{QStringLiteral("kestravin")});
  const QByteArray list = read(QDir(config).filePath(QStringLiteral("mimeapps.list")));
  // A line in the user's own list would override the system's default, so leaving the scheme out
  // of the result is not enough; nothing may be written for it either.
  EXPECT_FALSE(list.contains("x-scheme-handler/otpauth=")) << list.constData();

  // Without the desktop's list and with the system's handler uninstalled, both are free again.
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  QFile::remove(QDir(systemApplications).filePath(QStringLiteral("authenticator.desktop")));
  EXPECT_EQ(RegisterUrlSchemes(program).size(), 3);
  // The desktop's own list in the user's folder comes before the general one there.
  EXPECT_EQ(MimeappsListPaths().first(), QDir(config).filePath(QStringLiteral("kde-mimeapps.list")));
  // SetUp clears only mimeapps.list, so this test has to remove its extra list itself.
  QFile::remove(QDir(config).filePath(QStringLiteral("gnome-mimeapps.list")));
}

// Quoting and parsing must be exact inverses. The third path packs in the characters with a
// special meaning in an Exec line: double quote, dollar, backtick, backslash and percent.
TEST(UrlSchemeCommand, QuotedPathReadsBack) {
  const QString paths[] = {QStringLiteral("/opt/kestravin"), QStringLiteral("/opt/a b/kestravin"),
                           QStringLiteral("/o\"p$t/`x`\\y/100%/kestravin")};
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    // The field code is added after quoting, so it stays a placeholder for the URL while a percent
    // sign in the path is kept as text.
    const QString exec = DesktopExecQuote(path) + QStringLiteral(" %u");
    EXPECT_EQ(CommandExecutablePath(exec), path);
    EXPECT_TRUE(IsOwnCommand(exec, path));
  }
  EXPECT_EQ(CommandExecutablePath(QStringLiteral("  /usr/bin/x --flag %u")), QStringLiteral("/usr/bin/x"));
  EXPECT_EQ(CommandExecutablePath(QStringLiteral(" \t ")), QString());
  // The whole file name has to match; a name that merely begins with the program's is foreign.
  EXPECT_FALSE(IsOwnCommand(QStringLiteral("/usr/bin/kestravin-helper %u"), QStringLiteral("/opt/kestravin")));
}

}  // namespace
}  // namespace kv::host
