/*
 * Tests how one running copy is kept per folder and how a second start reaches it. The lock
 * decides which start is the only copy; a later start then connects to the server's socket in the
 * same folder, may ask it to come to the front, and may send a link. Server and client share this
 * process here, so the client runs on its own thread while the test thread handles events. One
 * test writes raw messages to the socket to reach cases outside the normal client's path.
 */
#include "host/platform/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kv::host {
namespace {

TEST(SingleInstance, InstanceFolderIsPrivateAndRefusedWhenOpen) {
  const QString folder = InstanceFolder();
  ASSERT_FALSE(folder.isEmpty());
  EXPECT_TRUE(folder.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder others can enter is not used.
  ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0755), 0);
  // The folder is refused as it stands, with its mode left alone; once the mode is back at 0700
  // the same path is returned.
  EXPECT_TRUE(InstanceFolder().isEmpty());
  ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0700), 0);
  EXPECT_EQ(InstanceFolder(), folder);
}

// A lock held by "another copy": flock locks belong to the open file, so a second open in this process conflicts.
class HeldLock {
 public:
  explicit HeldLock(const QString& folder) {
    fd = ::open(QFile::encodeName(QDir(folder).filePath(QStringLiteral("instance.lock"))).constData(),
                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a conflict fail at once instead of blocking the test.
    locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() { drop(); }
  // Closing the only descriptor of the open file releases its lock. Setting fd to -1 lets the
  // destructor follow an earlier drop().
  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  bool locked = false;
};

TEST(SingleInstance, FirstCopyHoldsTheLockAndASecondStartDoesNotWait) {
  QTemporaryDir dir;
  SingleInstanceLock first(dir.path());
  EXPECT_EQ(first.acquire(0), SingleInstanceLock::Outcome::OnlyCopy);
  int pauses = 0;
  SingleInstanceLock second(dir.path());
  // With 0 recoveries there is no waiting. The clock stands still, so a wait would show up in the
  // pause count.
  EXPECT_EQ(second.acquire(0, [] { return std::int64_t{0}; }, [&](int) { ++pauses; }),
            SingleInstanceLock::Outcome::SecondStart);
  EXPECT_EQ(pauses, 0);
  first.release();
  EXPECT_EQ(second.acquire(0), SingleInstanceLock::Outcome::OnlyCopy);
  // Without a folder there is nothing to lock, which is reported as an outcome of its own.
  EXPECT_EQ(SingleInstanceLock(QString()).acquire(0), SingleInstanceLock::Outcome::Unprotected);
}

TEST(SingleInstance, RecoveryStartWaitsForTheOldCopy) {
  QTemporaryDir dir;
  {
    // The old copy ends during the wait.
    HeldLock old(dir.path());
    ASSERT_TRUE(old.locked);
    std::int64_t now = 0;
    SingleInstanceLock lock(dir.path());
    // Time moves only through the pauses. The old lock goes at the first pause that reaches 3000
    // ms, so success before that, or only at the 15 second limit, would be wrong.
    const auto outcome = lock.acquire(1, [&] { return now; }, [&](int ms) {
      now += ms;
      if (now >= 3000) old.drop();
    });
    EXPECT_EQ(outcome, SingleInstanceLock::Outcome::OnlyCopy);
    EXPECT_GE(now, 3000);
    EXPECT_LT(now, 15000);
  }
  {
    // The old copy stays past 15 seconds: a second start.
    HeldLock old(dir.path());
    ASSERT_TRUE(old.locked);
    std::int64_t now = 0;
    SingleInstanceLock lock(dir.path());
    EXPECT_EQ(lock.acquire(2, [&] { return now; }, [&](int ms) { now += ms; }),
              SingleInstanceLock::Outcome::SecondStart);
    EXPECT_GE(now, 15000);
    // Leaves less than 100 ms for the last pause to run past the limit.
    EXPECT_LT(now, 15100);
  }
}

// A running copy in this process; the second start runs on its own thread, as it blocks in its sends.
class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The receiver records each payload before judging it, so refused links are in payloads too.
    server = std::make_unique<InstanceServer>(
        [this] {
          ++activations;
          return activateAnswer;
        },
        [this](const QByteArray& payload) {
          payloads.push_back(payload);
          return IsAcceptableHandoffPayload(payload);
        });
    ASSERT_TRUE(server->listen(dir.path()));
  }

  template <typename F>
  void runClient(F body) {
    std::atomic<bool> done{false};
    std::thread client([&] {
      body();
      done = true;
    });
    // Waiting this way keeps the test thread's events running, so the server can answer while the
    // client blocks.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 20000);
    // Joined before the check, because the assertion returns from here on failure and destroying a
    // thread that was not joined ends the process. After the join the client's results can be read
    // without a lock.
    client.join();
    ASSERT_TRUE(finished);
  }

  HandOffResult handOff(bool autostart, const QByteArray& link) {
    // The client passes this test's own program path, which is also that of the process serving
    // the socket, so the two count as the same program.
    HandOffResult r;
    runClient([&] { r = HandOffToRunningCopy(dir.path(), QCoreApplication::applicationFilePath(), autostart, link); });
    return r;
  }

  QTemporaryDir dir;
  std::unique_ptr<InstanceServer> server;
  int activations = 0;
  bool activateAnswer = true;
  std::vector<QByteArray> payloads;
};

TEST_F(HandOffTest, SecondStartActivatesAndHandsItsLink) {
  const HandOffResult r = handOff(false, "otpauth://totp/x");
  EXPECT_TRUE(r.connected);
  EXPECT_TRUE(r.sameProgram);
  EXPECT_EQ(r.activateAnswer, 1);
  EXPECT_EQ(r.linkAnswer, 1);
  EXPECT_EQ(activations, 1);
  ASSERT_EQ(payloads.size(), 1u);
  // The link travels with a closing zero byte: 16 characters and 1 make 17.
  EXPECT_EQ(payloads[0], QByteArray("otpauth://totp/x\0", 17));
}

TEST_F(HandOffTest, LaunchAtStartupSendsOnlyTheLink) {
  const HandOffResult r = handOff(true, "kestravin://x");
  EXPECT_FALSE(r.activateSent);
  EXPECT_EQ(r.linkAnswer, 1);
  EXPECT_EQ(activations, 0);
  EXPECT_EQ(payloads.size(), 1u);

  // An empty link sends no link message. The activation count of 1 comes from this call alone, as
  // the start before it asked for none.
  const HandOffResult plain = handOff(false, {});
  EXPECT_EQ(plain.activateAnswer, 1);
  EXPECT_FALSE(plain.linkSent);
  EXPECT_EQ(activations, 1);
}

TEST_F(HandOffTest, AnswersFollowTheReceiver) {
  activateAnswer = false;
  EXPECT_EQ(handOff(false, QByteArray("kestravin://a\tb")).activateAnswer, 0);
  EXPECT_EQ(handOff(false, QByteArray("kestravin://a\tb")).linkAnswer, 0);
}

struct RawCase {
  const char* name;
  std::uint32_t tag;
  // Sent as given and not derived from data, so a case can announce more than it sends.
  std::uint32_t declaredLength;
  QByteArray data;
  std::int32_t answer;
  bool reachesReceiver;
};

TEST_F(HandOffTest, SizeLimitsOfTheLinkMessage) {
  // 12 bytes of prefix, 8180 letters and the closing zero make 8193, the largest size accepted.
  const QByteArray max = QByteArray("kestravin://") + QByteArray(8180, 'a') + QByteArray(1, '\0');
  // One byte more is refused, and so is a lone zero byte, which carries no link. The huge length
  // comes with no data at all, so its answer must follow from the header alone. In the refused
  // cases the receiver is not called.
  const RawCase cases[] = {
      {"8193 bytes", kTagLink, 8193, max, 1, true},
      {"8194 bytes", kTagLink, 8194, max + "a", 0, false},
      {"1 byte", kTagLink, 1, QByteArray(1, '\0'), 0, false},
      {"huge", kTagLink, 0x7fffffff, QByteArray(), 0, false},
      {"activate with data", kTagActivate, 1, QByteArray("x"), 0, false},
      {"unknown tag", 0x41424344, 0, QByteArray(), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    payloads.clear();
    // Matches no expected answer, so a failed connection or a missing reply fails the case.
    std::int32_t got = -2;
    runClient([&] {
      QLocalSocket socket;
      socket.connectToServer(QDir(dir.path()).filePath(QStringLiteral("instance.sock")));
      if (!socket.waitForConnected(5000)) return;
      // The header is two big-endian 32-bit numbers, the tag and then the length.
      QByteArray head(8, '\0');
      qToBigEndian(c.tag, head.data());
      qToBigEndian(c.declaredLength, head.data() + 4);
      socket.write(head + c.data);
      socket.waitForBytesWritten(5000);
      // The 4 byte answer may arrive in pieces; the loop ends when it is complete or when 5 s
      // bring nothing more.
      while (socket.bytesAvailable() < 4 && socket.waitForReadyRead(5000)) {
      }
      if (socket.bytesAvailable() >= 4) got = qFromBigEndian<std::int32_t>(socket.read(4).constData());
    });
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(payloads.size(), c.reachesReceiver ? 1u : 0u);
  }
}

TEST(HandOff, NoRunningCopyOrAnotherFolder) {
  QTemporaryDir dir;
  const HandOffResult none = HandOffToRunningCopy(dir.path(), QCoreApplication::applicationFilePath(), false, "x");
  EXPECT_FALSE(none.connected);
  EXPECT_FALSE(none.otherCopySeen);

  InstanceServer server([] { return true; }, [](const QByteArray&) { return true; });
  ASSERT_TRUE(server.listen(dir.path()));
  HandOffResult r;
  std::atomic<bool> done{false};
  // The same file name in another folder: the client connects and sees another copy, but sends it
  // neither activation nor link.
  const QString sameName = QStringLiteral("/elsewhere/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  std::thread client([&] {
    r = HandOffToRunningCopy(dir.path(), sameName, false, "kestravin://x");
    done = true;
  });
  const bool finished = QTest::qWaitFor([&] { return done.load(); }, 20000);
  // Joined ahead of the assertion, since the thread writes to r and done on this stack.
  client.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(r.connected);
  EXPECT_FALSE(r.sameProgram);
  EXPECT_TRUE(r.otherCopySeen);
  EXPECT_FALSE(r.activateSent);
  EXPECT_FALSE(r.linkSent);
}

TEST(HandOff, OtherCopyTexts) {
  EXPECT_TRUE(OtherCopyRunningText(false).startsWith(QStringLiteral("Another copy of Kestravin is already running")));
  // The flag selects the Turkish text.
  EXPECT_TRUE(OtherCopyRunningText(true).contains(QString::fromUtf8("başka bir kopyası")));
}

}  // namespace
}  // namespace kv::host
