/*
 * Compares two tables of cipher functions, the engine's own and the replacement, which must agree
 * byte for byte. The first tests call both tables directly with the same MAC, encryption and key
 * derivation inputs. The last one registers them in turn and passes a database file back and forth
 * between them. Registration is shared by the whole process, so that test puts the replacement
 * back when it ends.
 */
#include <gtest/gtest.h>

#include <sqlcipher/sqlite3.h>

#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/page_cipher.h"

namespace kv::sql::detail {
namespace {

// One context of a table, freed at the end of the test.
struct Context {
  const CipherProvider& table;
  void* ctx = nullptr;
  explicit Context(const CipherProvider& t) : table(t) {
    // EXPECT and not ASSERT, since ASSERT returns from the function and can't be used in a
    // constructor.
    EXPECT_EQ(table.initContext(&ctx), SQLITE_OK);
    EXPECT_EQ(table.setCipher(ctx, "aes-256-cbc"), SQLITE_OK);
  }
  ~Context() { table.freeContext(&ctx); }
};

std::vector<unsigned char> bytes(size_t size, unsigned seed) {
  std::vector<unsigned char> out(size);
  // The same size and seed give the same bytes on each run: seed 1 starts 29, 160, 35. The i >> 7
  // term keeps the pattern from repeating every 256 bytes; byte 256 is 31 and not 29 again, so
  // blocks mixed up within a page are noticed.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>((i * 131 + seed * 29 + (i >> 7)) & 0xff);
  return out;
}

const CipherProvider& engine() {
  const CipherProvider* table = engineCipherProvider();
  // ASSERT can't be used in a function that returns a value; the exception fails the test before a
  // null table is dereferenced.
  if (table == nullptr) throw std::runtime_error("the engine's cipher table is not the known one");
  return *table;
}

// The engine sets its own functions up when a connection first needs them; putting ours in place does that.
class PageCipherTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests can take both tables as
    // present.
    ASSERT_NE(engineCipherProvider(), nullptr);
    ASSERT_TRUE(usePageCipher());
  }
};

// This engine's table is the known one, and ours takes its place.
TEST(PageCipherInstallTest, IsInUseWithThisEngine) {
  EXPECT_NE(engineCipherProvider(), nullptr);
  EXPECT_TRUE(usePageCipher());
}

// The page checks and the page encryption, against the engine's own, through one context each as the engine
// uses them: the keys change between calls, as a rekey or a second database does.
TEST_F(PageCipherTest, GivesTheEnginesOwnResultsAsTheKeysChange) {
  struct Case {
    unsigned key;
    size_t size;
    bool pageNumber;
  };
  // Key 1 comes back after key 2 and again after others, so a context that held on to an earlier
  // key would give a wrong result. The sizes are multiples of 16, as CBC without padding needs,
  // and include 0.
  const Case cases[] = {{1, 1008, true}, {1, 976, true}, {2, 1008, true}, {1, 16, false},
                        {3, 4048, true}, {2, 0, false},  {1, 1008, true}, {4, 65536 - 48, true}};
  // Both contexts live through the whole loop; fresh ones for each case would hide state carried
  // from one key to the next.
  Context theirs(engine());
  Context ours(pageCipherProvider());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << ", " << c.size << " bytes");
    std::vector<unsigned char> key = bytes(32, c.key);
    std::vector<unsigned char> iv = bytes(16, c.key + 100);
    // The extra byte keeps the buffer non-empty for size 0. It is not passed on, as the calls get
    // `size`.
    std::vector<unsigned char> page = bytes(c.size + 1, static_cast<unsigned>(c.size));
    std::array<unsigned char, 4> number{0, 0, 1, static_cast<unsigned char>(c.key)};
    // Without a page number the MAC covers the page alone, given as a null pointer with length 0.
    unsigned char* in2 = c.pageNumber ? number.data() : nullptr;
    const int in2Size = c.pageNumber ? 4 : 0;
    const int size = static_cast<int>(c.size);

    std::array<unsigned char, 20> theirMac{};
    std::array<unsigned char, 20> ourMac{};
    // The result codes matter as much as the bytes: two calls that failed without writing would
    // leave equal zeroed buffers.
    ASSERT_EQ(engine().hmac(theirs.ctx, key.data(), 32, page.data(), size, in2, in2Size, theirMac.data()), SQLITE_OK);
    ASSERT_EQ(pageCipherProvider().hmac(ours.ctx, key.data(), 32, page.data(), size, in2, in2Size, ourMac.data()),
              SQLITE_OK);
    EXPECT_EQ(ourMac, theirMac);

    std::vector<unsigned char> theirPage(c.size + 1);
    std::vector<unsigned char> ourPage(c.size + 1);
    std::vector<unsigned char> back(c.size + 1);
    // The second argument chooses the direction, 1 to encrypt and 0 to decrypt.
    ASSERT_EQ(engine().cipher(theirs.ctx, 1, key.data(), 32, iv.data(), page.data(), size, theirPage.data()),
              SQLITE_OK);
    ASSERT_EQ(pageCipherProvider().cipher(ours.ctx, 1, key.data(), 32, iv.data(), page.data(), size, ourPage.data()),
              SQLITE_OK);
    EXPECT_EQ(ourPage, theirPage);
    // Ours opens what the engine sealed, and the engine what ours sealed.
    ASSERT_EQ(pageCipherProvider().cipher(ours.ctx, 0, key.data(), 32, iv.data(), theirPage.data(), size, back.data()),
              SQLITE_OK);
    // Only the first `size` bytes are compared: the byte after them belongs to the pattern in
    // `page` but was never decrypted into `back`.
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + size, page.begin()));
    ASSERT_EQ(engine().cipher(theirs.ctx, 0, key.data(), 32, iv.data(), ourPage.data(), size, back.data()), SQLITE_OK);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + size, page.begin()));
    // Nothing is written past the page.
    EXPECT_EQ(ourPage[c.size], 0);
  }
}

TEST_F(PageCipherTest, DerivesTheEnginesOwnKeys) {
  struct Case {
    const char* passphrase;
    unsigned iterations;
    int keySize;
  };
  // Output sizes of 20 and 64 bytes show that the derivation isn't tied to the 32 bytes of an
  // AES-256 key, and the counts start at a single iteration.
  const Case cases[] = {{"", 1, 32},
                        {"passphrase", 2, 32},
                        {"passphrase", 999, 32},
                        {"passphrase", 4000, 32},
                        {"long passphrase over one block of sixty-four bytes, for the hash", 1000, 64},
                        {"short output", 1200, 20}};
  Context theirs(engine());
  Context ours(pageCipherProvider());
  std::vector<unsigned char> salt = bytes(16, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iterations << " iterations, " << c.keySize << " bytes");
    const auto* pass = reinterpret_cast<const unsigned char*>(c.passphrase);
    // The length leaves out the terminating zero: "passphrase" gives 10, and the empty passphrase
    // gives 0 with a pointer that is still valid.
    const int passSize = static_cast<int>(std::char_traits<char>::length(c.passphrase));
    std::vector<unsigned char> theirKey(static_cast<size_t>(c.keySize));
    std::vector<unsigned char> ourKey(static_cast<size_t>(c.keySize));
    ASSERT_EQ(engine().kdf(theirs.ctx, pass, passSize, salt.data(), 16, static_cast<int>(c.iterations), c.keySize,
                           theirKey.data()),
              SQLITE_OK);
    ASSERT_EQ(pageCipherProvider().kdf(ours.ctx, pass, passSize, salt.data(), 16, static_cast<int>(c.iterations),
                                       c.keySize, ourKey.data()),
              SQLITE_OK);
    EXPECT_EQ(ourKey, theirKey);
  }
}

TEST_F(PageCipherTest, RefusesWhatItCannotEncrypt) {
  Context ours(pageCipherProvider());
  std::vector<unsigned char> key = bytes(32, 1);
  std::vector<unsigned char> iv = bytes(16, 2);
  std::vector<unsigned char> page = bytes(64, 3);
  std::vector<unsigned char> out(64);
  const CipherProvider& p = pageCipherProvider();
  // Each call has one thing wrong. 63 bytes is not a whole number of 16-byte blocks, and the next
  // call offers a 16-byte key where AES-256 takes 32.
  EXPECT_EQ(p.cipher(ours.ctx, 1, key.data(), 32, iv.data(), page.data(), 63, out.data()), SQLITE_ERROR);
  EXPECT_EQ(p.cipher(ours.ctx, 1, key.data(), 16, iv.data(), page.data(), 64, out.data()), SQLITE_ERROR);
  EXPECT_EQ(p.setCipher(ours.ctx, "aes-128-cbc"), SQLITE_ERROR);
  // The cipher name is matched without regard to case, while another key length in the name is
  // refused.
  EXPECT_EQ(p.setCipher(ours.ctx, "AES-256-CBC"), SQLITE_OK);
}

// Rows of about 2 KB, so most of them span overflow pages.
std::string body(int row, int version) {
  // The prefix makes each row and version distinct, and the text can be worked out again when it
  // is checked. body(0, 1) starts "1:0:", and its next letter is (0 + 3 + 4) % 26 = 7, an 'h'.
  std::string text = std::to_string(version) + ":" + std::to_string(row) + ":";
  while (text.size() < 2100) text += static_cast<char>('a' + (row * 7 + version * 3 + text.size()) % 26);
  return text;
}

void write(const QString& path, const char* table, int version) {
  std::unique_ptr<Connection> db = Connection::open(path, false);
  // The key has to be set before the first statement, because that statement may already read the
  // encrypted first page.
  db->key(byteView(QByteArrayLiteral("page cipher passphrase")));
  db->run(QStringLiteral("CREATE TABLE IF NOT EXISTS %1(id INTEGER PRIMARY KEY, body TEXT)").arg(QLatin1String(table)),
          {}, nullptr);
  // One transaction for the 300 inserts, so the file is committed once and not for every row.
  db->run(QStringLiteral("BEGIN"), {}, nullptr);
  for (int i = 0; i < 300; ++i) {
    db->run(QStringLiteral("INSERT INTO %1(id, body) VALUES (?, ?)").arg(QLatin1String(table)),
            {Value(i), Value(QString::fromStdString(body(i, version)))}, nullptr);
  }
  db->run(QStringLiteral("COMMIT"), {}, nullptr);
  // Closed before the caller registers the other table, so no connection is open across a switch.
  db->close();
}

void expectRows(const QString& path, const char* table, int version) {
  std::unique_ptr<Connection> db = Connection::open(path, true);
  db->key(byteView(QByteArrayLiteral("page cipher passphrase")));
  // quick_check goes through the pages of the whole file, so damage outside the table read below
  // shows as well.
  const Rows check = db->query(QStringLiteral("PRAGMA quick_check"), {});
  ASSERT_FALSE(check.empty());
  EXPECT_EQ(check.front().at(0).toText().value_or(QString()), QStringLiteral("ok"));
  const Rows rows = db->query(QStringLiteral("SELECT id, body FROM %1 ORDER BY id").arg(QLatin1String(table)), {});
  ASSERT_EQ(rows.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    // A mismatch ends only this function, at the first bad row; the calling test goes on.
    ASSERT_EQ(rows[static_cast<size_t>(i)].at(1).toText().value_or(QString()).toStdString(), body(i, version))
        << table << " row " << i;
  }
  db->close();
}

// The file format stays the engine's: a file written under either opens under the other, and both may write
// to the same file.
TEST_F(PageCipherTest, FilesWrittenUnderEitherOpenUnderTheOther) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("mixed.db"));
  // Runs on each way out, an exception included, so later tests don't find the engine's table
  // still registered.
  struct Restore {
    ~Restore() { registerCipherProvider(pageCipherProvider()); }
  } restore;
  registerCipherProvider(engine());
  write(path, "theirs", 1);
  registerCipherProvider(pageCipherProvider());
  expectRows(path, "theirs", 1);
  // Adds a second table to the file the engine began, so the last two checks have the engine read
  // pages from both writers.
  write(path, "ours", 2);
  registerCipherProvider(engine());
  expectRows(path, "theirs", 1);
  expectRows(path, "ours", 2);
}

}  // namespace
}  // namespace kv::sql::detail
