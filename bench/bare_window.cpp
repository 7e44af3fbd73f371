// A plain Qt program for the start-up benchmark: the program's first window size with one list row, shown, and
// the same lines the program writes when its window shows and when the control holding the keyboard focus is
// first drawn (here the list's row). It links Qt alone, as a bare program would.
#include "bench/bare_first_paint.h"

#include <QApplication>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(1280, 760);
  auto* layout = new QVBoxLayout(&window);
  auto* list = new QListWidget(&window);
  list->addItem(QStringLiteral("Mail\nme@example.org"));
  layout->addWidget(list);
  list->setFocus();
  list->viewport()->installEventFilter(new bare::FirstPaint(&window));
  window.show();
  std::fputs("start: window shown\n", stderr);
  std::fflush(stderr);
  return QApplication::exec();
}
