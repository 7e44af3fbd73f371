/*
 * Tests how a key file is sealed and opened, and above all how a failed open is classed: damaged
 * for good, or possibly readable later with another key, version or a reachable key store. protect
 * and unprotect are coroutines, and finish turns each into a plain call that returns or throws.
 * TestKeyFileProtector stands in for the key store; it can be made unreachable, given another key,
 * and asked how often its key was read.
 */
#include "platform/storage/key_file_protector.h"
#include "platform/storage/test_key_file_protector.h"

#include "platform/crypto/random.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv {
namespace {

// The test protector finishes every call before it returns.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error) {
  // Both outcomes are stored through the pointers, so no exception leaves the coroutine; the
  // caller must keep the two targets alive until it ends.
  try {
    value->emplace(co_await task);
  } catch (...) {
    *error = std::current_exception();
  }
}

// Runs without an event loop. The task must have ended by the time settle returns; if it is still
// suspended, both slots are empty and that is reported as a logic_error.
template <typename T>
T finish(QCoro::Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  settle(std::move(task), &value, &error);
  if (error) std::rethrow_exception(error);
  if (!value) throw std::logic_error("task still running");
  return std::move(*value);
}

QByteArray bytes(const SecureBytes& b) {
  return b.toByteArray();
}

TEST(KeyFileProtector, SealsAndOpensAndMakesItsKeyOnFirstUse) {
  TestKeyFileProtector protector;
  EXPECT_FALSE(protector.hasKey());
  const QByteArray blob = finish(protector.protect(SecureBytes(QByteArray("{\"k\":\"v\"}"))));
  EXPECT_TRUE(protector.hasKey());
  // Four letters of magic, then the format version in byte 4.
  EXPECT_TRUE(blob.startsWith("KVKF\x01"));
  EXPECT_EQ(KeyFileBlobCodec::blobShape(blob), KeyFileBlobShape::whole);
  EXPECT_EQ(bytes(finish(protector.unprotect(blob))), QByteArray("{\"k\":\"v\"}"));
  // An empty plaintext seals too, under a fresh nonce each time.
  const QByteArray a = finish(protector.protect(SecureBytes()));
  const QByteArray b = finish(protector.protect(SecureBytes()));
  // Equal blobs would mean that a nonce had been used twice under the same key.
  EXPECT_NE(a, b);
  EXPECT_TRUE(finish(protector.unprotect(a)).empty());
}

TEST(KeyFileProtector, TellsDamagedBytesFromBytesThatMayOpenLater) {
  TestKeyFileProtector protector(crypto::randomBytes(32));
  const QByteArray blob = finish(protector.protect(SecureBytes(QByteArray("{}"))));
  TestKeyFileProtector other(crypto::randomBytes(32));
  const QByteArray foreignKeyBlob = finish(other.protect(SecureBytes(QByteArray("{}"))));
  // Flips the lowest bit of one byte in a copy, the smallest change the format has to notice.
  auto flipped = [&](int index) {
    QByteArray b = blob;
    b[index] = static_cast<char>(b[index] ^ 0x01);
    return b;
  };
  QByteArray newerVersion = blob;
  // Byte 4 is the version, so this is a blob whose magic fits but whose format is not known here.
  newerVersion[4] = 2;

  // shape is what blobShape tells from the bytes alone, without a key; damaged is the verdict of a
  // real attempt to open. A changed nonce, ciphertext or tag leaves the shape whole and fails only
  // on opening. A changed key id looks like a blob sealed under another key, so it does not count
  // as damage. "KVK" could be the start of a cut blob, while "KX" could not.
  struct Case {
    const char* name;
    QByteArray blob;
    KeyFileBlobShape shape;
    bool damaged;
  };
  const Case cases[] = {
      {"empty", QByteArray(), KeyFileBlobShape::unknown, true},
      {"all zero", QByteArray(80, '\0'), KeyFileBlobShape::cut, true},
      {"prefix of the magic", QByteArray("KVK"), KeyFileBlobShape::cut, true},
      {"header only", blob.left(KeyFileBlobCodec::kHeaderSize), KeyFileBlobShape::cut, true},
      {"cut short", blob.left(blob.size() - 1), KeyFileBlobShape::cut, true},
      {"bytes after the blob", blob + "x", KeyFileBlobShape::cut, true},
      {"changed ciphertext", flipped(KeyFileBlobCodec::kHeaderSize + 1), KeyFileBlobShape::whole, true},
      {"changed tag", flipped(static_cast<int>(blob.size()) - 1), KeyFileBlobShape::whole, true},
      {"changed nonce", flipped(15), KeyFileBlobShape::whole, true},
      {"another program's bytes", QByteArray("{\"k\":\"v\"}"), KeyFileBlobShape::unknown, false},
      {"short foreign bytes", QByteArray("KX"), KeyFileBlobShape::unknown, false},
      {"a newer format version", newerVersion, KeyFileBlobShape::unknown, false},
      {"sealed under another key", foreignKeyBlob, KeyFileBlobShape::whole, false},
      {"changed key id", flipped(6), KeyFileBlobShape::whole, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty blob is judged only by unprotect below.
    if (!c.blob.isEmpty()) {
      EXPECT_EQ(KeyFileBlobCodec::blobShape(c.blob), c.shape);
    }
    try {
      finish(protector.unprotect(c.blob));
      // Records the failure and lets the loop go on. An exception of another type is not caught
      // here and fails the test.
      ADD_FAILURE() << "opened";
    } catch (const SecureBlobOpenException& e) {
      EXPECT_EQ(e.damaged(), c.damaged) << e.what();
    }
  }
}

TEST(KeyFileProtector, AMissingOrUnreachableKeyMeansNotNowButBrokenBytesStayBroken) {
  TestKeyFileProtector protector;
  const QByteArray blob = finish(protector.protect(SecureBytes(QByteArray("{}"))));
  struct Case {
    const char* name;
    bool unavailable;
    QByteArray blob;
    bool damaged;
  };
  const Case cases[] = {
      {"store unreachable, whole blob", true, blob, false},
      {"store unreachable, zeroed file", true, QByteArray(60, '\0'), true},
      {"store unreachable, empty file", true, QByteArray(), true},
      {"no key stored, whole blob", false, blob, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts without a key in each case, so the blob sealed by protector above can never open
    // here.
    TestKeyFileProtector keyless;
    // An unreachable store must not hide damage: zeroed or empty bytes are broken whatever the key
    // is, while a whole blob may still open later.
    keyless.setUnavailable(c.unavailable);
    try {
      finish(keyless.unprotect(c.blob));
      ADD_FAILURE() << "opened";
    } catch (const SecureBlobOpenException& e) {
      EXPECT_EQ(e.damaged(), c.damaged) << e.what();
    }
  }
  protector.setUnavailable(true);
  // Sealing needs the key at once, so with the store unreachable it fails with an exception type
  // of its own.
  EXPECT_THROW(finish(protector.protect(SecureBytes(QByteArray("{}")))), KeyFileProtectException);
}

TEST(KeyFileProtector, AKeptOpeningKeyServesLaterOpensUntilAWriteOrAnotherKey) {
  TestKeyFileProtector protector;
  const QByteArray first = finish(protector.protect(SecureBytes(QByteArray("{\"a\":\"1\"}"))));
  protector.setKeepOpeningKey(true);
  // The protect above has already read the key, so later counts are taken relative to this one.
  const int before = protector.keyReads();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bytes(finish(protector.unprotect(first))), QByteArray("{\"a\":\"1\"}"));
  // The first of the five opens reads the key from the store, and the other four use the kept one.
  EXPECT_EQ(protector.keyReads() - before, 1);
  // Broken bytes are judged the same with the kept key, and ask nothing.
  QByteArray tampered = first;
  // Changes the last byte, which belongs to the tag, so the key id still matches the kept key.
  tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 1);
  try {
    finish(protector.unprotect(tampered));
    ADD_FAILURE() << "opened";
  } catch (const SecureBlobOpenException& e) {
    EXPECT_TRUE(e.damaged()) << e.what();
  }
  EXPECT_EQ(protector.keyReads() - before, 1);

  // A write asks the store again and seals under what it holds now.
  protector.setKey(crypto::randomBytes(32));
  const QByteArray second = finish(protector.protect(SecureBytes(QByteArray("{}"))));
  EXPECT_EQ(protector.keyReads() - before, 2);
  EXPECT_EQ(bytes(finish(protector.unprotect(second))), QByteArray("{}"));
  // The write dropped the kept key and did not keep its own, so the first open after it reads the
  // store once more; the next one does not.
  EXPECT_EQ(protector.keyReads() - before, 3);
  EXPECT_EQ(bytes(finish(protector.unprotect(second))), QByteArray("{}"));
  EXPECT_EQ(protector.keyReads() - before, 3);
  // A blob under another key than the kept one asks the store, whose answer decides.
  try {
    finish(protector.unprotect(first));
    ADD_FAILURE() << "opened";
  } catch (const SecureBlobOpenException& e) {
    // The store now holds only the new key, so first cannot be opened, but its bytes are intact
    // and the old key might come back.
    EXPECT_FALSE(e.damaged()) << e.what();
  }
  EXPECT_EQ(protector.keyReads() - before, 4);

  // Without keeping, every open asks.
  TestKeyFileProtector plain;
  const QByteArray blob = finish(plain.protect(SecureBytes(QByteArray("{}"))));
  const int plainBefore = plain.keyReads();
  finish(plain.unprotect(blob));
  finish(plain.unprotect(blob));
  // Keeping is off unless switched on, so two opens cost two reads.
  EXPECT_EQ(plain.keyReads() - plainBefore, 2);
}

// Pins the exact text: the kind of failure and the damaged flag, with nothing taken from the
// file's content.
TEST(KeyFileProtector, ErrorTextsNameTheKindOnly) {
  EXPECT_STREQ(SecureBlobOpenException(QStringLiteral("empty key file"), true).what(),
               "SecureBlobOpenException(empty key file, damaged: true)");
  EXPECT_STREQ(SecureBlobOpenException(QStringLiteral("sealed under another key"), false).what(),
               "SecureBlobOpenException(sealed under another key, damaged: false)");
}

}  // namespace
}  // namespace kv
