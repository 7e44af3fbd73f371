// The program's window under a window manager, from set-up through unlock, lock and unlock again: the custom title
// bar comes and goes on the one native window, which is never unmapped or destroyed after it first shows, keeps
// the place the user sees, and keeps the keyboard, so keys reach the shell and the unlock screen without a click.
// The offscreen platform has no window manager, so the check runs the real app root in a child process on an X
// server of the test's own with openbox on it, in the host's own main window with its window-chrome channel; the
// keys come through the X server as a keyboard gives them.

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/app/auth_e2e/desktop_session.h"

#include "app/features/desktop_shell/desktop_shell.h"
#include "app/services/database_service.h"
#include "bench/bench_vault_items.h"
#include "app/features/vault/vault_screen.h"
#include "host/core/host_window.h"
#include "host/core/window_chrome_channel.h"
#include "platform/ui/modal_route.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QMouseEvent>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::test {
namespace {

constexpr char kChildFlag[] = "KV_WINDOW_FRAME_CHILD";

// What the window shows at each of its paints: a paint of a window that has neither the desktop's title bar
// nor the caption strip is a frame without a title row.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : _window(window) { window->installEventFilter(this); }
  bool counting = false;
  int paints = 0;
  int withoutTitleRow = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (counting && watched == _window && event->type() == QEvent::UpdateRequest && _window->updatesEnabled()) {
      ++paints;
      const QWidget* strip = _window->findChild<QWidget*>(QStringLiteral("desk_caption_strip"));
      const bool frameless = _window->windowFlags().testFlag(Qt::FramelessWindowHint);
      if (frameless && !(strip && strip->isVisible())) ++withoutTitleRow;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* _window;
};

// The top and the bottom rows of the rectangle the user sees, as the X server shows them, grabbed on a thread of its
// own as fast as the server answers: each picture that differs from the one before is kept, to be judged once
// both title rows are known.
class EdgeRowsGrab {
 public:
  static constexpr int kRows = 64;
  using Picture = std::vector<uint32_t>;

  EdgeRowsGrab(const QString& display, const QRect& outer)
      : _connection(xcb_connect(display.toLatin1().constData(), nullptr)), _outer(outer) {}
  ~EdgeRowsGrab() {
    stop();
    xcb_disconnect(_connection);
  }
  bool ready() const { return xcb_connection_has_error(_connection) == 0; }

  // One picture now, `rows` high from row `from` down.
  Picture grab(int rows, int from = 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        _connection,
        xcb_get_image(_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(_outer.x()), int16_t(_outer.y() + from),
                      uint16_t(_outer.width()), uint16_t(rows), ~0u),
        nullptr);
    Picture picture;
    if (reply && xcb_get_image_data_length(reply) == _outer.width() * rows * 4) {
      const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply));
      picture.assign(data, data + _outer.width() * rows);
      for (uint32_t& pixel : picture) pixel &= 0xFFFFFF;
    }
    free(reply);
    return picture;
  }

  // The bottom `rows` rows.
  Picture grabBottom(int rows) { return grab(rows, _outer.height() - rows); }

  // Each kept picture holds the top kRows rows and then the bottom kRows rows.
  void start() {
    _running = true;
    _thread = std::thread([this] {
      while (_running) {
        Picture picture = grab(kRows);
        const Picture bottom = grabBottom(kRows);
        if (bottom.empty()) picture.clear();
        picture.insert(picture.end(), bottom.begin(), bottom.end());
        std::lock_guard<std::mutex> lock(_mutex);
        ++_grabs;
        if (!picture.empty() && (_kept.empty() || picture != _kept.back()) && _kept.size() < kMaxKept) {
          _kept.push_back(std::move(picture));
        }
      }
    });
  }
  void stop() {
    _running = false;
    if (_thread.joinable()) _thread.join();
  }
  int grabs() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _grabs;
  }
  const std::vector<Picture>& kept() const { return _kept; }
  int width() const { return _outer.width(); }

 private:
  static constexpr size_t kMaxKept = 1500;
  xcb_connection_t* _connection;
  QRect _outer;
  std::atomic<bool> _running{false};
  std::thread _thread;
  std::mutex _mutex;
  int _grabs = 0;
  std::vector<Picture> _kept;
};

// Whether rows [0, rows) of `picture` show `reference` (rows of the same width): nearly every pixel the same.
bool showsRows(const EdgeRowsGrab::Picture& picture, const EdgeRowsGrab::Picture& reference) {
  if (reference.empty() || picture.size() < reference.size()) return false;
  size_t same = 0;
  for (size_t i = 0; i < reference.size(); ++i) same += picture[i] == reference[i] ? 1 : 0;
  return same * 10 >= reference.size() * 9;
}

// The first row of `picture` that is black nearly all along, or -1.
int blackRow(const EdgeRowsGrab::Picture& picture, int width) {
  for (int row = 0; row * width < int(picture.size()); ++row) {
    int black = 0;
    for (int x = 0; x < width; ++x) black += picture[size_t(row * width + x)] == 0 ? 1 : 0;
    if (black * 10 >= width * 9) return row;
  }
  return -1;
}

// How many rows at the bottom of `picture` are all of one colour.
int plainRowsAtBottom(const EdgeRowsGrab::Picture& picture, int width) {
  const int rows = int(picture.size()) / width;
  int plain = 0;
  for (int row = rows - 1; row >= 0; --row, ++plain) {
    const auto begin = picture.begin() + ptrdiff_t(row) * width;
    if (std::any_of(begin, begin + width, [&](uint32_t pixel) { return pixel != picture.back(); })) break;
  }
  return plain;
}

class WindowFrameChild : public AppRunTest {
 protected:
  void SetUp() override {
    if (qgetenv(kChildFlag) != "1") GTEST_SKIP() << "runs inside the X11 check";
    AppRunTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    display = qEnvironmentVariable("DISPLAY");
    keyboard = std::make_unique<XKeyboard>(display);
    ASSERT_TRUE(keyboard->ready());
    makeWindow = [this](std::unique_ptr<QWidget>& window) -> QWidget* {
      auto* host = new host::HostWindow;
      window.reset(host);
      new host::WindowChromeChannel(pair->host(), host, host);
      // Watched from before its first map.
      watch = std::make_unique<XWindowWatch>(display, static_cast<unsigned int>(host->winId()));
      paints = std::make_unique<PaintWatch>(host);
      return host->rootSlot();
    };
  }

  void TearDown() override {
    if (qgetenv(kChildFlag) != "1") return;
    paints.reset();
    AppRunTest::TearDown();
  }

  QWidget* window() const { return slot.get(); }
  bool frameless() const { return window()->windowFlags().testFlag(Qt::FramelessWindowHint); }
  QWidget* strip() const { return shown(QStringLiteral("desk_caption_strip")); }
  DesktopShell* shell() const {
    auto* vault = slot->findChild<VaultScreen*>();
    return vault ? qobject_cast<DesktopShell*>(vault->desktopShell()) : nullptr;
  }
  static ui::ModalRoute* openRoute(QWidget* window) {
    for (ui::ModalRoute* route : window->findChildren<ui::ModalRoute*>()) {
      if (route->isVisible()) return route;
    }
    return nullptr;
  }

  // Runs the loop until `done`, reading the window's structure events meanwhile.
  bool watchedUntil(const std::function<bool()>& done) {
    return until([&] {
      watch->poll();
      return done();
    });
  }

  // The rectangle the user sees, the desktop's frame included, once the window manager has settled it.
  QRect outer() {
    const QList<int> extents = watch->frameExtents();
    const QRect content = window()->geometry();
    if (extents.size() != 4) return content;
    return content.adjusted(-extents[0], -extents[2], extents[1], extents[3]);
  }

  // The custom title bar on and the desktop's frame gone, or the reverse.
  bool settled(bool custom) {
    return watchedUntil([&] {
      const bool framedByManager = !watch->frameExtents().isEmpty();
      return custom ? frameless() && strip() != nullptr && !framedByManager
                    : !frameless() && strip() == nullptr && framedByManager;
    });
  }

  // The first-run sheets over the shell go with Escape from the keyboard.
  void dismissSheets() {
    for (int i = 0; i < 3; ++i) {
      // A sheet opens a turn or two after the shell shows.
      settle();
      ui::ModalRoute* route = openRoute(window());
      if (!route) return;
      ASSERT_TRUE(route->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == route)
          << "the sheet holds the focus";
      keyboard->press(XK_Escape);
      ASSERT_TRUE(watchedUntil([&] { return openRoute(window()) != route; })) << "Escape closes the sheet";
    }
  }

  // A new vault open in the shell with its own title bar, the first-run sheets gone.
  void openVaultUnderTheStrip() {
    ASSERT_NO_FATAL_FAILURE(createVault([&] {
      EXPECT_TRUE(watchedUntil([&] { return watch->mapped() && !watch->frameExtents().isEmpty(); }));
      qunsetenv("KESTRAVIN_TEST_NO_DIALOGS");
      return true;
    }));
    ASSERT_TRUE(settled(true));
    ASSERT_NO_FATAL_FAILURE(dismissSheets());
  }

  QString display;
  std::unique_ptr<XKeyboard> keyboard;
  std::unique_ptr<XWindowWatch> watch;
  std::unique_ptr<PaintWatch> paints;
};

TEST_F(WindowFrameChild, TheWindowStaysMappedInItsPlaceAndKeepsTheKeyboardAcrossUnlockAndLock) {
  QRect placed;
  // The frame follows the desktop from the set-up's end on, as the program's does: the test variable stops it.
  ASSERT_NO_FATAL_FAILURE(createVault([&] {
    EXPECT_TRUE(watch->ready());
    EXPECT_TRUE(watchedUntil([&] { return watch->mapped() && !watch->frameExtents().isEmpty(); }))
        << "the window manager frames the window";
    placed = outer();
    qunsetenv("KESTRAVIN_TEST_NO_DIALOGS");
    paints->counting = true;
    return true;
  }));
  ASSERT_TRUE(settled(true)) << "the shell's own title bar";
  EXPECT_EQ(watch->unmapsAfterFirstMap() + watch->destroysAfterFirstMap(), 0) << "the switch unmapped the window";
  EXPECT_EQ(outer(), placed) << "the caption strip takes the place of the desktop's title bar";
  ASSERT_NO_FATAL_FAILURE(dismissSheets());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // No click since Enter: the chord reaches the shell.
    keyboard->ctrl(XK_l, true);
    ASSERT_TRUE(watchedUntil([&] { return auth->state() == AuthState::locked && app->homePage() != nullptr; }));
    ASSERT_TRUE(settled(false)) << "the desktop's title bar back on the unlock screen";
    EXPECT_EQ(outer(), placed);
    auto* password = find<QLineEdit>("authPasswordField");
    ASSERT_NE(password, nullptr);
    ASSERT_TRUE(watchedUntil([&] { return QApplication::focusWidget() == password; }))
        << "the unlock screen's password field has the focus";

    keyboard->type(QString::fromLatin1(kPassword));
    keyboard->pressReturn();
    ASSERT_TRUE(watchedUntil([&] { return auth->state() == AuthState::unlocked && shell() && shell()->isVisible(); }));
    ASSERT_TRUE(settled(true));
    EXPECT_EQ(outer(), placed);
    ASSERT_NO_FATAL_FAILURE(dismissSheets());

    keyboard->ctrl(XK_f);
    keyboard->type(QStringLiteral("zq"));
    auto* search = qobject_cast<QLineEdit*>(shown(QStringLiteral("desk_search_field")));
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(watchedUntil([&] { return search->text() == QStringLiteral("zq"); }))
        << "typed into the search field: " << search->text().toStdString();
  }

  watch->poll();
  EXPECT_TRUE(watch->mapped());
  EXPECT_EQ(watch->unmapsAfterFirstMap(), 0);
  EXPECT_EQ(watch->destroysAfterFirstMap(), 0);
  EXPECT_GT(paints->paints, 0);
  EXPECT_EQ(paints->withoutTitleRow, 0) << "of " << paints->paints << " paints after Enter";
}

// With a large vault the list keeps the event loop busy while the title bar changes: from the set-up's end through
// an unlock, a lock and an unlock again, no picture on the screen has neither the desktop's title bar nor the
// caption strip at the top of the window, and none has a black or a plain band at its top or at its bottom, where
// the content takes the place of the desktop's frame; the window keeps its place and size throughout.
TEST_F(WindowFrameChild, WithALargeVaultTheScreenAlwaysShowsATitleRow) {
  std::unique_ptr<EdgeRowsGrab> grabs;
  // Each title row as the screen shows it once it stands still: the desktop's title bar on the unlock screen, the
  // strip with and without a sheet's shade over the shell.
  std::vector<EdgeRowsGrab::Picture> titleBars;
  std::vector<EdgeRowsGrab::Picture> strips;
  const auto still = [&](int rows, std::vector<EdgeRowsGrab::Picture>& into) {
    EdgeRowsGrab::Picture last;
    EXPECT_GT(rows, 4);
    EXPECT_TRUE(watchedUntil([&] {
      EdgeRowsGrab::Picture now = grabs->grab(rows);
      const bool same = !now.empty() && now == last;
      last = std::move(now);
      return same;
    }));
    into.push_back(std::move(last));
  };
  const auto stripStill = [&] { still(strip() ? strip()->height() : 0, strips); };
  QRect placed;
  ASSERT_NO_FATAL_FAILURE(createVault([&] {
    EXPECT_TRUE(watchedUntil([&] { return watch->mapped() && !watch->frameExtents().isEmpty(); }));
    settle();
    placed = outer();
    grabs = std::make_unique<EdgeRowsGrab>(display, placed);
    EXPECT_TRUE(grabs->ready());
    still(watch->frameExtents().value(2), titleBars);
    qunsetenv("KESTRAVIN_TEST_NO_DIALOGS");
    grabs->start();
    return true;
  }));
  ASSERT_TRUE(grabs && !titleBars.back().empty());
  ASSERT_TRUE(settled(true));
  EXPECT_EQ(outer(), placed) << "the strip takes the place of the desktop's title bar";
  stripStill();
  ASSERT_NO_FATAL_FAILURE(dismissSheets());

  // 10,000 items in the vault, for the unlocks that follow.
  QList<VaultItem> items;
  const std::int64_t now = clock->nowMs();
  for (int i = 0; i < 10'000; ++i) {
    VaultItem item;
    bench::fillSealedItem(item, i, bench::realisticPayload(i), CryptoService::_requireDek());
    items << item;
  }
  await(WindowsDatabaseService::_instance().writeImport(items, now, {}));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    keyboard->ctrl(XK_l, true);
    ASSERT_TRUE(watchedUntil([&] { return auth->state() == AuthState::locked && app->homePage() != nullptr; }));
    ASSERT_TRUE(settled(false));
    EXPECT_EQ(outer(), placed);
    still(watch->frameExtents().value(2), titleBars);
    auto* password = find<QLineEdit>("authPasswordField");
    ASSERT_NE(password, nullptr);
    ASSERT_TRUE(watchedUntil([&] { return QApplication::focusWidget() == password; }));
    keyboard->type(QString::fromLatin1(kPassword));
    keyboard->pressReturn();
    ASSERT_TRUE(watchedUntil([&] {
      auto* vault = slot->findChild<VaultScreen*>();
      return auth->state() == AuthState::unlocked && shell() && shell()->isVisible() && vault &&
             vault->listState().items().size() == items.size();
    }));
    ASSERT_TRUE(settled(true));
    EXPECT_EQ(outer(), placed);
    stripStill();
    ASSERT_NO_FATAL_FAILURE(dismissSheets());
  }
  stripStill();
  grabs->stop();

  const auto showsAny = [](const EdgeRowsGrab::Picture& picture, const std::vector<EdgeRowsGrab::Picture>& rows) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return showsRows(picture, r); });
  };
  // Under the strip the shell's status bar ends the window: a plain band there is a part nobody drew yet (the
  // window manager's own background where the frame went before the content grew).
  constexpr int kPlainBand = 12;
  int neither = 0;
  int black = 0;
  int plain = 0;
  std::string first;
  const auto& kept = grabs->kept();
  for (size_t i = 0; i < kept.size(); ++i) {
    const bool underStrip = showsAny(kept[i], strips);
    const bool titled = underStrip || showsAny(kept[i], titleBars);
    const int band = blackRow(kept[i], grabs->width());
    const bool plainBand = underStrip && plainRowsAtBottom(kept[i], grabs->width()) >= kPlainBand;
    neither += titled ? 0 : 1;
    black += band >= 0 ? 1 : 0;
    plain += plainBand ? 1 : 0;
    if ((!titled || band >= 0 || plainBand) && first.empty()) {
      first = "picture " + std::to_string(i) + (titled ? "" : " without a title row") +
              (band >= 0 ? " black at row " + std::to_string(band) : "") + (plainBand ? " plain at its bottom" : "");
    }
  }
  EXPECT_GT(kept.size(), 4u) << "of " << grabs->grabs() << " grabs";
  EXPECT_EQ(neither, 0) << "of " << kept.size() << " pictures (" << grabs->grabs() << " grabs); first: " << first;
  EXPECT_EQ(black, 0) << "of " << kept.size() << " pictures; first: " << first;
  EXPECT_EQ(plain, 0) << "of " << kept.size() << " pictures; first: " << first;
}

// The pointer as the program last saw it in its window: synthetic X input arrives on its own time.
class PointerSeen : public QObject {
 public:
  explicit PointerSeen(QWidget* window) : _window(window) { qApp->installEventFilter(this); }
  ~PointerSeen() override { qApp->removeEventFilter(this); }
  QPoint lastAt;
  int presses = 0;
  int releases = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if ((type == QEvent::MouseMove || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == _window) {
      lastAt = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (type == QEvent::MouseButtonPress) ++presses;
      if (type == QEvent::MouseButtonRelease) ++releases;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* _window;
};

// The window manager holds the pointer while it moves a window: the caption must still see a double click.
TEST_F(WindowFrameChild, TheCaptionMovesTheWindowAndADoubleClickMaximisesIt) {
  ASSERT_NO_FATAL_FAILURE(openVaultUnderTheStrip());
  PointerSeen seen(window());
  const auto pointAtCaption = [&] {
    QWidget* caption = strip();
    const QPoint at = caption->mapToGlobal(QPoint(caption->width() / 2, caption->height() / 2));
    keyboard->pointAt(at.x(), at.y());
    EXPECT_TRUE(watchedUntil([&] { return seen.lastAt == at; })) << "the pointer over the caption";
    return at;
  };

  // Away from the screen's edges, where the window manager holds a window back for a while.
  const QRect placed(100, 100, 900, 560);
  window()->setGeometry(placed);
  ASSERT_TRUE(watchedUntil([&] { return window()->geometry() == placed && watch->screenPosition() == placed.topLeft(); }));
  const QRect before = outer();
  const QPoint from = watch->screenPosition();
  const QPoint at = pointAtCaption();
  keyboard->leftButton(true);
  ASSERT_TRUE(watchedUntil([&] { return seen.presses == 1; }));
  for (int step = 1; step <= 8; ++step) {
    const QPoint next = at + QPoint(10 * step, 5 * step);
    keyboard->pointAt(next.x(), next.y());
    // Once the window manager moves the window, the pointer's moves are its own.
    ASSERT_TRUE(watchedUntil([&] { return seen.lastAt == next || watch->screenPosition() != from; })) << step;
  }
  keyboard->leftButton(false);
  // Settled: the program's own idea of its place is where the server has the window.
  ASSERT_TRUE(watchedUntil([&] {
    return outer().topLeft() != before.topLeft() && window()->geometry().topLeft() == watch->screenPosition();
  })) << "a drag on the caption";
  // All of the travel, the few pixels before a drag counts as one included.
  const QPoint moved = outer().topLeft() - before.topLeft();
  EXPECT_LE(std::abs(moved.x() - 80), 1) << moved.x() << "," << moved.y() << " for 80,40";
  EXPECT_LE(std::abs(moved.y() - 40), 1) << moved.x() << "," << moved.y() << " for 80,40";
  EXPECT_EQ(outer().size(), before.size());
  EXPECT_FALSE(window()->isMaximized()) << "a drag is no double click";

  auto* chrome = window()->findChild<host::WindowChromeChannel*>();
  ASSERT_NE(chrome, nullptr);
  // A busy machine may keep the X server from the second click for a while; the clicks still belong together.
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(5000);
  const auto doubleClick = [&] {
    const QPoint at = pointAtCaption();
    // The shell tells the host where its controls are after each layout; until then the point may still be one.
    EXPECT_TRUE(watchedUntil([&] {
      return chrome->hitTest(window()->mapFromGlobal(at)) == host::WindowChromeChannel::Hit::Caption;
    })) << "the caption under the pointer";
    // A person's first click ends before the second begins: the caption sees its release.
    const int released = seen.releases;
    keyboard->leftButton(true);
    keyboard->leftButton(false);
    EXPECT_TRUE(watchedUntil([&] { return seen.releases > released; })) << "the first click's release";
    keyboard->leftButton(true);
    keyboard->leftButton(false);
  };
  doubleClick();
  ASSERT_TRUE(watchedUntil([&] { return window()->isMaximized(); })) << "a double click on the caption";
  watch->poll();
  EXPECT_EQ(watch->unmapsAfterFirstMap(), 0);
}

// An edge resizes only once the pointer travels with the button held: a click on an edge and a move after it leave
// the window's size alone, and a press, a drag and a release on any of the four edges resize it by the whole drag.
TEST_F(WindowFrameChild, AClickOnAnEdgeLeavesTheSizeAndADragResizesByItsTravel) {
  ASSERT_NO_FATAL_FAILURE(openVaultUnderTheStrip());
  auto* chrome = window()->findChild<host::WindowChromeChannel*>();
  ASSERT_NE(chrome, nullptr);
  PointerSeen seen(window());
  const int inBand = host::WindowChromeChannel::kResizeBorder / 2;
  // A point inside each edge's band, and the way into the window from there.
  const struct {
    const char* name;
    QPoint at;
    QPoint inward;
  } edges[] = {
      {"left", {inBand, 300}, {1, 0}},
      {"right", {window()->width() - 1 - inBand, 300}, {-1, 0}},
      {"top", {window()->width() / 2, inBand}, {0, 1}},
      {"bottom", {window()->width() / 2, window()->height() - 1 - inBand}, {0, -1}},
  };
  const auto pointAt = [&](QPoint global, const QSize& size) {
    keyboard->pointAt(global.x(), global.y());
    // While the window manager resizes, the pointer is its own and the program sees the size change instead.
    return watchedUntil([&] { return seen.lastAt == global || window()->size() != size; });
  };
  for (const auto& edge : edges) {
    SCOPED_TRACE(edge.name);
    const QSize size = window()->size();
    const QPoint at = window()->mapToGlobal(edge.at);
    ASSERT_EQ(chrome->hitTest(QPointF(edge.at)), host::WindowChromeChannel::Hit::ResizeEdge);
    ASSERT_TRUE(pointAt(at, size));
    const int released = seen.releases;
    keyboard->leftButton(true);
    keyboard->leftButton(false);
    ASSERT_TRUE(watchedUntil([&] { return seen.releases > released || window()->size() != size; }));
    // The pointer goes on without a button, as after any click.
    ASSERT_TRUE(pointAt(at + edge.inward * 150, size));
    settle();
    watch->poll();
    EXPECT_EQ(window()->size(), size) << "a click on the edge and a move";
  }

  // Each edge dragged 60 px into the window in small steps, as a hand moves: the edge follows all of the travel,
  // the few pixels before a drag counts as one included, and the opposite edges stay where they are.
  constexpr int kTravel = 60;
  const struct {
    const char* name;
    QPoint at;  // inside the edge's band, in window coordinates
    QPoint inward;
    QMargins moved;  // of the rectangle, per pixel of travel
  } drags[] = {
      {"left", {inBand, 300}, {1, 0}, {1, 0, 0, 0}},
      {"right", {-1 - inBand, 300}, {-1, 0}, {0, 0, 1, 0}},
      {"top", {400, inBand}, {0, 1}, {0, 1, 0, 0}},
      {"bottom", {400, -1 - inBand}, {0, -1}, {0, 0, 0, 1}},
  };
  for (const auto& drag : drags) {
    SCOPED_TRACE(drag.name);
    const QRect before = window()->geometry();
    // Counted from the right or the bottom edge where negative.
    const QPoint local(drag.at.x() < 0 ? before.width() + drag.at.x() : drag.at.x(),
                       drag.at.y() < 0 ? before.height() + drag.at.y() : drag.at.y());
    ASSERT_EQ(chrome->hitTest(QPointF(local)), host::WindowChromeChannel::Hit::ResizeEdge);
    const QPoint at = window()->mapToGlobal(local);
    ASSERT_TRUE(pointAt(at, before.size()));
    const int pressed = seen.presses;
    keyboard->leftButton(true);
    ASSERT_TRUE(watchedUntil([&] { return seen.presses > pressed; }));
    for (int step = 1; step <= kTravel / 5; ++step) {
      ASSERT_TRUE(pointAt(at + drag.inward * (5 * step), before.size())) << step;
    }
    keyboard->leftButton(false);
    const QMargins travel = drag.moved * kTravel;
    const QRect wanted(QPoint(before.left() + travel.left(), before.top() + travel.top()),
                       QPoint(before.right() - travel.right(), before.bottom() - travel.bottom()));
    const auto near = [&](const QRect& r) {
      return std::abs(r.left() - wanted.left()) <= 1 && std::abs(r.top() - wanted.top()) <= 1 &&
             std::abs(r.right() - wanted.right()) <= 1 && std::abs(r.bottom() - wanted.bottom()) <= 1;
    };
    // Settled: the program's own idea of its place is where the server has the window.
    watchedUntil([&] { return near(window()->geometry()) && window()->pos() == watch->screenPosition(); });
    settle();
    watch->poll();
    const QRect after = window()->geometry();
    EXPECT_TRUE(near(after)) << "dragged " << kTravel << " px: " << after.x() << "," << after.y() << " "
                             << after.width() << "x" << after.height() << ", wanted " << wanted.x() << ","
                             << wanted.y() << " " << wanted.width() << "x" << wanted.height();
  }
  watch->poll();
  EXPECT_EQ(watch->unmapsAfterFirstMap(), 0);
}

// Minimised with the vault open, the vault locks and the desktop's frame comes back while nobody sees the window:
// shown again, the window is where the user left it.
TEST_F(WindowFrameChild, AWindowMinimisedWithTheVaultOpenComesBackInItsPlace) {
  ASSERT_NO_FATAL_FAILURE(openVaultUnderTheStrip());
  const QRect placed = outer();
  auto* chrome = window()->findChild<host::WindowChromeChannel*>();
  ASSERT_NE(chrome, nullptr);
  const QRectF button = chrome->buttonRect(host::WindowChromeChannel::Minimize);
  ASSERT_FALSE(button.isEmpty());
  const QPoint at = window()->mapToGlobal(button.center().toPoint());
  PointerSeen seen(window());
  keyboard->pointAt(at.x(), at.y());
  ASSERT_TRUE(watchedUntil([&] { return seen.lastAt == at; }));
  keyboard->leftButton(true);
  keyboard->leftButton(false);
  ASSERT_TRUE(watchedUntil([&] { return window()->isMinimized(); })) << "the strip's minimise button";
  ASSERT_TRUE(watchedUntil([&] { return auth->state() == AuthState::locked && !frameless(); }))
      << "locked on minimise, the desktop's frame back";

  auto* host = static_cast<host::HostWindow*>(window());
  ASSERT_TRUE(host->showAndActivate());
  ASSERT_TRUE(settled(false));
  ASSERT_TRUE(watchedUntil([&] { return !window()->isMinimized() && outer() == placed; }))
      << "shown at " << outer().x() << "," << outer().y() << " " << outer().width() << "x" << outer().height()
      << ", left at " << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
}

// The parent: an X server of its own with a window manager, and the child's test on it.
void runChildOnItsOwnDesktop(const char* childTest) {
  if (qgetenv(kChildFlag) == "1") GTEST_SKIP();
  XServer x(1280, 800);
  ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
  WindowManager manager(x.display());
  ASSERT_TRUE(manager.ready()) << "openbox did not start";
  const ChildTestRun run =
      runTestOnDisplay(x.display(), kChildFlag, QStringLiteral("WindowFrameChild.") + QLatin1String(childTest));
  EXPECT_TRUE(run.passed()) << run.output.constData();
}

TEST(WindowFrameOnX11, TheCaptionMovesTheWindowAndADoubleClickMaximisesIt) {
  runChildOnItsOwnDesktop("TheCaptionMovesTheWindowAndADoubleClickMaximisesIt");
}

TEST(WindowFrameOnX11, WithALargeVaultTheScreenAlwaysShowsATitleRow) {
  runChildOnItsOwnDesktop("WithALargeVaultTheScreenAlwaysShowsATitleRow");
}

TEST(WindowFrameOnX11, AClickOnAnEdgeLeavesTheSizeAndADragResizesByItsTravel) {
  runChildOnItsOwnDesktop("AClickOnAnEdgeLeavesTheSizeAndADragResizesByItsTravel");
}

TEST(WindowFrameOnX11, AWindowMinimisedWithTheVaultOpenComesBackInItsPlace) {
  runChildOnItsOwnDesktop("AWindowMinimisedWithTheVaultOpenComesBackInItsPlace");
}

TEST(WindowFrameOnX11, TheWindowStaysMappedInItsPlaceAndKeepsTheKeyboardAcrossUnlockAndLock) {
  runChildOnItsOwnDesktop("TheWindowStaysMappedInItsPlaceAndKeepsTheKeyboardAcrossUnlockAndLock");
}

}  // namespace
}  // namespace kv::test
