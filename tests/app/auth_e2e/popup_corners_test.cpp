// An open drop-down is a window of its own, and without a compositing manager the X server shows every pixel of
// it as drawn, its corners included: each corner shows the drop-down's own colours or the window beneath, never a
// black square. The offscreen platform shows no screen, so the check runs the real app root again in a child
// process on an X server of the test's own with a window manager and reads the screen there.

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/app/auth_e2e/desktop_session.h"

#include "app/features/vault/vault_screen.h"
#include "app/ui/theme/app_theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QSet>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kv::test {
namespace {

constexpr char kChildFlag[] = "KV_POPUP_CORNERS_CHILD";

QWidget* visibleNamed(const QString& name) {
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == name && w->isVisible()) return w;
  }
  return nullptr;
}

// A rectangle of the screen as the X server shows it, on a connection of its own.
class ScreenReader {
 public:
  explicit ScreenReader(const QString& display) : _connection(xcb_connect(display.toLatin1().constData(), nullptr)) {}
  ~ScreenReader() { xcb_disconnect(_connection); }
  bool ready() const { return xcb_connection_has_error(_connection) == 0; }

  QImage read(const QRect& r) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        _connection,
        xcb_get_image(_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(r.x()), int16_t(r.y()),
                      uint16_t(r.width()), uint16_t(r.height()), ~0u),
        nullptr);
    QImage picture;
    if (reply && xcb_get_image_data_length(reply) == r.width() * r.height() * 4) {
      picture = QImage(xcb_get_image_data(reply), r.width(), r.height(), QImage::Format_RGB32).copy();
    }
    std::free(reply);
    return picture;
  }

 private:
  xcb_connection_t* _connection;
};

class PopupCornersChild : public AppRunTest {
 protected:
  void SetUp() override {
    if (qgetenv(kChildFlag) != "1") GTEST_SKIP() << "runs inside the X11 check";
    AppRunTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    screen = std::make_unique<ScreenReader>(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(screen->ready());
    createVault();
  }

  static void clickOn(QWidget* w) {
    ASSERT_NE(w, nullptr);
    const QPoint at = w->rect().center();
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    settle();
  }

  // The rectangle as the screen shows it once it stands still.
  QImage still(const QRect& r) {
    QImage last;
    QImage now;
    // `until` asks once more after it ends: a picture found standing still stays found.
    EXPECT_TRUE(until([&] {
      if (!now.isNull() && now == last) return true;
      last = std::exchange(now, screen->read(r));
      return !now.isNull() && now == last;
    }));
    return now;
  }

  // Opens the drop-down with a click, reads its corners on the screen, closes it with Escape and reads what the
  // window shows there without it.
  void expectCornersOfItsOwn(QComboBox* box);

  std::unique_ptr<ScreenReader> screen;
};

void PopupCornersChild::expectCornersOfItsOwn(QComboBox* box) {
  ASSERT_NE(box, nullptr);
  SCOPED_TRACE(box->objectName().toStdString());
  clickOn(box);
  QWidget* popup = box->view()->window();
  ASSERT_TRUE(until([&] { return popup->isVisible() && popup->windowHandle() && popup->windowHandle()->isExposed(); }))
      << "the drop-down did not open";
  const QRect place = popup->geometry();
  ASSERT_GT(place.width(), 40);
  ASSERT_GT(place.height(), 40);
  const QImage open = still(place);
  QTest::keyClick(box->view(), Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return !popup->isVisible(); }));
  const QImage beneath = still(place);
  ASSERT_FALSE(open.isNull());
  ASSERT_FALSE(beneath.isNull());

  // The drop-down's own colours: what its four edges show, four pixels deep, away from the corners.
  constexpr int kDepth = 4;
  constexpr int kCorner = 16;
  QSet<QRgb> own;
  for (int x = kCorner; x < open.width() - kCorner; ++x) {
    for (int d = 0; d < kDepth; ++d) {
      own << open.pixel(x, d) << open.pixel(x, open.height() - 1 - d);
    }
  }
  for (int y = kCorner; y < open.height() - kCorner; ++y) {
    for (int d = 0; d < kDepth; ++d) {
      own << open.pixel(d, y) << open.pixel(open.width() - 1 - d, y);
    }
  }
  const struct {
    const char* name;
    QPoint at;
    QPoint inward;
  } corners[] = {
      {"top left", {0, 0}, {1, 1}},
      {"top right", {open.width() - 1, 0}, {-1, 1}},
      {"bottom left", {0, open.height() - 1}, {1, -1}},
      {"bottom right", {open.width() - 1, open.height() - 1}, {-1, -1}},
  };
  for (const auto& corner : corners) {
    for (int d = 0; d < kDepth; ++d) {
      const QPoint at = corner.at + corner.inward * d;
      const QRgb shown = open.pixel(at);
      EXPECT_TRUE(own.contains(shown) || shown == beneath.pixel(at))
          << corner.name << " corner, " << d << " in: " << QColor(shown).name().toStdString() << ", beneath "
          << QColor(beneath.pixel(at)).name().toStdString();
    }
  }
}

// The editor's Wi-Fi security and the settings' language, in both themes.
TEST_F(PopupCornersChild, AnOpenDropDownsCornersShowItsOwnColoursOrTheWindow) {
  auto* vault = slot->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  slot->resize(1280, 800);
  ASSERT_TRUE(until([&] { return vault->desktopShell() && vault->desktopShell()->isVisible(); }));
  // The first visit's help sheet goes by Escape.
  if (until([] { return visibleNamed(QStringLiteral("help_sheet_all_topics")) != nullptr; })) {
    QWidget* sheet = visibleNamed(QStringLiteral("help_sheet_all_topics"));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Escape);
    ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("help_sheet_all_topics")) == nullptr; }));
  }
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    AppTheme::installOnApplication(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
    settle();
    ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("desk_empty_new_item")) != nullptr; }));
    clickOn(visibleNamed(QStringLiteral("desk_empty_new_item")));
    ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("desk_new_type_wifiPassword")) != nullptr; }));
    clickOn(visibleNamed(QStringLiteral("desk_new_type_wifiPassword")));
    const auto security = [] {
      return qobject_cast<QComboBox*>(visibleNamed(QStringLiteral("desk_edit_field_security")));
    };
    ASSERT_TRUE(until([&] { return security() != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(expectCornersOfItsOwn(security()));
    clickOn(visibleNamed(QStringLiteral("desk_edit_cancel")));
    if (QWidget* discard = visibleNamed(QStringLiteral("desk_discard_confirm"))) clickOn(discard);
    ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("desk_edit_field_security")) == nullptr; }));

    QWidget* gear = visibleNamed(QStringLiteral("desk_settings_button"));
    clickOn(gear);
    const auto language = [] {
      return qobject_cast<QComboBox*>(visibleNamed(QStringLiteral("settings_desk_language_box")));
    };
    ASSERT_TRUE(until([&] { return language() != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(expectCornersOfItsOwn(language()));
    clickOn(gear);
    ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("settings_desk_language_box")) == nullptr; }));
  }
}

// The parent: an X server of its own with a window manager, and the child's test on it.
TEST(PopupCornersOnX11, AnOpenDropDownsCornersShowItsOwnColoursOrTheWindow) {
  if (qgetenv(kChildFlag) == "1") GTEST_SKIP();
  XServer x(1280, 800);
  ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
  WindowManager manager(x.display());
  ASSERT_TRUE(manager.ready()) << "openbox did not start";
  const ChildTestRun run = runTestOnDisplay(
      x.display(), kChildFlag, QStringLiteral("PopupCornersChild.AnOpenDropDownsCornersShowItsOwnColoursOrTheWindow"));
  EXPECT_TRUE(run.passed()) << run.output.constData();
}

}  // namespace
}  // namespace kv::test
