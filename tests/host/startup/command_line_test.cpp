/*
 * Checks how start arguments become restart state, start options and links, mostly with tables
 * that put each input next to the result it must give. ParseRestartArguments edits the list it is
 * handed, while ParseStartOptions returns the leftover arguments together with at most one link.
 * The link functions are tested alone first and then through ParseStartOptions. The last test
 * begins a step earlier, with RawCommandLine turning argv into that list.
 */
#include "host/platform/command_line.h"

#include <gtest/gtest.h>

namespace kv::host {
namespace {

struct RecoveryCase {
  const char* argument;
  int expected;
};

TEST(CommandLine, RecoverySwitchBoundsAndRemoval) {
  // Length is limited apart from the number: 000000000002 gives 2, and one more leading zero gives
  // 0. Only 0 to 2 are in range, and a leading space and plus sign are tolerated, but a trailing
  // space or letter is not.
  const RecoveryCase cases[] = {
      {"--kv-gpu-recovered=0", 0}, {"--kv-gpu-recovered=1", 1},  {"--kv-gpu-recovered=2", 2},
      {"--kv-gpu-recovered=3", 0}, {"--kv-gpu-recovered=-1", 0}, {"--kv-gpu-recovered=", 0},
      {"--kv-gpu-recovered=1x", 0}, {"--kv-gpu-recovered= +2", 2}, {"--kv-gpu-recovered=2 ", 0},
      {"--kv-gpu-recovered=0000000000002", 0},  // 13 characters
      {"--kv-gpu-recovered=000000000002", 2},   // 12 characters
      {"--kv-gpu-recovered=99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // The neighbours must survive in order, because the list is edited in place and the switch has
    // to go even when its value is refused.
    QStringList args{QStringLiteral("a"), QString::fromLatin1(c.argument), QStringLiteral("b")};
    EXPECT_EQ(ParseRestartArguments(args).recoveryCount, c.expected);
    EXPECT_EQ(args, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  }
  // The last occurrence decides, also when it is invalid.
  QStringList args{QStringLiteral("--kv-gpu-recovered=2"), QStringLiteral("--kv-gpu-recovered=1")};
  EXPECT_EQ(ParseRestartArguments(args).recoveryCount, 1);
  args = {QStringLiteral("--kv-gpu-recovered=2"), QStringLiteral("--kv-gpu-recovered=7")};
  EXPECT_EQ(ParseRestartArguments(args).recoveryCount, 0);
}

struct WindowCase {
  const char* value;
  bool valid;
  // The switch carries left, top, width and height, but these are edges: 10,20,800,600 gives right
  // 10 + 800 = 810 and bottom 20 + 600 = 620.
  int left, top, right, bottom;
  bool maximized;
};

TEST(CommandLine, WindowSwitchPlacement) {
  // The limits apply to the numbers as written, not to the edges computed from them: top 1000000
  // with height 1 passes although bottom becomes 1000001, while left 1000001 is refused. Refused
  // rows leave the edges at zero, and the loop does not compare them.
  const WindowCase cases[] = {
      {"10,20,800,600,1", true, 10, 20, 810, 620, true},
      {"-1000000,1000000,100000,1,0", true, -1000000, 1000000, -900000, 1000001, false},
      {"10,20,800,600", false},
      {"10,20,0,600,0", false},
      {"10,20,800,600,1,9", false},
      {"10,20,800,600,2", false},
      {"1000001,20,800,600,0", false},
      {"10,20,100001,600,0", false},
      {"10,,800,600,0", false},
      {"10,20,800,600,1x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    QStringList args{QStringLiteral("--kv-window=") + QString::fromLatin1(c.value)};
    const RestartArguments r = ParseRestartArguments(args);
    EXPECT_TRUE(args.isEmpty());
    EXPECT_EQ(r.hasPlacement, c.valid);
    if (c.valid) {
      EXPECT_EQ(r.left, c.left);
      EXPECT_EQ(r.top, c.top);
      EXPECT_EQ(r.right, c.right);
      EXPECT_EQ(r.bottom, c.bottom);
      EXPECT_EQ(r.maximized, c.maximized);
    }
  }
  // An invalid later occurrence leaves the earlier valid placement.
  QStringList args{QStringLiteral("--kv-window=1,2,3,4,0"), QStringLiteral("--kv-window=1,2,0,4,0")};
  const RestartArguments r = ParseRestartArguments(args);
  EXPECT_TRUE(r.hasPlacement);
  // Right is 1 + 3 from the first switch. The second has width 0 and is ignored, unlike the
  // recovery count, which a bad last value resets to 0.
  EXPECT_EQ(r.right, 4);
}

TEST(CommandLine, SwitchesAreExactAndEveryOccurrenceIsRemoved) {
  const StartOptions o = ParseStartOptions({QStringLiteral("--autostart"), QStringLiteral("--AUTOSTART"),
                                            QStringLiteral("x"), QStringLiteral("--autostart")});
  EXPECT_TRUE(o.autostart);
  // Autostart implies a hidden start, but not the other way round, as the second parse below
  // shows.
  EXPECT_TRUE(o.startHidden);
  EXPECT_EQ(o.applicationArguments, (QStringList{QStringLiteral("--AUTOSTART"), QStringLiteral("x")}));

  const StartOptions hidden = ParseStartOptions({QStringLiteral("--kv-start-hidden")});
  EXPECT_FALSE(hidden.autostart);
  EXPECT_TRUE(hidden.startHidden);
  EXPECT_TRUE(hidden.applicationArguments.isEmpty());
  EXPECT_FALSE(ParseStartOptions({QStringLiteral("y")}).startHidden);
}

struct LinkCase {
  QByteArray link;
  bool accepted;
};

TEST(DeepLink, LinkRules) {
  const LinkCase cases[] = {
      {"kestravin://unlock", true},
      {"OTPAUTH://totp/a?secret=B", true},
      {"apple-otpauth:x", true},
      {"kestravin:", true},
      {"kestravin", false},
      {"https://example.com", false},
      {" kestravin://x", false},
      {"kestravin://a\tb", false},
      {"kestravin://a\nb", false},
      {"kestravin://a\x7f", false},
      {"kestravin://caf\xc3\xa9", true},
      {"kestravin://\xf0\x9f\x94\x91", true},
      {"kestravin://\xc0\xaf", false},          // overlong two-byte form
      {"kestravin://\xe0\x80\xaf", false},      // overlong three-byte form
      {"kestravin://\xf0\x80\x80\xaf", false},  // overlong four-byte form
      {"kestravin://\xed\xa0\x80", false},      // encoded surrogate
      {"kestravin://\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"kestravin://\xf5\x80\x80\x80", false},
      {"kestravin://\xe2\x82", false},          // cut short by the end
      {"kestravin://\x80", false},
      {"kestravin://\xc3\x28", false},
      {QByteArray("kestravin://") + QByteArray(8192 - 12, 'a'), true},
      {QByteArray("kestravin://") + QByteArray(8193 - 12, 'a'), false},
  };
  for (const auto& c : cases) {
    // Hex keeps control bytes and broken UTF-8 readable in a failure message, and the cut keeps
    // the 8192-byte rows short.
    SCOPED_TRACE(c.link.left(40).toHex().constData());
    EXPECT_EQ(IsAcceptableLink(c.link), c.accepted);
  }
}

TEST(DeepLink, AppleOtpauthIsRewrittenOnTheCommandLine) {
  EXPECT_EQ(NormalizeOtpLink("APPLE-OTPAUTH://totp/x"), QByteArray("otpauth://totp/x"));
  EXPECT_EQ(NormalizeOtpLink("Apple-Otpauth://a"), QByteArray("otpauth://a"));
  // Without the two slashes the link is left alone, although the link rules accept this form.
  EXPECT_EQ(NormalizeOtpLink("apple-otpauth:x"), QByteArray("apple-otpauth:x"));
  EXPECT_EQ(NormalizeOtpLink("kestravin://x"), QByteArray("kestravin://x"));

  const StartOptions o = ParseStartOptions({QStringLiteral("APPLE-OTPAUTH://totp/x")});
  ASSERT_TRUE(o.link.has_value());
  EXPECT_EQ(*o.link, QByteArray("otpauth://totp/x"));
  // The argument itself still reaches the application as it was.
  EXPECT_EQ(o.applicationArguments, QStringList{QStringLiteral("APPLE-OTPAUTH://totp/x")});

  // 8198 bytes before the rewrite, 8192 after: accepted.
  const QString longApple = QStringLiteral("apple-otpauth://") + QString(8192 - 10, QLatin1Char('a'));
  const auto accepted = ParseStartOptions({longApple}).link;
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->size(), 8192);
}

TEST(DeepLink, OnlyTheFirstCandidateCounts) {
  const auto second = ParseStartOptions({QStringLiteral("--other"), QStringLiteral("kestravin://a")});
  ASSERT_TRUE(second.link.has_value());
  EXPECT_EQ(*second.link, QByteArray("kestravin://a"));
  // The scheme has to open the argument; a link inside longer text is no candidate.
  EXPECT_FALSE(ParseStartOptions({QStringLiteral("open kestravin://a")}).link.has_value());
  // A refused first candidate hides a later valid one.
  EXPECT_FALSE(
      ParseStartOptions({QStringLiteral("kestravin://a\tb"), QStringLiteral("kestravin://ok")}).link.has_value());
  // 12 + 8181 = 8193 bytes, one over the limit.
  EXPECT_FALSE(ParseStartOptions({QStringLiteral("kestravin://") + QString(8181, QLatin1Char('a'))}).link);
}

TEST(DeepLink, HandoffPayloadRules) {
  // The explicit lengths keep the written zero bytes, which a plain conversion from a literal
  // would cut off: 12 + 1 + 1 = 14 in the first row. The closing zero comes on top of the 8192
  // bytes a link may have, so 8193 is the largest payload.
  const LinkCase cases[] = {
      {QByteArray("kestravin://x\0", 14), true},
      {QByteArray("apple-otpauth://x\0", 18), true},  // accepted as it is, not rewritten
      {QByteArray("kestravin://x"), false},            // no terminating zero
      {QByteArray("kestravin://x\0y\0", 16), false},   // another zero
      {QByteArray("\0", 1), false},
      {QByteArray(), false},
      {QByteArray("kestravin://\t\0", 14), false},
      {QByteArray("kestravin://") + QByteArray(8180, 'a') + QByteArray(1, '\0'), true},   // 8193 bytes
      {QByteArray("kestravin://") + QByteArray(8181, 'a') + QByteArray(1, '\0'), false},  // 8194 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.left(30).toHex().constData());
    EXPECT_EQ(IsAcceptableHandoffPayload(c.link), c.accepted);
  }
}

// The command line is judged on the bytes the system passed: bytes that are not UTF-8 refuse the link instead
// of passing as replacement characters; valid UTF-8 comes through byte for byte.
TEST(DeepLink, TheCommandLineIsCheckedOnItsRawBytes) {
  // The literal in the first row is split after \x80 because the hex escape would otherwise take
  // the b as another digit.
  const struct {
    const char* name;
    QByteArray argument;
    bool accepted;
  } cases[] = {
      {"a lone continuation byte", QByteArray("kestravin://a\x80" "b"), false},
      {"an invalid lead byte", QByteArray("otpauth://totp/x?secret=\xFF"), false},
      {"an overlong slash", QByteArray("kestravin://\xC0\xAF"), false},
      {"a cut-off sequence", QByteArray("kestravin://\xE2\x82"), false},
      {"a surrogate", QByteArray("kestravin://\xED\xA0\x80"), false},
      {"two-byte letters", QByteArray("kestravin://caf\xC3\xA9"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray program("kestravin");
    QByteArray hidden(kSwitchStartHidden);
    QByteArray argument = c.argument;
    // The pointers must be writable and stay valid during the call, so each string has its own
    // byte array. The closing null is not part of the count of 3.
    char* argv[] = {program.data(), hidden.data(), argument.data(), nullptr};
    const StartOptions o = ParseStartOptions(RawCommandLine(3, argv));
    EXPECT_TRUE(o.startHidden);
    EXPECT_EQ(o.link.has_value(), c.accepted);
    if (o.link) {
      EXPECT_EQ(*o.link, c.argument);
    }
    // The program name and the switch are gone, and the argument stays even when its link was
    // refused.
    ASSERT_EQ(o.applicationArguments.size(), 1);
  }
}

}  // namespace
}  // namespace kv::host
