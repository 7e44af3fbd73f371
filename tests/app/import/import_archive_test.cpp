/*
 * Checks the zip reader that archive imports rest on: which members it lists, which archives it
 * refuses, and how much it will unpack. The tests build small archives in memory, often with one
 * header field deliberately wrong, and run them through a helper that turns the thrown error into
 * a value. Some refusals come from the directory before a member is delivered; others appear only
 * while a member is being unpacked, when earlier members may already have reached the callback.
 */
#include "app/services/import/import_archive.h"

#include "tests/app/import/zip_builder.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::buildZip;
using test::ZipMember;

// Walks the archive wanting only .csv members and returns the error, or nullopt if the walk
// finished. The names in seen are those delivered before a failure. The suffix test is
// case-sensitive, yet Passwords.CSV passes, because the filter gets names already in lower case.
std::optional<ImportFormatError> walkError(const QByteArray& zip, bool skipUnwanted = false,
                                           int maxEntries = ImportArchive::kDefaultMaxEntries,
                                           QStringList* seen = nullptr) {
  try {
    ImportArchive::forEachEntry(
        zip, [](const QString& name) { return name.endsWith(u".csv"); },
        [&](const QString& name, QByteArrayView) {
          if (seen) seen->append(name);
        },
        maxEntries, skipUnwanted);
  } catch (const ImportFormatException& e) {
    return e.error;
  }
  return std::nullopt;
}

TEST(ImportArchiveTest, RecognisesAndListsMembers) {
  // These four bytes open the end record, with which an empty zip begins; three bytes are too few
  // to decide.
  EXPECT_TRUE(ImportArchive::isZip(QByteArray("PK\x05\x06", 4)));
  EXPECT_FALSE(ImportArchive::isZip(QByteArray("PK\x05", 3)));
  // Two members remain: the __MACOSX copy, the file in a hidden folder and the folder entry are
  // left out, and the backslash becomes a slash.
  const QByteArray zip = buildZip({{"Dir/Passwords.CSV", "a,b"},
                                   {"__MACOSX/._Passwords.csv", "x"},
                                   {".hidden/file.csv", "x"},
                                   {"folder/", ""},
                                   {"win\\name.csv", "y"}});
  EXPECT_EQ(ImportArchive::fileNames(zip), QStringList({"dir/passwords.csv", "win/name.csv"}));
  QStringList seen;
  EXPECT_EQ(walkError(zip, false, 100, &seen), std::nullopt);
  EXPECT_EQ(seen, QStringList({"dir/passwords.csv", "win/name.csv"}));
}

TEST(ImportArchiveTest, MemberCountIsBoundedBeforeReading) {
  QList<ZipMember> members;
  // The members are stored .txt files the filter does not want, so the refusal comes from their
  // number alone. A higher limit lists all 101.
  for (int i = 0; i < 101; ++i) members.append({QByteArray("m") + QByteArray::number(i) + ".txt", "x", false});
  const QByteArray zip = buildZip(members);
  EXPECT_EQ(walkError(zip), ImportFormatError::archiveUnsupported);
  EXPECT_EQ(ImportArchive::fileNames(zip, 20000).size(), 101);
}

TEST(ImportArchiveTest, RefusalsByTheDirectory) {
  ZipMember encrypted{"secret.txt", "x"};
  encrypted.flags = 1;
  const QByteArray withEncrypted = buildZip({{"a.csv", "a,b"}, encrypted});
  // By default an encrypted member refuses the archive even if the filter does not want it;
  // skipUnwanted limits the check to wanted members.
  EXPECT_EQ(walkError(withEncrypted), ImportFormatError::archiveEncrypted);
  EXPECT_EQ(walkError(withEncrypted, true), std::nullopt);

  ZipMember link{"link.csv", "target"};
  // Host 3 in the high byte means Unix, so the upper 16 bits of the attributes are a file mode:
  // 0xA1FF is a symbolic link with permissions 0777.
  link.madeBy = 3 << 8;
  link.externalAttributes = 0xA1FFu << 16;
  EXPECT_EQ(walkError(buildZip({link})), ImportFormatError::archiveUnsupported);
  // A nested zip is refused by its name here, although it is not a wanted .csv, and further down
  // by its content behind a .csv name.
  EXPECT_EQ(walkError(buildZip({{"inner.zip", "x"}})), ImportFormatError::archiveUnsupported);
  ZipMember bzip{"a.csv", "a,b"};
  // Method 12 is bzip2; the reader is shown to accept stored and deflated members.
  bzip.method = 12;
  EXPECT_EQ(walkError(buildZip({bzip})), ImportFormatError::archiveUnsupported);
  EXPECT_EQ(walkError(buildZip({{"nested.csv", buildZip({{"x.csv", "a"}})}})), ImportFormatError::archiveUnsupported);
}

TEST(ImportArchiveTest, DamagedMembers) {
  // The declared size must match in both directions: 11 bytes do not fit a declared 10, and 10
  // bytes do not fill a declared 40,000,000.
  ZipMember longer{"a.csv", QByteArray(11, 'a')};
  longer.declaredSize = 10;
  EXPECT_EQ(walkError(buildZip({longer})), ImportFormatError::archiveDamaged);
  ZipMember shorter{"a.csv", QByteArray(10, 'a')};
  shorter.declaredSize = 40000000;
  EXPECT_EQ(walkError(buildZip({shorter})), ImportFormatError::archiveDamaged);
  ZipMember badCrc{"a.csv", "a,b"};
  badCrc.crc = 1;
  EXPECT_EQ(walkError(buildZip({badCrc})), ImportFormatError::archiveDamaged);
  ZipMember garbage{"a.csv", "a,b"};
  // The low three bits of 0xFF announce a final block of the reserved type 3, so inflating fails
  // at once.
  garbage.rawData = QByteArray("\xff\xff\xff\xff", 4);
  EXPECT_EQ(walkError(buildZip({garbage})), ImportFormatError::archiveDamaged);
  // A back reference before the first byte: a fixed-Huffman block whose first code is a distance.
  ZipMember backReference{"a.csv", "aaa"};
  // The low bits of 0x03 open a final fixed-Huffman block. The next seven bits, 0000001, mean
  // length 3, and the five zero bits after them mean distance 1, with no output yet to copy from.
  backReference.rawData = QByteArray("\x03\x02", 2) + QByteArray(4, '\0');
  EXPECT_EQ(walkError(buildZip({backReference})), ImportFormatError::archiveDamaged);
  QByteArray truncated = buildZip({{"a.csv", "a,b"}});
  // Cuts into the 22-byte end record, without which the directory cannot be located.
  truncated.chop(5);
  EXPECT_EQ(walkError(truncated), ImportFormatError::archiveDamaged);
  EXPECT_EQ(walkError(QByteArray("PK\x03\x04 not an archive at all", 27)), ImportFormatError::archiveDamaged);
}

TEST(ImportArchiveTest, OutputAndBlockBudgets) {
  const QByteArray tenMiB(10 * 1024 * 1024, 'x');
  QStringList seen;
  // Each member passes alone, but the budget covers the sum: a.csv is delivered, then b.csv
  // exceeds the total.
  EXPECT_EQ(walkError(buildZip({{"a.csv", tenMiB}, {"b.csv", tenMiB}}), false, 100, &seen),
            ImportFormatError::tooLarge);
  EXPECT_EQ(seen, QStringList({"a.csv"}));

  // Each full flush ends a block and adds an empty stored one: 16,001 blocks pass, 32,771 are refused.
  ZipMember many{"a.csv", QByteArray(16385, 'y')};
  // Flushing after each byte gives two blocks per byte plus the last one: 16385 * 2 + 1 = 32,771.
  // The output is small, so only the block count can refuse it.
  many.rawData = test::rawDeflate(many.data, 1);
  EXPECT_EQ(walkError(buildZip({many})), ImportFormatError::archiveUnsupported);
  ZipMember fewer{"a.csv", QByteArray(8000, 'y')};
  fewer.rawData = test::rawDeflate(fewer.data, 1);
  EXPECT_EQ(walkError(buildZip({fewer})), std::nullopt);
}

TEST(ImportArchiveTest, RefusesZip64) {
  QByteArray zip = buildZip({{"a.csv", "a,b"}});
  // Total entries 0xFFFF in the end record marks a Zip64 archive.
  zip[zip.size() - 12] = '\xff';
  zip[zip.size() - 11] = '\xff';
  // These two bytes hold the number of entries on this disk, which is set to the same marker as
  // the total.
  zip[zip.size() - 14] = '\xff';
  zip[zip.size() - 13] = '\xff';
  EXPECT_EQ(walkError(zip), ImportFormatError::archiveUnsupported);
}

TEST(ImportArchiveTest, CallbackGetsTheBytesOfStoredAndDeflatedMembers) {
  QList<QByteArray> got;
  ImportArchive::forEachEntry(
      buildZip({{"a.csv", "stored", false}, {"b.csv", QByteArray(5000, 'z')}}), [](const QString&) { return true; },
      [&](const QString&, QByteArrayView bytes) { got.append(bytes.toByteArray()); });
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0], "stored");
  EXPECT_EQ(got[1], QByteArray(5000, 'z'));
}

}  // namespace
}  // namespace kv
