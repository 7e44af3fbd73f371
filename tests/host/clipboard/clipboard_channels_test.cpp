/*
 * Exercises the clipboard, screen privacy and deep link channels from the application's side. Each
 * fixture registers its channel on the host end of a MessengerPair and calls it by method name
 * through a MethodChannel on the application end, so arguments and answers pass through the
 * messenger. The clipboard tests check the answer against the clipboard itself and against the
 * sequence number the channel remembers for its own sensitive copy, where 0 means that it
 * remembers none.
 */
#include "host/core/clipboard_channels.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>

#include "host/platform/sensitive_clipboard.h"
#include "platform/channel/binary_messenger.h"
#include "tests/host/support/channel_call.h"

namespace kv::host {
namespace {

using testing::callAndWait;

QClipboard* board() { return QGuiApplication::clipboard(); }

ChannelValue textArgs(ChannelValue text) { return ChannelValue(ChannelMap{{"text", std::move(text)}}); }

class ClipboardChannelTest : public ::testing::Test {
 protected:
  // The clipboard is one object for the whole process, so each test starts from a known text. It
  // also tells an untouched clipboard ("before") from an emptied one.
  void SetUp() override { board()->setText(QStringLiteral("before")); }
  void TearDown() override { board()->clear(); }

  MethodResponse copy(const QString& text) { return callAndWait(app, "copySensitive", textArgs(text)); }
  MethodResponse clear() { return callAndWait(app, "clear"); }

  MessengerPair pair;
  QObject owner;
  SensitiveClipboard clipboard;
  ClipboardChannel* channel = registerClipboardChannel(pair.host(), &owner, clipboard);
  MethodChannel app{QString::fromLatin1(ClipboardChannel::kChannelName), pair.application()};
};

TEST_F(ClipboardChannelTest, CopyMarksTheSecretForClipboardManagers) {
  EXPECT_EQ(copy(QStringLiteral("s3cret")), MethodResponse::success(true));
  const QMimeData* data = board()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), QStringLiteral("s3cret"));
  // Clipboard managers that know this hint, such as Klipper, keep the text out of their history.
  EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
  EXPECT_NE(channel->sensitiveCopySequence(), 0u);
}

TEST_F(ClipboardChannelTest, MalformedCopyRequestsAnswerFalseAndLeaveTheClipboard) {
  const struct {
    const char* name;
    ChannelValue arguments;
  } cases[] = {
      {"no arguments", ChannelValue()},
      {"not a map", ChannelValue(QStringLiteral("s3cret"))},
      {"no text", ChannelValue(ChannelMap{{"value", "s3cret"}})},
      {"text as bytes", textArgs(QByteArray("s3cret"))},
      {"text as number", textArgs(7)},
  };
  // All cases run against the same fixture, so each one must leave the text and the remembered
  // sequence as it found them for the next. The last two cases have the right key: a value of
  // another type is refused, not converted to text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(callAndWait(app, "copySensitive", c.arguments), MethodResponse::success(false));
    EXPECT_EQ(board()->text(), QStringLiteral("before"));
    EXPECT_EQ(channel->sensitiveCopySequence(), 0u);
  }
}

TEST_F(ClipboardChannelTest, ClearRemovesOnlyTheHostsOwnCopyAndSaysSo) {
  ASSERT_EQ(copy(QStringLiteral("s3cret")), MethodResponse::success(true));
  EXPECT_EQ(clear(), MethodResponse::success(true));
  EXPECT_TRUE(board()->text().isEmpty());
  EXPECT_EQ(channel->sensitiveCopySequence(), 0u);

  // Nothing remembered any more: what another program copied since stays.
  board()->setText(QStringLiteral("other"));
  // The answer tells whether something was removed, so with no copy remembered it is false, and
  // the call is still a success and not an error.
  EXPECT_EQ(clear(), MethodResponse::success(false));
  EXPECT_EQ(board()->text(), QStringLiteral("other"));
}

TEST_F(ClipboardChannelTest, ClearLeavesAnotherProgramsLaterCopy) {
  ASSERT_EQ(copy(QStringLiteral("s3cret")), MethodResponse::success(true));
  board()->setText(QStringLiteral("other"));
  EXPECT_EQ(clear(), MethodResponse::success(false));
  EXPECT_EQ(board()->text(), QStringLiteral("other"));
  // The copy is forgotten although the clipboard was left alone: once another text has replaced
  // it, there is nothing left to clear later.
  EXPECT_EQ(channel->sensitiveCopySequence(), 0u);
}

TEST_F(ClipboardChannelTest, SameTextCopiedElsewhereIsNotOurs) {
  // A program that copies the very same text owns that copy; the host must not empty it.
  ASSERT_EQ(copy(QStringLiteral("s3cret")), MethodResponse::success(true));
  board()->setText(QStringLiteral("s3cret"));
  // Ownership goes by the copy's sequence and not by comparing text, which would match here.
  EXPECT_FALSE(channel->clearOwnCopy());
  EXPECT_EQ(board()->text(), QStringLiteral("s3cret"));
}

TEST_F(ClipboardChannelTest, ANewCopyReplacesTheRememberedOne) {
  ASSERT_EQ(copy(QStringLiteral("first")), MethodResponse::success(true));
  const uint32_t first = channel->sensitiveCopySequence();
  ASSERT_EQ(copy(QStringLiteral("second")), MethodResponse::success(true));
  EXPECT_NE(channel->sensitiveCopySequence(), first);
  // The second copy gives the clipboard a new sequence, so the first one is no longer held and
  // just the newest can be cleared.
  EXPECT_FALSE(clipboard.holds(first));
  EXPECT_TRUE(channel->clearOwnCopy());
  EXPECT_TRUE(board()->text().isEmpty());
  EXPECT_FALSE(channel->clearOwnCopy());
}

TEST_F(ClipboardChannelTest, OtherMethodsAreNotImplemented) {
  EXPECT_TRUE(callAndWait(app, "paste").isNotImplemented());
}

class ScreenPrivacyChannelTest : public ::testing::Test {
 protected:
  MessengerPair pair;
  QObject owner;
  ScreenPrivacyChannel* channel = registerScreenPrivacyChannel(pair.host(), &owner);
  MethodChannel app{QString::fromLatin1(ScreenPrivacyChannel::kChannelName), pair.application()};
};

// The type check comes first: 1 and "true" are not taken for a bool and give INVALID_ARGS, while
// both real bools get UNSUPPORTED, whichever way they ask.
TEST_F(ScreenPrivacyChannelTest, ArgumentsAreCheckedBeforeAnsweringUnsupported) {
  const MethodResponse invalid = MethodResponse::failure("INVALID_ARGS", "Expected {allowed: bool}");
  const MethodResponse unsupported =
      MethodResponse::failure("UNSUPPORTED", "Screen capture exclusion is not supported");
  const struct {
    const char* name;
    ChannelValue arguments;
    MethodResponse expected;
  } cases[] = {
      {"allowed", ChannelValue(ChannelMap{{"allowed", true}}), unsupported},
      {"forbidden", ChannelValue(ChannelMap{{"allowed", false}}), unsupported},
      {"number 1", ChannelValue(ChannelMap{{"allowed", 1}}), invalid},
      {"string", ChannelValue(ChannelMap{{"allowed", "true"}}), invalid},
      {"missing", ChannelValue(ChannelMap{{"enabled", true}}), invalid},
      {"not a map", ChannelValue(true), invalid},
      {"none", ChannelValue(), invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(callAndWait(app, "setCaptureAllowed", c.arguments), c.expected);
  }
  EXPECT_TRUE(callAndWait(app, "getCaptureAllowed").isNotImplemented());
}

class DeepLinkChannelTest : public ::testing::Test {
 protected:
  // Called inside each test, because the target window may be null and the first link is given at
  // registration. The hooks just count, which lets a test see which of them a call ran.
  DeepLinkChannel* make(QWidget* target, const QString& link = {}) {
    WindowHooks hooks;
    hooks.window = target;
    hooks.endStartupWait = [this] { ++endWaits; };
    hooks.notifyShownFromTray = [this] { ++shownNotices; };
    return registerDeepLinkChannel(pair.host(), &owner, hooks, link);
  }

  MessengerPair pair;
  QObject owner;
  QWidget window;
  int endWaits = 0;
  int shownNotices = 0;
  MethodChannel app{QString::fromLatin1(DeepLinkChannel::kChannelName), pair.application()};
};

TEST_F(DeepLinkChannelTest, TheLinkIsHandedOutOnce) {
  DeepLinkChannel* channel = make(&window, QStringLiteral("kestravin://open"));
  EXPECT_EQ(callAndWait(app, "getInitialLink"), MethodResponse::success("kestravin://open"));
  // An empty success and not an error: the first call used the link up. Setting a pending link
  // makes the next call hand out that one.
  EXPECT_EQ(callAndWait(app, "getInitialLink"), MethodResponse::success({}));
  channel->setPendingLink(QStringLiteral("otpauth://totp/x?secret=AB"));
  EXPECT_EQ(callAndWait(app, "getInitialLink"), MethodResponse::success("otpauth://totp/x?secret=AB"));
  EXPECT_TRUE(callAndWait(app, "openLink").isNotImplemented());
}

TEST_F(DeepLinkChannelTest, HandedOverLinksReachTheApplication) {
  DeepLinkChannel* channel = make(&window);
  testing::CallRecorder recorder(app);
  channel->sendDeepLink(QStringLiteral("kestravin://x"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.calls.empty(); }, 5000));
  EXPECT_EQ(recorder.calls[0], (MethodCall{"onDeepLink", ChannelValue("kestravin://x")}));
}

TEST_F(DeepLinkChannelTest, BringToFrontShowsAHiddenWindowAndTellsTheApplication) {
  make(&window);
  ASSERT_FALSE(window.isVisible());
  // Checks just the type, so either bool passes; the visible window and the two counters carry the
  // test.
  EXPECT_TRUE(callAndWait(app, "bringToFront").value().isBool());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(endWaits, 1);
  EXPECT_EQ(shownNotices, 1);

  // Already visible: no second notice.
  callAndWait(app, "bringToFront");
  EXPECT_EQ(shownNotices, 1);
}

TEST_F(DeepLinkChannelTest, BringToFrontWithoutAWindowAnswersFalse) {
  make(nullptr);
  EXPECT_EQ(callAndWait(app, "bringToFront"), MethodResponse::success(false));
  // Without a window the call answers before it gets to the hook, so the startup wait is not
  // ended.
  EXPECT_EQ(endWaits, 0);
}

}  // namespace
}  // namespace kv::host
