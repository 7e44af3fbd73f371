#include "app/services/desktop/clipboard_service.h"

#include <gtest/gtest.h>

#include "platform/async/testing/test_clock.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

#include <stdexcept>

namespace kv {
namespace {

using test::FakeHostChannel;

// The system clipboard: text, an image (no text) or nothing; its read may fail.
class FakeBoard final : public PlainClipboard {
 public:
  void setText(const QString& t) override {
    text_ = t;
    image = false;
  }
  std::optional<QString> text() const override {
    if (readFails) throw std::runtime_error("clipboard busy");
    return image ? std::nullopt : text_;
  }
  void clear() override {
    text_.reset();
    image = false;
    ++clears;
  }
  void putImage() {
    text_.reset();
    image = true;
  }

  std::optional<QString> text_;
  bool image = false;
  bool readFails = false;
  int clears = 0;
};

enum class HostMode { serves, copyFails, absent };

class ClipboardServiceTest : public ::testing::TestWithParam<HostMode> {
 protected:
  void SetUp() override { serve(GetParam()); }

  // A host like ours: it remembers its copy and clears only while the clipboard still holds it.
  void serve(HostMode mode) {
    if (mode == HostMode::absent) return;
    host.answerWith("copySensitive", [this, mode](const MethodCall& call) {
      if (mode == HostMode::copyFails) return MethodResponse::success(false);
      board->setText(call.arguments["text"].toString());
      hostCopy = call.arguments["text"].toString();
      return MethodResponse::success(true);
    });
    host.answerWith("clear", [this](const MethodCall&) {
      // The host reads the clipboard its own way; only the application's read can fail.
      const bool holds = hostCopy && !board->image && board->text_ == hostCopy;
      hostCopy.reset();
      if (!holds) return MethodResponse::success(false);
      board->clear();
      return MethodResponse::success(true);
    });
  }

  void copy(const QString& text) { test::await(service->copy(text)); }
  void advance(qint64 ms) {
    clock.advance(ms);
    test::drain();
  }

  kv::testing::TestClock clock;
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(clock);
  MessengerPair pair;
  FakeHostChannel host{pair.host(), ClipboardService::kChannelName};
  std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
  std::optional<QString> hostCopy;
  std::shared_ptr<ClipboardService> service =
      std::make_shared<ClipboardService>(&pair.application(), timers, board);
};

TEST_P(ClipboardServiceTest, ClearsSixtySecondsAfterTheLastCopy) {
  copy(QStringLiteral("first"));
  advance(40'000);
  copy(QStringLiteral("second"));
  EXPECT_EQ(board->text(), QStringLiteral("second"));
  advance(59'999);  // 60 s after the first copy, not yet 60 s after the second
  EXPECT_EQ(board->text(), QStringLiteral("second"));
  advance(1);
  EXPECT_EQ(board->text(), std::nullopt);
  EXPECT_FALSE(service->clearPending());
}

TEST_P(ClipboardServiceTest, LockClearsAtOnceAndCancelsTheTimer) {
  copy(QStringLiteral("secret"));
  advance(10'000);
  test::await(service->clear());
  EXPECT_EQ(board->text(), std::nullopt);
  EXPECT_FALSE(service->clearPending());
  const size_t clears = host.callsOf("clear").size();
  board->setText(QStringLiteral("secret"));  // the user copies the same text again by hand
  advance(60'000);
  EXPECT_EQ(host.callsOf("clear").size(), clears);
  EXPECT_EQ(board->text(), QStringLiteral("secret"));
}

TEST_P(ClipboardServiceTest, ClearWithNothingCopiedSendsNothing) {
  test::await(service->clear());
  copy(QStringLiteral("secret"));
  test::await(service->clear());
  test::await(service->clear());
  EXPECT_EQ(host.callsOf("clear").size(), 1u);
}

// What the clipboard holds when the timer runs out, and whether it is then emptied. Only someone else's
// text survives: a clipboard without text or one that cannot be read may still hold the secret.
TEST_P(ClipboardServiceTest, TheTimedClearRemovesOnlyOurOwnCopy) {
  struct Case {
    const char* name;
    std::function<void(FakeBoard&)> userAction;
    std::optional<QString> expected;
    bool cleared;
  };
  const Case cases[] = {
      {"still ours", [](FakeBoard&) {}, std::nullopt, true},
      {"other text", [](FakeBoard& b) { b.setText(QStringLiteral("mine")); }, QStringLiteral("mine"), false},
      {"an image", [](FakeBoard& b) { b.putImage(); }, std::nullopt, true},
      {"unreadable", [](FakeBoard& b) { b.readFails = true; }, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board->setText(QStringLiteral("before"));
    board->clears = 0;
    board->readFails = false;
    copy(QStringLiteral("secret"));
    c.userAction(*board);
    advance(ClipboardService::kClearAfterMs);
    board->readFails = false;
    EXPECT_EQ(board->text(), c.expected);
    EXPECT_EQ(board->clears > 0, c.cleared);
    EXPECT_FALSE(board->image);
  }
}

TEST_P(ClipboardServiceTest, ALockDuringAPendingCopyWins) {
  host.hold(QStringLiteral("copySensitive"));
  board->setText(QStringLiteral("before"));
  auto copying = service->copy(QStringLiteral("secret"));
  test::drain();
  auto clearing = service->clear();  // the lock, while the host still works on the copy
  test::drain();
  // The host could not place it: the fallback must not put the secret there after the clear.
  host.release(GetParam() == HostMode::serves ? MethodResponse::success(false) : MethodResponse::notImplemented());
  test::await(std::move(copying));
  test::await(std::move(clearing));
  advance(ClipboardService::kClearAfterMs);
  EXPECT_NE(board->text(), QStringLiteral("secret"));
  EXPECT_FALSE(service->clearPending());
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClipboardServiceTest,
                         ::testing::Values(HostMode::serves, HostMode::copyFails, HostMode::absent),
                         [](const ::testing::TestParamInfo<HostMode>& info) {
                           switch (info.param) {
                             case HostMode::serves:
                               return "HostServes";
                             case HostMode::copyFails:
                               return "HostCopyFails";
                             case HostMode::absent:
                               return "NoHost";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace kv
