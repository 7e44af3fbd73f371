// A plain Qt program for the start-up benchmark: the program's first window size with one list row, shown, and
// the same line the program writes when its window shows. It links Qt alone, as a bare program would.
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
  window.show();
  std::fputs("start: window shown\n", stderr);
  std::fflush(stderr);
  return QApplication::exec();
}
