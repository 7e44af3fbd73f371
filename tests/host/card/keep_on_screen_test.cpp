#include "host/core/keep_on_screen.h"

#include <gtest/gtest.h>

#include <cstring>

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

#include "host/core/clipboard_channels.h"
#include "host/platform/sensitive_clipboard.h"
#include "platform/async/testing/test_clock.h"
#include "platform/channel/binary_messenger.h"
#include "tests/host/support/channel_call.h"

namespace kv::host {
namespace {

using testing::callAndWait;

constexpr const char* kSeed = "otpauth://totp/a?secret=JBSWY3DPEHPK3PXP";

class KeepOnScreenTest : public ::testing::Test {
 protected:
  KeepOnScreenTest() {
    WindowHooks hooks;
    hooks.window = &window;
    channel = new KeepOnScreenChannel(pair.host(), &window, hooks, clipboard, clock, timers);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  }
  ~KeepOnScreenTest() override { QGuiApplication::clipboard()->clear(); }

  MethodResponse start(ChannelMap args) { return callAndWait(app, "startKeepOnScreen", ChannelValue(args)); }
  static QString board() { return QGuiApplication::clipboard()->text(); }
  QString codeAt(int64_t seconds) const {
    HudTotpConfig config;
    EXPECT_TRUE(ParseOtpAuthUri(kSeed, config));
    QByteArray code;
    EXPECT_TRUE(ComputeTotpCode(config, seconds, code));
    return QString::fromLatin1(code);
  }

  MessengerPair pair;
  kv::testing::TestClock clock{1'700'000'000'000};  // 20 s into a 30 s period
  kv::testing::TestTimerFactory timers{clock};
  SensitiveClipboard clipboard;
  // After what its channel uses: the window deletes the channel, which clears the clipboard.
  QWidget window;
  KeepOnScreenChannel* channel = nullptr;
  MethodChannel app{QString::fromLatin1(KeepOnScreenChannel::kChannelName), pair.application()};
};

TEST_F(KeepOnScreenTest, StartAnswersWhatWasShown) {
  const struct {
    const char* name;
    ChannelValue arguments;
    MethodResponse answer;
    bool shown;
  } cases[] = {
      {"not a map", ChannelValue("x"), MethodResponse::success(false), false},
      {"nothing to show", ChannelMap{{"title", "t"}}, MethodResponse::success(false), false},
      {"bad seed alone", ChannelMap{{"totpSeed", "otpauth://hotp/x"}},
       MethodResponse::failure("INVALID_TOTP", "2FA seed could not be parsed"), false},
      {"bad seed beside a secret", ChannelMap{{"secret", "pw"}, {"totpSeed", "nope!"}}, MethodResponse::success(true),
       true},
      {"code alone", ChannelMap{{"totpSeed", kSeed}}, MethodResponse::success(true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(callAndWait(app, "startKeepOnScreen", c.arguments), c.answer);
    EXPECT_EQ(channel->card() != nullptr, c.shown);
    if (KeepOnScreenCard* card = channel->card()) {
      EXPECT_TRUE(card->windowFlags() & Qt::WindowStaysOnTopHint);
      EXPECT_TRUE(card->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    }
    EXPECT_EQ(callAndWait(app, "stopKeepOnScreen"), MethodResponse::success(true));
    EXPECT_EQ(channel->card(), nullptr);
  }
}

TEST_F(KeepOnScreenTest, CopyInTheLastFourSecondsTakesTheNextCode) {
  ASSERT_EQ(start({{"secret", "pw"}, {"totpSeed", kSeed}}), MethodResponse::success(true));
  KeepOnScreenCard* card = channel->card();
  ASSERT_NE(card, nullptr);
  const int64_t now = clock.nowMs() / 1000;
  ASSERT_EQ(SecondsLeftInPeriod(now, 30), 10);
  card->activate(KeepOnScreenCard::Target::CopyCode);
  EXPECT_EQ(board(), codeAt(now));

  clock.advance(5000);  // 5 s left: still this period
  card->activate(KeepOnScreenCard::Target::CopyCode);
  EXPECT_EQ(board(), codeAt(now));
  clock.advance(1000);  // 4 s left: the next period's code
  card->activate(KeepOnScreenCard::Target::CopyCode);
  EXPECT_EQ(board(), codeAt(now + 10));
  EXPECT_NE(codeAt(now), codeAt(now + 10));
}

TEST_F(KeepOnScreenTest, CardCopyIsClearedAfterTheDelayOnlyWhileItIsThere) {
  ASSERT_EQ(start({{"secret", "pw"}, {"clipboardClearSeconds", 5}}), MethodResponse::success(true));
  ASSERT_EQ(channel->clearDelayMs(), 5000);
  channel->card()->activate(KeepOnScreenCard::Target::CopySecret);
  EXPECT_EQ(board(), QStringLiteral("pw"));
  clock.advance(4999);
  EXPECT_EQ(board(), QStringLiteral("pw"));
  clock.advance(1);
  EXPECT_TRUE(board().isEmpty());

  // Something copied since is left alone.
  channel->card()->activate(KeepOnScreenCard::Target::CopySecret);
  QGuiApplication::clipboard()->setText(QStringLiteral("mine"));
  clock.advance(5000);
  EXPECT_EQ(board(), QStringLiteral("mine"));

  // Out-of-range delays keep the last one; a lock closes the card and removes its copy at once.
  ASSERT_EQ(start({{"secret", "pw"}, {"clipboardClearSeconds", 601}}), MethodResponse::success(true));
  EXPECT_EQ(channel->clearDelayMs(), 5000);
  channel->card()->activate(KeepOnScreenCard::Target::CopySecret);
  channel->onLockRequested();
  EXPECT_EQ(channel->card(), nullptr);
  EXPECT_TRUE(board().isEmpty());
}

TEST_F(KeepOnScreenTest, CardCopyIsTheHostsLastSensitiveCopyForTheClipboardChannel) {
  auto* clipboardChannel = new ClipboardChannel(pair.host(), &window, clipboard);
  channel->setClipboardChannel(clipboardChannel);
  MethodChannel appClipboard{QString::fromLatin1(ClipboardChannel::kChannelName), pair.application()};
  ASSERT_EQ(start({{"secret", "pw"}}), MethodResponse::success(true));

  // The application's clear removes the card's copy, as it would its own.
  channel->card()->activate(KeepOnScreenCard::Target::CopySecret);
  EXPECT_EQ(clipboardChannel->sensitiveCopySequence(), channel->cardCopySequence());
  EXPECT_EQ(callAndWait(appClipboard, "clear"), MethodResponse::success(true));
  EXPECT_TRUE(board().isEmpty());

  // A card copy cleared by the card is forgotten by the channel too.
  channel->card()->activate(KeepOnScreenCard::Target::CopySecret);
  ASSERT_NE(clipboardChannel->sensitiveCopySequence(), 0u);
  EXPECT_TRUE(channel->clearCardCopy());
  EXPECT_EQ(clipboardChannel->sensitiveCopySequence(), 0u);

  // A later copy of the application's own stays its own when an older card copy is cleared.
  channel->card()->activate(KeepOnScreenCard::Target::CopySecret);
  ASSERT_EQ(callAndWait(appClipboard, "copySensitive", ChannelValue(ChannelMap{{"text", "other"}})),
            MethodResponse::success(true));
  const uint32_t appCopy = clipboardChannel->sensitiveCopySequence();
  EXPECT_FALSE(channel->clearCardCopy());
  EXPECT_EQ(clipboardChannel->sensitiveCopySequence(), appCopy);
  EXPECT_EQ(board(), QStringLiteral("other"));
}

TEST_F(KeepOnScreenTest, CardClosesByItselfAfterNinetySeconds) {
  ASSERT_EQ(start({{"secret", "pw"}}), MethodResponse::success(true));
  clock.advance(89'000);
  EXPECT_NE(channel->card(), nullptr);
  clock.advance(1'000);
  EXPECT_EQ(channel->card(), nullptr);
}

// The arguments' own text, which every copy of the decoded call shares, is what gets zeroed: no copy of the
// seed or the secret outlives the call in the clear, while the card keeps a copy of its own.
TEST(KeepOnScreenArguments, TheSharedOriginalIsZeroedAndTheCopyKept) {
  for (const char* key : {"totpSeed", "secret"}) {
    SCOPED_TRACE(key);
    QString decoded = QString::fromUtf8(kSeed);  // as the codec makes it: one buffer of its own
    const ChannelMap args{{key, decoded}};
    const QString taken = takeSecretArgument(args, key);
    EXPECT_EQ(taken, QString::fromUtf8(kSeed));
    ASSERT_EQ(decoded.size(), qsizetype(std::strlen(kSeed)));
    EXPECT_EQ(decoded, QString(decoded.size(), QChar(0)));
    EXPECT_EQ(args.value(key).toString(), QString(decoded.size(), QChar(0)));
  }
  // Text that is not a string, and text in read-only storage, are left as they are.
  EXPECT_EQ(takeSecretArgument(ChannelMap{{"secret", 5}}, "secret"), QString());
  const ChannelMap literal{{"secret", QStringLiteral("static")}};
  EXPECT_EQ(takeSecretArgument(literal, "secret"), QStringLiteral("static"));
}

}  // namespace
}  // namespace kv::host
