/*
 * Checks who owns the bytes of a SecureBytes, how wiping treats Qt's implicitly shared strings,
 * and what constantTimeEquals counts as equal. Buffer addresses are compared as well as contents,
 * because a stray second copy of a secret would hold the same text and pass a check of contents
 * alone. The wipe tests build sharing on purpose: a string is detached into its own buffer, then
 * assigned to a second holder, and the second holder shows what the wipe touched.
 */
#include "platform/crypto/secure_bytes.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "platform/crypto/compare.h"
#include "tests/platform/crypto/hex.h"

namespace kv {
namespace {

using test::toHex;

static_assert(!std::is_copy_constructible_v<SecureBytes>, "copies must be explicit (clone)");
static_assert(!std::is_copy_assignable_v<SecureBytes>, "copies must be explicit (clone)");
// Copying is ruled out above, so a std::vector of these has only the move to use when it grows; a
// move that could throw would cost it the strong exception guarantee.
static_assert(std::is_nothrow_move_constructible_v<SecureBytes>);
static_assert(std::is_nothrow_move_assignable_v<SecureBytes>);

TEST(SecureBytesTest, ConstructsZeroedOrAsACopyOfItsSource) {
  const SecureBytes zeros(5);
  EXPECT_EQ(toHex(zeros), "0000000000");

  QByteArray source("secret");
  const SecureBytes fromArray(source);
  // The view only points into source, so a SecureBytes that kept it would read "Xecret" after the
  // write below.
  const SecureBytes fromSpan(byteView(source));
  source[0] = 'X';  // a copy, not a view
  EXPECT_EQ(fromArray.toByteArray(), "secret");
  EXPECT_EQ(fromSpan.toByteArray(), "secret");
  EXPECT_NE(static_cast<const void*>(fromArray.data()), static_cast<const void*>(source.constData()));

  const SecureBytes empty(QByteArray{});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.span().size(), 0u);
}

TEST(SecureBytesTest, MoveHandsOverTheBufferAndEmptiesTheSource) {
  SecureBytes a(byteView("key material"));
  // The address is taken before the first move and compared after both, which shows that one
  // allocation travels from a to b to c.
  const uint8_t* buffer = a.data();

  SecureBytes b(std::move(a));
  EXPECT_EQ(b.data(), buffer);  // no second copy of the secret was made
  EXPECT_EQ(b.toByteArray(), "key material");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
  EXPECT_EQ(a.data(), nullptr);

  SecureBytes c(byteView("old contents"));
  c = std::move(b);
  EXPECT_EQ(c.data(), buffer);
  EXPECT_EQ(c.toByteArray(), "key material");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)

  // The reference puts the same object on both sides. An assignment that freed its own buffer
  // before taking the source's would lose the contents here.
  SecureBytes& alias = c;
  c = std::move(alias);  // self-move keeps the contents
  EXPECT_EQ(c.toByteArray(), "key material");
}

TEST(SecureBytesTest, ClearAndResize) {
  SecureBytes bytes(byteView("abcdef"));
  // Cutting "abcdef" to 3 leaves 61 62 63. Growing to 5 must add 00 00; old storage reused as it
  // was would show 64 65 instead.
  bytes.resize(3);
  EXPECT_EQ(bytes.toByteArray(), "abc");
  bytes.resize(5);
  EXPECT_EQ(toHex(bytes), "6162630000");  // grown bytes are zero, not stale
  bytes.clear();
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(bytes.data(), nullptr);
  bytes.resize(2);
  EXPECT_EQ(toHex(bytes), "0000");
}

TEST(SecureBytesTest, CloneIsIndependent) {
  const SecureBytes original(byteView("abc"));
  SecureBytes copy = original.clone();
  ASSERT_NE(copy.data(), original.data());
  copy[0] = 'X';
  EXPECT_EQ(original.toByteArray(), "abc");
  EXPECT_EQ(copy.toByteArray(), "Xbc");
}

TEST(SecureBytesTest, WipeEmptiesAQByteArray) {
  QByteArray secret("password");
  wipe(secret);
  EXPECT_TRUE(secret.isEmpty());
  QByteArray nothing;
  wipe(nothing);
  EXPECT_TRUE(nothing.isEmpty());
}

// A wipe through a shared copy would detach and wipe a fresh copy: the other holder keeps the bytes, untouched,
// and wipes them itself.
TEST(SecureBytesTest, WipeLeavesASharedTextToItsOtherHolder) {
  QString held = QStringLiteral("handed-on secret");
  // A QStringLiteral refers to static data, so detach() moves the text to a heap buffer that can
  // really be shared and overwritten.
  held.detach();
  QString other = held;
  const QChar* bytes = other.constData();
  wipe(held);
  EXPECT_TRUE(held.isEmpty());
  EXPECT_EQ(other.constData(), bytes);
  EXPECT_EQ(other, QStringLiteral("handed-on secret"));
  QString literal = QStringLiteral("static");
  wipe(literal);
  EXPECT_TRUE(literal.isEmpty());
}

TEST(SecureBytesTest, WipeEveryCopyOverwritesTheSharedBuffer) {
  QString held = QStringLiteral("locked away");
  held.detach();
  const QString other = held;
  wipeEveryCopy(held);
  EXPECT_TRUE(held.isEmpty());
  // The other holder keeps its length of 11, the length of "locked away", but each character now
  // reads as zero.
  EXPECT_EQ(other, QString(11, QChar(u'\0')));
  QString literal = QStringLiteral("static");
  wipeEveryCopy(literal);
  EXPECT_TRUE(literal.isEmpty());
}

TEST(ConstantTimeEqualsTest, ComparesContentsAndLengths) {
  struct Case {
    const char* what;
    QByteArray a, b;
    bool equal;
  };
  // The pair of an empty input and one zero byte catches a comparison that pads the shorter side
  // with zeros and leaves out the lengths.
  const Case cases[] = {
      {"same bytes", "0123456789abcdef", "0123456789abcdef", true},
      {"first byte differs", "0123456789abcdef", "x123456789abcdef", false},
      {"last byte differs", "0123456789abcdef", "0123456789abcdex", false},
      {"prefix of the other", "0123456789abcdef", "0123456789abcde", false},
      {"both empty", {}, {}, true},
      {"empty against one byte", {}, QByteArray(1, '\0'), false},
      {"embedded zero bytes differ", QByteArray("a\0b", 3), QByteArray("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(crypto::constantTimeEquals(byteView(c.a), byteView(c.b)), c.equal);
    // The swapped call shows that the result does not depend on which side is the shorter one.
    EXPECT_EQ(crypto::constantTimeEquals(byteView(c.b), byteView(c.a)), c.equal);
  }
  EXPECT_TRUE(crypto::constantTimeEquals(SecureBytes(byteView("k")), byteView("k")));
}

}  // namespace
}  // namespace kv
