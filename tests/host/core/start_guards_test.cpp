/*
 * Checks what happens when the program cannot start properly: its application library is absent or
 * broken, or a path is too long. Two tests run a copy of the real program in a temporary folder
 * and judge it by exit code, stderr and the diagnostics log. The others call the guard functions
 * directly: a load or a path check yields an EngineLoadResult, and EngineLoadFailureText turns
 * such a result into the message for the user. The tests that run or load the program need the
 * built binaries, which they find through test::binaryPath.
 */
#include "host/core/host_log.h"
#include "host/core/start_guards.h"
#include "host/platform/single_instance.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>

namespace kv::host {
namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(StartGuards, ProgramWithoutApplicationLibraryExitsWithOneAndLogs) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString program = dir.filePath(QStringLiteral("kestravin"));
  // The program is copied, not linked, because a link could resolve back to the build folder,
  // where the application library is present.
  ASSERT_TRUE(QFile::copy(test::binaryPath(QStringLiteral("kestravin")), program));
  // The program's own libraries, but not the application library.
  ASSERT_TRUE(QFile::link(test::binaryPath(QStringLiteral("libkestravin_platform.so")),
                          dir.filePath(QStringLiteral("libkestravin_platform.so"))));

  QTemporaryDir data;
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The log is written below XDG_DATA_HOME, so a fresh folder keeps the user's own log untouched
  // and guarantees that the lines read later come from this run.
  env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
  env.insert(QStringLiteral("KESTRAVIN_TEST_NO_DIALOGS"), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
  process.setProcessEnvironment(env);
  process.start(program, {});
  ASSERT_TRUE(process.waitForFinished(30000));
  // QProcess gives a meaningful exit code only after a normal exit, so a crash has to be ruled out
  // as well.
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 1);

  const QByteArray stderrText = process.readAllStandardError();
  EXPECT_TRUE(stderrText.contains("Kestravin could not start")) << stderrText.constData();
  const QByteArray log = readAll(QDir(data.path()).filePath(QStringLiteral("Kestravin/logs/diagnostics.log")));
  EXPECT_TRUE(log.contains("dll: libkestravin_app.so could not be loaded (error 2)\r\n")) << log.constData();
  EXPECT_TRUE(log.startsWith("[kestravin-win ")) << log.constData();
}

TEST(StartGuards, LoadsTheBuiltApplicationLibraryAndFindsItsEntryPoint) {
  QLibrary library;
  const EngineLoadResult r = LoadEngineLibrary(test::binaryPath(QStringLiteral("kestravin")), library);
  EXPECT_TRUE(r.loaded);
  EXPECT_EQ(r.error, 0u);
}

TEST(StartGuards, PathLengthLimitIsCheckedOnProgramAndLibraryPath) {
  QLibrary library;
  // The library's name is longer than the program's, so the library path decides.
  const QString libName = QStringLiteral("libkestravin_app.so");
  // The library name has 19 characters and "kestravin" has 9. The folder is sized so that folder
  // plus library name is exactly kPathLimit, which leaves the program path 10 characters shorter
  // and within the limit. The 2 taken off the run of 'a' makes room for the two slashes.
  const qsizetype folderLength = static_cast<qsizetype>(kPathLimit) - libName.size();
  const QString folder = QLatin1Char('/') + QString(folderLength - 2, QLatin1Char('a')) + QLatin1Char('/');
  ASSERT_EQ(folder.size() + libName.size(), static_cast<qsizetype>(kPathLimit));
  const EngineLoadResult tooLong = LoadEngineLibrary(folder + QStringLiteral("kestravin"), library);
  EXPECT_FALSE(tooLong.loaded);
  EXPECT_EQ(tooLong.error, kErrorPathTooLong);
  // A path of exactly kPathLimit characters is already refused, so the longest accepted length is
  // kPathLimit - 1, the number the message names as the limit.
  EXPECT_EQ(tooLong.characters, kPathLimit);
  const QString text = EngineLoadFailureText(tooLong, false, false);
  EXPECT_TRUE(text.contains(QStringLiteral("reaches %1 characters, the limit is %2")
                                .arg(kPathLimit)
                                .arg(kPathLimit - 1)))
      << text.toStdString();

  const QString shorter = folder.mid(1);  // one character less: not refused for length
  // Without its leading slash the path is relative and the library path has kPathLimit - 1
  // characters. It passes the length check and then fails because nothing exists there.
  const EngineLoadResult ok = LoadEngineLibrary(shorter + QStringLiteral("kestravin"), library);
  EXPECT_NE(ok.error, kErrorPathTooLong);
  EXPECT_EQ(ok.error, kErrorFileNotFound);
}

TEST(StartGuards, ProgramPathWithoutFolderIsRefused) {
  QLibrary library;
  EXPECT_EQ(LoadEngineLibrary(QStringLiteral("kestravin"), library).error, kErrorBadPathName);
  // An empty path is reported as a file not found, unlike a bare program name, which is a bad path
  // name.
  EXPECT_EQ(LoadEngineLibrary(QString(), library).error, kErrorFileNotFound);
}

TEST(StartGuards, FailureTextsInBothLanguages) {
  // The fields are loaded, error and characters; the last one matters for the message about a path
  // that is too long.
  const EngineLoadResult missing{false, kErrorFileNotFound, 0};
  EXPECT_EQ(EngineLoadFailureText(missing, false, false),
            QStringLiteral("A file Kestravin needs (libkestravin_app.so) could not be loaded (error 2).\n\n"
                           "Extract the whole Kestravin archive again into a folder with a short path in your own home "
                           "folder (for example ~/.local/share/Kestravin), or download Kestravin again. Do not use "
                           "/tmp or another shared folder: other accounts on this computer can change Kestravin's "
                           "files there."));
  EXPECT_TRUE(EngineLoadFailureText(missing, true, false).startsWith(QString::fromUtf8(
      "Kestravin'in ihtiyaç duyduğu bir dosya (libkestravin_app.so) yüklenemedi (hata kodu 2).\n\n")));
  // The second argument selects Turkish. With the third one true, the advice points to the
  // software manager in either language.
  EXPECT_TRUE(EngineLoadFailureText(missing, true, true).contains(QString::fromUtf8("yazılım yöneticisiyle")));
  EXPECT_TRUE(EngineLoadFailureText(missing, false, true).contains(QStringLiteral("software manager")));
  EXPECT_EQ(EngineLoadFailureCaption(true), QStringLiteral("Kestravin başlatılamadı"));
  EXPECT_TRUE(StartFailureText(QStringLiteral("/x/diagnostics.log"), false)
                  .contains(QStringLiteral("text editor):\n/x/diagnostics.log\n\nRestart")));
  EXPECT_TRUE(StartFailureText(QStringLiteral("/x/diagnostics.log"), true)
                  .contains(QStringLiteral("açabilirsiniz):\n/x/diagnostics.log\n\nBilgisayar")));

  // None of them sends the user to another system's places or tools.
  const EngineLoadResult tooLong{false, kErrorPathTooLong, kPathLimit};
  const char* foreign[] = {"Windows", "kestravin.exe", "LOCALAPPDATA", "C:\\", "File Explorer", "Dosya Gezgini",
                           "Microsoft", "zip", "PC"};
  for (const bool turkish : {false, true}) {
    const QStringList texts{EngineLoadFailureText(missing, turkish, false), EngineLoadFailureText(missing, turkish, true),
                            EngineLoadFailureText(tooLong, turkish, false),
                            StartFailureText(QStringLiteral("/x/diagnostics.log"), turkish),
                            OtherCopyRunningText(turkish)};
    for (const QString& text : texts) {
      // The comparison is case-sensitive, so "PC" and "zip" match only in this spelling. Five
      // texts in two languages are each checked against all nine words.
      for (const char* word : foreign) EXPECT_FALSE(text.contains(QLatin1String(word))) << text.toStdString();
    }
  }
}

// A library the loader refuses (here a broken file) ends the start with the box, and the log says why in the
// loader's own words, without the folders of any path.
TEST(StartGuards, TheLoadersReasonIsLogged) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString program = dir.filePath(QStringLiteral("kestravin"));
  ASSERT_TRUE(QFile::copy(test::binaryPath(QStringLiteral("kestravin")), program));
  ASSERT_TRUE(QFile::link(test::binaryPath(QStringLiteral("libkestravin_platform.so")),
                          dir.filePath(QStringLiteral("libkestravin_platform.so"))));
  QFile broken(dir.filePath(QStringLiteral("libkestravin_app.so")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // The file exists but is no valid library, so the loader itself refuses it. That gives error
  // 126, where an absent file gives error 2.
  broken.write("not a library");
  broken.close();

  QTemporaryDir data;
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
  env.insert(QStringLiteral("KESTRAVIN_TEST_NO_DIALOGS"), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
  process.setProcessEnvironment(env);
  process.start(program, {});
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 1);
  const QByteArray stderrText = process.readAllStandardError();
  EXPECT_TRUE(stderrText.contains("could not be loaded (error 126)")) << stderrText.constData();
  const QByteArray log = readAll(QDir(data.path()).filePath(QStringLiteral("Kestravin/logs/diagnostics.log")));
  const qsizetype at = log.indexOf("dll: loader: ");
  ASSERT_GE(at, 0) << log.constData();
  // Cuts out this one log line, without its line feed, so that the checks below cannot be met or
  // broken by text from other lines.
  const QByteArray line = log.mid(at, log.indexOf('\n', at) - at);
  EXPECT_TRUE(line.contains("libkestravin_app.so")) << line.constData();
  EXPECT_FALSE(line.contains(QFile::encodeName(dir.path()))) << line.constData();
  // Only the path loses its folders. The loader's explanation in brackets, with the name of the
  // missing dependency, stays as it was.
  EXPECT_EQ(LoaderReasonWithoutFolders(QStringLiteral(
                "Cannot load library /opt/kv/libkestravin_app.so: (libmissing.so.3: cannot open shared object file)")),
            QStringLiteral("Cannot load library libkestravin_app.so: (libmissing.so.3: cannot open shared object file)"));
}

TEST(StartGuards, DataPathTooLongMeasuresFilesOnlyAndSkipsLinks) {
  QTemporaryDir dir;
  const QString program = dir.filePath(QStringLiteral("kestravin"));
  const QString data = dir.filePath(QStringLiteral("data"));
  ASSERT_TRUE(QDir().mkpath(data));
  EngineLoadResult result;
  // The program file is never created here: the check needs only its path, from which it finds the
  // "data" folder beside it.
  EXPECT_FALSE(DataPathTooLong(program, result));

  // Build a deep folder whose file path passes the limit: each name at most 255 bytes.
  QString deep = data;
  // Each round adds 201 characters, a slash and 200 letters. The loop ends once fewer than 261
  // characters remain below kPathLimit, which leaves the rest to the file name.
  while (deep.size() + 260 < static_cast<qsizetype>(kPathLimit)) {
    deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
  }
  ASSERT_TRUE(QDir().mkpath(deep));
  EXPECT_FALSE(DataPathTooLong(program, result)) << "folders alone are not measured";

  // The name fills the remainder after one slash. If the limit were 4096 and the folder 3900 long,
  // the name would have 195 characters: 3900 + 1 + 195 = 4096.
  const QString name = QString(static_cast<qsizetype>(kPathLimit) - deep.size() - 1, QLatin1Char('f'));
  const QString file = deep + QLatin1Char('/') + name;
  ASSERT_EQ(file.size(), static_cast<qsizetype>(kPathLimit));
  {
    // The full path is longer than the system lets one call open, so create it relative to its folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(deep));
    QFile f(name);
    const bool created = f.open(QIODevice::WriteOnly);
    // The current folder belongs to the whole process. It is restored before the assertion,
    // because a failed assertion leaves the test at once and later tests would then run inside
    // this temporary folder.
    QDir::setCurrent(previous);
    ASSERT_TRUE(created);
  }
  EXPECT_TRUE(DataPathTooLong(program, result));
  EXPECT_EQ(result.error, kErrorPathTooLong);
  EXPECT_EQ(result.characters, kPathLimit);

  // The same file reached only through a link does not count.
  QTemporaryDir other;
  const QString otherData = other.filePath(QStringLiteral("data"));
  ASSERT_TRUE(QDir().mkpath(otherData));
  ASSERT_TRUE(QFile::link(data, otherData + QStringLiteral("/link")));
  EngineLoadResult viaLink;
  // The long file still exists behind the link, so a check that followed links would report it
  // here, and could also run in circles on a link to a parent folder.
  EXPECT_FALSE(DataPathTooLong(other.filePath(QStringLiteral("kestravin")), viaLink));
}

}  // namespace
}  // namespace kv::host
