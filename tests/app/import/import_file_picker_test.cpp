// Picking and reading an export file, deleting it afterwards, and routing a file chosen in settings.

#include "app/services/import/import_file_picker.h"

#include "app/services/import/import_records.h"
#include "platform/desktop/file_dialogs.h"
#include "tests/support/await_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace kv::test {
namespace {

// Gives each test its own temporary folder and helpers that stand in for the file dialog's answer.
// The folder is removed with the fixture, so files a test leaves behind need no clean-up.
class ImportFilePickerTest : public ::testing::Test {
 protected:
  // The file is closed when the QFile goes out of scope, so its bytes are on disk before the
  // caller uses the path.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // A size of nullopt means the dialog reported none, so the reader has to find the size itself.
  ChosenImportFile chosen(const QString& path, std::optional<qint64> size = std::nullopt) {
    return {path, QFileInfo(path).fileName(), size};
  }
  // Waits for the read and returns its error code. A read that succeeds records a failure, and the
  // value returned after it only satisfies the signature.
  ImportFormatError readError(ChosenImportFile file, qint64 limit) {
    try {
      await(ImportFilePicker::readPicked(std::move(file), limit));
    } catch (const ImportFormatException& e) {
      return e.error;
    }
    ADD_FAILURE() << "read";
    return ImportFormatError::empty;
  }
  QTemporaryDir dir;
};

TEST_F(ImportFilePickerTest, TheLimitDependsOnThe1puxExtensionAndIsInclusive) {
  // One 1pux among the extensions raises the limit from 16 MiB to 64 MiB.
  EXPECT_EQ(ImportFilePicker::maxBytesFor({"csv", "1pux"}), 67'108'864);
  EXPECT_EQ(ImportFilePicker::maxBytesFor({"csv", "zip"}), 16'777'216);
  // Ten bytes pass a limit of 10 and fail a limit of 9.
  const QString path = write("a.csv", QByteArray(10, 'x'));
  EXPECT_EQ(await(ImportFilePicker::readPicked(chosen(path), 10)).bytes.size(), 10);
  EXPECT_EQ(readError(chosen(path), 9), ImportFormatError::tooLarge);
  // The dialog's report alone refuses a file too.
  EXPECT_EQ(readError(chosen(path, 100), 50), ImportFormatError::tooLarge);
}

// A FIFO would block the read for ever: it is refused before it is opened, at once.
TEST_F(ImportFilePickerTest, AFifoOrADeviceIsRefusedWithoutBlocking) {
  const QString fifo = dir.filePath("export.csv");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // /dev/zero would run past the 1 MiB limit, so getting the not-a-file error and not tooLarge
  // shows that the kind of file is checked first. The folder must be refused in the same way.
  for (const QString& path : {fifo, QStringLiteral("/dev/zero"), dir.path()}) {
    SCOPED_TRACE(path.toStdString());
    QElapsedTimer timer;
    timer.start();
    EXPECT_NE(failureMessage<ImportNotAFileException>(ImportFilePicker::readPicked(chosen(path), 1 << 20)),
              std::nullopt);
    EXPECT_LT(timer.elapsed(), 5000);
  }
  // Reading the head for routing follows the same rule but reports it as nullopt, not as an
  // exception.
  EXPECT_EQ(VaultImportChoice::_readHead(fifo), std::nullopt);
}

TEST_F(ImportFilePickerTest, ALinkIsReadButNeverDeleted) {
  const QString target = write("real.csv", "a,b\n");
  const QString link = dir.filePath("link.csv");
  ASSERT_TRUE(QFile::link(target, link));
  const PickedImportFile picked = await(ImportFilePicker::readPicked(chosen(link), 100));
  EXPECT_TRUE(picked.isLink);
  // The bytes come from the target, but no path is handed back, so a caller has nothing to pass to
  // deleteOriginal.
  EXPECT_EQ(picked.path, std::nullopt);
  EXPECT_EQ(picked.bytes, QByteArray("a,b\n"));
  EXPECT_FALSE(await(ImportFilePicker::deleteOriginal(link)));
  EXPECT_TRUE(QFileInfo::exists(target));

  EXPECT_TRUE(await(ImportFilePicker::deleteOriginal(target)));
  EXPECT_FALSE(QFileInfo::exists(target));
  // A file already gone and a folder both give false and do not throw, so a caller must check the
  // result before reporting a deletion.
  EXPECT_FALSE(await(ImportFilePicker::deleteOriginal(target)));
  EXPECT_FALSE(await(ImportFilePicker::deleteOriginal(dir.path())));
}

TEST_F(ImportFilePickerTest, WipeKeepsTheLengthAndZeroesTheBytes) {
  PickedImportFile file;
  file.bytes = QByteArray("secret");
  const QByteArray other = file.bytes;  // a second holder of the same storage keeps its copy
  file.wipe();
  EXPECT_EQ(file.bytes, QByteArray(6, '\0'));
  EXPECT_EQ(other, QByteArray("secret"));
}

TEST_F(ImportFilePickerTest, PickAsksTheDialogAndACancelGivesNothing) {
  auto dialogs = std::make_shared<PreparedFileDialogs>();
  const QString path = write("Chrome Passwords.csv", "name,url,username,password\n");
  // The answers are used in order: the first pick gets the path, the second gets nullopt, which
  // stands for a cancelled dialog.
  dialogs->answer(path);
  dialogs->answer(std::nullopt);
  const std::optional<PickedImportFile> picked =
      await(ImportFilePicker::pick(dialogs, nullptr, "Choose the exported file (.csv)", {"csv"}));
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->name, "Chrome Passwords.csv");
  // An ordinary file keeps its path, unlike a link, so it can be deleted after the import.
  EXPECT_EQ(picked->path, path);
  EXPECT_EQ(dialogs->asked.at(0).request.extensions, QStringList{"csv"});
  EXPECT_EQ(await(ImportFilePicker::pick(dialogs, nullptr, "t", {"csv"})), std::nullopt);
}

TEST(VaultImportChoiceTest, RoutesByTheTopLevelKeysAndTheName) {
  using R = VaultImportRoute;
  struct Case {
    const char* head;
    const char* name;
    R route;
  };
  // An object is judged by its top-level keys: salt with mac is a backup even in a .txt, while
  // items makes it another app's file despite the .json name. Without an object the extension
  // decides, so [1,2] goes either way. In the last row the byte order mark and blanks are skipped,
  // and items does not count because it lies inside nonce.
  const Case cases[] = {
      {R"({"version":3,"salt":"x","ciphertext":"y"})", "b.json", R::encryptedBackup},
      {R"({"version":3,"salt":"x","ciphertext":"y","items":[]})", "b.json", R::otherApp},
      {"[1,2]", "b.json", R::encryptedBackup},
      {"name,url\n", "b.json", R::encryptedBackup},
      {"", "b.json", R::encryptedBackup},
      {"[1,2]", "b.csv", R::otherApp},
      {R"({"salt":"x","mac":"m"})", "b.txt", R::encryptedBackup},
      {"{}", "b.txt", R::otherApp},
      {"\xEF\xBB\xBF \r\n{\"nonce\":{\"items\":1}}", "b.txt", R::encryptedBackup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head) + " " + c.name);
    EXPECT_EQ(VaultImportChoice::route(QByteArray(c.head), QString::fromLatin1(c.name)), c.route);
  }
  // With no readable head only the name is left, and its extension is compared without regard to
  // case.
  EXPECT_EQ(VaultImportChoice::route(std::nullopt, "b.JSON"), R::encryptedBackup);
  EXPECT_EQ(VaultImportChoice::route(std::nullopt, "b.csv"), R::otherApp);
  // The head may end in the middle of the document. The nested b is left out, the escaped quote
  // does not end the value of c, and the unfinished d is dropped, which leaves a and c.
  const auto keys = VaultImportChoice::topLevelKeys(R"({"a":{"b":1},"c":"x\"y","d)");
  ASSERT_TRUE(keys.has_value());
  // The outer parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(*keys, (QSet<QString>{"a", "c"}));
  EXPECT_EQ(VaultImportChoice::pickerExtensions().first(), "json");
}

}  // namespace
}  // namespace kv::test
