// The database engine's page key kept sealed beside the passphrase: a later open skips the derivation, a stale
// entry falls back to it and is replaced, and the entry goes wherever the passphrase, the data key or the file
// it belongs to goes.
#include <QDir>
#include <QFile>

#include <functional>
#include <optional>

#include "app/services/key_labels.h"
#include "platform/sql/encryption.h"
#include "tests/app/database/database_test_support.h"

namespace kv::test {
namespace {

using namespace key_store;

class DatabasePageKeyTest : public DatabaseTest {
 protected:
  // A vault with one row whose file has been opened once with the derivation, which kept the page key.
  void SetUp() override {
    DatabaseTest::SetUp();
    insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
    reopen();
    ASSERT_TRUE(stored(kDbPageKeyWrapped));
  }

  // Closes and opens the vault's database again, as the next unlock does; its one row must read.
  void reopen() {
    await(service->closeDatabase());
    const QList<VaultItem> items = await(service->getAllVaultItems());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].title, QStringLiteral("Alpha"));
  }

  static QByteArray bytesOf(const SecureBytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  }
  QByteArray fileSalt() const { return sql::encryptedFileSalt(dbFile()).value_or(QByteArray()); }
  QString passphrase() { return await(CryptoService::decrypt(*stored(kDbKeyWrapped))); }
  // The raw key the engine's derivation gives for the file, as the keying pragma takes it.
  SecureBytes derivedPageKey() {
    const QByteArray utf8 = passphrase().toUtf8();
    return *sql::rawKeyFor(dbFile(), byteView(utf8), *sql::engineKdfIterations());
  }
  // An entry as the key service writes it, sealed under `key` and bound to `salt` and `boundPassphrase`.
  static QString entry(ByteView key, const QByteArray& salt, const QString& boundPassphrase, ByteView pageKey) {
    const std::string_view label = key_labels::kDbPageKey;
    const QByteArray binding = QByteArray(label.data(), qsizetype(label.size())) + salt + boundPassphrase.toUtf8();
    return crypto::toBase64(byteView(salt)) + u':' + sealIndependentlyWith(key, pageKey, byteView(binding));
  }
  static QString sealIndependentlyWith(ByteView key, ByteView plaintext, ByteView associated) {
    const crypto::AesGcmSealed sealed = crypto::aesGcmEncryptWithRandomNonce(key, plaintext, associated);
    return crypto::toBase64(byteView(sealed.nonce + sealed.ciphertextAndTag));
  }
  void putEntry(const QString& value) {
    auto contents = memory->contents();
    contents.insert(kDbPageKeyWrapped, value);
    memory->setContents(contents);
  }
};

TEST_F(DatabasePageKeyTest, TheNextOpenUsesTheKeptPageKeyAndDerivesNothing) {
  // The entry is the file's salt and the derived key sealed under the data key for this file and passphrase.
  const QString kept = *stored(kDbPageKeyWrapped);
  EXPECT_TRUE(kept.startsWith(crypto::toBase64(byteView(fileSalt())) + u':'));
  const std::string_view label = key_labels::kDbPageKey;
  const QByteArray binding = QByteArray(label.data(), qsizetype(label.size())) + fileSalt() + passphrase().toUtf8();
  EXPECT_EQ(bytesOf(CryptoService::openBytes(keyOf(1), QStringView(kept).mid(kept.indexOf(u':') + 1), byteView(binding))),
            bytesOf(derivedPageKey()));

  const int derived = service->rawKeyOpens();
  const int kepts = service->keptKeyOpens();
  for (int unlock = 0; unlock < 2; ++unlock) {
    SCOPED_TRACE(unlock);
    CryptoService::lock();
    await(service->closeDatabase());
    CryptoService::_setDek(keyOf(1));
    reopen();
  }
  EXPECT_EQ(service->rawKeyOpens(), derived);
  EXPECT_EQ(service->keptKeyOpens() - kepts, 2);
  // The entry stays as it was: an open with it writes nothing.
  EXPECT_EQ(stored(kDbPageKeyWrapped), kept);
}

TEST_F(DatabasePageKeyTest, AStaleEntryFallsBackToTheDerivationAndIsReplaced) {
  const QByteArray salt = fileSalt();
  const QByteArray otherSalt(16, '\x5a');
  const SecureBytes right = derivedPageKey();
  const QByteArray wrongKey = "x'" + QByteArray(64, 'A') + "'";
  const struct {
    const char* name;
    std::function<QString()> value;
  } cases[] = {
      {"for another file's salt", [&] { return entry(keyOf(1), otherSalt, passphrase(), right); }},
      {"damaged", [&] {
         QString text = entry(keyOf(1), salt, passphrase(), right);
         text[text.size() - 3] = text[text.size() - 3] == u'A' ? u'B' : u'A';
         return text;
       }},
      {"not an entry at all", [] { return QStringLiteral("no colon, no base64 ***"); }},
      {"sealed under another data key", [&] { return entry(keyOf(99), salt, passphrase(), right); }},
      {"bound to another passphrase", [&] { return entry(keyOf(1), salt, QStringLiteral("other"), right); }},
      {"a key that does not open the file", [&] { return entry(keyOf(1), salt, passphrase(), byteView(wrongKey)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString stale = c.value();
    putEntry(stale);
    const QStringList files = QDir(dataFolder()).entryList(QDir::Files);
    const int derived = service->rawKeyOpens();
    const int kepts = service->keptKeyOpens();
    reopen();
    EXPECT_EQ(service->rawKeyOpens() - derived, 1);
    EXPECT_EQ(service->keptKeyOpens(), kepts);
    // Replaced by a working one, and nothing of the file was set aside.
    ASSERT_TRUE(stored(kDbPageKeyWrapped));
    EXPECT_NE(*stored(kDbPageKeyWrapped), stale);
    EXPECT_EQ(QDir(dataFolder()).entryList(QDir::Files), files);
    reopen();
    EXPECT_EQ(service->keptKeyOpens() - kepts, 1);
    EXPECT_EQ(service->rawKeyOpens() - derived, 1);
  }
}

TEST_F(DatabasePageKeyTest, TheEntryGoesWhereThePassphraseTheDataKeyOrTheFileGoes) {
  const struct {
    const char* name;
    std::function<void()> action;
  } cases[] = {
      {"the passphrase discarded", [] { await(CryptoService::discardDbKey()); }},
      {"a new passphrase stored", [] { await(CryptoService::_storeWrappedDbKey(QStringLiteral("new one"))); }},
      {"another data key installed",
       [] {
         CryptoService::_setDek(keyOf(2));
         await(CryptoService::_rebindOpenDbKey());
       }},
      {"the file set aside",
       [this] {
         await(service->closeDatabase());
         await(service->setAside(dbFile(), QStringLiteral(".orphan-")));
       }},
      {"every key cleared", [] { await(CryptoService::clearAllKeys()); }},
  };
  const QString kept = *stored(kDbPageKeyWrapped);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putEntry(kept);
    c.action();
    EXPECT_FALSE(stored(kDbPageKeyWrapped));
  }
}

TEST_F(DatabasePageKeyTest, NothingOfThePageKeyReachesTheLog) {
  // A stale entry, a fallback and a kept-key open all log, none of them the key or the entry.
  putEntry(entry(keyOf(99), fileSalt(), passphrase(), derivedPageKey()));
  reopen();
  reopen();
  const SecureBytes pageKey = derivedPageKey();
  const QString hex = QString::fromLatin1(bytesOf(pageKey).mid(2, 64));
  const QString kept = *stored(kDbPageKeyWrapped);
  const QString sealedPart = kept.mid(kept.indexOf(u':') + 1);
  ASSERT_EQ(hex.size(), 64);
  const QStringList lines = logLines();
  EXPECT_FALSE(lines.filter(QStringLiteral("the kept database page key did not open")).isEmpty());
  for (const QString& line : lines) {
    SCOPED_TRACE(line.toStdString());
    EXPECT_FALSE(line.contains(hex, Qt::CaseInsensitive));
    EXPECT_FALSE(line.contains(hex.left(16), Qt::CaseInsensitive));
    EXPECT_FALSE(line.contains(sealedPart.left(16)));
    EXPECT_FALSE(line.contains(passphrase()));
  }
}

}  // namespace
}  // namespace kv::test
