/*
 * Checks how XdgAutostart switches the program's start at login on and off through a desktop entry
 * in the user's configuration folder. Both setEnabled() and state() answer with a state name, and
 * the tests compare that name with what the file on disk holds. The entry counts as ours only if
 * its Exec line matches command(), and the program's path and the rights on its folder decide
 * whether it may be used at all. The paths come from HOME and XDG_CONFIG_HOME, and the first test
 * needs to begin without an entry of ours there.
 */
#include "host/platform/launch_at_startup.h"

#include "host/platform/program_icon.h"
#include "tests/host/support/program_logo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace kv::host {
namespace {

// The space in the folder name makes quoting necessary. No test creates this program, so switching
// on must work without the file being there.
const QString kProgram = QStringLiteral("/opt/Kestravin App/kestravin");

class LaunchAtStartupTest : public ::testing::Test {
 protected:
  QString entryText() const {
    QFile file(autostart.entryPath());
    // A missing entry reads as empty text, so a check for a line in it simply fails.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  void writeEntry(const QString& text) {
    // Opening a file for writing does not create its folder, so the folder is made first. An entry
    // already there is overwritten.
    QDir().mkpath(QFileInfo(autostart.entryPath()).path());
    QFile file(autostart.entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }

  XdgAutostart autostart{kProgram};
};

TEST_F(LaunchAtStartupTest, TheEntryLivesInTheUsersAutostartFolder) {
  EXPECT_EQ(autostart.entryPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/kestravin.desktop");
  EXPECT_EQ(autostart.state(), QStringLiteral("disabled"));
  EXPECT_EQ(autostart.setEnabled(true), QStringLiteral("enabled"));
  // The line breaks on both sides tie the match to a whole line. The switch stands outside the
  // quotes, so it is an argument of its own and not part of the path.
  EXPECT_TRUE(entryText().contains(QStringLiteral("\nExec=\"/opt/Kestravin App/kestravin\" --autostart\n")));
  EXPECT_EQ(autostart.setEnabled(false), QStringLiteral("disabled"));
  EXPECT_FALSE(QFile::exists(autostart.entryPath()));
}

// The entry names the logo, written as a picture into the user's data folder.
TEST_F(LaunchAtStartupTest, TheEntryNamesTheProgramsLogo) {
  // Removes a picture left from before, so that the one read below must have been written by
  // setEnabled().
  QFile::remove(ProgramIconFilePath());
  ASSERT_EQ(autostart.setEnabled(true), QStringLiteral("enabled"));
  const QString path = ProgramIconFilePath();
  ASSERT_TRUE(path.startsWith(qEnvironmentVariable("HOME")));
  EXPECT_TRUE(entryText().contains(QStringLiteral("\nIcon=") + path + u'\n')) << entryText().toStdString();
  EXPECT_TRUE(testing::looksLikeLogo(QImage(path)));
  EXPECT_EQ(QImage(path).size(), QSize(256, 256));
  autostart.setEnabled(false);
}

TEST_F(LaunchAtStartupTest, TheUsersSwitchIsHonouredUntilSwitchedOnAgain) {
  // Built from command(), so the Exec line matches exactly. The lines added in the cases below
  // fall into the same group, as no other group follows.
  const QString ours =
      QStringLiteral("[Desktop Entry]\nType=Application\nExec=") + autostart.command() + "\n";
  const struct {
    const char* name;
    QString text;
    const char* state;
  } cases[] = {
      {"ours", ours, "enabled"},
      {"switched off", ours + "X-GNOME-Autostart-enabled=false\n", "disabledByUser"},
      {"hidden", ours + "Hidden=true\n", "disabledByUser"},
      {"other program", "[Desktop Entry]\nExec=\"/usr/bin/other\" --autostart\n", "disabled"},
      {"switch twice", "[Desktop Entry]\nExec=" + autostart.command() + " --autostart\n", "disabled"},
      {"exec in another group", "[Other]\nExec=" + autostart.command() + "\n", "disabled"},
  };
  // Ours with an off switch is "disabledByUser", while an entry that is not ours is just
  // "disabled". In "switch twice" command() already ends in --autostart, so one more makes a
  // different command. An Exec line outside the [Desktop Entry] group does not count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeEntry(c.text);
    EXPECT_EQ(autostart.state(), QString::fromLatin1(c.state));
  }
  writeEntry(ours + "Hidden=true\n");
  // Switching on has to override the Hidden line, or the state would still be "disabledByUser".
  EXPECT_EQ(autostart.setEnabled(true), QStringLiteral("enabled"));
}

TEST_F(LaunchAtStartupTest, AnotherProgramsEntryIsLeftAlone) {
  const QString theirs = QStringLiteral("[Desktop Entry]\nExec=/usr/bin/other\n");
  writeEntry(theirs);
  // The answer is "disabled" because no entry of ours exists, even though the file stays in place.
  EXPECT_EQ(autostart.setEnabled(false), QStringLiteral("disabled"));
  EXPECT_EQ(entryText(), theirs);
}

TEST_F(LaunchAtStartupTest, PathsAreQuotedSoTheyCannotAddArguments) {
  // Two layers of escaping apply in a desktop entry: quoting puts a backslash before a quote or
  // dollar sign, and the string value then doubles that backslash. A percent sign starts a field
  // code, so it is written twice. The raw strings show the text just as it stands in the file.
  const struct {
    QString path;
    QString command;
  } cases[] = {
      {"/opt/a\"b/kv", R"("/opt/a\\"b/kv" --autostart)"},
      {"/opt/$HOME/kv", R"("/opt/\\$HOME/kv" --autostart)"},
      {"/opt/100%/kv", R"("/opt/100%%/kv" --autostart)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    XdgAutostart entry(c.path);
    EXPECT_EQ(entry.command(), c.command);
    EXPECT_EQ(entry.setEnabled(true), QStringLiteral("enabled"));
    EXPECT_EQ(entry.setEnabled(false), QStringLiteral("disabled"));
  }
}

TEST_F(LaunchAtStartupTest, NoUsableProgramPathIsUnsupported) {
  // An empty path, a relative one, and one with a line break that would add a second Exec line to
  // the entry.
  for (const QString& path :
       {QString(), QStringLiteral("kestravin"), QStringLiteral("/opt/a\nExec=/bin/sh")}) {
    SCOPED_TRACE(path.toStdString());
    XdgAutostart entry(path);
    EXPECT_EQ(entry.state(), QStringLiteral("unsupported"));
    EXPECT_EQ(entry.setEnabled(true), QStringLiteral("unsupported"));
    EXPECT_FALSE(QFile::exists(entry.entryPath()));
  }
}

// A program that other accounts can change must not run at every login: switching on is refused, an entry of
// ours is removed once its folder has become changeable, and another program's entry stays.
TEST_F(LaunchAtStartupTest, AFolderOthersCanChangeIsRefused) {
  QTemporaryDir top;
  ASSERT_TRUE(top.isValid());
  const QString folder = top.filePath(QStringLiteral("Kestravin"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString program = folder + QStringLiteral("/kestravin");
  QFile file(program);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QByteArray native = QFile::encodeName(folder);
  // The outer folder is closed to others as well, so only the mode of the inner folder changes
  // during the test.
  ASSERT_EQ(chmod(QFile::encodeName(top.path()).constData(), 0700), 0);
  ASSERT_EQ(chmod(native.constData(), 0700), 0);

  XdgAutostart entry(program);
  ASSERT_EQ(entry.setEnabled(true), QStringLiteral("enabled"));
  ASSERT_EQ(chmod(native.constData(), 0777), 0);  // now every account can replace the program
  // Asking for the state is more than a read here: this call is what removes our entry, so it has
  // to come before the check that the file is gone.
  EXPECT_EQ(entry.state(), QStringLiteral("unsafeFolder"));
  EXPECT_FALSE(QFile::exists(entry.entryPath()));
  EXPECT_EQ(entry.setEnabled(true), QStringLiteral("unsafeFolder"));
  EXPECT_FALSE(QFile::exists(entry.entryPath()));
  // Even switching off reports the folder and not "disabled".
  EXPECT_EQ(entry.setEnabled(false), QStringLiteral("unsafeFolder"));

  const QString theirs = QStringLiteral("[Desktop Entry]\nExec=/usr/bin/other\n");
  writeEntry(theirs);
  EXPECT_EQ(entry.state(), QStringLiteral("unsafeFolder"));
  EXPECT_EQ(entryText(), theirs);
  // The other program's entry was kept on purpose, so it is removed by hand before the link is
  // tried.
  QFile::remove(entry.entryPath());

  // The program reached through a link counts where the link leads.
  const QString linked = top.filePath(QStringLiteral("kestravin-link"));
  ASSERT_TRUE(QFile::link(program, linked));
  XdgAutostart throughLink(linked);
  // The link itself lies in the closed outer folder, so the refusal can only come from the folder
  // of its target.
  EXPECT_EQ(throughLink.setEnabled(true), QStringLiteral("unsafeFolder"));
  ASSERT_EQ(chmod(native.constData(), 0700), 0);
  // The same object accepts the program once the mode is back, so the rights are looked at on each
  // call and not kept from the construction.
  EXPECT_EQ(throughLink.setEnabled(true), QStringLiteral("enabled"));
  EXPECT_EQ(throughLink.setEnabled(false), QStringLiteral("disabled"));
}

}  // namespace
}  // namespace kv::host
