#include "platform/ui/keyboard_activation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv::ui {
namespace {

// Enter on a focused button presses it once, as Space does; with a modifier, on a disabled button or on a field
// it does nothing of the kind.
TEST(EnterActivatesButtonsTest, EnterPressesOnlyTheFocusedEnabledButton) {
  activateButtonsWithEnter(QCoreApplication::instance());
  activateButtonsWithEnter(QCoreApplication::instance());  // a second install adds no second press
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* push = new QPushButton(QStringLiteral("Next"), &window);
  auto* tool = new QToolButton(&window);
  auto* field = new QLineEdit(&window);
  column->addWidget(push);
  column->addWidget(tool);
  column->addWidget(field);
  int pushes = 0;
  int tools = 0;
  QObject::connect(push, &QPushButton::clicked, [&] { ++pushes; });
  QObject::connect(tool, &QToolButton::clicked, [&] { ++tools; });
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  const struct {
    const char* what;
    QWidget* focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool enabled;
    int pushes;
    int tools;
  } cases[] = {
      {"Enter on a push button", push, Qt::Key_Return, Qt::NoModifier, true, 1, 0},
      {"the keypad's Enter", push, Qt::Key_Enter, Qt::KeypadModifier, true, 1, 0},
      {"Enter on a tool button", tool, Qt::Key_Return, Qt::NoModifier, true, 0, 1},
      {"Shift Enter", push, Qt::Key_Return, Qt::ShiftModifier, true, 0, 0},
      {"Ctrl Enter", tool, Qt::Key_Return, Qt::ControlModifier, true, 0, 0},
      {"Enter on a field", field, Qt::Key_Return, Qt::NoModifier, true, 0, 0},
      {"Space still", push, Qt::Key_Space, Qt::NoModifier, true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pushes = 0;
    tools = 0;
    c.focus->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(c.focus->hasFocus());
    QTest::keyClick(c.focus, c.key, c.modifiers);
    EXPECT_EQ(pushes, c.pushes);
    EXPECT_EQ(tools, c.tools);
  }
  // A button disabled while it holds the focus takes no Enter.
  push->setFocus(Qt::TabFocusReason);
  pushes = 0;
  push->setEnabled(false);
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_EQ(pushes, 0);
}

}  // namespace
}  // namespace kv::ui
