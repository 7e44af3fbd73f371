// A settings row handed the keyboard by the program while its window is not active (a row built anew behind a
// file dialog) shows its ring once the window is active again, as one handed it in an active window does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include "app/features/settings/settings_rows.h"

namespace kv {
namespace {

TEST(SettingsRowFocusTest, ARowHandedTheKeyboardWhileItsWindowIsInactiveShowsItsRingOnceTheWindowIsBack) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* first = new SettingsRow(QStringLiteral("first"), nullptr, QStringLiteral("First"), QString(),
                                SettingsRowEnd::chevron, &window);
  auto* row = new SettingsRow(QStringLiteral("second"), nullptr, QStringLiteral("Second"), QString(),
                              SettingsRowEnd::chevron, &window);
  column->addWidget(first);
  column->addWidget(row);
  window.resize(400, 200);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  first->setFocus(Qt::TabFocusReason);
  const QImage idle = row->grab().toImage();

  QApplication::setActiveWindow(nullptr);
  row->setFocus(Qt::OtherFocusReason);
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(row->hasFocus());
  EXPECT_NE(idle, row->grab().toImage()) << "the row holds the keyboard without its ring";
}

}  // namespace
}  // namespace kv
