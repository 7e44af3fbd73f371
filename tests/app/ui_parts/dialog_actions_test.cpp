// The foot of a dialog: its buttons keep their whole labels at every width, in one row, in two lines (the
// leading button above the others) or one a line, and the layout around them gets the height they take.

#include "app/ui/parts/dialog_actions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace kv {
namespace {

class DialogActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    actions = new KvDialogActions(&window);
    useDefault = new QPushButton(QStringLiteral("Utiliser la valeur par défaut"));
    cancel = new QPushButton(QStringLiteral("Annuler"));
    ok = new QPushButton(QStringLiteral("OK"));
    actions->addLeading(useDefault);
    actions->addTrailing(cancel);
    actions->addTrailing(ok);
    (new QVBoxLayout(&window))->addWidget(actions);
    window.show();
  }
  void widthOf(int width) {
    window.resize(width, 300);
    QApplication::processEvents();
    window.layout()->activate();
    QApplication::processEvents();
  }
  static bool whole(const QPushButton* b) { return b->width() >= b->sizeHint().width(); }

  QWidget window;
  KvDialogActions* actions = nullptr;
  QPushButton* useDefault = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* ok = nullptr;
};

TEST_F(DialogActionsTest, ButtonsKeepTheirLabelsAtEveryWidth) {
  const int row = useDefault->sizeHint().width() + cancel->sizeHint().width() + ok->sizeHint().width() + 16;
  const int tail = cancel->sizeHint().width() + ok->sizeHint().width() + 8;
  struct Case {
    int width;
    int lines;
  };
  // The layout's margins take 22 px of the window.
  for (const Case c : {Case{row + 40, 1}, Case{row - 10, 2}, Case{std::max(tail, useDefault->sizeHint().width()) + 22, 2},
                       Case{std::max(tail - 10, useDefault->sizeHint().width()) + 22, 3}}) {
    SCOPED_TRACE(c.width);
    widthOf(c.width);
    for (const QPushButton* b : {useDefault, cancel, ok}) {
      EXPECT_TRUE(whole(b)) << b->text().toStdString();
      EXPECT_TRUE(actions->rect().contains(b->geometry())) << b->text().toStdString();
    }
    QSet<int> tops;
    for (const QPushButton* b : {useDefault, cancel, ok}) tops.insert(b->y());
    EXPECT_EQ(tops.size(), c.lines);
    EXPECT_EQ(actions->stacked(), c.lines > 1);
    // The leading button stays first; the confirming one ends the last line at the end.
    EXPECT_LE(useDefault->y(), cancel->y());
    EXPECT_EQ(ok->geometry().right(), actions->rect().right());
    EXPECT_GE(actions->height(), actions->heightForWidth(actions->width()));
  }
}

}  // namespace
}  // namespace kv
